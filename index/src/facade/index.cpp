#include "facade/index.h"
#include "text/digest.h"


#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <tuple>
#include <thread>
#include <unordered_set>

#include "rust_sema/rust_sema.h"
#include "util/free_memory.h"
#include "util/processors.h"
#include "text/utf8.h"

namespace calvorine_index {

using language::Language;

const Component kComponents[4] = {
    {"tree-sitter", "0.25.1"},
    {"tree-sitter-rust", "0.24.0"},
    {"tree-sitter-typescript", "0.23.2"},
    {"tree-sitter-clojure-orchard", "0.2.8"},
};

std::string Error::display() const {
  if (const auto* c = cache()) return "index cache: " + c->display();
  return git()->display();
}

std::string Progress::json() const {
  switch (phase) {
    case Phase::Parsing:
      return "{\"phase\":\"parsing\",\"done\":" + std::to_string(done) + ",\"total\":" + std::to_string(total) + "}";
    case Phase::Graph: return "{\"phase\":\"graph\"}";
    case Phase::Facets:
      return "{\"phase\":\"facets\",\"done\":" + std::to_string(done) + ",\"total\":" + std::to_string(total) + "}";
    case Phase::Ranking: return "{\"phase\":\"ranking\"}";
  }
  return "{}";
}

std::string fingerprint_with(const Component* components, std::size_t count, Language language, std::string_view tags,
                             std::optional<std::string_view> imports, unsigned char rust_format) {
  std::string input(language::name(language));
  for (std::size_t i = 0; i < count; ++i) {
    input += '\0';
    input += components[i].name;
    input += '\0';
    input += components[i].version;
  }
  input += '\x01';
  input += tags;
  input += '\x01';
  if (imports) input += *imports;
  if (language == Language::Rust) {
    input += '\x02';
    input += static_cast<char>(rust_format);
  }
  return text::short_digest(input);
}

std::string fingerprint(Language language, std::string_view tags, std::optional<std::string_view> imports) {
  return fingerprint_with(kComponents, 4, language, tags, imports);
}

Result<std::string> default_cache_path(const std::string& repo) {
  auto dir = git::common_dir(repo);
  if (!dir) return std::unexpected(Error(dir.error()));
  std::string path = *dir;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + "calvorine/index.sqlite3";
}

std::size_t worker_count(std::size_t k, std::size_t p) { return std::min(std::max<std::size_t>(p, 1), std::max<std::size_t>(k, 1)); }

// A pool larger than the CPU set (a container's, or one given by taskset) only makes the workers
// take turns, and the store thread with them, which then falls behind and becomes the end of the run.
std::size_t hardware_threads() { return calvorine_core::util::usable_processors(); }

Index::Index(std::string repo, pack::Analyzers packs, std::unique_ptr<cache::Cache> cache,
             std::map<Language, LanguageAnalyzer> analyzers)
    : repo_(std::move(repo)), packs_(std::move(packs)), cache_(std::move(cache)), analyzers_(std::move(analyzers)) {}
Index::Index(Index&&) noexcept = default;
Index& Index::operator=(Index&&) noexcept = default;
Index::~Index() = default;

Result<Index> Index::open(const std::string& repo) {
  auto path = default_cache_path(repo);
  if (!path) return std::unexpected(path.error());
  auto packs = pack::Analyzers::for_repo(repo);
  auto cache = cache::Cache::open(*path);
  if (!cache) return std::unexpected(Error(cache.error()));
  return with_cache(repo, std::move(packs), std::move(*cache));
}

Index Index::with_cache(const std::string& repo, pack::Analyzers packs, cache::Cache cache) {
  struct Wanted {
    Language language;
    const pack::Analyzer* pack;
    std::optional<std::string_view> imports;
    std::optional<std::expected<tags::Extractor, tags::QueryProblem>> extractor;
  };
  std::vector<Wanted> wanted;
  for (Language l : language::kAll) {
    const pack::Analyzer* found = nullptr;
    for (const auto& p : packs.packs) {
      if (p.tags.contains(l)) { found = &p; break; }
    }
    if (!found) continue;
    std::optional<std::string_view> imports;
    if (auto it = found->imports.find(l); it != found->imports.end()) imports = it->second;
    wanted.push_back(Wanted{l, found, imports, std::nullopt});
  }
  // The first Index of a process compiles every language's queries; each language on a thread of
  // its own, since the grammars' query analysis takes most of a cold open.
  {
    std::vector<std::jthread> compiling;
    for (Wanted& w : wanted) {
      compiling.emplace_back([&w] { w.extractor = tags::compiled_extractor(w.language, w.pack->tags.at(w.language), w.imports); });
    }
  }
  std::map<Language, LanguageAnalyzer> analyzers;
  for (Wanted& w : wanted) {
    // A pack whose queries do not compile leaves its language unindexed; the loader reports it.
    if (!*w.extractor) continue;
    tags::Extractor extractor = std::move(**w.extractor);
    if (w.language == Language::Rust) extractor.set_semantic_pass(rust_sema::walk);
    analyzers.emplace(w.language, LanguageAnalyzer{w.pack->name, calvorine_index::fingerprint(w.language, w.pack->tags.at(w.language), w.imports),
                                                   std::move(extractor), w.imports.has_value()});
  }
  return Index(repo, std::move(packs), std::make_unique<cache::Cache>(std::move(cache)), std::move(analyzers));
}

std::optional<std::string> Index::fingerprint(Language language) const {
  auto it = analyzers_.find(language);
  if (it == analyzers_.end()) return std::nullopt;
  return it->second.fingerprint;
}

namespace {

struct ToParse {
  std::string blob;
  Language language;
};

// Files per stored transaction, and chunks read ahead of the oldest one not yet stored (about a
// batch of them, so that the workers stay busy while one is stored).
constexpr std::size_t kStoreChunk = 128;
constexpr std::size_t kChunksAhead = 6;
static_assert(kBatchSize % kStoreChunk == 0, "a batch ends with a chunk");

// One chunk of an indexing run: its blobs, their bytes and their results, and how far its files
// have been handed out and extracted (guarded by the pool's mutex). Chunks live on the heap so
// that the workers' references stay put while the next chunk is read.
struct Chunk {
  std::vector<const ToParse*> blobs;
  std::vector<std::string> contents;
  std::vector<tags::Extracted> results;
  std::vector<std::size_t> order;  // the largest files first, so that the last ones handed out are short
  std::size_t handed = 0;
  std::size_t extracted = 0;
  bool closes_batch = false;  // the last chunk of a batch of kBatchSize, or of the run
};

// The extraction workers of one run: each keeps one parser per language for the whole run and
// takes the next file of the oldest chunk still handing files out.
class ExtractPool {
 public:
  ExtractPool(const std::map<Language, LanguageAnalyzer>& analyzers, std::size_t workers) : analyzers_(analyzers) {
    for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { run(); });
  }
  ExtractPool(const ExtractPool&) = delete;
  ExtractPool& operator=(const ExtractPool&) = delete;
  ~ExtractPool() { stop(); }

