// The application state as the machine's session host (session/host.h): the application that
// manages it, its ledgers and registry, the task sessions and the tool server's tables. Any
// thread; each call is its own short hold.
#include <chrono>
#include <cstdlib>
#include <utility>
#include <vector>

#include "circuit_ledger/initiative_ledger.h"
#include "tasks/branches.h"
#include "agent_programs/run_config.h"
#include "state/state.h"
#include "tool_server/tool_state.h"
#include "tool_server/trail_worker.h"
#include "registry/projects.h"
#include "registry/registry.h"
#include "registry/registry_settings.h"
#include "chat_runs/chat_command.h"
#include "cloud_binding/members.h"
#include "state/common.h"
#include "cross_project/dependencies.h"
#include "project_commands/projects.h"
#include "project_commands/registry_provision.h"
#include "lib/jobs.h"
#include "lib/replica.h"
#include "process_groups/process_group.h"
#include "session/prompts.h"
#include "session_commands/cloud.h"
#include "util/log.h"

namespace calvorine_lib::commands {

namespace session = calvorine_machine::session;

void attach(AppState& state, App& app) { state.attach(app); }

namespace {

// Asks the headless runs to end, with a grace period for their process groups, and then waits for
// their threads. Both detach and the destructor use it, so a state destroyed without a detach
// still goes through the same ending.
void end_and_await_headless_runs(AppState& state) {
  (void)state.headless().end_all(calvorine_machine::process::kGroupGrace);
  // The wait is bounded so that a stuck run cannot hold up shutdown for good. When ten seconds
  // pass, a warning is logged and teardown carries on.
  if (!state.headless().wait_for_threads(std::chrono::seconds(10))) {
    calvorine_core::util::warn("a headless run was still reporting when the application ended");
  }
}

}  // namespace

// The order matters: the headless runs are ended while the application is still attached, then the
// trail's listener is replaced with an empty one, and only then is the application let go.
void detach(AppState& state) {
  end_and_await_headless_runs(state);
  // The trail's worker lives as long as the process: it stops telling this application's windows
  // before the application goes.
  calvorine_machine::mcp::trail_worker::set_step_listener({});
  state.detach_app();
}

AppState::~AppState() {
  end_and_await_headless_runs(*this);
  // The exchange reads and clears the pointer in one atomic step, so forget is called only if an
  // application is still attached, and this state no longer points at it during that call.
  if (App* app = app_.exchange(nullptr)) app->forget(*this);
}

namespace {

// Gives callers a reference, so they need no null check of their own. Running session work on a
// state that no application manages is treated as a setup mistake and ends the process, since
// replica and submit_job have no error to return. The reference does not keep the application
// alive.
App& managing(const std::atomic<App*>& app) {
  App* a = app.load();
  if (a == nullptr) {
    calvorine_core::util::log_line(
        "fatal: no application manages this state; register it with App::manage before session work runs");
    std::abort();
  }
  return *a;
}

}  // namespace

std::shared_ptr<calvorine_machine::replica::Replica> AppState::replica() { return replica::of(managing(app_)); }

// The job queue belongs to the application, not to this state. The returned bool is the queue's
// own answer to the submit, so a caller that must know whether the job was taken has to look at
// it.
bool AppState::submit_job(std::function<void()> job) { return managing(app_).jobs().submit(std::move(job)); }

// The two layers mean different things: an error says the registry read failed, while an empty
// optional says the read worked but gave no branch. The agent harness and application setting
// reads below follow the same pattern.
session::Result<std::optional<std::string>> AppState::repo_base_branch(const std::string& project_id,
                                                                       const std::string& repo_path) {
  return with_registry([&](store::Registry& reg) {
    return store::registry::get_repo_base_branch(reg.connection(), project_id, repo_path);
  });
}

// Three lookups run one after another, and the first to fail returns its error, so no partly
// filled instructions come out.
session::Result<std::string> AppState::start_instructions(const std::string& project_id,
                                                         const calvorine_core::domain::Task& task) {
  auto project = commands::get_project(*this, project_id);
  if (!project) return std::unexpected(std::move(project).error());
  auto unblocked = commands::resolve_unblocked(*this, project_id, task);
  if (!unblocked) return std::unexpected(std::move(unblocked).error());
  auto ups = commands::list_upstream_projects(*this, project_id);
  if (!ups) return std::unexpected(std::move(ups).error());
  std::vector<session::UpstreamProject> upstream;
  for (const auto& u : *ups) upstream.push_back({u.key, u.name});
  // Attachments and unblocked tasks go in only as counts: a task with two attachments that
  // unblocks one other passes 2 and 1. Upstream projects go in by key and name.
  return session::start_instructions(project->key, task.attachments.size(), unblocked->size(), upstream);
}

// Returns nothing, so a caller cannot learn from this call whether provisioning worked and must
// not depend on it.
void AppState::provision_best_effort(const std::string& project_id, const std::string& repo_path,
                                     const std::string& worktree_path) {
  calvorine_lib::checks::provision_best_effort(*this, project_id, repo_path, worktree_path);
}

session::Result<calvorine_core::domain::Task> AppState::append_user(const std::string& project_id,
                                                                    const std::string& task_id,
                                                                    const calvorine_core::domain::EventPayload& payload) {
  return commands::append_user(*this, project_id, task_id, payload);
}

// This needs the managing application as well as the state, so calling it on a detached state ends
// the process.
void AppState::stop_cloud_session_after_take_over(const std::string& project_id,
                                                  const calvorine_core::domain::Task& task,
                                                  const calvorine_core::domain::TaskClaim& taken) {
  session_commands::stop_cloud_session_after_take_over(managing(app_), project_id, task, taken);
}

// The callback runs inside with_ledger, so it should use the connection only during the call and
// keep its work short. Its own result is handed back, which leaves the caller one error path for
// both the ledger access and the work.
session::Result<void> AppState::ledger(const std::string& project_id, session::LedgerCallback& work) {
  return with_ledger(project_id, [&](sqlite::Connection& c) { return work(c); });
}

session::Result<calvorine_machine::project::Project> AppState::project(const std::string& project_id) {
  return with_registry([&](store::Registry& reg) { return store::registry::get_project(reg.connection(), project_id); });
}

session::Result<std::optional<std::string>> AppState::agent_harness(const std::string& project_id) {
  return with_registry(
      [&](store::Registry& reg) { return store::registry::get_agent_harness(reg.connection(), project_id); });
}

session::Result<std::optional<std::string>> AppState::app_setting(const std::string& key) {
  return with_registry([&](store::Registry& reg) { return store::registry::get_app_setting(reg.connection(), key); });
}

// Gives a plain string rather than a Result, so callers can put it straight into text without
// handling an error.
std::string AppState::owner_phrase(const std::string& project_id, const std::optional<std::string>& user_id) {
  return commands::owner_phrase(*this, project_id, user_id);
}

session::Result<std::string> AppState::resolve_base_branch(const calvorine_core::domain::Task& task,
                                                           const std::string& repo_path,
                                                           const std::string& project_id) {
  return commands::resolve_base_branch(task, repo_path, *this, project_id);
}

// The start's cut ahead picks first; the workspace step picks again and tells a fallback then,
// so one start tells it once.
AppState::BasePicker AppState::base_picker() { return &commands::pick_base_branch_untold; }

// The task is a pointer and the configuration name an optional; both are passed on as they came,
// and the choice is made in the commands' function.
session::Result<calvorine_machine::harness::RunConfig> AppState::run_config_choosing(
    const std::string& project_id, const calvorine_machine::harness::Harness& harness,
    const calvorine_core::domain::Task* task, const std::optional<std::string>& config_name) {
  return commands::run_config_choosing(*this, project_id, harness, task, config_name);
}

// Checks the lookup only: the initiative is dropped and just success or the error is returned. It
// takes an open connection instead of a project id, so it can run inside a ledger callback without
// opening another access.
session::Result<void> AppState::find_initiative(sqlite::Connection& ledger, const std::string& initiative_id) {
  auto initiative = calvorine_lib::circuit::initiatives::get_initiative_by_id(ledger, initiative_id);
  if (!initiative) return std::unexpected(std::move(initiative).error());
  return {};
}

session::Result<std::string> AppState::data_dir() { return store::registry::data_dir(); }

session::Result<std::filesystem::path> AppState::workspace_dir(const std::string& task_id) {
  return commands::workspace_dir(task_id);
}

std::optional<std::string> AppState::mcp_url() { return mcp_->url(); }

// Ties a token to its task scope in the tool server. It is undone by revoke_token for a single
// token, or by revoke_task_tokens when the caller knows the task but not the token.
void AppState::register_token(const std::string& token, const calvorine_machine::mcp::TaskScope& scope) {
  mcp_->register_token(token, scope);
}

std::optional<std::string> AppState::session_project(calvorine_machine::mcp::SessionKind kind, const std::string& key) {
  return mcp_->project_of(kind, key);
}

calvorine_machine::harness::HarnessId AppState::session_harness_id(const std::string& key) {
  return mcp_->session_harness_id(key);
}

void AppState::revoke_token(const std::string& token) { mcp_->revoke_token(token); }

void AppState::revoke_task_tokens(const std::string& task_id) { mcp_->revoke_task(task_id); }

void AppState::cancel_pending(const std::string& session_id) { mcp_->cancel_pending(session_id); }

// Goes to the chat command module, not to the tool server that cancel_pending reaches with a
// session id, so one call does not do the other's work.
void AppState::stop_chat_command(const std::string& session_id) { calvorine_lib::chat_command::stop_session(session_id); }

}  // namespace calvorine_lib::commands
