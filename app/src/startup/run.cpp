#include "startup/run.h"

#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>
#include <thread>

#include "editor/lsp/registry.h"
#include "account/renewal.h"
#include "state/state.h"
#include "bindings/agent_work_bindings.h"
#include "bindings/commands_table.h"
#include "bindings/dispatch.h"
#include "lib/jobs.h"
#include "startup/data_folder.h"
#include "startup/downloads.h"
#include "startup/run_events.h"
#include "desktop_host/live_updates.h"
#include "data_dir/data_paths.h"
#include "startup/folder_lock.h"
#include "startup/setup.h"
#include "net/loopback_server.h"
#include "process/spawn.h"
#include "process_groups/process_group.h"
#include "search_model/search_model.h"
#include "shell/http_shell.h"
#include "editor_commands/watch_commands.h"
#include "registry/registry.h"
#include "registry/registry_settings.h"
#include "tracker/poll.h"
#include "tracker/push.h"
#include "sync_manager/manager.h"
#include "sync_driver/desktop_driver.h"
#include "tray_host/tray_host.h"
#include "triggers/service.h"
#include "updater/settings.h"
#include "util/clock.h"
#include "desktop_replica/desktop_steward.h"
#include "util/log.h"
#include "windows/menu.h"
#include "windows/windows.h"

