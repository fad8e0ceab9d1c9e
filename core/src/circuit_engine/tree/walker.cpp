/*
 * Runs a circuit tree as a state machine that does no work itself: it lists the leaves that are
 * ready, and is told when steps start, time runs out or money is spent. Control goes down through
 * activate, which starts nodes until it reaches leaves, and outcomes come back up through finish,
 * settle and child_done, where each kind of node decides what follows. Interrupting travels down
 * the same tree and waits for running cleanups. These calls recurse at once, so a node may already
 * be finished when a call that started its child returns; code after such a call must read the
 * state again.
 */
#include "circuit_engine/tree/walker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "circuit_engine/tree/quote.h"

namespace calvorine_core::circuit_engine::tree {

using circuit::BudgetWatch;
using circuit::Deadline;
using circuit::NodeRun;
using circuit::NodeStatus;
using circuit::Outcome;
using circuit::ReadyStep;
using circuit::Step;
using circuit::StepRun;
using circuit::StepStatus;
using circuit::tree::Control;
using circuit::tree::TreeNode;

namespace {

using K = Control::Kind;
using P = Phase::Kind;

// The code "interrupted" carries meaning: collect_node_runs uses it to tell an interrupted node
// from a failed one.
[[gnu::noinline]] Outcome interrupted() { return Outcome::failure("interrupted", "interrupted"); }

[[gnu::noinline]] Outcome empty_failure(const TreeNode& n) { return Outcome::failure("empty", q(n.name()) + " has nothing in it"); }

// now + seconds × 1000, saturating: a huge `seconds` must not wrap into the past.
std::int64_t deadline_at(std::int64_t now, std::uint64_t seconds) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Each clamp comes before the arithmetic it protects: the cast to signed, then the
  // multiplication, then the addition. With now = 1000 and seconds = 30 the result is 31000.
  const std::int64_t s = seconds > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(seconds);
  const std::int64_t ms = s > kMax / 1000 ? kMax : s * 1000;
  if (now > 0 && ms > kMax - now) return kMax;
  if (now < 0 && ms < kMin - now) return kMin;
  return now + ms;
}

// The failures the kinds make, built out of line: the walk recurses through child_done once per
// level, and its frame should not hold every message's temporaries.
[[gnu::noinline]] Outcome never_failed(const TreeNode& n, std::uint32_t max) {
  return Outcome::failure("never_failed", q(n.name()) + " was still going after " + std::to_string(max) + " rounds.");
}
[[gnu::noinline]] Outcome timed_out_failure(const TreeNode& n) {
  return Outcome::failure("timed_out", q(n.name()) + " did not finish within " + std::to_string(n.control.seconds) +
                                           " seconds.");
}
[[gnu::noinline]] Outcome over_budget(const TreeNode& n, double spent);
// Keeps the code of the node's own failure, so a failing cleanup adds to the reason but does not
// change what kind of failure is reported.
[[gnu::noinline]] Outcome cleanup_failed(const Outcome& own, const Outcome& cleanup) {
  return Outcome::failure(own.code, own.reason + " Its cleanup also failed: " + cleanup.reason);
}
[[gnu::noinline]] Outcome inverted(const TreeNode& n, std::size_t i) {
  const auto children = n.children();
  return Outcome::failure("inverted", q(i < children.size() ? children[i].name() : std::string()) +
                                          " succeeded, so " + q(n.name()) + " fails.");
}
[[gnu::noinline]] Outcome always_fails(const TreeNode& n) {
  return Outcome::failure("always_fail", q(n.name()) + " always fails.");
}
[[gnu::noinline]] Outcome unresolved(const TreeNode& n) {
  return Outcome::failure("use_circuit", q(n.name()) + " uses the circuit " + q(n.control.circuit) +
                                             ", which was not resolved when the run started");
}

}  // namespace

// Merges the failures and skips the successes: the code is that of the first failure, and the
// reasons are joined by spaces in the given order. Failures (a, "X.") and (b, "Y.") give code a
// and "X. Y."; with no failure at all the code is "failed" and the reason is empty.
Outcome joined(const std::vector<Outcome>& outcomes) {
  std::optional<std::string> code;
  std::string reason;
  bool first = true;
  for (const Outcome& o : outcomes) {
    if (o.ok) continue;
    if (!code) code = o.code;
    if (!first) reason += ' ';
    reason += o.reason;
    first = false;
  }
  return Outcome::failure(code ? *code : "failed", std::move(reason));
}