  // Hands out the chunk's files after those of the chunks added before it.
  void add(Chunk& b) {
    const std::size_t k = b.blobs.size();
    b.results.resize(k);
    b.order.resize(k);
    for (std::size_t i = 0; i < k; ++i) b.order[i] = i;
    std::stable_sort(b.order.begin(), b.order.end(),
                     [&b](std::size_t x, std::size_t y) { return b.contents[x].size() > b.contents[y].size(); });
    if (k == 0) return;
    {
      std::lock_guard lock(mu_);
      queue_.push_back(&b);
    }
    work_.notify_all();
  }
  bool extracted(Chunk& b) {
    std::lock_guard lock(mu_);
    return b.extracted == b.blobs.size();
  }
  // Until every file of the chunk is extracted.
  void wait(Chunk& b) {
    std::unique_lock lock(mu_);
    done_.wait(lock, [&b] { return b.extracted == b.blobs.size(); });
  }
  // Lets the files in hand finish, hands out no more and joins the workers.
  void stop() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    work_.notify_all();
    threads_.clear();
  }

 private:
  void run() {
    std::map<Language, tags::Parser> parsers;
    for (;;) {
      Chunk* b = nullptr;
      std::size_t i = 0;
      {
        std::unique_lock lock(mu_);
        work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        b = queue_.front();
        i = b->order[b->handed++];
        if (b->handed == b->blobs.size()) queue_.pop_front();
      }
      const Language l = b->blobs[i]->language;
      const LanguageAnalyzer& an = analyzers_.at(l);
      auto p = parsers.find(l);
      if (p == parsers.end()) p = parsers.emplace(l, an.extractor.parser()).first;
      b->results[i] = an.extractor.extract(p->second, b->contents[i]);
      bool last = false;
      {
        std::lock_guard lock(mu_);
        last = ++b->extracted == b->blobs.size();
      }
      if (last) done_.notify_all();
    }
  }

