// The editor's file and git-panel commands as the page calls them: each looks its root up afresh
// (`root`), then works in it through the machine's editor back end. Job workers (they wait for git
// and the disk); no state of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "editor/files.h"
#include "editor/git.h"
#include "editor_commands/locations.h"

namespace calvorine_lib::editor {

namespace files = calvorine_machine::editor::files;
namespace panel = calvorine_machine::editor::git;

CmdResult<std::vector<files::TreeEntry>> editor_list_tree(AppState& state, const LocationRef& location,
                                                          const std::string& root_name);
CmdResult<files::ReadOutcome> editor_read_file(AppState& state, const LocationRef& location,
                                               const std::string& root_name, const std::string& path);
// A missing expected hash creates a new file only; an empty one never matches.
CmdResult<files::WriteOutcome> editor_write_file(AppState& state, const LocationRef& location,
                                                 const std::string& root_name, const std::string& path,
                                                 const std::string& content, const std::optional<std::string>& expected);
// Opens the file in the person's editor (at the line, when given and not 0).
CmdResult<void> editor_open_external(AppState& state, const LocationRef& location, const std::string& root_name,
                                     const std::string& path, std::optional<std::uint32_t> line);

CmdResult<panel::RootStatus> editor_git_status(AppState& state, const LocationRef& location, const std::string& root_name);
CmdResult<void> editor_git_stage(AppState& state, const LocationRef& location, const std::string& root_name,
                                 const std::vector<std::string>& paths);
CmdResult<void> editor_git_unstage(AppState& state, const LocationRef& location, const std::string& root_name,
                                   const std::vector<std::string>& paths);
CmdResult<void> editor_git_discard(AppState& state, const LocationRef& location, const std::string& root_name,
                                   const std::vector<std::string>& paths);
CmdResult<panel::CommitOutcome> editor_git_commit(AppState& state, const LocationRef& location,
                                                  const std::string& root_name, const std::string& message);
CmdResult<files::ReadOutcome> editor_read_head(AppState& state, const LocationRef& location,
                                               const std::string& root_name, const std::string& path);
CmdResult<files::ReadOutcome> editor_read_base(AppState& state, const LocationRef& location,
                                               const std::string& root_name, const std::string& path,
                                               const std::string& base);

}  // namespace calvorine_lib::editor