// Rounds to cents first and then decides whether decimals are needed, so 2.5 gives "$2.50" while
// 2.999 becomes 300 cents and gives "$3".
std::string format_usd(double amount) {
  double cents = std::round(amount * 100);
  if (cents == 0) cents = 0;  // no "$-0"
  char buf[64];
  if (std::isfinite(cents) && std::fmod(cents, 100) == 0) std::snprintf(buf, sizeof buf, "$%.0f", cents / 100);
  else std::snprintf(buf, sizeof buf, "$%.2f", cents / 100);
  return buf;
}

namespace {
Outcome over_budget(const TreeNode& n, double spent) {
  return Outcome::failure("over_budget", q(n.name()) + " spent " + format_usd(spent) + " of its " +
                                             format_usd(n.control.usd) + " budget.");
}
}  // namespace

// Compares only the data that belongs to the kind: the run id while running, the outcome while
// cleaning up or done. Other kinds are equal whatever those fields hold.
bool Phase::operator==(const Phase& o) const {
  if (kind != o.kind) return false;
  if (kind == P::Running) return run_id == o.run_id;
  if (kind == P::CleaningUp || kind == P::Done) return outcome == o.outcome;
  return true;
}

// Records the tree in preorder: a node, its children, a retry's before node, then the cleanup. The
// first node with an id wins, and a later one with the same id is skipped with everything under
// it. The index keeps pointers to the nodes, so the tree must outlive it.
void Index::add(const TreeNode& node, std::optional<Link> link) {
  if (nodes.contains(node.id())) return;
  if (!root) root = &node;
  nodes.emplace(node.id(), &node);
  order.emplace(node.id(), order.size());
  if (link) links.emplace(node.id(), std::move(*link));
  const auto children = node.children();
  for (std::size_t i = 0; i < children.size(); ++i) add(children[i], Link{Link::Kind::Child, node.id(), i});
  if (node.is(K::Retry) && node.before()) add(*node.before(), Link{Link::Kind::BeforeRetrying, node.id(), 0});
  if (node.cleanup()) add(*node.cleanup(), Link{Link::Kind::OnFailure, node.id(), 0});
}

// Indexes the tree and sets the allowance but starts nothing; the root still has to be activated.
Sim::Sim(const TreeNode& root, std::int64_t start) : now(start) {
  index.add(root, std::nullopt);
  grant_activations();
}

// Catches up with runs appended since the last call, so it relies on runs only growing at the end.
// A run's status is read once here; code that changes it later must keep unsuperseded_ in step.
void Sim::index_runs() {
  for (; indexed_ < runs.size(); ++indexed_) {
    const StepRun& r = runs[indexed_];
    by_id_[r.id].push_back(indexed_);
    if (r.status != StepStatus::Superseded) unsuperseded_[r.step_id].push_back(indexed_);
  }
}

// Returns runs.size() when nothing matches, so callers must compare before indexing.
std::size_t Sim::find_run(const std::string& id, bool running_only) {
  index_runs();
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return runs.size();
  for (std::size_t i : it->second)
    if (!running_only || runs[i].status == StepStatus::Running) return i;
  return runs.size();
}

// Clearing the list means each run is marked once, so many rounds of a loop do not rescan old
// runs.
void Sim::supersede_step(const std::string& step_id) {
  index_runs();
  auto it = unsuperseded_.find(step_id);
  if (it == unsuperseded_.end()) return;
  for (std::size_t i : it->second) runs[i].status = StepStatus::Superseded;
  it->second.clear();
}

// Sets the allowance afresh instead of adding to it, so unused activations do not pile up.
void Sim::grant_activations() { allowance_ = index.nodes.size() + kActivationsPerRecord; }

const TreeNode* Sim::node(const std::string& id) const {
  auto it = index.nodes.find(id);
  return it == index.nodes.end() ? nullptr : it->second;
}

NodeState& Sim::st(const std::string& id) { return states[id]; }

