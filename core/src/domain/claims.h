// What a session request asks of a running session.
// Plain value; any thread.
#pragma once

#include <cstdint>

#include "json/codec.h"

namespace calvorine_core::domain {

enum class SessionRequestAction : std::uint8_t { Pause, Resume };
CALVORINE_JSON_ENUM(SessionRequestAction, "pause", "resume")

}  // namespace calvorine_core::domain
