// The code index against the floor of the same work, measured in one run over one repository of
// real code (Debian's Rust crate sources and the TypeScript sources of the index's test packages):
// the floor lists the revision with git ls-tree, reads the same blobs through one cat-file --batch
// and parses each with the bare grammar on as many threads as the index uses, with no queries and
// no store. Then a cold index run (empty cache) and a warm one (nothing to parse), and the cold
// run's split into parse, queries and store with its ratio to the floor, in one run. Each reports
// files per second and the process's peak resident size after it. Beside them, the Rust files'
// extraction with and without the semantic walker, and the inference's memo on receiver hints.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "bench_repo.h"
#include "facade/index.h"
#include "git_reads/git.h"
#include "process/spawn.h"
#include "rust_infer/infer.h"
#include "tags/ts_impl.h"

namespace {

namespace fs = std::filesystem;
using namespace calvorine_index;

[[noreturn]] void die(const std::string& what) { calvorine_bench::die("index_bench", what); }

void git(const fs::path& dir, std::vector<std::string> args) { calvorine_bench::git("index_bench", dir, args); }

double peak_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

const fs::path& repo() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("index-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    std::atexit([] { std::error_code ec; fs::remove_all(fs::temp_directory_path() / ("index-bench-" + std::to_string(::getpid())), ec); });
    git(d, {"init", "-q", "-b", "main"});
    const fs::path crates = "/usr/share/cargo/registry";
    if (fs::exists(crates)) fs::copy(crates, d / "crates", fs::copy_options::recursive);
    const fs::path npm = fs::path(CALVORINE_INDEX_FIXTURES) / "npm/node_modules";
    for (const char* pkg : {"rxjs/src", "zod/src"}) {
      if (!fs::exists(npm / pkg)) continue;
      fs::create_directories(d / "ts" / pkg);
      fs::copy(npm / pkg, d / "ts" / pkg, fs::copy_options::recursive);
    }
    git(d, {"add", "-A"});
    git(d, {"commit", "-q", "-m", "corpus"});
    return d;
  }();
  return dir;
}

struct Corpus {
  std::vector<git::Entry> code;  // entries the index parses, one per distinct (blob, language)
  std::uint64_t bytes = 0;
};

const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus out;
    auto listed = git::ls_tree(repo().string(), "HEAD");
    if (!listed) die(listed.error().display());
    std::set<std::pair<std::string, int>> seen;
    for (auto& e : *listed) {
      auto l = language::of_path(e.path);
      if (!l || e.size > kSizeLimit || !seen.insert({e.blob, static_cast<int>(*l)}).second) continue;
      out.bytes += e.size;
      out.code.push_back(std::move(e));
    }
    return out;
  }();
  return c;
}

void counters(benchmark::State& state, std::size_t files) {
  state.counters["files"] = static_cast<double>(files);
  state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(files) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(corpus().bytes) / 1e6 * state.iterations(),
                                                  benchmark::Counter::kIsRate);
  state.counters["peak_MB"] = peak_mb();
}

// One pass of the floor: the listing, the blobs through one cat-file --batch and a bare parse of
// each on as many threads as the index uses; with `tagging`, each file's tag extraction in place of
// its bare parse (the split between parsing and the queries, without the cache), the results kept
// in `keep` when given.
void floor_pass(const Index* tagging, std::vector<tags::Extracted>* keep = nullptr) {
  const Corpus& c = corpus();
  auto listed = git::ls_tree(repo().string(), "HEAD");
  if (!listed) die(listed.error().display());
  auto reader = git::BlobReader::start(repo().string());
  if (!reader) die(reader.error().display());
  std::size_t threads = hardware_threads();
  for (std::size_t at = 0; at < c.code.size(); at += kBatchSize) {
    std::size_t end = std::min(c.code.size(), at + kBatchSize);
    std::vector<std::string> blobs;
    for (std::size_t i = at; i < end; ++i) blobs.push_back(reader->read(c.code[i].blob).value().bytes.value_or(""));
    std::size_t w = worker_count(blobs.size(), threads), slice = (blobs.size() + w - 1) / w;
    std::vector<std::jthread> workers;
    for (std::size_t first = 0; first < blobs.size(); first += slice) {
      workers.emplace_back([&, first, at] {
        std::map<language::Language, tags::Parser> parsers;
        for (std::size_t i = first; i < std::min(blobs.size(), first + slice); ++i) {
          auto l = *language::of_path(c.code[at + i].path);
          auto p = parsers.find(l);
          if (p == parsers.end()) p = parsers.emplace(l, tags::make_parser(l)).first;
          if (tagging) {
            auto extracted = tagging->analyzers().at(l).extractor.extract(p->second, blobs[i]);
            benchmark::DoNotOptimize(extracted);
            if (keep) (*keep)[at + i] = std::move(extracted);
            continue;
          }
          TSTree* tree = tags::parse_with_deadline(p->second.impl().parser, blobs[i]);
          benchmark::DoNotOptimize(tree);
          if (tree) ts_tree_delete(tree);
        }
      });
    }
  }
}