// Unlike st, which creates a missing state, this leaves the map alone and answers with a default
// phase.
Phase Sim::phase(const std::string& id) const {
  auto it = states.find(id);
  return it == states.end() ? Phase{} : it->second.phase;
}

void Sim::end(const std::string& id, Phase p) {
  NodeState& s = st(id);
  s.phase = std::move(p);
  s.finished_at = now;
}

// Starts a node afresh: per-activation fields are reset, while attempt keeps counting so that late
// timeout or budget reports can be told apart. Once the allowance or the nesting limit is hit,
// exhausted_ stays set and later calls here start nothing.
void Sim::activate(const std::string& id_in) {
  if (exhausted_) return;
  const TreeNode* n = node(id_in);
  if (!n) return;
  if (allowance_ == 0 || nesting_ >= kMaxNesting) {
    exhausted_ = true;
    return;
  }
  --allowance_;
  ++nesting_;
  const std::string& id = n->id();  // lives in the tree, unlike the caller's text
  const std::size_t noted = runs.size();
  const std::uint64_t number = ++activations;
  NodeState& s = st(id);
  s.attempt += 1;
  s.activation = number;
  s.started_at = now;
  s.round = 1;
  s.child_outcomes.assign(n->children().size(), std::nullopt);
  s.verdict.reset();
  s.failures.clear();
  s.timed_out = false;
  s.spent.reset();
  s.runs_from = noted;
  if (n->is_leaf) {
    supersede_step(id);
    auto a = attempts.find(id);
    // Counts from the last attempt that really started, as noted by started(). A leaf last started
    // as attempt 2 becomes ready as 3, and stays at 3 if it is interrupted before starting and
    // activated again.
    const std::uint32_t attempt = a == attempts.end() ? 1 : a->second + 1;
    ready.push_back(ReadyStep{id, attempt});
    s.phase = Phase{P::Ready};
    --nesting_;
    return;
  }
  s.phase = Phase{P::Active};
  const Control& c = n->control;
  const auto children = n->children();
  const bool none = children.empty();
  switch (c.kind) {
    case K::InOrder:
    case K::AlwaysSucceed:
      if (none) finish(id, Outcome::success());
      else activate(children[0].id());
      break;
    case K::Together:
    case K::Race:
    case K::AtLeast:
      if (none) {
        finish(id, c.kind == K::Together ? Outcome::success() : empty_failure(*n));
        break;
      }
      for (const TreeNode& child : children) {
        // A child can finish at once, for example an empty in-order node, and so decide or finish
        // this node. The state is therefore read again before each child, or a settled race would
        // go on starting steps.
        const NodeState& now_state = st(id);
        if (!now_state.phase.is(P::Active) || now_state.verdict || exhausted_) break;
        activate(child.id());
      }
      break;
    case K::Repeat:
      if (c.times == 0) finish(id, Outcome::success());
      else if (none) finish(id, empty_failure(*n));
      else activate(children[0].id());
      break;
    case K::Timeout:
      if (none) {
        finish(id, empty_failure(*n));
        break;
      }
      // The deadline must be listed before the child starts: the child may finish at once, and
      // finish then removes the deadline. Added afterwards, it would outlive the node's work.
      deadlines.push_back(Deadline{id, st(id).attempt, deadline_at(now, c.seconds)});
      activate(children[0].id());
      break;
    case K::Budget:
      if (none) {
        finish(id, empty_failure(*n));
        break;
      }
      // Removing the id first keeps it listed once.
      std::erase(budgets, id);
      budgets.push_back(id);
      activate(children[0].id());
      break;
    case K::UseCircuit:
      // A node of this kind has no way to run here, so reaching one is a failure of that node.
      finish(id, unresolved(*n));
      break;
    case K::FirstThatWorks:
    case K::Retry:
    case K::RepeatUntilFails:
    case K::Invert:
    case K::AlwaysFail:
    case K::IfElse:
      if (none) finish(id, empty_failure(*n));
      else activate(children[0].id());
      break;
  }
  --nesting_;
}

