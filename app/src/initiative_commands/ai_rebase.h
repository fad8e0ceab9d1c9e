// Rebasing an initiative's branch with a headless agent when landing, abandoning or refreshing it was
// blocked by a conflict: the set of initiatives being rebased here (its own mutex), the prompt, the
// start and stop, and the run's end that checks the branches, undoes a half-done rebase and retries the
// blocked operation, narrated as "initiatives://ai-rebase". Any thread that holds no lock of the state;
// the end runs on the headless run's reader thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "state/common.h"
#include "json/codec.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::initiative::ai_rebase {

using commands::AppState;
using commands::CmdResult;

// The operation the conflict blocked, tried again once the branch sits on its base.
enum class Retry { Land, Abandon, Refresh };
CALVORINE_JSON_ENUM(Retry, "land", "abandon", "refresh")

// The kind the agent's headless run is registered under; its key is the initiative id.
inline constexpr std::string_view kRunKind = "initiative_ai_rebase";
inline constexpr std::string_view kEvent = "initiatives://ai-rebase";

// One repository's worktree of the initiative and the base its branch goes onto.
struct WorktreeJob {
  std::string path;
  std::string base;
};

// What the agent is told: the jobs in their order, one local base rule per distinct base.
std::string prompt(Retry retry, const std::string& branch, const std::vector<WorktreeJob>& jobs);

// Whether an agent rebase of the initiative was asked for here and its end not yet handled.
bool is_running(const std::string& initiative_id);

// Starts the agent; answers once it runs. Refuses a second one for the same initiative.
CmdResult<void> rebase_initiative_with_ai(App& app, AppState& state, const std::string& project_id,
                                          const std::string& initiative_id, Retry retry);

// Ends the initiative's agent program; whether one ran. The run's end still reports and frees it.
bool stop_initiative_ai_rebase(AppState& state, const std::string& initiative_id);

}  // namespace calvorine_lib::initiative::ai_rebase

namespace calvorine_lib::commands {

// The command table's bindings.
CmdResult<void> rebase_initiative_with_ai(App& app, std::string project_id, std::string initiative_id,
                                          initiative::ai_rebase::Retry retry);
CmdResult<bool> stop_initiative_ai_rebase(App& app, std::string initiative_id);

}  // namespace calvorine_lib::commands
