// Making a chosen folder into a repository with a first commit, and the checks that keep one out
// of folders where it would do harm. Blocking; any thread; no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "git/runner.h"
#include "json/codec.h"

namespace calvorine_machine::git {

// What init_repo did.
struct InitReport {
  std::string path;    // canonical, lossily decoded
  std::string branch;  // the branch of the first commit
  std::uint64_t files = 0;      // staged paths the first commit took in
  bool created_folder = false;  // the folder did not exist
  bool existing_repo = false;   // the folder was a repository already, only without commits
  bool operator==(const InitReport&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(InitReport)

// None when a repository may be made at `path`; else why not: a filesystem root, the home folder,
// or a folder whose entries are repositories themselves.
std::optional<std::string> refuse_to_init(const std::string& path);

// Creates the folder when missing, initialises git there unless it already was a repository
// without commits, stages everything and commits it. Refuses files, repositories with commits and
// folders inside another repository. Calling again after a failed first commit finishes the job.
Result<InitReport> init_repo(const std::string& path);

}  // namespace calvorine_machine::git
