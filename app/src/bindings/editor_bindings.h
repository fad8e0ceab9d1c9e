// The bindings of the in-app editor's commands: its locations, files and git panel. Every one but
// "task_has_workspace" runs as a job (git and the disk are waited for there); that one answers on
// the dispatching thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "editor_commands/commands.h"
#include "editor_commands/locations.h"
#include "lib/app.h"

namespace calvorine_lib::editor_bindings {

using commands::CmdResult;
using editor::LocationRef;
namespace files = calvorine_machine::editor::files;
namespace panel = calvorine_machine::editor::git;

// Parameter order is part of the contract with dispatch::bind: keys are matched to parameters by
// position, and its compile-time check counts them without comparing names.
CmdResult<editor::LocationOpen> editor_open_location(App& app, LocationRef location);
CmdResult<bool> task_has_workspace(App& app, std::string task_id);
CmdResult<std::vector<files::TreeEntry>> editor_list_tree(App& app, LocationRef location, std::string root_name);
// root_name and path have the same type, so keys given in swapped order would still compile and
// fill each with the other's value.
CmdResult<files::ReadOutcome> editor_read_file(App& app, LocationRef location, std::string root_name, std::string path);
// Takes five keys after App&, the last of them optional: a call without expected_hash still
// decodes, while one without content is refused before any write starts.
CmdResult<files::WriteOutcome> editor_write_file(App& app, LocationRef location, std::string root_name,
                                                 std::string path, std::string content,
                                                 std::optional<std::string> expected_hash);
// A missing line and a null one both decode to none.
CmdResult<void> editor_open_external(App& app, LocationRef location, std::string root_name, std::string path,
                                     std::optional<std::uint32_t> line);
CmdResult<panel::RootStatus> editor_git_status(App& app, LocationRef location, std::string root_name);
// The key for paths must be there even when there is nothing to name, since only std::optional
// parameters may be left out.
CmdResult<void> editor_git_stage(App& app, LocationRef location, std::string root_name, std::vector<std::string> paths);
CmdResult<void> editor_git_unstage(App& app, LocationRef location, std::string root_name,
                                   std::vector<std::string> paths);
// A void success is answered as the JSON text null, so the page learns only that the call did not
// fail.
CmdResult<void> editor_git_discard(App& app, LocationRef location, std::string root_name,
                                   std::vector<std::string> paths);
CmdResult<panel::CommitOutcome> editor_git_commit(App& app, LocationRef location, std::string root_name,
                                                  std::string message);
CmdResult<files::ReadOutcome> editor_read_head(App& app, LocationRef location, std::string root_name, std::string path);
// base is a plain string, so leaving it out is a refusal and not a request for some default.
CmdResult<files::ReadOutcome> editor_read_base(App& app, LocationRef location, std::string root_name, std::string path,
                                               std::string base);

}  // namespace calvorine_lib::editor_bindings
