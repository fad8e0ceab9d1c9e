// The refusal every task tool makes of free text; only this folder's .cpp files include it.
// Pure; any thread.
#pragma once

#include <string>
#include <utility>

#include "store/error.h"

namespace calvorine_machine::mcp::tools {

inline calvorine_core::store::StoreError refuse(std::string text) {
  return calvorine_core::store::StoreError::other(std::move(text));
}

}  // namespace calvorine_machine::mcp::tools
