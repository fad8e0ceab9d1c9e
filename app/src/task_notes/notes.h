// Comments, code references and their check against the repositories: the commands of a task's
// notes. The user commands go through the common user-edit path; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/common.h"
#include "domain/notes.h"
#include "json/codec.h"

namespace calvorine_lib::commands {

using calvorine_core::domain::CodeRef;

// ---- Comments -----------------------------------------------------------------------------

// A flag of true appends comment_flagged for the new comment in a second, separate append.
CmdResult<Task> add_comment(AppState& state, std::string project_id, std::string task_id, std::string body,
                         std::optional<bool> flag);
CmdResult<Task> delete_comment(AppState& state, std::string project_id, std::string task_id, std::string comment_id);
CmdResult<Task> retract_comment(AppState& state, std::string project_id, std::string task_id,
                             std::string comment_event_id);
CmdResult<Task> unretract_comment(AppState& state, std::string project_id, std::string task_id,
                               std::string retraction_event_id);
CmdResult<Task> flag_comment(AppState& state, std::string project_id, std::string task_id, std::string comment_id);
// Posts as the system at the caller's time; a failure is one line on standard error.
void add_comment_as_system(AppState& state, std::string_view project_id, std::string_view task_id,
                           std::string_view body, std::int64_t at);

// ---- Code references ----------------------------------------------------------------------

struct ResolvedCodeRef {
  std::string repo;
  std::string path;
  std::optional<std::string> symbol;
  std::optional<std::string> authored_sha;
  std::optional<std::uint32_t> line_hint;
  bool stale = false;
  bool is_dir = false;
  std::optional<std::uint32_t> line;
  std::optional<std::string> current_path;
  bool operator==(const ResolvedCodeRef&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ResolvedCodeRef)

CmdResult<Task> add_code_ref(AppState& state, std::string project_id, std::string task_id, CodeRef code_ref);
CmdResult<Task> remove_code_ref(AppState& state, std::string project_id, std::string task_id, std::string repo,
                             std::string path, std::optional<std::string> symbol);
// Reads the project and the task under the lock, then checks the references without it.
CmdResult<std::vector<ResolvedCodeRef>> resolve_code_refs(AppState& state, std::string project_id, std::string task_id);
std::vector<ResolvedCodeRef> resolve_task_code_refs(const std::vector<std::string>& repo_paths,
                                                    std::vector<CodeRef> refs);
// The folders above a repository path, shortest first: "src/a/b.rs" gives "src", "src/a".
std::vector<std::string> ancestor_dirs(std::string_view path);

}  // namespace calvorine_lib::commands
