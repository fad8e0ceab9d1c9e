#include "startup/setup.h"

#include <filesystem>
#include <cstdlib>
#include <map>
#include <system_error>
#include <thread>

#include "account/account.h"
#include "account/renewal.h"
#include "actions/runs.h"
#include "actions/sweep.h"
#include "agent/session/leftovers.h"
#include "attachments/attachments.h"
#include "bindings/ai_bindings.h"
#include "checks/command_gate.h"
#include "agent_programs/agent_config_homes.h"
#include "state/common.h"
#include "state/state.h"
#include "git/merge_journal.h"
#include "git_commands/merging.h"
#include "review_session/sweep.h"
#include "session_commands/cloud.h"
#include "lib/jobs.h"
#include "tool_server/approval.h"
#include "tool_handlers/session_services.h"
#include "tool_attachment/start.h"
#include "tool_handlers/tool_wiring.h"
#include "lib/replica.h"
#include "runner/circuit_runner.h"
#include "reconcile/reconcile.h"
#include "runner/review_lane.h"
#include "search_model/search_model.h"
#include "runner/run_driver.h"
#include "session_commands/session_work.h"
#include "session_commands/services.h"
#include "registry/allowed_commands.h"
#include "registry/projects.h"
#include "registry/registry.h"
#include "tracker/poll.h"
#include "tracker/push.h"
#include "tray_host/tray_host.h"
#include "bindings/agent_work_bindings.h"
#include "triggers/service.h"
#include "sync_manager/manager.h"
#include "sync_driver/desktop_driver.h"
#include "live_socket/presence.h"
#include "sync_host/desktop_observer.h"
#include "upstream/registry_resolver.h"
#include "util/clock.h"
#include "desktop_replica/desktop_steward.h"
#include "util/log.h"
#include "windows/windows.h"

