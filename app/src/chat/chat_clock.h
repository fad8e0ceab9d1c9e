// The time a chat message or session is stamped with: milliseconds since the epoch, never negative.
// Internal to chat: its store and its commands include it, nothing else.
#pragma once

#include <cstdint>

#include "util/clock.h"

namespace calvorine_lib::chat {

inline std::int64_t now() {
  const auto ms = calvorine_core::util::now_ms();
  return ms < 0 ? 0 : ms;
}

}  // namespace calvorine_lib::chat
