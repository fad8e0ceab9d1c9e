// Small commands of the automation screens: stopping a task's check run, the size of the stored
// transcripts, a project's Linear key for this machine, the folder picker's listing and a task's
// circuit budget spending. Any thread, never with the state's lock held (each call takes it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "state/common.h"
#include "json/value.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::commands {

// True when a check run was registered for the task and is now told to stop.
CmdResult<bool> stop_task_checks(App& app, std::string task_id);
// The bytes of every stored transcript archive; 0 without a data directory.
CmdResult<std::uint64_t> stored_transcript_bytes(App& app);
// The empty text when none is stored.
CmdResult<std::string> get_linear_api_key(App& app, std::string project_id);
CmdResult<void> set_linear_api_key(App& app, std::string project_id, std::string api_key);
// "~" and "~/..." are in the home folder; a file lists its folder. Hidden entries and names that
// are not UTF-8 are left out, folders end in "/", byte order. Never fails: nothing readable is [].
std::vector<std::string> list_directory(const std::string& path);
CmdResult<std::vector<std::string>> list_directory_command(App& app, std::string path);
// One {nodeId, usd, spent[, unreadable]} per budget node of the task's circuit run; [] without a run.
CmdResult<calvorine_core::json::Value> circuit_budget_spend(App& app, std::string project_id, std::string task_id);

}  // namespace calvorine_lib::commands
