// Throughput of the payload writers and reader against nlohmann::json's parse and dump of the
// same texts, over one payload of every kind plus a few large circuit and step-output payloads.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "circuit/circuit.h"
#include "domain/event_payload.h"
#include "json/value.h"

namespace {

namespace json = calvorine_core::json;
namespace domain = calvorine_core::domain;
namespace payload = calvorine_core::domain::payload;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "payload_bench: %s\n", what.c_str());
  std::exit(1);
}

json::Value obj(json::Object members) { return json::Value::object(std::move(members)); }

std::string id(const char* prefix, int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%03d", prefix, i);
  return buf;
}

calvorine_core::circuit::Circuit make_circuit(int steps) {
  namespace circuit = calvorine_core::circuit;
  circuit::Circuit c;
  c.id = "circuit-large";
  c.name = "Large delivery circuit";
  c.description = "Plan, implement in slices, review each slice, merge; with retries and side checks.";
  c.project_id = "p1";
  for (int i = 0; i < steps; ++i) {
    circuit::Step s;
    s.id = id("s", i);
    s.name = "Step " + std::to_string(i) + ": implement the \"next\" slice";
    if (i % 5 == 0) {
      s.kind = circuit::StepKind::Check{{"cargo test --workspace", "lint"}};
    } else {
      circuit::StepKind::AgentSession a;
      a.harness = "claude";
      a.prompt = "Read the task description and the notes of the previous step.\nThen work on part " +
                 std::to_string(i) + " of the plan, keeping commits small.";
      a.plan = i % 3 == 0;
      s.kind = std::move(a);
    }
    s.x = 120.5f + 40.0f * static_cast<float>(i % 10);
    s.y = 80.25f * static_cast<float>(i / 10);
    s.join = i % 10 == 0 ? circuit::Join::Any : circuit::Join::All;
    c.steps.push_back(std::move(s));
    if (i + 1 < steps)
      c.edges.push_back({circuit::edge_id(id("s", i), "done", id("s", i + 1)), id("s", i), "done", id("s", i + 1)});
    if (i % 10 == 9)
      c.edges.push_back({circuit::edge_id(id("s", i), "failed", id("s", i - 9)), id("s", i), "failed", id("s", i - 9)});
  }
  c.max_step_runs = 1000;
  c.created_at = 1735000000000;
  c.updated_at = 1735000999999;
  return c;
}

// Step output nested `depth` levels, each level with a wide list and a record of mixed values.
json::Value make_output(int depth) {
  json::Value inner = obj({{"leaf", true}, {"text", "bottom"}});
  for (int level = depth; level > 0; --level) {
    json::Array items;
    for (int k = 0; k < 24; ++k) {
      if (k % 4 == 0) items.push_back(json::Value(static_cast<std::int64_t>(level * 1000 + k)));
      else if (k % 4 == 1) items.push_back(json::Value(level + k / 7.0));
      else if (k % 4 == 2) items.push_back("item " + std::to_string(k) + " of level " + std::to_string(level));
      else items.push_back(obj({{"k", k}, {"ok", k % 3 == 0}, {"tag", nullptr}}));
    }
    inner = obj({{"level", level},
                 {"items", json::Value(std::move(items))},
                 {"meta", obj({{"file", "src/module_" + std::to_string(level) + ".rs"},
                               {"line", level * 17},
                               {"message", "warning: unused variable `x`\n  --> here"},
                               {"score", -0.5 * level}})},
                 {"child", std::move(inner)}});
  }
  json::Array rows;
  for (int r = 0; r < 200; ++r)
    rows.push_back(obj({{"test", "suite::case_" + std::to_string(r)}, {"passed", r % 13 != 0},
                        {"ms", 3.25 * r}, {"retries", r % 3}}));
  return obj({{"summary", "ran 200 tests"}, {"tests", json::Value(std::move(rows))}, {"tree", std::move(inner)}});
}

struct Corpus {
  std::vector<domain::EventPayload> payloads;
  std::vector<std::string> texts;
  std::vector<nlohmann::json> docs;
  std::size_t bytes = 0;
};

