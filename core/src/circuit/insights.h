// How a circuit's past runs went, node by node: counts, failure reasons, durations, rounds, spend
// and the node that breaks runs most, in one pass over the runs; the interface receives it as
// JSON. Pure; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/run_state.h"
#include "json/codec.h"

namespace calvorine_core::circuit::insights {

// One past run with the task it belonged to.
struct InsightRun {
  RunState run{};
  std::string task_id{};
  std::int64_t task_number = 0;
  std::string task_title{};
};

struct ReasonCount {
  std::string code{};
  std::string reason{};
  std::uint32_t count = 0;
  bool operator==(const ReasonCount&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ReasonCount)

struct Durations {
  std::uint32_t samples = 0;
  std::int64_t median_ms = 0;
  std::int64_t p90_ms = 0;
  bool operator==(const Durations&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Durations)

struct RoundCount {
  std::uint32_t round = 0;
  std::uint32_t runs = 0;
  bool operator==(const RoundCount&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RoundCount)

struct Spend {
  double usd = 0;
  std::uint32_t runs = 0;
  bool operator==(const Spend&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Spend)

struct FailedRun {
  std::string task_id{};
  std::int64_t task_number = 0;
  std::string task_title{};
  std::string run_id{};
  std::int64_t at = 0;
  std::string code{};
  std::string reason{};
  bool operator==(const FailedRun&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(FailedRun)

struct RootBreaker {
  std::string node_id{};
  std::uint32_t runs = 0;
  bool operator==(const RootBreaker&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RootBreaker)

struct NodeInsight {
  std::string node_id{};
  std::uint32_t reached = 0;
  std::uint32_t succeeded = 0;
  std::uint32_t failed = 0;
  std::uint32_t interrupted = 0;
  std::uint32_t stopped = 0;
  std::uint32_t unfinished = 0;
  std::uint32_t failed_root = 0;
  std::uint32_t on_failure_ran = 0;
  std::vector<ReasonCount> reasons{};    // at most 5
  std::optional<Durations> duration{};
  std::vector<RoundCount> rounds{};      // ascending by round
  std::optional<Spend> spend{};
  std::vector<FailedRun> failures{};     // at most 8, most recent first
  bool operator==(const NodeInsight&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(NodeInsight)

struct CircuitInsights {
  std::string circuit_id{};
  std::uint32_t runs = 0;  // finished runs
  std::uint32_t succeeded = 0;
  std::uint32_t failed = 0;
  std::uint32_t canceled = 0;
  std::uint32_t live = 0;
  std::uint32_t on_earlier = 0;
  std::optional<std::int64_t> first_at{};
  std::optional<std::int64_t> last_at{};
  std::optional<RootBreaker> breaks_most{};
  bool spend_known = false;
  std::vector<NodeInsight> nodes{};  // one per node of the stored tree, in walk order
  bool operator==(const CircuitInsights&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(CircuitInsights)

inline constexpr std::size_t kMaxReasons = 5;
inline constexpr std::size_t kMaxFailures = 8;

// One node's figures while the runs are read.
struct Acc {
  std::uint32_t reached = 0, succeeded = 0, failed = 0, interrupted = 0, stopped = 0, unfinished = 0;
  std::uint32_t failed_root = 0, on_failure_ran = 0;
  std::vector<std::int64_t> durations{};
  std::vector<FailedRun> failures{};
  struct Reason {
    std::uint32_t count = 0;
    std::string reason{};
    std::int64_t latest = 0;
  };
  std::map<std::string, Reason> reasons{};  // by failure code
  std::map<std::uint32_t, std::uint32_t> rounds{};
  double spend = 0;
  std::uint32_t spend_runs = 0;

  NodeInsight into_insight(std::string node_id) &&;
};

// Spend recorded per step run id, in US dollars.
using SpendByStepRun = std::unordered_map<std::string, double>;

// `stored` is the circuit as saved, `inlined` the same with its used circuits inlined (a copy of
// `stored` when inlining failed); `runs` may hold runs of any circuit.
CircuitInsights insights(const Circuit& stored, const Circuit& inlined, const std::vector<InsightRun>& runs,
                         const SpendByStepRun& spend);

// A copy with every agent_session leaf's plan flag cleared: a plan-mode start does not make a new
// version of the circuit.
tree::TreeNode as_written(const tree::TreeNode& node);
// Whether `id` is at or below `node`; when it is, `path` holds the ids from `node` down to it.
bool path_to(const tree::TreeNode& node, std::string_view id, std::vector<std::string>& path);

}  // namespace calvorine_core::circuit::insights
