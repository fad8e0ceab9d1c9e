// Small helpers around agent sessions: the plan tool of a task's session, whether an effort or a
// model name fits a harness, and the one-line tool summaries and cut texts the drivers show.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "domain/task.h"
#include "harness/harness.h"
#include "json/value.h"

namespace calvorine_machine::harness {

// The string member `key` of an object read from a driver's stream; null when it is absent or
// not a string (and for a null object).
const std::string* string_at(const calvorine_core::json::Value& v, std::string_view key);
const std::string* string_at(const calvorine_core::json::Value* v, std::string_view key);


// The plan tool of the harness recorded on the task's current session (Claude without one).
PlanTool plan_tool_of(const calvorine_core::domain::Task& task);

// The effort when it is exactly one of the harness's level ids; none otherwise.
std::optional<std::string> effort_for(const std::optional<std::string>& effort, HarnessId harness);

// True when a Claude model alias ("opus", "sonnet", "haiku") is handed to another harness.
bool aliases_another_harness(std::string_view model, HarnessId harness);

// A tool call in one line: its command, file, pattern, description, address or query by tool,
// else the input as compact JSON; cut at 2000 bytes.
std::string summarize_tool_input(std::string_view tool, const calvorine_core::json::Value& input);

// The text without trailing white space, cut at `limit` bytes (on a character boundary) with a
// last line telling how many lines were cut off.
std::string clip_tool_text(std::string_view text, std::size_t limit);

// The text without surrounding white space: a view of `text` itself when its ends are plain ASCII
// (the usual case, so no copy is made), else the Unicode trim kept in `owned`.
std::string_view trimmed_view(std::string_view text, std::string& owned);

inline constexpr std::size_t kToolCallLimit = 2000;
inline constexpr std::size_t kToolResultLimit = 4000;

}  // namespace calvorine_machine::harness