// Takes the outcome of child i and lets the parent's kind decide: start another child, repeat, or
// finish. settle calls it only while the parent is active, so results that arrive during an
// interruption do not steer the walk.
void Sim::child_done(const std::string& parent, std::size_t i, Outcome o) {
  const TreeNode* p = node(parent);
  if (!p || p->is_leaf) return;
  const std::string& id = p->id();
  const Control& c = p->control;
  const auto children = p->children();
  auto next = [&]() -> const TreeNode* { return i + 1 < children.size() ? &children[i + 1] : nullptr; };
  switch (c.kind) {
    case K::InOrder:
      if (!o.ok) return finish(id, std::move(o));
      if (const TreeNode* n = next()) return activate(n->id());
      return finish(id, Outcome::success());
    case K::FirstThatWorks: {
      if (o.ok) return finish(id, Outcome::success());
      st(id).failures.push_back(std::move(o));
      if (const TreeNode* n = next()) return activate(n->id());
      std::vector<Outcome> all = std::move(st(id).failures);
      st(id).failures.clear();
      return finish(id, joined(all));
    }
    case K::Together:
      // Together waits for all children before it judges; race and at-least may decide early, with
      // 1 and c.n as the successes they need.
      return parallel(id, i, std::move(o), children.size(), false);
    case K::Race:
      return parallel(id, i, std::move(o), 1, true);
    case K::AtLeast:
      return parallel(id, i, std::move(o), c.n, true);
    case K::Retry:
      if (o.ok) return finish(id, std::move(o));
      // Rounds start at 1, so max = 3 allows three tries: failures in rounds 1 and 2 lead to
      // another try, and the failure in round 3 is passed on.
      if (st(id).round >= c.max) return finish(id, std::move(o));
      // The next round waits for the before node; its success comes back through settle, which
      // then calls retry_again.
      if (const TreeNode* b = p->before()) return activate(b->id());
      return retry_again(id);
    case K::Repeat:
      if (!o.ok) return finish(id, std::move(o));
      if (st(id).round >= c.times) return finish(id, Outcome::success());
      return retry_again(id);
    case K::RepeatUntilFails:
      if (!o.ok) return finish(id, Outcome::success());
      if (c.until_max && st(id).round >= *c.until_max)
        return finish(id, never_failed(*p, *c.until_max));
      return retry_again(id);
    case K::Timeout:
      // The flag outranks whatever the child ended with, so the node reports the timeout and not
      // the interruption it caused.
      if (st(id).timed_out)
        return finish(id, timed_out_failure(*p));
      return finish(id, std::move(o));
    case K::Budget:
      if (const auto spent = st(id).spent)
        return finish(id, over_budget(*p, *spent));
      return finish(id, std::move(o));
    case K::Invert:
      if (!o.ok) return finish(id, Outcome::success());
      return finish(id, inverted(*p, i));
    case K::AlwaysSucceed:
      return finish(id, Outcome::success());
    case K::AlwaysFail:
      if (!o.ok) return finish(id, std::move(o));
      return finish(id, always_fails(*p));
    case K::IfElse:
      if (i == 0) {
        // A tree with too few branches is refused by validation but may still arrive: a missing
        // branch does nothing.
        if (o.ok) {
          if (children.size() >= 2) return activate(children[1].id());
          return finish(id, Outcome::success());
        }
        if (children.size() >= 3) return activate(children[2].id());
        return finish(id, Outcome::success());
      }
      // Only child 0 is the condition; the outcome of the chosen branch becomes that of the node.
      return finish(id, std::move(o));
    case K::UseCircuit:
      return;
  }
}

