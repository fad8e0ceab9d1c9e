/*
 * Carries out the tool calls that tie a session's task to tasks of other projects, and answers
 * each with a text for the agent. Two functions create a task in an upstream project, one of them
 * making the session's task wait on it; two more add or remove a dependency on a task that exists.
 * Those last two split on the session kind: a chat stages the change in its open set, while other
 * sessions write it directly. The host is notified after the write has succeeded, so a failed
 * write returns its error without any notification.
 */
#include "cross_project/upstream_tools.h"

#include <algorithm>

#include "domain/payloads/task_fields.h"
#include "store/events_tasks.h"
#include "registry/projects.h"
#include "registry/registry.h"
#include "store/staged.h"
#include "store/upstream.h"
#include "cross_project/upstream_writes.h"

namespace calvorine_lib::mcp::tools {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
namespace staged = calvorine_core::store::staged;
using calvorine_core::domain::Actor;
using calvorine_core::domain::EventPayload;
using calvorine_core::domain::ProjectTaskRef;
using calvorine_core::domain::Task;
using calvorine_core::domain::TaskState;
using calvorine_core::store::sqlite::Connection;
using calvorine_machine::mcp::SessionKind;

namespace {

std::int64_t now() { return store::registry::now_millis(); }

std::string number_of(const ProjectTaskRef& ref) { return ref.project_key + "-" + std::to_string(ref.number); }

// "{}-{} ('{}') in project {}".
std::string label_of(const ProjectTaskRef& ref) {
  return number_of(ref) + " ('" + ref.title + "') in project " + ref.project_name;
}

// Matches with same_task rather than full equality. Both the add and the remove path rely on it to
// tell whether there is anything to change.
bool holds(const Task& task, const ProjectTaskRef& ref) {
  return std::ranges::any_of(task.upstream_depends_on, [&](const ProjectTaskRef& r) { return r.same_task(ref); });
}

// The windows learn of the new task only when its project is on this machine.
void notify_upstream_task(calvorine_machine::mcp::ToolHost& host, store::Registry& reg, const ProjectTaskRef& made) {
  // The reference carries the scope key, but the host wants the local project id. A failed lookup
  // is passed over silently: the task has been created by then, so the call must not end in an
  // error.
  auto local = store::registry::project_by_scope_key(reg, made.project);
  if (local && *local) host.task_updated((*local)->id, made.task_id);
}

std::string already_waits(const Task& task, const ProjectTaskRef& ref) {
  return "Task " + std::to_string(task.number) + " already waits on " + label_of(ref) + ".";
}

std::string did_not_wait(const Task& task, const ProjectTaskRef& ref) {
  return "Task " + std::to_string(task.number) + " did not wait on " + number_of(ref) + ", so nothing changed.";
}

std::string no_longer_waits(const Task& task, const ProjectTaskRef& ref) {
  return "Task " + std::to_string(task.number) + " no longer waits on " + number_of(ref) + ".";
}

// The agent of the session signs what its tools write.
Actor session_actor(const TaskScope& scope) { return Actor::agent(scope.task_id); }

// Reads the task with the set's staged changes laid over it, and turns "no such task" into an
// error so callers always hold a task on success.
std::expected<Task, StoreError> overlaid(Connection& conn, const std::string& set_id, const std::string& id) {
  auto t = staged::task_overlaid(conn, set_id, id);
  if (!t) return std::unexpected(StoreError(t.error()));
  if (!*t) return std::unexpected(StoreError::task_not_found(id));
  return std::move(**t);
}

}  // namespace

// Creates the task without linking it to the session's task, which is why only the upstream side
// is notified and the answer says that nothing waits.
std::expected<std::string, StoreError> file_in_upstream(calvorine_machine::mcp::ToolHost& host, const TaskScope& scope, const Actor& actor,
                                                        const std::string& upstream, const std::string& title,
                                                        const std::string& description) {
  auto reg = CV_TRY(store::registry::open());
  const ProjectTaskRef made =
      CV_TRY(upstream::create_task_in(reg, actor, scope.project_id, upstream, title, description, now()));
  notify_upstream_task(host, reg, made);
  const std::string n = number_of(made);
  return "Filed in project " + made.project_name + " (" + made.project_key + "): " + n + " \"" + made.title +
         "\" (ID: " + made.task_id +
         "). It is in that project's Backlog for its owners to pick up. Nothing here waits on it — your task is not "
         "blocked, and no edge was recorded; refer to it as " +
         n + " if you need to mention it.";
}

std::expected<std::string, StoreError> create_upstream_request(calvorine_machine::mcp::ToolHost& host, const TaskScope& scope,
                                                               const Actor& actor, const std::string& upstream,
                                                               const std::string& title,
                                                               const std::string& description) {
  auto reg = CV_TRY(store::registry::open());
  // Unlike file_in_upstream, this also passes the session's task id, so that task ends up waiting
  // on the new one.
  const ProjectTaskRef made = CV_TRY(
      upstream::create_request(reg, actor, scope.project_id, scope.task_id, upstream, title, description, now()));
  // Both sides have changed: the session's task waits on something new, and the other project has
  // a new task.
  host.task_updated(scope.project_id, scope.task_id);
  notify_upstream_task(host, reg, made);
  const std::string n = number_of(made);
  return "Requested from project " + made.project_name + " (" + made.project_key + "): " + n + " \"" + made.title +
         "\" (ID: " + made.task_id +
         "). It is in that project's Backlog for its owners to start; your task now waits on it. Finish what does "
         "not depend on it, and say in a comment which part waits on " +
         n + ".";
}

// Both branches fill task, which the closing message needs for its number, and both return early
// with the same text when the dependency is already there.
std::expected<std::string, StoreError> add_upstream_dependency(calvorine_machine::mcp::ToolHost& host, const TaskScope& scope,
                                                               Connection& conn, const std::string& dependent,
                                                               const ProjectTaskRef& upstream) {
  auto reg = CV_TRY(store::registry::open());
  const Actor actor = session_actor(scope);
  Task task;
  if (scope.kind != SessionKind::Chat) {
    // record_dependency itself reports whether the edge was there before, so this branch needs no
    // check with holds.
    const bool already =
        CV_TRY(upstream::record_dependency(reg, actor, scope.project_id, dependent, upstream, now()));
    task = CV_TRY(events::get_task(conn, dependent));
    // Returned before the notification, since nothing was changed.
    if (already) return already_waits(task, upstream);
    host.task_updated(scope.project_id, dependent);
  } else {
    // The staged path asks for the cycle check itself, and does so before ensure_open_set, so a
    // refused dependency returns without a set having been requested.
    CV_TRY_VOID(upstream::refuse_cross_project_cycle(reg, scope.project_id, dependent, upstream));
    auto set = CV_TRY(staged::ensure_open_set(conn, scope.task_id, now()));
    // Read through the overlay so that an edge staged earlier in this same set counts: adding it a
    // second time is answered as already waiting and stages no second event.
    task = CV_TRY(overlaid(conn, set.id, dependent));
    if (holds(task, upstream)) return already_waits(task, upstream);
    payload::UpstreamDependencyAdded added;
    added.upstream = upstream;
    CV_TRY(staged::stage(conn, set.id, dependent, actor, EventPayload(std::move(added)), now()));
    // The ledger's task is not written in this branch, so the chat is told of changes instead of
    // task_updated being sent.
    host.chat_changes(scope.project_id, scope.task_id);
  }
  // Only a state read from the other ledger says the work is finished; an unreadable one says nothing.
  std::string note;
  // The dependency is kept even when the other task is Done or Canceled; only the answer gains a
  // sentence.
  if (auto live = calvorine_core::store::upstream::live(upstream);
      live && (live->state == TaskState::Done || live->state == TaskState::Canceled)) {
    note = " That work is already finished, so nothing is holding this task up.";
  }
  return "Task " + std::to_string(task.number) + " now waits on " + label_of(upstream) + ", which has to land first." +
         note + " Nothing was written to their board — read it with `get_task(" + number_of(upstream) + ")`.";
}

// Needs no registry connection, as the edge is identified by the reference's project and task id
// alone.
std::expected<std::string, StoreError> remove_upstream_dependency(calvorine_machine::mcp::ToolHost& host, const TaskScope& scope,
                                                                  Connection& conn, const std::string& dependent,
                                                                  const ProjectTaskRef& upstream) {
  const Actor actor = session_actor(scope);
  if (scope.kind != SessionKind::Chat) {
    const Task task = CV_TRY(events::get_task(conn, dependent));
    // Checked before writing, so removing an edge that is not there records no event and notifies
    // nobody.
    if (!holds(task, upstream)) return did_not_wait(task, upstream);
    CV_TRY_VOID(
        upstream::remove_dependency(actor, scope.project_id, dependent, upstream.project, upstream.task_id, now()));
    host.task_updated(scope.project_id, dependent);
    // task was read before the removal and still lists the edge; the message uses only its number.
    return no_longer_waits(task, upstream);
  }
  auto set = CV_TRY(staged::ensure_open_set(conn, scope.task_id, now()));
  // The overlaid task decides here, so an edge that exists only as a staged addition in this set
  // can be removed again.
  const Task task = CV_TRY(overlaid(conn, set.id, dependent));
  if (!holds(task, upstream)) return did_not_wait(task, upstream);
  payload::UpstreamDependencyRemoved removed;
  // Only the two identifying fields are recorded; the add event, by contrast, carries the whole
  // reference.
  removed.project = upstream.project;
  removed.task_id = upstream.task_id;
  CV_TRY(staged::stage(conn, set.id, dependent, actor, EventPayload(std::move(removed)), now()));
  host.chat_changes(scope.project_id, scope.task_id);
  return no_longer_waits(task, upstream);
}

}  // namespace calvorine_lib::mcp::tools
