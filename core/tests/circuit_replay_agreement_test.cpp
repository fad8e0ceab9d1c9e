// A run followed one event at a time must read exactly as the same run replayed from its start:
// long varied runs of graph and tree circuits (loops, retries, time-outs, budgets, re-entry,
// strays and restarts) are folded both ways and compared after every event.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "circuit/builtin.h"
#include "circuit_engine/run_fold.h"
#include "circuit_engine/tree/advance.h"
#include "domain/event_payload.h"

namespace calvorine_core::circuit_engine {
namespace {

using circuit::Circuit;
using circuit::CircuitCopy;
using circuit::CmpOp;
using circuit::Expr;
using circuit::RunOutcome;
using circuit::RunState;
using circuit::Step;
using circuit::StepKind;
using circuit::StepRun;
using circuit::StepStatus;

namespace payload = domain::payload;
using circuit::tree::Control;
using circuit::tree::TreeNode;
using K = Control::Kind;

TreeNode check(std::string id) { return TreeNode::leaf(id, "Check " + id, StepKind::Check{}); }

TreeNode control(std::string id, K kind, std::vector<TreeNode> children, void (*tweak)(Control&) = nullptr) {
  Control c(kind);
  c.children = std::move(children);
  if (tweak) tweak(c);
  return TreeNode::make_control(id, "Node " + id, std::move(c));
}

// A tree with every watch the walker keeps: a time-out around a retry, a budget around a repeat,
// a race, and a cleanup that runs on failure.
Circuit watched_tree() {
  auto retry = control("retry", K::Retry, {check("a")}, [](Control& c) { c.max = 3; });
  auto timeout = control("timeout", K::Timeout, {std::move(retry)}, [](Control& c) { c.seconds = 60; });
  auto repeat = control("repeat", K::Repeat, {check("b"), check("c")}, [](Control& c) { c.times = 4; });
  auto budget = control("budget", K::Budget, {std::move(repeat)}, [](Control& c) { c.usd = 5; });
  auto race = control("race", K::Race, {check("d"), check("e")});
  auto root = control("root", K::InOrder, {std::move(timeout), std::move(budget), std::move(race)})
                  .with_cleanup(check("undo"));
  Circuit c;
  c.id = "watched";
  c.name = "Watched";
  c.max_step_runs = 200;
  c.tree = std::move(root);
  return c;
}

// A graph whose gate loops back to itself until its step ran many times.
Circuit looping_graph() {
  Circuit c;
  c.id = "loop";
  c.name = "Loop";
  c.steps = {Step{"start", "Start", StepKind::Start{}}, Step{"work", "Work", StepKind::Check{}},
             Step{"gate", "Gate", StepKind::Gate{Expr::attempts("work", CmpOp::Gt, 40)}},
             Step{"end", "End", StepKind::End{}}};
  c.edges = {{"a", "start", "out", "work"},
             {"b", "work", "passed", "gate"},
             {"c", "work", "failed", "work"},
             {"d", "gate", "false", "work"},
             {"e", "gate", "true", "end"}};
  c.max_step_runs = 300;
  return c;
}

payload::RunStarted started(const std::string& run_id, const Circuit& c) {
  payload::RunStarted k;
  k.run_id = run_id;
  k.circuit_id = c.id;
  k.circuit = CircuitCopy(c);
  return k;
}

// Picks each next event from the reference state, as a lane tick and the outside world would, with
// strays mixed in that the replay must ignore or mark.
struct Driver {
  const Circuit& circuit;
  std::mt19937 rng;
  std::string run_id = "R1";
  int next_id = 0;
  std::int64_t clock = 100;

  std::size_t pick(std::size_t n) { return n == 0 ? 0 : rng() % n; }

  std::string port_of(const std::string& step_id) {
    const Step* s = circuit.step(step_id);
    if (s == nullptr) return "out";
    const auto ports = s->kind.ports();
    if (ports.empty()) return "out";
    return std::string(ports[pick(ports.size())]);
  }