  const std::map<Language, LanguageAnalyzer>& analyzers_;
  std::mutex mu_;  // guards queue_, stopping_ and every chunk's handed and extracted
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<Chunk*> queue_;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace

Result<IndexReport> Index::index_with_progress(const std::string& revision, const IndexScope& scope,
                                               const ProgressFn& progress) const {
  auto listed = git::ls_tree(repo_, revision);
  if (!listed) return std::unexpected(Error(listed.error()));
  return index_listed(*listed, scope, progress);
}

Result<IndexReport> Index::index_listed(const std::vector<git::Entry>& listed, const IndexScope& scope,
                                        const ProgressFn& progress) const {
  IndexReport report;
  std::vector<const git::Entry*> selected;
  if (!scope.paths) {
    for (const auto& e : listed) selected.push_back(&e);
  } else {
    std::unordered_set<std::string> wanted(scope.paths->begin(), scope.paths->end());
    std::unordered_set<std::string> present;
    for (const auto& e : listed) {
      if (wanted.contains(e.path)) {
        selected.push_back(&e);
        present.insert(e.path);
      }
    }
    for (const auto& p : *scope.paths) {
      if (!present.contains(p)) report.missing.push_back(p);
    }
  }
  report.files = selected.size();

  std::set<std::pair<std::string, Language>> met;
  std::vector<ToParse> todo;
  for (const git::Entry* e : selected) {
    auto l = language::of_path(e->path);
    auto an = l ? analyzers_.find(*l) : analyzers_.end();
    if (an == analyzers_.end()) {
      ++report.skipped;
      continue;
    }
    if (e->size > kSizeLimit) {
      ++report.too_large;
      continue;
    }
    if (!met.insert({e->blob, *l}).second) continue;
    auto has = cache_->has(e->blob, an->second.fingerprint);
    if (!has) return std::unexpected(Error(has.error()));
    if (*has) {
      ++report.cached;
      continue;
    }
    todo.push_back(ToParse{e->blob, *l});
  }
  std::sort(todo.begin(), todo.end(),
            [](const ToParse& a, const ToParse& b) { return std::tie(a.blob, a.language) < std::tie(b.blob, b.language); });
  const std::size_t total = todo.size();
  std::size_t done = 0;
  progress(Progress{Progress::Phase::Parsing, 0, total});
  if (total == 0) return report;
  // The parse threads free what they held when they end, but the allocator keeps those pages
  // resident for reuse, and the store's large page cache stays full: a cold revision leaves a few
  // hundred megabytes so, which the graph built next would sit on top of. Declared before the
  // readers, chunks, workers and the store thread, so that it runs after they have all gone, on
  // every way out; the page cache fills again only as far as later reads need.
  struct GiveBackFreed {
    cache::Cache& cache;
    ~GiveBackFreed() {
      (void)cache.connection().exec("PRAGMA shrink_memory;");
      calvorine_core::util::give_back_freed_memory();
    }
  } give_back_freed{*cache_};

  auto reader = git::BlobReader::start(repo_);
  if (!reader) return std::unexpected(Error(reader.error()));
  // Copying the log back into the file after every commit would double the store's share of the
  // run; a helper does it beside the next chunk. Without one, commits do it themselves. Declared
  // before the store thread, so that it goes only after that thread has been joined.
  std::optional<cache::Checkpointer> checkpointer;
  if (auto c = cache::Checkpointer::beside(*cache_); c && *c) checkpointer.emplace(std::move(**c));
  // Workers pull files one at a time from the chunks in flight, so that no worker idles while a
  // chunk's slowest file finishes and the next one has been read already. Declared after the
  // chunks' owners, so that it is joined before any chunk goes.
  std::deque<std::unique_ptr<Chunk>> parsing;  // read and handed out, not yet stored; oldest first
  ExtractPool pool(analyzers_, worker_count(total, hardware_threads()));
  // Stores a chunk whose files have all been extracted. It runs on a thread of its own while the
  // next chunks are read and parsed; only that thread touches the cache until it is joined.
  auto store = [this](Chunk& b) -> Result<void> {
    std::vector<cache::Parsed> parsed;
    parsed.reserve(b.blobs.size());
    for (std::size_t i = 0; i < b.blobs.size(); ++i) {
      const LanguageAnalyzer& an = analyzers_.at(b.blobs[i]->language);
      parsed.push_back(cache::Parsed{b.blobs[i]->blob, an.fingerprint, an.pack, b.blobs[i]->language, b.results[i]});
    }
    if (auto s = cache_->store(parsed); !s) return std::unexpected(Error(s.error()));
    return {};
  };
  // The chunk being stored and its outcome; the progress of a batch is reported on the calling
  // thread once the store of its last chunk has finished.
  struct Storing {
    std::unique_ptr<Chunk> chunk;
    std::optional<Result<void>> outcome;
    std::atomic<bool> ended = false;
    std::jthread thread;
  };
  std::optional<Storing> storing;
  auto finish_store = [&]() -> Result<void> {
    if (!storing) return {};
    storing->thread.join();
    Result<void> outcome = std::move(*storing->outcome);
    const std::size_t stored = storing->chunk->blobs.size();
    const bool closes_batch = storing->chunk->closes_batch;
    storing.reset();
    if (!outcome) return outcome;
    if (checkpointer) checkpointer->poke();
    done += stored;
    if (closes_batch) progress(Progress{Progress::Phase::Parsing, done, total});
    return {};
  };
  // Moves the oldest chunk into the store once its files are extracted and the store is free;
  // without `wait`, only when both are so already. Whether it did.
  auto advance = [&](bool wait) -> Result<bool> {
    if (parsing.empty()) return false;
    if (!wait && storing && !storing->ended.load(std::memory_order_acquire)) return false;
    if (!wait && !pool.extracted(*parsing.front())) return false;
    if (auto s = finish_store(); !s) return std::unexpected(s.error());
    pool.wait(*parsing.front());
    parsing.front()->contents = {};  // the results refer to none of the bytes
    storing.emplace();
    storing->chunk = std::move(parsing.front());
    parsing.pop_front();
    Storing* st = &*storing;
    st->thread = std::jthread([st, &store] {
      st->outcome = store(*st->chunk);
      st->ended.store(true, std::memory_order_release);
    });
    return true;
  };
  auto fail = [&](Error e) -> Result<IndexReport> {
    pool.stop();
    if (storing) storing->thread.join();
    return std::unexpected(std::move(e));
  };
  // Chunks are read while earlier ones are parsed and stored; a chunk is stored only after all of
  // its files are extracted, and chunks are stored in order, one at a time. Smaller than a batch,
  // they let the store start sooner after the first files and end sooner after the last.
  for (std::size_t at = 0; at < total; at += kStoreChunk) {
    auto next = std::make_unique<Chunk>();
    std::size_t end = std::min(total, at + kStoreChunk);
    next->closes_batch = end % kBatchSize == 0 || end == total;
    for (std::size_t i = at; i < end; ++i) {
      auto bytes = reader->read(todo[i].blob);
      if (!bytes) return fail(Error(bytes.error()));
      // Gone from the object store since the listing: left out of the chunk.
      if (!bytes->bytes) continue;
      next->blobs.push_back(&todo[i]);
      next->contents.push_back(std::move(*bytes->bytes));
    }
    pool.add(*next);
    parsing.push_back(std::move(next));
    auto moved = advance(false);
    if (!moved) return fail(moved.error());
    while (parsing.size() > kChunksAhead) {
      if (auto m = advance(true); !m) return fail(m.error());
    }
  }
  while (!parsing.empty()) {
    if (auto m = advance(true); !m) return fail(m.error());
  }
  if (auto s = finish_store(); !s) return fail(s.error());
  report.parsed = done;
  return report;
}

Result<std::optional<tags::Extracted>> Index::file(const std::string& revision, const std::string& path) const {
  auto l = language::of_path(path);
  if (!l || !analyzers_.contains(*l)) return std::optional<tags::Extracted>{};
  if (!git::usable_revision(revision)) return std::optional<tags::Extracted>{};
  auto id = git::run(repo_, {"rev-parse", "--verify", "--quiet", revision + ":" + path});
  if (!id) return std::optional<tags::Extracted>{};
  std::string blob(text::trim_ascii(*id));
  const std::string& fp = analyzers_.at(*l).fingerprint;
  auto has = cache_->has(blob, fp);
  if (!has) return std::unexpected(Error(has.error()));
  if (!*has) {
    auto run = index_with_progress(revision, IndexScope::only({path}), [](const Progress&) {});
    if (!run) return std::unexpected(run.error());
  }
  auto loaded = cache_->load(blob, fp);
  if (!loaded) return std::unexpected(Error(loaded.error()));
  return std::move(*loaded);
}

namespace {
bool same_family(Language a, Language b) {
  auto ts = [](Language l) { return l == Language::TypeScript || l == Language::Tsx; };
  return a == b || (ts(a) && ts(b));
}
}  // namespace

Result<std::vector<std::pair<std::string, tags::Symbol>>> Index::definitions(const std::string& revision,
                                                                             const std::string& name,
                                                                             const std::string& used_in) const {
  std::vector<std::pair<std::string, tags::Symbol>> out;
  auto l = language::of_path(used_in);
  if (!l || !analyzers_.contains(*l)) return out;
  auto run = index_with_progress(revision, IndexScope::all(), [](const Progress&) {});
  if (!run) return std::unexpected(run.error());
  auto listed = git::ls_tree(repo_, revision);
  if (!listed) return std::unexpected(Error(listed.error()));
  for (const auto& e : *listed) {
    auto el = language::of_path(e.path);
    if (!el || !same_family(*el, *l)) continue;
    auto an = analyzers_.find(*el);
    if (an == analyzers_.end()) continue;
    auto loaded = cache_->load(e.blob, an->second.fingerprint);
    if (!loaded) return std::unexpected(Error(loaded.error()));
    if (!*loaded) continue;
    for (auto& s : (*loaded)->symbols) {
      if (s.role == tags::Role::Definition && s.name == name) out.emplace_back(e.path, std::move(s));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first, a.second.name_span.start_line) < std::tie(b.first, b.second.name_span.start_line);
  });
  return out;
}

