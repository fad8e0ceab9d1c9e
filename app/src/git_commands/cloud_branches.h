// The cloud branch commands of a task's repositories: fetching what a cloud session pushed,
// seeding the mirror, retiring finished tasks' copies. This build has no control plane, so each
// reads what it names and then refuses as the control-plane client would. Any thread (blocking).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "git_commands/frame.h"
#include "json/codec.h"

namespace calvorine_lib::git_commands {

// The outcome of fetching the task's branch into one repository.
struct MirrorFetchRow {
  std::string repo;
  std::string outcome;  // "created", "fast_forwarded", "up_to_date" or "refused"
  std::optional<std::string> head;
  std::optional<std::string> reason;
};
CALVORINE_JSON_RECORD_CODEC(MirrorFetchRow)

struct MirrorSeedRow {
  std::string repo;
  std::string how;  // "pushed" or "remote"
  std::string head;
  std::optional<std::string> why;
};
CALVORINE_JSON_RECORD_CODEC(MirrorSeedRow)

// The project and the task are read first; a project without repositories fetches nothing.
CmdResult<std::vector<MirrorFetchRow>> fetch_cloud_branch(AppState& state, const std::string& project_id,
                                                          const std::string& task_id);
CmdResult<std::vector<MirrorSeedRow>> seed_cloud_mirror(AppState& state, const std::string& project_id);
CmdResult<std::vector<std::string>> retire_finished_cloud_branches(AppState& state, const std::string& project_id);

}  // namespace calvorine_lib::git_commands
