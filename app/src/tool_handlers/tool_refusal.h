// How the tools of mcp::tools refuse a call: a store error carrying the words the agent reads.
// Internal to tool_server: those tools' .cpp files include it, nothing else.
#pragma once

#include <string>
#include <utility>

#include "store/error.h"

namespace calvorine_lib::mcp::tools {

inline calvorine_core::store::StoreError refuse(std::string text) {
  return calvorine_core::store::StoreError::other(std::move(text));
}

}  // namespace calvorine_lib::mcp::tools
