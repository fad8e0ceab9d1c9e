/*
 * Turns ledger events into notices in one pass over a bounded page. `compose` keeps events made on
 * this replica and not authored by someone else, `call_for` picks the recipient and the wording,
 * and `notice_id` derives an id that comes out the same if the event is composed again. The
 * returned cursor covers every event examined, with or without a notice. `compose` does not store
 * it: until the caller does, the same events are read again.
 */
#include "sync/notify.h"


#include "domain/event.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/task_fields.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "util/sha256.h"
#include "util/text.h"

namespace calvorine_core::sync::notify {

namespace {

using store::sync::SyncCursor;

SyncCursor notice_position(const domain::Event& e) {
  return SyncCursor{e.hlc.wall, static_cast<std::int64_t>(e.hlc.counter), e.replica_id, e.id};
}

// Checks the shape alone: 36 characters, hyphens at 8, 13, 18 and 23, and hex digits of either
// case elsewhere. Version and variant digits are not looked at.
bool is_uuid_text(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
      continue;
    }
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// `kind` and `body` point to string literals, which live as long as the program; a built string
// would have to be owned here.
struct Call {
  std::string recipient;
  const char* kind;
  const char* body;
};

// The notice an event calls for, before the checks on its recipient.
std::optional<Call> call_for(store::sqlite::Connection& conn, const domain::Event& e) {
  namespace payload = domain::payload;
  if (const auto* a = e.payload.get_if<payload::AssigneeChanged>()) {
    // Clearing the assignee is the same event type with no value, and tells nobody.
    if (!a->assignee) return std::nullopt;
    return Call{*a->assignee, "assigned", "You were assigned this Task"};
  }
  if (e.payload.get_if<payload::CommentAdded>()) {
    // The recipient is the assignee at composition, not at the time of the comment: if the task
    // has since passed from one member to another, the new one is told.
    auto holder = assignee_of(conn, e.task_id);
    if (!holder) return std::nullopt;
    return Call{*holder, "commented", "New comment on a Task you are assigned"};
  }
  if (const auto* s = e.payload.get_if<payload::StateChanged>()) {
    if (s->state != domain::TaskState::ChangesRequested) return std::nullopt;
    auto holder = assignee_of(conn, e.task_id);
    if (!holder) return std::nullopt;
    return Call{*holder, "changes_requested", "Changes were requested on your work"};
  }
  return std::nullopt;
}

}  // namespace

std::string notice_id(std::string_view event_id, std::string_view recipient_user_id) {
  // The separators keep the parts apart, so "ab" with "c" and "a" with "bc" hash differently.
  std::string input = "calvorine:notice:v1";
  input += '\x1f';
  input += event_id;
  input += '\x1f';
  input += recipient_user_id;
  return util::sha256_hex(input);
}

std::optional<std::string> assignee_of(store::sqlite::Connection& conn, std::string_view task_id) {
  auto task = store::events::get_task(conn, task_id);
  if (!task) return std::nullopt;
  return task->assignee;
}

store::Result<NoticeBatch> compose(store::sqlite::Connection& conn, std::string_view replica_id,
                                   const std::optional<std::string>& user_id) {
  NoticeBatch batch;
  if (!user_id) return batch;
  auto stored = store::events::notice_cursor(conn);
  if (!stored) return std::unexpected(std::move(stored).error());
  if (!*stored) {
    // The first composition skips the history, one page at a time.
    SyncCursor at;
    // A page shorter than the limit ends the walk: 2500 events take pages of 1000, 1000 and 500.
    // With exactly 2000 the third page is empty and `at` keeps its place.
    for (;;) {
      auto page = store::events::events_after_cursor(conn, at, kHistoryPage);
      if (!page) return std::unexpected(std::move(page).error());
      if (!page->empty()) at = notice_position(page->back());
      if (static_cast<std::int64_t>(page->size()) < kHistoryPage) break;
    }
    batch.cursor = at;
    return batch;
  }
  auto events = store::events::events_after_cursor(conn, **stored, kEventsPerComposition);
  if (!events) return std::unexpected(std::move(events).error());
  if (events->empty()) return batch;
  for (const domain::Event& e : *events) {
    if (e.replica_id != replica_id) continue;
    // An event without an author counts as the user's own; just a different author rules it out.
    if (e.author_user_id && *e.author_user_id != *user_id) continue;
    auto call = call_for(conn, e);
    if (!call || call->recipient == *user_id || !is_uuid_text(call->recipient)) continue;
    transport::PostedNotice n;
    n.id = notice_id(e.id, call->recipient);
    n.recipient_user_id = call->recipient;
    n.kind = call->kind;
    n.task_id = e.task_id;
    // Stands when the task cannot be read or its title is blank.
    n.title = "A Task";
    if (auto task = store::events::get_task(conn, e.task_id)) {
      n.task_number = task->number;
      if (!util::trim(task->title).empty()) n.title = task->title;
    }
    n.body = call->body;
    n.cause_event_id = e.id;
    batch.notices.push_back(std::move(n));
    // A full batch stops at the current event, not at the page's end. If the 40th notice comes
    // from event 90 of 200, the cursor rests on 90 and the next call starts with 91.
    if (batch.notices.size() == kNoticesPerBatch) {
      batch.cursor = notice_position(e);
      return batch;
    }
  }
  batch.cursor = notice_position(events->back());
  return batch;
}

}  // namespace calvorine_core::sync::notify
