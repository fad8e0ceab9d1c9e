/*
 * Carries an initiative's move into or out of the paused state over to its members' agent
 * sessions. The entry point compares the two states, reads the members from the ledger and hands
 * them to a pausing or a resuming pass. Nothing stores which members a pause stopped; the resuming
 * pass works that out from actors and timestamps in the event histories. The initiative's own
 * change to paused must therefore be recorded before its members are paused, or their pauses would
 * look older than it.
 */
#include "initiative_commands/work_hold.h"

#include <cstdio>
#include <optional>

#include "circuit_ledger/initiative_ledger.h"
#include "circuit_ledger/wake_stop.h"
#include "task_notes/notes.h"
#include "state/common.h"
#include "state/state.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/sessions_runs.h"
#include "initiative_commands/task_notice.h"
#include "lib/app.h"
#include "runner/circuit_runner.h"
#include "session_commands/session_work.h"
#include "shell/shell.h"
#include "store/events.h"

namespace calvorine_lib::initiative {

namespace domain = calvorine_core::domain;
namespace payload = calvorine_core::domain::payload;
namespace events = calvorine_core::store::events;
namespace ledger = circuit::initiatives;
using domain::InitiativeState;
using domain::Task;
namespace sqlite = calvorine_core::store::sqlite;

namespace {

// When the initiative was last paused: the newest state change to paused in its history.
std::optional<std::int64_t> paused_at(const std::vector<domain::Event>& history) {
  // Walks newest first, so only the latest pause counts: paused at 100, active at 200 and paused
  // again at 300 gives 300.
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    const auto* changed = it->payload.get_if<payload::InitiativeStateChanged>();
    if (changed != nullptr && changed->state == InitiativeState::Paused) return it->timestamp;
  }
  return std::nullopt;
}

// Whether the member's last session event is the pause the initiative's pause made: by a person,
// not before the initiative was paused. A member stopped, resumed or started since stays as it is.
bool paused_with_the_initiative(commands::AppState& state, const std::string& project_id, const Task& task,
                                std::int64_t since) {
  auto stream = commands::with_checked_ledger(state, project_id, [&](sqlite::Connection& c) {
    return events::list_events(c, task.id);
  });
  // A history that cannot be read counts as no: the member stays paused instead of being started
  // on a guess.
  if (!stream) return false;
  for (auto it = stream->rbegin(); it != stream->rend(); ++it) {
    const domain::EventPayload& p = it->payload;
    // The newest session event decides and other kinds of event are passed over. With `since` at
    // 300, a person's pause at 305 matches; one at 250 was made before the initiative's pause and
    // does not.
    if (p.get_if<payload::SessionPaused>() != nullptr) {
      return it->actor.kind() == domain::Actor::Kind::User && it->timestamp >= since;
    }
    if (p.get_if<payload::SessionStarted>() != nullptr || p.get_if<payload::SessionStopped>() != nullptr ||
        p.get_if<payload::SessionResumed>() != nullptr) {
      return false;
    }
  }
  return false;
}

void pause_members(App& app, const std::string& project_id, const domain::Initiative& initiative,
                   const std::vector<Task>& members) {
  commands::AppState& state = app.state();
  const std::string notice =
      "Paused because its initiative \"" + initiative.name + "\" was paused. Resuming the initiative resumes it.";
  for (const auto& m : members) {
    // A member with no session running here gets neither a pause nor the notice.
    if (!state.task_sessions().is_running(m.id)) continue;
    if (auto paused = session_commands::pause_session_inner(state, project_id, m.id); paused) {
      commands::add_comment_as_system(state, project_id, m.id, notice, commands::now_millis());
    } else {
      std::fprintf(stderr, "initiative: could not pause task %s with %s: %s\n", m.id.c_str(), initiative.id.c_str(),
                   paused.error().display().c_str());
    }
    task_updated(app, project_id, m.id);
  }
}

void resume_members(App& app, const std::string& project_id, const domain::Initiative& initiative,
                    const std::vector<Task>& members) {
  commands::AppState& state = app.state();
  auto history = commands::with_checked_ledger(
      state, project_id, [&](sqlite::Connection& c) { return ledger::initiative_history(c, initiative.id); });
  // With no readable history, or no pause in it, there is no time to compare against, so nobody is
  // resumed.
  if (!history) return;
  const auto since = paused_at(*history);
  if (!since) return;
  for (const auto& m : members) {
    // Both the table of live sessions and the task's own session must say it is idle; a task that
    // never had a session has nothing to resume.
    if (state.task_sessions().is_running(m.id) || !m.session || m.session->running) continue;
    // A running run whose current step is not the agent's resumes its own work.
    if (m.run && m.run->is_running() && !calvorine_machine::circuit::runner::running_step_of_kind(m, "agent_session")) {
      continue;
    }
    // Checked last because it reads the member's whole event history.
    if (!paused_with_the_initiative(state, project_id, m, *since)) continue;
    auto resumed = session_commands::resume_session_with_prompt(state, project_id, m.id, session_commands::continue_opts(m));
    if (!resumed) {
      std::fprintf(stderr, "initiative: could not resume task %s with %s: %s\n", m.id.c_str(), initiative.id.c_str(),
                   resumed.error().display().c_str());
    }
    task_updated(app, project_id, m.id);
  }
}

}  // namespace

void hold_initiative_work(App& app, const std::string& project_id, InitiativeState before,
                          const domain::Initiative& after) {
  // Only two moves matter here. Draft to active does nothing, and leaving paused for a state other
  // than active resumes nobody.
  if (after.state == before) return;
  const bool pausing = after.state == InitiativeState::Paused;
  const bool resuming = before == InitiativeState::Paused && after.state == InitiativeState::Active;
  if (!pausing && !resuming) return;
  // A paused initiative's Steward has nothing to change: its Wake ends first.
  if (pausing) (void)circuit::wake::stop(app.state(), after.id);
  // This read ends before a member is touched, because both passes go back to the ledger through
  // the same state.
  auto members = commands::with_checked_ledger(
      app.state(), project_id, [&](sqlite::Connection& c) { return ledger::initiative_members(c, after); });
  if (!members) {
    std::fprintf(stderr, "initiative: could not read the members of %s: %s\n", after.id.c_str(),
                 members.error().display().c_str());
    return;
  }
  if (pausing) {
    pause_members(app, project_id, after, *members);
  } else {
    resume_members(app, project_id, after, *members);
  }
}

}  // namespace calvorine_lib::initiative
