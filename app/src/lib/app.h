// The application handle: what every command, the setup step, the windows and the desktop host
// reach the running application through (the shell, the job pool, the one application state,
// the data directory and the generated context). Shared by reference; any thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/assets.h"
#include "shell/shell.h"

namespace calvorine_lib {

class App;
namespace commands {
class AppState;
// Tells the state which application manages it (its replica and job pool come from there); defined
// beside the state's session host.
void attach(AppState& state, App& app);
}
class JobPool;

// What is fixed when the program is built: the compiled window entries and the web assets.
struct Context {
  std::vector<shell::WindowSpec> windows{};
  shell::Assets assets{};
};

// The data directory: `CALVORINE_DATA_DIR`, else ".calvorine" in the home directory; none when
// neither is known.
std::optional<std::filesystem::path> default_data_dir();

class App {
 public:
  using DataDirFn = std::function<std::optional<std::filesystem::path>()>;

  App(shell::Shell& shell, JobPool& jobs, Context context = {}, DataDirFn data_dir = default_data_dir);

  shell::Shell& shell() const { return shell_; }
  JobPool& jobs() const { return jobs_; }
  const Context& context() const { return context_; }
  std::optional<std::filesystem::path> data_dir() const { return data_dir_(); }

  // Registers the one application state; a second registration ends the process.
  void manage(commands::AppState& state);
  // The registered state; ends the process, naming the type, when none is registered.
  commands::AppState& state() const;
  commands::AppState* try_state() const { return state_.load(); }

 private:
  shell::Shell& shell_;
  JobPool& jobs_;
  Context context_;
  DataDirFn data_dir_;
  std::atomic<commands::AppState*> state_{nullptr};
};

}  // namespace calvorine_lib
