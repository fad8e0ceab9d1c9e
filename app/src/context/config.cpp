/*
 * Builds the application's configuration from constants and derives the package information from
 * it. The development address is parsed and checked on the way, so a bad constant comes back as an
 * error rather than a half-filled configuration. The lookups return pointers into the Config they
 * are called on, or null when nothing matches, so that object must outlive them.
 */
#include "context/config.h"

#include <charconv>

namespace calvorine_lib::context {

namespace {

constexpr std::string_view kProductName = "Calvorine";
constexpr std::string_view kIdentifier = "dev.calvorine.app";
constexpr std::string_view kDevUrl = "http://127.0.0.1:1420/";
constexpr std::string_view kFrontendDist = "../dist";
constexpr std::string_view kDescription = "Plan software work for coding agents to do";

WindowSettings main_window() {
  WindowSettings w;
  w.spec.label = "main";
  w.spec.page = "index.html";
  w.spec.title = std::string(kProductName);
  w.spec.width = 1280.0;
  w.spec.height = 800.0;
  return w;
}

ConfigError bad_dev_url(std::string_view url) { return ConfigError{"not a loopback http address: " + std::string(url)}; }

}  // namespace

const calvorine_core::json::Value* Config::plugin(std::string_view name) const {
  auto it = plugins.find(name);
  return it == plugins.end() ? nullptr : &it->second;
}

// Returns the first window with the label, should two share one.
const WindowSettings* Config::window(std::string_view label) const {
  for (const auto& w : app.windows) {
    if (w.spec.label == label) return &w;
  }
  return nullptr;
}

std::expected<DevUrl, ConfigError> parse_dev_url(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) return std::unexpected(bad_dev_url(url));
  std::string_view rest = url.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  // Without a slash the position is npos, so substr takes the whole rest, and the path becomes
  // "/".
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected(bad_dev_url(url));
  const std::string_view host = authority.substr(0, colon);
  const std::string_view port_text = authority.substr(colon + 1);
  // An exact comparison: other spellings such as "LOCALHOST" or "[::1]" are refused.
  if (host != "127.0.0.1" && host != "localhost") return std::unexpected(bad_dev_url(url));
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // from_chars stops at the first character that is not a digit, so the end check refuses "80x";
  // an empty port fails on its own. A value like 70000 fits in unsigned and must be caught here,
  // before the cast to 16 bits would cut it down.
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port == 0 || port > 65535) {
    return std::unexpected(bad_dev_url(url));
  }
  return DevUrl{"http", std::string(host), static_cast<std::uint16_t>(port), std::string(path)};
}

std::expected<Config, ConfigError> application_config() {
  Config c;
  c.product_name = std::string(kProductName);
  c.version = std::string(kVersion);
  c.identifier = std::string(kIdentifier);
  c.app.windows.push_back(main_window());
  auto dev = parse_dev_url(kDevUrl);
  if (!dev) return std::unexpected(dev.error());
  c.build.dev_url = std::move(*dev);
  c.build.frontend_dist = std::string(kFrontendDist);
  c.bundle.active = true;
  c.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  return c;
}

// Takes a plain three-part version only: "1.2.3" passes, while "1.2.3-beta" or "1.2.3+5" is
// refused even though both are valid semantic versions.
std::expected<PackageInfo, ConfigError> package_info(const Config& config) {
  auto parsed = calvorine_index::semver::parse_version(config.version);
  if (!parsed || !parsed->pre.empty() || !parsed->build.empty()) {
    return std::unexpected(ConfigError{"the version is not major.minor.patch: " + config.version});
  }
  return PackageInfo{config.product_name, std::move(*parsed), kProductName, kDescription, "calvorine"};
}

}  // namespace calvorine_lib::context
