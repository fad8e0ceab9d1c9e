/*
 * Sums up the runs of one circuit into totals and a set of figures for each node of its stored
 * tree. insights() lists the stored nodes, keeps one Acc beside each by position, and goes through
 * the circuit's runs from oldest to newest, adding what each run's node states, step runs and
 * spend show. Acc::into_insight then turns each accumulator into its sorted and shortened result.
 * Running runs are only counted as live, and runs without a tree add to the totals but not to the
 * nodes.
 */
#include "circuit/insights.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "json/record.h"

namespace calvorine_core::json {

namespace ci = circuit::insights;
template <>
constexpr auto record<ci::ReasonCount> =
    record_def("ReasonCount", field("code", &ci::ReasonCount::code), field("reason", &ci::ReasonCount::reason),
               field("count", &ci::ReasonCount::count));
template <>
constexpr auto record<ci::Durations> =
    record_def("Durations", field("samples", &ci::Durations::samples), field("medianMs", &ci::Durations::median_ms),
               field("p90Ms", &ci::Durations::p90_ms));
template <>
constexpr auto record<ci::RoundCount> =
    record_def("RoundCount", field("round", &ci::RoundCount::round), field("runs", &ci::RoundCount::runs));
template <>
constexpr auto record<ci::Spend> = record_def("Spend", field("usd", &ci::Spend::usd), field("runs", &ci::Spend::runs));
template <>
constexpr auto record<ci::FailedRun> = record_def(
    "FailedRun", field("taskId", &ci::FailedRun::task_id), field("taskNumber", &ci::FailedRun::task_number),
    field("taskTitle", &ci::FailedRun::task_title), field("runId", &ci::FailedRun::run_id),
    field("at", &ci::FailedRun::at), field("code", &ci::FailedRun::code), field("reason", &ci::FailedRun::reason));
template <>
constexpr auto record<ci::RootBreaker> =
    record_def("RootBreaker", field("nodeId", &ci::RootBreaker::node_id), field("runs", &ci::RootBreaker::runs));
template <>
constexpr auto record<ci::NodeInsight> = record_def(
    "NodeInsight", field("nodeId", &ci::NodeInsight::node_id), field("reached", &ci::NodeInsight::reached),
    field("succeeded", &ci::NodeInsight::succeeded), field("failed", &ci::NodeInsight::failed),
    field("interrupted", &ci::NodeInsight::interrupted), field("stopped", &ci::NodeInsight::stopped),
    field("unfinished", &ci::NodeInsight::unfinished), field("failedRoot", &ci::NodeInsight::failed_root),
    field("onFailureRan", &ci::NodeInsight::on_failure_ran), field("reasons", &ci::NodeInsight::reasons),
    field("duration", &ci::NodeInsight::duration).omit_none().or_default(),
    field("rounds", &ci::NodeInsight::rounds), field("spend", &ci::NodeInsight::spend).omit_none().or_default(),
    field("failures", &ci::NodeInsight::failures));
template <>
constexpr auto record<ci::CircuitInsights> = record_def(
    "CircuitInsights", field("circuitId", &ci::CircuitInsights::circuit_id),
    field("runs", &ci::CircuitInsights::runs), field("succeeded", &ci::CircuitInsights::succeeded),
    field("failed", &ci::CircuitInsights::failed), field("canceled", &ci::CircuitInsights::canceled),
    field("live", &ci::CircuitInsights::live), field("onEarlier", &ci::CircuitInsights::on_earlier),
    field("firstAt", &ci::CircuitInsights::first_at).omit_none().or_default(),
    field("lastAt", &ci::CircuitInsights::last_at).omit_none().or_default(),
    field("breaksMost", &ci::CircuitInsights::breaks_most).omit_none().or_default(),
    field("spendKnown", &ci::CircuitInsights::spend_known), field("nodes", &ci::CircuitInsights::nodes));

}  // namespace calvorine_core::json

