/*
 * Forwards task links, upstream projects, task settings, reminders and drafts to the commands
 * layer. Nearly every binding is a single call that returns the command's result unchanged, so
 * checks and error texts belong to the commands. The exception is task_move, which joins a
 * project's ledger with the registry itself. Unlike the git bindings, none of these calls goes
 * through blocking.
 */
#include "bindings/link_bindings.h"

#include "state/state.h"
#include "store/events_tasks.h"

namespace calvorine_lib::link_bindings {

namespace events = calvorine_core::store::events;

LinkResult<commands::DependencyGraph> dependency_graph(App& app, std::string project_id) {
  return commands::dependency_graph(app.state(), project_id);
}
LinkResult<Task> remove_dependency(App& app, std::string project_id, std::string task_id, std::string depends_on) {
  return commands::remove_dependency(app.state(), project_id, task_id, depends_on);
}
LinkResult<Task> add_dependency(App& app, std::string project_id, std::string task_id, std::string depends_on) {
  // task_id is the task that waits and depends_on the one it waits for. Both are plain strings, so
  // swapping them compiles and reverses the link.
  return commands::add_dependency(app.state(), project_id, task_id, depends_on);
}
LinkResult<Task> add_upstream_dependency(App& app, std::string project_id, std::string task_id, std::string upstream_task) {
  // Here the upstream task is named by one string, while removal below takes the upstream project
  // and task id separately.
  return commands::add_upstream_dependency(app.state(), project_id, task_id, upstream_task);
}
LinkResult<Task> remove_upstream_dependency(App& app, std::string project_id, std::string task_id,
                                            std::string upstream_project, std::string upstream_task_id) {
  return commands::remove_upstream_dependency(app.state(), project_id, task_id, upstream_project, upstream_task_id);
}
LinkResult<ProjectTaskRef> create_task_in_upstream(App& app, std::string project_id, std::string upstream,
                                                   std::string title, std::optional<std::string> description) {
  // Answers a reference to the new task, a ProjectTaskRef, and takes no task of the calling
  // project.
  return commands::create_task_in_upstream(app.state(), project_id, upstream, title, description);
}
LinkResult<Task> create_upstream_request(App& app, std::string project_id, std::string task_id, std::string upstream,
                                         std::string title, std::optional<std::string> description) {
  // Also takes the asking task's id and answers a Task, where create_task_in_upstream answers only
  // a reference.
  return commands::create_upstream_request(app.state(), project_id, task_id, upstream, title, description);
}
LinkResult<std::map<std::string, upstream::UpstreamTaskView>> resolve_task_references(
    App& app, std::string project_id, std::vector<std::string> references) {
  // The answer is a map keyed by string, so a caller looks a reference up instead of relying on
  // the order it sent them in.
  return commands::resolve_task_references(app.state(), project_id, references);
}
LinkResult<std::vector<upstream::ReferenceCandidate>> list_reference_candidates(App& app, std::string project_id) {
  return commands::list_reference_candidates(app.state(), project_id);
}
LinkResult<std::vector<commands::UpstreamProject>> add_upstream_project(App& app, std::string project_id,
                                                                        std::string upstream_project_id) {
  // Answers a list of upstream projects like list_upstream_projects, so a page can redraw from the
  // reply without a second call.
  return commands::add_upstream_project(app.state(), project_id, upstream_project_id);
}
LinkResult<std::vector<commands::UpstreamProject>> list_upstream_projects(App& app, std::string project_id) {
  return commands::list_upstream_projects(app.state(), project_id);
}
LinkResult<commands::TaskDependencies> task_dependencies(App& app, std::string project_id, std::string task_id) {
  return commands::task_dependencies(app.state(), project_id, task_id);
}

LinkResult<upstream::TaskMove> task_move(App& app, std::string project_id, std::string task_id) {
  auto& state = app.state();
  // The task is read first and the ledger call has returned before the registry is entered, so the
  // two are never held nested. The task is a copy in this frame, which the lambda below reads by
  // reference.
  auto task = commands::with_project_ledger(state, project_id,
                                            [&](commands::sqlite::Connection& c) { return events::get_task(c, task_id); });
  // A task that cannot be read ends the call here with the ledger's own error; past this line
  // task-> is valid.
  if (!task) return std::unexpected(std::move(task).error());
  return state.with_registry([&](store::Registry& reg) -> LinkResult<upstream::TaskMove> {
    upstream::TaskMove out;
    // The two directions are independent. A task that was never moved returns an empty TaskMove,
    // which is a success and not an error; one that arrived from elsewhere and moved on has both
    // fields set.
    if (task->moved_to) out.moved_to = upstream::UpstreamTaskView::resolve(reg, *task->moved_to);
    if (task->moved_from) out.moved_from = upstream::UpstreamTaskView::resolve(reg, *task->moved_from);
    return out;
  });
}
LinkResult<commands::MoveTaskResult> move_task_to_project(App& app, std::string project_id, std::string task_id,
                                                          std::string destination, std::optional<bool> stop_work) {
  // stop_work stays optional all the way down, unlike in merge_task, where the binding turns an
  // absent value into false.
  return commands::move_task_to_project(app.state(), project_id, task_id, destination, stop_work);
}

LinkResult<Task> set_task_fork_parent_session(App& app, std::string project_id, std::string task_id, bool fork) {
  return commands::set_task_fork_parent_session(app.state(), project_id, task_id, fork);
}
LinkResult<Task> set_task_harness(App& app, std::string project_id, std::string task_id,
                                  std::optional<std::string> harness) {
  // An absent harness is passed on as such, so the command can tell "no choice" from a named one.
  // The model, effort, reason and initiative setters below do the same.
  return commands::set_task_harness(app.state(), project_id, task_id, harness);
}
LinkResult<Task> set_task_model(App& app, std::string project_id, std::string task_id, std::optional<std::string> model,
                                std::optional<std::string> effort, std::optional<std::string> reason) {
  return commands::set_task_model(app.state(), project_id, task_id, model, effort, reason);
}
LinkResult<Task> set_initiative(App& app, std::string project_id, std::string task_id,
                                std::optional<std::string> initiative) {
  return commands::set_initiative(app.state(), project_id, task_id, initiative);
}
LinkResult<std::uint64_t> seed_demo_tasks(App& app, std::string project_id) {
  return commands::seed_demo_tasks(app.state(), project_id);
}
std::expected<std::vector<store::reminders::DueReminder>, std::string> take_due_reminders(App& app, std::string today) {
  // Spells out std::expected with a string error instead of LinkResult, and takes no project. The
  // caller supplies today, so this binding reads no clock.
  return commands::take_due_reminders(app.state(), today);
}

LinkResult<commands::Draft> capture_draft(App&, std::string title, std::string body) {
  // The draft commands from here to list_drafts take no state, so App is left unnamed. It stays in
  // the signature so that these bindings have the same first parameter as the others.
  return commands::capture_draft(title, body);
}
LinkResult<commands::Draft> edit_draft(App&, std::string draft_id, std::string title, std::string body) {
  return commands::edit_draft(draft_id, title, body);
}
LinkResult<commands::Draft> discard_draft(App&, std::string draft_id) { return commands::discard_draft(draft_id); }
LinkResult<std::int64_t> count_drafts(App&) { return commands::count_drafts(); }
LinkResult<std::vector<commands::Draft>> list_drafts(App&) { return commands::list_drafts(); }
LinkResult<Task> file_draft(App& app, std::string draft_id, std::string project_id, std::string title,
                            std::string description) {
  // The one draft command that needs the state, since it turns a draft into a Task in a project.
  // Title and description come from the caller, so they may differ from what the draft holds.
  return commands::file_draft(app.state(), draft_id, project_id, title, description);
}

}  // namespace calvorine_lib::link_bindings