Result<std::set<std::string>> Index::defined_names(const std::string& revision) const {
  std::set<std::string> out;
  auto run = index_with_progress(revision, IndexScope::all(), [](const Progress&) {});
  if (!run) return std::unexpected(run.error());
  auto listed = git::ls_tree(repo_, revision);
  if (!listed) return std::unexpected(Error(listed.error()));
  for (const auto& e : *listed) {
    auto el = language::of_path(e.path);
    if (!el) continue;
    auto an = analyzers_.find(*el);
    if (an == analyzers_.end()) continue;
    auto loaded = cache_->load(e.blob, an->second.fingerprint);
    if (!loaded) return std::unexpected(Error(loaded.error()));
    if (!*loaded) continue;
    for (auto& s : (*loaded)->symbols) {
      if (s.role == tags::Role::Definition) out.insert(std::move(s.name));
    }
  }
  return out;
}

std::optional<tags::Extracted> Index::extract_source(const std::string& path, std::string_view bytes) const {
  auto l = language::of_path(path);
  if (!l) return std::nullopt;
  auto an = analyzers_.find(*l);
  if (an == analyzers_.end()) return std::nullopt;
  auto parser = an->second.extractor.parser();
  return an->second.extractor.extract(parser, bytes);
}

Result<std::vector<frameworks::FrameworkUse>> Index::frameworks(const std::string& revision) const {
  auto listed = git::ls_tree(repo_, revision);
  if (!listed) return std::unexpected(Error(listed.error()));
  return frameworks_listed(*listed, nullptr);
}

