#include "startup/run_events.h"

#include "actions/running_runs.h"
#include "state/state.h"
#include "review_session/sessions.h"
#include "windows/windows.h"

namespace calvorine_lib {

namespace {

void shut_down(App& app) {
  // Saving first also marks the application as exiting, so closing windows rewrite nothing.
  windows::remember_on_exit(app);
  [[maybe_unused]] commands::AppState& state = app.state();
  // In this order, once their subsystems are part of the application: kill every task agent
  // session, end the review sessions, the helper sessions and the free agents, stop every sync
  // engine and live socket, stop the running project actions, stop every language server.
  review_session::end_all(app);
  actions::stop_all_runs();
}

}  // namespace

void handle_run_event(App& app, shell::RunEvent& event) {
  switch (event.kind) {
    case shell::RunEvent::Kind::ExitRequested: {
      const bool restart = event.code && *event.code == shell::kRestartExitCode;
      if (!restart) {
        // The editor's question whether unsaved files hold the exit goes here.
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
