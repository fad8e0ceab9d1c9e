// The files this program shares with the self-hosted runner program: where they live, the runner's
// configuration ("self-hosted.json") with its reader and writer, owner-only file writes and the
// agent token. Stateless functions; any thread (they read the environment and the file system).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/codec.h"

namespace calvorine_machine::self_hosted {

namespace json = calvorine_core::json;

// The one error of the runner's files, its service and the programs it needs: a sentence shown
// to the person as it is.
class RunnerError {
 public:
  explicit RunnerError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  const std::string& display() const { return message_; }

 private:
  std::string message_;
};

template <class T>
using Result = std::expected<T, RunnerError>;

// How the runner runs sessions.
enum class Mode : std::uint8_t { Container, Process };
CALVORINE_JSON_ENUM(Mode, "container", "process")

inline constexpr std::string_view kDefaultImage = "calvorine-sandbox:latest";
inline constexpr std::string_view kDefaultRuntime = "docker";

// The runner configuration; `credential` is the machine's secret at the control plane.
struct Config {
  std::string controlPlaneUrl;
  std::string machineId;
  std::string name;
  std::string credential;
  std::optional<Mode> mode;
  std::optional<std::uint32_t> concurrency;
  std::optional<std::string> image;
  json::StringMap bases;
  std::optional<std::string> containerRuntime;
  std::optional<std::string> claudeTokenFile;

  // 1 to 16; 1 when unset or 0.
  std::uint32_t concurrency_or_default() const;
  std::string image_or_default() const;
  std::string runtime_or_default() const;
  bool operator==(const Config&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Config)

// $HOME, or "." when none is known.
std::filesystem::path home_folder();
// ".config/calvorine" in the home folder.
std::filesystem::path config_dir();
// `CALVORINE_SELF_HOSTED_CONFIG` when set, else "self-hosted.json" in the configuration folder.
std::filesystem::path default_config_path();
// "claude-token" in the configuration folder, whatever the configuration variable says.
std::filesystem::path default_token_path();
// The token file a configuration uses: its own `claudeTokenFile`, else the default.
std::filesystem::path token_path(const Config& config);

// Reads only. "{path} does not exist. Pair this machine first: …" when the file cannot be read,
// "{path} is not a configuration this daemon reads: {fault}" when it does not parse.
Result<Config> load_config(const std::filesystem::path& path);
// Two-space indented JSON, the ten keys in order, through `write_private`; "could not write {}: {}".
Result<void> save_config(const std::filesystem::path& path, const Config& config);
// The configuration's file text as `save_config` writes it.
std::string config_text(const Config& config);

// Replaces the file whole with an owner-only one: the folder made, a stale "<stem>.tmp" removed,
// the temporary file created exclusively with mode 0600, written, synced and renamed over the path.
std::expected<void, std::error_code> write_private(const std::filesystem::path& path, std::string_view bytes);

// `CLAUDE_CODE_OAUTH_TOKEN` trimmed when not blank, else the token file's trimmed content when
// not empty, else none; a token with a line break, a blank or a control character inside is none.
// Reads only; the token is never logged.
std::optional<std::string> claude_token(const Config& config);

// Whether `token` is one word: no line break, blank or control character anywhere in it, so that
// it can never add a line or a variable to where the runner puts it.
bool one_word(std::string_view token);

// Trims ASCII white space (the runner's own files hold no other).
std::string trim_space(std::string_view text);
// The path as text, bytes that are not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);
// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace calvorine_machine::self_hosted
