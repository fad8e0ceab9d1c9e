// `McpState::hook`: every lifecycle post of an agent program. It feeds the live-agent monitor and
// the activity trail, enforces the guard rails that act before a tool runs, keeps the waiting mark
// and tells the windows, routes permission prompts into the in-app approval flow, captures plans
// and applies the turn-end policy.
#include "tool_server/hook_endpoint.h"

#include <thread>

#include "agent/git_policy.h"
#include "agent/read_only_check.h"
#include "json/source.h"
#include "tool_server/approval.h"
#include "mcp/hooks.h"
#include "tool_server/notices.h"
#include "tool_server/push_gate.h"
#include "tool_server/turn_policies.h"
#include "util/clock.h"
#include "util/log.h"

namespace calvorine_machine::mcp {

namespace json = calvorine_core::json;
namespace read_only = calvorine_machine::agent::read_only;

namespace {

bool coding_kind(SessionKind kind) { return kind == SessionKind::Coding || kind == SessionKind::Full; }

// The mark is stored before the windows are told, so a window that asks for the state on hearing
// the notice finds the new one.
void mark(McpState& state, const TaskScope& scope, bool waiting, std::string_view reason) {
  state.set_waiting(scope.task_id, waiting, reason);
  notify_permission_state(state, scope, waiting, reason);
}

// A new prompt or a finished tool call: the agent works again, whatever its terminal showed.
void working_again(McpState& state, const TaskScope& scope) {
  state.set_screen_wait(scope.task_id, std::nullopt);
  mark(state, scope, false, "agent");
}

// The read-only guard for "Bash" and edit tools; a refusal reply, or none to go on.
std::optional<json::Value> read_only_guard(McpState& state, const TaskScope& scope, const std::string& tool,
                                           const json::Value& post) {
  if (!state.app()) return std::nullopt;
  auto repos = read_only_repos(state, scope.project_id);
  // The guard steps aside when the repositories are unknown or none is read-only.
  if (!repos || repos->empty()) return std::nullopt;
  // Without known places the check still runs, on the repositories alone.
  const auto places = read_only_places(scope.task_id, *repos).value_or(std::vector<std::string>{});
  const read_only::ReadOnly check = read_only::ReadOnly::make(*repos, places);
  const json::Value* input = post.find("tool_input");
  if (input == nullptr || input->is_null()) return std::nullopt;
  const std::string cwd = hooks::string_member(post, "cwd").value_or("/");
  std::optional<std::string> refusal;
  if (tool == "Bash") {
    const auto command = hooks::string_member(*input, "command");
    // A Bash post without a command leaves nothing to judge, so it goes on to the later checks.
    if (!command) return std::nullopt;
    refusal = read_only::bash_refusal(*command, cwd, check);
  } else {
    refusal = read_only::edit_refusal(tool, *input, cwd, check);
  }
  if (!refusal) return std::nullopt;
  return pre_tool_refusal(*refusal);
}

// A Chat command must first pass the git policy, whose refusal ends the check before the push gate
// runs. Other kinds go straight to the push gate.
std::optional<json::Value> shell_checks(McpState& state, const TaskScope& scope, const json::Value& post) {
  if (scope.kind == SessionKind::Chat) {
    std::string command;
    if (const json::Value* input = post.find("tool_input")) command = hooks::string_member(*input, "command").value_or("");
    if (auto verdict = calvorine_machine::agent::git_policy::judge(command)) return pre_tool_refusal(*verdict);
  }
  return push_guard_gate(state, scope, post);
}

// Goes from the cheapest answer to the dearest: calls that need no question, prompts that are only
// marked, a session that reviews its own approvals, an earlier grant, and last a person, for whom
// this request thread blocks. None means that no hook reply is given.
std::optional<json::Value> permission_request(McpState& state, const TaskScope& scope, const std::string& tool,
                                              const json::Value& post) {
  const json::Value* in = post.find("tool_input");
  const json::Value input = in != nullptr ? *in : json::Value();
  if (tool.starts_with("mcp__calvorine")) return allow_response(std::nullopt);
  if (tool == "ExitPlanMode" || tool == "AskUserQuestion") {
    // The waiting mark is all that happens for these two prompts, and Helper sessions go without
    // even that.
    if (scope.kind != SessionKind::Helper) mark(state, scope, true, "agent");
    return std::nullopt;
  }
  // Holds for Coding alone. A Full session shares the coding route but still goes on to the grant
  // check and the person.
  if (scope.kind == SessionKind::Coding && session_reviews_own_approvals(state, scope.task_id)) return std::nullopt;
  if (state.is_granted(scope.task_id, tool, input)) {
    // A call covered by a grant never reaches request_approval, so its decision is recorded here.
    record_tool_call_resolution(state, scope, tool, calvorine_core::domain::ToolCallDecision::AutoAccepted);
    return allow_response(std::nullopt);
  }
  return request_approval(state, scope, tool, input, post);
}

void classifier_denial(McpState& state, const TaskScope& scope, const std::string& tool, const json::Value& post) {
  const json::Value* in = post.find("tool_input");
  const std::string reason =
      hooks::string_member(post, "denial_reason").value_or("Blocked by auto mode's safety classifier");
  notify_classifier_denial(state, scope, tool, in != nullptr ? *in : json::Value(), reason);
}

// A sub-agent's stop does not end the main turn, so it leaves the mark untouched. A pause on
// pending work clears the mark but skips the turn-end policy, which would otherwise treat
// unfinished work as an idle turn.
std::optional<json::Value> end_of_turn(McpState& state, const TaskScope& scope, const json::Value& post) {
  if (hooks::hook_from_sub_agent(post)) return std::nullopt;
  if (hooks::paused_on_pending_work(post)) {
    mark(state, scope, false, "agent");
    return std::nullopt;
  }
  TurnOutcome outcome = handle_idle_turn(state, state, scope, post);
  // When the turn ended on a question the mark is set and any reply in the outcome is dropped.
  // Every other outcome clears the mark and passes its reply on.
  if (outcome.kind == TurnOutcome::Kind::Waiting) {
    mark(state, scope, true, "question");
    return std::nullopt;
  }
  mark(state, scope, false, "agent");
  return outcome.reply;
}

std::optional<json::Value> post_tool(McpState& state, const TaskScope& scope, const json::Value& post) {
  working_again(state, scope);
  // Both texts are worked out before a reply is chosen, because a post gets a single reply: when
  // both are due they are joined by a blank line, the read-only notice first.
  const auto notice = read_only_change_notice(state, scope);
  const bool nudge = progress_nudge_due(state, scope, post);
  if (notice && nudge) return hooks::post_tool_context(*notice + "\n\n" + std::string(hooks::kProgressNudge));
  if (nudge) return hooks::post_tool_context(hooks::kProgressNudge);
  if (notice) return hooks::post_tool_context(*notice);
  return std::nullopt;
}

// Handles Coding and Full sessions. An event not named here, or a branch with nothing to say, ends
// in none.
std::optional<json::Value> coding_route(McpState& state, const TaskScope& scope, const std::string& event,
                                        const std::string& tool, const json::Value& post) {
  if (event == "SessionStart") {
    if (auto id = hooks::string_member(post, "session_id")) state.name_session(scope.task_id, *id);
    return std::nullopt;
  }
  if (event == "Notification") {
    // claude's notices (idle at its prompt, a permission asked) come after the wait they tell of
    // began; a wait already marked keeps what it waits for and its start.
    if (!session_on_standby(state, scope.task_id) && !state.is_waiting(scope.task_id)) mark(state, scope, true, "agent");
    return std::nullopt;
  }
  if (event == "UserPromptSubmit") {
    hooks::turn_began(scope.task_id);
    working_again(state, scope);
    return std::nullopt;
  }
  if (event == "PreToolUse") {
    if (tool == "Bash") return shell_checks(state, scope, post);
    if (tool == "ExitPlanMode") {
      auto reply = submit_plan(state, state, scope, post);
      // Without a reply from submit_plan the plan prompt is still open, so the session is marked
      // as waiting. With a reply the mark is left as it was.
      if (!reply) mark(state, scope, true, "agent");
      return reply;
    }
    // The main agent's own status call passes; only a post from a sub-agent is refused.
    if (tool == "mcp__calvorine__update_status" && hooks::hook_from_sub_agent(post)) {
      return hooks::sub_agent_status_refusal();
    }
    return std::nullopt;
  }
  if (event == "PostToolUse") return post_tool(state, scope, post);
  if (event == "Stop") return end_of_turn(state, scope, post);
  if (event == "PermissionRequest") return permission_request(state, scope, tool, post);
  // A denial has already been made, so it only produces a notice and falls through to none.
  if (event == "PermissionDenied") classifier_denial(state, scope, tool, post);
  return std::nullopt;
}

// Sessions outside Coding and Full get no handling of Stop, Notification or prompt events here, so
// those leave their waiting mark alone.
std::optional<json::Value> other_route(McpState& state, const TaskScope& scope, const std::string& event,
                                       const std::string& tool, const json::Value& post) {
  if (event == "PreToolUse") {
    if (tool == "mcp__calvorine__update_status" && hooks::hook_from_sub_agent(post)) {
      return hooks::sub_agent_status_refusal();
    }
    // Only Chat and Helper shells are checked; the Bash call of another kind on this route goes on
    // without shell_checks.
    if (tool == "Bash" && (scope.kind == SessionKind::Chat || scope.kind == SessionKind::Helper)) {
      return shell_checks(state, scope, post);
    }
    return std::nullopt;
  }
  if (event == "PermissionRequest") return permission_request(state, scope, tool, post);
  if (event == "PermissionDenied") classifier_denial(state, scope, tool, post);
  return std::nullopt;
}

}  // namespace

// The order matters: monitor and trail see the post first, then come the refusals that hold across
// kinds, then the route for the session's kind. The first refusal ends the call. A body that does
// not parse becomes a null value with an empty event name, which matches no branch of either
// route.
std::optional<json::Value> McpState::hook(const TaskScope& scope, std::string_view body) {
  auto parsed = json::parse(body);
  const json::Value post = parsed ? std::move(*parsed) : json::Value();
  const std::string event = hooks::string_member(post, "hook_event_name").value_or("");
  const std::string tool = hooks::string_member(post, "tool_name").value_or("");
  // Held at 0 or above because the monitor takes an unsigned time: -1 would turn into
  // 18446744073709551615.
  const std::int64_t now = std::max<std::int64_t>(0, calvorine_core::util::now_ms());

  // Observed ahead of every refusal, so the monitor also learns of calls that are then turned
  // down.
  fleet_.observe(scope, post, static_cast<std::uint64_t>(now));
  // Taken once, so the test for a callback and the call to it use the same set.
  const SessionServices services = this->services();
  if (event == "PostToolUse" && coding_kind(scope.kind) && services.trail_observe) {
    services.trail_observe(scope.task_id, post, now);
  }
  if (auto reason = fleet_.refusal(scope, post)) return pre_tool_refusal(*reason);
  // Review sessions leave here, so neither the read-only baseline and guard nor the two routes
  // below apply to them.
  if (scope.kind == SessionKind::Review) {
    return services.review_hook ? services.review_hook(scope, event, tool, post) : std::nullopt;
  }
  // The first post of a session only records the read-only baseline.
  if (!has_read_only_baseline(scope.task_id)) (void)read_only_change_notice(*this, scope);
  // Runs ahead of both routes, so a read-only refusal comes before the git policy and the push
  // gate.
  if (event == "PreToolUse" && (tool == "Bash" || read_only::is_edit_tool(tool))) {
    if (auto refusal = read_only_guard(*this, scope, tool, post)) return refusal;
  }
  if (coding_kind(scope.kind)) return coding_route(*this, scope, event, tool, post);
  return other_route(*this, scope, event, tool, post);
}

// Looks for the session id from outside when no hook has delivered it. The detached thread holds
// its own share of the state and copies of the strings, so it may outlive the caller. It tries
// every 500 ms for an hour, at most about 7200 times.
void watch_for_session_id(const std::shared_ptr<McpState>& state, const calvorine_machine::harness::Harness& harness,
                          const std::string& task_id, const std::string& workspace,
                          std::chrono::system_clock::time_point started) {
  const calvorine_machine::harness::Harness* program = &harness;  // drivers live for the whole process
  std::thread([state, program, task_id, workspace, started] {
    const auto clock = state->clock();
    // Deadline and sleeps use the same clock from the state, so they stay in step if that clock is
    // replaced.
    const auto deadline = clock->now() + std::chrono::hours(1);
    while (clock->now() < deadline) {
      clock->sleep_for(std::chrono::milliseconds(500));
      // Checked before each scan, so a session named in the meantime, as by its SessionStart post,
      // ends the search.
      if (!state->session_unnamed(task_id)) return;
      const auto id = program->discover_session_id(workspace, started);
      if (!id) continue;
      // Logged only if this call did the naming; the thread ends either way once an id was found.
      if (state->name_session(task_id, *id)) {
        calvorine_core::util::log_line("mcp: found " + std::string(program->cli_name()) +
                                       "'s session id by scanning — its lifecycle hooks are not running, so "
                                       "in-app approvals are off for this session");
      }
      return;
    }
  }).detach();
}

}  // namespace calvorine_machine::mcp
