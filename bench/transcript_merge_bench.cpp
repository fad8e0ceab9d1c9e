// Merging a transcript archive with a live copy (200,000 lines, the second half new) through the
// driver's line cursors, against a plain hash-set de-duplication of the same lines: the cost of
// asking the driver about every line. The pi driver's cursor is the line's "id".
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <unordered_set>

#include "harness/harness.h"
#include "session_store/transcript_archive.h"

namespace {

constexpr int kLines = 200'000;

std::string lines(int from, int to) {
  std::string out;
  for (int i = from; i < to; ++i) {
    out += R"({"type":"message","id":"m)" + std::to_string(i) +
           R"(","message":{"role":"assistant","content":"line number )" + std::to_string(i) + "\"}}\n";
  }
  return out;
}

const std::string& old_text() {
  static const std::string t = lines(0, kLines / 2);
  return t;
}
const std::string& new_text() {
  static const std::string t = lines(kLines / 4, kLines);  // a quarter overlaps
  return t;
}

void BM_MergeThroughDriver(benchmark::State& state) {
  const auto& pi = calvorine_machine::harness::driver(calvorine_machine::harness::HarnessId::Pi);
  for (auto _ : state) {
    auto merged = calvorine_machine::session_store::transcripts::merge_jsonl(pi, old_text(), new_text());
    benchmark::DoNotOptimize(merged);
  }
  state.SetItemsProcessed(state.iterations() * (kLines / 2 + kLines * 3 / 4));
}
BENCHMARK(BM_MergeThroughDriver)->Unit(benchmark::kMillisecond);

// The yardstick: split, trim nothing, keep the first of each line text.
void BM_PlainHashSetDedup(benchmark::State& state) {
  for (auto _ : state) {
    std::unordered_set<std::string_view> seen;
    std::string out;
    out.reserve(old_text().size() + new_text().size() / 4);
    for (const std::string* text : {&old_text(), &new_text()}) {
      std::string_view rest(*text);
      while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        if (line.empty() || !seen.insert(line).second) continue;
        if (!out.empty()) out += '\n';
        out += line;
      }
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * (kLines / 2 + kLines * 3 / 4));
}
BENCHMARK(BM_PlainHashSetDedup)->Unit(benchmark::kMillisecond);

}  // namespace
