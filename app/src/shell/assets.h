// The web assets the shell serves: the asset table compiled into the program (the built
// interface, or its small fallback page). Plain values; read from any thread once built.
#pragma once

#include "assets/assets.h"

namespace calvorine_lib::shell {

// No table: every page request is answered "not found" (tests of the command path use this).
struct Assets {
  const assets::Table* table = nullptr;
};

// The table compiled into this program.
Assets builtin_assets();

}  // namespace calvorine_lib::shell
