/*
 * Turns the feed and key fixed at build time into a plugin settings entry, and turns such an entry
 * back into checked settings for this run. Writing does not validate; reading does, so a bad build
 * value is refused when the updater is first asked for. The address rule is kept by taking the
 * authority out of the URL and rebuilding the whole URL from it.
 */
#include "updater/settings.h"

#include <system_error>

#include "updater/minisign.h"

namespace calvorine_lib::updater {

namespace json = calvorine_core::json;

std::string feed_url(std::string_view host) { return "https://" + std::string(host) + std::string(kFeedPath); }

std::optional<std::string> https_authority(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (!url.starts_with(kScheme)) return std::nullopt;
  url.remove_prefix(kScheme.size());
  const std::size_t end = url.find_first_of("/?#");
  const std::string_view authority = url.substr(0, end);
  // A user part would send what follows "@" elsewhere than it reads.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  return std::string(authority);
}

std::expected<void, UpdateError> check_settings(const Settings& settings) {
  // Users of the settings take the first endpoint without looking, so an empty list must stop
  // here.
  if (settings.endpoints.size() != 1) return std::unexpected(UpdateError("the update feed must be exactly one address"));
  const std::string& url = settings.endpoints.front();
  const auto authority = https_authority(url);
  if (!authority || url != feed_url(*authority)) {
    return std::unexpected(UpdateError("the update feed must be an https address ending in \"/releases/latest.json\""));
  }
  const UpdateError bad_key("the update key must be 152 characters of Base64 holding a minisign public key");
  // 152 characters as a rule; minisign writes a key id without its leading zeros, so a key whose
  // id begins with zero bytes encodes shorter and is still the key.
  if (settings.pubkey.size() > 152) return std::unexpected(bad_key);
  auto text = minisign::base64_decode(settings.pubkey);
  if (!text || !minisign::parse_public_key(*text)) return std::unexpected(bad_key);
  return {};
}

std::map<std::string, json::Value> build_plugin_settings() {
  const BuildFeed build = build_feed();
  // An empty map leaves the updater without an entry, which settings_from_plugin answers with its
  // own message.
  if (build.host.empty() || build.pubkey.empty()) return {};
  Settings settings;
  settings.endpoints = {feed_url(build.host)};
  settings.pubkey = std::string(build.pubkey);
  return plugin_settings(settings);
}

std::expected<Settings, UpdateError> settings_from_plugin(const json::Value* entry, std::string_view current_version) {
  if (entry == nullptr) {
    return std::unexpected(UpdateError("this build has no update feed: it is updated the way it was installed"));
  }
  const UpdateError malformed("the updater's settings must be an object of \"endpoints\" and \"pubkey\" only");
  // Exactly two members, both looked up by name below, leaves no room for an unknown third.
  if (!entry->is_object() || entry->as_object().size() != 2) return std::unexpected(malformed);
  const json::Value* endpoints = entry->find("endpoints");
  const json::Value* pubkey = entry->find("pubkey");
  if (endpoints == nullptr || !endpoints->is_array() || pubkey == nullptr || !pubkey->is_string()) {
    return std::unexpected(malformed);
  }
  Settings settings;
  for (const json::Value& e : endpoints->as_array()) {
    if (!e.is_string()) return std::unexpected(malformed);
    settings.endpoints.push_back(e.as_string());
  }
  settings.pubkey = pubkey->as_string();
  settings.current_version = std::string(current_version);
  // Checked before the program's path is looked up, so a bad feed or key is the error reported.
  if (auto ok = check_settings(settings); !ok) return std::unexpected(ok.error());
  std::error_code ec;
  // The link names the file this process runs from. Linux adds " (deleted)" to it once that file
  // is replaced, so the path has to be read before an install.
  settings.target = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(UpdateError("the running program's file could not be found"));
  return settings;
}

std::map<std::string, json::Value> plugin_settings(const Settings& settings) {
  json::Array endpoints;
  for (const auto& e : settings.endpoints) endpoints.emplace_back(e);
  // Only the key and the endpoints are written; version, target, platform and ca_file belong to a
  // run and are lost here.
  json::Value entry = json::Value::object({{"pubkey", json::Value(settings.pubkey)}, {"endpoints", json::Value(std::move(endpoints))}});
  std::map<std::string, json::Value> out;
  out.emplace(std::string(kPluginName), std::move(entry));
  return out;
}

}  // namespace calvorine_lib::updater
