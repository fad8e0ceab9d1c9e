/*
 * Carries out the tracker feature's reads and writes on two stores: task events and labels in a
 * project's ledger, and settings, snapshots and dismissals in the registry. Each operation runs a
 * lambda through the `ledger` or `registry` helper, which supplies the connection, and operations
 * that change one task append events and then may read the task back. Linking and its snapshot
 * live in different stores, so they are separate calls: link_issue goes with save_first_snapshot,
 * and unlink with drop_snapshot. For an imported issue, import_issue comes first, because its
 * answer is the task id the others need.
 */
#include "tracker_records/ledger_ops.h"

#include "attachments/attachments.h"
#include "domain/payloads/commits_checks.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/task_fields.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/labels.h"
#include "tracker_records/tracker.h"
#include "registry/projects.h"
#include "registry/registry_settings.h"
#include "util/text.h"

namespace calvorine_lib::tracker {

namespace events = calvorine_core::store::events;
namespace sqlite = calvorine_core::store::sqlite;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Actor;
using calvorine_core::domain::EventPayload;

std::string TrackerRef::text() const { return std::string(kind_text(kind)) + ":" + reference; }

// Splits at the first colon, so a reference may hold more of them: in "k: a:b " the kind text is
// "k" and the reference "a:b". Only the reference is trimmed; the kind goes to parse_kind as it
// stands. A missing colon, a blank reference or an unknown kind gives nothing.
std::optional<TrackerRef> TrackerRef::parse(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string reference = calvorine_core::util::trim(text.substr(colon + 1));
  if (reference.empty()) return std::nullopt;
  const auto kind = parse_kind(text.substr(0, colon));
  if (!kind) return std::nullopt;
  return TrackerRef{*kind, std::move(reference)};
}

namespace ledger_ops {

namespace {

bool blank(std::string_view text) { return calvorine_core::util::trim(text).empty(); }

// Drops the value append_event answers and passes on only a failure, so callers that need no event
// can use CV_TRY_VOID.
CmdResult<void> append(sqlite::Connection& c, std::string_view task_id, const Actor& actor, const EventPayload& p,
                       std::int64_t time) {
  CV_TRY(events::append_event(c, task_id, actor, p, time));
  return {};
}

// The whole import under one hold of the lock; the first failure ends it and what was written stays.
CmdResult<std::string> import_into(sqlite::Connection& c, const std::string& project_id, const IssueImport& issue) {
  // Every event of the import has the user as its actor and the same `now` as its time, so their
  // sequence comes from the order of the appends, not from their times.
  const Actor user = Actor::user();
  const std::int64_t now = issue.now;
  // The task comes first because each later event, and each staged file, needs its id.
  auto created = issue.cloud ? events::create_cloud_task(c, user, issue.title, std::nullopt, std::nullopt, now)
                             : events::create_task(c, user, issue.title, std::nullopt, std::nullopt, now);
  if (!created) return std::unexpected(std::move(created).error());
  const std::string id = created->task.id;

  // A body of nothing but white space adds no event; any other is stored untrimmed, as the issue
  // had it.
  if (!blank(issue.body)) CV_TRY_VOID(append(c, id, user, payload::DescriptionChanged{issue.body}, now));
  if (issue.assignee) CV_TRY_VOID(append(c, id, user, payload::AssigneeChanged{issue.assignee}, now));
  for (const auto& label : issue.labels) {
    if (blank(label)) continue;
    // skips_label is optional, so it is tested before it is called. This filter runs before
    // create_label, which keeps a skipped label out of the project's labels as well as off the
    // task.
    if (issue.skips_label && issue.skips_label(label)) continue;
    // An existing project label keeps its own spelling.
    const auto stored = CV_TRY(events::create_label(c, label, kImportedLabelColor, now));
    // Uses the name create_label answered, not the issue's, so the task and the project's label
    // agree in spelling.
    CV_TRY_VOID(append(c, id, user, payload::LabelAdded{stored.name}, now));
  }
  if (issue.priority) CV_TRY_VOID(append(c, id, user, payload::PriorityChanged{*issue.priority}, now));
  if (issue.due_date) CV_TRY_VOID(append(c, id, user, payload::DueDateChanged{issue.due_date}, now));
  if (issue.reporter && !blank(*issue.reporter)) {
    CV_TRY_VOID(append(c, id, user, payload::ReportedBy{*issue.reporter}, now));
  }
  for (const auto& [name, bytes] : issue.attachments) {
    // The bytes are staged before the event is appended, because the event carries the attachment
    // record that staging answers. A failed staging therefore leaves no event that names the file.
    auto staged = CV_TRY(commands::stage_bytes(project_id, id, name, bytes, now));
    payload::FileAttached p;
    p.attachment = std::move(staged);
    CV_TRY_VOID(append(c, id, user, p, now));
  }
  return id;
}

// Hands back whatever `f` returns, so each operation sets its own result type. All of `f` runs
// inside one with_registry call, and the connection is not to be kept beyond it.
template <class F>
auto registry(AppState& state, F&& f) {
  return state.with_registry([&](store::Registry& reg) { return f(reg.connection()); });
}

// The ledger counterpart of `registry`, opened for one project. Work that belongs together, such
// as an append and the read that follows it, goes into a single `f`.
template <class F>
auto ledger(AppState& state, const std::string& project_id, F&& f) {
  return commands::with_checked_ledger(state, project_id, std::forward<F>(f));
}

// Binds `a` and `b` to ?1 and ?2, and the optional values to the next free places: `d` is ?4 when
// `c` is given and ?3 when it is not. The SQL has to number its parameters to match. The statement
// is stepped once and no row is read, so this suits statements that answer none.
CmdResult<void> run(sqlite::Connection& db, const char* sql, const std::string& a, const std::string& b,
                    const std::optional<std::string>& c, std::optional<std::int64_t> d) {
  auto st = CV_TRY(db.prepare(sql));
  CV_TRY_VOID(st.bind(1, a));
  CV_TRY_VOID(st.bind(2, b));
  if (c) CV_TRY_VOID(st.bind(3, *c));
  if (d) CV_TRY_VOID(st.bind(c ? 4 : 3, *d));
  CV_TRY(st.step());
  return {};
}

}  // namespace

// The whole import runs inside one ledger call, and the answer is the new task's id. It records no
// link to the issue; link_issue does that.
CmdResult<std::string> import_issue(AppState& state, const std::string& project_id, const IssueImport& issue) {
  return ledger(state, project_id, [&](sqlite::Connection& c) { return import_into(c, project_id, issue); });
}

CmdResult<std::optional<std::pair<std::string, std::string>>> cloud_link(AppState& state,
                                                                         const std::string& project_id) {
  return registry(state, [&](sqlite::Connection& db) { return store::registry::get_cloud_binding(db, project_id); });
}

// Stamps the link with the current time; the overload with `time` is for a caller that has its own
// moment to record.
CmdResult<Task> link_issue(AppState& state, const std::string& project_id, const std::string& task_id,
                           const std::string& tracker_ref, const std::string& key, const std::string& url,
                           bool adopted) {
  return link_issue(state, project_id, task_id, tracker_ref, key, url, adopted, commands::now_millis());
}

CmdResult<Task> link_issue(AppState& state, const std::string& project_id, const std::string& task_id,
                           const std::string& tracker_ref, const std::string& key, const std::string& url,
                           bool adopted, std::int64_t time) {
  // Appending and reading back happen in the same ledger call, so the task answered already
  // reflects the new link.
  return ledger(state, project_id, [&](sqlite::Connection& c) -> CmdResult<Task> {
    CV_TRY_VOID(append(c, task_id, Actor::user(), payload::TrackerLinked{tracker_ref, key, url, adopted}, time));
    return events::get_task(c, task_id);
  });
}

// Stores `began_at` as the snapshot's time where save_snapshot stores the current time, and takes
// the tracker reference as text rather than as a TrackerRef.
CmdResult<void> save_first_snapshot(AppState& state, const std::string& project_id, const std::string& task_id,
                                    const std::string& tracker_ref, const std::string& key,
                                    const calvorine_core::json::Value& snapshot, std::int64_t began_at) {
  return registry(state, [&](sqlite::Connection& db) {
    return store::tracker::set_snapshot(db, project_id, task_id, tracker_ref, key, snapshot, began_at);
  });
}

// The link is ended by a further event, not by removing the one that made it. The snapshot is in
// the registry and is left alone here; drop_snapshot deletes it.
CmdResult<Task> unlink(AppState& state, const std::string& project_id, const std::string& task_id,
                       const std::string& tracker_ref, const std::string& key) {
  return ledger(state, project_id, [&](sqlite::Connection& c) -> CmdResult<Task> {
    CV_TRY_VOID(append(c, task_id, Actor::user(), payload::TrackerUnlinked{tracker_ref, key}, commands::now_millis()));
    return events::get_task(c, task_id);
  });
}

// The condition names no tracker, so every snapshot row of the task goes. A task without one is no
// error: the statement then deletes nothing.
CmdResult<void> drop_snapshot(AppState& state, const std::string& project_id, const std::string& task_id) {
  return registry(state, [&](sqlite::Connection& db) {
    return run(db, "DELETE FROM tracker_snapshots WHERE project_id = ?1 AND task_id = ?2", project_id, task_id,
               std::nullopt, std::nullopt);
  });
}

CmdResult<Task> read_task(AppState& state, const std::string& project_id, const std::string& task_id) {
  return ledger(state, project_id, [&](sqlite::Connection& c) { return events::get_task(c, task_id); });
}

// These events have the tracker as their actor and carry its replica id, unlike the user's own
// edits, so the history shows where a change came from. The task is read back afterwards in the
// same ledger call, even when `changes` is empty.
CmdResult<Task> pull_changes(AppState& state, const std::string& project_id, const std::string& task_id,
                             const TrackerRef& tracker, const std::vector<PulledChange>& changes) {
  return ledger(state, project_id, [&](sqlite::Connection& c) -> CmdResult<Task> {
    CV_TRY(events::append_tracker_events(c, task_id, tracker.replica_id(), Actor::tracker(tracker.text()), changes));
    return events::get_task(c, task_id);
  });
}

// Looked up by project and task alone, the same pair drop_snapshot deletes by.
CmdResult<std::optional<calvorine_core::json::Value>> read_snapshot(AppState& state, const std::string& project_id,
                                                                   const std::string& task_id) {
  return registry(state, [&](sqlite::Connection& db) { return store::tracker::get_snapshot(db, project_id, task_id); });
}

// Takes the TrackerRef itself and stores its text form, stamped with the current time.
CmdResult<void> save_snapshot(AppState& state, const std::string& project_id, const std::string& task_id,
                              const TrackerRef& tracker, const std::string& key,
                              const calvorine_core::json::Value& snapshot) {
  return registry(state, [&](sqlite::Connection& db) {
    return store::tracker::set_snapshot(db, project_id, task_id, tracker.text(), key, snapshot,
                                        commands::now_millis());
  });
}

CmdResult<std::vector<calvorine_core::domain::Label>> project_labels(AppState& state, const std::string& project_id) {
  return ledger(state, project_id, [&](sqlite::Connection& c) { return events::list_labels(c); });
}

// The events are appended in the order given, with the system as actor and one shared time. The
// first failure ends the loop; an empty list writes nothing and succeeds.
CmdResult<void> record_pull_request_states(AppState& state, const std::string& project_id,
                                           const std::string& task_id, const std::vector<EventPayload>& payloads,
                                           std::int64_t time) {
  return ledger(state, project_id, [&](sqlite::Connection& c) -> CmdResult<void> {
    for (const auto& p : payloads) CV_TRY_VOID(append(c, task_id, Actor::system(), p, time));
    return {};
  });
}

// Both lists are read in one ledger call. The subtasks follow after all of list_tasks' answer, so
// a caller can't expect a subtask next to its parent.
CmdResult<std::vector<Task>> every_task(AppState& state, const std::string& project_id) {
  return ledger(state, project_id, [&](sqlite::Connection& c) -> CmdResult<std::vector<Task>> {
    auto all = CV_TRY(events::list_tasks(c));
    for (auto& t : CV_TRY(events::list_all_subtasks(c))) all.push_back(std::move(t));
    return all;
  });
}

CmdResult<std::vector<std::string>> dismissed_keys(AppState& state, const std::string& project_id,
                                                   const std::string& tracker_ref) {
  return registry(state,
                  [&](sqlite::Connection& db) { return store::tracker::dismissed(db, project_id, tracker_ref); });
}

CmdResult<std::vector<store::tracker::TrackerSettings>> connected(AppState& state, const std::string& project_id) {
  return registry(state, [&](sqlite::Connection& db) { return store::tracker::list_settings(db, project_id); });
}

CmdResult<std::optional<store::tracker::TrackerSettings>> settings_for(AppState& state, const std::string& project_id,
                                                                       const std::string& tracker_ref) {
  return registry(state,
                  [&](sqlite::Connection& db) { return store::tracker::get_settings(db, project_id, tracker_ref); });
}

// The answer is the project's GitHub repository, whatever other trackers are connected.
CmdResult<std::optional<std::string>> remote_tracker(AppState& state, const std::string& project_id) {
  return registry(state, [&](sqlite::Connection& db) { return store::registry::get_github_repo(db, project_id); });
}

// Writes the settings alone, without the repository that bind may record along with them.
CmdResult<void> save_settings(AppState& state, const std::string& project_id,
                              const store::tracker::TrackerSettings& settings) {
  return registry(state, [&](sqlite::Connection& db) { return store::tracker::set_settings(db, project_id, settings); });
}

// Stores the settings for any kind of tracker, then records the repository only for the first
// GitHub connection. A second GitHub tracker thus leaves the project's repository as it was, and
// other kinds stop after the settings.
CmdResult<void> bind(AppState& state, const std::string& project_id, const store::tracker::TrackerSettings& settings,
                     TrackerRef::Kind kind, const std::string& reference, bool first_of_kind) {
  return registry(state, [&](sqlite::Connection& db) -> CmdResult<void> {
    CV_TRY_VOID(store::tracker::set_settings(db, project_id, settings));
    if (kind != TrackerRef::Kind::GitHub || !first_of_kind) return {};
    // The project may already have a settings row, so a conflict updates github_repo alone and
    // keeps the row's other columns; replacing the row would reset them. ?2 appears twice in the
    // statement but is bound once.
    return run(db,
               "INSERT INTO local_project_settings (project_id, github_repo) VALUES (?1, ?2) "
               "ON CONFLICT(project_id) DO UPDATE SET github_repo = ?2",
               project_id, reference, std::nullopt, std::nullopt);
  });
}

CmdResult<void> unbind(AppState& state, const std::string& project_id, const std::string& tracker_ref) {
  return registry(state,
                  [&](sqlite::Connection& db) { return store::tracker::clear_settings(db, project_id, tracker_ref); });
}

// Takes no project id: the question is asked across projects, unlike settings_for, which looks in
// one.
CmdResult<bool> connected_anywhere(AppState& state, const std::string& tracker_ref) {
  return registry(state, [&](sqlite::Connection& db) { return store::tracker::connected_anywhere(db, tracker_ref); });
}

// Dismissing a key that already has a row replaces that row, so a repeat succeeds and `at` becomes
// the later time. With the key given as `c`, run binds the time to ?4.
CmdResult<void> dismiss_offer(AppState& state, const std::string& project_id, const std::string& tracker_ref,
                              const std::string& key) {
  return registry(state, [&](sqlite::Connection& db) {
    return run(db,
               "INSERT OR REPLACE INTO tracker_dismissals (project_id, tracker_ref, issue_key, at) "
               "VALUES (?1, ?2, ?3, ?4)",
               project_id, tracker_ref, key, commands::now_millis());
  });
}

// Takes no issue key, so it can't bring back a single offer: it covers the project's dismissals
// for this tracker as a whole.
CmdResult<void> restore_offers(AppState& state, const std::string& project_id, const std::string& tracker_ref) {
  return registry(state,
                  [&](sqlite::Connection& db) { return store::tracker::undismiss_all(db, project_id, tracker_ref); });
}

// bind_all follows the parameter numbers, not their places in the text: project is ?1, tracker ?2
// and the time ?3, though ?3 is written first. An UPDATE that matches no row is still a success,
// so a sweep that ends after its connection was removed does not bring the row back.
CmdResult<void> mark_swept(AppState& state, const std::string& project_id, const std::string& tracker_ref,
                           std::int64_t at) {
  return registry(state, [&](sqlite::Connection& db) -> CmdResult<void> {
    auto st = CV_TRY(db.prepare(
        "UPDATE tracker_connections SET last_swept_at = ?3 WHERE project_id = ?1 AND tracker_ref = ?2"));
    CV_TRY_VOID(st.bind_all(project_id, tracker_ref, at));
    CV_TRY(st.step());
    return {};
  });
}

}  // namespace ledger_ops

}  // namespace calvorine_lib::tracker
