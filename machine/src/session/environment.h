// Whether the agent program a project works with is installed here: its names, where it was
// found, the version it reports and what it can do. Reads the project's choice through the host
// and runs the program once with "--version" (bounded); never fails. Blocking; any worker thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "harness/records.h"
#include "json/codec.h"
#include "session/host.h"

namespace calvorine_machine::session {

struct EnvStatus {
  std::string harness;
  std::string harness_name;
  std::string cli;
  bool found = false;
  std::optional<std::string> path;
  std::optional<std::string> version;
  std::string install_hint;
  calvorine_machine::harness::Capabilities capabilities{};
};
CALVORINE_JSON_RECORD_CODEC(EnvStatus)

// A program that hangs on "--version" must not hold the page up.
inline constexpr std::chrono::milliseconds kVersionWait{10'000};

// What the program prints on "--version" (lossy UTF-8, trimmed; an empty output is the empty text);
// none when it cannot start, fails or overstays `bound`, after which it is ended with its group.
std::optional<std::string> cli_version(const std::filesystem::path& program,
                                       std::chrono::milliseconds bound = kVersionWait);

// The project's chosen program (unset or unknown: the default); the default without a project.
EnvStatus check_environment(SessionHost& host, const std::optional<std::string>& project_id);

}  // namespace calvorine_machine::session
