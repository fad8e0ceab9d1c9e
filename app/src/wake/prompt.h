// The one prompt a Steward Wake starts its agent with: why it was woken, its Log, its brief, what
// to do for the state of its plan, and the reach of its tools. Pure functions; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "domain/initiative_fold.h"

namespace calvorine_lib::wake {

using calvorine_core::domain::Initiative;

// The whole prompt. `triggers` are the pending reasons to wake, one sentence each; `brief` already
// carries the branch note and the models section; `log` is the recent log, oldest first.
std::string wake_prompt(const Initiative& initiative, std::span<const std::string> triggers, std::string_view brief,
                        std::span<const std::string> log, const std::optional<std::string>& house_rules);

// What to do this Wake, by the current plan's status and the initiative's state.
std::string plan_section(const Initiative& initiative);

// The person's guidance on agents and models, every line quoted; none when it is blank.
std::optional<std::string> agents_section(const Initiative& initiative);

}  // namespace calvorine_lib::wake
