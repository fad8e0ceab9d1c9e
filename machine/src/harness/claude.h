// The Claude Code driver of the agent-program interface: its command lines, the tool-server and hook
// settings files they name, and its readers of quota, sign-in and stream lines. Any thread; only
// the settings files touch the disk (written whole by rename, so concurrent starts are safe).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/harness.h"

namespace calvorine_machine::harness::claude {

class ClaudeHarness final : public Harness {
 public:
  CALVORINE_HARNESS_OVERRIDES
};

// ---- fixed tool lists, one command-line word per entry ----
inline const std::vector<std::string> TOOL_SERVER_TOOLS{"mcp__calvorine__*"};
inline const std::vector<std::string> GIT_TOOLS{"Bash(git add:*)", "Bash(git commit:*)", "Bash(git log:*)",
                                                "Bash(git status:*)", "Bash(git diff:*)"};
inline const std::vector<std::string> READ_ONLY_GIT_TOOLS{"Bash(git log:*)", "Bash(git status:*)",
                                                          "Bash(git diff:*)", "Bash(git show:*)"};
inline const std::vector<std::string> WEB_TOOLS{"WebSearch", "WebFetch"};
inline const std::vector<std::string> READ_ONLY_REFUSED{"Edit", "Write", "NotebookEdit", "Bash(git add:*)",
                                                        "Bash(git commit:*)"};
inline const std::vector<std::string> CHAT_REFUSED{"Edit", "Write", "NotebookEdit", "Bash"};
inline const std::vector<std::string> CHAT_GIT_REFUSED{"Edit", "Write", "NotebookEdit"};
inline const std::vector<std::string> ALL_BUILTIN_REFUSED{"Edit", "Write", "NotebookEdit", "Bash", "Read",
                                                          "Glob",  "Grep",  "WebFetch",     "WebSearch", "Task"};

// ---- tool-server configuration and hook settings ----
// The started program gets the bearer token in this variable; the settings only name it, so the
// token is on no command line (neither claude's nor curl's) and in no file.
inline constexpr std::string_view kTokenEnv = "CALVORINE_TASK_TOKEN";

// A token that may stand in the environment and a curl config line: [A-Za-z0-9_-], not empty.
bool is_token_text(std::string_view token);

// {"mcpServers":{"calvorine":{"headers":{"Authorization":"Bearer ${CALVORINE_TASK_TOKEN}"},
// "type":"http","url":URL}}}, compact with sorted keys; none unless `url` is the tool server's own
// loopback address.
std::optional<std::string> mcp_config(std::string_view url);

// The hook commands posting claude's hook input to `hook_endpoint`: the waiting one (curl waits
// up to 600 s, claude 600 s) and the quick one (10 s, 15 s). The header comes from a curl config
// read from a here-document, so the token expands in the shell and never reaches an argument.
// Both assert the endpoint is loopback (it is spliced into a shell line): none otherwise.
std::optional<calvorine_core::json::Value> waiting_hook(std::string_view hook_endpoint);
std::optional<calvorine_core::json::Value> quick_hook(std::string_view hook_endpoint);

// The three hook settings texts for the tool server at `url` (its "/mcp" endpoint): full (nine
// events, interactive sessions), chat (four, global-chat turns with git), observing (three,
// headless runs and other turns). None unless `url` is loopback.
std::optional<std::string> hook_settings(std::string_view url);
std::optional<std::string> chat_hook_settings(std::string_view url);
std::optional<std::string> observe_hook_settings(std::string_view url);

// The private folder the settings files go to: "{data dir}/claude", mode 0700.
std::optional<std::filesystem::path> settings_folder();
// `text` as a file of mode 0600 in `folder`, named `stem` and a digest of the text (so equal texts
// share one file and a changed text never overwrites one in use); none when it cannot be written.
std::optional<std::filesystem::path> settings_file(const std::filesystem::path& folder, std::string_view stem,
                                                   std::string_view text);

// ---- readers ----
// A tool result's text: a string as is, the "text" of an array's text parts joined by "\n", else "".
std::string tool_result_text(const calvorine_core::json::Value* content);
// A "rate_limit_event" line's reading.
std::optional<quota::Quota> rate_limit_event(const calvorine_core::json::Value& line, std::int64_t now_ms);
// The reading in the answer to the probe's "get_usage" request.
std::optional<quota::Quota> usage_response(const calvorine_core::json::Value& line, std::int64_t now_ms);
// The answer says this program cannot report its usage.
bool refused_get_usage(const calvorine_core::json::Value& line);
// An RFC 3339 date-time as milliseconds since the epoch; none when unreadable.
std::optional<std::int64_t> rfc3339_ms(std::string_view text);

}  // namespace calvorine_machine::harness::claude
