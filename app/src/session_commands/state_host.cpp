// The application state as the machine's session host (session/host.h): its ledgers and registry,
// the task sessions and the tool server's tables. Any thread; each call is its own short hold.
#include <utility>

#include "circuit/initiative_ledger.h"
#include "commands/branches.h"
#include "commands/run_config.h"
#include "commands/state.h"
#include "tool_server/tool_state.h"
#include "store/members.h"
#include "store/projects.h"
#include "store/registry.h"
#include "store/registry_settings.h"
#include "commands/chat_command.h"

namespace calvorine_lib::commands {

namespace session = calvorine_machine::session;

session::Result<void> AppState::ledger(const std::string& project_id, session::LedgerCallback& work) {
  return with_ledger(project_id, [&](sqlite::Connection& c) { return work(c); });
}

session::Result<calvorine_machine::project::Project> AppState::registry_project(const std::string& project_id) {
  return with_registry([&](store::Registry& reg) { return store::registry::get_project(reg.connection(), project_id); });
}

session::Result<std::optional<std::string>> AppState::agent_harness(const std::string& project_id) {
  return with_registry(
      [&](store::Registry& reg) { return store::registry::get_agent_harness(reg.connection(), project_id); });
}

session::Result<std::optional<std::string>> AppState::app_setting(const std::string& key) {
  return with_registry([&](store::Registry& reg) { return store::registry::get_app_setting(reg.connection(), key); });
}

std::optional<std::string> AppState::member_name(const std::string& project_id, const std::string& user_id) {
  auto name = with_registry([&](store::Registry& reg) -> session::Result<std::optional<std::string>> {
    auto stmt = reg.connection().prepare("SELECT cloud_project_id FROM projects WHERE id = ?1");
    if (!stmt) return std::unexpected(std::move(stmt).error());
    auto bound = stmt->bind(1, project_id);
    if (!bound) return std::unexpected(std::move(bound).error());
    auto row = stmt->step();
    if (!row || !*row) return std::optional<std::string>();
    auto cloud = stmt->column_optional_text(0);
    if (!cloud || !*cloud) return std::optional<std::string>();
    auto member = store::members::resolve(reg.connection(), **cloud, user_id);
    if (!member || !member->known) return std::optional<std::string>();
    return std::optional<std::string>(member->name);
  });
  if (!name) return std::nullopt;
  return std::move(*name);
}

session::Result<std::string> AppState::base_branch(const calvorine_core::domain::Task& task,
                                                   const std::string& repo_path, const std::string& project_id) {
  return resolve_base_branch(task, repo_path, *this, project_id);
}

session::Result<calvorine_machine::harness::RunConfig> AppState::run_config_choosing(
    const std::string& project_id, const calvorine_machine::harness::Harness& harness,
    const calvorine_core::domain::Task* task, const std::optional<std::string>& config_name) {
  return commands::run_config_choosing(*this, project_id, harness, task, config_name);
}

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

void AppState::stop_chat_command(const std::string& session_id) { calvorine_lib::chat_command::stop_session(session_id); }

}  // namespace calvorine_lib::commands
