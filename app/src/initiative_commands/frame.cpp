/*
 * Keeps the process-wide table of Steward hooks and calls through it. Callers work on a copy taken
 * under the mutex, so a hook runs with the mutex free and may itself read or replace the table.
 * Driving an initiative takes a step on the calling thread first, then queues a wake on the app's
 * job pool.
 */
#include "initiative_commands/frame.h"

#include <cstdio>
#include <mutex>

#include "lib/app.h"
#include "lib/jobs.h"
#include "state/machine_label.h"
#include "domain/actor.h"
#include "initiative_commands/record_ops.h"

namespace calvorine_lib::initiative {

namespace {

std::mutex hooks_mutex;
StewardHooks& hooks() {
  static StewardHooks installed;  // guarded by hooks_mutex
  return installed;
}

StewardHooks current_hooks() {
  std::lock_guard lock(hooks_mutex);
  return hooks();
}

}  // namespace

StewardHooks set_steward_hooks(StewardHooks replacement) {
  std::lock_guard lock(hooks_mutex);
  // Taken out and refilled under one lock, so no reader sees the moved-from table in between.
  StewardHooks old = std::move(hooks());
  hooks() = std::move(replacement);
  return old;
}

StewardHooks steward_hooks() { return current_hooks(); }

void wake_later(App& app, const std::string& project_id, const std::string& initiative_id) {
  auto wake = current_hooks().maybe_wake;
  if (!wake) return;
  // On the app's own pool, which ends its jobs before the app goes.
  const bool taken = app.jobs().submit(
      [&app, wake = std::move(wake), project_id, initiative_id] { wake(app, project_id, initiative_id); });
  // No worker to be had: the triggers stay recorded, and the next check-in wakes the Steward.
  if (!taken) std::fprintf(stderr, "steward: could not wake the Steward of %s\n", initiative_id.c_str());
}

void drive_initiative(App& app, const std::string& project_id, const std::string& initiative_id) {
  if (auto advance = current_hooks().advance) {
    if (auto stepped = advance(app, project_id, initiative_id); !stepped) {
      std::fprintf(stderr, "steward: could not advance %s: %s\n", initiative_id.c_str(),
                   stepped.error().display().c_str());
    }
  }
  // Queued even when the step failed or no step hook is installed.
  wake_later(app, project_id, initiative_id);
}

CmdResult<Initiative> adopt_driver(sqlite::Connection& conn, Initiative initiative, std::int64_t now) {
  // An initiative that already has a driver is left alone, so this does not take it from another
  // machine.
  if (initiative.state != calvorine_core::domain::InitiativeState::Active || !initiative.steward ||
      initiative.driver) {
    return initiative;
  }
  return claim_driver(conn, calvorine_core::domain::Actor::user(), initiative.id,
                      commands::machine_label().value_or("desktop"), now);
}

}  // namespace calvorine_lib::initiative
