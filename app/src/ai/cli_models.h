// The model lists the agent programs give of themselves: claude's stream-JSON control request, pi's
// model table and the codex app server's line protocol, each in one bounded conversation with the
// program. Blocking; any thread (the caller's plus one watchdog thread per conversation).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/models.h"
#include "json/value.h"
#include "process/spawn.h"

namespace calvorine_lib::ai::models {

// A conversation never outlasts this: the program is killed when it runs out.
inline constexpr std::chrono::milliseconds kConversationLimit{30'000};
// The longest line (or whole output) the reader takes; more is a read error, not unbounded memory.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024 * 1024;

// The child's standard output a line at a time, through an 8 KiB buffer.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line without its line feed, none at the end of output, or the read error's text
  // (bytes that are not UTF-8 are one: "stream did not contain valid UTF-8").
  std::expected<std::optional<std::string>, std::string> next_line();
  // Everything up to the end of output, under the same rules.
  std::expected<std::string, std::string> read_to_end();

 private:
  bool fill(std::string& error);
  int fd_;
  std::string buffer_;
  std::size_t start_ = 0;
  bool ended_ = false;
};

// What one conversation does with the child's standard input and its output.
using Step = std::function<std::expected<std::vector<AiModel>, std::string>(calvorine_core::process::Child& child,
                                                                            LineReader& out)>;

// Starts `argv` in the temporary directory with this process's environment and the login shell's
// on top, standard error discarded (or read, below); runs `step`; then closes its input and kills and reaps it,
// whatever the step answered. A watchdog kills it after `limit`, so a silent program ends the step's
// reading. `label` names the conversation in its start-up errors.
// `with_stderr` reads what the program prints on standard error as part of its output.
std::expected<std::vector<AiModel>, std::string> converse_with_cli(const std::vector<std::string>& argv,
                                                                   std::string_view label, const Step& step,
                                                                   std::chrono::milliseconds limit = kConversationLimit,
                                                                   bool with_stderr = false);

// One request line: compact JSON, members in ascending key order, then a line feed.
std::expected<void, std::string> write_rpc(calvorine_core::process::Child& child,
                                           const calvorine_core::json::Value& message);

// The models of claude's answer to its initialize control request ("models" of it), in order.
std::vector<AiModel> claude_listed_models(const calvorine_core::json::Value* answer);
// The "result" of the response numbered `id`, skipping every other line.
std::expected<calvorine_core::json::Value, std::string> read_rpc_result(LineReader& out, std::uint64_t id);

std::expected<std::vector<AiModel>, std::string> fetch_claude_cli_models(
    const std::string& program, std::chrono::milliseconds limit = kConversationLimit);
std::expected<std::vector<AiModel>, std::string> fetch_pi_models(const std::string& program,
                                                                 std::chrono::milliseconds limit = kConversationLimit);
std::expected<std::vector<AiModel>, std::string> fetch_codex_models(
    const std::string& program, std::chrono::milliseconds limit = kConversationLimit);

}  // namespace calvorine_lib::ai::models
