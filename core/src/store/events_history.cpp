// Questions about a task's history, ledger-wide merge records and attachments, and closing a
// task as a duplicate.
#include <algorithm>

#include "domain/payloads/commits_checks.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/task_fields.h"
#include "json/record.h"
#include "store/events_tasks.h"
#include "util/text.h"

namespace calvorine_core::store::events {
// Reads a ledger's history back and closes a task that repeats another. Who chose a model or
// harness comes from the newest event of that kind, and the merge records still standing come from
// replaying merge and undo events in clock order. Attachments are read from the JSON kept in
// task_state instead. Closing a duplicate builds one note and stores it twice, as a comment and as
// the reason of the cancellation.
CALVORINE_JSON_RECORD_CODEC(AttachmentsRow)
}  // namespace calvorine_core::store::events

namespace calvorine_core::json {
// A row without an attachments field reads as an empty list instead of failing, while id has no
// such default.
template <>
constexpr auto record<store::events::AttachmentsRow> =
    record_def("Row", field("id", &store::events::AttachmentsRow::id),
               field("attachments", &store::events::AttachmentsRow::attachments).or_default());
}  // namespace calvorine_core::json

namespace calvorine_core::store::events {

CALVORINE_JSON_RECORD_IMPL(AttachmentsRow)

namespace {

template <class Kind>
std::optional<domain::Actor> newest_actor_of(Connection& conn, const domain::Task& task) {
  auto events = load_task_events(conn, task.id);
  // A failed load and a history without such an event both give no actor, so callers cannot tell
  // them apart.
  if (!events) return std::nullopt;
  for (auto it = events->rbegin(); it != events->rend(); ++it) {
    if (it->payload.get_if<Kind>() != nullptr) return it->actor;
  }
  return std::nullopt;
}

bool is_person(const std::optional<domain::Actor>& actor) {
  return actor && actor->kind() == domain::Actor::Kind::User;
}

}  // namespace

std::optional<domain::Actor> model_chosen_by(Connection& conn, const domain::Task& task) {
  return newest_actor_of<domain::payload::ModelChanged>(conn, task);
}

bool model_chosen_by_person(Connection& conn, const domain::Task& task) {
  // With neither value set there is no choice to attribute, whatever older events say, and the
  // history is not loaded. Either one alone is enough to go on.
  if (!task.model && !task.effort) return false;
  return is_person(model_chosen_by(conn, task));
}

bool harness_chosen_by_person(Connection& conn, const domain::Task& task) {
  if (!task.harness) return false;
  return is_person(newest_actor_of<domain::payload::HarnessChanged>(conn, task));
}

Result<std::vector<std::pair<std::string, domain::MergeRecord>>> merge_records(Connection& conn) {
  // The replay below relies on this order, since an undo can only remove what was collected before
  // it. Replica id and event id settle equal clock values, so the result does not vary between
  // runs.
  static const std::string kSql = "SELECT " + std::string(kEventColumns) +
                                  "\n         FROM events WHERE type IN ('merged', 'merge_undone')\n"
                                  "         ORDER BY hlc_wall, hlc_counter, replica_id, id";
  auto stmt = CV_TRY(conn.prepare(kSql));
  std::vector<std::pair<std::string, domain::MergeRecord>> out;
  while (CV_TRY(stmt.step())) {
    auto event = row_to_event(stmt);
    if (!event) {
      // A row error ends the whole call; another error skips just this event and keeps the rest.
      if (event.error().row_error) return std::unexpected(std::move(event.error().error));
      continue;
    }
    if (const auto* merged = event->payload.get_if<domain::payload::Merged>()) {
      for (const auto& record : merged->commits) out.emplace_back(event->task_id, record);
    } else if (const auto* undone = event->payload.get_if<domain::payload::MergeUndone>()) {
      // Removes the records gathered so far for the same task, repo and sha. Merge, undo, merge of
      // one commit therefore leaves one record, the later one.
      std::erase_if(out, [&](const auto& pair) {
        if (pair.first != event->task_id) return false;
        return std::any_of(undone->commits.begin(), undone->commits.end(), [&](const domain::MergeRecord& r) {
          return r.repo == pair.second.repo && r.sha == pair.second.sha;
        });
      });
    }
  }
  return out;
}

Result<std::vector<std::pair<std::string, std::vector<domain::Attachment>>>> list_attachments(Connection& conn) {
  std::vector<std::pair<std::string, std::vector<domain::Attachment>>> out;
  auto stmt = CV_TRY(conn.prepare("SELECT data FROM task_state ORDER BY id"));
  while (CV_TRY(stmt.step())) {
    auto row = CV_TRY(json::from_text<AttachmentsRow>(CV_TRY(stmt.column_text(0))));
    if (!row.attachments.empty()) out.emplace_back(std::move(row.id), std::move(row.attachments));
  }
  return out;
}

std::string duplicate_note(Connection& conn, std::string_view initiative_name, std::string_view duplicated_id,
                           const std::optional<std::string>& reason) {
  std::string name;
  // When the task cannot be loaded, the note falls back to the bare id, so a note is produced
  // either way.
  if (auto task = get_task(conn, duplicated_id)) {
    name = "task " + std::to_string(task->number) + " \"" + task->title + "\"";
  } else {
    name = std::string(duplicated_id);
  }
  std::string note = "Closed as a duplicate of " + name + " in \"" + std::string(initiative_name) +
                     "\", which already did this work.";
  if (reason) {
    // A reason of blanks alone adds nothing, not even the separating space.
    const std::string trimmed = util::trim(*reason);
    if (!trimmed.empty()) note += " " + trimmed;
  }
  return note;
}

Result<void> close_as_duplicate(Connection& conn, const domain::Actor& actor, std::string_view initiative_name,
                                std::string_view task_id, std::string_view duplicated_id,
                                const std::optional<std::string>& reason, std::int64_t timestamp) {
  const auto task = CV_TRY(get_task(conn, task_id));
  // A task that is no longer open counts as success and gets no further comment or state change.
  if (!task.is_open()) return {};
  const std::string note = duplicate_note(conn, initiative_name, duplicated_id, reason);
  domain::payload::CommentAdded comment;
  comment.comment_id = domain::Event::new_id();
  comment.body = note;
  // The comment goes first and a failure here returns, so the task is not canceled without its
  // explanation.
  CV_TRY_VOID(append_event(conn, task_id, actor, domain::EventPayload(std::move(comment)), timestamp));
  domain::payload::StateChanged canceled;
  canceled.state = domain::TaskState::Canceled;
  canceled.reason = note;
  CV_TRY_VOID(append_event(conn, task_id, actor, domain::EventPayload(std::move(canceled)), timestamp));
  return {};
}

std::string format_cents(std::uint64_t cents) {
  const std::uint64_t rest = cents % 100;
  std::string out = "$";
  out += std::to_string(cents / 100);
  out += '.';
  // The remainder is below 100, so each division gives one digit: 1205 cents has remainder 5 and
  // becomes $12.05, with the zero kept.
  out += static_cast<char>('0' + rest / 10);
  out += static_cast<char>('0' + rest % 10);
  return out;
}

}  // namespace calvorine_core::store::events
