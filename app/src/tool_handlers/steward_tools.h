// The Steward's tool dispatcher and its own tools: the gates of state and plan, the wake note,
// the reach rule over the shared task tools, member starts, order and groups, cancelling and
// releasing, plans and proposals, Model Choices, the briefing and filing. Any tool-server request
// thread; the only shared memory is the wake-note map behind its own mutex (steward_tools.cpp).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/actor.h"
#include "domain/initiative_fold.h"
#include "domain/initiative_values.h"
#include "domain/task.h"
#include "harness/harness_id.h"
#include "json/value.h"
#include "wake/wake.h"
#include "store/sqlite.h"
#include "tool_server/tool_state.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::mcp::steward {

using calvorine_core::domain::Actor;
using calvorine_core::domain::Initiative;
using calvorine_core::domain::ModelChoice;
using calvorine_core::domain::Task;
using calvorine_core::store::sqlite::Connection;
using calvorine_machine::harness::HarnessId;
using calvorine_machine::mcp::McpState;
using calvorine_machine::mcp::StoreError;
using calvorine_machine::mcp::TaskScope;
using Answer = std::expected<std::string, StoreError>;
// Runs call parameters through the shared tool dispatcher as the Steward's scope.
using PassThrough = std::function<std::expected<calvorine_core::json::Value, StoreError>(
    const calvorine_core::json::Value& params)>;

// One tools/call of a Steward session: a tool result with one text, or the refusal. `app` (may be
// null) runs the follow-ups on threads of their own once the answer is made.
std::expected<calvorine_core::json::Value, StoreError> call(App* app, McpState& state, const TaskScope& scope,
                                                            const calvorine_core::json::Value& params,
                                                            const PassThrough& pass_through);
// The Steward's own names the dispatcher answers (the listing offers them).
bool handles(std::string_view name);

// What the Steward logged with `log_wake` during the current Wake: the Wake's own record of it.
using WakeNote = calvorine_lib::wake::WakeNote;
// Removes and answers the initiative's note; none when the Steward logged nothing.
std::optional<WakeNote> take_note(std::string_view initiative_id);

// The refusal of a change while the initiative is Paused, Claimed, Reached or Abandoned; none
// while it is Draft or Active.
std::optional<std::string> closed_refusal(const Initiative& initiative);
// The refusal of a change while no Initiative Plan is approved; none once one is.
std::optional<std::string> unplanned_refusal(const Initiative& initiative);

// Succeeds when the Steward may apply the shared tool `tool` to the task in `task_id`.
std::expected<void, StoreError> reach(Connection& conn, const Initiative& initiative, std::string_view tool,
                                      const calvorine_core::json::Value& arguments);

// A task by id, label ("VOQ-12") or number ("12", "#12").
std::expected<Task, StoreError> named_task(Connection& conn, std::string_view text);
// The required text argument `key` resolved as a task.
std::expected<Task, StoreError> task_arg(Connection& conn, const calvorine_core::json::Value& arguments,
                                         std::string_view key);
// The project's key; "TASK" when the project cannot be read.
std::string project_key(McpState& state, const std::string& project_id);
std::int64_t now_millis();
// " You now have {} open tasks you filed, past the limit …", or empty.
std::string past_limit_note(Connection& conn, const Initiative& initiative);

// A driver step for the initiative on a detached thread; nothing without `app`.
void drive(App* app, const std::string& project_id, const std::string& initiative_id);
// Starts the named member on a detached thread; nothing without `app`.
void start(App* app, const std::string& project_id, const std::string& initiative_id, const std::string& task_id);

// ---- members: start, order, groups, cancel, release ----

struct Started {
  std::string answer;
  std::string task_id;
};
std::expected<Started, StoreError> start_task(McpState& state, const std::string& project_id, Connection& conn,
                                              const Actor& actor, const Initiative& initiative,
                                              const calvorine_core::json::Value& arguments);
Answer start_order(Connection& conn, std::string_view key, const std::string& initiative_id, const Actor& actor,
                   const calvorine_core::json::Value& arguments);
Answer keep_apart(Connection& conn, std::string_view key, const std::string& initiative_id, const Actor& actor,
                  const calvorine_core::json::Value& arguments);
Answer cancel(McpState& state, const std::string& project_id, Connection& conn, const Actor& actor,
              const Initiative& initiative, const calvorine_core::json::Value& arguments);
Answer release(McpState& state, const std::string& project_id, Connection& conn, const Actor& actor,
               const Initiative& initiative, const calvorine_core::json::Value& arguments);

// ---- plans and proposals ----

Answer submit_plan(Connection& conn, const Actor& actor, const Initiative& initiative,
                   const calvorine_core::json::Value& arguments);
Answer propose(Connection& conn, const Actor& actor, const Initiative& initiative,
               const std::optional<std::string>& project_agent, const calvorine_core::json::Value& arguments);
// A proposed change in words, tasks by label.
std::string change_line(Connection& conn, std::string_view key, const calvorine_core::domain::ProposedChange& change);
// The answer with one sentence per `depends_on` entry, each ordered through `add_dependency`.
std::string order_filing(const std::string& task_id, const calvorine_core::json::Value& arguments,
                         const PassThrough& pass_through, std::string answer);

// ---- Model Choices ----

// The choice the arguments ask for, or the refusal's sentence.
std::expected<ModelChoice, std::string> model_choice_for(const std::optional<std::string>& task_agent,
                                                         const std::optional<std::string>& project_agent,
                                                         const calvorine_core::json::Value& arguments);
// The agent's aliases, then its stored catalogue's models not among them.
std::vector<std::string> known_models(HarnessId agent);
std::string models_menu();
// The briefing's "## Models" section for the project's agent.
std::string models_section(const std::optional<std::string>& project_agent);
std::string choice_line(const ModelChoice& choice);
ModelChoice current_choice(const Task& task);
// The agent set for the project; none when none is set or the registry cannot be read.
std::optional<std::string> project_harness(const std::string& project_id);
Answer set_model(McpState& state, const std::string& project_id, Connection& conn, const Actor& actor,
                 const calvorine_core::json::Value& arguments);

// ---- the briefing and filing ----

// The Steward's briefing; `spent` stands in for the initiative's own spend when given. Only the
// members' read fails it.
std::expected<std::string, StoreError> describe(Connection& conn, std::string_view key, const Initiative& initiative,
                                                std::optional<std::uint64_t> spent);
struct Filed {
  std::string answer;
  std::optional<std::string> task_id;  // none when the filing became a proposal
};
// `create_task`: files a member as the Steward's, unless the judgement service finds it likely
// overlaps open work outside the initiative (`app`, may be null, holds the service's key).
std::expected<Filed, StoreError> file_task(App* app, McpState& state, const TaskScope& scope, Connection& conn,
                                           const Actor& actor, const Initiative& initiative,
                                           const calvorine_core::json::Value& arguments);

}  // namespace calvorine_lib::mcp::steward
