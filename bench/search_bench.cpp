// Task search on a 10,000-task ledger in one run: the search without a model against a raw FTS5
// MATCH of the same terms (and the same match reading row numbers only), the search with a 256-column static model, the vector leg's full scan
// alone, embedding throughput in chunks per second, and the drain after a burst of 1,000 appends.
// The model is written by the benchmark itself (a WordPiece vocabulary of 30,000 tokens over the
// corpus' words, int8 rows), in the format an installed model has.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "../core/tests/tiny_model.h"
#include "domain/payloads/task_fields.h"
#include "domain/task.h"
#include "json/write.h"
#include "store/embed.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/search.h"

namespace {

namespace domain = calvorine_core::domain;
namespace events = calvorine_core::store::events;
namespace paths = calvorine_core::store::paths;
namespace search = calvorine_core::store::search;
namespace embed = calvorine_core::store::embed;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::store::sqlite::Connection;

// Core code only, so the program links the core library alone; a failed set-up step ends the run.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "search_bench: %s\n", what.c_str());
  std::exit(1);
}
template <class R>
auto must(R&& r, const char* what) {
  if (!r) die(std::string(what) + ": " + r.error().display());
  if constexpr (!std::is_void_v<typename std::decay_t<R>::value_type>) return std::move(*r);
}
const std::filesystem::path& scratch_root() {
  struct Scratch {
    std::filesystem::path dir;
    Scratch() {
      std::string tmpl = "/tmp/calvorine-bench-XXXXXX";
      if (mkdtemp(tmpl.data()) == nullptr) die("mkdtemp");
      dir = tmpl;
    }
    ~Scratch() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  };
  static const Scratch scratch;
  return scratch.dir;
}

constexpr int kTasks = 10'000;
constexpr std::size_t kDim = 256;
constexpr std::size_t kVocab = 30'000;
constexpr std::int64_t kNow = 1'700'000'000'000;

// 2,000 pronounceable words, the same on every run.
const std::vector<std::string>& words() {
  static const std::vector<std::string> w = [] {
    const char* syl[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "ze", "pa", "do", "fi", "gu", "ha", "je",
                         "ko", "li", "mu", "no", "pe", "qui", "ro", "su", "ta", "ve", "wi", "xa", "yo", "zu", "bre"};
    std::vector<std::string> out = {"parser", "ledger", "window", "search", "branch", "review", "crash", "merge",
                                    "index",  "vector", "billing", "invoice", "sync",  "token",  "layout", "cache"};
    for (const char* a : syl) {
      for (const char* b : syl) {
        for (const char* c : {"n", "r", "s", "t", "l", ""}) {
          if (out.size() == 2000) return out;
          out.push_back(std::string(a) + b + c);
        }
      }
    }
    return out;
  }();
  return w;
}

std::string sentence(std::mt19937& rng, int n) {
  std::uniform_int_distribution<std::size_t> pick(0, words().size() - 1);
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i > 0) s += ' ';
    s += words()[pick(rng)];
  }
  return s;
}

// A model folder of the installed kind: the corpus' words as whole tokens, letters and "##"
// letters, fillers up to 30,000 tokens, and random int8 rows of 256 columns.
std::filesystem::path write_model() {
  const auto folder = scratch_root() / "models" / "bench-static-int8";
  std::vector<std::string> vocab = {"[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"};
  for (char c = 'a'; c <= 'z'; ++c) vocab.emplace_back(1, c);
  for (char c = 'a'; c <= 'z'; ++c) vocab.push_back(std::string("##") + c);
  for (const auto& w : words()) vocab.push_back(w);
  for (int i = 0; vocab.size() < kVocab; ++i) vocab.push_back("filler" + std::to_string(i));
  std::string v = "{";
  for (std::size_t i = 0; i < vocab.size(); ++i) {
    if (i > 0) v += ',';
    calvorine_core::json::write_string(v, vocab[i]);
    v += ':' + std::to_string(i);
  }
  v += '}';
  const std::string tokenizer =
      R"({"added_tokens":[{"id":0,"content":"[PAD]","special":true},{"id":1,"content":"[UNK]","special":true}],)"
      R"("normalizer":{"type":"BertNormalizer","clean_text":true,"handle_chinese_chars":true,"strip_accents":null,)"
      R"("lowercase":true},"pre_tokenizer":{"type":"BertPreTokenizer"},"model":{"type":"WordPiece",)"
      R"("unk_token":"[UNK]","continuing_subword_prefix":"##","max_input_chars_per_word":100,"vocab":)" +
      v + "}}";
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(-127, 127);
  std::vector<std::uint8_t> data(kVocab * kDim);
  for (auto& b : data) b = static_cast<std::uint8_t>(static_cast<std::int8_t>(byte(rng)));
  const std::string header = R"({"embeddings":{"dtype":"I8","shape":[)" + std::to_string(kVocab) + "," +
                             std::to_string(kDim) + R"(],"data_offsets":[0,)" + std::to_string(data.size()) + "]}}";
  calvorine_test::tiny_model::write(folder, calvorine_test::tiny_model::safetensors(header, data), tokenizer);
  return folder;
}

