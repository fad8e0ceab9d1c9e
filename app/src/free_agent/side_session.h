// What free agents and helper sessions share: spawning the agent program in their own session
// manager with a tool-server token of its own, and ending it (token revoked, program killed,
// transcript archived when the person keeps transcripts, usage recorded). Blocking; any worker
// thread, never with a ledger or the registry held.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/session/session_manager.h"
#include "state/state.h"
#include "harness/harness.h"
#include "lib/app.h"

namespace calvorine_lib::free_agent::side {

struct Launch {
  std::string project_id;
  std::string scope_key;  // the task id, or a role key for an agent without a task
  calvorine_machine::mcp::SessionKind kind;
  std::string key;  // the session manager's key: the agent's own id
  const calvorine_machine::harness::Harness* harness = nullptr;
  calvorine_machine::harness::RunConfig run;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::string cwd;
  std::vector<std::string> add_dirs;
  std::vector<std::string> read_only_dirs;
  std::string prompt;
};

// What ending a running one needs.
struct Running {
  std::string key;
  std::string token;
  std::string session_id;
  calvorine_machine::harness::HarnessId harness = calvorine_machine::harness::HarnessId::Claude;
};

// The token is revoked again when the spawn fails: nothing may hold a key to a program that never ran.
calvorine_core::store::Result<Running> spawn(App& app, commands::AppState& state,
                                             calvorine_machine::agent::session::SessionManager& manager,
                                             const Launch& launch);
// `area` names the kind in warnings ("free-agent", "helper-session").
void finish(commands::AppState& state, calvorine_machine::agent::session::SessionManager& manager,
            const std::string& project_id, const std::string& area, const Running& running);

// The running side sessions of one kind by id, with what their interface shows (`Entry::info`,
// which names its `project_id`) and what ending one needs (`Entry::running`). `mutex_` guards
// `entries_` and is never held across a spawn, a kill or another lock. Any thread.
template <class Entry>
class Registry {
 public:
  // `f` runs on the entries under the hold, so a read and an insert can be one step.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(entries_);
  }

  // Spawns the program of an entry already entered under `launch.key`. A failed spawn takes the
  // entry out again; an entry ended while its program was starting has its program finished here.
  calvorine_core::store::Result<void> spawn_entered(App& app, commands::AppState& state,
                                                    calvorine_machine::agent::session::SessionManager& manager,
                                                    const Launch& launch, const std::string& area) {
    auto spawned = spawn(app, state, manager, launch);
    if (!spawned) {
      with([&](auto& entries) { entries.erase(launch.key); });
      return std::unexpected(std::move(spawned).error());
    }
    const bool still_here = with([&](auto& entries) {
      auto it = entries.find(launch.key);
      if (it == entries.end()) return false;
      it->second.running = *spawned;
      return true;
    });
    // A program that ended before it was recorded has been ended already; only its token is left.
    if (!still_here) finish(state, manager, launch.project_id, area, *spawned);
    return {};
  }

  // Takes the entry out and ends its program; `told` then sees the entry. False when none was running.
  template <class Told>
  bool end(commands::AppState& state, calvorine_machine::agent::session::SessionManager& manager,
           const std::string& id, const std::string& area, Told&& told) {
    auto entry = with([&](auto& entries) -> std::optional<Entry> {
      auto it = entries.find(id);
      if (it == entries.end()) return std::nullopt;
      auto taken = std::move(it->second);
      entries.erase(it);
      return taken;
    });
    if (!entry) return false;
    finish(state, manager, entry->info.project_id, area, entry->running);
    told(*entry);
    return true;
  }

 private:
  std::mutex mutex_;  // guards entries_
  std::map<std::string, Entry> entries_;
};

}  // namespace calvorine_lib::free_agent::side
