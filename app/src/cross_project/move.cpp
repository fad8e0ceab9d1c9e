/*
 * Carries tasks over a project boundary by moving them, filing them or requesting them. The
 * functions in the upstream namespace work on a lent registry connection and open the ledgers they
 * need: the destination is resolved to a local project, the new task is written there with its
 * origin, and a reference to it comes back. The commands run them inside a registry hold, wake the
 * sync engine after that hold has ended, and read the task again where the caller gets it back.
 */
#include "cross_project/move.h"

#include "state/common.h"
#include "tasks/tasks.h"
#include "refusal_texts/texts_links.h"
#include "domain/payloads/task_fields.h"
#include "json/record.h"
#include "store/events_tasks.h"
#include "cross_project/upstream_writes.h"

namespace calvorine_core::json {
using calvorine_lib::commands::MoveTaskResult;
template <>
constexpr auto record<MoveTaskResult> = record_def("MoveTaskResult", field("task", &MoveTaskResult::task),
                                                   field("destination", &MoveTaskResult::destination));
}  // namespace calvorine_core::json

namespace calvorine_lib::upstream {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Actor;
using calvorine_core::domain::EventPayload;
using calvorine_core::domain::Priority;

// Refuses in three ways: no upstream project is declared, the text matches none of those declared,
// or the match has no local project. The last must be refused because the new task is written
// straight into a ledger on this machine.
Result<std::string> destination(sqlite::Connection& reg, const std::string& project_id, std::string_view text,
                                std::string_view verb) {
  const auto found = CV_TRY(store::registry::find_upstream(reg, project_id, text));
  if (!found) {
    // Read only to word the refusal, so a listing that fails is answered like an empty one.
    auto listed = store::registry::list_upstreams(reg, project_id);
    if (!listed || listed->empty()) {
      return std::unexpected(StoreError::other(commands::texts::not_an_upstream_none_declared(text)));
    }
    std::string keys;
    // Joins the keys without a leading separator: A and B become "A, B".
    for (const auto& u : *listed) keys += (keys.empty() ? "" : ", ") + u.key;
    return std::unexpected(StoreError::other(commands::texts::not_an_upstream(text, keys)));
  }
  if (!found->local_project_id) {
    return std::unexpected(StoreError::other(commands::texts::upstream_not_on_machine(found->key, found->name, verb)));
  }
  return *found->local_project_id;
}

// Creates a bare task from the title and adds the rest as separate events on its id. The source
// project is not touched here; linking back from there is up to the caller.
Result<ProjectTaskRef> write_upstream_task(sqlite::Connection& reg, const Actor& actor,
                                           const std::string& destination_id, const std::string& title,
                                           const std::string& description, Priority priority, const Origin& origin,
                                           std::int64_t now) {
  const Project project = CV_TRY(store::registry::get_project(reg, destination_id));
  // Decides which create call is used: a task in a cloud-bound project must not claim a final
  // number locally.
  const bool cloud = CV_TRY(store::registry::get_cloud_binding(reg, destination_id)).has_value();
  auto ledger = CV_TRY(store::open_ledger(destination_id));
  auto created = cloud ? CV_TRY(events::create_cloud_task(ledger, actor, title, std::nullopt, std::nullopt, now))
                       : CV_TRY(events::create_task(ledger, actor, title, std::nullopt, std::nullopt, now));
  const std::string id = created.task.id;
  // Appends one event to the new task, with the same actor and timestamp as its creation.
  auto put = [&](EventPayload p) -> Result<void> {
    CV_TRY(events::append_event(ledger, id, actor, p, now));
    return {};
  };
  // Strips whitespace at both ends. A blank text has to return early, as substr would throw on
  // npos. For two spaces, "a b" and a newline, b is 2 and the last kept index 4, so 3 characters
  // remain.
  const std::string trimmed = [&] {
    const auto b = description.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string::npos) return std::string();
    return description.substr(b, description.find_last_not_of(" \t\r\n\f\v") - b + 1);
  }();
  if (!trimmed.empty()) {
    payload::DescriptionChanged p;
    p.description = trimmed;
    CV_TRY_VOID(put(EventPayload(std::move(p))));
  }
  // None adds no event, so the history shows a priority only where one was given.
  if (priority != Priority::None) {
    payload::PriorityChanged p;
    p.priority = priority;
    CV_TRY_VOID(put(EventPayload(std::move(p))));
  }
  // Exactly one kind of origin is recorded. The last branch takes for granted that what remains is
  // Requested: a further alternative in Origin needs a branch of its own, or std::get throws.
  if (const auto* moved = std::get_if<Origin::Moved>(&origin.v)) {
    payload::MovedFromProject p;
    p.origin = moved->from;
    CV_TRY_VOID(put(EventPayload(std::move(p))));
    // A separate event, so the task keeps its first reporter even though the actor here is whoever
    // moves it.
    if (moved->reporter) {
      payload::ReportedBy r;
      r.reporter = *moved->reporter;
      CV_TRY_VOID(put(EventPayload(std::move(r))));
    }
  } else if (const auto* filed = std::get_if<Origin::Filed>(&origin.v)) {
    payload::FiledFromProject p;
    p.origin = filed->from;
    CV_TRY_VOID(put(EventPayload(std::move(p))));
  } else {
    payload::RequestedBy p;
    p.requester = std::get<Origin::Requested>(origin.v).by;
    CV_TRY_VOID(put(EventPayload(std::move(p))));
  }
  // The task returned by the create call predates the events above, so the reference is built from
  // a fresh read.
  const auto task = CV_TRY(events::get_task(ledger, id));
  return reference_to(reg, project, task);
}

