/*
 * Writes cross-project waits and requests as ledger events. A new task goes into the upstream
 * project through write_upstream_task, while a wait is an event appended to the waiting task's own
 * ledger. Typed references pass through add_dependency, which resolves them and hands the task it
 * read to record_dependency, which runs the cycle check before it touches the local ledger. Edges
 * are compared by scope key and task id throughout, for duplicates, cycles and removals alike.
 */
#include "cross_project/upstream_writes.h"

#include <algorithm>
#include <optional>

#include "refusal_texts/texts_links.h"
#include "domain/payloads/task_fields.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "registry/projects.h"
#include "registry/registry.h"
#include "store/upstream.h"
#include "util/text.h"

namespace calvorine_lib::upstream {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
namespace texts = calvorine_lib::commands::texts;
using calvorine_core::domain::Actor;
using calvorine_core::domain::EventPayload;
using calvorine_core::domain::Priority;

namespace {

// The scope key must be the shared one that references carry in their project field; a registry
// project id passed here is a different kind of key.
bool waits_on(const Task& task, std::string_view scope_key, std::string_view task_id) {
  return std::ranges::any_of(task.upstream_depends_on,
                             [&](const ProjectTaskRef& r) { return r.project == scope_key && r.task_id == task_id; });
}

}  // namespace

// A title of "  Fix  " is filed as "Fix" and one of only spaces is refused before the registry is
// read. The description goes through untrimmed. No edge is written, so nothing in the calling
// project waits on the result.
Result<ProjectTaskRef> create_task_in(sqlite::Connection& reg, const Actor& actor, const std::string& project_id,
                                      std::string_view upstream, const std::string& title,
                                      const std::string& description, std::int64_t now) {
  const std::string trimmed = calvorine_core::util::trim(title);
  if (trimmed.empty()) return std::unexpected(StoreError::other(std::string(kTaskNeedsTitle)));
  const std::string dest = CV_TRY(destination(reg, project_id, upstream, texts::kVerbFileTask));
  const Project own = CV_TRY(store::registry::get_project(reg, project_id));
  // The origin carries the shared scope key instead of the registry's project id, next to the key
  // and name as they read at filing time.
  calvorine_core::domain::ProjectRef from{CV_TRY(store::registry::shared_scope_key(reg, project_id)), own.key, own.name};
  return write_upstream_task(reg, actor, dest, trimmed, description, Priority::None, Origin{Origin::Filed{from}}, now);
}

Result<ProjectTaskRef> create_request(sqlite::Connection& reg, const Actor& actor, const std::string& project_id,
                                      const std::string& task_id, std::string_view upstream,
                                      const std::string& title, const std::string& description, std::int64_t now) {
  const std::string trimmed = calvorine_core::util::trim(title);
  if (trimmed.empty()) return std::unexpected(StoreError::other(std::string(kRequestNeedsTitle)));
  const std::string dest = CV_TRY(destination(reg, project_id, upstream, texts::kVerbFileRequest));
  const Project own = CV_TRY(store::registry::get_project(reg, project_id));
  Task requester;
  {
    // Reading the requester first means a task that cannot be read stops the call before anything
    // is written upstream. The inner scope also closes this connection before that write begins.
    auto ledger = CV_TRY(store::open_ledger(project_id));
    requester = CV_TRY(events::get_task(ledger, task_id));
  }
  const ProjectTaskRef by = CV_TRY(reference_to(reg, own, requester));
  const ProjectTaskRef made = CV_TRY(write_upstream_task(reg, actor, dest, trimmed, description, Priority::None,
                                                         Origin{Origin::Requested{by}}, now));
  // The edge is appended directly, without record_dependency's checks: the request was created a
  // moment ago, so the requester cannot be waiting on it yet.
  auto ledger = CV_TRY(store::open_ledger(project_id));
  payload::UpstreamDependencyAdded waits;
  waits.upstream = made;
  CV_TRY(events::append_event(ledger, task_id, actor, EventPayload(std::move(waits)), now));
  return made;
}

Result<void> refuse_cross_project_cycle(sqlite::Connection& reg, const std::string& project_id,
                                        const std::string& task_id, const ProjectTaskRef& upstream,
                                        const Task* read) {
  // Declared outside the branch because `read` points into it until the check below is done.
  std::optional<Task> fetched;
  if (read == nullptr) {
    auto other = calvorine_core::store::upstream::read_task(upstream);
    if (!other) return {};
    fetched = std::move(*other);
    read = &*fetched;
  }
  // The upstream task's edges name this project by its shared scope key, so project_id has to be
  // translated before comparing. If A already waits on B, a call for B with A as upstream finds B
  // in A's list and is refused.
  const std::string own_scope = CV_TRY(store::registry::shared_scope_key(reg, project_id));
  if (waits_on(*read, own_scope, task_id)) {
    return std::unexpected(StoreError::other(texts::upstream_cycle(upstream.project_key, upstream.number)));
  }
  return {};
}

// The cycle check comes before the duplicate check, so a wait that already exists in both
// directions is reported as a cycle and not as true.
Result<bool> record_dependency(sqlite::Connection& reg, const Actor& actor, const std::string& project_id,
                               const std::string& task_id, const ProjectTaskRef& upstream, std::int64_t now,
                               const Task* read) {
  CV_TRY_VOID(refuse_cross_project_cycle(reg, project_id, task_id, upstream, read));
  auto ledger = CV_TRY(store::open_ledger(project_id));
  const Task task = CV_TRY(events::get_task(ledger, task_id));
  // The same upstream task is the same (project, task id), whatever its title or number reads now.
  if (waits_on(task, upstream.project, upstream.task_id)) return true;
  payload::UpstreamDependencyAdded added;
  added.upstream = upstream;
  CV_TRY(events::append_event(ledger, task_id, actor, EventPayload(std::move(added)), now));
  return false;
}

// Text that resolves to nothing and text that names a task of this same project get separate
// refusals. The task found while resolving is passed on, which spares the cycle check a second
// read.
Result<AddedDependency> add_dependency(sqlite::Connection& reg, const Actor& actor, const std::string& project_id,
                                       const std::string& task_id, std::string_view reference, std::int64_t now) {
  const std::string text = calvorine_core::util::trim(reference);
  auto named = CV_TRY(resolve_reference(reg, project_id, text));
  if (!named) return std::unexpected(StoreError::other(texts::not_a_reference(text)));
  if (named->local) return std::unexpected(StoreError::other(texts::local_reference(text)));
  const bool already = CV_TRY(record_dependency(reg, actor, project_id, task_id, named->ref, now, &named->task));
  return AddedDependency{named->ref, already};
}

// Needs neither the registry nor the upstream project, so a wait can be dropped even when the
// project it points to can no longer be read.
Result<void> remove_dependency(const Actor& actor, const std::string& project_id, const std::string& task_id,
                               const std::string& upstream_scope_key, const std::string& upstream_task_id,
                               std::int64_t now) {
  auto ledger = CV_TRY(store::open_ledger(project_id));
  const Task task = CV_TRY(events::get_task(ledger, task_id));
  // Keeps the ledger free of removal events that remove nothing, so repeating the call is
  // harmless.
  if (!waits_on(task, upstream_scope_key, upstream_task_id)) return {};
  payload::UpstreamDependencyRemoved removed;
  removed.project = upstream_scope_key;
  removed.task_id = upstream_task_id;
  CV_TRY(events::append_event(ledger, task_id, actor, EventPayload(std::move(removed)), now));
  return {};
}

}  // namespace calvorine_lib::upstream