namespace calvorine_lib {

calvorine_core::store::Result<void> close_interrupted_action_runs(store::Registry& registry, std::int64_t now) {
  auto stmt = registry.connection().prepare(
      "UPDATE action_runs SET finished_at = ?1, stopped = 1, "
      "output_tail = CASE WHEN output_tail = '' THEN ?2 ELSE output_tail || char(10) || ?2 END "
      "WHERE finished_at IS NULL");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  if (auto b = stmt->bind(1, now); !b) return std::unexpected(std::move(b).error());
  if (auto b = stmt->bind(2, std::string_view("(interrupted: Calvorine was closed while it ran)")); !b) {
    return std::unexpected(std::move(b).error());
  }
  if (auto done = stmt->step(); !done) return std::unexpected(std::move(done).error());
  return {};
}

void clear_sandbox(const App& app) {
  const auto dir = app.data_dir();
  if (!dir) return;
  std::error_code ec;
  std::filesystem::remove_all(*dir / "sandbox", ec);
}

void install_hooks(App& app) {
  commands::AppState& state = app.state();

  // The Steward's first: the tool server, a resumed member, a pulled initiative and a trigger may
  // all step, start or wake it the moment they are up.
  replica::install_steward_hooks();
  upstream::install_registry_resolver();
  // ---- stored command texts (setup, cleanup, checks): only what the person allowed here runs ----
  calvorine_machine::checks::install_command_gate([&state](const std::string& command) {
    auto allowed = state.with_registry(
        [&](store::Registry& reg) { return store::registry::command_allowed(reg, command); });
    return allowed && *allowed;
  });

  // ---- a finished action run fires the triggers waiting on its action ----
  actions::install_run_finished_hook(&triggers::action_run_finished);
  // ---- end of the action runs' triggers ----
  mcp::install_agent_tools();
  mcp::install_runner_tools(app);
  session_commands::install_run_driver(calvorine_machine::circuit::runner::make_run_driver());
  session_commands::install_session_services(app);
  {
    // A merge by hand answers the run's waiting approval, or closes a run that only idle agent
    // steps keep open, through the runner.
    auto s = commands::services();
    s.answer_step = [&app](std::string_view project_id, std::string_view task_id, std::string_view step_run_id,
                           std::string_view port, const calvorine_core::json::Value& output) {
      return calvorine_machine::circuit::runner::complete_step(replica::of(app), std::string(project_id),
                                                               std::string(task_id), std::string(step_run_id),
                                                               std::string(port), output);
    };
    s.close_run = [&app](std::string_view project_id, std::string_view task_id,
                         std::string_view reason) -> commands::CmdResult<void> {
      auto ended = calvorine_machine::circuit::runner::end_early(*replica::of(app), std::string(project_id),
                                                                 std::string(task_id), std::string(reason));
      if (!ended) return std::unexpected(std::move(ended).error());
      return {};
    };
    commands::set_services(std::move(s));
  }
  // The tool server asks the task session manager and feeds the activity trail through these.
  mcp::install_tool_server_services(app);
  // A task session's end reaches the session commands from the program itself, on a worker, so a
  // run ends whether or not a page is open; pages still get "session://exit".
  state.task_sessions().set_exit_hook([&app](const std::string& task_id, const std::string& reason,
                                             std::uint64_t generation) {
    const auto project = app.state().mcp()->project_of_task(task_id);
    if (!project) {
      calvorine_core::util::warn("the session of task " + task_id + " ended, but no project holds its token");
      return;
    }
    const bool queued = app.jobs().submit([&app, project = *project, task_id, reason, generation] {
      if (auto done = session_commands::session_exited(app.state(), project, task_id, reason, generation); !done) {
        calvorine_core::util::warn("could not end the session of task " + task_id + ": " + done.error().display());
      }
    });
    if (!queued) calvorine_core::util::warn("could not end the session of task " + task_id + ": no worker");
  });
  // What a task session's terminal shows it waits for reaches the task, the Agents page and the card.
  state.task_sessions().set_screen_hook(
      [&app](const std::string& task_id, const std::optional<calvorine_machine::agent::session::ScreenWait>& wait) {
        calvorine_machine::mcp::show_screen_wait(*app.state().mcp(), task_id, wait);
      });
}

void setup(App& app) {
  install_hooks(app);
  if (auto restored = windows::restore_windows(app); !restored) {
    calvorine_core::util::log_line("warning: could not reopen the app's windows: " + restored.error().message());
    if (!windows::app_window(app)) (void)windows::open_new_window(app);
  }

  commands::AppState& state = app.state();

  // An agent the last run was killed with, or a command it left running, must not go on editing a
  // worktree nobody watches; this run has started no agent yet.
  if (const auto dir = app.data_dir()) {
    if (const std::size_t ended = calvorine_machine::agent::session::end_leftover_agents(*dir); ended > 0) {
      calvorine_core::util::log_line("ended " + std::to_string(ended) + " agent process(es) the last run left working");
    }
  }
  // An undo the last run was cut off in is recorded as far as git got, before any pass reads the tasks.
  git_commands::settle_interrupted_undos(state);
  // Background steps (merges, checks, actions) cut short by the last exit end on their failure port.
  if (auto projects = state.with_registry([](store::Registry& reg) { return store::registry::list_projects(reg); })) {
    // Review runs the last exit left open close, and their orphaned folders go, in one decision
    // over every project.
    std::vector<std::string> project_ids;
    for (const auto& project : *projects) project_ids.push_back(project.id);
    // Each project's tasks are read once for every step below: the first command waits for this
    // start, and a large project's tasks take a while to read. A project whose read fails is left
    // to each step's own read and its own report.
    std::map<std::string, std::vector<calvorine_core::domain::Task>> listed;
    for (const auto& id : project_ids) {
      auto tasks = calvorine_machine::circuit::ledger<std::vector<calvorine_core::domain::Task>>(
          *replica::of(app), id, [](calvorine_machine::circuit::Connection& c) { return commands::tasks_to_reconcile(c); });
      if (tasks) listed.emplace(id, std::move(*tasks));
    }
    calvorine_machine::circuit::review_lane::sweep_at_start(replica::of(app), project_ids, listed);
    for (const auto& project : *projects) {
      const auto own = listed.find(project.id);
      const std::vector<calvorine_core::domain::Task>* tasks = own == listed.end() ? nullptr : &own->second;
      if (auto swept = calvorine_machine::circuit::runner::sweep_interrupted_steps(replica::of(app), project.id, tasks);
          !swept) {
        calvorine_core::util::warn("could not end the interrupted steps of project " + project.id + ": " +
                                   swept.error().display());
      }
      // Agents the last exit cut off: no process of this one runs them, so their sessions end and
      // their runs wait, parked at the agent step, for the person to resume them.
      if (auto settled = commands::reconcile_at_start(app, project.id, tasks); !settled) {
        calvorine_core::util::warn("could not reconcile the tasks of project " + project.id + ": " +
                                   settled.error().display());
      }
    }
  }
  // Attachment files no record names (a write the last run was cut off in) go before anything
  // attaches or syncs again.
  if (auto projects = state.with_registry([](store::Registry& reg) { return store::registry::list_projects(reg); })) {
    for (const auto& project : *projects) {
      auto swept = commands::sweep_unrecorded_attachments(state, project.id);
      if (!swept) {
        calvorine_core::util::warn("could not sweep the attachment files of project " + project.id + ": " +
                                   swept.error().display());
      } else if (*swept > 0) {
        calvorine_core::util::log_line("removed " + std::to_string(*swept) + " attachment file(s) of project " +
                                       project.id + " that no record names");
      }
    }
  }
  // Without a tool server the application still runs; commands that need its address refuse.
  if (auto served = mcp::start(state.mcp(), app); !served) {
    calvorine_core::util::log_line("warning: MCP server failed to start: " + served.error().display());
  }
  // Initiative members whose agents the last exit cut off carry on unattended, now that a resumed
  // agent can reach the tool server.
  if (auto projects = state.with_registry([](store::Registry& reg) { return store::registry::list_projects(reg); })) {
    for (const auto& project : *projects) (void)commands::resume_cut_off_members(app, project.id);
  }

  // The review sessions' exit hook came with the tool server's services above; a helper session
  // or a free agent sets its manager's at its start.
  // ---- cloud sync ----
  // The handle first, so every engine resumed here reports to the windows; bindings made canonical
  // before they are read for the engines.
  {
    sync_manager::SyncManager& sync = sync_manager::manager();
    sync.set_app_handle(&app);
    // Pulled work (runs, start, session and plan requests, Run now, initiatives, lost claims)
    // is carried out here through the commands a person's act goes through.
    sync.set_driver_factory(&sync_driver::make_driver);
    auto s = commands::services();
    s.notify_local_change = [](std::string_view project_id) {
      sync_manager::manager().notify_local_change(std::string(project_id));
    };
    commands::set_services(std::move(s));
    // The live sockets before the engines, so that every engine resumed is registered on one.
    live_socket::attach_windows(app);
    sync.set_live_channel(live_socket::live_presence());
    sync_manager::canonicalize_cloud_bindings();
    sync_manager::resume_all_sync_engines(sync);
  }
  // ---- end of cloud sync ----
  // Binding, a renewed token and signing out reach the engines through the manager; a token the
  // service refused is renewed through the account's one renewal lock.
  commands::install_sync_hooks({
      .update_token = [](const std::string& project_id, const std::string& token) {
        return sync_manager::manager().update_token(project_id, token);
      },
      .start_sync = [](const commands::BoundProject& p, const std::string& token) {
        sync_manager::manager().start_sync(p.project_id, p.cloud_project_id, p.server_url, token);
      },
      .stop_sync = [](const std::string& project_id) { sync_manager::manager().stop_sync(project_id); },
  });
  sync_host::install_renewer([](App& app) -> sync_host::Renewal {
    commands::AppState& state = app.state();
    auto outcome = commands::refresh_access_token(state);
    if (!outcome) {
      // The account's periodic refresh tries again at its next tick.
      state.token_refresh.renewal_wanted.store(true);
      return {sync_host::Renewal::Kind::Failed, outcome.error()};
    }
    switch (*outcome) {
      case commands::RefreshOutcome::Refreshed: return {sync_host::Renewal::Kind::Renewed, {}};
      case commands::RefreshOutcome::RecentlyRefreshed: return {sync_host::Renewal::Kind::Skipped, {}};
      case commands::RefreshOutcome::Unavailable: return {sync_host::Renewal::Kind::Impossible, {}};
      case commands::RefreshOutcome::Refused: break;
    }
    // The refused renewal took the refresh token away: the account changed, the windows hear of it.
    commands::announce_account(app, state);
    return {sync_host::Renewal::Kind::Impossible, {}};
  });
  // Linked issues are polled on a loop of their own; the exit path stops it.
  commands::spawn_tracker_poll_loop(app);
  // Local edits of linked tasks reach their issues through the push queue; its workers tell the
  // windows through the handle when a push took remote changes in.
  tracker::push::set_app_handle(&app);
  {
    auto s = commands::services();
    s.nudge_tracker_push = [](std::string_view project_id, std::string_view task_id) {
      tracker::push::nudge(project_id, task_id);
    };
    commands::set_services(std::move(s));
  }
  // A missing or day-old model catalogue is refreshed behind the kept one; pickers open at once.
  ai_bindings::warm_model_catalogs(app);
  // The runner's item in the desktop's tray, where the session offers one.
  tray_host::spawn(app, [&app] {
    return agents::counts(agent_work_bindings::agents_sources(app.state()),
                          static_cast<std::uint64_t>(calvorine_core::util::now_ms()))
        .line();
  });

  clear_sandbox(app);

  const std::int64_t now = calvorine_core::util::now_ms();
  auto closed = state.with_registry([now](store::Registry& reg) { return close_interrupted_action_runs(reg, now); });
  if (!closed) {
    calvorine_core::util::log_line("warning: could not close interrupted action runs: " + closed.error().display());
  }

  // The cut-off spares every folder made after this start, such as one a session opens while the
  // sweep still runs. No review session is live this early, and they do not exist yet besides.
  const auto cutoff = std::filesystem::file_time_type::clock::now();
  try {
    std::thread([cutoff] {
      // A merge the last run was cut off in is settled before anything sweeps its checkouts.
      (void)calvorine_machine::git::settle_interrupted_merges();
      actions::sweep_orphaned_worktrees(cutoff);
      review_session::sweep_orphaned_worktrees(cutoff, {});
    }).detach();
  } catch (const std::system_error& e) {
    calvorine_core::util::log_line(std::string("fatal: could not start the worktree sweep: ") + e.what());
    std::abort();
  }

  commands::refresh_agent_config_homes(state);
  search_model::load_into(state);

  // The fleet is matched to the agent processes every 2 s, so an agent's end is stamped without a
  // page looking; the exit path stops it.
  agent_work_bindings::spawn_reconciler(app);

  // ---- the signed-in account ----
  // After the sync engines are resumed: the adoption and the refresh loop run side by side, and the
  // control-plane calls renew through the account's one renewal lock.
  session_commands::install_token_renewer([&app] {
    auto renewed = commands::refresh_access_token(app.state());
    return renewed && (*renewed == commands::RefreshOutcome::Refreshed ||
                       *renewed == commands::RefreshOutcome::RecentlyRefreshed);
  });
  session_commands::install_credential_source(
      [](commands::AppState& state, const std::string& project_id) { return commands::project_bearer_token(state, project_id); });
  if (!app.jobs().submit([&app] { commands::adopt_orphan_account(app); })) {
    calvorine_core::util::log_line("warning: the account adoption could not be queued");
  }
  commands::spawn_token_refresh_loop(app);
  // ---- end of the signed-in account ----

  // ---- the trigger scheduler ----
  // After the state is registered; the exit path stops it before the application goes.
  triggers::spawn_scheduler(app);
  // ---- end of the trigger scheduler ----
  // ---- the Steward ----
  // The check-in loop, its hooks long installed; the exit path stops it.
  calvorine_lib::replica::start_steward(app);
  // ---- end of the Steward ----
}

}  // namespace calvorine_lib
