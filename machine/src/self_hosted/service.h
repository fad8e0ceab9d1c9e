// The runner program as a systemd user service, "app.calvorine.self-hosted": its unit written,
// installed, started, stopped and read through `systemctl --user`; the runner program found; its
// log in the user's state folder with its tail. No state is kept between calls; any thread (calls
// block on systemctl, bounded in time).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "self_hosted/files.h"

namespace calvorine_machine::self_hosted {

inline constexpr std::string_view kServiceLabel = "app.calvorine.self-hosted";
inline constexpr std::string_view kUnitName = "app.calvorine.self-hosted.service";
inline constexpr std::string_view kRunnerProgram = "calvorine-self-hosted";
// The service manager restarts the runner no sooner than this after it exits.
inline constexpr int kRestartSeconds = 10;

struct ServiceView {
  std::string manager = "systemd";
  bool installed = false;
  bool loaded = false;  // the manager keeps the runner up (running, starting or waiting to restart)
  std::optional<std::uint32_t> pid;
  std::optional<std::int32_t> lastExit;  // the exit status of the runner's last run, when it exited
  bool operator==(const ServiceView&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ServiceView)

// $XDG_CONFIG_HOME (else ~/.config) joined with "systemd/user" and the unit's name.
std::filesystem::path unit_path();
// $XDG_STATE_HOME (else ~/.local/state) joined with "calvorine-self-hosted.log".
std::optional<std::filesystem::path> log_path();
// The runner's folder, the folders of claude, docker, podman and git, then the usual system ones.
std::string service_path();
// The unit's text; refused when a path holds a line break (a unit cannot carry it).
Result<std::string> unit_text(const std::filesystem::path& program, const std::filesystem::path& config_path,
                              std::string_view service_path, const std::filesystem::path& log_path);
// The program of the installed unit when it still exists, else the tool search's.
std::optional<std::filesystem::path> binary();
// `systemctl --user` with the arguments; systemctl's own error, or "systemctl … failed (…)".
Result<void> run(const std::vector<std::string>& args);
ServiceView service();
Result<void> install_service(const std::filesystem::path& config_path);
// "start", "stop" or "restart".
Result<void> control(std::string_view action);

// The last `lines` lines of the log (at most its last 256 KiB), oldest first; "" when unreadable.
std::string log_tail(std::size_t lines);

}  // namespace calvorine_machine::self_hosted