Result<std::vector<frameworks::FrameworkUse>> Index::frameworks_listed(const std::vector<git::Entry>& listed,
                                                                       git::BlobReader* reader) const {
  std::vector<std::pair<std::string, std::string>> files;
  std::optional<git::BlobReader> own;
  for (const auto& e : listed) {
    if (!frameworks::is_manifest(e.path) || e.size > kSizeLimit) continue;
    if (!reader) {
      auto started = git::BlobReader::start(repo_);
      if (!started) return std::unexpected(Error(started.error()));
      reader = &own.emplace(std::move(*started));
    }
    auto bytes = reader->read(e.blob);
    if (!bytes) return std::unexpected(Error(bytes.error()));
    if (!bytes->bytes) continue;
    files.emplace_back(e.path, text::lossy_utf8(*bytes->bytes));
  }
  return frameworks::coverage(frameworks::detect(files), packs_);
}

Result<std::vector<const pack::Analyzer*>> Index::packs_in_force(const std::string& revision) const {
  auto uses = frameworks(revision);
  if (!uses) return std::unexpected(uses.error());
  return frameworks::in_force(*uses, packs_);
}

Result<std::vector<const pack::Analyzer*>> Index::packs_in_force_listed(const std::vector<git::Entry>& listed,
                                                                        git::BlobReader& reader) const {
  auto uses = frameworks_listed(listed, &reader);
  if (!uses) return std::unexpected(uses.error());
  return frameworks::in_force(*uses, packs_);
}

std::string too_large_manifest(const std::string& path, std::uint64_t size) {
  return path + ": " + std::to_string(size) + " bytes, more than the index reads from one file (" +
         std::to_string(kSizeLimit) + "); it is not read as a manifest";
}

std::optional<std::string> Index::text_at(const std::string& repo, const std::string& revision, const std::string& path) {
  if (!git::usable_revision(revision)) return std::nullopt;
  auto out = git::run(repo, {"cat-file", "blob", revision + ":" + path});
  if (!out) return std::nullopt;
  return std::move(*out);
}

}  // namespace calvorine_index