// The checks and the write to the destination come before the first event on the source, so a
// refusal or a failed write there leaves the source task open and unchanged.
Result<ProjectTaskRef> move_task(sqlite::Connection& reg, const Actor& actor, const std::string& project_id,
                                 const std::string& task_id, std::string_view destination_text, std::int64_t now) {
  const std::string dest = CV_TRY(destination(reg, project_id, destination_text, commands::texts::kVerbMove));
  const Project source = CV_TRY(store::registry::get_project(reg, project_id));
  auto ledger = CV_TRY(store::open_ledger(project_id));
  const auto task = CV_TRY(events::get_task(ledger, task_id));
  // Checked before the state, because a moved task is also canceled: the other way round, the
  // refusal would say "canceled" and not name the successor.
  if (task.moved_to) {
    return std::unexpected(StoreError::other(
        commands::texts::already_moved(task.moved_to->project_key, task.moved_to->number, task.moved_to->project_name)));
  }
  if (task.state == TaskState::Done || task.state == TaskState::Canceled) {
    return std::unexpected(StoreError::other(
        commands::texts::already_finished(source.key, task.number, task.state == TaskState::Done ? "done" : "canceled")));
  }
  const ProjectTaskRef from = CV_TRY(reference_to(reg, source, task));
  const ProjectTaskRef to = CV_TRY(write_upstream_task(reg, actor, dest, task.title, task.description, task.priority,
                                                       Origin{Origin::Moved{from, task.reported_by}}, now));
  payload::MovedToProject moved;
  moved.destination = to;
  // The link goes in ahead of the cancellation. Both events carry the same timestamp, so their
  // order rests on the order of these appends.
  CV_TRY(events::append_event(ledger, task_id, actor, EventPayload(std::move(moved)), now));
  payload::StateChanged canceled;
  canceled.state = TaskState::Canceled;
  canceled.reason = commands::texts::moved_reason(to.project_key, to.number, to.project_name);
  CV_TRY(events::append_event(ledger, task_id, actor, EventPayload(std::move(canceled)), now));
  return to;
}

}  // namespace calvorine_lib::upstream

