// Circuit analyses against a plain pass over the same data: the layout of a 200-step graph
// against one breadth-first pass over its edges, and the insights of 1,000 recorded runs against
// one pass that counts their statuses and node states.
#include <benchmark/benchmark.h>

#include <array>
#include <deque>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "circuit/builtin.h"
#include "circuit/insights.h"
#include "circuit/layout.h"

namespace {

namespace circuit = calvorine_core::circuit;
namespace insights = circuit::insights;

// A start step, then 199 steps each fed from one or two earlier ones and a few loops back.
circuit::Circuit big_graph() {
  circuit::Circuit c;
  c.id = "big";
  std::mt19937 rng(11);
  c.steps.push_back(circuit::builtin::step("s0", "Start", circuit::StepKind::Start{}, 0, 0));
  for (int i = 1; i < 200; ++i) {
    const std::string id = "s" + std::to_string(i);
    c.steps.push_back(circuit::builtin::step(id, id, circuit::StepKind::Notify{.message = "m"}, 0, 0));
    c.edges.push_back(circuit::builtin::wire("s" + std::to_string(rng() % i), "out", id));
    if (i % 3 == 0) c.edges.push_back(circuit::builtin::wire("s" + std::to_string(rng() % i), "out", id));
    if (i % 17 == 0) c.edges.push_back(circuit::builtin::wire(id, "out", "s" + std::to_string(rng() % i)));
  }
  return c;
}

std::unordered_set<std::string> all_ids(const circuit::Circuit& c) {
  std::unordered_set<std::string> out;
  for (const auto& s : c.steps) out.insert(s.id);
  return out;
}

void BM_Layout200(benchmark::State& state) {
  const circuit::Circuit base = big_graph();
  const auto ids = all_ids(base);
  for (auto _ : state) {
    circuit::Circuit c = base;
    circuit::layout::place(c, ids);
    benchmark::DoNotOptimize(c.steps.back().x);
  }
}
BENCHMARK(BM_Layout200);

// The baseline: the same copy and one breadth-first pass giving each step its row.
void BM_Layout200PlainPass(benchmark::State& state) {
  const circuit::Circuit base = big_graph();
  const auto ids = all_ids(base);
  for (auto _ : state) {
    circuit::Circuit c = base;
    std::unordered_map<std::string_view, std::vector<std::size_t>> out;
    for (std::size_t i = 0; i < c.edges.size(); ++i) out[c.edges[i].from].push_back(i);
    std::unordered_map<std::string, unsigned> row{{c.steps[0].id, 0}};
    std::deque<std::string> queue{c.steps[0].id};
    while (!queue.empty()) {
      const std::string id = queue.front();
      queue.pop_front();
      for (std::size_t e : out[id])
        if (row.emplace(c.edges[e].to, row[id] + 1).second) queue.push_back(c.edges[e].to);
    }
    for (auto& s : c.steps) s.y = static_cast<float>(row[s.id]) * 140;
    benchmark::DoNotOptimize(c.steps.back().y);
    benchmark::DoNotOptimize(ids.size());
  }
}
BENCHMARK(BM_Layout200PlainPass);

// 1,000 finished runs of the unattended tree: a mix of shipped and failed runs with node
// states, times, rounds and spend.
struct RunsFixture {
  circuit::Circuit tree = circuit::builtin::unattended_tree_circuit();
  std::vector<insights::InsightRun> runs;
  insights::SpendByStepRun spend;

  RunsFixture() {
    std::vector<std::string> ids;
    tree.tree->walk([&](const circuit::tree::TreeNode& n) { ids.push_back(n.id()); });
    std::mt19937 rng(5);
    for (int i = 0; i < 1000; ++i) {
      insights::InsightRun r;
      r.run.run_id = "run-" + std::to_string(i);
      r.run.circuit_id = tree.id;
      r.run.circuit = tree;
      r.run.started_at = 1000 * i;
      r.run.finished_at = 1000 * i + 500;
      const bool failed = rng() % 4 == 0;
      r.run.status = failed ? circuit::RunStatus::Failed : circuit::RunStatus::Completed;
      const std::size_t reached = failed ? 2 + rng() % (ids.size() - 2) : ids.size();
      for (std::size_t k = 0; k < reached; ++k) {
        circuit::NodeRun n;
        n.node_id = ids[k];
        n.status = failed && (k == 0 || k + 1 == reached) ? circuit::NodeStatus::Failed : circuit::NodeStatus::Succeeded;
        if (failed && k + 1 == reached) n.code = "c" + std::to_string(rng() % 6);
        n.started_at = r.run.started_at + static_cast<std::int64_t>(k);
        n.finished_at = *n.started_at + static_cast<std::int64_t>(rng() % 400);
        n.round = static_cast<std::uint32_t>(rng() % 3);
        r.run.nodes.push_back(n);
        circuit::StepRun sr;
        sr.id = r.run.run_id + "/" + ids[k];
        sr.step_id = ids[k];
        r.run.steps.push_back(sr);
        spend[sr.id] = 0.01;
      }
      r.task_id = "task-" + std::to_string(i % 50);
      r.task_title = "Task";
      runs.push_back(std::move(r));
    }
  }
};

const RunsFixture& fixture() {
  static const RunsFixture f;
  return f;
}

void BM_Insights1000(benchmark::State& state) {
  const RunsFixture& f = fixture();
  for (auto _ : state) {
    auto in = insights::insights(f.tree, f.tree, f.runs, f.spend);
    benchmark::DoNotOptimize(in.nodes.size());
  }
}
BENCHMARK(BM_Insights1000)->Unit(benchmark::kMillisecond);

// The baseline: one pass over the same runs counting statuses and node states by node id, and
// summing the spend of every step run.
void BM_Insights1000PlainPass(benchmark::State& state) {
  const RunsFixture& f = fixture();
  for (auto _ : state) {
    std::uint32_t ok = 0;
    std::unordered_map<std::string_view, std::array<std::uint32_t, 6>> by_node;
    double usd = 0;
    for (const auto& r : f.runs) {
      ok += r.run.status == circuit::RunStatus::Completed;
      for (const auto& n : r.run.nodes) ++by_node[n.node_id][static_cast<std::size_t>(n.status)];
      for (const auto& s : r.run.steps)
        if (auto it = f.spend.find(s.id); it != f.spend.end()) usd += it->second;
    }
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(usd);
    benchmark::DoNotOptimize(by_node.size());
  }
}
BENCHMARK(BM_Insights1000PlainPass)->Unit(benchmark::kMillisecond);

}  // namespace
