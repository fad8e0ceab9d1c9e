// What the code-index tool answers share inside this room: reading arguments, the revision a
// repository is read at, index failure wording, joining repository parts, and the impact answer.
// Pure helpers (the revision runs git); the calling request thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index_tools/index_tools.h"
#include "json/error.h"

namespace calvorine_index {
class Error;
}

namespace calvorine_machine::mcp::index_tools {

namespace parts {

// A text argument that is a string and not blank, trimmed; none otherwise.
std::optional<std::string> opt_text(const calvorine_core::json::Value& arguments, std::string_view key);
// A whole number above zero, else `fallback`.
std::uint64_t count_arg(const calvorine_core::json::Value& arguments, std::string_view key, std::uint64_t fallback);
// The string exactly as sent; "missing required argument: {}" otherwise.
std::expected<std::string, StoreError> required_text(const calvorine_core::json::Value& arguments, std::string_view key);
// The name a lookup asks for: `required_text`, refused when blank or longer than any definition's
// name could be, so that neither lists every definition nor echoes a flood back.
std::expected<std::string, StoreError> name_arg(const calvorine_core::json::Value& arguments);
// A repository map's token budget: `max_tokens` capped at kMaxMapTokens, kMapTokens when absent or
// not a whole number; refused when it is 0, which asks for a map of nothing.
std::expected<std::uint64_t, StoreError> budget_arg(const calvorine_core::json::Value& arguments);
// "1 definition", "2 definitions".
std::string count_phrase(std::size_t n, std::string_view word);
// The repository's fixed commit, else the commit at its HEAD, else "HEAD".
std::string revision_of(const Repo& repo);
std::string short_rev(std::string_view revision);
// "{:.2}": exactly two decimals.
std::string two_decimals(double value);
// "repo index: {}".
StoreError index_failure(const calvorine_index::Error& e);
// Repository parts, one line break between two.
std::string joined(const std::vector<std::string>& parts);

}  // namespace parts

// The "impact" tool over the list (impact_answer.cpp).
Answer impact(ToolHost& host, const TaskScope& scope, const std::vector<Repo>& list,
              const calvorine_core::json::Value& arguments);

}  // namespace calvorine_machine::mcp::index_tools