  domain::EventPayload next(const RunState& ref) {
    clock += 1 + static_cast<std::int64_t>(pick(5));
    const auto roll = pick(100);
    std::vector<const StepRun*> running;
    for (const auto& s : ref.steps)
      if (s.status == StepStatus::Running) running.push_back(&s);
    if (roll < 3) return payload::StepFinished{run_id, "no-such-run", "out", {}};
    if (roll < 5) return payload::StepFinished{"another-run", "x", "out", {}};
    if (roll < 7) {
      const auto& step = circuit.is_tree() ? std::string("a") : std::string("gate");
      return payload::StepStarted{run_id, "stray-" + std::to_string(++next_id), step, 9, std::nullopt, std::nullopt};
    }
    if (roll < 12 && !ref.deadlines.empty()) {
      const auto& d = ref.deadlines[pick(ref.deadlines.size())];
      return payload::NodeTimedOut{run_id, d.node_id, d.attempt};
    }
    if (roll < 16 && !ref.budgets.empty()) {
      const auto& b = ref.budgets[pick(ref.budgets.size())];
      return payload::NodeOverBudget{run_id, b.node_id, b.attempt, b.usd + 1};
    }
    if (roll < 19 && !ref.nodes.empty()) {
      return payload::NodeReentered{run_id, ref.nodes[pick(ref.nodes.size())].node_id};
    }
    if (roll < 20) return payload::RunFinished{run_id, RunOutcome::Failure, std::string("stopped")};
    if (!running.empty() && (ref.ready.empty() || roll < 60)) {
      const StepRun& r = *running[pick(running.size())];
      json::Object out;
      out.emplace_back("n", json::Value(static_cast<std::int64_t>(next_id)));
      return payload::StepFinished{run_id, r.id, port_of(r.step_id), json::Value::object(std::move(out))};
    }
    if (!ref.ready.empty()) {
      const auto& ready = ref.ready.front();
      return payload::StepStarted{run_id, "run-" + std::to_string(++next_id), ready.step_id, ready.attempt,
                                  std::nullopt, std::nullopt};
    }
    // Nothing to do: re-enter a node, or restart the run under a new id.
    if (!ref.nodes.empty() && roll < 70) return payload::NodeReentered{run_id, ref.nodes[pick(ref.nodes.size())].node_id};
    run_id = "R" + std::to_string(++next_id);
    return started(run_id, circuit);
  }
};

struct Case {
  const char* what;
  Circuit circuit;
  bool every_kind = false;  // whether the run must have met each of the six kinds of record
};

TEST(RunReplayAgreement, EventByEventMatchesAFullReplayOfEveryPrefix) {
  std::vector<Case> cases = {
      {"a graph that loops", looping_graph()},
      {"a tree with time-out, budget, race and cleanup", watched_tree(), true},
  };
  for (auto& c : circuit::builtin::all()) cases.push_back({"a built-in circuit", c});

  for (const auto& k : cases) {
    for (std::uint32_t seed : {1u, 7u, 42u}) {
      SCOPED_TRACE(std::string(k.what) + " " + k.circuit.id + " seed " + std::to_string(seed));
      Driver driver{k.circuit, std::mt19937(seed)};
      OneRunFold followed;
      // The reference: the run's records kept apart and replayed whole each time.
      std::string ref_run = driver.run_id;
      std::vector<RunRecord> records;
      std::int64_t ref_started = 0;
      std::set<std::size_t> kinds;
      auto observe = [&](const domain::EventPayload& p) {
        followed.observe(p, driver.clock, "machine");
        if (const auto* s = p.get_if<payload::RunStarted>()) {
          ref_run = s->run_id;
          ref_started = driver.clock;
          records.clear();
          return;
        }
        std::optional<RunRecord> r;
        auto keep = [&](const auto& e) {
          if (e.run_id == ref_run) r = RunRecord{e, driver.clock};
        };
        if (const auto* e = p.get_if<payload::StepStarted>()) keep(*e);
        if (const auto* e = p.get_if<payload::StepFinished>()) keep(*e);
        if (const auto* e = p.get_if<payload::RunFinished>()) keep(*e);
        if (const auto* e = p.get_if<payload::NodeTimedOut>()) keep(*e);
        if (const auto* e = p.get_if<payload::NodeOverBudget>()) keep(*e);
        if (const auto* e = p.get_if<payload::NodeReentered>()) keep(*e);
        if (!r) return;
        kinds.insert(r->event.index());
        records.push_back(std::move(*r));
      };
      observe(started(driver.run_id, k.circuit));
      int finished_steps = 0;
      // The state written over the one read before (across restarts of the run too), as the
      // append path keeps it.
      std::optional<RunState> kept;
      for (int i = 0; i < 400; ++i) {
        const RunState ref = replay_run(ref_run, k.circuit, records, ref_started, "machine");
        const auto got = followed.state();
        ASSERT_TRUE(got.has_value());
        ASSERT_EQ(*got, ref) << "after event " << i;
        followed.state_into(kept);
        ASSERT_TRUE(kept.has_value());
        ASSERT_EQ(*kept, ref) << "written over, after event " << i;
        // Half-way, go on with a copy while the original is dropped: a copied fold must not lean
        // on the one it was copied from.
        if (i == 200) {
          auto copy = std::make_unique<OneRunFold>(followed);
          followed = OneRunFold();
          followed = *copy;
          copy.reset();
        }
        const auto event = driver.next(ref);
        if (const auto* f = event.get_if<payload::StepFinished>(); f && f->run_id == ref_run) ++finished_steps;
        observe(event);
      }
      // The run must have gone somewhere: many steps finished, not a stream of strays.
      EXPECT_GT(finished_steps, 40);
      if (k.every_kind) {
        EXPECT_EQ(kinds.size(), std::variant_size_v<RunRecord::Event>);
      }
      EXPECT_EQ(std::move(followed).settle(), replay_run(ref_run, k.circuit, records, ref_started, "machine"));
    }
  }
}

}  // namespace
}  // namespace calvorine_core::circuit_engine
