// The bindings of the trigger commands that answer from this machine alone, such as its time zone.
// Bindings run on the dispatching thread.
#pragma once

#include <expected>
#include <string>

#include "lib/app.h"
#include "trigger/schedule.h"

namespace calvorine_lib::trigger_board_bindings {

// This computer's IANA zone name, or "UTC"; it never fails and needs no application state.
inline std::expected<std::string, std::string> system_time_zone(App&) {
  return calvorine_machine::trigger::system_time_zone();
}

}  // namespace calvorine_lib::trigger_board_bindings
