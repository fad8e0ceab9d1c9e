// The application side of the Agents page and the menu-bar counts: gathering the agent processes
// that run, reconciling the fleet with them, counting rows, the stop commands and the session-exit
// note. Holds no state or lock of its own; every call takes only the components' own locks, one at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/fleet/fleet.h"
#include "agent/session/conversation.h"
#include "agent/session/headless.h"
#include "agent/session/live_run.h"
#include "agent/session/session_manager.h"
#include "agents/costs.h"
#include "mcp/handler.h"
#include "store/error.h"

namespace calvorine_lib::agents {

namespace fleet = calvorine_machine::agent::fleet;
namespace session = calvorine_machine::agent::session;

// The driver of a row as the page shows it: its id text, whether it reports sub-agents, and its
// transcripts for the costs (none: no costs).
struct HarnessView {
  std::string id = "claude";
  bool reports_sub_agents = true;
  const TranscriptDriver* transcripts = nullptr;
};

// What the page reads and stops, as the application state holds it.
struct Sources {
  // The driver the tool server recorded for a task's session; `claude` for every other row.
  std::function<HarnessView(const std::string&)> session_harness;
  // The driver of a recorded id ("claude", "codex", "pi"): an ended session's, once the tool server
  // has forgotten it.
  std::function<HarnessView(const std::string&)> harness_named;
  HarnessView claude;
  const session::SessionManager* task_sessions = nullptr;
  session::HeadlessRegistry* headless = nullptr;
  fleet::Fleet* fleet = nullptr;
  // The live conversation turns; the process-wide map unless a test replaces it.
  std::function<std::vector<session::LiveRun>()> turns = session::live_conversation_turns;
  // The tool server's project of a token of that kind for the subject; none when no token matches.
  std::function<std::optional<std::string>(calvorine_machine::mcp::SessionKind, const std::string&)> project_of;
  // Whether the task's session waits for the user's decision.
  std::function<bool(const std::string&)> is_waiting;
  // Why it waits (the tool server's reason) and what its terminal showed; none: it does not.
  std::function<std::optional<std::pair<std::string, std::optional<std::string>>>(const std::string&)> waiting_why;
  std::function<void(const std::string&)> revoke_token;
};

// A live process with its optional label (a review run's kind).
using Labelled = std::pair<fleet::LiveProcess, std::optional<std::string>>;

std::vector<Labelled> live_processes(const Sources& sources);
void reconcile(const Sources& sources);

struct Counts {
  std::uint64_t working = 0;
  std::uint64_t waiting = 0;
  std::uint64_t quiet = 0;
  std::uint64_t idle = 0;
  std::uint64_t background = 0;
  bool operator==(const Counts&) const = default;
  // "2 waiting on you · 1 idle", or "No agents running here".
  std::string line() const;
};

// A row whose last signal is older than this counts as quiet.
inline constexpr std::uint64_t kQuietAfterMs = 600'000;

Counts counts(const Sources& sources, std::uint64_t now);

calvorine_core::store::Result<fleet::RowKind> row_kind(const std::string& text);

inline constexpr const char* kSubAgentStopMessage =
    "Calvorine: the user stopped you from the Agents page. Make no more tool calls. Finish now: tell the "
    "agent that launched you what you did and found so far, and that you were stopped before you were done.";

struct SubAgentRow {
  fleet::SubAgent sub;
  double cost_usd = 0;
};

struct AgentRow {
  fleet::RowKind kind = fleet::RowKind::Session;
  std::string subject;
  std::string project_id;
  std::optional<std::string> review_kind;
  std::string harness;
  bool reports_sub_agents = false;
  std::uint64_t started_at = 0;
  std::optional<fleet::Turn> turn;
  bool waiting = false;
  // Written after "waiting" as "waitingReason" and "waitingDetail", only while the row waits.
  std::optional<std::string> waiting_reason;
  std::optional<std::string> waiting_detail;
  std::uint64_t last_signal_at = 0;
  std::optional<std::string> tool;
  bool tool_in_flight = false;
  double cost_usd = 0;
  std::vector<SubAgentRow> sub_agents;
  std::vector<fleet::BackgroundWork> background;
  calvorine_machine::mcp::index_tools::IndexCalls index_calls;
};

struct EndedAgent {
  fleet::RowKind kind = fleet::RowKind::Session;
  std::string subject;
  std::string project_id;
  fleet::EndHow how = fleet::EndHow::Finished;
  std::uint64_t started_at = 0;
  std::uint64_t ended_at = 0;
  double cost_usd = 0;
};

struct AgentsSnapshot {
  std::uint64_t now = 0;
  std::uint64_t quiet_after_ms = kQuietAfterMs;
  std::vector<AgentRow> rows;
  std::vector<EndedAgent> ended;
};

// The page's JSON, keys in the page's order.
void write_json(std::string& out, const SubAgentRow& row);
void write_json(std::string& out, const AgentRow& row);
void write_json(std::string& out, const EndedAgent& row);
void write_json(std::string& out, const AgentsSnapshot& snapshot);

AgentRow describe(const Sources& sources, const fleet::LiveRow& row, const std::optional<std::string>& label);
// Reconciles with the processes that run now, then reads the live rows (oldest first) and the
// rows ended within the hour (newest first).
AgentsSnapshot agents_snapshot(const Sources& sources);

bool agents_stop_ask(const Sources& sources, const std::string& task_id);
calvorine_core::store::Result<void> agents_stop_sub_agent(const Sources& sources, const std::string& kind,
                                                          const std::string& subject, const std::string& agent_id);
calvorine_core::store::Result<void> agents_stop_background(const Sources& sources, const std::string& kind,
                                                           const std::string& subject, const std::string& work_id);
void note_session_exit(const Sources& sources, const std::string& task_id, std::optional<std::uint64_t> generation,
                       const std::string& reason);
bool session_is_idle(const Sources& sources, const std::string& task_id);

}  // namespace calvorine_lib::agents