// Stores the child's outcome and, while there is no verdict yet, tries to reach one. A verdict
// never changes once set, but the node finishes only when no child is live, so interrupted
// children can complete their cleanup first.
void Sim::parallel(const std::string& id, std::size_t i, Outcome o, std::size_t needed, bool early) {
  {
    NodeState& s = st(id);
    if (i < s.child_outcomes.size()) s.child_outcomes[i] = std::move(o);
    if (!s.verdict) {
      std::size_t successes = 0, filled = 0;
      std::vector<Outcome> failed;
      for (const auto& slot : s.child_outcomes) {
        if (!slot) continue;
        ++filled;
        if (slot->ok) ++successes;
        else failed.push_back(*slot);
      }
      const std::size_t total = s.child_outcomes.size();
      if (early) {
        // room is how many failures can be afforded. Needing 3 of 5 leaves room for 2, so the
        // third failure decides; a race of 3 needs 1 and fails only when all 3 have failed.
        const std::size_t room = needed > total ? 0 : total - needed;
        if (successes >= needed) s.verdict = Outcome::success();
        else if (failed.size() > room) s.verdict = joined(failed);
      } else if (filled == total) {
        s.verdict = failed.empty() ? Outcome::success() : joined(failed);
      }
      if (s.verdict && early) {
        const TreeNode* n = node(id);
        if (n) {
          for (const TreeNode& child : n->children()) {
            // Interrupting the last live child can come back into this function and finish the
            // node, so the loop stops as soon as the node is no longer active.
            if (!st(id).phase.is(P::Active)) break;
            interrupt(child.id());
          }
        }
      }
    }
  }
  // The state is read again because the interrupts above may already have finished the node;
  // without the active check it would finish twice.
  const NodeState& s = st(id);
  if (s.phase.is(P::Active) && !has_live_children(id) && s.verdict) finish(id, *s.verdict);
}

// Starts the next round on the first child. Runs of the last round are superseded before the new
// ones start, including those of leaves that the new round may not reach.
void Sim::retry_again(const std::string& id) {
  const TreeNode* n = node(id);
  if (!n || n->is_leaf || n->children().empty()) return;
  st(id).round += 1;
  const std::string& first = n->children()[0].id();
  supersede_subtree(first);
  activate(first);
}

// Ends a node's own work, then either starts its cleanup or settles it. A node being interrupted
// always ends as interrupted, whatever outcome was passed. Its deadline and budget go first, so
// neither applies to the cleanup.
void Sim::finish(const std::string& id, Outcome o) {
  if (phase(id).is(P::Interrupting)) o = interrupted();
  std::erase_if(deadlines, [&](const Deadline& d) { return d.node_id == id; });
  std::erase(budgets, id);
  const TreeNode* n = node(id);
  if (n && n->cleanup() && !o.ok) {
    NodeState& s = st(id);
    // Kept apart from the phase so that reopen can restore the failure when the run is re-entered
    // inside the cleanup.
    s.cleanup_for = o;
    s.phase = Phase{P::CleaningUp, {}, o};
    return activate(n->cleanup()->id());
  }
  settle(id, std::move(o));
}

// Makes the outcome final and reports it to whoever waits for it. The root has no link, so its
// outcome becomes that of the run unless the run has already ended. Otherwise the parent's phase
// decides, and a result the parent no longer waits for is dropped.
void Sim::settle(const std::string& id, Outcome o) {
  end(id, Phase{P::Done, {}, o});
  auto link = index.links.find(id);
  if (link == index.links.end()) {
    if (!ended) outcome = std::move(o);
    return;
  }
  const Link l = link->second;  // the map is stable, but the walk below may be long
  const Phase pp = phase(l.parent);
  switch (l.kind) {
    case Link::Kind::Child:
      if (pp.is(P::Active)) return child_done(l.parent, l.index, std::move(o));
      if (pp.is(P::Interrupting)) return wind_down(l.parent);
      return;
    case Link::Kind::OnFailure: {
      if (!pp.is(P::CleaningUp)) return;
      const Outcome& f = pp.outcome;
      // Settles the parent directly, because finish would see the failure and start the cleanup
      // again. A successful cleanup does not undo the failure; the parent still ends with it.
      if (o.ok || f.ok) return settle(l.parent, f);
      return settle(l.parent, cleanup_failed(f, o));
    }
    case Link::Kind::BeforeRetrying:
      if (pp.is(P::Active)) {
        if (o.ok) return retry_again(l.parent);
        return finish(l.parent, std::move(o));
      }
      if (pp.is(P::Interrupting)) return wind_down(l.parent);
      return;
  }
}

// Leaves out the cleanup, since callers ask this only about active or interrupting nodes, and a
// node running its cleanup is in neither phase.
bool Sim::has_live_children(const std::string& id) const {
  const TreeNode* n = node(id);
  if (!n) return false;
  for (const TreeNode& c : n->children())
    if (phase(c.id()).live()) return true;
  if (n->is(K::Retry) && n->before() && phase(n->before()->id()).live()) return true;
  return false;
}

