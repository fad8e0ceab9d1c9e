/*
 * Turns a location read from JSON into the roots it has on this machine, or into a reason why it
 * has none. `open` reads the project from the registry, then branches by kind: a task consults the
 * ledger and then the disk, an initiative its shared folder, a primary the project's own list of
 * repositories. `root` builds on `open` and picks one root by name, turning a missing location
 * into an error. The records at the top must stay ahead of the codec macros that use them.
 */
#include "editor_commands/locations.h"

#include <algorithm>

#include "cloud_binding/members.h"
#include "data_dir/data_paths.h"
#include "domain/initiative_records.h"
#include "json/record.h"
#include "project/workspace.h"
#include "registry/projects.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/initiatives.h"

namespace calvorine_core::json {
using calvorine_lib::editor::LocationRef;
// The quoted names are what the page sends, so renaming one breaks its calls. The array form
// carries no names, which makes the order of the fields matter too.
template <>
constexpr auto record<LocationRef::Workspace> =
    record_def("struct variant LocationRef::Workspace", field("projectId", &LocationRef::Workspace::project_id),
               field("taskId", &LocationRef::Workspace::task_id));
template <>
constexpr auto record<LocationRef::Primary> =
    record_def("struct variant LocationRef::Primary", field("projectId", &LocationRef::Primary::project_id),
               field("repoPath", &LocationRef::Primary::repo_path));
template <>
constexpr auto record<LocationRef::Initiative> =
    record_def("struct variant LocationRef::Initiative", field("projectId", &LocationRef::Initiative::project_id),
               field("initiativeId", &LocationRef::Initiative::initiative_id));
}  // namespace calvorine_core::json

