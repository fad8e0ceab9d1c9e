// The walker over one run of a tree circuit: node phases, ready steps, deadlines and budget
// watches, carried up the tree by the control kinds' rules. Owned by one advance call; one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "circuit/outcome.h"
#include "circuit/run_state.h"
#include "circuit/tree/node.h"

namespace calvorine_core::circuit_engine::tree {

// A failure made of several: the first failure's code (or "failed"), all reasons joined by spaces.
circuit::Outcome joined(const std::vector<circuit::Outcome>& outcomes);
// Dollars as messages write them: "$5", "$12.50".
std::string format_usd(double amount);

struct Link {
  enum class Kind : std::uint8_t { Child, OnFailure, BeforeRetrying };
  Kind kind = Kind::Child;
  std::string parent{};
  std::size_t index = 0;  // Child only
};

struct Index {
  const circuit::tree::TreeNode* root = nullptr;
  std::unordered_map<std::string, const circuit::tree::TreeNode*> nodes;
  std::unordered_map<std::string, Link> links;
  std::unordered_map<std::string, std::size_t> order;

  // The first node met with an id wins; a later one is not indexed, nor anything below it.
  void add(const circuit::tree::TreeNode& node, std::optional<Link> link);
};

struct Phase {
  enum class Kind : std::uint8_t { Idle, Ready, Running, Active, Interrupting, CleaningUp, Stopped, Done };
  Kind kind = Kind::Idle;
  std::string run_id{};  // Running
  circuit::Outcome outcome{};     // CleaningUp, Done
  bool live() const { return kind != Kind::Idle && kind != Kind::Done; }
  bool is(Kind k) const { return kind == k; }
  bool operator==(const Phase& o) const;
};

struct NodeState {
  std::optional<double> spent{};
  Phase phase{};
  std::vector<std::optional<circuit::Outcome>> child_outcomes{};
  std::vector<circuit::Outcome> failures{};
  std::optional<circuit::Outcome> verdict{};
  std::optional<circuit::Outcome> cleanup_for{};
  std::size_t runs_from = 0;
  std::uint64_t activation = 0;
  std::int64_t started_at = 0;
  std::int64_t finished_at = 0;
  std::uint32_t attempt = 0;
  std::uint32_t round = 0;
  bool timed_out = false;
};

// Set when an end step finished the run: whether it ends as a failure, and why.
struct EndVerdict {
  bool failed = false;
  std::optional<std::string> reason{};
};

class Sim {
 public:
  // Loops that finish at once would recurse without end, and trees come from other machines:
  // one record may cause at most this many activations beyond the tree's size, nested at most
  // this deep. Past either the walk stops and the run shows as stalled.
  static constexpr std::uint64_t kActivationsPerRecord = 1000;
  static constexpr std::uint32_t kMaxNesting = 400;

  Sim(const circuit::tree::TreeNode& root, std::int64_t now);

  std::vector<circuit::StepRun> runs;
  std::vector<circuit::ReadyStep> ready;
  std::vector<circuit::Deadline> deadlines;
  std::vector<std::string> budgets;
  std::optional<circuit::Outcome> outcome;
  std::optional<EndVerdict> ended;
  Index index;
  std::unordered_map<std::string, NodeState> states;
  std::unordered_map<std::string, std::uint32_t> attempts;
  std::int64_t now = 0;
  std::uint64_t activations = 0;
  std::size_t runs_at_reentry = 0;

  const circuit::tree::TreeNode* node(const std::string& id) const;
  NodeState& st(const std::string& id);
  Phase phase(const std::string& id) const;
  void end(const std::string& id, Phase phase);
  void activate(const std::string& id);
  void child_done(const std::string& parent, std::size_t index, circuit::Outcome outcome);
  void parallel(const std::string& id, std::size_t index, circuit::Outcome outcome, std::size_t needed, bool early);
  void retry_again(const std::string& id);
  void finish(const std::string& id, circuit::Outcome outcome);
  void settle(const std::string& id, circuit::Outcome outcome);
  bool has_live_children(const std::string& id) const;
  void supersede_subtree(const std::string& id);
  void interrupt(const std::string& id);
  void wind_down(const std::string& id);

  void stop_walk(const circuit::tree::TreeNode& node, const std::unordered_set<std::string>& keep,
                 const std::string& spare);
  void end_step_run(const std::string& id);
  void collect_node_runs(const circuit::tree::TreeNode& node, std::uint64_t since,
                         std::vector<circuit::NodeRun>& out) const;

  void started(const std::string& leaf, const std::string& step_run_id, std::uint32_t attempt);
  void timed_out(const std::string& id, std::uint32_t attempt);
  void ran_out_of_budget(const std::string& id, std::uint32_t attempt, double spent);
  std::vector<circuit::BudgetWatch> budget_watches() const;

  void reenter(const std::string& id);
  void reopen(const Link& link);

  // The position in `runs` of the first step run with that id (and, when asked, still running);
  // none is runs.size(). Runs are only ever appended, so they are indexed as they come.
  std::size_t find_run(const std::string& id, bool running_only);

  // A new allowance of activations, given before each record is applied.
  void grant_activations();
  // Whether a loop ran past its allowance; the walk then changes nothing more.
  bool exhausted() const { return exhausted_; }

 private:
  void index_runs();
  // Superseding must not rescan every earlier run in long loops: the positions of each step's
  // runs that may not be superseded yet, and the positions of each step run id.
  std::unordered_map<std::string, std::vector<std::size_t>> unsuperseded_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_id_;
  std::size_t indexed_ = 0;
  void supersede_step(const std::string& step_id);

  std::uint64_t allowance_ = 0;
  std::uint32_t nesting_ = 0;
  bool exhausted_ = false;
};

}  // namespace calvorine_core::circuit_engine::tree
