/*
 * Gathers what an agent session's first prompt needs and hands it to the machine's prompt writer.
 * session_prompt fills one PromptInputs step by step, leaving the task's ties to other projects to
 * resolve_cross, and initial_prompt turns the result into text. The reads are separate, so the
 * parts are not one snapshot: a ledger may change between two of them. Reads that return an error
 * end the whole prompt, while details of the requesting task from its own project are left out
 * when they cannot be read.
 */
#include "session_commands/session_prompt.h"

#include "cross_project/dependencies.h"
#include "task_notes/labels.h"
#include "project_commands/projects.h"
#include "cross_project/references.h"
#include "project_commands/repo_settings.h"
#include "handover/prompt_section.h"
#include "house_rules/rules.h"
#include "store/events_tasks.h"
#include "registry/registry.h"

namespace calvorine_lib::session_commands {

namespace {

using calvorine_core::domain::Task;
using calvorine_machine::session::Requester;

calvorine_core::store::Result<CrossProject> resolve_cross(calvorine_lib::commands::AppState& state,
                                                          const std::string& project_id, const Task& task) {
  CrossProject cross;
  auto ups = calvorine_lib::commands::list_upstream_projects(state, project_id);
  if (!ups) return std::unexpected(std::move(ups).error());
  for (const auto& u : *ups) cross.upstream_projects.push_back({u.key, u.name});
  // One registry hold resolves both kinds of reference. The requester, if there is one, goes in
  // last, and the code below relies on that position: two upstream references and a requester give
  // three views, of which the third is taken off and two remain as upstream tasks.
  auto views = state.with_registry([&](store::Registry& reg) -> calvorine_core::store::Result<std::vector<calvorine_lib::upstream::UpstreamTaskView>> {
    std::vector<calvorine_lib::upstream::UpstreamTaskView> out;
    for (const auto& ref : task.upstream_depends_on) out.push_back(calvorine_lib::upstream::UpstreamTaskView::resolve(reg.connection(), ref));
    if (task.requested_by) out.push_back(calvorine_lib::upstream::UpstreamTaskView::resolve(reg.connection(), *task.requested_by));
    return out;
  });
  if (!views) return std::unexpected(std::move(views).error());
  if (task.requested_by) {
    // Copied rather than referenced, because pop_back destroys the element and the copy is used
    // after it.
    const auto view = views->back();
    views->pop_back();
    Requester r{view.project_key, view.number, view.title, view.project_name, view.task_id, view.state, std::nullopt, {}};
    // Only a project with a local id has a ledger to read here. Either read may fail without
    // failing the prompt: the description then stays unset, or the code paths stay empty, and the
    // requester is still named from its view.
    if (view.local_project_id) {
      auto other = state.with_ledger(*view.local_project_id, [&](calvorine_core::store::sqlite::Connection& c) {
        return calvorine_core::store::events::get_task(c, view.task_id);
      });
      if (other) r.description = other->description;
      auto project = calvorine_lib::commands::get_project(state, *view.local_project_id);
      if (project) r.code_paths = project->repo_paths;
    }
    cross.requester = std::move(r);
  }
  for (const auto& v : *views) {
    cross.upstream.push_back({v.project_key, v.project_name, v.task_id, v.number, v.title, v.state});
  }
  return cross;
}

}  // namespace

calvorine_core::store::Result<std::string> session_prompt(calvorine_lib::commands::AppState& state,
                                                          const SessionPromptRequest& request) {
  PromptInputs in;
  in.project_key = request.project.key;
  in.task = request.task;
  auto ancestors = calvorine_lib::commands::resolve_ancestors(state, request.project_id, request.task.parent_id);
  if (!ancestors) return std::unexpected(std::move(ancestors).error());
  in.ancestors = std::move(*ancestors);
  // Dependencies and labels come back as plain lists with no error to pass on, unlike the
  // ancestors and the unblocked tasks around them.
  in.dependencies = calvorine_lib::commands::resolve_dependencies(state, request.project_id, request.task.depends_on);
  auto unblocked = calvorine_lib::commands::resolve_unblocked(state, request.project_id, request.task);
  if (!unblocked) return std::unexpected(std::move(unblocked).error());
  in.unblocked = std::move(*unblocked);
  in.labels = calvorine_lib::commands::resolve_labels(state, request.project_id, request.task.labels);
  // The house rules section is built first and then passed through the read-only step, which
  // decides the final policy text.
  in.policy_section = calvorine_lib::commands::with_read_only_section(
      calvorine_lib::house_rules::prompt_section_for_task(state, request.project_id, request.project, request.task),
      state, request.project_id, request.project, request.task.id);
  auto cross = resolve_cross(state, request.project_id, request.task);
  if (!cross) return std::unexpected(std::move(cross).error());
  in.cross = std::move(*cross);
  // Left unset outside plan mode or without a harness, which the prompt writer takes as not
  // planning.
  if (request.plan && request.harness != nullptr) in.plan_tool = request.harness->plan_tool();
  if (!request.without_handover && request.harness != nullptr) {
    in.handover_section = calvorine_lib::handover::prompt_section_for_task(state, request.project_id, request.task,
                                                                          *request.harness);
  }
  return calvorine_machine::session::initial_prompt(in);
}

}  // namespace calvorine_lib::session_commands
