// Which tasks wrote the lines of a file or a module: incremental blame of each file at the commit
// that last changed it (at most 8 at once), merged into runs and attributed through the history.
// Any one thread per query; blame_runs starts and ends its own workers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "authorship/history.h"
#include "json/codec.h"

namespace calvorine_machine::authorship {

struct BlameRun {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::string commit;
  bool operator==(const BlameRun&) const = default;
};

struct AuthorRun {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  Source source = Source::None;
  std::optional<std::string> task_id;
  std::optional<std::int64_t> number;
  std::optional<std::string> title;
  std::optional<std::string> need;
  std::vector<calvorine_core::domain::RejectedAlternative> rejected;
  std::string commit;
  std::string short_sha;
  std::int64_t date = 0;
  std::string subject;
  bool operator==(const AuthorRun&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(AuthorRun)

struct TaskShare {
  std::string task_id;
  std::int64_t number = 0;
  std::string title;
  std::optional<std::string> need;
  std::uint32_t lines = 0;
  bool operator==(const TaskShare&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(TaskShare)

struct ModuleAuthors {
  std::uint32_t lines = 0;
  std::uint32_t unattributed = 0;
  std::vector<TaskShare> tasks;
  std::uint32_t files = 0;
  bool operator==(const ModuleAuthors&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ModuleAuthors)

// (done, total) files; called on the calling thread only.
using FilesProgress = std::function<void(std::uint64_t, std::uint64_t)>;

// The first repository whose worktree name is `name`; "this project has no repository named `{}`".
Result<std::string> repo_dir(const std::vector<std::string>& repo_paths, const std::string& name);
// The file's runs at `revision`, neighbours of one commit merged; empty when git fails.
std::vector<BlameRun> blame(const std::string& dir, const std::string& revision, const std::string& path);
// Each (path, last-change commit) blamed on at most 8 threads.
std::map<std::string, std::vector<BlameRun>> blame_runs(const std::string& dir,
                                                        const std::vector<std::pair<std::string, std::string>>& files,
                                                        const FilesProgress& progress);
Result<std::vector<AuthorRun>> line_authors(const std::string& dir, const Ledger& ledger, const std::string& revision,
                                            const std::string& path,
                                            const std::optional<std::pair<std::uint32_t, std::uint32_t>>& range);
Result<ModuleAuthors> module_authors(const std::string& dir, const Ledger& ledger, const std::string& revision,
                                     const std::vector<std::string>& paths, const FilesProgress& progress);

}  // namespace calvorine_machine::authorship