namespace calvorine_lib::commands {

CALVORINE_JSON_RECORD_IMPL(MoveTaskResult)

namespace events = calvorine_core::store::events;
using calvorine_core::domain::Actor;
using calvorine_core::domain::ProjectTaskRef;

namespace {

// Wakes the sync engine of the local project a reference's scope key names, if any.
void notify_scope(AppState& state, const std::string& scope_key) {
  // A failed lookup and a scope key without a local project both end quietly, since the write has
  // been made by then and only the wake-up is left out.
  auto found = state.with_registry([&](store::Registry& reg) { return store::registry::project_by_scope_key(reg, scope_key); });
  if (found && *found) notify_local_change((*found)->id);
}

}  // namespace

// The task read first serves only to settle running work; move_task reads it again from its own
// ledger connection and makes its checks on that copy.
LinkResult<MoveTaskResult> move_task_to_project(AppState& state, const std::string& project_id,
                                                const std::string& task_id, const std::string& destination,
                                                std::optional<bool> stop_work) {
  auto task = with_project_ledger(state, project_id, [&](sqlite::Connection& c) { return events::get_task(c, task_id); });
  if (!task) return std::unexpected(std::move(task).error());
  // Settled against Canceled, the state the move will leave the task in. A missing stop_work
  // counts as false, and an error here ends the command before anything is written to the
  // destination.
  if (auto settled = settle_work_in_flight(state, project_id, *task, TaskState::Canceled, stop_work.value_or(false));
      !settled) {
    return std::unexpected(std::move(settled).error());
  }
  const std::int64_t now = store::registry::now_millis();
  auto to = state.with_registry([&](store::Registry& reg) {
    return upstream::move_task(reg, Actor::user(), project_id, task_id, destination, now);
  });
  if (!to) return std::unexpected(std::move(to).error());
  // Two ledgers have changed, so both projects are woken. This waits until the registry hold is
  // over, because notify_scope takes one itself.
  notify_local_change(project_id);
  notify_scope(state, to->project);
  // The earlier copy lacks the link and the cancellation, so the answer needs a new read.
  auto moved = with_project_ledger(state, project_id, [&](sqlite::Connection& c) { return events::get_task(c, task_id); });
  if (!moved) return std::unexpected(std::move(moved).error());
  return MoveTaskResult{std::move(*moved), std::move(*to)};
}

LinkResult<ProjectTaskRef> create_task_in_upstream(AppState& state, const std::string& project_id,
                                                   const std::string& upstream, const std::string& title,
                                                   const std::optional<std::string>& description) {
  const std::int64_t now = store::registry::now_millis();
  // Returns the local id next to the reference, which lets the wake-up below go straight to the
  // destination without a lookup by scope key.
  auto made = state.with_registry([&](store::Registry& reg) -> LinkResult<std::pair<std::string, ProjectTaskRef>> {
    const std::string dest = CV_TRY(upstream::destination(reg, project_id, upstream, texts::kVerbFileTask));
    const Project own = CV_TRY(store::registry::get_project(reg, project_id));
    // The origin is stored as scope key, key and name; the local project id is not part of it.
    calvorine_core::domain::ProjectRef from{CV_TRY(store::registry::shared_scope_key(reg, project_id)), own.key, own.name};
    // An absent description becomes an empty string and the priority is None, so neither adds an
    // event and the new task gets only its origin.
    auto ref = CV_TRY(upstream::write_upstream_task(reg, Actor::user(), dest, title, description.value_or(""),
                                                    calvorine_core::domain::Priority::None,
                                                    upstream::Origin{upstream::Origin::Filed{from}}, now));
    return std::make_pair(dest, std::move(ref));
  });
  if (!made) return std::unexpected(std::move(made).error());
  notify_local_change(made->first);
  return std::move(made->second);
}

// Leaves changes in two projects: the request in the upstream one and the wait on task_id here.
// The returned task is the waiting one, not the new request.
LinkResult<Task> create_upstream_request(AppState& state, const std::string& project_id, const std::string& task_id,
                                         const std::string& upstream, const std::string& title,
                                         const std::optional<std::string>& description) {
  const std::int64_t now = store::registry::now_millis();
  // The one write of a request, the agent's too: the blank-title refusal, the request filed
  // upstream and the requester's wait on it.
  auto made = state.with_registry([&](store::Registry& reg) {
    return upstream::create_request(reg, Actor::user(), project_id, task_id, upstream, title, description.value_or(""),
                                    now);
  });
  if (!made) return std::unexpected(std::move(made).error());
  auto task = with_project_ledger(state, project_id, [&](sqlite::Connection& c) { return events::get_task(c, task_id); });
  if (!task) return std::unexpected(std::move(task).error());
  notify_local_change(project_id);
  nudge_if_tracked(project_id, *task);
  // The reference holds a scope key, not a local id, so it cannot be passed to notify_local_change
  // directly.
  notify_scope(state, made->project);
  return task;
}

}  // namespace calvorine_lib::commands
