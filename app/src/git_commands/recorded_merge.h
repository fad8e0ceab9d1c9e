// A merge as the task's records keep it, in the form git's undo and merge-commit reads take.
// Internal to git_commands: its merging and its views include it, nothing else.
#pragma once

#include "domain/commit_records.h"
#include "git/undo.h"

namespace calvorine_lib::git_commands {

inline calvorine_machine::git::RecordedMerge recorded(const calvorine_core::domain::MergeRecord& m) {
  return calvorine_machine::git::RecordedMerge{m.sha, m.fast_forward, m.onto};
}

}  // namespace calvorine_lib::git_commands
