// The memo every range view keeps: both revisions resolved to commits, the answer keyed by the
// repository's parse-cache folder and the two commit ids, the newest stored first, at most 24 kept.
// Each memo's mutex is held only to scan and copy or to store, never while git or the index runs.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "facade/index.h"
#include "git/impact_range.h"
#include "git/runner.h"

namespace calvorine_machine::git::range_memo {

struct Key {
  std::filesystem::path repo;
  std::string from, to;
  bool operator==(const Key&) const = default;
};

template <class V>
struct Memo {
  std::mutex mutex;  // guards entries
  std::list<std::pair<Key, V>> entries;
  void clear() {
    std::lock_guard lock(mutex);
    entries.clear();
  }
};

// The folder of the repository's parse cache, so every worktree of one repository shares entries;
// the cache file's own path while that folder does not exist yet.
inline std::optional<std::filesystem::path> key_path(const std::string& dir) {
  auto cache = calvorine_index::default_cache_path(dir);
  if (!cache) return std::nullopt;
  std::error_code ec;
  auto folder = std::filesystem::canonical(std::filesystem::path(*cache).parent_path(), ec);
  if (ec) return std::filesystem::path(*cache);
  return folder;
}

// Resolves both ends, answers a copy from the memo or computes with the two commit ids (without
// the lock), and stores a copy; trouble comes back as its text and is never stored.
template <class V>
std::expected<V, std::string> through(Memo<V>& memo, const std::string& dir, const std::string& from,
                                      const std::string& to,
                                      const std::function<std::expected<V, std::string>(const std::string&,
                                                                                        const std::string&)>& compute) {
  std::string ids[2];
  const std::string* revs[2] = {&from, &to};
  for (int i = 0; i < 2; ++i) {
    // rev_parse stops an option-like text before git sees it.
    auto id = rev_parse(dir, *revs[i]);
    if (!id) return std::unexpected("`" + *revs[i] + "` names no commit in this repo");
    ids[i] = *id;
  }
  auto path = key_path(dir);
  if (!path) return std::unexpected(calvorine_index::default_cache_path(dir).error().display());
  Key key{*path, ids[0], ids[1]};
  {
    std::lock_guard lock(memo.mutex);
    for (const auto& [k, v] : memo.entries) {
      if (k == key) return v;
    }
  }
  auto answer = compute(ids[0], ids[1]);
  if (!answer) return std::unexpected(answer.error());
  // The cache folder exists once the index was opened: store under its canonical form, so the
  // next lookup of this range finds the entry.
  if (auto now = key_path(dir)) key.repo = *now;
  std::lock_guard lock(memo.mutex);
  memo.entries.remove_if([&](const auto& e) { return e.first == key; });
  memo.entries.emplace_front(key, *answer);
  while (memo.entries.size() > kImpactMemo) memo.entries.pop_back();
  return answer;
}

}  // namespace calvorine_machine::git::range_memo
