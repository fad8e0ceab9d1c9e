// Cost of replaying a looping graph run against reading the same events' JSON, of replaying a
// looping tree run against the graph run with as many step runs, of validating a large circuit,
// and of reading and writing a 200-step circuit against the JSON layer's plain value of its text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "circuit_engine/advance.h"
#include "circuit_engine/tree/advance.h"
#include "circuit_engine/validate.h"
#include "domain/event.h"
#include "domain/event_payload.h"
#include "json/codec.h"
#include "json/source.h"
#include "json/write.h"
#include "task_stream/fold.h"

namespace {

namespace circuit = calvorine_core::circuit;
namespace circuit_engine = calvorine_core::circuit_engine;
namespace payload = calvorine_core::domain::payload;
namespace json = calvorine_core::json;
using circuit::StepKind;

// Ends the whole process with status 1, so a fixture that stops matching its expectations gives an
// error on stderr and no timing that looks valid.
[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "circuit_bench: %s\n", what);
  std::exit(1);
}

// start -> work -> check; check "failed" loops back to work, "passed" ends.
circuit::Circuit looping() {
  circuit::Circuit c;
  c.id = "loop";
  c.name = "Loop";
  // This is the largest 32-bit unsigned value, so the step-run limit stays far above the 5,000
  // step runs that the longest benchmark here replays (10,000 records, two per step run).
  c.max_step_runs = 4294967295u;
  c.steps = {{.id = "s", .name = "S", .kind = StepKind::Start{}},
             {.id = "w", .name = "W", .kind = StepKind::AgentSession{}},
             {.id = "c", .name = "C", .kind = StepKind::Check{}},
             {.id = "e", .name = "E", .kind = StepKind::End{}}};
  // Each edge reads id, source step, port, target step. The port names must match the ones
  // loop_records puts in its finish records: "changes" leads from work to check, and "failed"
  // leads back to work.
  c.edges = {{"1", "s", "out", "w"}, {"2", "w", "changes", "c"}, {"3", "c", "failed", "w"}, {"4", "c", "passed", "e"}};
  return c;
}

// `n` records: the loop's steps started and finished in turn, the check always failing.
std::vector<circuit_engine::RunRecord> loop_records(std::size_t n) {
  std::vector<circuit_engine::RunRecord> out;
  std::uint32_t attempt = 0;
  // i counts step runs while out.size() counts records, and a full pass adds two records. For n =
  // 5 the result is sr0 started, sr0 finished, sr1 started, sr1 finished, sr2 started.
  for (std::size_t i = 0; out.size() < n; ++i) {
    const bool work = i % 2 == 0;
    // Only a work step raises the number, so a check carries the attempt of the work before it:
    // sr2 and sr3 both have attempt 2.
    if (work) ++attempt;
    const std::string id = "sr" + std::to_string(i);
    payload::StepStarted started{"R", id, work ? "w" : "c", attempt, std::nullopt, std::nullopt};
    out.push_back({started, static_cast<std::int64_t>(out.size())});
    // An odd n stops here and leaves the last step started but not finished. The sizes registered
    // below are even, so there each start has its finish.
    if (out.size() == n) break;
    payload::StepFinished finished{"R", id, work ? "changes" : "failed", json::Value::object({{"n", json::Value(i)}})};
    out.push_back({finished, static_cast<std::int64_t>(out.size())});
  }
  return out;
}

