/*
 * Puts a forwarding shell script into the data folder and registers it in the hooks.json of the
 * Codex home. The script comes first, so the configuration is not made to name a file that could
 * not be written. Existing entries of hooks.json are merged with, and a file that cannot be read
 * or parsed is left as it is. Running the steps again changes nothing once script and entries are
 * in place, and install runs them at most once per process.
 */
#include "harness/codex/hooks.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include "discovery/discovery.h"
#include "git/names.h"
#include "json/codec.h"
#include "json/write.h"
#include "data_dir/data_paths.h"
#include "util/replace_file.h"

namespace calvorine_machine::harness::codex::hooks {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;
using calvorine_core::store::Result;
using calvorine_core::store::StoreError;

namespace {

// The token reaches curl as a configuration line on descriptor 3 (a here-document), never as an
// argument, since arguments are visible to every user through ps.
constexpr std::string_view kScript = R"SH(#!/bin/sh
# Installed by Calvorine. Forwards Codex's lifecycle hooks to Calvorine's hook endpoint and relays
# its answers (permission decisions among them) back to Codex. The endpoint and the task token come
# from the environment, so this file is the same for every session.
[ -n "$CALVORINE_HOOK_URL" ] || exit 0
event=$(cat; printf x)
event=${event%x}
limit=20
case "$event" in
  *'"PermissionRequest"'*) limit=590 ;;
esac
post() {
  curl -s --max-time "$limit" -X POST -K /dev/fd/3 --data-binary @- "$CALVORINE_HOOK_URL" 2>/dev/null 3<<END
header = "Authorization: Bearer ${CALVORINE_TASK_TOKEN}"
END
}
answer=$(printf '%s' "$event" | post && printf x) || exit 0
answer=${answer%x}
case "$answer" in
  '{'*) printf '%s' "$answer" ;;
esac
exit 0
)SH";

struct Event {
  std::string_view name;
  int timeout;
};
// Each timeout is 10 seconds above the limit the script gives curl: 600 against 590 for
// PermissionRequest, 30 against 20 for the rest. Curl thus gives up first and the script can still
// exit 0; change the two together.
constexpr Event kEvents[] = {
    {"SessionStart", 30}, {"PermissionRequest", 600}, {"PostToolUse", 30}, {"UserPromptSubmit", 30}, {"Stop", 30},
};

std::optional<std::string> read_text(const fs::path& path, std::error_code& ec) {
  // Cleared so that a value left by an earlier call is not taken for the reason this open failed.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ec = std::error_code(errno != 0 ? errno : ENOENT, std::generic_category());
    return std::nullopt;
  }
  std::ostringstream buf;
  // An empty file sets the fail bit on `buf`, not on `in`, and still gives an empty text rather
  // than an error.
  buf << in.rdbuf();
  if (in.bad()) {
    ec = std::error_code(EIO, std::generic_category());
    return std::nullopt;
  }
  return buf.str();
}

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// True when a group of the list has a handler whose command is the script's path.
bool registered(const json::Array& groups, const std::string& command) {
  for (const auto& group : groups) {
    const json::Value* handlers = group.find("hooks");
    if (handlers == nullptr || !handlers->is_array()) continue;
    for (const auto& handler : handlers->as_array()) {
      const json::Value* c = handler.find("command");
      // The whole command must match, so a handler that runs the script from another path does not
      // count as registered.
      if (c != nullptr && c->is_string() && c->as_string() == command) return true;
    }
  }
  return false;
}

}  // namespace

std::string_view script_text() { return kScript; }

Result<void> try_install() {
  auto data = store::paths::data_dir();
  if (!data) return std::unexpected(data.error());
  return try_install_at(*data, discovery::codex_home());
}

