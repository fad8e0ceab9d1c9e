/*
 * Answers the hook posts of a Review Session's agent. hook finds the session from the scope and
 * picks by event name; no value means there is nothing to reply. A submitted prompt opens a turn
 * in the registry, whose binding and context are worded by context_line with the labels of
 * task_labels. A tool call about to run goes to write_refusal, which judges edit tools by name and
 * shell commands by scanning them against the session's worktrees.
 */
#include "review_session/hook.h"

#include <algorithm>
#include <memory>

#include "agent/read_only_check.h"
#include "tool_server/tool_state.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "registry/projects.h"
#include "registry/registry.h"
#include "util/clock.h"

namespace calvorine_lib::mcp::review {

namespace json = calvorine_core::json;
using calvorine_machine::mcp::review::ReviewBinding;
using calvorine_machine::mcp::review::ReviewContext;
using calvorine_machine::mcp::review::TaskLabeller;

// The returned function keeps the ledger connection open through a shared pointer, so copies of it
// share one connection, closed with the last of them. Key "AB", number 12 and title "Fix" give
// AB-12 "Fix".
TaskLabeller task_labels(const std::string& project_id) {
  std::string key;
  if (auto reg = store::registry::open()) {
    if (auto project = store::registry::get_project(*reg, project_id)) key = project->key;
  }
  std::shared_ptr<calvorine_core::store::sqlite::Connection> ledger;
  if (auto opened = store::open_ledger(project_id)) {
    ledger = std::make_shared<calvorine_core::store::sqlite::Connection>(std::move(*opened));
  }
  return [key, ledger](const std::string& task_id) -> std::string {
    if (!ledger) return task_id;
    auto task = calvorine_core::store::events::get_task(*ledger, task_id);
    if (!task) return task_id;
    return key + "-" + std::to_string(task->number) + " \"" + task->title + "\"";
  };
}

std::string context_line(const ReviewBinding& binding, const ReviewContext& context) {
  return calvorine_machine::mcp::review::looking_at(context, task_labels(binding.project));
}

std::optional<std::string> write_refusal(const ReviewSessions& sessions, const std::string& id, const std::string& tool,
                                         const json::Value& post) {
  namespace read_only = calvorine_machine::agent::read_only;
  // Decided by name alone, before the session is looked up, so it holds even when the entry is
  // gone.
  if (read_only::is_edit_tool(tool)) return std::string(kWriteRefusal);
  if (tool != "Bash") return std::nullopt;
  const json::Value* input = post.find("tool_input");
  const json::Value* command = input != nullptr ? input->find("command") : nullptr;
  if (command == nullptr || !command->is_string()) return std::nullopt;
  auto entry = sessions.get(id);
  if (!entry || !entry->binding) return std::nullopt;
  std::vector<std::string> worktrees;
  for (const auto& repo : entry->binding->repos) worktrees.push_back(repo.worktree);
  // Git run in any checkout of these repositories counts, so the coding agent's worktree is covered too.
  const auto fence = read_only::ReadOnly::make(worktrees, {});
  std::optional<std::filesystem::path> cwd;
  // Stays absent when the post names no directory as a string; the scan is then run without one.
  if (const json::Value* at = post.find("cwd"); at != nullptr && at->is_string()) cwd = at->as_string();
  if (!read_only::scan(command->as_string(), cwd, 0, fence)) return std::nullopt;
  return std::string(kWriteRefusal);
}

std::optional<json::Value> hook(ReviewSessions& sessions, const calvorine_machine::mcp::TaskScope& scope,
                                const std::string& event, const std::string& tool, const json::Value& post) {
  const auto id = session_of(scope);
  if (!id) return std::nullopt;
  if (event == "SessionStart") {
    const json::Value* session_id = post.find("session_id");
    // A missing, non-string or empty id is skipped, so it cannot replace a name the conversation
    // already has.
    if (session_id != nullptr && session_id->is_string() && !session_id->as_string().empty()) {
      sessions.name_conversation(*id, session_id->as_string());
    }
    return std::nullopt;
  }
  if (event == "UserPromptSubmit") {
    // Clamped at zero, so a clock set before 1970 does not give a negative time.
    auto turn = sessions.begin_turn(*id, std::max<std::int64_t>(0, calvorine_core::util::now_ms()));
    // Without an open turn or its binding there is nothing to describe, and the prompt goes on
    // without added context.
    if (!turn || !turn->first) return std::nullopt;
    return json::Value::object(
        {{"hookSpecificOutput",
          json::Value::object({{"hookEventName", json::Value("UserPromptSubmit")},
                               {"additionalContext", json::Value(context_line(*turn->first, turn->second))}})}});
  }
  if (event == "PreToolUse") {
    auto refusal = write_refusal(sessions, *id, tool, post);
    if (!refusal) return std::nullopt;
    return calvorine_machine::mcp::pre_tool_refusal(*refusal);
  }
  // The agent program names this server's tools "mcp__calvorine__{tool}".
  if (event == "PermissionRequest" && tool.starts_with("mcp__calvorine")) {
    return calvorine_machine::mcp::allow_response(std::nullopt);
  }
  return std::nullopt;
}

}  // namespace calvorine_lib::mcp::review
