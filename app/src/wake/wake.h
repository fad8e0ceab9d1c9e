// Steward Wakes: whether one is due and may start on this machine, preparing and starting its
// headless agent run, logging its end, closing one a previous run left open, and stopping one.
// Any thread that holds no lock of the state; the running set has its own mutex, never held across ledger work.
//
// The room `app/src/wake` as a whole owns the Steward's Wakes: the one prompt a Wake starts with
// (`wake/prompt.h`), whether a Wake is due and may start here, the set of initiatives with a Wake
// under way (its own mutex), preparing it (the stale Wake closed, triggers, spend, the brief with
// the branch note and the models section, the house rules, the agent program and its folders), its
// headless run of kind "steward_wake" with its tool-server token, its end logged with the
// Steward's note and cost, stopping it, the driver steps and Wakes around member moves and
// start-up, sub-task runs (a `run_subtasks` step starting a task's sub-tasks within its width,
// completing it, stopping them with their parent, catching nested graphs up after a restart:
// `wake/subgraph.h`, reached through the desktop's run end, cancel and advance and the cancel and
// merge commands), and the Steward's tools a Wake takes (briefing, models section, notes),
// installed by them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "circuit_ledger/wake_stop.h"
#include "state/common.h"
#include "domain/initiative_fold.h"
#include "registry/projects.h"
#include "store/sqlite.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::wake {

using calvorine_core::domain::Initiative;
using commands::AppState;
using commands::CmdResult;

// What the Steward gave `log_wake` during the Wake.
struct WakeNote {
  std::string saw;
  std::string decided;
  std::optional<std::string> waiting_on;
  bool operator==(const WakeNote&) const = default;
};

// What a Wake takes of the Steward's tools, installed by them at start-up (and by tests). A Wake
// does not start without `describe`: a Steward with no briefing has nothing to decide on.
struct StewardTools {
  // The Steward's briefing on its initiative, on the project's ledger.
  std::function<CmdResult<std::string>(calvorine_core::store::sqlite::Connection&, const std::string& project_key,
                                       const Initiative&, std::optional<std::uint64_t> spent_cents)>
      describe;
  // The "## Models" section for the project's agent (by name, none for the default one).
  std::function<std::string(const std::optional<std::string>& agent)> models_section;
  // Removes and answers the initiative's note; none when the Steward did not log.
  std::function<std::optional<WakeNote>(const std::string& initiative_id)> take_note;
};
// Installs the tools; answers the ones replaced. The table has its own mutex.
StewardTools set_steward_tools(StewardTools tools);

// Starts the initiative's Wake when one is due, may start here and none runs; returns once the agent
// program runs. Failures are one "steward: " line on the error output.
void maybe_wake(App& app, const std::string& project_id, const std::string& initiative_id);
// Stopping a Wake is the circuit room's, so that the commands that end or pause an initiative reach it.
using circuit::wake::kRunKind;
using circuit::wake::stop;
// The command that stops a Wake: `stop` for the initiative; never fails.
CmdResult<bool> stop_steward_wake(App& app, std::string initiative_id);
// Whether a Wake of the initiative is being prepared or runs on this machine.
bool running(const std::string& initiative_id);

// A driver step for each initiative driven here, then `wake_all`; at start-up.
void resume_all(App& app, const std::string& project_id);
// After a member task moved: a driver step for its initiative, then its Wake when due.
void wake_for_task(App& app, const std::string& project_id, const std::string& task_id);
// `maybe_wake` for every initiative this machine may wake.
void wake_all(App& app, const std::string& project_id);

// The note on the initiative branch appended to the Steward's brief; empty without a branch or
// without a worktree whose base is known.
std::string branch_note(AppState& state, const store::registry::Project& project, const std::string& project_id,
                        const Initiative& initiative);

// A run's cost in cents: dollars times 100, halves away from zero, negative as 0, clamped.
std::optional<std::uint64_t> cost_cents(std::optional<double> usd);
// What a Wake decided when its Steward logged nothing.
std::string_view decided_without_note(bool stopped);

}  // namespace calvorine_lib::wake
