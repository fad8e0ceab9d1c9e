/*
 * Holds a shell command that pushes into a guarded repository until a person has decided.
 * push_guard_gate finds the pushes in the command text, matches their git directories against
 * guarded_common_dirs, and asks through ask_person. It returns none when it has nothing to say
 * about the post, a refusal when the push is declined or unanswered, and otherwise an allow answer
 * carrying a rewritten command.
 */
#include "tool_server/push_gate.h"

#include <algorithm>

#include "agent/push_guard.h"
#include "tool_server/approval.h"
#include "mcp/hooks.h"

namespace calvorine_machine::mcp {

namespace json = calvorine_core::json;
namespace fs = std::filesystem;
namespace push_guard = calvorine_machine::agent::push_guard;
using calvorine_core::domain::ToolCallDecision;

// These constants have external linkage because the header declares them extern; without that
// include, const would keep them local to this source.
const std::string_view kPushGuardRule = "Push Guard (this repo asks before every push)";
const std::string_view kPushNobodyAnswered =
    "This push needs the user's approval (Push Guard is on for this repository), and nobody answered. Do not "
    "retry it or push another way — tell the user the push is waiting for them.";
const std::string_view kPushDeclined =
    "The user declined this push in Calvorine (Push Guard is on for this repository). Do not retry it or push "
    "another way; tell the user the push is waiting for them.";
const std::string_view kPushApproved = "Push approved by the user in Calvorine";

// Works with common directories because a repository and its linked worktrees share one, so a push
// from a task's worktree matches the repository it came from. A repository whose common directory
// cannot be found is left out.
std::vector<fs::path> guarded_common_dirs(McpState& state, const std::string& project_id) {
  auto app = state.app();
  if (!app) return {};
  auto repos = app->push_guarded_repos(project_id);
  if (!repos) return {};
  std::vector<fs::path> dirs;
  for (const std::string& repo : *repos) {
    if (auto dir = push_guard::common_dir(repo)) dirs.push_back(*dir);
  }
  return dirs;
}

// The checks run from cheap to costly: the command is parsed before the registry is read, and a
// person is asked last.
std::optional<json::Value> push_guard_gate(McpState& state, const TaskScope& scope, const json::Value& post) {
  const json::Value* input = post.find("tool_input");
  if (input == nullptr) return std::nullopt;
  const auto command = calvorine_machine::mcp::hooks::string_member(*input, "command");
  if (!command) return std::nullopt;
  const std::string cwd = calvorine_machine::mcp::hooks::string_member(post, "cwd").value_or("");
  const std::vector<push_guard::Push> found = push_guard::pushes(*command, cwd);
  if (found.empty() || !state.app()) return std::nullopt;
  const std::vector<fs::path> guarded = guarded_common_dirs(state, scope.project_id);
  // This comes before the test below, so a push of unknown place is held only in a project that
  // guards at least one repository.
  if (guarded.empty()) return std::nullopt;
  // A push whose place cannot be told counts as a push into a guarded repository.
  const bool needs_approval = std::any_of(found.begin(), found.end(), [&](const push_guard::Push& p) {
    if (!p.dir) return true;
    const auto common = push_guard::common_dir(*p.dir);
    return !common || std::find(guarded.begin(), guarded.end(), *common) != guarded.end();
  });
  // One guarded push is enough to hold the whole command, even if its other pushes go elsewhere.
  if (!needs_approval) return std::nullopt;

  auto decision = ask_person(
      state, scope, DecisionOptions::Neither, "tool-approval",
      [&](const std::string& id) {
        notify_tool_approval_request(state, scope, id, "Bash", *input, cwd, std::string(kPushGuardRule),
                                     DecisionOptions::Neither, json::Value());
      },
      [&](const std::string& id) { notify_tool_approval_resolved(state, scope, id); });
  // No answer is kept apart from a refusal: it has its own text, and no resolution is recorded for
  // it.
  if (!decision) return pre_tool_refusal(std::string(kPushNobodyAnswered));
  if (!decision->allowed()) {
    record_tool_call_resolution(state, scope, "Bash", ToolCallDecision::Denied);
    return pre_tool_refusal(std::string(kPushDeclined));
  }
  record_tool_call_resolution(state, scope, "Bash", ToolCallDecision::UserAccepted);
  // Copies the input member by member and replaces just the command, so that other members, such
  // as a timeout, reach the tool unchanged.
  json::Object updated;
  for (const auto& [key, value] : input->as_object()) {
    updated.emplace_back(key, key == "command" ? json::Value(push_guard::approved_command(*command)) : value);
  }
  return json::Value::object(
      {{"hookSpecificOutput", json::Value::object({{"hookEventName", json::Value("PreToolUse")},
                                                   {"permissionDecision", json::Value("allow")},
                                                   {"permissionDecisionReason", json::Value(kPushApproved)},
                                                   {"updatedInput", json::Value::object(std::move(updated))}})}});
}

}  // namespace calvorine_machine::mcp
