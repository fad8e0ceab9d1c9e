/*
 * Finds the data directory and holds the pointer to the one application state, which App does not
 * own. The pointer goes from null to a state through manage() and back through forget() or the
 * destructor; state() aborts while it is null, so manage() must come first.
 */
#include "lib/app.h"

#include <cstdlib>
#include <utility>

#include "util/log.h"

namespace calvorine_lib {

std::optional<std::filesystem::path> default_data_dir() {
  // An empty variable counts as unset and falls through to HOME.
  if (const char* dir = std::getenv("CALVORINE_DATA_DIR"); dir != nullptr && *dir != '\0') {
    return std::filesystem::path(dir);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home) / ".calvorine";
  }
  return std::nullopt;
}

App::App(shell::Shell& shell, JobPool& jobs, Context context, DataDirFn data_dir)
    : shell_(shell), jobs_(jobs), context_(std::move(context)), data_dir_(std::move(data_dir)) {}

App::~App() {
  // The runs' done notices may still ask for the state while they are waited for.
  commands::AppState* s = state_.load();
  if (s == nullptr) return;
  commands::detach(*s);
  state_.store(nullptr);
}

void App::manage(commands::AppState& state) {
  commands::AppState* expected = nullptr;
  // Swaps only from null, so of two racing registrations one wins and attach runs for that one
  // alone.
  if (!state_.compare_exchange_strong(expected, &state)) {
    calvorine_core::util::log_line("fatal: state of type calvorine_lib::commands::AppState is already managed");
    std::abort();
  }
  commands::attach(state, *this);
}

commands::AppState& App::state() const {
  commands::AppState* s = state_.load();
  if (s == nullptr) {
    calvorine_core::util::log_line(
        "fatal: state not managed for type calvorine_lib::commands::AppState; register it before the application runs");
    std::abort();
  }
  return *s;
}

}  // namespace calvorine_lib