void Sim::supersede_subtree(const std::string& id) {
  const TreeNode* n = node(id);
  if (!n) return;
  for (const Step* s : n->leaves()) supersede_step(s->id);
}

// Cuts a live node short. A ready leaf settles directly, as it never ran and has nothing to clean
// up, while a running one goes through finish so that its cleanup runs. A node already cleaning up
// falls to the default and is left to complete.
void Sim::interrupt(const std::string& id) {
  const Phase p = phase(id);
  switch (p.kind) {
    case P::Ready:
      std::erase_if(ready, [&](const ReadyStep& r) { return r.step_id == id; });
      return settle(id, interrupted());
    case P::Running: {
      const std::size_t i = find_run(p.run_id, false);
      if (i < runs.size()) {
        // A superseded run may be interrupted again, so it can be superseded once more.
        if (runs[i].status == StepStatus::Superseded) unsuperseded_[runs[i].step_id].push_back(i);
        runs[i].status = StepStatus::Interrupted;
        runs[i].finished_at = now;
      }
      return finish(id, interrupted());
    }
    case P::Active: {
      // Must be set before the children are interrupted: their outcomes then lead to wind_down and
      // not to child_done, which could start new work.
      st(id).phase = Phase{P::Interrupting};
      const TreeNode* n = node(id);
      if (n) {
        for (const TreeNode& c : n->children()) interrupt(c.id());
        if (n->is(K::Retry) && n->before()) interrupt(n->before()->id());
      }
      // Needed for a node with no live children, where no child would report back; if a child has
      // already finished the node, this does nothing.
      return wind_down(id);
    }
    default:
      return;
  }
}

void Sim::wind_down(const std::string& id) {
  if (phase(id).is(P::Interrupting) && !has_live_children(id)) finish(id, interrupted());
}

// Interrupts whatever is live outside the kept nodes and the spared subtree. Kept nodes are only
// passed through; for another live node, interrupting its top is enough, since that reaches its
// children.
void Sim::stop_walk(const TreeNode& n, const std::unordered_set<std::string>& keep, const std::string& spare) {
  if (n.id() == spare) return;
  if (keep.contains(n.id())) {
    for (const TreeNode& c : n.children()) stop_walk(c, keep, spare);
    if (n.is(K::Retry) && n.before()) stop_walk(*n.before(), keep, spare);
    if (n.cleanup()) stop_walk(*n.cleanup(), keep, spare);
    return;
  }
  if (phase(n.id()).live()) interrupt(n.id());
}

// Closes the record of the run only. The phase stays as it was and no parent is told, so the
// caller must set the phase itself.
void Sim::end_step_run(const std::string& id) {
  const Phase p = phase(id);
  if (!p.is(P::Running)) return;
  const std::size_t i = find_run(p.run_id, true);
  if (i == runs.size()) return;
  runs[i].status = StepStatus::Interrupted;
  runs[i].finished_at = now;
}

// Lists the nodes in preorder, leaving out those whose last activation is older than their
// parent's. If the parent was activated as number 7 and a child last as number 4, that child
// belongs to an earlier pass and is dropped with all below it.
void Sim::collect_node_runs(const TreeNode& n, std::uint64_t since, std::vector<NodeRun>& out) const {
  auto it = states.find(n.id());
  if (it == states.end() || it->second.activation < since || it->second.phase.is(P::Idle)) return;
  const NodeState& s = it->second;
  NodeRun r;
  r.node_id = n.id();
  r.round = s.round == 0 ? 1 : s.round;
  r.started_at = s.started_at;
  const Outcome& o = s.phase.outcome;
  switch (s.phase.kind) {
    case P::CleaningUp:
      r.status = NodeStatus::CleaningUp;
      if (!o.ok) {
        r.code = o.code;
        r.reason = o.reason;
      }
      break;
    case P::Stopped:
      r.status = NodeStatus::Stopped;
      r.finished_at = s.finished_at;
      break;
    case P::Done:
      r.finished_at = s.finished_at;
      if (o.ok) {
        r.status = NodeStatus::Succeeded;
        break;
      }
      r.status = o.code == "interrupted" ? NodeStatus::Interrupted : NodeStatus::Failed;
      r.code = o.code;
      r.reason = o.reason;
      break;
    default:
      r.status = NodeStatus::Running;
      break;
  }
  out.push_back(std::move(r));
  for (const TreeNode& c : n.children()) collect_node_runs(c, s.activation, out);
  if (n.is(K::Retry) && n.before()) collect_node_runs(*n.before(), s.activation, out);
  if (n.cleanup()) collect_node_runs(*n.cleanup(), s.activation, out);
}

