#include "mcp/tool_state.h"

#include "agent/session/live_run.h"
#include "json/source.h"

#include <utility>

namespace calvorine_lib::mcp {

namespace json = calvorine_core::json;

void McpState::register_token(std::string_view token, TaskScope scope) {
  std::lock_guard lock(tokens_mu_);
  tokens_.insert_or_assign(std::string(token), std::move(scope));
}

void McpState::revoke_token(std::string_view token) {
  std::lock_guard lock(tokens_mu_);
  if (auto it = tokens_.find(token); it != tokens_.end()) tokens_.erase(it);
}

void McpState::revoke_task(std::string_view task_id) {
  // When outside connections join, their lock is taken before the token lock here and their
  // tokens are kept: they stay valid until disconnected.
  {
    std::lock_guard lock(tokens_mu_);
    std::erase_if(tokens_, [&](const auto& entry) {
      const TaskScope& scope = entry.second;
      const bool outlives_task = scope.kind == SessionKind::ReviewEval || scope.kind == SessionKind::Helper;
      return scope.task_id == task_id && !outlives_task;
    });
  }
  // The waiting mark, pending decisions, grants and cross-task allowance are forgotten here, in
  // that order, once the approval flow keeps them.
  {
    std::lock_guard lock(ai_rebases_mu_);
    if (auto it = ai_rebases_.find(task_id); it != ai_rebases_.end()) ai_rebases_.erase(it);
  }
  {
    std::lock_guard lock(harnesses_mu_);
    if (auto it = harnesses_.find(task_id); it != harnesses_.end()) harnesses_.erase(it);
  }
  // The unnamed-session record is forgotten here once sessions await their names.
  pulse_.forget(task_id);
}

void McpState::mark_ai_rebasing(std::string_view task_id, std::string base) {
  std::lock_guard lock(ai_rebases_mu_);
  ai_rebases_.insert_or_assign(std::string(task_id), std::move(base));
}

bool McpState::is_ai_rebasing(std::string_view task_id) {
  std::lock_guard lock(ai_rebases_mu_);
  return ai_rebases_.find(task_id) != ai_rebases_.end();
}

std::optional<std::string> McpState::take_ai_rebase(std::string_view task_id) {
  std::lock_guard lock(ai_rebases_mu_);
  auto it = ai_rebases_.find(task_id);
  if (it == ai_rebases_.end()) return std::nullopt;
  std::string base = std::move(it->second);
  ai_rebases_.erase(it);
  return base;
}

void McpState::set_session_harness(std::string_view task_id, HarnessId harness) {
  std::lock_guard lock(harnesses_mu_);
  harnesses_.insert_or_assign(std::string(task_id), harness);
  // A new session starts without a read-only notice; that list is forgotten here once the
  // notices are kept.
}

HarnessId McpState::session_harness_id(std::string_view task_id) {
  std::lock_guard lock(harnesses_mu_);
  auto it = harnesses_.find(task_id);
  return it == harnesses_.end() ? HarnessId::Claude : it->second;
}

void McpState::set_port(std::uint16_t port) {
  std::lock_guard lock(port_mu_);
  port_ = port;
}

std::optional<std::uint16_t> McpState::port() {
  std::lock_guard lock(port_mu_);
  return port_;
}

void McpState::set_app_handle(App* app) {
  std::lock_guard lock(app_mu_);
  app_ = app;
}

App* McpState::app_handle() {
  std::lock_guard lock(app_mu_);
  return app_;
}

std::optional<std::string> McpState::url() {
  const auto p = port();
  if (!p) return std::nullopt;
  return "http://127.0.0.1:" + std::to_string(*p) + "/mcp";
}

std::optional<TaskScope> McpState::scope_for(const std::string& token) {
  std::lock_guard lock(tokens_mu_);
  auto it = tokens_.find(token);
  if (it == tokens_.end()) return std::nullopt;
  return it->second;
}

// The tool catalogue is not part of the program yet, so no session is offered a tool.
json::Value McpState::tools(const TaskScope& /*scope*/) { return json::Value(json::Array{}); }

// Without the tool dispatch every name is unknown; the refusal is the dispatch's own.
std::expected<json::Value, StoreError> McpState::call(const TaskScope& /*scope*/, const json::Value& params) {
  const json::Value* name = params.find("name");
  const std::string tool = name != nullptr && name->is_string() ? name->as_string() : std::string();
  return std::unexpected(StoreError::other("unknown tool: " + tool));
}

// The hook endpoint is not part of the program yet: no hook has an answer to give.
json::Value pre_tool_refusal(const std::string& reason) {
  return json::Value::object({{"hookSpecificOutput", json::Value::object({{"hookEventName", "PreToolUse"},
                                                                           {"permissionDecision", "deny"},
                                                                           {"permissionDecisionReason", reason}})}});
}

void McpState::note_index_call(const TaskScope& scope, std::string_view tool) {
  fleet_.count_index_call(scope, tool, calvorine_machine::agent::session::now_ms());
}

std::optional<std::string> McpState::project_of(SessionKind kind, std::string_view task_id) {
  std::lock_guard lock(tokens_mu_);
  for (const auto& [token, scope] : tokens_) {
    if (scope.kind == kind && scope.task_id == task_id) return scope.project_id;
  }
  return std::nullopt;
}

std::optional<json::Value> McpState::hook(const TaskScope& scope, std::string_view body) {
  // The fleet sees every post first; a body that is not JSON is seen as null.
  auto parsed = json::parse(body);
  const json::Value post = parsed ? std::move(*parsed) : json::Value();
  fleet_.observe(scope, post, calvorine_machine::agent::session::now_ms());
  if (auto reason = fleet_.refusal(scope, post)) return pre_tool_refusal(*reason);
  return std::nullopt;
}

std::string McpState::server_version() { return std::string(kServerVersion); }

}  // namespace calvorine_lib::mcp
