#include "editor_commands/watch_commands.h"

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

// Window label to its count of unsaved files (never 0 here). Guarded by unsaved_mutex; made on
// first use and kept for the process's life.
std::mutex unsaved_mutex;
std::optional<std::map<std::string, std::uint64_t>> unsaved_counts;

std::map<std::string, std::uint64_t>& unsaved_table() {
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
    return;
  }
  table[window] = count;
}

bool hold_exit_for_unsaved(App& app) {
  std::vector<std::string> holding;
  {
    std::lock_guard lock(unsaved_mutex);
    auto& table = unsaved_table();
    // A window closed without saying 0 holds nothing.
    std::erase_if(table, [&](const auto& entry) { return !app.shell().has_window(entry.first); });
    for (const auto& [label, count] : table) holding.push_back(label);
  }
  if (holding.empty()) return false;
  (void)app.shell().focus(holding.front());
  json::Array labels;
  for (auto& label : holding) labels.emplace_back(std::move(label));
  app.shell().emit_all("editor://quit-requested", json::Value::object({{"windows", json::Value(std::move(labels))}}));
  return true;
}

void forget_unsaved() {
  std::lock_guard lock(unsaved_mutex);
  unsaved_table().clear();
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
