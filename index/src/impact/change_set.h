// The changed files between two commits with their renames and changed line ranges: the record
// every change analysis starts from. Plain values, built on one thread and then shared read-only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calvorine_index::impact {

// One changed line range as its hunk header states it, with the changed lines that are blank or
// lead in to a definition (comments, attributes, decorators); other changed lines are only covered
// by the range.
struct Hunk {
  std::uint64_t old_start = 0;
  std::uint64_t old_lines = 0;
  std::uint64_t new_start = 0;
  std::uint64_t new_lines = 0;
  std::vector<std::uint64_t> blank_removed;
  std::vector<std::uint64_t> blank_added;
  std::vector<std::uint64_t> lead_in_removed;
  std::vector<std::uint64_t> lead_in_added;
  bool operator==(const Hunk&) const = default;
};

struct ChangedFile {
  std::string path;                     // at head; for a removed file, at base
  std::optional<std::string> old_path;  // the source of a rename or copy
  char status = 'M';                    // git's status letter: A C D M R T ...
  std::vector<Hunk> hunks;              // empty for binary files, pure renames and mode changes
  bool operator==(const ChangedFile&) const = default;
};

struct ChangeSet {
  std::string base;  // full commit ids
  std::string head;
  std::vector<ChangedFile> files;  // in git's order
};

// How a changed definition or file changed; its JSON is the plain name.
enum class Change : std::uint8_t { Added, Modified, Removed };

inline std::string_view change_name(Change c) {
  switch (c) {
    case Change::Added: return "added";
    case Change::Modified: return "modified";
    case Change::Removed: return "removed";
  }
  return "modified";
}

// A whole file's change by its status: added and copied files are added, deleted ones removed.
inline Change change_of_status(char status) {
  if (status == 'A' || status == 'C') return Change::Added;
  if (status == 'D') return Change::Removed;
  return Change::Modified;
}

}  // namespace calvorine_index::impact