namespace calvorine_core::circuit::insights {

CALVORINE_JSON_RECORD_IMPL(ReasonCount)
CALVORINE_JSON_RECORD_IMPL(Durations)
CALVORINE_JSON_RECORD_IMPL(RoundCount)
CALVORINE_JSON_RECORD_IMPL(Spend)
CALVORINE_JSON_RECORD_IMPL(FailedRun)
CALVORINE_JSON_RECORD_IMPL(RootBreaker)
CALVORINE_JSON_RECORD_IMPL(NodeInsight)
CALVORINE_JSON_RECORD_IMPL(CircuitInsights)

using tree::Control;
using tree::TreeNode;

namespace {

using States = std::unordered_map<std::string_view, const NodeRun*>;

// Gives null for a node the run has no state for, which callers take as not reached.
const NodeRun* state_of(const States& states, std::string_view id) {
  auto it = states.find(id);
  return it == states.end() ? nullptr : it->second;
}

bool has_state(const States& states, std::string_view id) { return states.contains(id); }

// The node whose failure broke a failed run, in the run's own tree.
const TreeNode* breaking_node(const TreeNode& root, const States& states) {
  // Without a state for the root there is nothing to follow, so no node is blamed.
  const NodeRun* root_state = state_of(states, root.id());
  if (!root_state) return nullptr;
  auto failed = [&](const TreeNode& n) {
    const NodeRun* s = state_of(states, n.id());
    return s && s->status == NodeStatus::Failed;
  };
  if (root_state->status == NodeStatus::Failed) {
    const TreeNode* at = &root;
    // Follows the failure down from the root: the first failed child is taken, and before() only
    // if no child failed. It ends at a leaf or at a node with no failed part, which then is the
    // breaking node itself. With a failed root, a succeeded child a and a failed child b whose
    // leaf c failed, the answer is c.
    while (!at->is_leaf) {
      const TreeNode* next = nullptr;
      for (const TreeNode& k : at->children()) {
        if (failed(k)) {
          next = &k;
          break;
        }
      }
      if (!next) {
        if (const TreeNode* b = at->before(); b && failed(*b)) next = b;
      }
      if (!next) break;
      at = next;
    }
    return at;
  }
  // A stopped root has no failed child to follow; the run was broken by an end step with a failure
  // outcome that was itself carried out.
  if (root_state->status == NodeStatus::Stopped) {
    const TreeNode* found = nullptr;
    root.walk([&](const TreeNode& n) {
      // The walk carries on after a match, so this test is what keeps the first such leaf in walk
      // order.
      if (found || !n.is_leaf) return;
      const auto* end = n.step.kind.get_if<StepKind::End>();
      if (!end || end->outcome != RunOutcome::Failure) return;
      const NodeRun* s = state_of(states, n.id());
      if (s && s->status == NodeStatus::Succeeded) found = &n;
    });
    return found;
  }
  return nullptr;
}

bool is_counting(const TreeNode& n) {
  return n.is(Control::Kind::Retry) || n.is(Control::Kind::Repeat) || n.is(Control::Kind::RepeatUntilFails);
}

std::int64_t at_rank(const std::vector<std::int64_t>& sorted, double share) {
  const auto n = static_cast<double>(sorted.size());
  // Nearest rank, always a value that was really measured: 10 samples at 0.9 give rank 9, so
  // sorted[8], and 4 samples at 0.5 give rank 2, the lower of the middle pair. The list must be
  // sorted and not empty, as the clamp to 1 through size needs at least one element.
  auto rank = static_cast<std::size_t>(std::ceil(n * share));
  rank = std::clamp<std::size_t>(rank, 1, sorted.size());
  return sorted[rank - 1];
}

}  // namespace

// Clears `plan` on the agent sessions of a copy, so that two trees differing only there compare as
// equal. The leaf pointers lead into that copy and the given node stays as it was.
TreeNode as_written(const TreeNode& node) {
  TreeNode copy = node;
  std::vector<Step*> leaves;
  copy.collect_leaves_mut(leaves);
  for (Step* s : leaves)
    if (auto* k = s->kind.get_if<StepKind::AgentSession>()) k->plan = false;
  return copy;
}

// On success `path` holds the ids from the starting node down to `id`, both included; on failure
// each level takes its own id off again, leaving `path` as it was given.
bool path_to(const TreeNode& node, std::string_view id, std::vector<std::string>& path) {
  path.push_back(node.id());
  if (node.id() == id) return true;
  for (const TreeNode* sub : node.subnodes())
    if (path_to(*sub, id, path)) return true;
  path.pop_back();
  return false;
}

// Uses up the accumulator: failures are moved out and the durations sorted in place, so call it
// once, after the last run has been added.
NodeInsight Acc::into_insight(std::string node_id) && {
  NodeInsight out;
  out.node_id = std::move(node_id);
  out.reached = reached;
  out.succeeded = succeeded;
  out.failed = failed;
  out.interrupted = interrupted;
  out.stopped = stopped;
  out.unfinished = unfinished;
  out.failed_root = failed_root;
  out.on_failure_ran = on_failure_ran;
  std::vector<std::pair<const std::string*, const Reason*>> rs;
  rs.reserve(reasons.size());
  for (const auto& [code, r] : reasons) rs.emplace_back(&code, &r);
  // Most frequent first, then most recent, then by code. Codes are unique keys, so the order is
  // fully settled and doesn't depend on how the map is iterated.
  std::sort(rs.begin(), rs.end(), [](const auto& a, const auto& b) {
    if (a.second->count != b.second->count) return a.second->count > b.second->count;
    if (a.second->latest != b.second->latest) return a.second->latest > b.second->latest;
    return *a.first < *b.first;
  });
  for (std::size_t i = 0; i < rs.size() && i < kMaxReasons; ++i)
    out.reasons.push_back(ReasonCount{*rs[i].first, rs[i].second->reason, rs[i].second->count});
  std::sort(failures.begin(), failures.end(), [](const FailedRun& a, const FailedRun& b) {
    if (a.at != b.at) return a.at > b.at;
    return a.run_id < b.run_id;
  });
  // Cut only after sorting, so that the newest failures are the ones kept.
  if (failures.size() > kMaxFailures) failures.resize(kMaxFailures);
  out.failures = std::move(failures);
  // Leaves the duration unset when nothing was measured, which also meets at_rank's need for a
  // non-empty list.
  if (!durations.empty()) {
    std::sort(durations.begin(), durations.end());
    out.duration = Durations{static_cast<std::uint32_t>(durations.size()), at_rank(durations, 0.5),
                             at_rank(durations, 0.9)};
  }
  for (const auto& [round, count] : rounds) out.rounds.push_back(RoundCount{round, count});
  // Tests the number of runs, not the amount, so a known spend of zero is still reported.
  if (spend_runs > 0) out.spend = Spend{spend, spend_runs};
  return out;
}

// `stored` supplies the circuit id and the nodes to report on; `inlined` is used only as the
// current shape that each run's tree is compared with.
CircuitInsights insights(const Circuit& stored, const Circuit& inlined, const std::vector<InsightRun>& runs,
                         const SpendByStepRun& spend) {
  CircuitInsights out;
  out.circuit_id = stored.id;
  // 1. The stored nodes in walk order, indexed by id (the first of a repeated id).
  std::vector<const TreeNode*> nodes;
  std::unordered_map<std::string_view, std::size_t> index;
  if (stored.is_tree()) {
    stored.tree->walk([&](const TreeNode& n) {
      // The index keeps the first position of a repeated id while `nodes` takes every node, so a
      // position in `nodes` is also the node's position in `acc`. The keys and pointers borrow
      // from `stored`.
      index.emplace(n.id(), nodes.size());
      nodes.push_back(&n);
    });
  }
  std::vector<Acc> acc(nodes.size());
  // 2. The current shape.
  std::optional<TreeNode> current;
  if (inlined.is_tree()) current = as_written(*inlined.tree);
  // 3. This circuit's runs, oldest first.
  std::vector<const InsightRun*> mine;
  for (const InsightRun& r : runs)
    if (r.run.circuit_id == stored.id) mine.push_back(&r);
  // The order matters below: the first run sets first_at, each later one overwrites last_at, and
  // the newest failure leaves its reason text. Runs with equal start times keep their given order.
  std::stable_sort(mine.begin(), mine.end(),
                   [](const InsightRun* a, const InsightRun* b) { return a->run.started_at < b->run.started_at; });

  std::vector<std::string> path;
  std::unordered_set<std::string_view> subtree;
  for (const InsightRun* ir : mine) {
    const RunState& run = ir->run;
    if (run.status == RunStatus::Running) {
      ++out.live;
      // Leaves before ++out.runs, so a live run is in neither the run total nor the node figures.
      continue;
    }
    const TreeNode* root = run.circuit.is_tree() ? &*run.circuit.tree : nullptr;
    switch (run.status) {
      case RunStatus::Completed:
        ++out.succeeded;
        break;
      case RunStatus::Canceled:
        ++out.canceled;
        break;
      default: {
        // A failed or stalled run whose root never finished was stopped from outside.
        const NodeRun* root_state = nullptr;
        if (root) {
          for (const NodeRun& n : run.nodes) {
            if (n.node_id == root->id()) {
              root_state = &n;
              break;
            }
          }
        }
        // Such a run counts as canceled although its status says failed or stalled. If the run has
        // no tree, or no state for its root, it counts as failed.
        const bool open =
            root_state && (root_state->status == NodeStatus::Running || root_state->status == NodeStatus::CleaningUp);
        ++(open ? out.canceled : out.failed);
        break;
      }
    }
    ++out.runs;
    if (!out.first_at) out.first_at = run.started_at;
    out.last_at = run.started_at;
    // A run is on an earlier shape when just one side has a tree, or when both have one and they
    // differ after as_written. If neither has a tree, the run is not counted here.
    if (root == nullptr ? current.has_value() : (!current || as_written(*root) != *current)) ++out.on_earlier;
    if (!root) continue;
    States states;
    for (const NodeRun& n : run.nodes) states[n.node_id] = &n;
    std::optional<std::size_t> failed_root;
    // Stalled runs are left out, so they raise the failed total without blaming a node.
    if (run.status == RunStatus::Failed) {
      if (const TreeNode* b = breaking_node(*root, states)) {
        path.clear();
        if (path_to(*root, b->id(), path)) {
          // Climbs from the breaking node towards the root until an id is known in the stored
          // tree. If the path is root, call, inner and only the first two are stored, the failure
          // is charged to call.
          for (auto it = path.rbegin(); it != path.rend(); ++it) {
            if (auto f = index.find(*it); f != index.end()) {
              failed_root = f->second;
              break;
            }
          }
        }
      }
    }
    if (states.empty()) continue;
    // Dates the run's failures by its finish, or by its start when no finish is recorded.
    const std::int64_t time = run.finished_at.value_or(run.started_at);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const TreeNode& node = *nodes[i];
      const NodeRun* s = state_of(states, node.id());
      if (!s) continue;
      Acc& a = acc[i];
      // Counted once per run, whatever the node's state there, so the status counts below add up
      // to `reached`.
      ++a.reached;
      switch (s->status) {
        case NodeStatus::Running:
        case NodeStatus::CleaningUp:
          ++a.unfinished;
          break;
        case NodeStatus::Succeeded:
          ++a.succeeded;
          break;
        case NodeStatus::Failed:
          ++a.failed;
          break;
        case NodeStatus::Interrupted:
          ++a.interrupted;
          break;
        case NodeStatus::Stopped:
          ++a.stopped;
          break;
      }
      if (s->status == NodeStatus::Failed) {
        std::string code = s->code.value_or("failed");
        std::string reason = s->reason.value_or("");
        Acc::Reason& r = a.reasons[code];
        ++r.count;
        // Overwritten on each failure; as runs come oldest first, the text shown for a code is
        // that of the most recently started run.
        r.reason = reason;
        r.latest = std::max(r.latest, time);
        // Comes last in this block because it moves `code` and `reason`, which the lines above
        // still read.
        a.failures.push_back(
            FailedRun{ir->task_id, ir->task_number, ir->task_title, run.run_id, time, std::move(code), std::move(reason)});
      }
      const bool ended = s->status == NodeStatus::Succeeded || s->status == NodeStatus::Failed ||
                         s->status == NodeStatus::Interrupted;
      // Stopped and unfinished nodes give no sample, since they didn't run to an end of their own.
      // A finish before the start counts as 0: start 500 and finish 480 would otherwise give -20.
      if (ended && s->started_at && s->finished_at) a.durations.push_back(std::max<std::int64_t>(*s->finished_at - *s->started_at, 0));
      if (is_counting(node)) ++a.rounds[s->round];
      // Looked up in the tree the run was made with, because its cleanup node and leaves may
      // differ from those of the stored circuit.
      const TreeNode* in_run = root->find(node.id());
      if (in_run) {
        if (const TreeNode* cleanup = in_run->cleanup(); cleanup && has_state(states, cleanup->id())) ++a.on_failure_ran;
      }
      // An empty failed_root equals no index, so runs without a blamed node add nothing here.
      if (failed_root == i) ++a.failed_root;
      if (!spend.empty() && in_run) {
        subtree.clear();
        // Collects the leaf ids under this node so that every step run of those leaves is added,
        // repeated attempts included. A step run counts for each node above it as well, so the
        // spend of a parent and its child must not be added together.
        in_run->walk([&](const TreeNode& n) {
          if (n.is_leaf) subtree.insert(n.id());
        });
        double sum = 0;
        bool found = false;
        for (const StepRun& sr : run.steps) {
          if (!subtree.contains(sr.step_id)) continue;
          auto f = spend.find(sr.id);
          if (f == spend.end()) continue;
          sum += f->second;
          found = true;
        }
        // Depends on an entry having been found, not on the sum, so step runs with a known cost of
        // 0 still count as a run with spend.
        if (found) {
          a.spend += sum;
          ++a.spend_runs;
          out.spend_known = true;
        }
      }
    }
  }
  out.nodes.reserve(nodes.size());
  std::uint32_t best = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // Strictly greater, so a tie goes to the earlier node in walk order and a count of 0 names
    // nobody: counts of 2, 3 and 3 pick the second node. It has to be read before the accumulator
    // is handed over below.
    if (acc[i].failed_root > best) {
      best = acc[i].failed_root;
      out.breaks_most = RootBreaker{nodes[i]->id(), best};
    }
    out.nodes.push_back(std::move(acc[i]).into_insight(nodes[i]->id()));
  }
  return out;
}

}  // namespace calvorine_core::circuit::insights
