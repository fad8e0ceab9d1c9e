// The runner's program search, the container-runtime check, the agent token set-up, the runner's
// mode and this computer's name. Stateless but for the name, computed once; any thread (the check
// runs programs and blocks, bounded in time).
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "self_hosted/files.h"

namespace calvorine_machine::self_hosted {

// The first of ~/.cargo/bin, ~/.local/bin, ~/.claude/local, ~/.bun/bin, /opt/homebrew/bin,
// /usr/local/bin, then PATH's folders, that holds a regular file of that name (links followed).
std::optional<std::filesystem::path> find_tool(std::string_view name);
std::vector<std::filesystem::path> tool_folders();

struct ContainerCheck {
  std::string runtime;
  bool installed = false;
  bool running = false;
  std::string image;
  bool imagePresent = false;
  bool operator==(const ContainerCheck&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ContainerCheck)

// How long the runtime may take over one question before it counts as not answering.
inline constexpr std::chrono::milliseconds kRuntimeAnswerBound{10'000};

// The configured runtime (docker by default, or podman …) and image; never fails: a runtime that
// cannot be started or does not answer within the bound counts as not running.
ContainerCheck check_container(const std::filesystem::path& config_path,
                               std::chrono::milliseconds bound = kRuntimeAnswerBound);

inline constexpr std::string_view kTokenPrefix = "sk-ant-";

// Stores the trimmed token owner-only in the configuration's token file (pairing not needed).
// The token never reaches an argument list, a log or an answer.
Result<void> set_claude_token(const std::filesystem::path& config_path, std::string_view token);
// "process" or "container", written into the configuration; the runner is not restarted.
Result<void> set_mode(const std::filesystem::path& config_path, std::string_view mode);

// This computer's name (`hostname`, without a ".local" ending), or "This computer"; computed once
// per process.
std::string computer_name();
// Whether the runner's companion "calvorine-cloud-machine" sits beside `program` or is found.
bool cloud_machine_present(const std::optional<std::filesystem::path>& program);

}  // namespace calvorine_machine::self_hosted
