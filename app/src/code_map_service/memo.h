// A small bounded cache of one kind of code-index answer per repository and revision, shared by
// every blocking-pool thread: `entries_mutex_` guards the entries and the build locks, one build
// lock per key is held around its computation (always taken before the entries lock, never while
// holding it), so a slow repository never holds up another's answers.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "state/common.h"

namespace calvorine_lib::code_map {

// The folder that holds the repository's code-index cache, canonical as far as it exists: every
// worktree of one repository gives the same folder, before and after the cache is made. The index's error text when git cannot say.
commands::CmdResult<std::filesystem::path> memo_dir(const std::string& repo);

template <class T>
class Memo {
 public:
  explicit Memo(std::size_t capacity) : capacity_(capacity) {}
  Memo(const Memo&) = delete;
  Memo& operator=(const Memo&) = delete;

  // The cached value for (the repository's cache folder, `rev_key`), else what `compute` gives,
  // stored newest first; a failure stores nothing. Requests for one missing key compute it once.
  commands::CmdResult<T> get_or(const std::string& repo, const std::string& rev_key,
                                const std::function<commands::CmdResult<T>()>& compute) {
    auto dir = memo_dir(repo);
    if (!dir) return std::unexpected(dir.error());
    Key key{std::move(*dir), rev_key};
    if (auto hit = find(key)) return std::move(*hit);
    std::shared_ptr<std::mutex> key_lock;
    {
      std::lock_guard lock(entries_mutex_);
      auto& slot = building_[key.dir.native() + '\0' + key.rev];
      if (!slot) slot = std::make_shared<std::mutex>();
      key_lock = slot;
    }
    std::unique_lock build(*key_lock);
    // The lock of a key whose build is over is dropped, unless another caller waits on it.
    struct Release {
      Memo& memo;
      std::string name;
      std::shared_ptr<std::mutex>& held;
      std::unique_lock<std::mutex>& build;
      ~Release() {
        build.unlock();
        std::lock_guard lock(memo.entries_mutex_);
        auto it = memo.building_.find(name);
        held.reset();
        if (it != memo.building_.end() && it->second.use_count() == 1) memo.building_.erase(it);
      }
    } release{*this, key.dir.native() + '\0' + key.rev, key_lock, build};
    if (auto hit = find(key)) return std::move(*hit);
    {
      std::lock_guard count(entries_mutex_);
      ++builds_;
    }
    auto value = compute();
    if (!value) return value;
    std::lock_guard lock(entries_mutex_);
    std::erase_if(entries_, [&](const auto& e) { return e.first == key; });
    entries_.insert(entries_.begin(), {std::move(key), *value});
    if (entries_.size() > capacity_) entries_.resize(capacity_);
    return value;
  }

  // How many computations this memo has started: what a hit leaves unchanged.
  std::size_t builds() const {
    std::lock_guard lock(entries_mutex_);
    return builds_;
  }
  std::size_t size() const {
    std::lock_guard lock(entries_mutex_);
    return entries_.size();
  }

 private:
  struct Key {
    std::filesystem::path dir;
    std::string rev;
    bool operator==(const Key&) const = default;
  };
  std::optional<T> find(const Key& key) const {
    std::lock_guard lock(entries_mutex_);
    for (const auto& [k, v] : entries_)
      if (k == key) return v;  // a copy (another reference for shared graphs)
    return std::nullopt;
  }

  mutable std::mutex entries_mutex_;
  std::map<std::string, std::shared_ptr<std::mutex>> building_;  // per key; guarded by entries_mutex_
  std::vector<std::pair<Key, T>> entries_;  // newest first; guarded by entries_mutex_
  std::size_t builds_ = 0;                  // guarded by entries_mutex_
  std::size_t capacity_;
};

}  // namespace calvorine_lib::code_map
