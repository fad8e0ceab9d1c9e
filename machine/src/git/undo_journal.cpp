/*
 * Keeps one JSON file for each undo in progress and finds the files whose writer died. An UndoNote
 * stamps the record with its process and picks a file name, note() writes the file, and the
 * destructor deletes it, so a process that is killed in between leaves it behind.
 * interrupted_undos later reads the folder, passes over records whose writer still runs and
 * returns the others with their paths; those files stay in place for the caller to deal with.
 */
#include "git/undo_journal.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <system_error>

#include "data_dir/data_paths.h"
#include "git/merge_journal.h"
#include "json/record.h"
#include "util/log.h"
#include "util/replace_file.h"

namespace calvorine_core::json {
using calvorine_machine::git::UndoStepUnderWay;
using calvorine_machine::git::UndoUnderWay;
// The quoted names are the keys on disk. Renaming one would make records left by an earlier run
// unreadable, and interrupted_undos deletes what it cannot read.
template <>
constexpr auto record<UndoStepUnderWay> = record_def(
    "UndoStepUnderWay", field("repo", &UndoStepUnderWay::repo), field("base", &UndoStepUnderWay::base),
    field("baseHead", &UndoStepUnderWay::base_head), field("taskTip", &UndoStepUnderWay::task_tip),
    field("merge", &UndoStepUnderWay::merge));
template <>
constexpr auto record<UndoUnderWay> = record_def(
    "UndoUnderWay", field("projectId", &UndoUnderWay::project_id), field("taskId", &UndoUnderWay::task_id),
    field("branch", &UndoUnderWay::branch), field("steps", &UndoUnderWay::steps), field("pid", &UndoUnderWay::pid),
    field("started", &UndoUnderWay::started));
}  // namespace calvorine_core::json

namespace calvorine_machine::git {

CALVORINE_JSON_RECORD_IMPL(UndoStepUnderWay)
CALVORINE_JSON_RECORD_IMPL(UndoUnderWay)

namespace fs = std::filesystem;
namespace json = calvorine_core::json;

namespace {

// Tells apart several notes of one process, as the pid does for processes: process 4120 writes
// undo-4120-0.json, then undo-4120-1.json.
std::atomic<unsigned> undo_notes_made{0};

// data folder / "undos-under-way": one file per undo under way.
calvorine_core::store::Result<fs::path> undos_dir() {
  auto root = CV_TRY(store::paths::data_dir());
  return root / "undos-under-way";
}

}  // namespace

UndoNote::UndoNote(UndoUnderWay record) : record_(std::move(record)) {
  // Replaces whatever the caller put in these two fields, so the record names the process that
  // really holds the note.
  record_.pid = static_cast<std::int64_t>(::getpid());
  record_.started = process_start_time(record_.pid);
  // Without a data folder the path stays empty: note() then reports it and the destructor has
  // nothing to delete.
  if (auto dir = undos_dir()) {
    file_ = *dir / ("undo-" + std::to_string(record_.pid) + "-" + std::to_string(undo_notes_made.fetch_add(1)) + ".json");
  }
}

std::optional<std::string> UndoNote::note() {
  if (file_.empty()) return std::string("the data folder is not known");
  if (auto made = calvorine_core::store::paths::ensure_dir(file_.parent_path()); !made) return made.error().display();
  // Mode 0600 leaves the record readable to its owner only.
  if (auto w = calvorine_core::util::replace_file(file_, json::to_text(record_), 0600); !w) {
    return "could not record the undo under way at " + file_.string() + ": " + w.error().message();
  }
  return std::nullopt;
}

UndoNote::~UndoNote() {
  if (file_.empty()) return;
  std::error_code ec;
  // The error_code form keeps the destructor from throwing, and a file that was never written is
  // no error.
  fs::remove(file_, ec);
}

std::vector<InterruptedUndo> interrupted_undos() {
  std::vector<InterruptedUndo> out;
  auto dir = undos_dir();
  if (!dir) return out;
  std::error_code ec;
  // If the folder does not exist yet, the iterator starts at its end and the answer is empty.
  for (const auto& entry : fs::directory_iterator(*dir, ec)) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    auto record = json::from_text<UndoUnderWay>(text.str());
    if (!record) {
      // Whole-file replacement rules out a half-written record: nothing can be told from this one.
      calvorine_core::util::log_line("undo merge: removed an unreadable undo record " + entry.path().string());
      std::error_code gone;
      fs::remove(entry.path(), gone);
      continue;
    }
    // An undo still under way, in this process or another, must not be taken for one that was cut
    // off.
    if (writer_alive(record->pid, record->started)) continue;
    out.push_back({entry.path(), std::move(*record)});
  }
  return out;
}

}  // namespace calvorine_machine::git