void BM_AdvanceLoop(benchmark::State& state) {
  const circuit::Circuit c = looping();
  const auto records = loop_records(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto run = circuit_engine::advance("R", c, records, 0, "m");
    // The check always leaves by "failed", so the run must still be going after the last record.
    // Any other status means the records and the circuit no longer agree, for example after a port
    // was renamed on one side.
    if (run.status != circuit::RunStatus::Running) die("the loop should still run");
    benchmark::DoNotOptimize(run);
  }
  // Items are records, as in BM_ReadRecordJson, so the two rates can be compared directly at the
  // same argument.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AdvanceLoop)->Arg(100)->Arg(1000)->Arg(10000);

// The yardstick: reading the same records' event payloads from their JSON text.
void BM_ReadRecordJson(benchmark::State& state) {
  // The texts are written before the timed loop, so only reading them back is measured.
  std::vector<std::string> texts;
  for (const auto& r : loop_records(static_cast<std::size_t>(state.range(0)))) {
    std::visit([&](const auto& k) { texts.push_back(calvorine_core::domain::write_payload(k)); }, r.event);
  }
  for (auto _ : state) {
    for (const std::string& t : texts) {
      auto p = calvorine_core::domain::read_payload(t);
      if (!p) die("a payload did not read");
      benchmark::DoNotOptimize(p);
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadRecordJson)->Arg(100)->Arg(1000)->Arg(10000);

// A task's events: its creation, a few comments, and when `with_run`, a run of the looping circuit
// with `n` run events.
std::vector<calvorine_core::domain::Event> task_events(std::size_t n, bool with_run) {
  namespace domain = calvorine_core::domain;
  std::vector<domain::Event> out;
  // The id, sequence number and timestamp all come from the vector's size before the push: the
  // first event is e0 with seq 1 and timestamp 0. Building the event must therefore stay ahead of
  // push_back.
  auto add = [&](domain::EventPayload p) {
    domain::Event e;
    e.id = "e" + std::to_string(out.size());
    e.task_id = "t";
    e.seq = static_cast<std::int64_t>(out.size() + 1);
    e.timestamp = static_cast<std::int64_t>(out.size());
    e.replica_id = "m";
    e.payload = std::move(p);
    out.push_back(std::move(e));
  };
  add(payload::TaskCreated{1, "T", std::nullopt, std::nullopt});
  for (int i = 0; i < 20; ++i) add(payload::TitleChanged{"T" + std::to_string(i)});
  // Without the run the result is always 21 events, one creation and twenty title changes,
  // whatever n is. With it there are 22 + n, since the start of the run is an event of its own.
  if (!with_run) return out;
  add(payload::RunStarted{"R", "loop", looping()});
  // The loop runs over a temporary vector that nothing else uses, so its payloads can be moved out
  // instead of copied.
  for (auto& r : loop_records(n)) std::visit([&](auto& k) { add(std::move(k)); }, r.event);
  return out;
}

// The first argument is the number of run events and the second switches the run on. The pair
// {100, 0} folds just the 21 other events and shows what the task costs without a run.
void BM_TaskFoldWithRun(benchmark::State& state) {
  const auto events = task_events(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    auto task = calvorine_core::task_stream::fold_task(events);
    if (!task) die("the task did not fold");
    benchmark::DoNotOptimize(task);
  }
}
BENCHMARK(BM_TaskFoldWithRun)->Args({100, 0})->Args({100, 1})->Args({1000, 1})->Args({10000, 1});

// 200 nodes: an in_order root whose first child repeats a retry of [work, check] without end,
// followed by a together of 193 leaves the run never reaches.
circuit::Circuit looping_tree() {
  namespace tree = circuit::tree;
  using K = tree::Control::Kind;
  auto leaf = [](std::string id, StepKind k) { return tree::TreeNode::leaf(id, id, std::move(k)); };
  tree::Control body(K::InOrder);
  body.children = {leaf("w", StepKind::AgentSession{}), leaf("c", StepKind::Check{})};
  tree::Control retry(K::Retry);
  // The retry and the repeat below both get the largest 32-bit count, so neither runs out during
  // the longest replay and the run stays inside them.
  retry.max = 4294967295u;
  retry.children.push_back(tree::TreeNode::make_control("s", "S", std::move(body)));
  tree::Control repeat(K::Repeat);
  repeat.times = 4294967295u;
  repeat.children.push_back(tree::TreeNode::make_control("t", "T", std::move(retry)));
  tree::Control rest(K::Together);
  // Seven nodes lie outside this group's leaves: r, p, t, s, w, c and z. With these 193 leaves the
  // tree has the 200 nodes checked below.
  for (int i = 0; i < 193; ++i) rest.children.push_back(leaf("x" + std::to_string(i), StepKind::Check{}));
  tree::Control root(K::InOrder);
  // The order of the two children matters: the root takes them in turn, so while p keeps looping,
  // z and its leaves are not started.
  root.children.push_back(tree::TreeNode::make_control("p", "P", std::move(repeat)));
  root.children.push_back(tree::TreeNode::make_control("z", "Z", std::move(rest)));
  circuit::Circuit c;
  c.id = "tree";
  c.name = "Tree";
  c.max_step_runs = 4294967295u;
  c.tree = tree::TreeNode::make_control("r", "R", std::move(root));
  if (c.tree->size() != 200) die("the tree should have 200 nodes");
  return c;
}

// `n` records: work and check started and finished in turn; the check fails every other time, so
// the retry and the repeat both go round.
std::vector<circuit_engine::RunRecord> tree_records(std::size_t n) {
  std::vector<circuit_engine::RunRecord> out;
  // The number keeps rising across both the retry and the repeat and does not start again at 1 for
  // a new pass: sr4, the first work after a passed check, has attempt 3.
  std::uint32_t attempt = 0;
  for (std::size_t i = 0; out.size() < n; ++i) {
    const bool work = i % 2 == 0;
    if (work) ++attempt;
    const std::string id = "sr" + std::to_string(i);
    payload::StepStarted started{"R", id, work ? "w" : "c", attempt, std::nullopt, std::nullopt};
    out.push_back({started, static_cast<std::int64_t>(out.size())});
    if (out.size() == n) break;
    // Checks have odd i, so i % 4 is 1 or 3 for them: sr1 fails and sends the retry round, sr3
    // passes and lets the repeat begin again, sr5 fails, and so on.
    const char* port = work ? "changes" : (i % 4 == 1 ? "failed" : "passed");
    payload::StepFinished finished{"R", id, port, json::Value::object({{"n", json::Value(i)}})};
    out.push_back({finished, static_cast<std::int64_t>(out.size())});
  }
  return out;
}

void BM_TreeAdvanceLoop(benchmark::State& state) {
  const circuit::Circuit c = looping_tree();
  const auto records = tree_records(static_cast<std::size_t>(state.range(0)));
  // One untimed replay proves the fixture before measuring starts, which keeps these checks out of
  // the timed loop. As the record count is even, no step is left open and exactly one leaf must be
  // ready next.
  const auto check = circuit_engine::tree::advance("R", c, records, 0, "m");
  if (check.status != circuit::RunStatus::Running || check.ready.size() != 1) die("the tree loop should still run");
  // Each step run takes two records, and the rounding up would count a last start without a
  // finish: 100 records give 50 step runs, 5 would give 3.
  if (check.steps.size() != (records.size() + 1) / 2) die("every start should be a step run");
  for (auto _ : state) {
    auto run = circuit_engine::tree::advance("R", c, records, 0, "m");
    benchmark::DoNotOptimize(run);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TreeAdvanceLoop)->Arg(100)->Arg(1000)->Arg(10000);

// validate needs a catalog to ask, and this one answers with constants. The circuit below holds
// only start, check and end steps, so the timing is about the graph and not about looking up
// harnesses.
struct NoHarnesses : circuit_engine::HarnessCatalog {
  std::optional<Harness> lookup(std::string_view) const override { return std::nullopt; }
  bool knows_which_exist() const override { return false; }
  std::optional<std::string> opposite(std::string_view) const override { return std::nullopt; }
};

// 500 steps and 1,000 edges: a chain of checks with a loop back from every tenth.
void BM_Validate500(benchmark::State& state) {
  circuit::Circuit c;
  c.steps.push_back({.id = "s", .name = "S", .kind = StepKind::Start{}});
  for (int i = 0; i < 498; ++i) c.steps.push_back({.id = "k" + std::to_string(i), .name = "K", .kind = StepKind::Check{}});
  c.steps.push_back({.id = "e", .name = "E", .kind = StepKind::End{}});
  c.edges.push_back({"0", "s", "out", "k0"});
  for (int i = 0; i < 498; ++i) {
    const std::string k = "k" + std::to_string(i);
    // The last check, k497, has no successor in the chain and leads to the end step instead.
    const std::string next = i + 1 < 498 ? "k" + std::to_string(i + 1) : "e";
    c.edges.push_back({k + "p", k, "passed", next});
    // A failed check moves on to the same step as a passed one, except at every tenth: k9 goes
    // back to k0 and k19 to k10, which makes 49 loops of ten checks.
    c.edges.push_back({k + "f", k, "failed", i % 10 == 9 ? "k" + std::to_string(i - 9) : next});
  }
  // The chain gives 1 + 2 * 498 = 997 edges. This one brings the count to the 998 checked next,
  // and the two after the check make it 1,000.
  c.edges.push_back({"last", "k497", "passed", "e"});
  if (c.edges.size() != 998) die("the circuit should have 998 edges");
  c.edges.push_back({"x", "s", "out", "e"});
  c.edges.push_back({"y", "k0", "passed", "e"});
  for (auto _ : state) {
    auto issues = circuit_engine::validate(c, NoHarnesses());
    benchmark::DoNotOptimize(issues);
  }
}
BENCHMARK(BM_Validate500)->Unit(benchmark::kMillisecond);

// 200 steps of mixed kinds with settings and canvas positions, chained, every tenth looping back.
std::string circuit_text_200() {
  circuit::Circuit c;
  c.id = "c200";
  c.name = "Two hundred steps";
  c.description = "A long delivery circuit with retries.";
  c.project_id = "p1";
  for (int i = 0; i < 200; ++i) {
    circuit::Step s{.id = "s" + std::to_string(i), .name = "Step " + std::to_string(i)};
    // A quarter of the steps, 50, are checks and the other 150 are agent sessions with a prompt of
    // their own, so the text mixes short and long steps.
    if (i % 4 == 0) {
      s.kind = StepKind::Check{{"test", "lint"}};
    } else {
      StepKind::AgentSession a;
      a.harness = "claude";
      a.prompt = "Work on part " + std::to_string(i) + " of the plan and commit as you go.";
      s.kind = std::move(a);
    }
    // Positions form a grid ten steps wide: step 37 lands at x = 280, y = 240. The integer
    // division i / 10 picks the row.
    s.x = 40.0f * static_cast<float>(i % 10);
    s.y = 80.0f * static_cast<float>(i / 10);
    c.steps.push_back(std::move(s));
    const std::string id = "s" + std::to_string(i);
    // The last step has no next one, so the chain has 199 edges. With the 20 loops back, from s9
    // to s0 up to s199 to s190, the circuit has 219.
    if (i + 1 < 200) c.edges.push_back({id + "n", id, "done", "s" + std::to_string(i + 1)});
    if (i % 10 == 9) c.edges.push_back({id + "b", id, "failed", "s" + std::to_string(i - 9)});
  }
  return json::to_text(c);
}

// Each iteration is a full round trip, from text to typed circuit and back to text. The text is
// made once outside the loop, and its size is reported as a counter.
void BM_CircuitReadWrite200(benchmark::State& state) {
  const std::string text = circuit_text_200();
  for (auto _ : state) {
    auto c = json::from_text<circuit::Circuit>(text);
    if (!c) die("the circuit should read");
    benchmark::DoNotOptimize(json::to_text(*c));
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_CircuitReadWrite200);

// The same text read and written as the JSON layer's plain value.
void BM_PlainValueReadWrite200(benchmark::State& state) {
  const std::string text = circuit_text_200();
  for (auto _ : state) {
    auto v = json::parse(text);
    if (!v) die("the text should parse");
    // The output string is new in each iteration, so growing it is part of the measured cost, as
    // it is for the string that to_text returns.
    std::string out;
    json::write_value(out, *v);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_PlainValueReadWrite200);

}  // namespace
