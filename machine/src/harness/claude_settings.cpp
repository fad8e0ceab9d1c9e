// The tool-server configuration and hook settings claude is started with, and the private files
// they are handed over in.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "harness/claude.h"
#include "harness/tool_server.h"
#include "json/write.h"
#include "data_dir/data_paths.h"
#include "store/paths.h"
#include "util/log.h"
#include "util/replace_file.h"

namespace calvorine_machine::harness::claude {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;

namespace {

std::string bearer() { return "Bearer ${" + std::string(kTokenEnv) + "}"; }

// curl reads its header from a config on descriptor 3, fed by a here-document: the shell expands
// the token there, so it never stands in curl's arguments where any local user could list it.
std::string curl_command(int curl_seconds, std::string_view endpoint) {
  std::string out = "curl -s --max-time " + std::to_string(curl_seconds) +
                    " -X POST -K /dev/fd/3 --data-binary @- " + std::string(endpoint) +
                    " 3<<CALVORINE_HOOK\nheader = \"Authorization: " + bearer() + "\"\nCALVORINE_HOOK";
  return out;
}

std::optional<json::Value> hook_command(std::string_view endpoint, int curl_seconds, int claude_seconds) {
  // The endpoint is spliced into a shell line unquoted: only the tool server's own address may be.
  if (!is_loopback_url(endpoint)) return std::nullopt;
  return json::Value::object({{"command", curl_command(curl_seconds, endpoint)},
                              {"timeout", claude_seconds},
                              {"type", "command"}});
}

enum class Hook { Waiting, Quick };
struct Registration {
  std::string_view event;
  Hook hook;
};

constexpr Registration kFull[] = {
    {"Notification", Hook::Waiting},     {"PermissionDenied", Hook::Quick}, {"PermissionRequest", Hook::Waiting},
    {"PostToolUse", Hook::Waiting},      {"PreToolUse", Hook::Waiting},     {"Stop", Hook::Waiting},
    {"SubagentStart", Hook::Quick},      {"SubagentStop", Hook::Quick},     {"UserPromptSubmit", Hook::Waiting},
};
constexpr Registration kChat[] = {
    {"PermissionRequest", Hook::Waiting},
    {"PreToolUse", Hook::Waiting},
    {"SubagentStart", Hook::Quick},
    {"SubagentStop", Hook::Quick},
};
constexpr Registration kObserve[] = {
    {"PreToolUse", Hook::Quick},
    {"SubagentStart", Hook::Quick},
    {"SubagentStop", Hook::Quick},
};

template <std::size_t N>
std::optional<std::string> settings(std::string_view url, const Registration (&events)[N]) {
  const std::string endpoint = hook_url(url);
  const auto waiting = waiting_hook(endpoint);
  const auto quick = claude::quick_hook(endpoint);
  if (!waiting || !quick) return std::nullopt;
  json::Object map;
  for (const auto& r : events) {
    json::Value group = json::Value::object({{"hooks", json::Array{r.hook == Hook::Waiting ? *waiting : *quick}}});
    map.emplace_back(std::string(r.event), json::Array{std::move(group)});
  }
  return json::to_string(json::Value::object({{"hooks", json::Value::object(std::move(map))}}));
}

// FNV-1a: a stable name for a text, not a secret (the files hold none).
std::string digest(std::string_view text) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

bool holds(const fs::path& file, std::string_view text) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str() == text;
}

}  // namespace

bool is_token_text(std::string_view token) {
  if (token.empty()) return false;
  for (char c : token) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> mcp_config(std::string_view url) {
  if (!is_loopback_url(url)) return std::nullopt;
  json::Value server = json::Value::object({{"headers", json::Value::object({{"Authorization", bearer()}})},
                                            {"type", "http"},
                                            {"url", std::string(url)}});
  return json::to_string(json::Value::object({{"mcpServers", json::Value::object({{"calvorine", std::move(server)}})}}));
}

std::optional<json::Value> waiting_hook(std::string_view hook_endpoint) { return hook_command(hook_endpoint, 600, 600); }
std::optional<json::Value> quick_hook(std::string_view hook_endpoint) { return hook_command(hook_endpoint, 10, 15); }

std::optional<std::string> hook_settings(std::string_view url) { return settings(url, kFull); }
std::optional<std::string> chat_hook_settings(std::string_view url) { return settings(url, kChat); }
std::optional<std::string> observe_hook_settings(std::string_view url) { return settings(url, kObserve); }

std::optional<fs::path> settings_folder() {
  auto data = store::paths::data_dir();
  if (!data) {
    calvorine_core::util::warn("claude: no data folder for the tool-server settings: " + data.error().display());
    return std::nullopt;
  }
  const fs::path folder = *data / "claude";
  if (auto made = calvorine_core::store::paths::ensure_private_dir(folder); !made) {
    calvorine_core::util::warn("claude: could not make " + folder.string() + ": " + made.error().display());
    return std::nullopt;
  }
  return folder;
}

std::optional<fs::path> settings_file(const fs::path& folder, std::string_view stem, std::string_view text) {
  const fs::path file = folder / (std::string(stem) + "-" + digest(text) + ".json");
  std::error_code ec;
  const auto st = fs::symlink_status(file, ec);
  // Reused only when it is our own regular file with exactly this text and no wider mode.
  if (!ec && fs::is_regular_file(st) && (st.permissions() & fs::perms::mask) == (fs::perms::owner_read | fs::perms::owner_write) &&
      holds(file, text)) {
    return file;
  }
  // Checked and written again on every start, so a crash costs at most a rewrite: no syncs on the
  // way to the agent's first output.
  if (auto w = calvorine_core::util::replace_file(file, text, 0600, calvorine_core::util::Durability::Unsynced); !w) {
    calvorine_core::util::warn("claude: could not write " + file.string() + ": " + w.error().message());
    return std::nullopt;
  }
  return file;
}

}  // namespace calvorine_machine::harness::claude