// One cold index run over an empty cache (emptied first, outside what it returns): its seconds.
double cold_pass() {
  const Corpus& c = corpus();
  std::error_code ec;
  fs::remove_all(repo() / ".git/calvorine", ec);
  const auto start = std::chrono::steady_clock::now();
  auto index = Index::open(repo().string());
  if (!index) die(index.error().display());
  auto r = index->index_with_progress("HEAD", IndexScope::all(), [](const Progress&) {});
  if (!r) die(r.error().display());
  if (r->parsed != c.code.size()) die("the cold run parsed " + std::to_string(r->parsed) + " of " + std::to_string(c.code.size()));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Index opened_index() {
  auto opened = Index::open(repo().string());
  if (!opened) die(opened.error().display());
  return std::move(*opened);
}

// The floor (range 0), or the floor with each file's tag extraction in place of its bare parse
// (range 1).
void BM_Floor(benchmark::State& state) {
  const Corpus& c = corpus();
  std::optional<Index> tagging;
  if (state.range(0)) tagging.emplace(opened_index());
  for (auto _ : state) floor_pass(tagging ? &*tagging : nullptr);
  counters(state, c.code.size());
}

void BM_ColdIndex(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(repo() / ".git/calvorine", ec);
    state.ResumeTiming();
    auto index = Index::open(repo().string());
    if (!index) die(index.error().display());
    auto r = index->index_with_progress("HEAD", IndexScope::all(), [](const Progress&) {});
    if (!r) die(r.error().display());
    if (r->parsed != c.code.size()) die("the cold run parsed " + std::to_string(r->parsed) + " of " + std::to_string(c.code.size()));
  }
  counters(state, c.code.size());
}

