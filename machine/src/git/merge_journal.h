// The record of each merge this program is making, written before git touches a checkout, so that
// one cut off by a crash is found and settled (aborted, or its leftovers cleared when it landed,
// the landing kept for the run to record) on the next start or before the next merge. Blocking;
// any thread; settling and the kept landings are serialised by a process-wide mutex inside.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"

namespace calvorine_machine::git {

// One merge under way. The checkouts are absolute; `before`, `tip` and `previous` are filled as
// the merge learns them, each before the git run they guard.
struct MergeUnderWay {
  std::string repo;
  std::string branch;
  std::string base;
  std::string task_checkout;  // where the branch is rebased; empty for a merge without a rebase
  std::string base_checkout;  // where the base is merged into; empty while rebasing
  std::string phase;          // "rebasing", "merging"
  std::string before;         // the base's head before the merge
  std::string tip;            // the branch's tip being merged
  std::string previous;       // the branch the main checkout goes back to after it was switched
  std::int64_t pid = 0;       // the writer, told apart from a later process with the same id
  std::uint64_t started = 0;  // by its start time
  bool operator==(const MergeUnderWay&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(MergeUnderWay)

// Keeps the record of one merge while it lives: each note() replaces it whole and durably; it goes
// when the merge ends normally. A record that cannot be written leaves the merge to go on, with
// the reason in `problem`.
class MergeNote {
 public:
  MergeNote(std::string repo, std::string branch, std::string base);
  ~MergeNote();
  MergeNote(const MergeNote&) = delete;
  MergeNote& operator=(const MergeNote&) = delete;

  MergeUnderWay& record() { return record_; }
  void note();
  const std::optional<std::string>& problem() const { return problem_; }

 private:
  MergeUnderWay record_;
  std::filesystem::path file_;
  std::optional<std::string> problem_;
};

// Settles every recorded merge whose writer is gone: a rebase it left is aborted; a merge that did
// not land is taken back to the base's head from before; a landed one loses only its leftover merge
// state; the main checkout goes back to its branch. A checkout where git still runs is waited for
// a while, then left recorded for the next call. A merge the person began (another MERGE_HEAD)
// is never touched. What was done, one line each, for the log.
std::vector<std::string> settle_interrupted_merges();

// A cut-off merge that the settling of this process found landed: the base moved from `onto` to
// `sha`, by a merge commit or a fast-forward.
struct SettledLanding {
  std::string repo;  // as the merge's record names it
  std::string branch;
  std::string base;
  std::string sha;
  std::string onto;
  bool fast_forward = false;
  bool operator==(const SettledLanding&) const = default;
};
// The one of `repo`'s `branch`, when this process settled it; a fast-forward can be told from a
// branch that never had work of its own only this way.
std::optional<SettledLanding> settled_landing(const std::string& repo, const std::string& branch);

// The start time of process `pid` in clock ticks since boot; 0 when it is gone or unreadable.
std::uint64_t process_start_time(std::int64_t pid);
// Whether the writer of a record, told by its id and start time, still runs.
bool writer_alive(std::int64_t pid, std::uint64_t started);

}  // namespace calvorine_machine::git
