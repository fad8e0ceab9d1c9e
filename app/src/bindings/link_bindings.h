// The bindings of the dependency, reference, upstream, bundle, move, branch, agent-choice, draft,
// notification, reminder and demo commands, and the guard every state-taking binding goes through.
// Bindings run on the dispatching thread (synchronous) or a job worker (asynchronous).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "refusal_texts/texts_links.h"
#include "lib/app.h"
#include "bindings/dispatch.h"

namespace calvorine_lib::link_bindings {

// Answers the state-not-managed text, before any key is read, when no state was registered;
// otherwise the command's ordinary binding.
template <auto Fn, dispatch::Key... Keys>
void guarded(App& app, shell::Invocation&& inv) {
  // Checked first because the bindings reach their data through app.state(). A command that
  // arrives with no state registered is answered here and never reaches Fn.
  if (app.try_state() == nullptr) {
    // The command name is read from inv while this function still holds it. The refusal carries
    // that name, so the text differs from command to command.
    inv.reject(commands::texts::state_not_managed("state", inv.command()));
    // Without this return the rejected invocation would go on into bind and its command would
    // still be run.
    return;
  }
  // The invocation is handed over here, so nothing may use inv after this line. Fn and Keys pass
  // through unchanged, so a guarded command decodes its arguments as an unguarded one does.
  dispatch::bind<Fn, Keys...>(app, std::move(inv));
}

}  // namespace calvorine_lib::link_bindings

#include "tasks/agent_choice.h"
#include "project_commands/demo.h"
#include "inbox/drafts.h"
#include "cross_project/dependencies.h"
#include "cross_project/graph.h"
#include "cross_project/move.h"
#include "cross_project/references.h"
#include "inbox/reminders.h"

namespace calvorine_lib::link_bindings {

using calvorine_core::domain::ProjectTaskRef;
using calvorine_core::domain::Task;
using commands::LinkResult;

LinkResult<commands::DependencyGraph> dependency_graph(App& app, std::string project_id);
// Removal and addition take the same three ids in the same order. All are plain strings, so
// swapping task_id and depends_on compiles and turns the dependency round.
LinkResult<Task> remove_dependency(App& app, std::string project_id, std::string task_id, std::string depends_on);
LinkResult<Task> add_dependency(App& app, std::string project_id, std::string task_id, std::string depends_on);
// Adding names the upstream task with one string, while the removal below takes its project and
// its task id as two arguments. A caller can't pass the same values to both.
LinkResult<Task> add_upstream_dependency(App& app, std::string project_id, std::string task_id, std::string upstream_task);
LinkResult<Task> remove_upstream_dependency(App& app, std::string project_id, std::string task_id,
                                            std::string upstream_project, std::string upstream_task_id);
// Answers a project and task reference and not a Task. The request command below takes a task_id
// as well and answers a Task.
LinkResult<ProjectTaskRef> create_task_in_upstream(App& app, std::string project_id, std::string upstream,
                                                   std::string title, std::optional<std::string> description);
LinkResult<Task> create_upstream_request(App& app, std::string project_id, std::string task_id, std::string upstream,
                                         std::string title, std::optional<std::string> description);
// The answer is a map, so it holds one entry per key and is walked in key order. Callers must look
// entries up by key and not count on the order or number of the references they sent.
LinkResult<std::map<std::string, upstream::UpstreamTaskView>> resolve_task_references(
    App& app, std::string project_id, std::vector<std::string> references);
LinkResult<std::vector<upstream::ReferenceCandidate>> list_reference_candidates(App& app, std::string project_id);
// Answers the same list type as list_upstream_projects, so a caller can take its new list from
// this reply without a second call.
LinkResult<std::vector<commands::UpstreamProject>> add_upstream_project(App& app, std::string project_id,
                                                                        std::string upstream_project_id);
LinkResult<std::vector<commands::UpstreamProject>> list_upstream_projects(App& app, std::string project_id);
LinkResult<commands::TaskDependencies> task_dependencies(App& app, std::string project_id, std::string task_id);

// Where a moved task went and where it came from, each completed from this machine's knowledge.
LinkResult<upstream::TaskMove> task_move(App& app, std::string project_id, std::string task_id);
// stop_work has three states: true, false and not given. Keep not given apart from false when
// passing it on.
LinkResult<commands::MoveTaskResult> move_task_to_project(App& app, std::string project_id, std::string task_id,
                                                          std::string destination, std::optional<bool> stop_work);

LinkResult<Task> set_task_fork_parent_session(App& app, std::string project_id, std::string task_id, bool fork);
// An empty optional is a legal argument here, distinct from an empty string.
LinkResult<Task> set_task_harness(App& app, std::string project_id, std::string task_id,
                                  std::optional<std::string> harness);
// Model, effort and reason are neighbours of one type, so the compiler won't catch two of them
// exchanged. Each can be left out on its own.
LinkResult<Task> set_task_model(App& app, std::string project_id, std::string task_id, std::optional<std::string> model,
                                std::optional<std::string> effort, std::optional<std::string> reason);
LinkResult<Task> set_initiative(App& app, std::string project_id, std::string task_id,
                                std::optional<std::string> initiative);
LinkResult<std::uint64_t> seed_demo_tasks(App& app, std::string project_id);
// Spells out its result with a plain string as the error, where the neighbours use LinkResult. The
// day comes from the caller as a string and is not read from a clock here.
std::expected<std::vector<store::reminders::DueReminder>, std::string> take_due_reminders(App& app, std::string today);

// A draft belongs to no project at this stage: the draft commands take no project id until
// file_draft.
LinkResult<commands::Draft> capture_draft(App& app, std::string title, std::string body);
LinkResult<commands::Draft> edit_draft(App& app, std::string draft_id, std::string title, std::string body);
LinkResult<commands::Draft> discard_draft(App& app, std::string draft_id);
LinkResult<std::int64_t> count_drafts(App& app);
LinkResult<std::vector<commands::Draft>> list_drafts(App& app);
// Title and description are passed again here, so the filed task can be worded differently from
// the draft. The answer is the Task and not the Draft.
LinkResult<Task> file_draft(App& app, std::string draft_id, std::string project_id, std::string title,
                            std::string description);

}  // namespace calvorine_lib::link_bindings
