// The runner's status file ("self-hosted.status.json" beside its configuration), written by the
// runner program and only read here, the clock its times are compared with, and whether a status
// is current. Stateless functions; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"
#include "self_hosted/files.h"

namespace calvorine_machine::self_hosted {

enum class Connection : std::uint8_t { Connecting, Connected, Reconnecting, Refused, Stopped };
CALVORINE_JSON_ENUM(Connection, "connecting", "connected", "reconnecting", "refused", "stopped")

struct StatusSession {
  std::string sandboxId;
  std::string taskId;
  std::string projectId;
  std::string projectKey;
  std::string projectName;
  std::string harness;
  std::string branch;
  std::uint64_t startedAt = 0;
  std::optional<std::string> step;
  std::optional<std::uint64_t> stepAt;
  bool operator==(const StatusSession&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(StatusSession)

struct Activity {
  std::uint64_t at = 0;
  std::string text;
  bool operator==(const Activity&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Activity)

struct Status {
  std::uint32_t pid = 0;
  std::string version;
  std::string machineId;
  std::string name;
  std::string controlPlaneUrl;
  Mode mode = Mode::Container;
  std::uint32_t concurrency = 0;
  Connection connection = Connection::Connecting;
  std::uint64_t connectionSince = 0;
  std::optional<std::string> lastError;
  std::uint64_t startedAt = 0;
  std::uint64_t updatedAt = 0;
  std::vector<StatusSession> sessions;
  std::vector<Activity> activity;
  bool operator==(const Status&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Status)

// A status older than this, in milliseconds, describes a runner that is not running.
inline constexpr std::uint64_t kCurrentWithinMs = 20'000;

// The configuration path with its extension replaced by "status.json".
std::filesystem::path status_path(const std::filesystem::path& config_path);
// The status, or none when the file cannot be read or is not one whole status (a file cut off
// while the runner writes it reads as none). Reads only.
std::optional<Status> read_status(const std::filesystem::path& path);
// Milliseconds since the Unix epoch; 0 before it.
std::uint64_t now_ms();
// Connecting, connected or reconnecting, and written less than 20 s before `now` (a time ahead
// of the clock counts as just written).
bool is_current(const Status& status, std::uint64_t now);

}  // namespace calvorine_machine::self_hosted