namespace calvorine_lib {

namespace {

constexpr std::size_t kContextStack = 8u * 1024u * 1024u;

struct ContextJob {
  const std::function<std::expected<Context, std::string>()>* build;
  std::optional<std::expected<Context, std::string>> result;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  job->result = (*job->build)();
  return nullptr;
}

// The context is large; it is built on a thread whose stack is known to hold it.
std::expected<Context, std::string> build_context_on_big_stack(
    const std::function<std::expected<Context, std::string>()>& build) {
  ContextJob job{&build, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    calvorine_core::util::log_line("fatal: unable to create thread with 8MiB stack");
    std::abort();
  }
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

// Ctrl-C and SIGTERM become an exit request on the loop; the signals are blocked in every thread
// and taken here.
class SignalWatch {
 public:
  explicit SignalWatch(shell::Shell& shell) : shell_(shell), thread_([this] { watch(); }) {}
  ~SignalWatch() {
    stop_ = true;
    thread_.join();
  }

 private:
  void watch() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    const timespec tick{0, 100'000'000};
    while (!stop_) {
      const int got = sigtimedwait(&set, nullptr, &tick);
      if (got <= 0) continue;
      // Ctrl-C is the person asking, and waits for unsaved editor files like the menu's Quit. A
      // termination is the system's: held, it would end in a kill that loses the text all the
      // same and skips the orderly stop.
      if (got == SIGTERM) editor::forget_unsaved();
      shell_.request_exit(std::nullopt);
    }
  }
  shell::Shell& shell_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Every TLS connection of the process (the HTTP clients of trackers, accounts and the cloud)
// uses the library's default provider, set up once before any thread can open one. When it is
// there already (a library got to it first), that one stays and start-up goes on.
void install_tls_provider() {
  (void)OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  if (OSSL_PROVIDER_available(nullptr, "default") == 0) (void)OSSL_PROVIDER_try_load(nullptr, "default", 1);
}

[[noreturn]] void restart(char** argv) {
  ::close_range(3, ~0U, 0);
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  ::execv("/proc/self/exe", argv);
  calvorine_core::util::log_line("fatal: could not start the program again");
  std::_Exit(1);
}

}  // namespace

namespace {

// The interface's port of the previous run, so that open tabs and bookmarks reach the next one;
// any failure to read it counts as none.
std::uint16_t remembered_ui_port() {
  auto reg = store::registry::open();
  if (!reg) return 0;
  auto port = store::registry::get_ui_port(*reg);
  return port && *port ? **port : 0;
}

void remember_ui_port(std::uint16_t port) {
  auto reg = store::registry::open();
  if (!reg) return;
  if (auto stored = store::registry::set_ui_port(*reg, port); !stored) {
    calvorine_core::util::warn("could not remember the interface's port " + std::to_string(port) + ": " +
                               stored.error().display());
  }
}

}  // namespace

std::expected<Context, std::string> builtin_context() {
  Context c;
  auto config = context::application_config();
  if (!config) return std::unexpected(config.error().display());
  c.config = std::move(*config);
  // The self-updater reads its feed and key from here, as every plugin reads its entry.
  for (auto& [name, entry] : updater::build_plugin_settings()) c.config.plugins.emplace(name, std::move(entry));
  c.assets = shell::builtin_assets();
  if (!assets::serve(*c.assets.table, "/")) return std::unexpected(std::string("the start page is missing"));
  auto package = context::package_info(c.config);
  if (!package) return std::unexpected(package.error().display());
  c.package = std::move(*package);
  auto authority = context::build_authority();
  if (!authority) return std::unexpected(authority.error().display());
  c.authority = std::move(*authority);
  c.window_icon = context::window_icon();
  return c;
}

int run(int argc, char** argv, StartOptions options) {
  (void)argc;
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  install_tls_provider();

  // Before the registry is first opened (the interface's port is read from it below) and before
  // anything is served: a folder the program could not work in is refused here.
  if (!check_data_folder_at_start()) return 1;

  commands::SESSION_STARTED_AT.set_once(calvorine_core::util::now_ms());
  commands::AppState::Openers openers;
  // A project's first ledger use in the run starts its vector backfill once a model is loaded.
  openers.backfill = &search_model::spawn_backfill;
  commands::AppState state(std::move(openers));

  if (!options.build_context) options.build_context = builtin_context;
  auto context = build_context_on_big_stack(options.build_context);
  if (!context) {
    calvorine_core::util::log_line("the generated application context failed during creation: " + context.error());
    std::exit(101);
  }

  // One program per data folder, before the registry is opened or anything written: a second one
  // would pause the first one's sessions and take over its tool server's port.
  if (auto dir = calvorine_machine::store::paths::data_dir()) {
    if (auto held = hold_data_folder(*dir); !held) {
      if (held.error().held_elsewhere) {
        std::cerr << held.error().line << std::endl;
        return 1;
      }
      calvorine_core::util::warn(held.error().line);
    }
  }

  // The servers' connection caps, not the descriptor table, decide when a connection is refused.
  calvorine_machine::net::raise_descriptor_limit();
  shell::HttpShellOptions shell_options;
  shell_options.open_browser = options.open_browser;
  shell_options.preferred_port = remembered_ui_port();
  if (auto authority = context->authority) {
    shell_options.permit = [authority](std::string_view module, std::string_view command, std::string_view label) {
      return authority->refusal(module, command, label);
    };
    shell_options.counterpart = [](std::string_view name) -> std::optional<std::pair<std::string, std::string>> {
      auto key = context::shell_counterpart(name);
      if (!key) return std::nullopt;
      return std::pair{std::move(key->module), std::move(key->command)};
    };
  }
  shell::HttpShell shell(context->assets, shell_options);
  JobPool jobs;
  App app(shell, jobs, std::move(*context));
  app.manage(state);

  // The opener, notifications and process control are the shell's own; self-update from the
  // signed feed and the file dialogs join as plug-ins of their own.
  shell::Handlers handlers;
  handlers.menu_builder = [](const shell::Menu& menu) { return windows::app_menu(menu); };
  handlers.on_menu = [&app](const std::string& id) { windows::handle_menu_event(app, id); };
  handlers.on_window = [&app](const shell::WindowEvent& e) {
    windows::track_window_event(app, e);
    if (e.kind == shell::WindowEventKind::Destroyed) editor::unsaved_window_gone(e.label);
  };
  handlers.setup = [&app] { setup(app); };
  handlers.dispatch = [&app](shell::Invocation&& inv) {
    // Read before the call takes the invocation; the project commands are sync, so done on return.
    const auto news = host::project_command_news(inv);
    const bool found = dispatch::dispatch(app, command_table(), std::move(inv));
    if (found) host::announce(app, news);
    return found;
  };
  handlers.on_run_event = [&app](shell::RunEvent& e) { handle_run_event(app, e); };
  handlers.download = [&app](std::string_view kind, const shell::DownloadQuery& query) {
    return open_download(app, kind, query);
  };

  if (auto started = shell.start(); !started) {
    calvorine_core::util::log_line("fatal: error while building the application: " + started.error().message());
    std::abort();
  }
  remember_ui_port(shell.port());
  std::cerr << "Calvorine is listening on " << shell.base_url() << " (Ctrl-C to quit)" << std::endl;

  host::install_live_updates(app);
  int code = 0;
  {
    SignalWatch signals(shell);
    code = shell.run(std::move(handlers));
  }
  // Pushes to trackers first, as their workers wake the engines: waiting ones end at once, one
  // still talking to a tracker is waited for a second at most and then finishes alone.
  tracker::push::stop_workers();
  // The engines' loops report to the application; their exchanges are cut short so the exit waits
  // about a second at most.
  sync_manager::manager().stop_all();
  // Pulled work still being carried out works through the application; a start or a stand-by is
  // short, so the wait is bounded and the rest is left to the next pull after a restart.
  if (!sync_driver::wait_for_batches(std::chrono::seconds(5)))
    calvorine_core::util::log_line("exiting with pulled work still being carried out");
  // The poll's passes use the application; they end before it does.
  commands::stop_tracker_poll_loop();
  tray_host::stop();
  // The reconciler's passes read the application's state; it ends before the state does.
  agent_work_bindings::stop_reconciler();
  // ---- the trigger scheduler ----
  triggers::stop_scheduler();
  // ---- end of the trigger scheduler ----
  // ---- the Steward ----
  calvorine_lib::replica::stop_steward();
  // ---- end of the Steward ----
  commands::stop_token_refresh_loop();
  // The editor's language servers last: each is asked to shut down and exit, and its group is
  // killed when it does not; all stop side by side.
  (void)calvorine_machine::editor::lsp::registry::global()->stop_all();
  jobs.shutdown();
  host::uninstall_live_updates();
  // What a thread that ends with the process still runs (a probe of an agent program, its model
  // list, a turn's program started as the exit came) must not outlive it, nor a restart.
  (void)calvorine_core::process::end_all_children(calvorine_machine::process::kGroupGrace);
  if (code == shell::kRestartExitCode) restart(argv);
  return code;
}

}  // namespace calvorine_lib
