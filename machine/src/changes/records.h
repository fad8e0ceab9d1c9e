// The records of the changes view: a subject's change per repository, the slices other tasks'
// merges contributed, the fate of each slice's added lines, the provenance of every hunk, the
// progress of a computation, one commit as the view shows it, and changes since a review. Plain
// values; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/review.h"
#include "git/diff.h"
#include "json/codec.h"

namespace calvorine_machine::changes {

using calvorine_machine::git::FileChange;
using calvorine_machine::git::RepoDiff;

// Where one line of a file comes from, as blame reports it.
struct Origin {
  std::string commit;
  std::string path;
  std::uint32_t line = 0;
  auto operator<=>(const Origin&) const = default;
};

struct ParsedHunk {
  std::vector<std::uint32_t> added;    // new-side line numbers
  std::vector<std::uint32_t> removed;  // old-side line numbers
  std::uint32_t old_start = 0;
  std::uint32_t old_lines = 0;
  std::uint32_t new_start = 0;
  std::uint32_t new_lines = 0;
  bool operator==(const ParsedHunk&) const = default;
};

struct ParsedFile {
  std::vector<ParsedHunk> hunks;
  std::optional<std::string> old_path;
  std::optional<std::string> new_path;
  bool operator==(const ParsedFile&) const = default;
};

enum class SliceMatch : std::uint8_t { Recorded, PatchId };
CALVORINE_JSON_ENUM(SliceMatch, "recorded", "patchId")

struct Supersession {
  std::optional<std::string> task_id;
  std::uint32_t lines = 0;
  bool operator==(const Supersession&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Supersession)

struct SliceHunk {
  std::string path;
  std::uint32_t old_start = 0;
  std::uint32_t old_lines = 0;
  std::uint32_t new_start = 0;
  std::uint32_t new_lines = 0;
  std::uint32_t added = 0;
  std::uint32_t surviving = 0;
  std::vector<Supersession> superseded_by;
  bool operator==(const SliceHunk&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(SliceHunk)

struct Slice {
  std::string task_id;
  std::string merge;
  std::string short_merge;
  std::string first_parent;
  SliceMatch matched = SliceMatch::Recorded;
  std::vector<FileChange> files;
  std::vector<SliceHunk> hunks;
  std::string fingerprint;
  bool operator==(const Slice&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Slice)

struct WholeHunk {
  std::string path;
  std::uint32_t old_start = 0;
  std::uint32_t old_lines = 0;
  std::uint32_t new_start = 0;
  std::uint32_t new_lines = 0;
  std::optional<std::string> slice;
  std::vector<std::string> slices;
  bool direct = false;
  bool operator==(const WholeHunk&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(WholeHunk)

struct RepoChanges {
  RepoDiff whole;
  std::string point;
  std::string tip;
  bool has_uncommitted = false;
  std::vector<WholeHunk> hunks;
  std::string fingerprint;
  std::vector<Slice> slices;
  bool operator==(const RepoChanges&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RepoChanges)

struct Changes {
  calvorine_core::domain::ChangesSubject subject;
  std::vector<RepoChanges> repos;
  bool operator==(const Changes&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Changes)

enum class Phase : std::uint8_t { Locating, Diff, Slices, SliceDiffs, Blame, Attributing };
CALVORINE_JSON_ENUM(Phase, "locating", "diff", "slices", "sliceDiffs", "blame", "attributing")

struct Progress {
  Phase phase = Phase::Locating;
  std::optional<std::string> repo;
  std::uint64_t repo_index = 0;
  std::uint64_t repos = 0;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool operator==(const Progress&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Progress)

struct CommitChanges {
  std::string repo;
  std::string sha;
  std::string short_sha;
  std::vector<std::string> parents;
  std::string author;
  std::string date;
  std::string subject;
  std::string body;
  std::vector<FileChange> files;
  bool operator==(const CommitChanges&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(CommitChanges)

// The commit last reviewed in one repository: {"repo", "sha"} or ["repo", "sha"].
struct ReviewedTip {
  std::string repo;
  std::string sha;
  bool operator==(const ReviewedTip&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ReviewedTip)

struct RepoSinceReview {
  std::string repo;
  std::string branch;
  std::string reviewed;
  std::string tip;
  std::vector<FileChange> files;
  bool operator==(const RepoSinceReview&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RepoSinceReview)

}  // namespace calvorine_machine::changes
