// The small values the tools of mcp::tools write into their replies: an optional text as JSON.
// Internal to tool_server: those tools' .cpp files include it, nothing else.
#pragma once

#include <optional>
#include <string>

#include "json/value.h"

namespace calvorine_lib::mcp::tools {

inline calvorine_core::json::Value optional_text(const std::optional<std::string>& text) {
  return text ? calvorine_core::json::Value(*text) : calvorine_core::json::Value();
}

}  // namespace calvorine_lib::mcp::tools
