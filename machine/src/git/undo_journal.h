// The record of each merge being undone, written before git moves a base, so that an undo cut off
// by a kill is recorded in the ledger on the next start as far as git got. Blocking; any thread;
// each record is one file of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "domain/commit_records.h"
#include "json/codec.h"

namespace calvorine_machine::git {

// One repository's part: its base is set back from `merge_sha` to `base_head`.
struct UndoStepUnderWay {
  std::string repo;  // the repository's path
  std::string base;
  std::string base_head;
  std::string task_tip;
  calvorine_core::domain::MergeRecord merge;  // as the task's records keep it
  bool operator==(const UndoStepUnderWay&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(UndoStepUnderWay)

struct UndoUnderWay {
  std::string project_id;
  std::string task_id;
  std::string branch;  // the task branch the undo leaves the work on
  std::vector<UndoStepUnderWay> steps;
  std::int64_t pid = 0;       // the writer, told apart from a later process with the same id
  std::uint64_t started = 0;  // by its start time
  bool operator==(const UndoUnderWay&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(UndoUnderWay)

// Keeps the record while it lives: written whole and durably by note(), removed when it goes.
class UndoNote {
 public:
  explicit UndoNote(UndoUnderWay record);
  ~UndoNote();
  UndoNote(const UndoNote&) = delete;
  UndoNote& operator=(const UndoNote&) = delete;
  // The reason when the record could not be written.
  std::optional<std::string> note();

 private:
  UndoUnderWay record_;
  std::filesystem::path file_;
};

// An undo whose writer is gone, with the file that holds it.
struct InterruptedUndo {
  std::filesystem::path file;
  UndoUnderWay record;
};
// Every recorded undo whose writer no longer runs; an unreadable record is removed and said so on
// standard error.
std::vector<InterruptedUndo> interrupted_undos();

}  // namespace calvorine_machine::git
