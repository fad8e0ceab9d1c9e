#include "startup/run_events.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "actions/running_runs.h"
#include "agent/session/conversation.h"
#include "editor_commands/watch_commands.h"
#include "free_agent/free_agent.h"
#include "helper_session/helper_session.h"
#include "lib/jobs.h"
#include "process_groups/process_group.h"
#include "util/log.h"
#include "state/state.h"
#include "review_session/sessions.h"
#include "windows/windows.h"

namespace calvorine_lib {

namespace {

void shut_down(App& app) {
  // Saving first also marks the application as exiting, so closing windows rewrite nothing.
  windows::remember_on_exit(app);
  commands::AppState& state = app.state();
  // In this order: every task agent session, the review sessions, the helper sessions and the free
  // agents; the headless runs and the conversation turns (a Steward's Wake, shaping, a rebase, the
  // chat's and the circuit designer's turns), whose programs would otherwise go on without
  // anyone reading them; the running project actions. The sync engines with their live sockets,
  // and the language servers last, stop once the shell's loop has returned (`run`).
  (void)state.task_sessions().kill_all();
  review_session::end_all(app);
  helper_session::end_all(app);
  free_agent::end_all(app);
  const auto headless = state.headless().end_all(calvorine_machine::process::kGroupGrace);
  for (const auto& token : headless.tokens) state.mcp()->revoke_token(token);
  for (const auto& token : calvorine_machine::agent::session::end_all_conversation_turns(calvorine_machine::process::kGroupGrace)) {
    state.mcp()->revoke_token(token);
  }
  actions::stop_all_runs();
}

// At most one exit asked again is on its way.
std::atomic<bool> g_exit_asked_again{false};

// The exit is asked for again after `wait`, on the main loop, as the person asked it. The wait is
// a job's; it holds the shell only, which outlives the jobs.
void ask_exit_again(App& app, std::optional<std::int32_t> code, std::chrono::milliseconds wait) {
  if (g_exit_asked_again.exchange(true)) return;
  shell::Shell& sh = app.shell();
  const bool queued = app.jobs().submit([&sh, code, wait] {
    std::this_thread::sleep_for(wait);
    g_exit_asked_again.store(false);
    sh.post([&sh, code] { sh.request_exit(code); });
  });
  if (!queued) {
    g_exit_asked_again.store(false);
    calvorine_core::util::log_line("the exit could not be asked for again: no worker");
  }
}

}  // namespace

void handle_run_event(App& app, shell::RunEvent& event) {
  switch (event.kind) {
    case shell::RunEvent::Kind::ExitRequested: {
      const bool restart = event.code && *event.code == shell::kRestartExitCode;
      // A restart comes back with the same pages, so unsaved editor files hold only a real exit.
      if (!restart) {
        const editor::ExitHold hold = editor::hold_exit_for_unsaved(app);
        if (hold.kind == editor::ExitHold::Kind::Held) {
          calvorine_core::util::log_line("the exit waits: the editor has unsaved files (save them, or quit anyway from the page)");
          event.prevent_exit();
          return;
        }
        if (hold.kind == editor::ExitHold::Kind::Wait) {
          event.prevent_exit();
          ask_exit_again(app, event.code, hold.wait);
          return;
        }
      }
      shut_down(app);
      return;
    }
    case shell::RunEvent::Kind::Exit:
      windows::remember_on_exit(app);
      return;
    case shell::RunEvent::Kind::Ready:
      return;
  }
}

}  // namespace calvorine_lib
