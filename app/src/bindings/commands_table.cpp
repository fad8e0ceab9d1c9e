/*
 * Holds the constant table that ties each command name a page can call to the way it is run and
 * the function that answers it. Most entries wrap a typed function in `bind`, `guarded` or
 * `tracked`, with the names of the call's fields as template arguments; others point straight at a
 * function that takes the raw invocation. For the code view commands the field names follow the
 * function's parameters after the App, so swapping two of the same type, such as `from` and `to`,
 * would compile and silently exchange the values. Those that read a repository are Async, while
 * the in-memory trail is Sync. The table is fixed at compile time and leaves this file only
 * through `command_table`.
 */
#include "bindings/commands_table.h"

#include <array>

#include "circuit_builtin/commands.h"
// ---- circuit library, default circuit and run control ----
#include "circuit_builtin/library.h"
#include "circuit_builtin/run_control.h"
// ---- end of circuit library, default circuit and run control ----
// ---- circuit design chat ----
#include "chat/circuit_design.h"
// ---- end of circuit design chat ----
#include "code_map_service/service.h"
#include "authorship_views/authorship_commands.h"
#include "quick_ask/quick_ask.h"
#include "review_commands/review_records.h"
#include "feedback/commands.h"
#include "account/account_commands.h"
#include "cloud_binding/binding.h"
#include "cloud_binding/lookups.h"
#include "cloud_binding/members.h"
#include "account/devices.h"
#include "account/machines.h"
#include "tracker/analyzer_offer_commands.h"
#include "tracker/github_commands.h"
#include "tracker_linear/linear_commands.h"
#include "tracker/promote_task.h"
#include "agent_programs/rebase_model.h"
#include "tasks/task_usage.h"
#include "tracker/tracker_offers.h"
#include "sync_manager/commands.h"
#include "cloud_binding/invites.h"
#include "bindings/branch_bindings.h"
#include "bindings/bundle_bindings.h"
#include "bindings/check_bindings.h"
#include "bindings/cloud_run_bindings.h"
#include "bindings/git_bindings.h"
#include "bindings/git_more_bindings.h"
#include "bindings/link_bindings.h"
#include "bindings/notification_bindings.h"
#include "bindings/own_commands.h"
#include "bindings/fix_request_bindings.h"
#include "bindings/plan_decision_bindings.h"
#include "bindings/project_bindings.h"
#include "bindings/session_bindings.h"
#include "bindings/task_bindings.h"
#include "bindings/tracker_bindings.h"
#include "bindings/agent_work_bindings.h"
#include "bindings/ai_bindings.h"
#include "bindings/code_view_bindings.h"
#include "bindings/trigger_bindings.h"
#include "bindings/trigger_board_bindings.h"
#include "live_socket/presence.h"
#include "tool_attachment/connection_commands.h"
#include "bindings/review_session_bindings.h"
#include "fix_task/fix_task.h"
#include "reconcile/reconcile.h"
#include "bindings/free_agent_bindings.h"
#include "bindings/shaping_bindings.h"
#include "chat/ask_question.h"
#include "chat/chat_commands.h"
// ---- review commands ----
#include "review_commands/review_commands.h"
#include "review_run/review_run.h"
// ---- end of review commands ----
// ---- statistics, vector-search status and change facets ----
#include "project_commands/project_stats.h"
#include "git_commands/facets_links.h"
#include "initiative_commands/abandon.h"
#include "initiative_commands/ai_rebase.h"
#include "search_model/search_model.h"
#include "bindings/switch_bindings.h"
// ---- end of statistics, vector-search status and change facets ----
// ---- initiative record, Steward settings, Goal Claim and plan commands ----
#include "initiative_commands/record_commands.h"
// ---- end of initiative record, Steward settings, Goal Claim and plan commands ----
// ---- initiative branch, landing and workspace ----
#include "bindings/initiative_branch_bindings.h"
#include "initiative_commands/branch_commands.h"
#include "initiative_commands/criteria_runs.h"
// ---- end of initiative branch, landing and workspace ----
// ---- answering the Steward's proposals, waking the Steward, resuming a parked driver, taking it over ----
#include "initiative_commands/proposal_answers.h"
#include "wake/wake.h"
// ---- end of answering proposals, waking, resuming, taking over and stopping a wake ----
// ---- review run start ----
#include "review_run/start_run.h"
// ---- end of review run start ----
// ---- agent configurations and a project's harness and model ----
#include "agent_programs/agent_configs.h"
#include "tasks/automation_commands.h"
// ---- end of agent configurations and a project's harness and model ----

// ---- project actions, a gated action step and repository expectations ----
#include "circuit_builtin/action_step.h"
#include "actions/project_actions.h"
#include "project_commands/repo_expectations.h"
// ---- end of project actions, a gated action step and repository expectations ----
// ---- launching action runs, their terminals, stopping them and agents' asks ----
#include "actions/commands.h"
// ---- end of launching action runs ----
// ---- agent-program set-up, sign-in, quotas, skills and a file's symbols ----
#include "bindings/harness_bindings.h"
// ---- end of agent-program set-up, sign-in, quotas, skills and a file's symbols ----
// ---- the in-app browser frame ----
#include "bindings/browser_frame_bindings.h"
// ---- end of the in-app browser frame ----
// ---- in-app terminals ----
#include "bindings/terminal_bindings.h"
#include "local_runner/commands.h"
#include "local_runner/pairing.h"
// ---- end of in-app terminals ----
// ---- self-update ----
#include "updater/commands.h"
// ---- end of self-update ----
// ---- the in-app editor: locations, files and git panel ----
#include "bindings/editor_bindings.h"
#include "bindings/editor_lsp_bindings.h"
#include "bindings/editor_watch_bindings.h"
// ---- end of the in-app editor ----

