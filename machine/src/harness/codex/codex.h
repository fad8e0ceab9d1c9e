// The Codex driver of the agent-program interface, and the word builders and readers it is made
// of. Stateless but for the once-only hook installation; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/harness.h"

namespace calvorine_machine::harness::codex {

class CodexHarness final : public Harness {
 public:
  CALVORINE_HARNESS_OVERRIDES
};

// The six words that register the tool server at `url`; none unless `url` is the application's own
// loopback address (the address is spliced into a TOML string).
std::vector<std::string> mcp_config_args(std::string_view url);
// "-c" "model_reasoning_effort=E", or nothing; an effort that is not a plain name gives nothing.
std::vector<std::string> effort_args(const std::optional<std::string>& effort);

// ---- session files ----
using Clock = std::chrono::system_clock;
// The session ("rollout") files under `dir`, descending `budget` folder levels; dated folders (and
// files) wholly before `cutoff` are skipped.
std::vector<std::filesystem::path> walk_dated(const std::filesystem::path& dir, unsigned budget,
                                              std::optional<Clock::time_point> cutoff,
                                              const std::vector<std::uint32_t>& numbers);
std::optional<std::filesystem::path> find_rollout(const std::filesystem::path& sessions, std::string_view id);

// ---- readers of lines ----
std::optional<std::pair<std::string, std::string>> item_message(const calvorine_core::json::Value& item);
std::string item_text(const calvorine_core::json::Value& item);
std::string command_text(const calvorine_core::json::Value& value);
std::string tool_line(std::string_view name, std::string_view detail);
std::vector<std::string> changed_paths(const calvorine_core::json::Value& changes);
std::string normalized(std::string_view type);
std::string unwrap_error(const std::string& error);
std::string plain_message(const calvorine_core::json::Value& payload);

}  // namespace calvorine_machine::harness::codex

namespace calvorine_machine::harness::codex {

// The rate-limit report found in `value` (a session-file line, a stream line or the probe's
// answer) as a reading observed at `observed_ms`; none without a window.
std::optional<quota::Quota> read_rate_limits(const calvorine_core::json::Value& value, std::int64_t observed_ms,
                                             quota::QuotaSource source);
// The reading of the last line of the file that carries one, observed at `modified`.
std::optional<quota::Quota> last_rate_limits(const std::filesystem::path& file, Clock::time_point modified);
// How old a session file may be to be read at rest.
inline constexpr std::chrono::seconds kAtRestAge{691'200};
// The at-rest reading from the newest of at most 20 session files under `sessions` not older than `max_age`.
std::optional<quota::Quota> quota_at_rest_in(const std::filesystem::path& sessions, std::int64_t now_ms,
                                             std::chrono::seconds max_age);

}  // namespace calvorine_machine::harness::codex
