#include "facade/shared_graphs.h"

#include <filesystem>

#include "git_reads/git.h"
#include "pack/pack.h"
#include "pack/records.h"
#include "text/digest.h"

namespace calvorine_index {

namespace {

// The folder of the repository's parse cache, canonical as far as it exists, so that every
// worktree of one repository names the same graphs, before and after the cache is made.
Result<std::string> cache_folder(const std::string& repo) {
  auto cache = default_cache_path(repo);
  if (!cache) return std::unexpected(cache.error());
  std::filesystem::path dir = std::filesystem::path(*cache).parent_path();
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(dir, ec);
  return ec ? dir.string() : canonical.string();
}

void add_field(std::string& to, std::string_view field) {
  to += field;
  to += '\0';
}

// What the graph is built with beside the commit's files, as the worktree's packs have it: the
// analyzers' queries, and the edge rules with what puts their packs in force. A worktree whose
// own packs differ gets a graph of its own; reading them costs no git.
std::string packs_in_use(const Index& index) {
  std::string out;
  for (const auto& [language, analyzer] : index.analyzers()) {
    add_field(out, language::name(language));
    add_field(out, analyzer.fingerprint);
    add_field(out, analyzer.has_imports ? "+" : "-");
  }
  for (const auto& p : index.packs().packs) {
    if (p.edges.empty()) continue;
    add_field(out, p.name);
    add_field(out, p.dir.value_or(""));
    for (const auto& e : p.edges) add_field(out, pack::canonical_json(e));
    for (const auto& c : p.frameworks) {
      add_field(out, c.package);
      add_field(out, std::to_string(static_cast<int>(c.ecosystem)));
      for (const auto& v : c.versions.comparators) {
        std::string part = std::to_string(static_cast<int>(v.op)) + ' ' + std::to_string(v.major) + '.' +
                           (v.minor ? std::to_string(*v.minor) : "*") + '.' + (v.patch ? std::to_string(*v.patch) : "*");
        for (const auto& pre : v.pre) part += '-' + pre;
        add_field(out, part);
      }
    }
  }
  for (const auto& problem : index.packs().problems) add_field(out, problem);
  return text::short_digest(out);
}

}  // namespace

Result<SharedGraph> GraphMemo::get(const Index& index, const std::string& commit) {
  auto folder = cache_folder(index.repo());
  if (!folder) return std::unexpected(folder.error());
  const std::string key = *folder + '\0' + commit + '\0' + packs_in_use(index);
  if (auto hit = find(key)) return hit;
  std::shared_ptr<std::mutex> key_lock;
  {
    std::lock_guard lock(entries_mutex_);
    auto& slot = building_[key];
    if (!slot) slot = std::make_shared<std::mutex>();
    key_lock = slot;
  }
  std::unique_lock build(*key_lock);
  // The lock of a key whose build is over is dropped, unless another asker waits on it.
  struct Release {
    GraphMemo& memo;
    const std::string& key;
    std::shared_ptr<std::mutex>& held;
    std::unique_lock<std::mutex>& build;
    ~Release() {
      build.unlock();
      std::lock_guard lock(memo.entries_mutex_);
      auto it = memo.building_.find(key);
      held.reset();
      if (it != memo.building_.end() && it->second.use_count() == 1) memo.building_.erase(it);
    }
  } release{*this, key, key_lock, build};
  if (auto hit = find(key)) return hit;
  {
    std::lock_guard lock(entries_mutex_);
    ++builds_;
  }
  auto built = index.graph(commit);
  if (!built) return std::unexpected(built.error());
  SharedGraph shared = std::make_shared<const RepoGraph>(std::move(*built));
  std::lock_guard lock(entries_mutex_);
  std::erase_if(entries_, [&](const auto& e) { return e.first == key; });
  entries_.insert(entries_.begin(), {key, shared});
  // A graph let go here lives on with the callers still reading it.
  if (entries_.size() > capacity_) entries_.resize(capacity_);
  return shared;
}

SharedGraph GraphMemo::find(const std::string& key) const {
  std::lock_guard lock(entries_mutex_);
  for (const auto& [k, v] : entries_) {
    if (k == key) return v;
  }
  return nullptr;
}

std::size_t GraphMemo::builds() const {
  std::lock_guard lock(entries_mutex_);
  return builds_;
}

std::size_t GraphMemo::size() const {
  std::lock_guard lock(entries_mutex_);
  return entries_.size();
}

GraphMemo& shared_graphs() {
  static GraphMemo memo(kSharedGraphs);
  return memo;
}

Result<SharedGraph> shared_graph(const Index& index, const std::string& revision) {
  auto commit = git::commit_id(index.repo(), revision);
  if (!commit) return std::unexpected(Error(commit.error()));
  return shared_graphs().get(index, *commit);
}

}  // namespace calvorine_index
