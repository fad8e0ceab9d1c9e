/*
 * Holds the small reads and writes that larger tracker operations are put together from. The two
 * project reads go through with_registry themselves, whereas the ledger steps work on a connection
 * the caller passes in and take no lock. Each ledger step builds one event payload and hands it to
 * append, with the actor and time chosen by the caller.
 */
#include "tracker_records/steps.h"

#include "domain/event.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/task_fields.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/labels.h"

namespace calvorine_lib::tracker::steps {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;

CmdResult<store::registry::Project> read_project(AppState& state, const std::string& project_id) {
  return state.with_registry([&](store::Registry& reg) { return store::registry::get_project(reg, project_id); });
}

CmdResult<bool> cloud_linked(AppState& state, const std::string& project_id) {
  auto link = state.with_registry([&](store::Registry& reg) { return store::registry::get_cloud_binding(reg, project_id); });
  // A failed registry read is passed on as an error, so it can't be mistaken for a project without
  // a cloud link.
  if (!link) return std::unexpected(std::move(link).error());
  return link->has_value();
}

CmdResult<void> append(sqlite::Connection& conn, std::string_view task_id, const Actor& actor,
                       const calvorine_core::domain::EventPayload& p, std::int64_t now) {
  // CV_TRY returns early on failure; the value of a successful append is dropped, as callers need
  // only the outcome.
  CV_TRY(events::append_event(conn, task_id, actor, p, now));
  return {};
}

CmdResult<void> set_description(sqlite::Connection& conn, std::string_view task_id, const Actor& actor,
                                std::string description, std::int64_t now) {
  return append(conn, task_id, actor, payload::DescriptionChanged{std::move(description)}, now);
}

CmdResult<void> set_state(sqlite::Connection& conn, std::string_view task_id, const Actor& actor,
                          calvorine_core::domain::TaskState state, std::int64_t now) {
  return append(conn, task_id, actor, payload::StateChanged{state, std::nullopt}, now);
}

CmdResult<void> add_label(sqlite::Connection& conn, std::string_view task_id, const Actor& actor,
                          std::string_view name, std::string_view color, std::int64_t now) {
  // The label has to be there before the event names it, and a failure here means no event is
  // appended. The event takes its name from the returned label, not from the argument.
  auto label = CV_TRY(events::create_label(conn, name, color, now));
  return append(conn, task_id, actor, payload::LabelAdded{label.name}, now);
}

CmdResult<void> remove_label(sqlite::Connection& conn, std::string_view task_id, const Actor& actor,
                             std::string_view name, std::int64_t now) {
  // Only the task's event is written; the project's label is not touched here.
  return append(conn, task_id, actor, payload::LabelRemoved{std::string(name)}, now);
}

CmdResult<void> add_comment(sqlite::Connection& conn, std::string_view task_id, const Actor& actor,
                            std::string body, std::int64_t now) {
  // The id is made anew on each call, so repeating a call with the same body appends another
  // comment.
  return append(conn, task_id, actor,
                payload::CommentAdded{calvorine_core::domain::Event::new_id(), std::move(body), std::nullopt}, now);
}

}  // namespace calvorine_lib::tracker::steps
