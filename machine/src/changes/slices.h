// The slices of a subject's history in one repository (merges of other tasks' recorded work on
// its first-parent line), which of each slice's added lines survive at the subject's end and which
// later slice replaced the rest, and which slices account for each hunk of the whole change. One
// Reader per repository and computation, used by one thread; only its prefetch starts workers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "changes/ends.h"

namespace calvorine_machine::changes {

// (task id, merge commit id) of the merges recorded for one repository, in ledger order.
using RecordedMerges = std::vector<std::pair<std::string, std::string>>;
// (phase, done, total); called from the calling thread, and from workers one at a time.
using Report = std::function<void(Phase, std::uint64_t, std::uint64_t)>;

// The recorded merges of the view whose repository is `repo`.
RecordedMerges recorded_merges(const LedgerView& view, const std::string& repo);

struct FoundSlice {
  std::string task;
  std::string merge;
  std::string first_parent;
  std::set<std::string> commits;  // first_parent..merge, the merge included
  SliceMatch matched = SliceMatch::Recorded;
};

class Reader {
 public:
  Reader(std::string path, std::string point, std::string fork, std::string tip)
      : path_(std::move(path)), point_(std::move(point)), fork_(std::move(fork)), tip_(std::move(tip)) {}
  // Element k is the origin of line k + 1; blamed no further back than the fork, once per pair.
  std::vector<Origin> blame(const std::string& revision, const std::string& file);
  // Origins of every line the files' diffs remove, blamed at `revision`.
  std::set<Origin> removed_by(const std::string& revision, const std::vector<FileChange>& files);
  // Blames the pairs not yet known on at most 8 threads; reports (done, total) at most every 80 ms.
  void prefetch(const std::vector<std::pair<std::string, std::string>>& jobs,
                const std::function<void(std::uint64_t, std::uint64_t)>& report);
  const std::string& path() const { return path_; }
  const std::string& point() const { return point_; }
  const std::string& tip() const { return tip_; }
  std::size_t blamed() const { return memo_.size(); }

 private:
  std::string path_;
  std::string point_;
  std::string fork_;
  std::string tip_;
  // Whether the fork resolves, asked of git once; blames bound by it need not ask again.
  std::optional<bool> fork_resolves_;
  std::map<std::pair<std::string, std::string>, std::vector<Origin>> memo_;

  bool fork_resolves();
};

std::vector<FoundSlice> find_slices(const Ends& ends, const RecordedMerges& recorded);

struct SliceWork {
  std::vector<Slice> slices;
  std::vector<FoundSlice> found;
  std::vector<std::set<Origin>> removed;  // R(k): what slice k's merge removed, at its first parent
};
// Fails only when a slice's files cannot be read.
Result<SliceWork> slices_and_provenance(const Ends& ends, Reader& reader, const std::vector<FileChange>& whole,
                                        const RecordedMerges& recorded, const Report& report);
std::vector<WholeHunk> whole_provenance(Reader& reader, const std::vector<FileChange>& whole, const SliceWork& work);

// The tasks with slices in the subject's history, each once, in order of first appearance.
Result<std::vector<std::string>> slice_tasks_of(const LedgerView& view, const Scope& scope);

}  // namespace calvorine_machine::changes