// 0: every kind and the large payloads; 1: every kind only; 2: the large payloads only.
const Corpus& corpus(int which) {
  static const std::vector<Corpus> all = [] {
    std::vector<domain::EventPayload> kinds;
    std::ifstream in(CALVORINE_BENCH_PAYLOADS);
    if (!in) die("cannot open " CALVORINE_BENCH_PAYLOADS);
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      auto p = domain::read_payload(line);
      if (!p) die("sample does not read: " + p.error().display());
      kinds.push_back(std::move(*p));
    }
    if (kinds.size() != domain::EventPayload::kKinds) die("expected one sample of every kind");

    std::vector<domain::EventPayload> large;
    for (const auto& p : kinds) {
      if (auto* run = p.get_if<payload::RunStarted>()) {
        auto big = *run;
        big.circuit = make_circuit(200);
        large.emplace_back(std::move(big));
      } else if (auto* review = p.get_if<payload::ReviewRunStarted>()) {
        auto big = *review;
        big.circuit = make_circuit(180);
        large.emplace_back(std::move(big));
      } else if (auto* step = p.get_if<payload::StepFinished>()) {
        auto big = *step;
        big.output = make_output(40);
        large.emplace_back(std::move(big));
      }
    }
    if (large.size() != 3) die("expected the run and step samples");

    auto build = [](std::vector<domain::EventPayload> payloads) {
      Corpus c;
      c.payloads = std::move(payloads);
      for (const auto& p : c.payloads) {
        c.texts.push_back(domain::write_payload(p));
        c.bytes += c.texts.back().size();
        c.docs.push_back(nlohmann::json::parse(c.texts.back()));
      }
      return c;
    };
    std::vector<domain::EventPayload> mixed = kinds;
    mixed.insert(mixed.end(), large.begin(), large.end());
    std::vector<Corpus> out;
    out.push_back(build(std::move(mixed)));
    out.push_back(build(std::move(kinds)));
    out.push_back(build(std::move(large)));
    return out;
  }();
  return all.at(static_cast<std::size_t>(which));
}

// Texts of the large payloads pass glibc's mmap threshold: without this every iteration maps,
// faults in and unmaps its output buffers, and the page faults swamp (and randomise) the codec's
// own time, for both libraries alike. Set CALVORINE_BENCH_SYSTEM_MALLOC=1 to measure without it.
bool keep_heap() {
  if (std::getenv("CALVORINE_BENCH_SYSTEM_MALLOC")) return false;
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  return true;
}

// Loaded before the benchmarks start, so that no benchmark carries the set-up in its profile.
[[maybe_unused]] const bool kLoaded = (keep_heap(), corpus(0), true);

void report(benchmark::State& state, const Corpus& c) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c.payloads.size()));
}

void BM_WriteText(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<int>(state.range(0)));
  for (auto _ : state)
    for (const auto& p : c.payloads) {
      std::string s = domain::write_payload(p);
      benchmark::DoNotOptimize(s.data());
    }
  report(state, c);
}

void BM_WriteValue(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<int>(state.range(0)));
  for (auto _ : state)
    for (const auto& p : c.payloads) {
      json::Value v = to_value(p);
      benchmark::DoNotOptimize(&v);
    }
  report(state, c);
}

void BM_Read(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<int>(state.range(0)));
  for (auto _ : state)
    for (const auto& t : c.texts) {
      auto p = domain::read_payload(t);
      if (!p) die("read failed: " + p.error().display());
      benchmark::DoNotOptimize(&*p);
    }
  report(state, c);
}

void BM_NlohmannParse(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<int>(state.range(0)));
  for (auto _ : state)
    for (const auto& t : c.texts) {
      auto j = nlohmann::json::parse(t);
      benchmark::DoNotOptimize(&j);
    }
  report(state, c);
}

void BM_NlohmannDump(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<int>(state.range(0)));
  for (auto _ : state)
    for (const auto& j : c.docs) {
      std::string s = j.dump();
      benchmark::DoNotOptimize(s.data());
    }
  report(state, c);
}

#define CORPORA ArgName("corpus")->Arg(0)->Arg(1)->Arg(2)
BENCHMARK(BM_WriteText)->CORPORA;
BENCHMARK(BM_WriteValue)->CORPORA;
BENCHMARK(BM_Read)->CORPORA;
BENCHMARK(BM_NlohmannParse)->CORPORA;
BENCHMARK(BM_NlohmannDump)->CORPORA;

}  // namespace
