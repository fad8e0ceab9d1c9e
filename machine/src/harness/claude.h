// The Claude Code driver of the agent-program interface. Stateless; any thread.
#pragma once

#include "harness/harness.h"

namespace calvorine_machine::harness::claude {

class ClaudeHarness final : public Harness {
 public:
  CALVORINE_HARNESS_OVERRIDES
};


}  // namespace calvorine_machine::harness::claude
