// The application handle: what every command, the setup step, the windows and the desktop host
// reach the running application through (the shell, the job pool, the one application state,
// the data directory and the generated context). Shared by reference; any thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/config.h"
#include "context/icon.h"
#include "context/permissions.h"
#include "shell/assets.h"
#include "shell/shell.h"

namespace calvorine_lib {

class App;
namespace commands {
class AppState;
// Tells the state which application manages it (its replica and job pool come from there); defined
// beside the state's session host.
void attach(AppState& state, App& app);
// Ends what of the state reports back into the application (its headless runs, waited for) as
// the application goes; defined beside `attach`.
void detach(AppState& state);
}
class JobPool;

// What is fixed when the program is built: the configuration with its window record, the
// package information, the window icon, the permission authority and the web assets. Made once at
// start, never changed.
struct Context {
  context::Config config{};
  std::optional<context::PackageInfo> package{};
  std::optional<context::Icon> window_icon{};
  // No application icon, no tray icon and no plugin scripts: the build declares none.
  // Shared with the shell's access check, which holds it as long as the shell runs.
  std::shared_ptr<const context::Authority> authority{};
  shell::Assets assets{};
};

// The data directory: `CALVORINE_DATA_DIR`, else ".calvorine" in the home directory; none when
// neither is known.
std::optional<std::filesystem::path> default_data_dir();

class App {
 public:
  using DataDirFn = std::function<std::optional<std::filesystem::path>()>;

  App(shell::Shell& shell, JobPool& jobs, Context context = {}, DataDirFn data_dir = default_data_dir);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  shell::Shell& shell() const { return shell_; }
  JobPool& jobs() const { return jobs_; }
  const Context& context() const { return context_; }
  std::optional<std::filesystem::path> data_dir() const { return data_dir_(); }

  // Registers the one application state; a second registration ends the process.
  void manage(commands::AppState& state);
  // The registered state; ends the process, naming the type, when none is registered.
  commands::AppState& state() const;
  commands::AppState* try_state() const { return state_.load(); }
  // The state goes first: the application no longer reaches it.
  void forget(commands::AppState& state) {
    commands::AppState* expected = &state;
    state_.compare_exchange_strong(expected, nullptr);
  }

 private:
  shell::Shell& shell_;
  JobPool& jobs_;
  Context context_;
  DataDirFn data_dir_;
  std::atomic<commands::AppState*> state_{nullptr};
};

}  // namespace calvorine_lib
