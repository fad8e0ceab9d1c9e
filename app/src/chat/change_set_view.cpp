/*
 * Builds the picture of a session's open change set that is sent to the page as JSON.
 * change_set_view finds the open set, groups its staged events into one row per task, then
 * collects the tasks those events refer to that have no row of their own, and adds the trigger
 * fires last. chat_change_set runs all of it inside one ledger call, so the queries share a
 * connection. A failed read or an event that cannot be turned into JSON fails the whole view
 * instead of showing part of it.
 */
#include "chat/change_set_view.h"

#include <algorithm>

#include "domain/payloads/task_fields.h"
#include "json/record.h"
#include "json/source.h"
#include "store/events_tasks.h"

namespace calvorine_core::json {
using calvorine_lib::commands::ChangeSetTaskRef;
using calvorine_lib::commands::ChangeSetTaskView;
using calvorine_lib::commands::ChatChangeSetView;
// The quoted names are the keys in the JSON, kept apart from the C++ member names; changing one
// changes what the page receives.
template <>
constexpr auto record<ChangeSetTaskView> = record_def(
    "ChangeSetTaskView", field("taskId", &ChangeSetTaskView::task_id), field("number", &ChangeSetTaskView::number),
    field("title", &ChangeSetTaskView::title), field("isNew", &ChangeSetTaskView::is_new),
    field("parentId", &ChangeSetTaskView::parent_id), field("events", &ChangeSetTaskView::events));
template <>
constexpr auto record<ChangeSetTaskRef> =
    record_def("ChangeSetTaskRef", field("taskId", &ChangeSetTaskRef::task_id), field("number", &ChangeSetTaskRef::number),
               field("title", &ChangeSetTaskRef::title));
template <>
constexpr auto record<ChatChangeSetView> = record_def(
    "ChatChangeSetView", field("id", &ChatChangeSetView::id), field("createdAt", &ChatChangeSetView::created_at),
    field("changeCount", &ChatChangeSetView::change_count), field("tasks", &ChatChangeSetView::tasks),
    field("named", &ChatChangeSetView::named), field("fires", &ChatChangeSetView::fires));
}  // namespace calvorine_core::json

namespace calvorine_lib::commands {

// These follow the definitions above because C++ wants an explicit specialization declared before
// the first use that would instantiate it.
CALVORINE_JSON_RECORD_IMPL(ChangeSetTaskView)
CALVORINE_JSON_RECORD_IMPL(ChangeSetTaskRef)
CALVORINE_JSON_RECORD_IMPL(ChatChangeSetView)

namespace staged = calvorine_core::store::staged;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::store::StoreError;

std::expected<std::optional<ChatChangeSetView>, StoreError> change_set_view(calvorine_core::store::sqlite::Connection& conn,
                                                                            const std::string& session_id) {
  const auto set = CV_TRY(staged::open_set(conn, session_id));
  if (!set) return std::optional<ChatChangeSetView>();
  const auto events = CV_TRY(staged::events_in(conn, set->id));
  auto fires = CV_TRY(staged::fires_in(conn, set->id));
  // A set holding only trigger fires is still shown; the view is left out only when both lists are
  // empty.
  if (events.empty() && fires.empty()) return std::optional<ChatChangeSetView>();

  ChatChangeSetView view;
  view.id = set->id;
  view.created_at = set->created_at;
  // Counts changes, not tasks: three events on two tasks plus one fire give 4.
  view.change_count = static_cast<std::int64_t>(events.size() + fires.size());
  // Searches the rows directly, so the iterator it gives is good only until the next `push_back`
  // on `view.tasks`.
  auto entry_of = [&](const std::string& id) {
    return std::ranges::find(view.tasks, id, &ChangeSetTaskView::task_id);
  };
  // Rows appear in the order in which tasks are first touched, and each row keeps its events in
  // staging order: events on A, B, A give row A with two events, then row B with one.
  for (const auto& e : events) {
    auto it = entry_of(e.task_id);
    if (it == view.tasks.end()) {
      ChangeSetTaskView t;
      t.task_id = e.task_id;
      // Only a ledger that says the task is not there makes it new; any other failure shows it as known.
      auto in_ledger = calvorine_core::store::events::get_task(conn, e.task_id);
      t.is_new = !in_ledger && in_ledger.error().kind() == StoreError::Kind::TaskNotFound;
      // Read through the set, so a task that exists only as staged events can have a number and
      // title too. If nothing is found, the row stays with number 0 and an empty title, and its
      // events are still listed.
      if (const auto overlaid = CV_TRY(staged::task_overlaid(conn, set->id, e.task_id))) {
        t.number = overlaid->number;
        t.title = overlaid->title;
        t.parent_id = overlaid->parent_id;
      }
      view.tasks.push_back(std::move(t));
      // The `push_back` may have moved the rows in memory and made `it` invalid, so it is pointed
      // at the new last row.
      it = view.tasks.end() - 1;
    }
    // The event's one writer gives the form the ledger's events have everywhere else.
    std::string text;
    // The event is written to text and parsed back because the row holds JSON values while the
    // writer yields text.
    calvorine_core::domain::write_json(text, e.as_event());
    auto event = calvorine_core::json::parse(text);
    if (!event) return std::unexpected(StoreError::other(event.error().display()));
    it->events.as_array().push_back(std::move(*event));
  }
  std::vector<std::string> mentioned;
  // Skips an absent id, such as a parent change that removes the parent, and keeps the rest once
  // each in the order of first mention.
  auto mention = [&](const std::optional<std::string>& id) {
    if (id && std::ranges::find(mentioned, *id) == mentioned.end()) mentioned.push_back(*id);
  };
  // These four payloads are the ones looked at for a second task. A new kind of event that refers
  // to another task needs a line here, or that task is missing from `named`.
  for (const auto& e : events) {
    if (const auto* p = e.payload.get_if<payload::TaskCreated>()) mention(p->parent_id);
    if (const auto* p = e.payload.get_if<payload::ParentChanged>()) mention(p->parent_id);
    if (const auto* p = e.payload.get_if<payload::DependencyAdded>()) mention(p->depends_on);
    if (const auto* p = e.payload.get_if<payload::DependencyRemoved>()) mention(p->depends_on);
  }
  // Runs after all rows exist, so a task mentioned early but changed by a later event is not
  // listed twice.
  for (const auto& id : mentioned) {
    if (entry_of(id) != view.tasks.end()) continue;
    const auto overlaid = CV_TRY(staged::task_overlaid(conn, set->id, id));
    if (!overlaid) continue;
    view.named.push_back(ChangeSetTaskRef{id, overlaid->number, overlaid->title});
  }
  // Moved last, since `fires` was still needed for the count.
  view.fires = std::move(fires);
  return std::optional<ChatChangeSetView>(std::move(view));
}

std::expected<std::optional<ChatChangeSetView>, StoreError> chat_change_set(AppState& state, const std::string& project_id,
                                                                            const std::string& session_id) {
  return state.with_ledger(project_id, [&](calvorine_core::store::sqlite::Connection& c) {
    return change_set_view(c, session_id);
  });
}

}  // namespace calvorine_lib::commands
