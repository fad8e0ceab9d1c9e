// Program entry and start-up: fixes the start time, builds and registers the one application
// state, registers the handlers, builds the context on a thread with an 8 MiB stack, starts the
// shell and runs its loop until an orderly exit. Main thread only.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "lib/app.h"

namespace calvorine_lib {

struct StartOptions {
  // Builds the generated context; a failure ends the process with status 101.
  std::function<std::expected<Context, std::string>()> build_context;
  // Open built windows in the browser when a display is there.
  bool open_browser = true;
};

// The built-in context: the compiled window entries and the embedded assets.
std::expected<Context, std::string> builtin_context();

// Runs the application until it exits; the process's exit status. A restart request starts the
// program again with `argv` and does not return.
int run(int argc, char** argv, StartOptions options = {});

}  // namespace calvorine_lib
