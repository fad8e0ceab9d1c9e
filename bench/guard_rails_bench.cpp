// The agents' tool lists, the trail's reading of a big search output, and the read-only check of a
// shell command, each against a plain baseline measured in the same run.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/read_only_check.h"
#include "agent/trail.h"
#include "agent/trail_mapper.h"
#include "bench_support.h"
#include "json/write.h"
#include "mcp/tools.h"

namespace {

namespace fs = std::filesystem;
namespace tools = calvorine_machine::mcp::tools;
namespace trail = calvorine_machine::agent::trail;
namespace read_only = calvorine_machine::agent::read_only;
using calvorine_machine::mcp::SessionKind;
using calvorine_core::json::Value;

std::string built_list(SessionKind kind) {
  Value list = tools::list_for(kind, calvorine_machine::harness::driver(calvorine_machine::harness::HarnessId::Codex));
  tools::localize_examples(list, "ABC");
  std::string out;
  calvorine_core::json::write_value(out, list);
  return out;
}

// The whole tools/list work for one kind: build, select, adjust, localise, write.
void BM_ToolList(benchmark::State& state) {
  auto kind = static_cast<SessionKind>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(built_list(kind));
}

// Writing a prebuilt constant list of the same bytes.
void BM_ToolListConstant(benchmark::State& state) {
  const std::string constant = built_list(static_cast<SessionKind>(state.range(0)));
  for (auto _ : state) {
    std::string out;
    out.append(constant);
    benchmark::DoNotOptimize(out);
  }
}

// Writing a prebuilt list value of the same content with the JSON layer.
void BM_ToolListPrebuiltValue(benchmark::State& state) {
  Value list = tools::list_for(static_cast<SessionKind>(state.range(0)),
                               calvorine_machine::harness::driver(calvorine_machine::harness::HarnessId::Codex));
  tools::localize_examples(list, "ABC");
  for (auto _ : state) {
    std::string out;
    calvorine_core::json::write_value(out, list);
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK(BM_ToolListPrebuiltValue)->Arg(0)->Arg(2)->Arg(3)->Arg(10)->Arg(9);
BENCHMARK(BM_ToolList)->Arg(0)->Arg(2)->Arg(3)->Arg(10)->Arg(9);
BENCHMARK(BM_ToolListConstant)->Arg(0)->Arg(2)->Arg(3)->Arg(10)->Arg(9);

struct GrepFixture {
  fs::path root;
  std::string output;
  GrepFixture() {
    root = calvorine_bench::scratch_root() / "workspaces" / "t";
    fs::create_directories(root / "api" / ".git");
    for (int f = 0; f < 50; ++f) {
      std::ofstream file(root / "api" / ("f" + std::to_string(f) + ".rs"));
      for (int l = 0; l < 400; ++l) file << "line " << l << "\n";
    }
    // Files an agent searches were mostly written long before, not a moment ago.
    for (int f = 0; f < 50; ++f)
      fs::last_write_time(root / "api" / ("f" + std::to_string(f) + ".rs"),
                          fs::file_time_type::clock::now() - std::chrono::hours(1));
    for (int i = 0; i < 10000; ++i)
      output += "f" + std::to_string(i % 50) + ".rs:" + std::to_string(1 + (i * 7) % 400) + ":match here\n";
  }
};

GrepFixture& grep_fixture() {
  static GrepFixture f;
  return f;
}

// touches + place of a 10k-line search output.
void BM_GrepTouchesPlaced(benchmark::State& state) {
  auto& f = grep_fixture();
  Value input = Value::object({{"output_mode", Value("content")}});
  Value response = Value::object({{"content", Value(f.output)}});
  trail::Mapper mapper(f.root);
  for (auto _ : state) {
    auto touched = trail::touches("Grep", input, response);
    benchmark::DoNotOptimize(mapper.place(touched, f.root / "api", 1));
  }
}

std::vector<std::string_view> plain_split(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A plain split of the same output into lines.
void BM_GrepPlainSplit(benchmark::State& state) {
  auto& f = grep_fixture();
  for (auto _ : state) benchmark::DoNotOptimize(plain_split(f.output));
}

double thread_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Both in turn within each iteration, on this thread's own processor time (the file checks' system
// time included), so that a busy machine weighs on neither: the ratio of touches + place to the
// plain split (target: at most 3).
void BM_GrepTouchesPlacedRatio(benchmark::State& state) {
  auto& f = grep_fixture();
  Value input = Value::object({{"output_mode", Value("content")}});
  Value response = Value::object({{"content", Value(f.output)}});
  trail::Mapper mapper(f.root);
  double placed = 0, split = 0;
  for (auto _ : state) {
    const double t0 = thread_seconds();
    benchmark::DoNotOptimize(mapper.place(trail::touches("Grep", input, response), f.root / "api", 1));
    const double t1 = thread_seconds();
    benchmark::DoNotOptimize(plain_split(f.output));
    const double t2 = thread_seconds();
    placed += t1 - t0;
    split += t2 - t1;
  }
  state.counters["placed_us"] = placed * 1e6 / static_cast<double>(state.iterations());
  state.counters["split_us"] = split * 1e6 / static_cast<double>(state.iterations());
  state.counters["ratio"] = placed / split;
}

// The two halves apart: reading the output, and placing what it names.
void BM_GrepTouchesOnly(benchmark::State& state) {
  auto& f = grep_fixture();
  Value input = Value::object({{"output_mode", Value("content")}});
  Value response = Value::object({{"content", Value(f.output)}});
  for (auto _ : state) benchmark::DoNotOptimize(trail::touches("Grep", input, response));
}

void BM_GrepPlaceOnly(benchmark::State& state) {
  auto& f = grep_fixture();
  Value input = Value::object({{"output_mode", Value("content")}});
  Value response = Value::object({{"content", Value(f.output)}});
  trail::Mapper mapper(f.root);
  const auto touched = trail::touches("Grep", input, response);
  state.counters["touches"] = static_cast<double>(touched.size());
  for (auto _ : state) benchmark::DoNotOptimize(mapper.place(touched, f.root / "api", 1));
}

BENCHMARK(BM_GrepTouchesPlaced);
BENCHMARK(BM_GrepTouchesOnly);
BENCHMARK(BM_GrepPlaceOnly);
BENCHMARK(BM_GrepPlainSplit);
BENCHMARK(BM_GrepTouchesPlacedRatio);

const char* kCommand = "cd src && make 2>&1 | tee build.log && git commit -m 'done' && rm -rf target/tmp";

void BM_BashRefusalNothingReadOnly(benchmark::State& state) {
  auto none = read_only::ReadOnly::make({}, {});
  for (auto _ : state) benchmark::DoNotOptimize(read_only::bash_refusal(kCommand, "/tmp", none));
}

void BM_BashRefusalTwoReadOnly(benchmark::State& state) {
  const fs::path base = calvorine_bench::scratch_root() / "ro";
  fs::create_directories(base / "one");
  fs::create_directories(base / "two");
  auto two = read_only::ReadOnly::make({(base / "one").string(), (base / "two").string()}, {});
  for (auto _ : state) benchmark::DoNotOptimize(read_only::bash_refusal(kCommand, base, two));
}

BENCHMARK(BM_BashRefusalNothingReadOnly);
BENCHMARK(BM_BashRefusalTwoReadOnly);

}  // namespace
