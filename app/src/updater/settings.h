// The self-updater's settings: the plugin settings' one entry (the feed's endpoint and the
// release key, fixed when the program is built) and where this run installs. Plain values and
// pure functions; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "updater/error.h"

namespace calvorine_lib::updater {

inline constexpr std::string_view kPluginName = "updater";
inline constexpr std::string_view kFeedPath = "/releases/latest.json";

struct Settings {
  std::vector<std::string> endpoints;  // one https URL whose path is "/releases/latest.json"
  std::string pubkey;                  // Base64 of the two-line minisign public-key text, 152 characters at most
  // Trusted in place of the system's authorities for the feed and its downloads (a private feed).
  std::optional<std::string> ca_file;
  std::filesystem::path target;  // the program file an install replaces
  std::string current_version;
  std::string platform = "linux-x86_64";  // the feed's key for this program's build
};

// The feed URL of a build whose feed lives on `host` (a host name, with ":port" where needed).
std::string feed_url(std::string_view host);

// What the build was configured with (an empty host or key: no feed), and the running version.
struct BuildFeed {
  std::string_view host;
  std::string_view pubkey;
  std::string_view version;
};
BuildFeed build_feed();

// The plugin settings this build fixes: the one entry of its feed host and key, or none when the
// build names no feed (it is then updated the way it was installed).
std::map<std::string, calvorine_core::json::Value> build_plugin_settings();

// Settings read from the plugin settings' entry (`entry`, none when there is none), installing over
// the running program, which is `current_version`; refused when the entry breaks the rules below.
std::expected<Settings, UpdateError> settings_from_plugin(const calvorine_core::json::Value* entry,
                                                          std::string_view current_version);

// The refusal of settings that break the rules above; none when they hold.
std::expected<void, UpdateError> check_settings(const Settings& settings);

// The plugin settings: one entry, under "updater", {"endpoints": [...], "pubkey": "..."}.
std::map<std::string, calvorine_core::json::Value> plugin_settings(const Settings& settings);

// The scheme-less authority of an https URL ("host" or "host:port"); none for any other URL.
std::optional<std::string> https_authority(std::string_view url);

}  // namespace calvorine_lib::updater
