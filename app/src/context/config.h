// The application's configuration as the build fixes it: identity, the one window settings record
// with the application and security settings, build and bundle settings, plugin settings, and
// the package information. Made once by `application_config` at start; plain values, any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "semver/semver.h"
#include "shell/shell.h"

namespace calvorine_lib::context {

// The program's version, major.minor.patch: the one source of `version()`.
inline constexpr std::string_view kVersion = "0.1.0";

// The one window settings record: what the shell builds the window from, and the switches the
// record fixes beside it. Where the shell's default differs the comment says so.
struct WindowSettings {
  shell::WindowSpec spec;        // "main", "index.html", "Calvorine", 1280 x 800
  bool create = false;           // the shell's default is on: start-up opens it itself
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool drag_drop = true;
  bool incognito = false;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool use_https_scheme = false;
  bool javascript_disabled = false;
  bool link_previews = true;
  bool autofill = true;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<std::string> theme;
  std::optional<std::string> user_agent;
};

struct SecuritySettings {
  std::optional<std::string> csp;      // none: pages are served without the shell adding one
  std::optional<std::string> dev_csp;  // none
  bool keep_csp_unmodified = false;
  bool freeze_prototype = false;
  bool asset_protocol = false;
  std::vector<std::string> asset_scope;   // empty
  std::string pattern = "plain";          // no isolation page
  std::vector<std::string> capabilities;  // empty: the grants come from the allowed-command table
};

struct AppSettings {
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  bool tray = false;  // no tray icon is declared
  bool macos_private_api = false;
  bool with_global_script = false;
  bool app_id_as_toolkit_id = false;
};

// The development server's address, held apart: only development builds load from it.
struct DevUrl {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  std::string path;
  bool operator==(const DevUrl&) const = default;
};

struct BuildSettings {
  DevUrl dev_url;
  std::string frontend_dist;
};

struct BundleSettings {
  bool active = false;
  bool use_local_tools_dir = false;
  bool create_updater_artifacts = false;
  std::vector<std::string> icons;
};

struct Config {
  std::optional<std::string> schema;
  std::string product_name;
  std::optional<std::string> main_binary_name;
  std::string version;
  std::string identifier;
  AppSettings app;
  BuildSettings build;
  BundleSettings bundle;
  // Plugin name -> its settings. The self-updater puts its one entry here (feed and key).
  std::map<std::string, calvorine_core::json::Value, std::less<>> plugins;

  // The settings of a plugin; none for a plugin without any.
  const calvorine_core::json::Value* plugin(std::string_view name) const;
  // The window settings record with this label; none when there is no such record.
  const WindowSettings* window(std::string_view label) const;
};

struct PackageInfo {
  std::string name;
  calvorine_index::semver::Version version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// Why the configuration could not be made: a constant of the build failed to parse.
struct ConfigError {
  std::string message;
  const std::string& display() const { return message; }
};

// An http URL "scheme://host:port/path" on the loopback host, taken apart.
std::expected<DevUrl, ConfigError> parse_dev_url(std::string_view url);

// The configuration of this build: the window record, build and bundle settings; no plugin
// settings yet (their owners add them).
std::expected<Config, ConfigError> application_config();
// The package information made from the configuration's name and version.
std::expected<PackageInfo, ConfigError> package_info(const Config& config);

}  // namespace calvorine_lib::context
