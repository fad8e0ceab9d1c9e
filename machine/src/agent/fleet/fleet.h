// The live picture of every agent working on this computer, fed by hook posts, code-index calls,
// the processes that really run and the session commands; with the sessions ended in the last hour.
// One instance, shared by request threads, the reconciler and commands; `Fleet::mutex_` guards all of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/codec.h"
#include "json/value.h"
#include "mcp/handler.h"
#include "mcp/index_tools.h"

namespace calvorine_machine::agent::fleet {

enum class RowKind : std::uint8_t { Session, Chat, Review, Ask };
CALVORINE_JSON_ENUM(RowKind, "session", "chat", "review", "ask")

struct RowKey {
  std::string subject;
  RowKind kind = RowKind::Session;
  bool operator==(const RowKey&) const = default;
};

struct RowKeyHash {
  std::size_t operator()(const RowKey& k) const {
    return std::hash<std::string>()(k.subject) * 31 + static_cast<std::size_t>(k.kind);
  }
};

enum class Turn : std::uint8_t { Working, Idle, Background };
CALVORINE_JSON_ENUM(Turn, "working", "idle", "background")

enum class WorkKind : std::uint8_t { Shell, Monitor, Workflow, Wakeup, Other };
CALVORINE_JSON_ENUM(WorkKind, "shell", "monitor", "workflow", "wakeup", "other")

// A task type text to its kind, compared exactly; never wakeup.
WorkKind work_kind_of(std::string_view type);

enum class EndHow : std::uint8_t { Finished, Paused, Stopped, Crashed };
CALVORINE_JSON_ENUM(EndHow, "finished", "paused", "stopped", "crashed")

struct SubAgent {
  std::string agent_id;
  std::optional<std::string> agent_type;
  std::optional<std::string> description;
  std::optional<std::string> tool;
  bool tool_in_flight = false;
  std::uint64_t started_at = 0;
  std::optional<std::uint64_t> ended_at;
  std::uint64_t last_signal_at = 0;
  bool background = false;
  std::optional<std::string> stop_reason;
  bool operator==(const SubAgent&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(SubAgent)

struct BackgroundWork {
  std::string id;
  WorkKind kind = WorkKind::Other;
  std::string description;
  std::optional<std::string> command;
  bool stoppable = false;
  bool operator==(const BackgroundWork&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(BackgroundWork)

struct Launch {
  std::optional<std::string> description;
  std::optional<std::string> subagent_type;
  bool background = false;
  bool operator==(const Launch&) const = default;
};

inline constexpr std::size_t kMaxLaunches = 16;
inline constexpr std::size_t kSubAgentsKept = 200;
inline constexpr std::uint64_t kEndedKeptMs = 3'600'000;

struct LiveRow {
  RowKey key;
  std::string project;
  std::vector<SubAgent> sub_agents;
  std::vector<BackgroundWork> background;
  std::vector<std::string> forgotten;
  std::deque<Launch> launches;
  std::optional<std::string> session_id;
  std::optional<std::string> transcript;
  // The agent program that runs the row ("claude", "codex", "pi"), as its process was last seen.
  std::optional<std::string> harness;
  std::optional<std::string> tool;
  std::optional<std::uint32_t> pid;
  std::uint64_t started_at = 0;
  std::uint64_t last_signal_at = 0;
  mcp::index_tools::IndexCalls index_calls;
  bool tool_in_flight = false;
  bool bound = false;
  std::optional<Turn> turn;

  // The sub-agent with this id, created (and, past 200, an ended one dropped) when it is new.
  SubAgent& sub_agent(const std::string& agent_id, std::uint64_t now);
};

struct EndedRow {
  RowKey key;
  std::string project;
  std::vector<std::string> sub_agents;
  std::optional<std::string> session_id;
  std::uint64_t started_at = 0;
  std::uint64_t ended_at = 0;
  EndHow how = EndHow::Finished;
  // The program the row ran, for reading its transcripts once the session is gone.
  std::optional<std::string> harness;
  bool operator==(const EndedRow&) const = default;
};

struct LiveProcess {
  RowKey key;
  std::optional<std::string> project;
  std::optional<std::string> session_id;
  std::optional<std::uint32_t> pid;
  std::uint64_t started_at = 0;
  // The agent program that runs it; none leaves what the row last held.
  std::optional<std::string> harness;
};

// The text shown for a tool call: the name (outside servers' tools as "tool (server)") and the
// first line of the input's telling field, cut to 80 characters.
std::string tool_label(std::string_view name, const calvorine_core::json::Value* input);

// Takes the queued launch that fits a starting sub-agent of `type` (or the oldest).
std::optional<Launch> take_launch(std::deque<Launch>& launches, const std::optional<std::string>& type);

// The key's value when it is a text.
std::optional<std::string> str_field(const calvorine_core::json::Value& value, std::string_view key);

// Appends the ended form of `row` to `ended`.
void close(std::deque<EndedRow>& ended, LiveRow row, EndHow how, std::uint64_t now);

// The row kind a session kind is tracked under; none for untracked kinds.
std::optional<RowKind> row_kind_of(mcp::SessionKind kind);

class Fleet {
 public:
  void observe(const mcp::TaskScope& scope, const calvorine_core::json::Value& post, std::uint64_t now);
  std::optional<std::string> refusal(const mcp::TaskScope& scope, const calvorine_core::json::Value& post) const;
  void count_index_call(const mcp::TaskScope& scope, std::string_view tool, std::uint64_t now);
  std::vector<LiveRow> rows() const;
  bool is_idle(const RowKey& key) const;
  bool was_working(const RowKey& key) const;
  bool stop_sub_agent(const RowKey& key, const std::string& agent_id, const std::string& reason);
  std::optional<std::pair<BackgroundWork, std::optional<std::uint32_t>>> background_work(const RowKey& key,
                                                                                          const std::string& work_id) const;
  void forget_background(const RowKey& key, const std::string& work_id);

  void reconcile(const std::vector<LiveProcess>& processes, std::uint64_t now);
  void note_end(RowKey key, EndHow how);
  std::vector<EndedRow> recently_ended(std::uint64_t now) const;

 private:
  LiveRow& row_for(const RowKey& key, const std::string& project, std::uint64_t now);

  mutable std::mutex mutex_;  // guards ended_, live_ and noted_
  std::deque<EndedRow> ended_;
  std::unordered_map<RowKey, LiveRow, RowKeyHash> live_;
  std::unordered_map<RowKey, EndHow, RowKeyHash> noted_;
};

}  // namespace calvorine_machine::agent::fleet
