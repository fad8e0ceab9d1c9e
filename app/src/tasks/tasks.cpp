/*
 * Carries the user's commands on a task to the project's ledger and reads tasks back from it. A
 * plain edit builds one payload and appends it. A rename or an undo reads first, lets git run with
 * no lock held, then appends in a second pass that checks the title again. Local-change notices go
 * out after the ledger pass has ended and only when it succeeded. Reads fetch the stored rows
 * first and lay the live session over them afterwards, and the timeline merges a task's own events
 * with mentions found in other tasks.
 */
#include "tasks/tasks.h"

#include <algorithm>

#include "tasks/branch.h"
#include "tasks/branches.h"
#include "refusal_texts/texts.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/task_fields.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "registry/projects.h"
#include "task_stream/session_undo.h"
#include "task_values/due_dates.h"
#include "util/text.h"

namespace calvorine_lib::commands {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Actor;
using calvorine_core::domain::Event;

namespace {

// The registry is held only for the lookup and the project comes back by value, so callers go on
// to the ledger after letting go of it.
CmdResult<store::registry::Project> read_project(AppState& state, std::string_view project_id) {
  return state.with_registry(
      [&](store::Registry& reg) { return store::registry::get_project(reg, std::string(project_id)); });
}

// A failed lookup stays an error and is not folded into false: create_task would otherwise file an
// ordinary task in a project whose link it could not read.
CmdResult<bool> cloud_linked(AppState& state, std::string_view project_id) {
  auto link = state.with_registry(
      [&](store::Registry& reg) { return store::registry::get_cloud_binding(reg, std::string(project_id)); });
  if (!link) return std::unexpected(std::move(link).error());
  return link->has_value();
}

// Answers the stored task alone, without the live session that get_task adds. It is a snapshot:
// the lock is gone on return, so a later append that depends on it has to check again.
CmdResult<Task> read_task(AppState& state, std::string_view project_id, std::string_view task_id) {
  return with_checked_ledger(state, project_id, [&](sqlite::Connection& conn) { return events::get_task(conn, task_id); });
}

// The replica id is looked up once for the whole list, and not at all for an empty one.
void overlay_all(AppState& state, std::string_view project_id, std::vector<Task>& tasks) {
  if (tasks.empty()) return;
  const std::string replica = this_replica_id(state, project_id);
  for (Task& t : tasks) overlay_live_session(state, t, replica);
}

}  // namespace

// ---- Creation -----------------------------------------------------------------------------

CmdResult<Task> create_task(AppState& state, std::string project_id, std::string title,
                         std::optional<std::string> parent_id, std::optional<std::string> base_branch) {
  // A refused branch name returns here, before the registry or the ledger is touched. The checked
  // form replaces the caller's text.
  base_branch = CV_TRY(checked_branch_name(base_branch));
  const std::int64_t now = now_millis();
  const bool cloud = CV_TRY(cloud_linked(state, project_id));
  auto task = with_checked_ledger(state, project_id, [&](sqlite::Connection& conn) -> CmdResult<Task> {
    auto created = cloud ? events::create_cloud_task(conn, Actor::user(), title, parent_id, base_branch, now)
                         : events::create_task(conn, Actor::user(), title, parent_id, base_branch, now);
    if (!created) return std::unexpected(std::move(created).error());
    // Read back in the same pass as the creation, so no other command's edit can come between the
    // two.
    return events::get_task(conn, created->task.id);
  });
  // Sent once the ledger pass is over, and only if the task was both created and read back.
  if (task) notify_local_change(project_id);
  return task;
}

// ---- Field edits --------------------------------------------------------------------------

CmdResult<std::optional<std::string>> normalize_calendar_day(const std::optional<std::string>& text,
                                                          std::string_view field_words) {
  // No text is a valid answer, not an error: it is how a caller clears a date.
  if (!text) return std::optional<std::string>{};
  auto day = calvorine_core::task_values::due::normalize_day(*text, field_words);
  // The normaliser reports a bare message, wrapped here so that callers meet a single error type.
  if (!day) return std::unexpected(StoreError::other(std::move(day).error()));
  return std::move(*day);
}

// `before` serves twice: the branch to pin is worked out from it outside the lock, and its title
// is handed to the second pass to show whether someone renamed the task in between.
CmdResult<Task> set_title(AppState& state, std::string project_id, std::string task_id, std::string title) {
  const store::registry::Project project = CV_TRY(read_project(state, project_id));
  // Taken once, so the pin and the title change carry the same time.
  const std::int64_t now = now_millis();
  // git runs between two lock passes; the pin is appended only if the task still reads as it did.
  const Task before = CV_TRY(read_task(state, project_id, task_id));
  const std::optional<std::string> pin = branch_to_pin(project, before, title);
  auto task = with_checked_ledger(state, project_id, [&](sqlite::Connection& conn) -> CmdResult<Task> {
    // The pin must precede the title event: once that is appended, the task no longer reads as
    // `before` and the comparison could not hold. An error here leaves the new title unappended.
    if (pin) CV_TRY_VOID(pin_if_unchanged(conn, task_id, before.title, *pin, now));
    CV_TRY_VOID(events::append_event(conn, task_id, Actor::user(), payload::TitleChanged{title}, now));
    return events::get_task(conn, task_id);
  });
  if (!task) return task;
  notify_local_change(project_id);
  nudge_if_tracked(project_id, *task);
  return task;
}

// The pattern of the single-field setters: fill one payload and leave the append and the answer to
// append_user. The text goes in as given, neither trimmed nor checked here.
CmdResult<Task> set_description(AppState& state, std::string project_id, std::string task_id, std::string description) {
  payload::DescriptionChanged p;
  p.description = std::move(description);
  return append_user(state, project_id, task_id, p);
}

CmdResult<Task> set_priority(AppState& state, std::string project_id, std::string task_id, Priority priority) {
  payload::PriorityChanged p;
  p.priority = priority;
  return append_user(state, project_id, task_id, p);
}

// The day is normalised before the append, so a refused date adds no event. None or blank text
// appends an event with an empty date, which clears it.
CmdResult<Task> set_due_date(AppState& state, std::string project_id, std::string task_id,
                          std::optional<std::string> due_date) {
  payload::DueDateChanged p;
  p.due_date = CV_TRY(normalize_calendar_day(due_date, texts::kDueDateWords));
  return append_user(state, project_id, task_id, p);
}

// Takes the same path as set_due_date; the payload type and the words used in a refusal differ.
CmdResult<Task> set_start_date(AppState& state, std::string project_id, std::string task_id,
                            std::optional<std::string> start_date) {
  payload::StartDateChanged p;
  p.start_date = CV_TRY(normalize_calendar_day(start_date, texts::kStartDateWords));
  return append_user(state, project_id, task_id, p);
}

CmdResult<Task> set_task_reminder(AppState& state, std::string project_id, std::string task_id,
                               std::optional<std::int64_t> remind_days_before) {
  payload::ReminderChanged p;
  // 3 is stored as 3, while 0, -1 and none leave the field unset. An event is appended either way,
  // since clearing the reminder is itself a change.
  if (remind_days_before && *remind_days_before > 0) p.remind_days_before = remind_days_before;
  return append_user(state, project_id, task_id, p);
}

// None is carried into the payload as none. An empty string is not turned into none here, unlike a
// blank parent id in set_parent.
CmdResult<Task> set_assignee(AppState& state, std::string project_id, std::string task_id,
                          std::optional<std::string> assignee) {
  payload::AssigneeChanged p;
  p.assignee = std::move(assignee);
  return append_user(state, project_id, task_id, p);
}

CmdResult<Task> set_task_subtask_base(AppState& state, std::string project_id, std::string task_id,
                                   SubtaskBase subtask_base) {
  payload::SubtaskBaseChanged p;
  p.subtask_base = subtask_base;
  return append_user(state, project_id, task_id, p);
}

// ---- Workflow state, parent, undo ---------------------------------------------------------

bool work_in_flight(const Task& task) {
  // The facts recorded on the task are asked first; the live-session hook is called only when
  // neither shows running work.
  if (task.run && task.run->is_running()) return true;
  if (task.session && task.session->running) return true;
  // The hook may be unset, and then the recorded facts alone decide.
  auto live = services().live_session;
  return live && live(task.id).has_value();
}

CmdResult<void> settle_work_in_flight(AppState& state, std::string_view project_id, const Task& task, TaskState target,
                                   bool stop_work) {
  std::string_view doing;
  std::string_view reason;
  // Picks the wording for both outcomes: `doing` completes a refusal, `reason` goes to the stop
  // hook. Any other target returns success at once and leaves running work alone. For example,
  // OnHold with a running circuit is refused with kCircuitWorking and kPuttingOnHold, or, with
  // `stop_work`, stopped with kStoppedOnHold.
  switch (target) {
    case TaskState::OnHold: doing = texts::kPuttingOnHold; reason = texts::kStoppedOnHold; break;
    case TaskState::Done: doing = texts::kMarkingDone; reason = texts::kStoppedDone; break;
    case TaskState::Canceled: doing = texts::kCanceling; reason = texts::kStoppedCanceled; break;
    default: return {};
  }
  if (!work_in_flight(task)) return {};
  if (!stop_work) {
    // When a circuit and a session both run, the refusal names the circuit.
    const bool circuit = task.run && task.run->is_running();
    return std::unexpected(
        StoreError::other(texts::work_in_flight(circuit ? texts::kCircuitWorking : texts::kSessionRunning, doing)));
  }
  auto stop = services().stop_work;
  if (!stop) return {};
  // The hook's own error is the answer, so a failed stop also keeps change_state from appending.
  return stop(state, project_id, task, reason);
}

// Work is settled before the event is appended, so a refusal or a failed stop leaves the state as
// it was. An absent `stop_work` counts as false: the caller has to ask for a stop explicitly.
CmdResult<Task> change_state(AppState& state, std::string project_id, std::string task_id, TaskState new_state,
                          std::optional<bool> stop_work) {
  const Task task = CV_TRY(read_task(state, project_id, task_id));
  CV_TRY_VOID(settle_work_in_flight(state, project_id, task, new_state, stop_work.value_or(false)));
  payload::StateChanged p;
  p.state = new_state;
  return append_user(state, project_id, task_id, p);
}

CmdResult<Task> set_parent(AppState& state, std::string project_id, std::string task_id,
                        std::optional<std::string> parent_id) {
  // Only a wholly blank id becomes none; any other id is passed on as given, surrounding spaces
  // included.
  if (parent_id && calvorine_core::util::trim(*parent_id).empty()) parent_id.reset();
  // The project itself is dropped. The lookup is there for its error, which ends the call before
  // the ledger pass.
  CV_TRY_VOID(read_project(state, project_id));
  const std::int64_t now = now_millis();
  auto moved = with_checked_ledger(state, project_id, [&](sqlite::Connection& conn) {
    return events::reparent(conn, task_id, Actor::user(), parent_id, now);
  });
  if (!moved) return std::unexpected(std::move(moved).error());
  notify_local_change(project_id);
  // Reparenting already answers the moved task, so no second read is needed.
  return std::move(moved->task);
}

// Works in three steps: find the edit to reverse, prepare a branch pin if that edit is a title,
// then append the offered payload. Undo and redo differ only in which search makes the offer;
// everything after that is shared.
CmdResult<Task> append_session_undo(AppState& state, std::string_view project_id, std::string_view task_id, bool redo) {
  const store::registry::Project project = CV_TRY(read_project(state, project_id));
  // Zero stands in when no session start has been recorded.
  const std::int64_t started = SESSION_STARTED_AT.get().value_or(0);
  // The task and the offer come out of one pass, so both describe the same state of the ledger.
  struct Look {
    Task task;
    std::optional<calvorine_core::task_stream::UndoOffer> offer;
  };
  auto look = with_checked_ledger(state, project_id, [&](sqlite::Connection& conn) -> CmdResult<Look> {
    Look l{CV_TRY(events::get_task(conn, task_id)), std::nullopt};
    const std::string replica = CV_TRY(events::ensure_replica_id(conn));
    const auto stream = CV_TRY(events::load_task_events(conn, task_id));
    l.offer = redo ? calvorine_core::task_stream::next_redo(stream, replica, started)
                   : calvorine_core::task_stream::next_undo(stream, replica, started);
    return l;
  });
  if (!look) return std::unexpected(std::move(look).error());
  // Nothing left to undo or redo is a success: the task is answered as read, with no event and no
  // notice.
  if (!look->offer) return std::move(look->task);
  const auto& offer = *look->offer;
  // Undoing a state change has no `stop_work` to ask for, so it is refused outright while work
  // runs. Undoing any other field goes ahead.
  if (offer.field == "state" && work_in_flight(look->task)) {
    return std::unexpected(StoreError::other(std::string(texts::kUndoInFlight)));
  }
  // A restored title pins the branch first, as a rename does; git runs outside the lock.
  std::optional<std::string> pin;
  std::string restored_title;
  if (offer.field == "title") {
    // The offer is either an EditUndone or an EditRedone, and both carry the value to restore.
    // `value` points into `look`, which lives to the end of the function.
    const calvorine_core::domain::FieldValue* value = nullptr;
    if (auto* u = offer.payload.get_if<payload::EditUndone>()) value = &u->value;
    if (auto* r = offer.payload.get_if<payload::EditRedone>()) value = &r->value;
    if (value != nullptr) {
      restored_title = value->text;
      pin = branch_to_pin(project, look->task, restored_title);
    }
  }
  const std::int64_t now = now_millis();
  auto task = with_checked_ledger(state, project_id, [&](sqlite::Connection& conn) -> CmdResult<Task> {
    // As in set_title, the pin goes in before the event that changes the title and is checked
    // against the title read in the first pass.
    if (pin) CV_TRY_VOID(pin_if_unchanged(conn, task_id, look->task.title, *pin, now));
    CV_TRY_VOID(events::append_event(conn, task_id, Actor::user(), offer.payload, now));
    return events::get_task(conn, task_id);
  });
  if (!task) return task;
  notify_local_change(project_id);
  nudge_if_tracked(project_id, *task);
  return task;
}

CmdResult<Task> undo_edit(AppState& state, std::string project_id, std::string task_id) {
  return append_session_undo(state, project_id, task_id, false);
}

CmdResult<Task> redo_edit(AppState& state, std::string project_id, std::string task_id) {
  return append_session_undo(state, project_id, task_id, true);
}

// ---- Reading ------------------------------------------------------------------------------

CmdResult<Task> get_task(AppState& state, std::string project_id, std::string task_id) {
  // The live session is laid over this local copy after the ledger pass.
  Task task = CV_TRY(read_task(state, project_id, task_id));
  overlay_live_session(state, task, this_replica_id(state, project_id));
  return task;
}

CmdResult<std::vector<Task>> list_tasks(AppState& state, std::string project_id) {
  auto tasks = CV_TRY(with_checked_ledger(state, project_id, [](sqlite::Connection& c) { return events::list_tasks(c); }));
  overlay_all(state, project_id, tasks);
  return tasks;
}

CmdResult<ShownTask> show_task(AppState& state, std::string project_id, std::string task_id) {
  // Goes through get_task so that shown_task receives the task with its live session already laid
  // over.
  Task task = CV_TRY(get_task(state, std::move(project_id), std::move(task_id)));
  return shown_task(state, std::move(task));
}

CmdResult<std::vector<ShownTask>> show_tasks(AppState& state, std::string project_id) {
  std::vector<Task> tasks = CV_TRY(list_tasks(state, std::move(project_id)));
  std::vector<ShownTask> shown;
  shown.reserve(tasks.size());
  // Keeps the list's order, one entry for each task; the tasks are moved out, so `tasks` is spent
  // afterwards.
  for (Task& t : tasks) shown.push_back(shown_task(state, std::move(t)));
  return shown;
}

CmdResult<std::vector<Task>> list_subtasks(AppState& state, std::string project_id, std::string parent_id) {
  auto tasks = CV_TRY(with_checked_ledger(
      state, project_id, [&](sqlite::Connection& c) { return events::list_subtasks(c, parent_id); }));
  overlay_all(state, project_id, tasks);
  return tasks;
}

CmdResult<std::vector<Task>> list_all_subtasks(AppState& state, std::string project_id) {
  auto tasks = CV_TRY(
      with_checked_ledger(state, project_id, [](sqlite::Connection& c) { return events::list_all_subtasks(c); }));
  overlay_all(state, project_id, tasks);
  return tasks;
}

namespace {

// Plain ranges rather than std::isalnum, which depends on the locale and is undefined for negative
// char values. Bytes of non-ASCII letters therefore count as word breaks.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool ascii_eq_ci(char a, char b) {
  auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return low(a) == low(b);
}

// Whether `text` names "{key}-{number}" with that exact number: the key not glued to a word
// before it, the digits not running on.
bool names_number(std::string_view text, std::string_view key, std::int64_t number) {
  // For key "CAL" and number 12, "see cal-12." matches. "XCAL-12" does not, as the key follows a
  // letter, nor does "CAL-123", whose full run of digits is 123.
  const std::string digits = std::to_string(number);
  // The shortest possible match, 3 + 1 + 2 = 6 characters for "CAL-12". The loop bound built on it
  // keeps the reads of the key and the dash inside `text`.
  const std::size_t n = key.size() + 1 + digits.size();
  for (std::size_t at = 0; at + n <= text.size(); ++at) {
    if (at > 0 && ascii_alnum(text[at - 1])) continue;
    bool match = true;
    for (std::size_t i = 0; i < key.size() && match; ++i) match = ascii_eq_ci(text[at + i], key[i]);
    if (!match || text[at + key.size()] != '-') continue;
    std::size_t d = at + key.size() + 1;
    // Takes the whole run of digits, however long, so that a longer number is not mistaken for its
    // own prefix.
    std::size_t end = d;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    // Leading zeros are dropped but the last digit is kept, so "012" compares as "12" and "000" as
    // "0". Comparing text rather than parsing means a very long run cannot overflow.
    std::string_view found = text.substr(d, end - d);
    while (found.size() > 1 && found.front() == '0') found.remove_prefix(1);
    if (found == digits) return true;
  }
  return false;
}

}  // namespace