struct World {
  Connection conn;
  std::shared_ptr<embed::StaticEmbedder> model;
  std::vector<std::string> ids;
  std::vector<std::string> chunk_texts;
};

World& world() {
  static World* w = [] {
    ::setenv("CALVORINE_DATA_DIR", scratch_root().c_str(), 1);
    auto conn = must(events::open_in(paths::DataDir(scratch_root()), "search"), "open");
    auto loaded = embed::StaticEmbedder::load(write_model());
    if (!loaded) die("model: " + loaded.error());
    auto* out = new World{std::move(conn), *loaded, {}, {}};
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> len(12, 40);
    for (int i = 0; i < kTasks; ++i) {
      auto t = must(events::create_task(out->conn, domain::Actor::user(), sentence(rng, 4), std::nullopt,
                                        std::nullopt, kNow - (kTasks - i) * 60'000),
                    "create");
      const std::string description = sentence(rng, len(rng)) + "\n\n" + sentence(rng, len(rng));
      must(events::append_event(out->conn, t.task.id, domain::Actor::user(), payload::DescriptionChanged{description},
                                kNow - (kTasks - i) * 60'000),
           "describe");
      out->ids.push_back(t.task.id);
      if (i < 1000) {
        domain::Task task;
        task.title = t.task.title;
        task.description = description;
        for (auto& c : embed::chunks_of(task)) out->chunk_texts.push_back(std::move(c.text));
      }
    }
    must(search::drain_inner(out->conn, std::nullopt, nullptr), "first index");
    must(search::backfill_vectors(out->conn, *out->model), "vectors");
    return out;
  }();
  return *w;
}

const std::vector<std::string> kQueries = {"parser crash", "ledger window", "merge review", "vector index"};

// The same terms as the full-text leg matches them, straight through SQLite, selecting `what`.
void raw_match(benchmark::State& state, const std::string& what) {
  World& w = world();
  const std::string sql =
      "SELECT " + what + ", bm25(task_fts, 0, 4, 1, 0.5, 0.5) AS r FROM task_fts WHERE task_fts MATCH ?1 ORDER BY r LIMIT 120";
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& q = kQueries[i++ % kQueries.size()];
    const std::string a = q.substr(0, q.find(' '));
    const std::string b = q.substr(q.find(' ') + 1);
    auto stmt = must(w.conn.prepare(sql), "prepare");
    must(stmt.bind(1, std::string_view("\"" + a + "\" OR \"" + b + "\"")), "bind");
    int rows = 0;
    while (must(stmt.step(), "step")) ++rows;
    benchmark::DoNotOptimize(rows);
  }
}
void BM_RawFts5Match(benchmark::State& state) { raw_match(state, "task_fts.task_id"); }
// The same match reading row numbers alone, without the stored task ids: the floor under the
// search's own ranking, which looks up ids for its pool only.
void BM_RawFts5MatchRowids(benchmark::State& state) { raw_match(state, "rowid"); }

void run_search(benchmark::State& state, const embed::Embedder* model, search::SearchMode mode) {
  World& w = world();
  std::size_t i = 0;
  for (auto _ : state) {
    search::Query q{std::nullopt, kQueries[i++ % kQueries.size()], {}, std::string("BEN"), mode};
    auto hits = must(search::search_with(w.conn, q, kNow, model), "search");
    benchmark::DoNotOptimize(hits.size());
  }
}

void BM_SearchWordsOnly(benchmark::State& state) { run_search(state, nullptr, search::SearchMode::RankedPage); }
void BM_SearchWithModel(benchmark::State& state) {
  run_search(state, world().model.get(), search::SearchMode::RankedPage);
}
// The embedding leg alone: one query vector, a full scan of every chunk vector, the page hydrated.
void BM_VectorLegFullScan(benchmark::State& state) {
  run_search(state, world().model.get(), search::SearchMode::VectorOnly);
  auto count = must(world().conn.prepare("SELECT COUNT(*) FROM task_vectors"), "count");
  if (!must(count.step(), "count")) die("count");
  state.counters["chunks"] = static_cast<double>(must(count.column_i64(0), "count"));
}

void BM_EmbedChunks(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    auto v = w.model->embed(w.chunk_texts);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * w.chunk_texts.size()));
}

// 1,000 appends that touch indexed text (a title change each on 1,000 tasks), then the drain that
// indexes them again, words and vectors.
void BM_DrainAfterBurst(benchmark::State& state) {
  World& w = world();
  std::mt19937 rng(13);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 1000; ++i) {
      const std::string& id = w.ids[static_cast<std::size_t>((round * 1000 + i) % kTasks)];
      must(events::append_event(w.conn, id, domain::Actor::user(), payload::TitleChanged{sentence(rng, 4)}, kNow),
           "append");
    }
    ++round;
    state.ResumeTiming();
    must(search::drain_inner(w.conn, std::nullopt, w.model.get()), "drain");
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

BENCHMARK(BM_RawFts5Match)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawFts5MatchRowids)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchWordsOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchWithModel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VectorLegFullScan)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EmbedChunks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrainAfterBurst)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
