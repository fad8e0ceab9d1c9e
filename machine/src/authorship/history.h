// Which task wrote a commit: a repository's history at one revision (read once, kept in an
// 8-entry process-wide cache under its own mutex, shared read-only), the merge that brought each
// commit into the first-parent line, the files' last changes, a process-wide patch-id cache, and the
// attribution of one query. History and caches: any thread; an Attributor: one thread (it borrows
// the Ledger, which must outlive it).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "authorship/records.h"
#include "authorship/task_note.h"
#include "json/codec.h"

namespace calvorine_machine::authorship {

struct Meta {
  std::vector<std::string> parents;
  std::string subject;
  std::int64_t time = 0;
};

struct History {
  // (merge commit, index of the merge whose side history led to it; none on the first-parent line)
  std::vector<std::pair<std::string, std::optional<std::uint64_t>>> merges;
  std::unordered_map<std::string, Meta> meta;
  std::unordered_map<std::string, std::uint64_t> via;  // commit → innermost merge that brought it in
};

inline constexpr std::size_t kKeptHistories = 8;

// The history of `revision` (a full commit id) in `repo`; "could not read the history of {}".
Result<std::shared_ptr<const History>> history(const std::string& repo, const std::string& revision);
// Path → the newest commit (from `revision`) that changed it; paths without one are absent.
std::map<std::string, std::string> changed_in(const std::string& repo, const std::string& revision,
                                              const std::vector<std::string>& paths);
// Cached for the process, an absent id too.
std::optional<std::string> patch_id_of(const std::string& repo, const std::string& commit);
// The pathspec `changed_in` gives git for these paths.
std::string common_pathspec(const std::vector<std::string>& paths);
void clear_histories_for_tests();

enum class Source : std::uint8_t { Recorded, PatchId, CommitMessage, None };
CALVORINE_JSON_ENUM(Source, "recorded", "patchId", "commitMessage", "none")

// What an authorship query knows of the project's ledger.
struct Ledger {
  std::string key;
  MergeRecords records;
  std::function<Result<std::optional<TaskNote>>(const TaskRef&)> note;
};

class Attributor {
 public:
  Attributor(const std::string& repo, const Ledger& ledger, std::shared_ptr<const History> history);
  Result<std::optional<TaskNote>> task(const TaskRef& ref);
  // The note is present exactly when the source is not None.
  Result<std::pair<Source, std::optional<TaskNote>>> attribute(const std::string& commit);

 private:
  void stranded_match();

  std::string repo_;
  const Ledger& ledger_;
  std::shared_ptr<const History> history_;
  std::unordered_map<std::string, std::string> recorded_;  // merge commit → task id
  std::unordered_map<TaskRef, std::optional<TaskNote>> notes_;
  std::unordered_map<std::string, std::pair<Source, std::optional<TaskNote>>> results_;
  std::optional<std::unordered_map<std::string, std::string>> stranded_;  // patch id → task id
};

// The task number a subject names: "KEY-12: …", also after "WIP "; none otherwise.
std::optional<std::int64_t> subject_task_number(std::string_view subject, std::string_view key);

}  // namespace calvorine_machine::authorship
