/*
 * Reads tasks and initiatives from a project's ledger and project settings from the registry, and
 * returns them as values that outlive the database access. Each read runs in a lambda handed to
 * `with_checked_ledger` or `with_registry`, and the connection is used only inside it. `CV_TRY`
 * ends a lambda at the first failed read, so no half-filled struct is returned; `case_tasks`
 * instead drops what it cannot read. `case_candidates` touches no database and builds the ordered
 * ids that `case_tasks` can filter.
 */
#include "review_session/ledger_ops.h"

#include <algorithm>

#include "state/common.h"
#include "circuit_ledger/initiative_ledger.h"
#include "store/events_tasks.h"
#include "registry/registry_settings.h"

namespace calvorine_lib::review_session {

namespace events = calvorine_core::store::events;
namespace reg = store::registry;
namespace sqlite = calvorine_core::store::sqlite;

namespace {

OpResult<BaseBranches> base_branches(sqlite::Connection& db, const Project& project) {
  BaseBranches map;
  // One failed lookup fails the whole map; a repeated path only overwrites its own entry.
  for (const auto& path : project.repo_paths) map[path] = CV_TRY(reg::get_repo_base_branch(db, project.id, path));
  return map;
}

}  // namespace

std::vector<std::string> case_candidates(const std::optional<std::string>& subject_task_id,
                                         const std::vector<std::string>& slice_tasks) {
  std::vector<std::string> ids;
  // Linear search keeps first-seen order: subject `a` with slices `b, a, b` gives `a, b`.
  auto add = [&](const std::string& id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  if (subject_task_id) add(*subject_task_id);
  for (const auto& id : slice_tasks) add(id);
  return ids;
}

std::vector<std::string> case_tasks(AppState& state, const std::string& project_id,
                                    const std::vector<std::string>& candidates,
                                    const std::function<std::string(const std::string&)>& label) {
  auto lines = commands::with_checked_ledger(state, project_id, [&](sqlite::Connection& c) -> OpResult<std::vector<std::string>> {
    std::vector<std::string> out;
    for (const auto& id : candidates) {
      auto task = events::get_task(c, id);
      // `!task` covers a failed read, so one bad id does not lose the others.
      if (!task || !task->has_case) continue;
      out.push_back(label(id) + " (task_id `" + id + "`)");
    }
    return out;
  });
  // The error is dropped here, so callers cannot tell a failed ledger from one without cases.
  if (!lines) return {};
  return std::move(*lines);
}

OpResult<SubjectAndDescription> subject(AppState& state, const std::string& project_id,
                                        const calvorine_core::domain::ChangesSubject& subject,
                                        const std::string& project_key) {
  return commands::with_checked_ledger(state, project_id, [&](sqlite::Connection& c) -> OpResult<SubjectAndDescription> {
    if (const auto* ini = std::get_if<calvorine_core::domain::ChangesSubject::Initiative>(&subject.v)) {
      const auto found = CV_TRY(circuit::initiatives::get_initiative_by_id(c, ini->id));
      return SubjectAndDescription{std::nullopt, "the Initiative \"" + found.name + "\""};
    }
    // `std::get` throws if the variant holds neither kind, so a new alternative needs its own
    // branch above.
    const auto& t = std::get<calvorine_core::domain::ChangesSubject::Task>(subject.v);
    auto task = CV_TRY(events::get_task(c, t.id));
    // Built before `task` is moved from below; key `AB`, number 12 and title `Fix login` give
    // `AB-12 "Fix login"`.
    std::string description = project_key + "-" + std::to_string(task.number) + " \"" + task.title + "\"";
    return SubjectAndDescription{std::move(task), std::move(description)};
  });
}

OpResult<ReviewProjectContext> review_project(AppState& state, const std::string& project_id) {
  return state.with_registry([&](store::Registry& r) -> OpResult<ReviewProjectContext> {
    auto project = CV_TRY(reg::get_project(r, project_id));
    auto branches = CV_TRY(base_branches(r, project));
    auto program = CV_TRY(reg::get_agent_harness(r, project_id));
    auto model = CV_TRY(reg::get_agent_model(r, project_id));
    // Values follow the struct's field order; program and model fields share a type, so swapping
    // them would still compile.
    return ReviewProjectContext{std::move(project), std::move(program), std::move(model), std::move(branches)};
  });
}

OpResult<WorktreeContext> worktree_project(AppState& state, const std::string& project_id) {
  return state.with_registry([&](store::Registry& r) -> OpResult<WorktreeContext> {
    auto project = CV_TRY(reg::get_project(r, project_id));
    // Needs `project` intact, so it runs before the move.
    auto branches = CV_TRY(base_branches(r, project));
    return WorktreeContext{std::move(project), std::move(branches)};
  });
}

}  // namespace calvorine_lib::review_session