// Storing the attempt here, and not in activate, is what makes only started attempts count.
void Sim::started(const std::string& leaf, const std::string& step_run_id, std::uint32_t attempt) {
  std::erase_if(ready, [&](const ReadyStep& r) { return r.step_id == leaf; });
  attempts[leaf] = attempt;
  st(leaf).phase = Phase{P::Running, step_run_id, {}};
}

// Ignores a report for an earlier attempt or a node no longer active. The flag is set before the
// children are interrupted, since they may settle at once and child_done reads it. The node itself
// stays active so that their outcomes reach child_done.
void Sim::timed_out(const std::string& id, std::uint32_t attempt) {
  NodeState& s = st(id);
  if (!s.phase.is(P::Active) || s.attempt != attempt || s.timed_out) return;
  s.timed_out = true;
  std::erase_if(deadlines, [&](const Deadline& d) { return d.node_id == id; });
  if (const TreeNode* n = node(id))
    for (const TreeNode& c : n->children()) interrupt(c.id());
}

// Works like timed_out, with the amount spent serving as the flag that child_done turns into the
// over-budget failure.
void Sim::ran_out_of_budget(const std::string& id, std::uint32_t attempt, double spent) {
  NodeState& s = st(id);
  if (!s.phase.is(P::Active) || s.attempt != attempt || s.spent) return;
  s.spent = spent;
  std::erase(budgets, id);
  if (const TreeNode* n = node(id))
    for (const TreeNode& c : n->children()) interrupt(c.id());
}

std::vector<BudgetWatch> Sim::budget_watches() const {
  std::vector<BudgetWatch> out;
  for (const std::string& id : budgets) {
    const TreeNode* n = node(id);
    auto s = states.find(id);
    if (!n || !n->is(K::Budget) || s == states.end()) continue;
    std::unordered_set<std::string_view> leaves;
    for (const TreeNode& c : n->children())
      for (const Step* step : c.leaves()) leaves.insert(step->id);
    BudgetWatch w{id, s->second.attempt, n->control.usd, {}};
    // Only runs added since the budget was activated count: with runs_from = 3 and 5 runs, those
    // at 3 and 4 are looked at. Superseded runs are included, so failed tries inside the budget
    // are still watched.
    for (std::size_t i = std::min(s->second.runs_from, runs.size()); i < runs.size(); ++i)
      if (leaves.contains(runs[i].step_id)) w.step_runs.push_back(runs[i].id);
    out.push_back(std::move(w));
  }
  return out;
}

// Restarts the run at one node. Its ancestors are put back to waiting for it, its subtree is
// emptied, and every other unfinished node is closed, after which the node is activated as usual.
void Sim::reenter(const std::string& id_in) {
  const TreeNode* target = node(id_in);
  if (!target) return;
  const std::string& id = target->id();
  // 1. The chain up to the root, the ancestors, the subtree and the cut outcome.
  std::vector<Link> chain;
  std::unordered_set<std::string> ancestors;
  for (auto l = index.links.find(id); l != index.links.end(); l = index.links.find(l->second.parent)) {
    chain.push_back(l->second);
    if (!ancestors.insert(l->second.parent).second) break;  // ids are unique, but never loop
  }
  std::unordered_set<std::string> subtree;
  target->walk([&](const TreeNode& n) { subtree.insert(n.id()); });
  const Outcome cut = ended && ended->reason ? Outcome::failure("stopped", *ended->reason) : interrupted();
  // 2. Everything else is cut short, in preorder.
  std::vector<std::pair<std::size_t, std::string>> ids;
  ids.reserve(index.nodes.size());
  for (const auto& [nid, _] : index.nodes) ids.emplace_back(index.order.at(nid), nid);
  // Sorting by preorder position makes the result independent of the order in which the map yields
  // its nodes.
  std::sort(ids.begin(), ids.end());
  for (const auto& [_, nid] : ids) {
    if (ancestors.contains(nid)) continue;
    if (subtree.contains(nid)) {
      end_step_run(nid);
      st(nid).phase = Phase{P::Idle};
      continue;
    }
    const Phase p = phase(nid);
    switch (p.kind) {
      case P::Ready:
      case P::Running:
      case P::Active:
      case P::Interrupting:
        end_step_run(nid);
        // Uses end and not settle, so no parent reacts and no cleanup starts while the tree is
        // being rearranged.
        end(nid, Phase{P::Done, {}, interrupted()});
        break;
      case P::CleaningUp:
        // Its cleanup is abandoned, but the failure that led to it remains the outcome.
        end(nid, Phase{P::Done, {}, p.outcome});
        break;
      case P::Stopped:
        end(nid, Phase{P::Done, {}, cut});
        break;
      default:
        break;
    }
  }
  // 3–6.
  ready.clear();
  deadlines.clear();
  budgets.clear();
  // Must be cleared before activating, because settle does not store the root's outcome while
  // ended is set.
  ended.reset();
  outcome.reset();
  // Goes from the nearest parent up to the root. All ancestors must be reopened before the node is
  // activated, as it may finish at once and its outcome is dropped if the parent is not waiting.
  // The lists are cleared earlier because reopen adds to them.
  for (const Link& l : chain) reopen(l);
  supersede_subtree(id);
  activate(id);
}