// Stores every extracted file into a fresh cache in chunks of a batch, as the cold run's store
// thread does: its seconds.
double store_pass(const Index& with, const std::vector<tags::Extracted>& results) {
  const Corpus& c = corpus();
  const fs::path dir = fs::temp_directory_path() / ("index-bench-store-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove_all(dir, ec);
  auto cache = cache::Cache::open((dir / "index.sqlite3").string());
  if (!cache) die(cache.error().display());
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < c.code.size(); at += kBatchSize) {
    std::vector<cache::Parsed> batch;
    for (std::size_t i = at; i < std::min(c.code.size(), at + kBatchSize); ++i) {
      auto l = *language::of_path(c.code[i].path);
      const LanguageAnalyzer& an = with.analyzers().at(l);
      batch.push_back(cache::Parsed{c.code[i].blob, an.fingerprint, an.pack, l, results[i]});
    }
    if (auto stored = cache->store(batch); !stored) die(stored.error().display());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fs::remove_all(dir, ec);
  return seconds;
}

// The cold run's split in one run, one pass of each after the other on the same threads: the bare
// parse floor, the extraction (the queries are what it adds to the parse), the store of what it
// extracted on one thread (which the cold run hides behind the parse), and the cold run with its
// ratio to the floor.
void BM_ColdSplit(benchmark::State& state) {
  const Corpus& c = corpus();
  Index tagging = opened_index();
  // Each pass's wall seconds, and the processor seconds of the whole process over it (git's
  // children left out): on a machine shared with other work the second is the steadier one.
  auto cpu = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  double parse_cpu = 0, extract_cpu = 0, cold_cpu = 0;
  auto seconds = [&cpu](auto&& pass, double& used) {
    const double cpu_before = cpu();
    const auto start = std::chrono::steady_clock::now();
    pass();
    used = cpu() - cpu_before;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  double parse = 0, extract = 0, store = 0, cold = 0;
  for (auto _ : state) {
    parse = seconds([] { floor_pass(nullptr); }, parse_cpu);
    std::vector<tags::Extracted> results(c.code.size());
    extract = seconds([&] { floor_pass(&tagging, &results); }, extract_cpu);
    store = store_pass(tagging, results);
    results = {};
    const double cold_cpu_before = cpu();
    cold = cold_pass();
    cold_cpu = cpu() - cold_cpu_before;
    state.SetIterationTime(parse + extract + store + cold);
  }
  state.counters["files"] = static_cast<double>(c.code.size());
  state.counters["parse_s"] = parse;
  state.counters["queries_s"] = extract - parse;
  state.counters["store_s"] = store;
  state.counters["cold_s"] = cold;
  state.counters["cold_files_per_s"] = static_cast<double>(c.code.size()) / cold;
  state.counters["cold_over_floor"] = cold / parse;
  state.counters["parse_cpu_s"] = parse_cpu;
  state.counters["queries_cpu_s"] = extract_cpu - parse_cpu;
  state.counters["cold_cpu_s"] = cold_cpu;
  state.counters["peak_MB"] = peak_mb();
}

void BM_WarmIndex(benchmark::State& state) {
  const Corpus& c = corpus();
  {
    auto index = Index::open(repo().string());
    if (!index || !index->index_with_progress("HEAD", IndexScope::all(), [](const Progress&) {})) die("warming");
  }
  for (auto _ : state) {
    auto index = Index::open(repo().string());
    if (!index) die(index.error().display());
    auto r = index->index_with_progress("HEAD", IndexScope::all(), [](const Progress&) {});
    if (!r || r->parsed != 0) die("the warm run parsed something");
  }
  counters(state, c.code.size());
}

// The Rust files of the corpus, read once.
const std::vector<std::string>& rust_sources() {
  static const std::vector<std::string> out = [] {
    std::vector<std::string> files;
    auto reader = git::BlobReader::start(repo().string());
    if (!reader) die(reader.error().display());
    for (const auto& e : corpus().code) {
      if (language::of_path(e.path) != language::Language::Rust) continue;
      files.push_back(reader->read(e.blob).value().bytes.value_or(""));
    }
    return files;
  }();
  return out;
}

// Extracts every Rust file on as many threads as the index uses, each with its own parser.
std::vector<tags::Extracted> extract_all(const tags::Extractor& ex, const std::vector<std::string>& files) {
  std::vector<tags::Extracted> out(files.size());
  std::size_t w = worker_count(files.size(), hardware_threads());
  std::size_t slice = (files.size() + w - 1) / w;
  std::vector<std::jthread> workers;
  for (std::size_t first = 0; first < files.size(); first += slice) {
    workers.emplace_back([&, first] {
      auto parser = ex.parser();
      for (std::size_t i = first; i < std::min(files.size(), first + slice); ++i) out[i] = ex.extract(parser, files[i]);
    });
  }
  return out;
}

// Rust extraction without (range 0) and with (range 1) the semantic walker.
void BM_RustExtraction(benchmark::State& state) {
  const auto& files = rust_sources();
  auto opened = Index::open(repo().string());
  if (!opened) die(opened.error().display());
  tags::Extractor ex = opened->analyzers().at(language::Language::Rust).extractor;
  if (!state.range(0)) ex.set_semantic_pass(nullptr);
  std::uint64_t bytes = 0;
  for (const auto& f : files) bytes += f.size();
  std::size_t hinted = 0;
  // CPU seconds of every thread of the process: steadier than wall time on a shared machine.
  auto cpu = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  const double cpu_before = cpu();
  for (auto _ : state) {
    auto all = extract_all(ex, files);
    hinted = 0;
    for (const auto& e : all) {
      for (const auto& s : e.symbols) hinted += s.hint.has_value();
    }
    benchmark::DoNotOptimize(all);
  }
  state.counters["files"] = static_cast<double>(files.size());
  state.counters["hints"] = static_cast<double>(hinted);
  state.counters["cpu_s_per_run"] = (cpu() - cpu_before) / static_cast<double>(state.iterations());
  state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
}

// A world with no definitions: what the memo saves does not depend on what the hints resolve to.
class NoDefinitions : public rust_infer::World {
 public:
  rust_infer::At at(rust_infer::NodeId) override { return {}; }
  std::vector<rust_infer::NodeId> blanket_methods(rust_infer::NodeId, std::string_view) override { return {}; }
  std::vector<rust_infer::NodeId> foreign_methods(std::string_view, std::string_view) override { return {}; }
  std::optional<std::string> hint(rust_infer::NodeId) override { return std::nullopt; }
  std::string kind(rust_infer::NodeId) override { return {}; }
  std::vector<rust_infer::NodeId> members(rust_infer::NodeId, std::string_view) override { return {}; }
  std::optional<rust_infer::NodeId> owner(rust_infer::NodeId) override { return std::nullopt; }
  std::vector<rust_infer::NodeId> traits_of(rust_infer::NodeId) override { return {}; }
  bool is_method_name(std::string_view) override { return false; }
  std::optional<rust_infer::NodeId> lookup(const rust_infer::At&, std::string_view, std::string_view) override { return std::nullopt; }
};

// Every receiver hint of the corpus's method calls and field accesses through one inference, each
// file its own place: the share the memo answers.
void BM_ReceiverMemo(benchmark::State& state) {
  const auto& files = rust_sources();
  auto opened = Index::open(repo().string());
  if (!opened) die(opened.error().display());
  const auto all = extract_all(opened->analyzers().at(language::Language::Rust).extractor, files);
  double hit_rate = 0, receivers = 0;
  for (auto _ : state) {
    NoDefinitions world;
    rust_infer::Infer infer(world);
    for (std::size_t i = 0; i < all.size(); ++i) {
      rust_infer::At at;
      at.file = std::to_string(i);
      at.path = {"crate"};
      for (const auto& s : all[i].symbols) {
        if (s.role != tags::Role::Reference || !s.hint || (s.kind != "method" && s.kind != "field")) continue;
        benchmark::DoNotOptimize(infer.eval_str(at, *s.hint));
      }
    }
    receivers = static_cast<double>(infer.memo_hits() + infer.memo_misses());
    hit_rate = static_cast<double>(infer.memo_hits()) / std::max(1.0, receivers);
  }
  state.counters["receivers"] = receivers;
  state.counters["memo_hit_rate"] = hit_rate;
}

BENCHMARK(BM_Floor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ColdIndex)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ColdSplit)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_WarmIndex)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_RustExtraction)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ReceiverMemo)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace
