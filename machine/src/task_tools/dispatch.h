// The task tools' entry for one tools/call (gate, routing, chat note, read receipt), the helpers every tool uses, the routes and neighbour services.
// Any tool-server request thread; the routes and neighbour services are guarded by `routes_mutex` (dispatch.cpp).
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/actor.h"
#include "domain/event_payload.h"
#include "domain/task.h"
#include "json/value.h"
#include "mcp/handler.h"
#include "mcp/tool_host.h"
#include "store/error.h"
#include "store/sqlite.h"

namespace calvorine_machine::mcp::tools {

namespace json = calvorine_core::json;
using calvorine_core::store::StoreError;
using Connection = calvorine_core::store::sqlite::Connection;

// A tool's reply text meant for the agent, or the error whose display text the agent reads.
using ToolResult = std::expected<std::string, StoreError>;
// What the caller answers for names the engine does not know (tool name, arguments).
using Extension = std::function<ToolResult(const std::string& name, const json::Value& arguments)>;
// One tool answered by another subsystem (cases, findings, circuit steps, the code index).
using Routed = std::function<ToolResult(ToolHost& host, const TaskScope& scope, const json::Value& arguments)>;

// One tools/call: {"content":[{"type":"text","text":reply}]} or the tool's error.
std::expected<json::Value, StoreError> call(ToolHost& host, const TaskScope& scope, const json::Value& params,
                                            Extension extension);

// The names routed to other subsystems: "submit_case", "answer_finding", "get_findings" (ReviewEval
// only), "submit_task", "submit_answer", "submit_proposal", "submit_verdict", "find_symbol",
// "references", "impact", "repo_map". A name without an entry goes to the extension. Filled once at start-up.
void set_route(const std::string& name, Routed handler);
void clear_routes();

// Neighbouring operations the tools use whose subsystems plug them in at start-up. Each has the
// behaviour stated beside it while unset.
struct Neighbours {
  // The Case gate before a hand-in: a refusal sentence, or none. Unset: none.
  std::function<std::expected<std::optional<std::string>, StoreError>(ToolHost&, const TaskScope&,
                                                                      const calvorine_core::domain::Task&)>
      case_gate;
  // The repositories' cleanup commands before review: the summary to comment, or none. Unset: none.
  std::function<std::expected<std::optional<std::string>, StoreError>(ToolHost&, const TaskScope&)> cleanup;
  // Fills a task JSON's findings from its events. Unset: left as they are.
  std::function<void(json::Value& task, Connection& conn, const calvorine_core::domain::Task& task_value)>
      fill_task_findings;
  // Whether an initiative's driver or the parent's sub-task step schedules the task. Unset: false.
  std::function<bool(ToolHost&, Connection&, const TaskScope&, const calvorine_core::domain::Task&)>
      scheduled_by_a_supervisor;
  // The project's declared checks (the named ones, or all) run in the own task's worktrees and
  // recorded under the agent actor; none when the project declares none. Unset: "the app is not
  // ready to run checks".
  struct ChecksRun {
    struct Failed {
      std::string name;
      std::string repo;
      std::string output_tail;
    };
    std::string summary;  // one line per check run, in run order
    std::vector<Failed> failed;  // the checks that did not pass, in run order
  };
  std::function<std::expected<std::optional<ChecksRun>, StoreError>(ToolHost&, const TaskScope&,
                                                                    const std::vector<std::string>& names)>
      run_checks;
  // Attaches a comment's screenshots and answers the body with their image references. Unset: the body.
  std::function<std::expected<std::string, StoreError>(ToolHost&, const TaskScope&, Connection&,
                                                       const std::string& target, const std::string& body,
                                                       const json::Value& screenshots)>
      attach_screenshots;
  // Records a task's initiative with the sub-task and ended-initiative checks (carrying it down). Unset: refused.
  std::function<std::expected<void, StoreError>(Connection&, const calvorine_core::domain::Actor&, const std::string& task,
                                                const std::optional<std::string>& initiative, std::int64_t now)>
      set_task_initiative;
  // Moves the worktrees of a task that joined an initiative onto its branch. Unset: nothing moves.
  struct Rooted {
    std::vector<std::int64_t> moved;
    std::vector<std::int64_t> cleared;
    std::vector<std::string> notes;
  };
  std::function<std::expected<Rooted, StoreError>(ToolHost&, Connection&, const TaskScope&, const std::string& task)>
      root_joined;
  // Records a task filed from the session's task, as the actor; the initiative it joined, if any. Unset: none.
  std::function<std::expected<std::optional<std::string>, StoreError>(
      Connection&, const calvorine_core::domain::Actor&, const std::string& from_task, const std::string& new_task,
      std::int64_t now)>
      file_spin_off;
};
void set_neighbours(Neighbours neighbours);
Neighbours neighbours();

// The agent actor of the scope: kind agent, id the scope's task id.
calvorine_core::domain::Actor agent_actor(const TaskScope& scope);

// arguments[key] as a string; "missing required argument: {}" otherwise. Not trimmed.
std::expected<std::string, StoreError> arg_str(const json::Value& arguments, std::string_view key);
// arguments[key] when it is a string; none otherwise.
std::optional<std::string> opt_str(const json::Value& arguments, std::string_view key);
std::expected<Connection, StoreError> ledger(ToolHost& host, const TaskScope& scope);
// The task as the session sees it (a chat's staged changes laid over it); none when missing.
std::expected<std::optional<calvorine_core::domain::Task>, StoreError> scoped_task(Connection& conn,
                                                                                 const TaskScope& scope,
                                                                                 std::string_view task_id);
// One event with the agent actor: staged in a chat's open change set, else appended.
std::expected<void, StoreError> write_agent_event(ToolHost& host, const TaskScope& scope, Connection& conn,
                                                  const std::string& task_id,
                                                  const calvorine_core::domain::EventPayload& payload);
// Resolves and checks the target (asking when a Coding session names another task), then writes.
std::expected<std::string, StoreError> append_agent_event(ToolHost& host, const TaskScope& scope,
                                                          const json::Value& arguments, const std::string& tool,
                                                          const std::string& verb,
                                                          const calvorine_core::domain::EventPayload& payload);
// Whether this session's agent created the task; false on any failure.
bool filed_by(Connection& conn, const TaskScope& scope, std::string_view task_id);

// The tools that change task state (a chat's changes to them are staged).
bool is_write_tool(std::string_view name);
// "unknown tool: {}", always.
ToolResult no_other_tools(std::string_view name);
// Whether a `kind` session's call of `name` reaches a handler of the engine's own or an installed
// route; every other name goes to the caller's extension.
bool answered_here(SessionKind kind, std::string_view name);

// The note a chat's write tools append to their replies.
extern const std::string_view kStagedNote;

}  // namespace calvorine_machine::mcp::tools