// The first failing step returns its error and skips the rest. The script is written even when
// there is no Codex home; only the registration needs one.
Result<void> try_install_at(const fs::path& data_dir, const std::optional<fs::path>& codex_home) {
  std::error_code ec;
  const fs::path folder = data_dir / "codex";
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(StoreError::io(ec));
  const fs::path script = folder / "calvorine-hook.sh";
  std::error_code read_ec;
  const auto existing = read_text(script, read_ec);
  // Any failure to read the script, not just a missing file, leads to a fresh write.
  if (!existing || *existing != kScript) {
    // Compared and written again on every install: a crash costs at most a rewrite.
    if (auto w = calvorine_core::util::replace_file(script, kScript, 0755, calvorine_core::util::Durability::Unsynced);
        !w) {
      return std::unexpected(StoreError::io(w.error()));
    }
  }
  // Done even when the text already matched, so a script that lost its execute bit gets it back.
  fs::permissions(script, static_cast<fs::perms>(0755), fs::perm_options::replace, ec);
  if (ec) return std::unexpected(StoreError::io(ec));

  if (!codex_home) return std::unexpected(StoreError::other("no CODEX_HOME"));
  fs::create_directories(*codex_home, ec);
  if (ec) return std::unexpected(StoreError::io(ec));
  const fs::path config = *codex_home / "hooks.json";
  json::Value root = json::Value::object({});
  std::error_code cfg_ec;
  const auto text = read_text(config, cfg_ec);
  if (!text) {
    // Only a missing file starts afresh; one that exists but cannot be read is left alone.
    if (cfg_ec != std::errc::no_such_file_or_directory) return std::unexpected(StoreError::io(cfg_ec));
  } else if (!blank(*text)) {
    auto parsed = json::from_text<json::Value>(*text);
    if (!parsed) {
      return std::unexpected(StoreError::other(config.string() + " is not valid JSON (" + parsed.error().display() +
                                               "); leaving it alone"));
    }
    if (!parsed->is_object()) {
      return std::unexpected(StoreError::other(config.string() + " is not a JSON object; leaving it alone"));
    }
    root = std::move(*parsed);
  }

  const std::string command = git::lossy_utf8(script.string());
  const json::Value* old_hooks = root.find("hooks");
  // A "hooks" member that is missing or not an object is replaced by a new object, which alone is
  // reason to write the file.
  bool changed = old_hooks == nullptr || !old_hooks->is_object();
  // A working copy: `root` stays as read until every event has been handled.
  json::Value hooks = changed ? json::Value::object({}) : *old_hooks;
  for (const auto& event : kEvents) {
    json::Value handler = json::Value::object(
        {{"command", json::Value(command)}, {"timeout", json::Value(event.timeout)}, {"type", json::Value("command")}});
    json::Value group = json::Value::object({{"hooks", json::Value(json::Array{std::move(handler)})}});
    const json::Value* entry = hooks.find(event.name);
    if (entry != nullptr && entry->is_array()) {
      // Keeps repeated installs from adding the same handler twice. An event that is already
      // covered does not set `changed`.
      if (registered(entry->as_array(), command)) continue;
      // Copied, since `entry` points into `hooks`, which the set below alters. Groups already in
      // the list keep their place and ours goes last.
      json::Array groups = entry->as_array();
      groups.push_back(std::move(group));
      hooks.set(std::string(event.name), json::Value(std::move(groups)));
    } else {
      hooks.set(std::string(event.name), json::Value(json::Array{std::move(group)}));
    }
    changed = true;
  }
  if (!changed) return {};
  root.set("hooks", std::move(hooks));
  // Unlike the script, which can be rebuilt from its constant, this file may hold entries of
  // others, so the Unsynced setting is not used here.
  if (auto w = calvorine_core::util::replace_file(config, json::to_string_pretty(root), 0644); !w) {
    return std::unexpected(StoreError::io(w.error()));
  }
  return {};
}

void install() {
  static std::once_flag installed;
  // A failure is printed and the lambda returns normally, so the flag counts as done and this
  // process does not try again. Callers arriving meanwhile wait for the first to finish.
  std::call_once(installed, [] {
    auto r = try_install();
    if (r) return;
    const auto& e = r.error();
    const std::string text = e.io_cause() != nullptr ? e.io_cause()->message : e.display();
    std::fprintf(stderr, "[codex] could not install lifecycle hooks: %s\n", text.c_str());
  });
}

}  // namespace calvorine_machine::harness::codex::hooks
