// Named places where a started program can be held for a test that must act at that exact step
// (kill it there, or let two requests meet there). Off unless CALVORINE_PAUSE_DIR is set. Any thread.
#pragma once

#include <string_view>

namespace calvorine_core::util {

// When CALVORINE_PAUSE_DIR names a folder and CALVORINE_PAUSE_AT (names joined by ",") holds
// `name`: writes "{name}-{pid}-{n}" there (n counts arrivals in this process) and waits until
// "{name}.go" or "{that file}.go" appears beside it, at most ten minutes. Otherwise returns at once.
void pause_point(std::string_view name);

}  // namespace calvorine_core::util
