// What the Steward's tools share in small: a refusal in words, a text in double quotes, and a JSON
// member read as a string. Internal to tool_server: the Steward's tool .cpp files include it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/value.h"
#include "store/error.h"

namespace calvorine_lib::mcp::steward {

inline std::unexpected<calvorine_core::store::StoreError> refuse(std::string text) {
  return std::unexpected(calvorine_core::store::StoreError::other(std::move(text)));
}

inline std::string in_quotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

inline std::optional<std::string> string_of(const calvorine_core::json::Value* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

}  // namespace calvorine_lib::mcp::steward
