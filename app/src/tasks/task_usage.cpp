/*
 * Sums a task's usage by pairing the open ledger connection with the data directory, both needed
 * by the usage store. The command form only unwraps the state from the application handle.
 */
#include "tasks/task_usage.h"

#include "lib/app.h"
#include "store/paths.h"

namespace calvorine_lib::commands {

namespace usage = calvorine_machine::session_store::usage;

CmdResult<usage::TaskUsage> task_usage(AppState& state, std::string_view project_id, std::string_view task_id) {
  // The return type is spelled out because CV_TRY also returns from this lambda, with an error.
  return with_checked_ledger(state, project_id, [&](sqlite::Connection& conn) -> CmdResult<usage::TaskUsage> {
    // The usage records sit beside the ledger in the same data directory.
    const std::string root = CV_TRY(core_data_dir());
    return usage::task_usage(conn, calvorine_core::store::paths::DataDir(root), project_id, task_id);
  });
}

CmdResult<usage::TaskUsage> task_usage_command(App& app, std::string project_id, std::string task_id) {
  return task_usage(app.state(), project_id, task_id);
}

}  // namespace calvorine_lib::commands
