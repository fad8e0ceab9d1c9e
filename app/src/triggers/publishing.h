// Publishing this machine's trigger boards on its cloud-bound projects, only when a board changed
// since this process last published it, under the name this machine signs them with.
// Any thread; publishing holds PUBLISHED (publishing.cpp) and takes no other lock but the state's, briefly.
#pragma once

#include <cstdint>
#include <string>

#include "state/state.h"
#include "store/error.h"

namespace calvorine_lib::triggers {

// This machine's label, else "This machine"; read once per process.
const std::string& machine_name();

// Every cloud-bound, unarchived project's board; a registry failure stops the pass, a ledger that
// cannot take its board is reported and the next project goes on.
calvorine_core::store::Result<void> publish_boards(commands::AppState& state, std::int64_t now);

}  // namespace calvorine_lib::triggers
