// What state a checkout is in: uncommitted paths, stale submodules told apart from real changes,
// a half-finished rebase; and a private intent-to-add copy of its index. Blocking; any thread; the
// one shared value is the atomic counter that names private index folders.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace calvorine_machine::git {

// A checkout's uncommitted work, split.
struct DirtyCheckout {
  std::vector<std::string> stale_submodules;  // submodules only behind (or lacking) the recorded commit
  std::vector<std::string> dirty_files;       // every other changed, unmerged or untracked path
  bool operator==(const DirtyCheckout&) const = default;
};

bool has_uncommitted(const std::string& dir);
// The changed and untracked paths as "status --porcelain" names them (a rename by its new path).
std::vector<std::string> uncommitted_files(const std::string& dir);
DirtyCheckout dirty_checkout(const std::string& dir);
bool rebase_in_progress(const std::string& dir);

// A copy of a checkout's index with every untracked file recorded as intent-to-add, so git can
// diff or snapshot uncommitted work without writing the checkout's own index. The file lives alone
// in a folder only this user can enter, created without following or reusing anything there;
// both go when the owner drops it.
class IntentIndex {
 public:
  static std::optional<IntentIndex> create(const std::string& checkout);
  IntentIndex(IntentIndex&& other) noexcept;
  IntentIndex& operator=(IntentIndex&&) = delete;
  IntentIndex(const IntentIndex&) = delete;
  ~IntentIndex();

  std::string index_path;

 private:
  IntentIndex() = default;
  std::string folder_;
};

}  // namespace calvorine_machine::git
