#include "editor_commands/watch_commands.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>

#include "desktop_host/host.h"
#include "editor/watch.h"
#include "json/value.h"

namespace calvorine_lib::editor {

namespace json = calvorine_core::json;
namespace watcher = calvorine_machine::editor::watch;

namespace {

using Clock = std::chrono::steady_clock;

// One window's unsaved files: how many (never 0 here), and since when its page has been gone
// (none while it is there, or when nobody said it went).
struct Unsaved {
  std::uint64_t count = 0;
  std::optional<Clock::time_point> gone_since;
};

// Window label to its unsaved files, and when the exit now being decided was first asked for.
// Guarded by unsaved_mutex; made on first use and kept for the process's life.
std::mutex unsaved_mutex;
std::optional<std::map<std::string, Unsaved>> unsaved_counts;
std::optional<Clock::time_point> quit_asked_at;

std::map<std::string, Unsaved>& unsaved_table() {
  if (!unsaved_counts) unsaved_counts.emplace();
  return *unsaved_counts;
}

}  // namespace

CmdResult<LocationOpen> editor_watch(App& app, AppState& state, const LocationRef& location,
                                     const std::string& watch_id) {
  auto opened = open(state, location);
  if (!opened) return std::unexpected(opened.error());
  const auto* ready = std::get_if<LocationOpen::Ready>(&opened->v);
  if (ready == nullptr) return opened;
  if (auto started = watcher::start(watch_id, ready->roots, host::of(app)); !started) {
    return std::unexpected(started.error());
  }
  return opened;
}

void editor_unwatch(const std::string& watch_id) { watcher::stop(watch_id); }

void editor_set_unsaved(const std::string& window, std::uint64_t count) {
  std::lock_guard lock(unsaved_mutex);
  auto& table = unsaved_table();
  if (count == 0) {
    table.erase(window);
    if (table.empty()) quit_asked_at.reset();
    return;
  }
  // A window that reports is there, whether it never went or came back after it was dropped.
  table[window] = Unsaved{count, std::nullopt};
}

void unsaved_window_gone(const std::string& window) {
  std::lock_guard lock(unsaved_mutex);
  auto& table = unsaved_table();
  if (auto it = table.find(window); it != table.end()) it->second.gone_since = Clock::now();
}

ExitHold hold_exit_for_unsaved(App& app) {
  std::vector<std::string> holding;
  {
    std::lock_guard lock(unsaved_mutex);
    auto& table = unsaved_table();
    const auto now = Clock::now();
    auto wait_until = now;
    // A window whose page went and has not come back within the grace holds nothing; one closed
    // without saying it went, nothing either.
    std::erase_if(table, [&](auto& entry) {
      if (app.shell().has_window(entry.first)) return false;
      if (!entry.second.gone_since || now - *entry.second.gone_since >= kUnsavedGrace) return true;
      wait_until = std::max(wait_until, *entry.second.gone_since + kUnsavedGrace);
      return false;
    });
    if (table.empty()) {
      quit_asked_at.reset();
      return {};
    }
    // The shell hears that a page has closed a moment after it did: what a quit right after a
    // closed window says waits for that moment.
    if (!quit_asked_at) quit_asked_at = now;
    wait_until = std::max(wait_until, *quit_asked_at + kUnsavedSettle);
    if (now < wait_until) {
      return {ExitHold::Kind::Wait, std::chrono::ceil<std::chrono::milliseconds>(wait_until - now)};
    }
    quit_asked_at.reset();
    for (const auto& [label, unsaved] : table) {
      if (app.shell().has_window(label)) holding.push_back(label);
    }
  }
  if (holding.empty()) return {};
  (void)app.shell().focus(holding.front());
  json::Array labels;
  for (auto& label : holding) labels.emplace_back(std::move(label));
  app.shell().emit_all("editor://quit-requested", json::Value::object({{"windows", json::Value(std::move(labels))}}));
  return {ExitHold::Kind::Held, {}};
}

void forget_unsaved() {
  std::lock_guard lock(unsaved_mutex);
  unsaved_table().clear();
  quit_asked_at.reset();
}

void editor_quit_anyway(App& app) {
  forget_unsaved();
  app.shell().request_exit(0);
}

std::vector<std::string> unsaved_windows() {
  std::lock_guard lock(unsaved_mutex);
  std::vector<std::string> out;
  for (const auto& [label, count] : unsaved_table()) out.push_back(label);
  return out;
}

}  // namespace calvorine_lib::editor
