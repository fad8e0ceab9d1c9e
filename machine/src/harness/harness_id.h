// Which agent program drives a session (Claude Code, Codex, pi) and its text form "claude",
// "codex", "pi" for display and JSON. A plain value; any thread.
#pragma once

#include <cstdint>

#include "json/codec.h"

namespace calvorine_machine::harness {

enum class HarnessId : std::uint8_t { Claude, Codex, Pi };
CALVORINE_JSON_ENUM(HarnessId, "claude", "codex", "pi")

}  // namespace calvorine_machine::harness
