// The model and effort texts built from the agent programs' facts, the Model Choice properties, the
// Steward's model rule, and the Steward's own wording of the member-editing tools. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "mcp/tool_schema.h"

namespace calvorine_machine::mcp::tools {

// Which models each agent program takes, over every alias ("Claude Code takes `haiku` (…), …").
std::string model_choices();
// The same over the aliases the Steward may choose, with the Steward's closing rules.
std::string steward_model_choices();
// Which effort levels each agent program takes.
std::string effort_choices();
// `model`, `effort`, `reason`, `agent`, in that order.
std::vector<Prop> model_choice_props();
// The `agent` property of the Steward's tools: enum claude, codex, pi.
calvorine_core::json::Value steward_agent_prop();
// False for any Haiku-class model (ASCII letter case ignored); true otherwise, the empty name included.
bool steward_may_choose(std::string_view model);

// Rewrites one definition of a Steward's list in place, by its name; other names are left alone.
void steward_rewrite(calvorine_core::json::Value& definition);
// Replaces the first `get_initiative` of a finished Steward list with the Steward's own.
void steward_replace_get_initiative(calvorine_core::json::Array& list);

}  // namespace calvorine_machine::mcp::tools
