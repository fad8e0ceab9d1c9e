// The editor's git: the runner every editor git process goes through (git -C <root>, paths literal,
// no optional locks, one failure text) and the git panel over one root: status, stage, unstage,
// discard, commit, and a file read at HEAD or at the base's fork point. No state; any thread (each
// call blocks while git runs; concurrent changes meet git's own index lock).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "editor/files.h"
#include "editor/roots.h"
#include "json/codec.h"
#include "process/spawn.h"

namespace calvorine_machine::editor::git {

// ---- The runner ---------------------------------------------------------------------------

// git -C `dir` `args`…: standard output decoded (ill-formed UTF-8 replaced), not trimmed. "io error: {}"
// when git cannot start; "git {args} failed: {stderr}" when it exits otherwise than with 0.
Result<std::string> run(const std::filesystem::path& dir, const std::vector<std::string>& args);
// The same run however it ended; an error only when git cannot start.
Result<calvorine_core::process::Output> output(const std::filesystem::path& dir, const std::vector<std::string>& args);
// "git {args joined} failed: {stderr trimmed}".
StoreError failed(const std::vector<std::string>& args, std::string_view stderr_bytes);

// ---- The panel ----------------------------------------------------------------------------

enum class Change { Added, Modified, Deleted, Renamed, Copied, TypeChanged };
CALVORINE_JSON_ENUM(Change, "added", "modified", "deleted", "renamed", "copied", "typeChanged")

struct StatusFile {
  std::string path;
  Change change = Change::Modified;
  std::optional<std::string> orig_path;  // staged renames and copies only; left out of the JSON when none
  bool operator==(const StatusFile&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(StatusFile)

struct RootStatus {
  std::optional<std::string> branch;  // none on a detached HEAD
  std::optional<std::string> head;    // none before the first commit
  std::vector<StatusFile> staged;
  std::vector<StatusFile> unstaged;
  std::vector<std::string> untracked;   // files, never folders
  std::vector<std::string> conflicted;  // in neither list above
  bool rebasing = false;
  bool operator==(const RootStatus&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RootStatus)

// Tagged by "kind".
struct CommitOutcome {
  struct Committed {
    std::string sha;
    std::string short_sha;
    std::string author;  // "Name <address>"
    bool operator==(const Committed&) const = default;
  };
  struct NothingStaged {
    bool operator==(const NothingStaged&) const = default;
  };
  struct EmptyMessage {
    bool operator==(const EmptyMessage&) const = default;
  };
  struct NoIdentity {
    bool operator==(const NoIdentity&) const = default;
  };
  struct RebaseInProgress {
    bool operator==(const RebaseInProgress&) const = default;
  };
  struct Rejected {
    std::string output;  // git's and its hooks' messages
    bool operator==(const Rejected&) const = default;
  };
  std::variant<Committed, NothingStaged, EmptyMessage, NoIdentity, RebaseInProgress, Rejected> v;
  bool operator==(const CommitOutcome&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(CommitOutcome::Committed)
CALVORINE_JSON_RECORD_CODEC(CommitOutcome::NothingStaged)
CALVORINE_JSON_RECORD_CODEC(CommitOutcome::EmptyMessage)
CALVORINE_JSON_RECORD_CODEC(CommitOutcome::NoIdentity)
CALVORINE_JSON_RECORD_CODEC(CommitOutcome::RebaseInProgress)
CALVORINE_JSON_RECORD_CODEC(CommitOutcome::Rejected)
CALVORINE_JSON_CODEC(CommitOutcome)

// The porcelain v2 status of the root, parsed (exposed for its own tests).
RootStatus parse_status(std::string_view porcelain);

Result<RootStatus> status(const Root& root);
// Every path passes `resolve` before git runs; all paths go to one git run after "--".
Result<void> stage(const Root& root, const std::vector<std::string>& paths);
Result<void> unstage(const Root& root, const std::vector<std::string>& paths);
// Tracked paths are restored from the index; untracked files (never folders) are deleted.
Result<void> discard(const Root& root, const std::vector<std::string>& paths);
Result<CommitOutcome> commit(const Root& root, const std::string& message);
Result<files::ReadOutcome> read_head(const Root& root, const std::string& path);
Result<files::ReadOutcome> read_base(const Root& root, const std::string& base, const std::string& path);

}  // namespace calvorine_machine::editor::git