// Rebuilds a parent's state as if it had just started the linked child. Its round is kept, so a
// retry re-entered in round 2 of 3 has one more try after this one.
void Sim::reopen(const Link& link) {
  const TreeNode* p = node(link.parent);
  if (!p) return;
  const std::string& id = p->id();
  switch (link.kind) {
    case Link::Kind::Child: {
      const auto children = p->children();
      std::vector<std::optional<Outcome>> outcomes(children.size());
      for (std::size_t j = 0; j < children.size(); ++j) {
        const Phase cp = phase(children[j].id());
        // The re-entered child's slot stays empty, because its old outcome must not count towards
        // a verdict.
        if (cp.is(P::Done) && j != link.index) outcomes[j] = cp.outcome;
      }
      NodeState& s = st(id);
      s.phase = Phase{P::Active};
      s.verdict.reset();
      s.timed_out = false;
      s.spent.reset();
      s.failures.clear();
      // Restores the failures of earlier siblings for first-that-works. Re-entering child 2 after
      // children 0 and 1 failed gives two entries, so the final message again names them all.
      for (std::size_t j = 0; j < link.index && j < outcomes.size(); ++j)
        if (outcomes[j] && !outcomes[j]->ok) s.failures.push_back(*outcomes[j]);
      s.child_outcomes = std::move(outcomes);
      switch (p->control.kind) {
        case K::InOrder:
        case K::FirstThatWorks:
        case K::IfElse:
          // Later siblings will be decided anew; as idle nodes they also disappear from
          // collect_node_runs.
          for (std::size_t j = link.index + 1; j < children.size(); ++j) st(children[j].id()).phase = Phase{P::Idle};
          break;
        case K::Timeout: {
          NodeState& t = st(id);
          // A new attempt number makes reports for the old deadline stale, and the full time is
          // granted again from now.
          t.attempt += 1;
          deadlines.push_back(Deadline{id, t.attempt, deadline_at(now, p->control.seconds)});
          break;
        }
        case K::Budget: {
          NodeState& b = st(id);
          b.attempt += 1;
          // Runs from before the re-entry no longer count towards this budget.
          b.runs_from = runs.size();
          std::erase(budgets, id);
          budgets.push_back(id);
          break;
        }
        default:
          break;
      }
      return;
    }
    case Link::Kind::OnFailure: {
      NodeState& s = st(id);
      // Restores the failure being cleaned up, so settle can pass it on when the cleanup ends.
      s.phase = Phase{P::CleaningUp, {}, s.cleanup_for ? *s.cleanup_for : interrupted()};
      return;
    }
    case Link::Kind::BeforeRetrying:
      // Being active is enough here: when the before node settles, settle goes on to the next
      // round or fails the retry.
      st(id).phase = Phase{P::Active};
      return;
  }
}

}  // namespace calvorine_core::circuit_engine::tree