namespace calvorine_lib {

namespace {

using dispatch::bind;
using dispatch::Command;
using dispatch::Kind;
using tracker_bindings::tracked;

// The usual "interrupted" text for commands wrapped in `tracked`. It has to be constexpr because
// it is passed as a template argument. Listing analyzer offers and creating a task from one pass
// their own functions in its place, so that their message says what was under way.
constexpr tracker_bindings::Interrupted kCall = &tracker_bindings::call_interrupted;

// A view context that names one of its fields twice is refused: the call's value keeps only the
// last, so its text is read again for it.
void global_chat_message(App& app, shell::Invocation&& inv) {
  // This has to come before the invocation is moved on, since it reads the call's original text.
  // With `{"a":1,"a":2}` as the context, the parsed value would hold only the 2 and look well
  // formed; the repeat shows in the text alone. The type argument tells the check which fields to
  // look at, so it must stay the type that the chat command takes for `viewContext`.
  if (auto refused = dispatch::refused_in_text<std::optional<chat::ViewContext>>(inv, "viewContext")) {
    // The refusal is the call's whole answer, so the chat command is not run and no message is
    // sent.
    inv.reject(*refused);
    // Without this return the rejected invocation would go on to the binding below and could be
    // answered a second time.
    return;
  }
  // From here the call is handled like any `guarded` entry of the table, with the field names
  // given here instead of in the table line; a field added to the chat command has to be added
  // here. `inv` is given away by the move and must not be used after it.
  link_bindings::guarded<&chat::cmd::global_chat_message, "projectId", "sessionId", "message", "viewContext">(
      app, std::move(inv));
}

// One line per command: {name, kind, binding}. A command joins the table when it is built; a name
// that is not here is answered with the shell's not-found error. A command only the program itself
// gives, which no page offers a person, has "// internal: why" on the line before it.
constexpr std::array kCommands{
    Command{"get_approve_cross_task_comments", Kind::Sync, &bind<&dispatch::own::get_approve_cross_task_comments>},
    Command{"set_approve_cross_task_comments", Kind::Sync,
            &bind<&dispatch::own::set_approve_cross_task_comments, "enabled">},
    Command{"remove_upstream_project", Kind::Sync,
            &bind<&dispatch::own::remove_upstream_project, "projectId", "upstreamScopeKey">},
    Command{"set_label_agent_briefing", Kind::Sync,
            &bind<&dispatch::own::set_label_agent_briefing, "projectId", "labelId", "briefing">},
    // ---- Task sessions: start, stop, continue, resume, finish, cancel ----
    Command{"start_task", Kind::Async,
            &link_bindings::guarded<&session_bindings::start_task, "projectId", "taskId", "plan", "circuitId",
                                    "takeOver">},
    Command{"stop_session", Kind::Async,
            &link_bindings::guarded<&session_bindings::stop_session, "projectId", "taskId">},
    Command{"continue_with_prompt", Kind::Async,
            &link_bindings::guarded<&session_bindings::continue_with_prompt, "projectId", "taskId", "prompt">},
    Command{"start_fresh_session", Kind::Async,
            &link_bindings::guarded<&session_bindings::start_fresh_session, "projectId", "taskId">},
    Command{"continue_task", Kind::Async,
            &link_bindings::guarded<&session_bindings::continue_task, "projectId", "taskId">},
    Command{"resume_task", Kind::Async, &link_bindings::guarded<&session_bindings::resume_task, "projectId", "taskId">},
    Command{"finish_session", Kind::Async,
            &link_bindings::guarded<&session_bindings::finish_session, "projectId", "taskId">},
    // internal: a session's own end, told by the program when its process exits.
    Command{"session_exited", Kind::Async,
            &link_bindings::guarded<&session_bindings::session_exited, "projectId", "taskId", "reason", "generation">},
    Command{"session_close_standby", Kind::Sync,
            &link_bindings::guarded<&session_bindings::session_close_standby, "projectId", "taskId">},
    Command{"take_over_task", Kind::Async,
            &link_bindings::guarded<&session_bindings::take_over_task, "projectId", "taskId">},
    Command{"cancel_task", Kind::Async, &link_bindings::guarded<&session_bindings::cancel_task, "projectId", "taskId">},
    Command{"stand_down_task", Kind::Async,
            &link_bindings::guarded<&session_bindings::stand_down_task, "projectId", "taskId">},
    Command{"cancel_session_request", Kind::Sync,
            &link_bindings::guarded<&session_bindings::cancel_session_request, "projectId", "taskId">},
    Command{"cancel_start_request", Kind::Sync,
            &link_bindings::guarded<&session_bindings::cancel_start_request, "projectId", "taskId">},
    Command{"resolve_start_suggestion", Kind::Sync,
            &link_bindings::guarded<&session_bindings::resolve_start_suggestion, "projectId", "taskId", "suggestionId",
                                    "decision">},
    Command{"set_store_transcripts", Kind::Sync,
            &link_bindings::guarded<&session_bindings::set_store_transcripts, "enabled">},
    Command{"delete_stored_transcripts", Kind::Async,
            &link_bindings::guarded<&session_bindings::delete_stored_transcripts>},
    Command{"pending_start_suggestions", Kind::Sync,
            &link_bindings::guarded<&session_bindings::pending_start_suggestions, "projectId">},
    Command{"resolve_start_request", Kind::Sync,
            &link_bindings::guarded<&session_bindings::resolve_start_request, "requestId", "decision">},
    Command{"resolve_tool_approval", Kind::Sync,
            &link_bindings::guarded<&session_bindings::resolve_tool_approval, "requestId", "decision", "rule", "auto">},
    Command{"transcript_slice", Kind::Async,
            &link_bindings::guarded<&session_bindings::transcript_slice, "from", "projectId", "sessionId", "taskId",
                                    "to">},
    Command{"agents_stop_session", Kind::Async,
            &link_bindings::guarded<&session_bindings::agents_stop_session, "projectId", "taskId">},
    Command{"plan_split_offers", Kind::Sync,
            &link_bindings::guarded<&session_bindings::plan_split_offers, "projectId", "taskId">},
    Command{"revise_plan", Kind::Sync,
            &link_bindings::guarded<&session_bindings::revise_plan, "projectId", "taskId", "revisionId", "text">},
    Command{"check_environment", Kind::Async,
            &link_bindings::guarded<&session_bindings::check_environment, "projectId">},
    Command{"get_review", Kind::Async, &link_bindings::guarded<&session_bindings::get_review, "projectId", "taskId">},
    Command{"run_task_checks", Kind::Async,
            &link_bindings::guarded<&check_bindings::run_task_checks, "projectId", "taskId", "names">},
    Command{"reopen_finding", Kind::Sync,
            &link_bindings::guarded<&session_bindings::reopen_finding, "projectId", "taskId", "handoffId", "commentId",
                                    "reply">},
    Command{"stop_ai_review", Kind::Sync,
            &link_bindings::guarded<&session_bindings::stop_ai_review, "projectId", "taskId">},
    Command{"stop_chat_turn", Kind::Sync, &link_bindings::guarded<&session_bindings::stop_chat_turn, "sessionId">},
    // ---- end of task sessions ----
    // ---- Review agents and Review sessions ----
    Command{"stop_review_agents", Kind::Async,
            &link_bindings::guarded<&review_bindings::stop_review_agents, "projectId", "taskId">},
    Command{"review_agents_on_task", Kind::Sync,
            &link_bindings::guarded<&review_bindings::review_agents_on_task, "projectId", "taskId">},
    Command{"stop_review_session", Kind::Async, &link_bindings::guarded<&review_bindings::stop_review_session, "id">},
    Command{"review_session_output", Kind::Sync,
            &link_bindings::guarded<&review_bindings::review_session_output, "id">},
    Command{"review_session_resize", Kind::Sync,
            &link_bindings::guarded<&review_bindings::review_session_resize, "id", "rows", "cols">},
    Command{"review_session_input", Kind::Sync,
            &link_bindings::guarded<&review_bindings::review_session_input, "id", "data">},
    Command{"set_review_session_context", Kind::Sync,
            &link_bindings::guarded<&review_bindings::set_review_session_context, "id", "context">},
    Command{"review_sessions_for", Kind::Sync,
            &link_bindings::guarded<&review_bindings::review_sessions_for, "projectId", "subject">},
    // ---- end of review agents and Review sessions ----
    // ---- Free agents and helper sessions ----
    Command{"delete_agent_worktree", Kind::Async,
            &link_bindings::guarded<&free_agent::cmd::delete_agent_worktree, "projectId", "agentId", "deleteBranch">},
    Command{"agent_worktrees", Kind::Async, &link_bindings::guarded<&free_agent::cmd::agent_worktrees, "projectId">},
    Command{"free_agent_branches", Kind::Async,
            &link_bindings::guarded<&free_agent::cmd::free_agent_branches, "projectId", "repoPath">},
    Command{"stop_free_agent", Kind::Async, &link_bindings::guarded<&free_agent::stop_free_agent, "id">},
    Command{"free_agent_output", Kind::Sync, &link_bindings::guarded<&free_agent::cmd::free_agent_output, "id">},
    Command{"free_agent_resize", Kind::Sync,
            &link_bindings::guarded<&free_agent::cmd::free_agent_resize, "id", "rows", "cols">},
    Command{"free_agent_input", Kind::Sync, &link_bindings::guarded<&free_agent::cmd::free_agent_input, "id", "data">},
    Command{"free_agents_for", Kind::Sync, &link_bindings::guarded<&free_agent::cmd::free_agents_for, "projectId">},
    Command{"start_free_agent", Kind::Async,
            &link_bindings::guarded<&free_agent::start_free_agent, "projectId", "place", "instruction", "config">},
    Command{"stop_helper_session", Kind::Async, &link_bindings::guarded<&helper_session::stop_helper_session, "id">},
    Command{"helper_session_output", Kind::Sync,
            &link_bindings::guarded<&free_agent::cmd::helper_session_output, "id">},
    Command{"helper_session_resize", Kind::Sync,
            &link_bindings::guarded<&free_agent::cmd::helper_session_resize, "id", "rows", "cols">},
    Command{"helper_session_input", Kind::Sync,
            &link_bindings::guarded<&free_agent::cmd::helper_session_input, "id", "data">},
    Command{"helper_sessions_for", Kind::Sync,
            &link_bindings::guarded<&free_agent::cmd::helper_sessions_for, "projectId", "taskId">},
    Command{"start_helper_session", Kind::Async,
            &link_bindings::guarded<&helper_session::start_helper_session, "projectId", "taskId", "instruction",
                                    "choice">},
    // ---- end of free agents and helper sessions ----
    // ---- Project chat ----
    Command{"global_chat_clear", Kind::Async, &link_bindings::guarded<&chat::cmd::global_chat_clear, "projectId">},
    Command{"resolve_chat_change_set", Kind::Async,
            &link_bindings::guarded<&chat::cmd::resolve_chat_change_set, "projectId", "sessionId", "setId", "approved">},
    Command{"global_chat_message", Kind::Async, &global_chat_message},
    Command{"global_chat_transcript", Kind::Async,
            &link_bindings::guarded<&chat::cmd::global_chat_transcript, "projectId", "sessionId">},
    Command{"global_chat_sessions", Kind::Async, &link_bindings::guarded<&chat::cmd::global_chat_sessions, "projectId">},
    Command{"ask_question", Kind::Async,
            &link_bindings::guarded<&chat::cmd::ask_question, "projectId", "taskId", "question">},
    // ---- end of project chat ----
    // ---- Chat change-set view and command stop (helper-slots) ----
    Command{"chat_change_set", Kind::Sync, &link_bindings::guarded<&chat::cmd::chat_change_set, "projectId", "sessionId">},
    Command{"stop_chat_command", Kind::Sync, &link_bindings::guarded<&chat::cmd::stop_chat_command, "runId">},
    // ---- end of chat change-set view and command stop ----
    // ---- Projects and repositories ----
    Command{"rename_project", Kind::Sync, &link_bindings::guarded<&project_bindings::rename_project, "projectId", "name">},
    Command{"unarchive_project", Kind::Sync, &link_bindings::guarded<&project_bindings::unarchive_project, "projectId">},
    Command{"archive_project", Kind::Sync, &link_bindings::guarded<&project_bindings::archive_project, "projectId">},
    Command{"init_repo", Kind::Async, &bind<&project_bindings::init_repo, "path">},
    Command{"check_repo_paths", Kind::Async, &bind<&project_bindings::check_repo_paths, "paths">},
    // ---- per-repository settings, replica standing, a project's files and repository status ----
    Command{"get_repo_read_only", Kind::Sync,
            &link_bindings::guarded<&project_bindings::get_repo_read_only, "projectId", "repoPath">},
    Command{"set_repo_read_only", Kind::Sync,
            &link_bindings::guarded<&project_bindings::set_repo_read_only, "projectId", "repoPath", "on">},
    Command{"get_repo_push_guard", Kind::Sync,
            &link_bindings::guarded<&project_bindings::get_repo_push_guard, "projectId", "repoPath">},
    Command{"set_repo_push_guard", Kind::Sync,
            &link_bindings::guarded<&project_bindings::set_repo_push_guard, "projectId", "repoPath", "on">},
    Command{"get_repo_base_branch", Kind::Sync,
            &link_bindings::guarded<&project_bindings::get_repo_base_branch, "projectId", "repoPath">},
    Command{"set_repo_base_branch", Kind::Sync,
            &link_bindings::guarded<&project_bindings::set_repo_base_branch, "projectId", "repoPath", "baseBranch">},
    Command{"get_repo_env", Kind::Sync,
            &link_bindings::guarded<&project_bindings::get_repo_env, "projectId", "repoPath">},
    Command{"set_repo_env", Kind::Sync,
            &link_bindings::guarded<&project_bindings::set_repo_env, "projectId", "repoPath", "env">},
    Command{"get_repo_provisioning", Kind::Sync,
            &link_bindings::guarded<&project_bindings::get_repo_provisioning, "projectId", "repoPath">},
    Command{"set_repo_provisioning", Kind::Sync,
            &link_bindings::guarded<&project_bindings::set_repo_provisioning, "projectId", "repoPath",
                                    "provisioning">},
    Command{"get_read_only_sandbox", Kind::Sync, &link_bindings::guarded<&project_bindings::get_read_only_sandbox>},
    Command{"set_read_only_sandbox", Kind::Sync,
            &link_bindings::guarded<&project_bindings::set_read_only_sandbox, "enabled">},
    Command{"get_primary_replica", Kind::Sync, &link_bindings::guarded<&project_bindings::get_primary_replica>},
    Command{"set_primary_replica", Kind::Sync,
            &link_bindings::guarded<&project_bindings::set_primary_replica, "primary">},
    Command{"local_replica_id", Kind::Sync,
            &link_bindings::guarded<&project_bindings::local_replica_id, "projectId">},
    Command{"presence_snapshot", Kind::Sync, &link_bindings::guarded<&live_socket::presence_snapshot, "projectId">},
    Command{"announce_presence", Kind::Sync,
            &link_bindings::guarded<&live_socket::announce_presence, "projectId", "taskId", "editing">},
    // ---- local runner ----
    Command{"local_runner_snapshot", Kind::Async, &bind<&local_runner::local_runner_snapshot>},
    Command{"local_runner_log", Kind::Async, &bind<&local_runner::local_runner_log, "lines">},
    Command{"local_runner_check_container", Kind::Async, &bind<&local_runner::local_runner_check_container>},
    Command{"local_runner_install_service", Kind::Async, &bind<&local_runner::local_runner_install_service>},
    Command{"local_runner_control", Kind::Async, &bind<&local_runner::local_runner_control, "action">},
    Command{"local_runner_set_mode", Kind::Async, &bind<&local_runner::local_runner_set_mode, "mode">},
    Command{"local_runner_set_claude_token", Kind::Async,
            &bind<&local_runner::local_runner_set_claude_token, "token">},
    Command{"local_runner_open_claude_setup_token", Kind::Async,
            &bind<&local_runner::local_runner_open_claude_setup_token>},
    Command{"local_runner_pair", Kind::Async, &tracked<&local_runner::local_runner_pair, kCall, "name">},
    // internal: the tray's way to the runner's window; the page opens it itself, so it shows with no display.
    Command{"local_runner_open_dashboard", Kind::Sync, &bind<&local_runner::local_runner_open_dashboard>},
    Command{"local_runner_open_task", Kind::Sync,
            &bind<&local_runner::local_runner_open_task, "projectId", "taskId">},
    // ---- end of local runner ----
    Command{"list_repo_paths", Kind::Async, &link_bindings::guarded<&project_bindings::list_repo_paths, "projectId">},
    Command{"project_repo_status", Kind::Async,
            &link_bindings::guarded<&project_bindings::project_repo_status, "projectId", "fetch">},
    // ---- end of per-repository settings ----
    Command{"remove_project_repo", Kind::Sync,
            &link_bindings::guarded<&project_bindings::remove_project_repo, "projectId", "repoPath">},
    Command{"add_project_repos", Kind::Sync,
            &link_bindings::guarded<&project_bindings::add_project_repos, "projectId", "repoPaths">},
    Command{"get_project", Kind::Sync, &link_bindings::guarded<&project_bindings::get_project, "projectId">},
    Command{"create_project", Kind::Sync,
            &link_bindings::guarded<&project_bindings::create_project, "name", "key", "repoPaths">},
    Command{"list_projects", Kind::Sync, &link_bindings::guarded<&project_bindings::list_projects>},
    Command{"unlisted_ledgers", Kind::Sync, &link_bindings::guarded<&project_bindings::unlisted_ledgers>},
    // ---- end of projects and repositories ----
    // ---- Dependencies, references, upstream projects, moves, agent choice, demo, reminders ----
    // The reads of this group (the dependency graph, a task's dependencies, references, reference
    // candidates, upstream projects) open other projects' ledgers, as many as a board names: they run
    // on the job pool, so a large board never holds every window while they read.
    Command{"dependency_graph", Kind::Async, &link_bindings::guarded<&link_bindings::dependency_graph, "projectId">},
    Command{"remove_dependency", Kind::Sync,
            &link_bindings::guarded<&link_bindings::remove_dependency, "projectId", "taskId", "dependsOn">},
    Command{"add_dependency", Kind::Sync,
            &link_bindings::guarded<&link_bindings::add_dependency, "projectId", "taskId", "dependsOn">},
    Command{"add_upstream_dependency", Kind::Sync,
            &link_bindings::guarded<&link_bindings::add_upstream_dependency, "projectId", "taskId", "upstreamTask">},
    Command{"remove_upstream_dependency", Kind::Sync,
            &link_bindings::guarded<&link_bindings::remove_upstream_dependency, "projectId", "taskId",
                                    "upstreamProject", "upstreamTaskId">},
    Command{"create_task_in_upstream", Kind::Sync,
            &link_bindings::guarded<&link_bindings::create_task_in_upstream, "projectId", "upstream", "title",
                                    "description">},
    Command{"create_upstream_request", Kind::Sync,
            &link_bindings::guarded<&link_bindings::create_upstream_request, "projectId", "taskId", "upstream", "title",
                                    "description">},
    Command{"resolve_task_references", Kind::Async,
            &link_bindings::guarded<&link_bindings::resolve_task_references, "projectId", "references">},
    Command{"list_reference_candidates", Kind::Async,
            &link_bindings::guarded<&link_bindings::list_reference_candidates, "projectId">},
    Command{"add_upstream_project", Kind::Sync,
            &link_bindings::guarded<&link_bindings::add_upstream_project, "projectId", "upstreamProjectId">},
    Command{"list_upstream_projects", Kind::Async,
            &link_bindings::guarded<&link_bindings::list_upstream_projects, "projectId">},
    Command{"task_dependencies", Kind::Async,
            &link_bindings::guarded<&link_bindings::task_dependencies, "projectId", "taskId">},
    Command{"task_move", Kind::Sync, &link_bindings::guarded<&link_bindings::task_move, "projectId", "taskId">},
    Command{"move_task_to_project", Kind::Async,
            &link_bindings::guarded<&link_bindings::move_task_to_project, "projectId", "taskId", "destination",
                                    "stopWork">},
    Command{"set_task_fork_parent_session", Kind::Sync,
            &link_bindings::guarded<&link_bindings::set_task_fork_parent_session, "projectId", "taskId",
                                    "forkParentSession">},
    Command{"set_task_harness", Kind::Sync,
            &link_bindings::guarded<&link_bindings::set_task_harness, "projectId", "taskId", "harness">},
    Command{"set_task_model", Kind::Sync,
            &link_bindings::guarded<&link_bindings::set_task_model, "projectId", "taskId", "model", "effort", "reason">},
    Command{"set_initiative", Kind::Async,
            &link_bindings::guarded<&initiative::set_initiative_command, "projectId", "taskId", "initiative",
                                    "landAsItGoes">},
    Command{"seed_demo_tasks", Kind::Sync, &link_bindings::guarded<&link_bindings::seed_demo_tasks, "projectId">},
    Command{"take_due_reminders", Kind::Sync, &link_bindings::guarded<&link_bindings::take_due_reminders, "today">},
    Command{"capture_draft", Kind::Sync, &bind<&link_bindings::capture_draft, "title", "body">},
    Command{"edit_draft", Kind::Sync, &bind<&link_bindings::edit_draft, "draftId", "title", "body">},
    Command{"discard_draft", Kind::Sync, &bind<&link_bindings::discard_draft, "draftId">},
    Command{"count_drafts", Kind::Sync, &bind<&link_bindings::count_drafts>},
    Command{"list_drafts", Kind::Sync, &bind<&link_bindings::list_drafts>},
    Command{"file_draft", Kind::Sync,
            &link_bindings::guarded<&link_bindings::file_draft, "draftId", "projectId", "title", "description">},
    // ---- end of dependencies ... reminders ----
    // ---- AI assists and their provider and key settings ----
    Command{"get_ai_provider", Kind::Sync, &link_bindings::guarded<&ai_bindings::get_ai_provider>},
    Command{"set_ai_provider", Kind::Sync, &link_bindings::guarded<&ai_bindings::set_ai_provider, "provider">},
    Command{"get_ai_api_key", Kind::Sync, &link_bindings::guarded<&ai_bindings::get_ai_api_key, "provider">},
    Command{"set_ai_api_key", Kind::Sync,
            &link_bindings::guarded<&ai_bindings::set_ai_api_key, "provider", "apiKey">},
    Command{"list_ai_models", Kind::Async,
            &link_bindings::guarded<&ai_bindings::list_ai_models, "harness", "forceRefresh">},
    Command{"explain_code", Kind::Async,
            &link_bindings::guarded<&ai_bindings::explain_code, "repo", "path", "status", "diff", "startLine",
                                    "endLine", "commitSubject">},
    Command{"describe_tool_call", Kind::Async,
            &link_bindings::guarded<&ai_bindings::describe_tool_call, "toolName", "toolInput", "cwd">},
    Command{"annotate_file_diff", Kind::Async,
            &link_bindings::guarded<&ai_bindings::annotate_file_diff, "projectId", "taskId", "repo", "path",
                                    "status", "diff", "commitShas">},
    Command{"suggest_task_meta", Kind::Async,
            &link_bindings::guarded<&ai_bindings::suggest_task_meta, "projectId", "title", "description", "labels",
                                    "initiatives", "currentInitiative", "currentPriority">},
    Command{"has_revadore_api_key", Kind::Sync, &link_bindings::guarded<&ai_bindings::has_revadore_api_key>},
    Command{"get_revadore_api_key", Kind::Sync, &link_bindings::guarded<&ai_bindings::get_revadore_api_key>},
    Command{"set_revadore_api_key", Kind::Sync,
            &link_bindings::guarded<&ai_bindings::set_revadore_api_key, "apiKey">},
    Command{"list_house_rules", Kind::Sync, &link_bindings::guarded<&ai_bindings::list_house_rules, "projectId">},
    Command{"upsert_house_rule", Kind::Sync,
            &link_bindings::guarded<&ai_bindings::upsert_house_rule, "projectId", "rule">},
    Command{"delete_house_rule", Kind::Sync, &link_bindings::guarded<&ai_bindings::delete_house_rule, "id">},
    Command{"restore_house_rule", Kind::Sync,
            &link_bindings::guarded<&ai_bindings::restore_house_rule, "projectId", "rule">},
    Command{"write_house_rules_to_repo", Kind::Async,
            &link_bindings::guarded<&ai_bindings::write_house_rules_to_repo, "projectId", "repo", "fileName">},
    Command{"derive_house_rules", Kind::Async,
            &link_bindings::guarded<&ai_bindings::derive_house_rules, "projectId">},
    Command{"draft_follow_up_task", Kind::Async,
            &link_bindings::guarded<&ai_bindings::draft_follow_up_task, "projectId", "taskId">},
    Command{"get_suggestion_cadence", Kind::Sync, &link_bindings::guarded<&ai_bindings::get_suggestion_cadence>},
    Command{"set_suggestion_cadence", Kind::Sync, &link_bindings::guarded<&ai_bindings::set_suggestion_cadence, "ms">},
    Command{"get_suggestion_min_text_len", Kind::Sync,
            &link_bindings::guarded<&ai_bindings::get_suggestion_min_text_len>},
    Command{"set_suggestion_min_text_len", Kind::Sync,
            &link_bindings::guarded<&ai_bindings::set_suggestion_min_text_len, "len">},
    Command{"get_agent_wait_attention_minutes", Kind::Sync,
            &link_bindings::guarded<&ai_bindings::get_agent_wait_attention_minutes>},
    Command{"set_agent_wait_attention_minutes", Kind::Sync,
            &link_bindings::guarded<&ai_bindings::set_agent_wait_attention_minutes, "minutes">},
    Command{"get_auto_accept_threshold", Kind::Sync,
            &link_bindings::guarded<&ai_bindings::get_auto_accept_threshold, "projectId">},
    Command{"set_auto_accept_threshold", Kind::Sync,
            &link_bindings::guarded<&ai_bindings::set_auto_accept_threshold, "projectId", "threshold">},
    Command{"get_editor_app", Kind::Sync, &link_bindings::guarded<&ai_bindings::get_editor_app>},
    Command{"set_editor_app", Kind::Sync, &link_bindings::guarded<&ai_bindings::set_editor_app, "app">},
    Command{"get_terminal_app", Kind::Sync, &link_bindings::guarded<&ai_bindings::get_terminal_app, "projectId">},
    // Initiative shaping.
    Command{"shape_initiative_draft", Kind::Async,
            &link_bindings::guarded<&shaping_bindings::shape_initiative_draft, "projectId", "runId", "name", "goal",
                                    "criteria", "intent", "parts", "previous", "feedback", "fromTaskId", "agents">},
    Command{"shape_initiative", Kind::Async,
            &link_bindings::guarded<&shaping_bindings::shape_initiative, "projectId", "initiativeId", "runId", "intent",
                                    "parts", "previous", "feedback", "agents">},
    Command{"stop_initiative_shaping", Kind::Sync,
            &link_bindings::guarded<&shaping_bindings::stop_initiative_shaping, "runId">},
    Command{"open_in_terminal", Kind::Async,
            &link_bindings::guarded<&ai_bindings::open_in_terminal, "projectId", "taskId">},
    Command{"open_repo_in_terminal", Kind::Async,
            &link_bindings::guarded<&ai_bindings::open_repo_in_terminal, "projectId", "repoPath">},
    Command{"open_task_in_editor", Kind::Async,
            &link_bindings::guarded<&ai_bindings::open_task_in_editor, "projectId", "taskId", "repoPath">},
    Command{"popout_session", Kind::Async,
            &link_bindings::guarded<&ai_bindings::popout_session, "projectId", "taskId">},
    Command{"set_terminal_app", Kind::Sync,
            &link_bindings::guarded<&ai_bindings::set_terminal_app, "projectId", "app">},
    // ---- end of AI assists ----
    // ---- in-app terminals ----
    Command{"list_shells", Kind::Sync, &bind<&terminal_bindings::list_shells>},
    Command{"close_shell", Kind::Sync, &bind<&terminal_bindings::close_shell, "shellId">},
    Command{"shell_scrollback", Kind::Sync, &bind<&terminal_bindings::shell_scrollback, "shellId">},
    Command{"shell_resize", Kind::Sync, &bind<&terminal_bindings::shell_resize, "shellId", "rows", "cols">},
    Command{"shell_input", Kind::Sync, &bind<&terminal_bindings::shell_input, "shellId", "data">},
    Command{"open_repo_shell", Kind::Async,
            &link_bindings::guarded<&terminal_bindings::open_repo_shell, "projectId", "repoPath", "label", "rows", "cols">},
    Command{"open_task_shell", Kind::Async,
            &link_bindings::guarded<&terminal_bindings::open_task_shell, "projectId", "taskId", "label", "rows", "cols">},
    Command{"open_initiative_shell", Kind::Async,
            &link_bindings::guarded<&terminal_bindings::open_initiative_shell, "projectId", "initiativeId", "label",
                                    "rows", "cols">},
    Command{"popout_shell", Kind::Async,
            &link_bindings::guarded<&terminal_bindings::popout_shell, "projectId", "shellId">},
    // ---- end of in-app terminals ----
    // ---- Notifications, task branches and bundles ----
    Command{"list_notifications", Kind::Sync,
            &link_bindings::guarded<&notification_bindings::list_notifications, "limit">},
    Command{"take_unsurfaced_notifications", Kind::Sync,
            &link_bindings::guarded<&notification_bindings::take_unsurfaced_notifications, "limit">},
    Command{"unread_notification_count", Kind::Sync,
            &link_bindings::guarded<&notification_bindings::unread_notification_count>},
    Command{"mark_notifications_read", Kind::Async, &tracked<&commands::mark_notifications_read, kCall, "ids">},
    Command{"sync_notifications", Kind::Async, &tracked<&commands::sync_notifications, kCall>},
    Command{"sync_drafts", Kind::Async, &tracked<&commands::sync_drafts, kCall>},
    Command{"set_task_branch", Kind::Async,
            &link_bindings::guarded<&branch_bindings::set_task_branch, "projectId", "taskId", "branch">},
    Command{"pull_task_base", Kind::Async,
            &link_bindings::guarded<&branch_bindings::pull_task_base, "projectId", "taskId">},
    Command{"check_base_freshness", Kind::Async,
            &link_bindings::guarded<&branch_bindings::check_base_freshness, "projectId", "taskId">},
    Command{"check_task_base_branch", Kind::Async,
            &link_bindings::guarded<&branch_bindings::check_task_base_branch, "projectId", "taskId">},
    Command{"list_project_branches", Kind::Async,
            &link_bindings::guarded<&branch_bindings::list_project_branches, "projectId">},
    Command{"set_task_base_branch", Kind::Async,
            &link_bindings::guarded<&branch_bindings::set_task_base_branch, "projectId", "taskId", "baseBranch">},
    Command{"paste_task_bundle", Kind::Async,
            &link_bindings::guarded<&bundle_bindings::paste_task_bundle, "projectId", "text">},
    Command{"copy_task_bundle", Kind::Async,
            &link_bindings::guarded<&bundle_bindings::copy_task_bundle, "projectId", "taskId">},
    // ---- end of notifications, task branches and bundles ----
    // ---- Task search and the remaining template commands ----
    Command{"search_tasks", Kind::Async, &task_bindings::search_tasks},
    Command{"create_task_from_template", Kind::Sync, &task_bindings::create_task_from_template},
    Command{"validate_task_template", Kind::Sync, &task_bindings::validate_task_template},
    Command{"task_template_starters", Kind::Sync, &task_bindings::task_template_starters},
    // ---- end of task search and templates ----
    // ---- Tasks, templates, comments, code references, attachments, labels ----
    Command{"create_task", Kind::Sync, &task_bindings::create_task},
    Command{"set_title", Kind::Async, &task_bindings::set_title},
    Command{"set_description", Kind::Sync, &task_bindings::set_description},
    Command{"set_priority", Kind::Sync, &task_bindings::set_priority},
    Command{"set_due_date", Kind::Sync, &task_bindings::set_due_date},
    Command{"set_start_date", Kind::Sync, &task_bindings::set_start_date},
    Command{"set_task_reminder", Kind::Sync, &task_bindings::set_task_reminder},
    Command{"set_assignee", Kind::Sync, &task_bindings::set_assignee},
    Command{"set_task_subtask_base", Kind::Sync, &task_bindings::set_task_subtask_base},
    Command{"change_state", Kind::Async, &task_bindings::change_state},
    Command{"set_parent", Kind::Sync, &task_bindings::set_parent},
    Command{"undo_edit", Kind::Async, &task_bindings::undo_edit},
    Command{"redo_edit", Kind::Async, &task_bindings::redo_edit},
    Command{"list_events", Kind::Async, &task_bindings::list_events},
    Command{"list_all_subtasks", Kind::Async, &task_bindings::list_all_subtasks},
    Command{"list_subtasks", Kind::Async, &task_bindings::list_subtasks},
    Command{"get_task", Kind::Sync, &task_bindings::get_task},
    Command{"list_tasks", Kind::Async, &task_bindings::list_tasks},
    Command{"create_template_from_task", Kind::Sync, &task_bindings::create_template_from_task},
    Command{"preview_task_template", Kind::Sync, &task_bindings::preview_task_template},
    Command{"delete_task_template", Kind::Sync, &task_bindings::delete_task_template},
    Command{"save_task_template", Kind::Sync, &task_bindings::save_task_template},
    Command{"get_task_template", Kind::Sync, &task_bindings::get_task_template},
    Command{"list_task_templates", Kind::Sync, &task_bindings::list_task_templates},
    Command{"read_attachment", Kind::Async, &task_bindings::read_attachment},
    Command{"detach_file", Kind::Sync, &task_bindings::detach_file},
    Command{"attach_file_bytes", Kind::Async, &task_bindings::attach_file_bytes},
    Command{"attach_file", Kind::Async, &task_bindings::attach_file},
    Command{"remove_code_ref", Kind::Sync, &task_bindings::remove_code_ref},
    Command{"add_code_ref", Kind::Sync, &task_bindings::add_code_ref},
    // Reads the repositories, so it runs as a job.
    Command{"resolve_code_refs", Kind::Async, &task_bindings::resolve_code_refs},
    Command{"flag_comment", Kind::Sync, &task_bindings::flag_comment},
    Command{"unretract_comment", Kind::Sync, &task_bindings::unretract_comment},
    Command{"retract_comment", Kind::Sync, &task_bindings::retract_comment},
    Command{"delete_comment", Kind::Sync, &task_bindings::delete_comment},
    Command{"add_comment", Kind::Sync, &task_bindings::add_comment},
    Command{"pending_push_count", Kind::Sync, &task_bindings::pending_push_count},
    Command{"get_sync_status", Kind::Sync, &link_bindings::guarded<&sync_manager::get_sync_status, "projectId">},
    Command{"force_sync", Kind::Sync, &link_bindings::guarded<&sync_manager::force_sync, "projectId">},
    Command{"enable_cloud_sync", Kind::Async,
            &tracked<&commands::enable_cloud_sync, kCall, "projectId", "cloudProjectId">},
    Command{"disable_cloud_sync", Kind::Sync, &tracked<&commands::disable_cloud_sync, kCall, "projectId">},
    Command{"get_cloud_binding", Kind::Sync, &tracked<&commands::get_cloud_binding, kCall, "projectId">},
    Command{"leave_cloud_project", Kind::Async, &tracked<&commands::leave_cloud_project, kCall, "projectId">},
    Command{"adopt_cloud_key", Kind::Async, &tracked<&commands::adopt_cloud_key, kCall, "projectId">},
    Command{"list_project_members", Kind::Sync, &tracked<&commands::list_project_members, kCall, "projectId">},
    Command{"resolve_project_members", Kind::Sync,
            &tracked<&commands::resolve_project_members, kCall, "projectId", "userIds">},
    Command{"refresh_project_members", Kind::Async, &tracked<&commands::refresh_project_members, kCall, "projectId">},
    Command{"project_member_remove", Kind::Async,
            &tracked<&commands::project_member_remove, kCall, "projectId", "userId">},
    Command{"delete_label", Kind::Sync, &task_bindings::delete_label},
    Command{"describe_label", Kind::Sync, &task_bindings::describe_label},
    Command{"rename_label", Kind::Sync, &task_bindings::rename_label},
    Command{"recolor_label", Kind::Sync, &task_bindings::recolor_label},
    Command{"create_label", Kind::Sync, &task_bindings::create_label},
    Command{"list_labels", Kind::Sync, &task_bindings::list_labels},
    Command{"remove_label", Kind::Sync, &task_bindings::remove_label},
    Command{"add_label", Kind::Sync, &task_bindings::add_label},
    // ---- end of tasks, templates, comments, code references, attachments, labels ----
    // ---- Tracker offers and sweeps ----
    Command{"list_tracker_offers", Kind::Async, &tracked<&commands::list_tracker_offers, kCall, "projectId">},
    Command{"accept_tracker_offer", Kind::Async,
            &tracked<&commands::accept_tracker_offer, kCall, "projectId", "tracker", "key">},
    Command{"dismiss_tracker_offer", Kind::Async,
            &tracked<&commands::dismiss_tracker_offer, kCall, "projectId", "tracker", "key">},
    Command{"restore_tracker_offers", Kind::Sync,
            &tracked<&commands::restore_tracker_offers, kCall, "projectId", "tracker">},
    Command{"sync_tracker", Kind::Async, &tracked<&commands::sync_tracker, kCall, "projectId">},
    Command{"sync_tracked_task", Kind::Async, &tracked<&commands::sync_tracked_task, kCall, "projectId", "taskId">},
    Command{"connect_tracker", Kind::Sync, &tracked<&commands::connect_tracker, kCall, "projectId", "trackerRef">},
    Command{"disconnect_tracker", Kind::Sync,
            &tracked<&commands::disconnect_tracker, kCall, "projectId", "trackerRef">},
    Command{"list_tracker_settings", Kind::Sync, &tracked<&commands::list_tracker_settings, kCall, "projectId">},
    Command{"set_tracker_settings", Kind::Sync,
            &tracked<&commands::set_tracker_settings, kCall, "projectId", "settings">},
    Command{"default_tracker_mapping", Kind::Sync, &bind<&commands::default_tracker_mapping>},
    Command{"unlink_task_from_tracker", Kind::Sync,
            &tracked<&commands::unlink_task_from_tracker, kCall, "projectId", "taskId">},
    // ---- GitHub ----
    Command{"search_github_issues", Kind::Async,
            &tracked<&commands::search_github_issues, kCall, "projectId", "query">},
    Command{"import_github_issue", Kind::Async,
            &tracked<&commands::import_github_issue, kCall, "projectId", "number">},
    Command{"import_all_github_issues", Kind::Async, &tracked<&commands::import_all_github_issues, kCall, "projectId">},
    Command{"create_github_pr", Kind::Async, &tracked<&commands::create_github_pr, kCall, "projectId", "taskId">},
    Command{"get_github_repo", Kind::Sync, &tracked<&commands::get_github_repo, kCall, "projectId">},
    Command{"set_github_repo", Kind::Sync, &tracked<&commands::set_github_repo, kCall, "projectId", "repo">},
    Command{"github_viewer_login", Kind::Async, &tracked<&commands::github_viewer_login, kCall>},
    // ---- Linear ----
    Command{"search_linear_issues", Kind::Async,
            &tracked<&commands::search_linear_issues, kCall, "projectId", "query">},
    Command{"import_linear_issue", Kind::Async,
            &tracked<&commands::import_linear_issue, kCall, "projectId", "issueId">},
    Command{"import_all_linear_issues", Kind::Async, &tracked<&commands::import_all_linear_issues, kCall, "projectId">},
    Command{"sync_linear_issue", Kind::Async, &tracked<&commands::sync_linear_issue, kCall, "projectId", "issueId">},
    Command{"sync_all_linear_issues", Kind::Async, &tracked<&commands::sync_all_linear_issues, kCall, "projectId">},
    // ---- Analyzer offers ----
    Command{"list_analyzer_offers", Kind::Async,
            &tracked<&commands::list_analyzer_offers, &tracker_bindings::frameworks_interrupted, "projectId">},
    Command{"offer_analyzer_task", Kind::Async,
            &tracked<&commands::offer_analyzer_task, &tracker_bindings::creating_interrupted, "projectId", "key">},
    Command{"dismiss_analyzer_offer", Kind::Sync,
            &tracked<&commands::dismiss_analyzer_offer, kCall, "projectId", "key">},
    // ---- end of trackers, GitHub, Linear and analyzer offers ----
    // ---- Task usage ----
    Command{"task_usage", Kind::Async,
            &link_bindings::guarded<&commands::task_usage_command, "projectId", "taskId">},
    // ---- end of task usage ----
    // ---- Feedback trackers ----
    Command{"connect_feedback_tracker", Kind::Async,
            &tracked<&commands::connect_feedback_tracker, kCall, "projectId", "key">},
    // ---- The feedback dialog ----
    Command{"feedback_context", Kind::Async, &tracked<&feedback::feedback_context_command, kCall>},
    Command{"read_feedback_image", Kind::Async, &tracked<&feedback::read_feedback_image_command, kCall, "path">},
    Command{"capture_window", Kind::Async, &tracked<&feedback::capture_window_command, kCall, "png">},
    Command{"send_feedback", Kind::Async, &tracked<&feedback::send_feedback_command, kCall, "report", "images">},
    // ---- end of feedback trackers ----
    // ---- the signed-in account ----
    Command{"account_register", Kind::Async,
            &tracked<&commands::account_register, kCall, "serverUrl", "email", "password", "name">},
    Command{"account_login", Kind::Async, &tracked<&commands::account_login, kCall, "serverUrl", "email", "password">},
    Command{"account_refresh", Kind::Async, &tracked<&commands::account_refresh, kCall>},
    Command{"account_logout", Kind::Async, &tracked<&commands::account_logout, kCall>},
    Command{"get_account", Kind::Sync, &bind<&commands::get_account_command>},
    Command{"account_devices", Kind::Async, &tracked<&commands::account_devices, kCall>},
    Command{"account_revoke_device", Kind::Async, &tracked<&commands::account_revoke_device, kCall, "deviceId">},
    Command{"account_cloud_projects", Kind::Async, &tracked<&commands::account_cloud_projects, kCall>},
    Command{"self_hosted_machines", Kind::Async, &tracked<&commands::self_hosted_machines, kCall>},
    Command{"pair_self_hosted_machine", Kind::Async, &tracked<&commands::pair_self_hosted_machine, kCall, "name">},
    Command{"rename_self_hosted_machine", Kind::Async,
            &tracked<&commands::rename_self_hosted_machine, kCall, "machineId", "name">},
    Command{"remove_self_hosted_machine", Kind::Async,
            &tracked<&commands::remove_self_hosted_machine, kCall, "machineId">},
    Command{"credential_store_info", Kind::Sync, &bind<&commands::credential_store_info>},
    // ---- end of the signed-in account ----
    // ---- Promotion ----
    Command{"promote_task", Kind::Async,
            &tracked<&commands::promote_task, kCall, "projectId", "taskId", "tracker", "createMissingLabels">},
    // ---- end of promotion ----
    // ---- Invitations into cloud projects ----
    Command{"project_invites", Kind::Async, &tracked<&commands::project_invites, kCall, "projectId">},
    Command{"project_invite_create", Kind::Async,
            &tracked<&commands::project_invite_create, kCall, "projectId", "email">},
    Command{"project_invite_revoke", Kind::Async,
            &tracked<&commands::project_invite_revoke, kCall, "projectId", "inviteId">},
    Command{"account_pending_invites", Kind::Async, &tracked<&commands::account_pending_invites, kCall>},
    Command{"preview_invite", Kind::Async, &tracked<&commands::preview_invite, kCall, "pasted">},
    Command{"accept_invite", Kind::Async, &tracked<&commands::accept_invite, kCall, "pasted", "intoProjectId">},
    // ---- end of invitations ----
    // ---- Rebase model ----
    Command{"get_rebase_model", Kind::Sync,
            &link_bindings::guarded<&commands::get_rebase_model_command, "projectId">},
    Command{"set_rebase_model", Kind::Sync,
            &link_bindings::guarded<&commands::set_rebase_model_command, "projectId", "model">},
    // ---- end of rebase model ----
    // ---- Trigger board ----
    Command{"system_time_zone", Kind::Sync, &bind<&trigger_board_bindings::system_time_zone>},
    // ---- Agent work: terminal, Agents page, programs, circuits, decisions ----
    Command{"session_output", Kind::Sync, &link_bindings::guarded<&agent_work_bindings::session_output, "taskId">},
    Command{"session_input", Kind::Sync, &link_bindings::guarded<&agent_work_bindings::session_input, "taskId", "data">},
    Command{"session_resize", Kind::Sync, &link_bindings::guarded<&agent_work_bindings::session_resize, "taskId", "rows", "cols">},
    Command{"agents_snapshot", Kind::Async, &link_bindings::guarded<&agent_work_bindings::agents_snapshot>},
    Command{"agents_stop_ask", Kind::Sync, &link_bindings::guarded<&agent_work_bindings::agents_stop_ask, "taskId">},
    Command{"agents_stop_background", Kind::Sync,
            &link_bindings::guarded<&agent_work_bindings::agents_stop_background, "kind", "subject", "workId">},
    Command{"agents_stop_sub_agent", Kind::Sync,
            &link_bindings::guarded<&agent_work_bindings::agents_stop_sub_agent, "kind", "subject", "agentId">},
    Command{"list_harnesses", Kind::Async, &bind<&agent_work_bindings::list_harnesses>},
    Command{"list_circuits", Kind::Sync, &link_bindings::guarded<&agent_work_bindings::list_circuits, "projectId">},
    Command{"resolve_circuit_step", Kind::Async,
            &link_bindings::guarded<&agent_work_bindings::resolve_circuit_step, "projectId", "taskId", "stepRunId",
                                    "approved", "mergeStrategy", "review">},
    // ---- end of agent work ----
    // ---- Trigger commands ----
    Command{"save_trigger", Kind::Sync, &bind<&trigger_bindings::save_trigger, "trigger">},
    Command{"delete_trigger", Kind::Sync, &bind<&trigger_bindings::delete_trigger, "triggerId">},
    Command{"list_trigger_fires", Kind::Sync,
            &bind<&trigger_bindings::list_trigger_fires, "projectId", "triggerId", "limit">},
    Command{"skip_next_trigger_fire", Kind::Sync, &bind<&trigger_bindings::skip_next_trigger_fire, "triggerId", "skip">},
    Command{"upcoming_trigger_fires", Kind::Sync, &bind<&trigger_bindings::upcoming_trigger_fires, "projectId">},
    Command{"preview_trigger_schedule", Kind::Sync,
            &bind<&trigger_bindings::preview_trigger_schedule, "rule", "timeZone", "count">},
    Command{"list_triggers", Kind::Sync, &bind<&trigger_bindings::list_triggers, "projectId">},
    Command{"validate_trigger", Kind::Sync, &bind<&trigger_bindings::validate_trigger, "trigger">},
    Command{"set_triggers_paused", Kind::Sync, &bind<&trigger_bindings::set_triggers_paused, "paused">},
    Command{"get_triggers_paused", Kind::Sync, &bind<&trigger_bindings::get_triggers_paused>},
    // ---- firing triggers ----
    Command{"run_trigger_now", Kind::Async, &bind<&trigger_bindings::run_trigger_now, "triggerId", "arguments">},
    // ---- end of firing triggers ----
    // ---- end of trigger commands ----
    // ---- end of trigger board ----
    // ---- Git and workspace commands ----
    Command{"task_base_drift", Kind::Async,
            &link_bindings::guarded<&git_bindings::task_base_drift, "projectId", "taskId">},
    Command{"branch_has_commits", Kind::Async,
            &link_bindings::guarded<&git_bindings::branch_has_commits, "projectId", "taskId">},
    Command{"list_commits", Kind::Async,
            &link_bindings::guarded<&git_bindings::list_commits, "projectId", "taskId">},
    Command{"commit_diff", Kind::Async,
            &link_bindings::guarded<&git_bindings::commit_diff, "projectId", "taskId", "repo", "sha">},
    Command{"git_history", Kind::Async,
            &link_bindings::guarded<&git_bindings::git_history, "projectId", "taskId", "initiativeId">},
    Command{"git_commit_detail", Kind::Async,
            &link_bindings::guarded<&git_bindings::git_commit_detail, "projectId", "path", "sha">},
    Command{"merge_task", Kind::Async,
            &link_bindings::guarded<&git_bindings::merge_task, "projectId", "taskId", "stopWork", "mergeStrategy">},
    Command{"undo_merge", Kind::Async, &link_bindings::guarded<&git_bindings::undo_merge, "projectId", "taskId">},
    Command{"rebase_task", Kind::Async, &link_bindings::guarded<&git_bindings::rebase_task, "projectId", "taskId">},
    Command{"commit_task_changes", Kind::Async,
            &link_bindings::guarded<&git_bindings::commit_task_changes, "projectId", "taskId", "message">},
    Command{"discard_task_changes", Kind::Async,
            &link_bindings::guarded<&git_bindings::discard_task_changes, "projectId", "taskId">},
    Command{"update_task_submodules", Kind::Async,
            &link_bindings::guarded<&git_bindings::update_task_submodules, "projectId", "taskId">},
    Command{"measure_workspaces", Kind::Async,
            &link_bindings::guarded<&git_bindings::measure_workspaces, "projectId">},
    Command{"list_uncleaned_tasks", Kind::Async,
            &link_bindings::guarded<&git_bindings::list_uncleaned_tasks, "projectId">},
    // ---- end of git and workspace commands ----
    // ---- Change views ----
    Command{"changes", Kind::Async, &link_bindings::guarded<&git_bindings::changes, "projectId", "subject">},
    Command{"changes_since_review", Kind::Async,
            &link_bindings::guarded<&git_bindings::changes_since_review, "projectId", "reviewed", "subject">},
    Command{"changes_commit", Kind::Async,
            &link_bindings::guarded<&git_bindings::changes_commit, "projectId", "repo", "sha">},
    // ---- end of change views ----
    // ---- Mechanical facts of a range ----
    Command{"changes_mechanical", Kind::Async,
            &link_bindings::guarded<&git_commands::more_bindings::changes_mechanical, "projectId", "repo", "from",
                                    "to">},
    // ---- end of mechanical facts ----
    // ---- Review comments, review runs, the review queue and projections ----
    Command{"request_changes", Kind::Sync,
            &link_bindings::guarded<&commands::request_changes, "projectId", "taskId">},
    Command{"set_review_comment_status", Kind::Sync,
            &link_bindings::guarded<&commands::set_review_comment_status, "projectId", "taskId", "commentId", "status">},
    Command{"set_initiative_review_comment_status", Kind::Sync,
            &link_bindings::guarded<&commands::set_initiative_review_comment_status_command, "projectId",
                                    "initiativeId", "commentId", "status">},
    Command{"add_initiative_review_comment", Kind::Sync,
            &link_bindings::guarded<&commands::add_initiative_review_comment_command, "projectId", "initiativeId",
                                    "body", "file", "line", "endLine", "severity", "kind", "ranges">},
    Command{"add_review_comment", Kind::Sync,
            &link_bindings::guarded<&commands::add_review_comment, "projectId", "taskId", "body", "file", "line",
                                    "endLine", "severity", "kind", "ranges", "caseClaim", "slice">},
    Command{"list_review_circuits", Kind::Sync,
            &link_bindings::guarded<&review_run::list_review_circuits, "projectId">},
    Command{"cancel_review_run", Kind::Async,
            &link_bindings::guarded<&review_run::cancel_review_run, "projectId", "taskId">},
    Command{"rebuild_projections", Kind::Async,
            &link_bindings::guarded<&commands::rebuild_projections, "projectId">},
    Command{"review_queue", Kind::Async, &link_bindings::guarded<&commands::review_queue_command, "projectId">},
    // ---- end of review comments, review runs, the review queue and projections ----
    // ---- Review run start ----
    Command{"start_review_run", Kind::Async,
            &link_bindings::guarded<&review_run::start_review_run, "projectId", "taskId", "circuit", "request">},
    // ---- end of review run start ----
    // ---- Agent rebase ----
    Command{"rebase_with_ai", Kind::Async,
            &link_bindings::guarded<&git_commands::more_bindings::rebase_with_ai, "projectId", "taskId">},
    // ---- end of agent rebase ----
    // ---- Cloud branches ----
    Command{"fetch_cloud_branch", Kind::Async,
            &link_bindings::guarded<&cloud_run_bindings::fetch_cloud_branch, "projectId", "taskId">},
    Command{"seed_cloud_mirror", Kind::Async,
            &link_bindings::guarded<&cloud_run_bindings::seed_cloud_mirror, "projectId">},
    Command{"retire_finished_cloud_branches", Kind::Async,
            &link_bindings::guarded<&cloud_run_bindings::retire_finished_cloud_branches, "projectId">},
    // ---- end of cloud branches ----
    // ---- Cloud runs ----
    Command{"cloud_start_available", Kind::Sync, &link_bindings::guarded<&cloud_run_bindings::cloud_start_available>},
    Command{"request_cloud_start", Kind::Async,
            &link_bindings::guarded<&cloud_run_bindings::request_cloud_start, "projectId", "taskId", "machine", "plan">},
    Command{"cancel_cloud_start_request", Kind::Sync,
            &link_bindings::guarded<&cloud_run_bindings::cancel_cloud_start_request, "projectId", "taskId">},
    Command{"cloud_review_status", Kind::Async,
            &link_bindings::guarded<&cloud_run_bindings::cloud_review_status, "projectId", "taskId">},
    Command{"acknowledge_cloud_review", Kind::Async,
            &link_bindings::guarded<&cloud_run_bindings::acknowledge_cloud_review, "projectId", "taskId", "heads">},
    Command{"cloud_work_waiting", Kind::Async,
            &link_bindings::guarded<&cloud_run_bindings::cloud_work_waiting, "projectId", "taskId">},
    Command{"cloud_session_status", Kind::Async,
            &link_bindings::guarded<&cloud_run_bindings::cloud_session_status, "projectId", "taskId">},
    Command{"cloud_terminal_ticket", Kind::Async,
            &link_bindings::guarded<&cloud_run_bindings::cloud_terminal_ticket, "projectId", "taskId">},
    Command{"cloud_task_diff", Kind::Async,
            &link_bindings::guarded<&cloud_run_bindings::cloud_task_diff, "projectId", "taskId">},
    Command{"cloud_task_spend", Kind::Async,
            &link_bindings::guarded<&cloud_run_bindings::cloud_task_spend, "projectId", "taskId">},
    Command{"cloud_account_spend", Kind::Async,
            &link_bindings::guarded<&cloud_run_bindings::cloud_account_spend, "projectId">},
    Command{"cloud_environment", Kind::Async,
            &link_bindings::guarded<&cloud_run_bindings::cloud_environment, "projectId">},
    Command{"set_cloud_environment_base", Kind::Async,
            &link_bindings::guarded<&cloud_run_bindings::set_cloud_environment_base, "projectId", "base">},
    Command{"set_cloud_environment_file", Kind::Async,
            &link_bindings::guarded<&cloud_run_bindings::set_cloud_environment_file, "projectId", "repo", "path",
                                    "content", "fromCheckout">},
    Command{"remove_cloud_environment_file", Kind::Async,
            &link_bindings::guarded<&cloud_run_bindings::remove_cloud_environment_file, "projectId", "repo", "path">},
    Command{"set_cloud_environment_variable", Kind::Async,
            &link_bindings::guarded<&cloud_run_bindings::set_cloud_environment_variable, "projectId", "name", "value",
                                    "fromRepo">},
    Command{"remove_cloud_environment_variable", Kind::Async,
            &link_bindings::guarded<&cloud_run_bindings::remove_cloud_environment_variable, "projectId", "name">},
    // ---- end of cloud runs ----
    // ---- Branch-name template ----
    Command{"set_branch_template", Kind::Async,
            &link_bindings::guarded<&git_commands::more_bindings::set_branch_template, "projectId", "template">},
    Command{"preview_branch_template", Kind::Async,
            &link_bindings::guarded<&git_commands::more_bindings::preview_branch_template, "projectId", "template">},
    Command{"sync_repo", Kind::Async,
            &link_bindings::guarded<&git_commands::more_bindings::sync_repo, "projectId", "repoPath">},
    // ---- end of branch-name template ----
    // ---- One task's workspace ----
    Command{"task_workspace_status", Kind::Async,
            &link_bindings::guarded<&git_bindings::task_workspace_status, "projectId", "taskId">},
    Command{"cleanup_task_workspace", Kind::Async,
            &link_bindings::guarded<&git_bindings::cleanup_task_workspace, "projectId", "taskId", "deleteBranch">},
    Command{"list_leftover_workspaces", Kind::Async, &link_bindings::guarded<&git_bindings::list_leftover_workspaces>},
    Command{"stream_leftover_workspaces", Kind::Async,
            &link_bindings::guarded<&git_bindings::stream_leftover_workspaces>},
    // ---- end of one task's workspace ----
    // ---- Tool server ----
    Command{"connect_external_session", Kind::Sync,
            &bind<&mcp::connect_external_session_command, "projectId", "taskId">},
    Command{"connect_global_session", Kind::Sync, &bind<&mcp::connect_global_session_command, "projectId">},
    Command{"disconnect_external_session", Kind::Sync, &bind<&mcp::disconnect_external_session_command, "token">},
    Command{"list_external_connections", Kind::Sync, &bind<&mcp::list_external_connections_command, "taskId">},
    Command{"list_global_connections", Kind::Sync, &bind<&mcp::list_global_connections_command, "projectId">},
    // ---- end of tool server ----
    // ---- Circuit insights and layout ----
    Command{"circuit_insights", Kind::Async,
            &link_bindings::guarded<&circuit_builtin::circuit_insights_command, "circuitId", "projectId">},
    Command{"circuit_headlines", Kind::Sync,
            &link_bindings::guarded<&circuit_builtin::circuit_headlines_command, "projectId">},
    Command{"layout_circuit", Kind::Sync, &bind<&circuit_builtin::layout_circuit_command, "circuit">},
    // ---- end of circuit insights and layout ----
    // ---- Circuit library, editor checks, default circuit and run control ----
    Command{"get_circuit", Kind::Sync, &link_bindings::guarded<&circuit_builtin::cmd::get_circuit, "circuitId">},
    Command{"save_circuit", Kind::Sync, &link_bindings::guarded<&circuit_builtin::cmd::save_circuit, "circuit">},
    Command{"fork_circuit", Kind::Sync,
            &link_bindings::guarded<&circuit_builtin::cmd::fork_circuit, "circuitId", "projectId", "name">},
    Command{"delete_circuit", Kind::Sync,
            &link_bindings::guarded<&circuit_builtin::cmd::delete_circuit, "circuitId">},
    Command{"validate_circuit", Kind::Sync,
            &link_bindings::guarded<&circuit_builtin::cmd::validate_circuit, "circuit">},
    Command{"validate_review_circuit", Kind::Sync,
            &link_bindings::guarded<&circuit_builtin::cmd::validate_review_circuit, "circuit">},
    Command{"simulate_circuit", Kind::Sync,
            &link_bindings::guarded<&circuit_builtin::cmd::simulate_circuit, "circuit", "script">},
    Command{"get_default_circuit", Kind::Sync,
            &link_bindings::guarded<&circuit_builtin::cmd::get_default_circuit, "projectId">},
    Command{"get_default_circuit_ref", Kind::Sync,
            &link_bindings::guarded<&circuit_builtin::cmd::get_default_circuit_ref, "projectId">},
    Command{"set_default_circuit", Kind::Sync,
            &link_bindings::guarded<&circuit_builtin::cmd::set_default_circuit, "projectId", "circuitId">},
    Command{"set_task_circuit", Kind::Sync,
            &link_bindings::guarded<&circuit_builtin::cmd::set_task_circuit, "projectId", "taskId", "circuitId">},
    Command{"reset_circuit_run", Kind::Async,
            &link_bindings::guarded<&circuit_builtin::cmd::reset_circuit_run, "projectId", "taskId", "stopWork">},
    Command{"cancel_circuit_run", Kind::Sync,
            &link_bindings::guarded<&circuit_builtin::cmd::cancel_circuit_run, "projectId", "taskId">},
    Command{"retry_circuit_node", Kind::Async,
            &link_bindings::guarded<&circuit_builtin::cmd::retry_circuit_node, "projectId", "taskId", "nodeId">},
    // ---- end of circuit library, editor checks, default circuit and run control ----
    // ---- Tours, probe checks and sign-offs ----
    Command{"list_tours", Kind::Sync, &link_bindings::guarded<&commands::list_tours, "projectId">},
    Command{"list_probe_checks", Kind::Sync, &link_bindings::guarded<&commands::list_probe_checks, "projectId">},
    Command{"sign_off", Kind::Sync,
            &link_bindings::guarded<&commands::sign_off, "projectId", "taskId", "subject", "tips", "contentFingerprint">},
    Command{"sign_off_initiative", Kind::Sync,
            &link_bindings::guarded<&commands::sign_off_initiative_command, "projectId", "initiativeId", "tips",
                                    "contentFingerprint">},
    // ---- end of tours, probe checks and sign-offs ----
    // ---- Reconciling a project's tasks after the last exit ----
    Command{"reconcile_project", Kind::Async,
            &link_bindings::guarded<&commands::reconcile_project, "projectId">},
    // ---- end of reconciling a project's tasks ----
    // ---- Plan decisions ----
    Command{"leave_plan_mode", Kind::Async,
            &link_bindings::guarded<&plan_decision_bindings::leave_plan_mode, "projectId", "taskId", "revisionId">},
    Command{"ask_about_plan", Kind::Async,
            &link_bindings::guarded<&plan_decision_bindings::ask_about_plan, "projectId", "taskId", "revisionId",
                                    "question">},
    Command{"split_plan", Kind::Async,
            &link_bindings::guarded<&plan_decision_bindings::split_plan, "projectId", "taskId", "revisionId">},
    Command{"refine_plan", Kind::Async,
            &link_bindings::guarded<&plan_decision_bindings::refine_plan, "projectId", "taskId", "revisionId",
                                    "feedback">},
    Command{"implement_plan", Kind::Async,
            &link_bindings::guarded<&plan_decision_bindings::implement_plan, "projectId", "taskId", "revisionId">},
    // ---- end of plan decisions ----
    // ---- Plan-decision requests ----
    Command{"request_plan_decision", Kind::Sync,
            &link_bindings::guarded<&plan_decision_bindings::request_plan_decision, "projectId", "taskId",
                                    "revisionId", "decision">},
    Command{"cancel_plan_decision_request", Kind::Sync,
            &link_bindings::guarded<&plan_decision_bindings::cancel_plan_decision_request, "projectId", "taskId">},
    // ---- end of plan-decision requests ----
    // ---- Findings to the task's own agent ----
    Command{"request_ai_fix", Kind::Async,
            &link_bindings::guarded<&fix_request_bindings::request_ai_fix, "projectId", "taskId", "scope">},
    // ---- end of findings to the task's own agent ----
    // ---- Review-session status, actions and start ----
    Command{"review_session_status", Kind::Async,
            &link_bindings::guarded<&review_bindings::review_session_status, "id">},
    Command{"review_session_action", Kind::Sync,
            &link_bindings::guarded<&review_bindings::review_session_action, "id", "action", "claim">},
    Command{"start_review_session", Kind::Async,
            &link_bindings::guarded<&review_bindings::start_review_session, "projectId", "subject", "harness", "model",
                                    "effort", "config", "action", "claim", "into">},
    // ---- end of review-session status, actions and start ----
    // ---- Fix Tasks ----
    Command{"send_to_fix_task", Kind::Async,
            &link_bindings::guarded<&fix_task::send_to_fix_task, "projectId", "subject", "scope">},
    // ---- end of Fix Tasks ----
    // ---- Statistics, vector-search status, change facets, case links, abandoning an initiative ----
    Command{"project_stats", Kind::Async,
            &link_bindings::guarded<&commands::project_stats_command, "projectId", "since">},
    Command{"search_vector_status", Kind::Sync, &link_bindings::guarded<&search_model::search_vector_status>},
    Command{"changes_facets", Kind::Async,
            &link_bindings::guarded<&git_commands::facet_bindings::changes_facets, "projectId", "repo", "from", "to">},
    Command{"changes_impact", Kind::Async,
            &link_bindings::guarded<&git_commands::facet_bindings::changes_impact, "projectId", "repo", "from", "to">},
    Command{"changes_contract", Kind::Async,
            &link_bindings::guarded<&git_commands::facet_bindings::changes_contract, "projectId", "repo", "from", "to">},
    Command{"changes_case_links", Kind::Async,
            &link_bindings::guarded<&git_commands::facet_bindings::changes_case_links, "projectId", "repo", "rev",
                                    "cases">},
    Command{"abandon_initiative", Kind::Async,
            &link_bindings::guarded<&commands::abandon_initiative, "projectId", "initiativeId", "land">},
    // ---- end of statistics, vector-search status, change facets, case links, abandoning an initiative ----
    // ---- initiative branch, landing and workspace ----
    Command{"initiative_branch_status", Kind::Async,
            &link_bindings::guarded<&commands::initiative_branch_status, "projectId", "initiativeId">},
    Command{"refresh_initiative_branch", Kind::Async,
            &link_bindings::guarded<&commands::refresh_initiative_branch, "projectId", "initiativeId">},
    Command{"initiative_diff", Kind::Async,
            &link_bindings::guarded<&commands::initiative_diff, "projectId", "initiativeId">},
    Command{"land_initiative", Kind::Async,
            &link_bindings::guarded<&commands::land_initiative, "projectId", "initiativeId">},
    Command{"accept_goal_claim", Kind::Async,
            &link_bindings::guarded<&commands::accept_goal_claim, "projectId", "initiativeId">},
    Command{"mark_initiative_reached", Kind::Async,
            &link_bindings::guarded<&commands::mark_initiative_reached, "projectId", "initiativeId">},
    Command{"open_initiative_workspace", Kind::Async,
            &link_bindings::guarded<&commands::open_initiative_workspace, "projectId", "initiativeId">},
    Command{"open_initiative_in_terminal", Kind::Async,
            &link_bindings::guarded<&initiative_branch_bindings::open_initiative_in_terminal, "projectId",
                                    "initiativeId">},
    Command{"rebase_initiative_with_ai", Kind::Async,
            &link_bindings::guarded<&commands::rebase_initiative_with_ai, "projectId", "initiativeId", "retry">},
    Command{"stop_initiative_ai_rebase", Kind::Sync,
            &link_bindings::guarded<&commands::stop_initiative_ai_rebase, "initiativeId">},
    // ---- end of initiative branch, landing and workspace ----
    // ---- Initiative records, Steward settings, Goal Claims and plans ----
    Command{"create_initiative", Kind::Sync,
            &link_bindings::guarded<&initiative::create_initiative_command, "projectId", "name">},
    Command{"rename_initiative", Kind::Sync,
            &link_bindings::guarded<&initiative::rename_initiative_command, "projectId", "initiativeId", "name">},
    Command{"set_initiative_goal", Kind::Async,
            &link_bindings::guarded<&initiative::set_initiative_goal_command, "projectId", "initiativeId", "goal">},
    Command{"set_initiative_criteria", Kind::Async,
            &link_bindings::guarded<&initiative::set_initiative_criteria_command, "projectId", "initiativeId",
                                    "criteria">},
    Command{"set_initiative_target_date", Kind::Async,
            &link_bindings::guarded<&initiative::set_initiative_target_date_command, "projectId", "initiativeId",
                                    "targetDate">},
    Command{"set_initiative_landing", Kind::Sync,
            &link_bindings::guarded<&initiative::set_initiative_landing_command, "projectId", "initiativeId",
                                    "landAsItGoes">},
    Command{"set_initiative_steward", Kind::Async,
            &link_bindings::guarded<&initiative::set_initiative_steward_command, "projectId", "initiativeId",
                                    "steward">},
    Command{"comment_on_initiative", Kind::Async,
            &link_bindings::guarded<&initiative::comment_on_initiative_command, "projectId", "initiativeId", "body">},
    Command{"initiative_history", Kind::Sync,
            &link_bindings::guarded<&initiative::initiative_history_command, "projectId", "initiativeId">},
    Command{"list_initiatives", Kind::Sync,
            &link_bindings::guarded<&initiative::list_initiatives_command, "projectId">},
    Command{"initiative_spend", Kind::Async,
            &link_bindings::guarded<&initiative::initiative_spend_command, "projectId", "initiativeId">},
    Command{"set_initiative_state", Kind::Async,
            &link_bindings::guarded<&initiative::set_initiative_state_command, "projectId", "initiativeId",
                                    "initiativeState">},
    Command{"make_goal_claim", Kind::Sync,
            &link_bindings::guarded<&initiative::make_goal_claim_command, "projectId", "initiativeId", "summary",
                                    "evidence">},
    Command{"approve_goal_claim", Kind::Sync,
            &link_bindings::guarded<&initiative::approve_goal_claim_command, "projectId", "initiativeId">},
    Command{"reject_goal_claim", Kind::Async,
            &link_bindings::guarded<&initiative::reject_goal_claim_command, "projectId", "initiativeId", "missing">},
    Command{"evaluate_initiative_criteria", Kind::Async,
            &link_bindings::guarded<&commands::evaluate_initiative_criteria, "projectId", "initiativeId", "criterion">},
    Command{"stop_initiative_criteria", Kind::Sync,
            &link_bindings::guarded<&commands::stop_initiative_criteria, "initiativeId">},
    Command{"plan_initiative", Kind::Async,
            &link_bindings::guarded<&initiative::plan_initiative_command, "projectId", "initiativeId">},
    Command{"decide_initiative_plan", Kind::Async,
            &link_bindings::guarded<&initiative::decide_initiative_plan_command, "projectId", "initiativeId",
                                    "revisionId", "approve", "feedback">},
    Command{"list_declared_checks", Kind::Sync,
            &link_bindings::guarded<&initiative::list_declared_checks_command, "projectId">},
    // ---- end of initiative records, Steward settings, Goal Claims and plans ----
    // ---- answering the Steward's proposals, waking the Steward, resuming a parked driver, taking it over ----
    Command{"answer_initiative_proposal", Kind::Async,
            &link_bindings::guarded<&initiative::answer_initiative_proposal, "projectId", "initiativeId",
                                    "proposalId", "accepted", "reason">},
    Command{"wake_steward", Kind::Sync,
            &link_bindings::guarded<&initiative::wake_steward, "projectId", "initiativeId">},
    Command{"resume_initiative", Kind::Async,
            &link_bindings::guarded<&initiative::resume_initiative, "projectId", "initiativeId">},
    Command{"take_over_initiative", Kind::Async,
            &link_bindings::guarded<&initiative::take_over_initiative, "projectId", "initiativeId">},
    Command{"stop_steward_wake", Kind::Sync, &link_bindings::guarded<&wake::stop_steward_wake, "initiativeId">},
    // ---- end of answering proposals, waking, resuming, taking over and stopping a wake ----
    // ---- The repository overview, flow traces, caller walks, text search and note fingerprints ----
    Command{"repo_overview", Kind::Async,
            &link_bindings::guarded<&code_view_bindings::repo_overview, "projectId", "repo">},
    Command{"impact_source", Kind::Async,
            &link_bindings::guarded<&code_view_bindings::impact_source, "projectId", "repo", "rev", "path", "from",
                                    "to", "callee">},
    Command{"impact_callers", Kind::Async,
            &link_bindings::guarded<&code_view_bindings::impact_callers, "projectId", "repo", "rev", "path", "name",
                                    "line">},
    Command{"trace_many", Kind::Async,
            &link_bindings::guarded<&code_view_bindings::trace_many, "projectId", "repo", "rev", "targets">},
    Command{"trace_to", Kind::Async,
            &link_bindings::guarded<&code_view_bindings::trace_to, "projectId", "repo", "rev", "path", "line", "name">},
    Command{"code_map_grep", Kind::Async,
            &link_bindings::guarded<&code_view_bindings::code_map_grep, "projectId", "repo", "rev", "query">},
    // internal: a fingerprint tells whether what a note on the map covers has changed; no person asks for one.
    Command{"code_map_fingerprints", Kind::Async,
            &link_bindings::guarded<&code_view_bindings::code_map_fingerprints, "projectId", "repo", "rev", "spans">},
    // ---- end of the overview, traces, callers, text search and fingerprints ----
    // ---- The code map ----
    Command{"code_map_file_references", Kind::Async,
            &link_bindings::guarded<&code_map::code_map_file_references, "projectId", "repo", "rev", "path">},
    Command{"code_map_references", Kind::Async,
            &link_bindings::guarded<&code_map::code_map_references, "projectId", "repo", "rev", "path", "name", "line">},
    Command{"code_map_uncommitted", Kind::Async,
            &link_bindings::guarded<&code_map::code_map_uncommitted, "projectId", "repo", "branch", "tip">},
    Command{"code_map_change", Kind::Async,
            &link_bindings::guarded<&code_map::code_map_change, "projectId", "repo", "from", "to">},
    Command{"code_map_tree", Kind::Async,
            &link_bindings::guarded<&code_map::code_map_tree, "projectId", "repo", "rev", "filesOnly">},
    // ---- end of the code map ----
    // ---- The code map's data model and source ----
    Command{"code_map_data_model", Kind::Async,
            &link_bindings::guarded<&code_map::code_map_data_model, "projectId", "repo", "from", "to">},
    Command{"code_map_source", Kind::Async,
            &link_bindings::guarded<&code_map::code_map_source, "projectId", "repo", "rev", "path", "from", "to">},
    // ---- end of the code map's data model and source ----
    // ---- Quick questions about the code map ----
    Command{"quick_ask", Kind::Async,
            &link_bindings::guarded<&quick_ask::quick_ask_command, "projectId", "repo", "askId", "about", "context",
                                    "question">},
    Command{"quick_ask_forget", Kind::Sync, &link_bindings::guarded<&quick_ask::quick_ask_forget_command, "askId">},
    // ---- end of quick questions about the code map ----
    // ---- Who wrote a module or a file's lines ----
    Command{"module_authors", Kind::Async,
            &link_bindings::guarded<&authorship::module_authors, "projectId", "repo", "rev", "paths">},
    Command{"line_authors", Kind::Async,
            &link_bindings::guarded<&authorship::line_authors, "projectId", "repo", "rev", "path", "start", "end">},
    // ---- end of who wrote a module or a file's lines ----
    // ---- A task's live trail ----
    Command{"agent_trail", Kind::Sync, &link_bindings::guarded<&code_view_bindings::agent_trail, "taskId">},
    // ---- end of a task's live trail ----
    // ---- The machine-wide switch of stored transcripts ----
    Command{"get_store_transcripts", Kind::Sync, &bind<&switch_bindings::get_store_transcripts>},
    // ---- end of the machine-wide switch ----
    // ---- Project actions, a gated action step and repository expectations ----
    Command{"list_project_actions", Kind::Sync,
            &link_bindings::guarded<&commands::cmd::list_project_actions, "projectId">},
    Command{"task_actions", Kind::Sync, &link_bindings::guarded<&commands::cmd::task_actions, "projectId">},
    Command{"upsert_project_action", Kind::Sync,
            &link_bindings::guarded<&commands::cmd::upsert_project_action, "projectId", "action">},
    Command{"delete_project_action", Kind::Sync,
            &link_bindings::guarded<&commands::cmd::delete_project_action, "projectId", "actionId">},
    Command{"list_action_runs", Kind::Sync,
            &link_bindings::guarded<&commands::cmd::list_action_runs, "projectId", "actionId", "limit">},
    Command{"list_task_action_runs", Kind::Sync,
            &link_bindings::guarded<&commands::cmd::list_task_action_runs, "taskId", "limit">},
    Command{"read_action_run_log", Kind::Async, &link_bindings::guarded<&commands::cmd::read_action_run_log, "runId">},
    Command{"resolve_action_step", Kind::Async,
            &link_bindings::guarded<&circuit_builtin::cmd::resolve_action_step, "projectId", "taskId", "stepRunId",
                                    "approved">},
    Command{"project_repo_expectations", Kind::Async,
            &link_bindings::guarded<&commands::cmd::project_repo_expectations, "projectId">},
    // ---- end of project actions, a gated action step and repository expectations ----
    // ---- Launching action runs, their terminals, stopping them and agents' asks ----
    Command{"run_project_action", Kind::Async,
            &link_bindings::guarded<&actions::cmd::run_project_action, "projectId", "actionId", "params", "branch">},
    Command{"run_task_action", Kind::Async,
            &link_bindings::guarded<&actions::cmd::run_task_action, "projectId", "taskId", "actionId", "params">},
    Command{"action_launch_info", Kind::Async,
            &link_bindings::guarded<&actions::cmd::action_launch_info, "projectId", "actionId">},
    Command{"task_action_launch_info", Kind::Async,
            &link_bindings::guarded<&actions::cmd::task_action_launch_info, "taskId", "actionId">},
    Command{"action_run_scrollback", Kind::Sync, &link_bindings::guarded<&actions::cmd::action_run_scrollback, "runId">},
    Command{"send_action_run_input", Kind::Sync,
            &link_bindings::guarded<&actions::cmd::send_action_run_input, "runId", "data">},
    Command{"resize_action_run", Kind::Sync,
            &link_bindings::guarded<&actions::cmd::resize_action_run, "runId", "rows", "cols">},
    Command{"stop_action_run", Kind::Sync, &link_bindings::guarded<&actions::cmd::stop_action_run, "runId">},
    Command{"resolve_action_request", Kind::Async,
            &link_bindings::guarded<&actions::cmd::resolve_action_request, "requestId", "approved">},
    Command{"pending_action_requests", Kind::Sync,
            &link_bindings::guarded<&actions::cmd::pending_action_requests, "projectId">},
    // ---- end of launching action runs ----
    // ---- Agent configurations and a project's harness and model ----
    Command{"list_agent_configs", Kind::Sync, &link_bindings::guarded<&commands::list_agent_configs_command>},
    Command{"save_agent_config", Kind::Sync, &link_bindings::guarded<&commands::save_agent_config_command, "config">},
    Command{"rename_agent_config", Kind::Sync,
            &link_bindings::guarded<&commands::rename_agent_config_command, "harness", "from", "to">},
    Command{"delete_agent_config", Kind::Sync,
            &link_bindings::guarded<&commands::delete_agent_config_command, "harness", "name">},
    Command{"get_agent_config", Kind::Sync, &link_bindings::guarded<&commands::get_agent_config_command, "projectId">},
    Command{"set_agent_config", Kind::Sync,
            &link_bindings::guarded<&commands::set_agent_config_command, "projectId", "config">},
    Command{"set_task_agent_config", Kind::Sync,
            &link_bindings::guarded<&commands::set_task_agent_config_command, "projectId", "taskId", "config">},
    Command{"get_agent_harness", Kind::Sync, &link_bindings::guarded<&commands::get_agent_harness_command, "projectId">},
    Command{"set_agent_harness", Kind::Sync,
            &link_bindings::guarded<&commands::set_agent_harness_command, "projectId", "harness">},
    Command{"get_agent_model", Kind::Sync, &link_bindings::guarded<&commands::get_agent_model_command, "projectId">},
    Command{"set_agent_model", Kind::Sync,
            &link_bindings::guarded<&commands::set_agent_model_command, "projectId", "model">},
    // ---- end of agent configurations and a project's harness and model ----
    // ---- Check stop, transcript size, Linear key, folder listing and budget spend ----
    Command{"stop_task_checks", Kind::Sync, &bind<&commands::stop_task_checks, "taskId">},
    Command{"stored_transcript_bytes", Kind::Async, &bind<&commands::stored_transcript_bytes>},
    Command{"get_linear_api_key", Kind::Sync,
            &link_bindings::guarded<&commands::get_linear_api_key, "projectId">},
    Command{"set_linear_api_key", Kind::Sync,
            &link_bindings::guarded<&commands::set_linear_api_key, "projectId", "apiKey">},
    Command{"list_directory", Kind::Async, &bind<&commands::list_directory_command, "path">},
    Command{"circuit_budget_spend", Kind::Async,
            &link_bindings::guarded<&commands::circuit_budget_spend, "projectId", "taskId">},
    // ---- end of check stop, transcript size, Linear key, folder listing and budget spend ----
    // ---- Circuit design chat ----
    Command{"circuit_design_message", Kind::Async,
            &link_bindings::guarded<&chat::cmd::circuit_design_message, "circuit", "message", "purpose">},
    Command{"circuit_design_transcript", Kind::Async,
            &link_bindings::guarded<&chat::cmd::circuit_design_transcript, "circuitId">},
    Command{"circuit_design_clear", Kind::Sync, &link_bindings::guarded<&chat::cmd::circuit_design_clear, "circuitId">},
    // ---- end of circuit design chat ----
    // ---- Agent-program set-up, sign-in, quotas, skills and a file's symbols ----
    Command{"login_agent_config", Kind::Async,
            &link_bindings::guarded<&harness_bindings::login_agent_config, "projectId", "harness", "name">},
    Command{"probe_harness_quota", Kind::Async,
            &link_bindings::guarded<&harness_bindings::probe_harness_quota, "harness", "config">},
    Command{"harness_quota", Kind::Async,
            &link_bindings::guarded<&harness_bindings::harness_quota, "projectId", "harness", "config">},
    Command{"harness_quotas", Kind::Async, &link_bindings::guarded<&harness_bindings::harness_quotas, "projectId">},
    Command{"sign_in_harness", Kind::Async,
            &link_bindings::guarded<&harness_bindings::sign_in_harness, "projectId", "harness">},
    Command{"install_harness", Kind::Async,
            &link_bindings::guarded<&harness_bindings::install_harness, "projectId", "harness", "method">},
    Command{"harness_setup", Kind::Async,
            &link_bindings::guarded<&harness_bindings::harness_setup, "projectId", "refresh">},
    Command{"list_skills", Kind::Async, &link_bindings::guarded<&harness_bindings::list_skills, "projectId">},
    Command{"list_file_symbols", Kind::Async,
            &link_bindings::guarded<&code_view_bindings::list_file_symbols, "projectId", "repo", "path">},
    // ---- end of agent-program set-up, sign-in, quotas, skills and a file's symbols ----
    // ---- Self-update: check, download, install, or all three ----
    Command{"updater_check", Kind::Async, &bind<&updater::commands::updater_check>},
    Command{"updater_download", Kind::Async, &bind<&updater::commands::updater_download>},
    Command{"updater_install", Kind::Async, &bind<&updater::commands::updater_install>},
    Command{"updater_download_and_install", Kind::Async, &bind<&updater::commands::updater_download_and_install>},
    // ---- the in-app browser frame ----
    Command{"browser_frame_url", Kind::Async, &bind<&commands::browser_frame_url, "url">},
    // ---- end of the in-app browser frame ----
    // ---- end of self-update ----
    // ---- the in-app editor: locations, files and git panel ----
    Command{"editor_open_location", Kind::Async,
            &link_bindings::guarded<&editor_bindings::editor_open_location, "location">},
    Command{"task_has_workspace", Kind::Sync, &bind<&editor_bindings::task_has_workspace, "taskId">},
    Command{"editor_list_tree", Kind::Async,
            &link_bindings::guarded<&editor_bindings::editor_list_tree, "location", "rootName">},
    Command{"editor_read_file", Kind::Async,
            &link_bindings::guarded<&editor_bindings::editor_read_file, "location", "rootName", "path">},
    Command{"editor_write_file", Kind::Async,
            &link_bindings::guarded<&editor_bindings::editor_write_file, "location", "rootName", "path", "content", "expectedHash">},
    Command{"editor_open_external", Kind::Async,
            &link_bindings::guarded<&editor_bindings::editor_open_external, "location", "rootName", "path", "line">},
    Command{"editor_git_status", Kind::Async,
            &link_bindings::guarded<&editor_bindings::editor_git_status, "location", "rootName">},
    Command{"editor_git_stage", Kind::Async,
            &link_bindings::guarded<&editor_bindings::editor_git_stage, "location", "rootName", "paths">},
    Command{"editor_git_unstage", Kind::Async,
            &link_bindings::guarded<&editor_bindings::editor_git_unstage, "location", "rootName", "paths">},
    Command{"editor_git_discard", Kind::Async,
            &link_bindings::guarded<&editor_bindings::editor_git_discard, "location", "rootName", "paths">},
    Command{"editor_git_commit", Kind::Async,
            &link_bindings::guarded<&editor_bindings::editor_git_commit, "location", "rootName", "message">},
    Command{"editor_read_head", Kind::Async,
            &link_bindings::guarded<&editor_bindings::editor_read_head, "location", "rootName", "path">},
    Command{"editor_read_base", Kind::Async,
            &link_bindings::guarded<&editor_bindings::editor_read_base, "location", "rootName", "path", "base">},
    Command{"editor_lsp_ensure", Kind::Async,
            &link_bindings::guarded<&editor_lsp_bindings::editor_lsp_ensure, "location", "rootName", "language", "client">},
    Command{"editor_lsp_repo_programs", Kind::Async,
            &link_bindings::guarded<&editor_lsp_bindings::editor_lsp_repo_programs, "location", "rootName", "language">},
    Command{"editor_lsp_answer_repo_programs", Kind::Async,
            &link_bindings::guarded<&editor_lsp_bindings::editor_lsp_answer_repo_programs, "location", "rootName", "allowed">},
    Command{"editor_lsp_attach", Kind::Sync, &bind<&editor_lsp_bindings::editor_lsp_attach, "location">},
    Command{"editor_lsp_release", Kind::Sync, &bind<&editor_lsp_bindings::editor_lsp_release, "location">},
    Command{"editor_lsp_send", Kind::Sync, &bind<&editor_lsp_bindings::editor_lsp_send, "serverKey", "message">},
    Command{"editor_lsp_restart", Kind::Async, &bind<&editor_lsp_bindings::editor_lsp_restart, "serverKey", "client">},
    Command{"editor_watch", Kind::Async,
            &link_bindings::guarded<&editor_watch_bindings::editor_watch, "location", "watchId">},
    Command{"editor_unwatch", Kind::Sync, &bind<&editor_watch_bindings::editor_unwatch, "watchId">},
    Command{"editor_set_unsaved", Kind::Sync, &editor_watch_bindings::editor_set_unsaved},
    Command{"editor_quit_anyway", Kind::Sync, &bind<&editor_watch_bindings::editor_quit_anyway>},
    // ---- end of the in-app editor ----
};

}  // namespace

// The span points into the constant array itself, with no copy made. That array has static
// storage, so the span and the entries stay valid for the whole run. Its length is deduced from
// the entries, so adding a line needs no count changed. Entries stand in groups by subject and are
// not sorted by name, so a reader of the span must not rely on order, for example with a binary
// search.
std::span<const dispatch::Command> command_table() { return kCommands; }

}  // namespace calvorine_lib
