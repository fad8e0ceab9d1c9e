// What an editor window is opened on (a task's workspace, one of a project's repositories, an
// initiative's shared workspace), its roots on this machine or why it has none, and the root a
// command names. Nothing is cached: every call reads the registry, the ledger and the disk again.
// Any thread but the page's main loop (git runs to read branches).
//
// The room `app/src/editor_commands` as a whole owns the editor's locations and its file and git-panel
// commands over the machine's editor back end (`editor/roots.h`, `editor/files.h`, `editor/git.h`).
#pragma once

#include <string>
#include <variant>

#include "editor/roots.h"
#include "json/codec.h"
#include "state/common.h"
#include "state/state.h"

namespace calvorine_lib::editor {

using commands::AppState;
using commands::CmdResult;
using calvorine_machine::editor::LocationOpen;
using calvorine_machine::editor::Root;

// Tagged by "kind": "workspace", "primary", "initiative"; read from an object (members in any
// order, others ignored) or an array [kind, field, field]. Only ever read, as a command argument.
struct LocationRef {
  struct Workspace {
    std::string project_id;
    std::string task_id;
    bool operator==(const Workspace&) const = default;
  };
  struct Primary {
    std::string project_id;
    std::string repo_path;
    bool operator==(const Primary&) const = default;
  };
  struct Initiative {
    std::string project_id;
    std::string initiative_id;
    bool operator==(const Initiative&) const = default;
  };
  std::variant<Workspace, Primary, Initiative> v;
  bool operator==(const LocationRef&) const = default;

  const std::string& project_id() const;
  // "workspace:{project}:{task}", "primary:{project}:{repo}", "initiative:{project}:{initiative}";
  // tells the editors of different locations apart.
  std::string key() const;
};
CALVORINE_JSON_RECORD_CODEC(LocationRef::Workspace)
CALVORINE_JSON_RECORD_CODEC(LocationRef::Primary)
CALVORINE_JSON_RECORD_CODEC(LocationRef::Initiative)
CALVORINE_JSON_CODEC(LocationRef)

// The location's roots in the project's repository order, or why it has none here (a normal answer).
CmdResult<LocationOpen> open(AppState& state, const LocationRef& location);
// The first root of the location named `root_name`: "this location has no files on this machine
// ({reason})" or "{name} is not a root of this location" otherwise.
CmdResult<Root> root(AppState& state, const LocationRef& location, const std::string& root_name);
// Whether the task's workspace folder holds a checkout; false for an unknown task.
bool task_has_workspace(const std::string& task_id);

}  // namespace calvorine_lib::editor
