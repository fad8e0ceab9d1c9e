// The application's services as machine-side code sees them: sending named events to the windows.
// Implementations must accept calls from any thread (session readers call it on their own threads).
#pragma once

#include <string_view>

#include "json/value.h"

namespace calvorine_machine::host {

class Host {
 public:
  virtual ~Host() = default;
  // Sends the event with its payload to every window; a failure to deliver is dropped.
  virtual void emit(std::string_view event, const calvorine_core::json::Value& payload) = 0;
};

}  // namespace calvorine_machine::host