namespace calvorine_lib::editor {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;
namespace med = calvorine_machine::editor;
using calvorine_core::store::StoreError;
using med::Unavailable;
namespace sqlite = calvorine_core::store::sqlite;

CALVORINE_JSON_RECORD_IMPL(LocationRef::Workspace)
CALVORINE_JSON_RECORD_IMPL(LocationRef::Primary)
CALVORINE_JSON_RECORD_IMPL(LocationRef::Initiative)
namespace {
// Listed in the order of the variant's alternatives: Workspace, Primary, Initiative.
constexpr std::string_view kLocationTags[] = {"workspace", "primary", "initiative"};
constexpr json::TaggedDef kLocationDef{"kind", "LocationRef", kLocationTags};
}  // namespace
CALVORINE_JSON_TAGGED_IMPL(LocationRef, kLocationDef)

const std::string& LocationRef::project_id() const {
  // The spelled-out return type matters: without it the lambda would return a copy, and this
  // function a reference to a destroyed string.
  return std::visit([](const auto& c) -> const std::string& { return c.project_id; }, v);
}

// Project p1 and task t7 give "workspace:p1:t7". The leading kind keeps a task and an initiative
// with equal ids apart. The language-server commands attach, ensure and release by this text, so
// all three must get it from here.
std::string LocationRef::key() const {
  if (const auto* w = std::get_if<Workspace>(&v)) return "workspace:" + w->project_id + ":" + w->task_id;
  if (const auto* p = std::get_if<Primary>(&v)) return "primary:" + p->project_id + ":" + p->repo_path;
  const auto& i = std::get<Initiative>(v);
  return "initiative:" + i.project_id + ":" + i.initiative_id;
}

namespace {

LocationOpen unavailable(Unavailable reason) { return LocationOpen{LocationOpen::Unavailable{std::move(reason)}}; }

LocationOpen from_roots(std::vector<Root> roots, Unavailable otherwise) {
  if (roots.empty()) return unavailable(std::move(otherwise));
  return LocationOpen{LocationOpen::Ready{std::move(roots)}};
}

// Answers in a fixed order: a session held by another replica, then checkouts found on disk, then
// what the ledger tells about a task without any. A session with an empty replica id counts as not
// held elsewhere and goes on to the disk.
CmdResult<LocationOpen> open_workspace(AppState& state, const LocationRef::Workspace& at,
                                       const std::vector<std::string>& repos) {
  namespace events = calvorine_core::store::events;
  const auto task = CV_TRY(state.with_ledger(at.project_id, [&](sqlite::Connection& c) { return events::get_task(c, at.task_id); }));
  const std::string here = CV_TRY(state.with_ledger(at.project_id, [](sqlite::Connection& c) { return events::ensure_replica_id(c); }));
  // A session held elsewhere keeps its workspace there: no folder here is looked at.
  if (task.session && !task.session->replica_id.empty() && task.session->replica_id != here) {
    // Tested before the other-machine answer, because a cloud replica's id differs from this one
    // too and would otherwise be reported as a person's machine.
    if (calvorine_core::domain::is_cloud_replica(task.session->replica_id)) return unavailable({Unavailable::InTheCloud{}});
    return unavailable({Unavailable::OnAnotherMachine{commands::owner_phrase(state, at.project_id, task.session->user_id)}});
  }
  const fs::path folder = CV_TRY(calvorine_machine::project::workspace_dir(at.task_id));
  auto roots = med::workspace_roots(folder, repos);
  // Checkouts on disk settle it: claim, session and merge commits are looked at only when there
  // are none.
  if (!roots.empty()) return LocationOpen{LocationOpen::Ready{std::move(roots)}};
  if (task.claim && task.claim->is_cloud()) return unavailable({Unavailable::InTheCloud{}});
  // A session or a merge commit shows that work once took place, so the folder is gone rather than
  // never made. A task with no cloud claim, no session and one merge commit is TornDown; without
  // that commit it is NotStarted.
  if (task.session || !task.merge_commits.empty()) return unavailable({Unavailable::TornDown{}});
  return unavailable({Unavailable::NotStarted{}});
}

CmdResult<LocationOpen> open_initiative(AppState& state, const LocationRef::Initiative& at,
                                        const std::vector<std::string>& repos) {
  const auto initiative = CV_TRY(state.with_ledger(at.project_id, [&](sqlite::Connection& c) {
    return calvorine_core::store::initiatives::get_initiative_by_id(c, at.initiative_id);
  }));
  // The folder's key is built from the id in the ledger's record, so the initiative has to be
  // found before the disk is looked at.
  const std::string key = calvorine_core::domain::initiative_workspace_key(at.project_id, initiative.id);
  const fs::path folder = CV_TRY(calvorine_machine::store::paths::workspace_dir(key));
  return from_roots(med::workspace_roots(folder, repos), {Unavailable::BranchNotHere{}});
}

}  // namespace

CmdResult<LocationOpen> open(AppState& state, const LocationRef& location) {
  const auto project = CV_TRY(state.with_registry([&](store::Registry& reg) {
    return store::registry::get_project(reg, location.project_id());
  }));
  if (const auto* w = std::get_if<LocationRef::Workspace>(&location.v)) return open_workspace(state, *w, project.repo_paths);
  if (const auto* i = std::get_if<LocationRef::Initiative>(&location.v)) return open_initiative(state, *i, project.repo_paths);
  const auto& p = std::get<LocationRef::Primary>(location.v);
  // Byte for byte: a path that differs by a trailing slash is not the project's.
  if (std::ranges::find(project.repo_paths, p.repo_path) == project.repo_paths.end()) {
    return std::unexpected(StoreError::other("that repo is not part of this project"));
  }
  auto primary = med::primary_root(p.repo_path);
  // primary_root answers with either a Root or a reason; past this line it holds a Root, which the
  // std::get below relies on.
  if (auto* reason = std::get_if<Unavailable>(&primary)) return unavailable(std::move(*reason));
  return LocationOpen{LocationOpen::Ready{{std::get<Root>(std::move(primary))}}};
}

// `open` gives an unavailable location as a normal answer, but a command cannot work without a
// root, so here it becomes an error carrying the reason. When two roots share a name, the first in
// order is taken.
CmdResult<Root> root(AppState& state, const LocationRef& location, const std::string& root_name) {
  auto opened = CV_TRY(open(state, location));
  if (auto* none = std::get_if<LocationOpen::Unavailable>(&opened.v)) {
    return std::unexpected(
        StoreError::other("this location has no files on this machine (" + none->reason.debug_text() + ")"));
  }
  auto& roots = std::get<LocationOpen::Ready>(opened.v).roots;
  const auto found = std::ranges::find(roots, root_name, &Root::name);
  if (found == roots.end()) return std::unexpected(StoreError::other(root_name + " is not a root of this location"));
  return std::move(*found);
}

// Goes by the task id alone, without registry or ledger, so it tells nothing about who holds the
// task's session.
bool task_has_workspace(const std::string& task_id) { return calvorine_machine::project::has_any_worktree(task_id); }

}  // namespace calvorine_lib::editor