// Runs on the caller's connection and takes no lock itself. With an empty key, or when the task
// has no projection, the answer is the task's own events alone, still sorted.
CmdResult<std::vector<Event>> task_timeline(sqlite::Connection& conn, std::string_view project_key,
                                         std::string_view task_id) {
  auto timeline = CV_TRY(events::load_task_events(conn, task_id));
  auto own = CV_TRY(events::projected_task(conn, task_id));
  if (!project_key.empty() && own) {
    const std::string needle = std::string(project_key) + "-" + std::to_string(own->number);
    // A coarse filter over the stored payload: for "CAL-12" it also lets "CAL-123" through, and
    // names_number decides later on the decoded text. The task's own events are left out, so it is
    // not listed as mentioning itself.
    auto stmt = CV_TRY(conn.prepare(std::string("SELECT ") + std::string(events::kEventColumns) +
                                    " FROM events WHERE task_id <> ?1 AND type IN ('description_changed', "
                                    "'comment_added') AND payload LIKE ?2 ESCAPE '\\' "
                                    "ORDER BY hlc_wall, hlc_counter, replica_id, id"));
    std::string pattern = "%";
    for (char c : needle) {
      // Escapes LIKE's wildcards and the escape character itself: "A_B-7" becomes "%A\_B-7%".
      // Unescaped, the underscore would match any character.
      if (c == '%' || c == '_' || c == '\\') pattern += '\\';
      pattern += c;
    }
    pattern += '%';
    CV_TRY_VOID(stmt.bind(1, task_id));
    CV_TRY_VOID(stmt.bind(2, std::string_view(pattern)));
    // Rows are gathered first, so the projection lookups below run only after this scan has
    // finished.
    std::vector<Event> mentions;
    while (CV_TRY(stmt.step())) {
      auto ev = events::row_to_event(stmt);
      if (!ev) {
        // A failure marked row_error ends the call; any other skips just that row, so a single
        // event that cannot be rebuilt does not cost the whole timeline.
        if (ev.error().row_error) return std::unexpected(std::move(ev.error().error));
        continue;
      }
      mentions.push_back(std::move(*ev));
    }
    for (Event& ev : mentions) {
      // `text` views into the event's payload and must not be used once the payload is replaced
      // below; the comment id is copied for that reason.
      std::string_view text;
      std::optional<std::string> comment_id;
      if (auto* d = ev.payload.get_if<payload::DescriptionChanged>()) text = d->description;
      if (auto* c = ev.payload.get_if<payload::CommentAdded>()) {
        text = c->body;
        comment_id = c->comment_id;
      }
      if (!names_number(text, project_key, own->number)) continue;
      auto mentioning = CV_TRY(events::projected_task(conn, ev.task_id));
      // A mention from a task with no projection is dropped, as there is no number or title to
      // show for it.
      if (!mentioning) continue;
      payload::ReferencedBy ref;
      // The mentioning task's id must be saved before `ev.task_id` is overwritten with the
      // mentioned task's.
      ref.task_id = ev.task_id;
      ref.number = mentioning->number;
      ref.title = mentioning->title;
      ref.comment_id = std::move(comment_id);
      // The prefix keeps the entry's id apart from that of the event it was made from. The clock
      // stamp is left alone, so the entry sorts at the moment of the mention.
      ev.id = "ref:" + ev.id;
      ev.task_id = std::string(task_id);
      ev.payload = calvorine_core::domain::EventPayload(std::move(ref));
      timeline.push_back(std::move(ev));
    }
  }
  // Own events were placed first, so a stable sort keeps them ahead of mentions wherever
  // event_before ranks neither first.
  std::stable_sort(timeline.begin(), timeline.end(), [](const Event& a, const Event& b) {
    return calvorine_core::domain::event_before(a, b);
  });
  return timeline;
}

CmdResult<std::vector<Event>> list_events(AppState& state, std::string project_id, std::string task_id) {
  // The key comes from the registry before the ledger pass, since the timeline needs it to
  // recognise mentions.
  const store::registry::Project project = CV_TRY(read_project(state, project_id));
  return with_checked_ledger(state, project_id,
                             [&](sqlite::Connection& conn) { return task_timeline(conn, project.key, task_id); });
}

}  // namespace calvorine_lib::commands
