/*
 * Turns committed ledger changes and project commands into page events. The commit observer gives
 * a database path and the streams touched; the path yields the project and each stream becomes one
 * event. Commands that write no ledger go through project_command_news before the call and
 * announce after it.
 */
#include "desktop_host/live_updates.h"

#include <array>
#include <utility>

#include "domain/event.h"
#include "json/value.h"
#include "store/commit_observer.h"

namespace calvorine_lib::host {

namespace json = calvorine_core::json;
namespace commit_observer = calvorine_core::store::commit_observer;

namespace {

// Without an id the payload is an empty object, as happens for a project that is just being
// created.
json::Value project_payload(const std::optional<std::string>& project_id) {
  json::Object o;
  if (project_id) o.emplace_back("projectId", json::Value(*project_id));
  return json::Value::object(std::move(o));
}

json::Value task_payload(const std::string& project_id, const std::string& task_id) {
  json::Object o;
  o.emplace_back("projectId", json::Value(project_id));
  o.emplace_back("taskId", json::Value(task_id));
  return json::Value::object(std::move(o));
}

constexpr std::array kProjectCommands{
    std::string_view("create_project"),      std::string_view("rename_project"),
    std::string_view("archive_project"),     std::string_view("unarchive_project"),
    std::string_view("add_project_repos"),   std::string_view("remove_project_repo"),
};

}  // namespace

// For /data/projects/p1/calvorine.db the folder is p1 and its parent is projects, so the answer is
// p1. /data/calvorine.db fails the parent test and gives none.
std::optional<std::string> project_of_ledger(const std::filesystem::path& db_path) {
  if (db_path.filename() != "calvorine.db") return std::nullopt;
  const auto dir = db_path.parent_path();
  if (dir.parent_path().filename() != "projects") return std::nullopt;
  std::string id = dir.filename().string();
  if (id.empty()) return std::nullopt;
  return id;
}

void install_live_updates(App& app) {
  // The listener keeps this pointer, so it must be uninstalled before the shell goes away.
  shell::Shell* shell = &app.shell();
  commit_observer::install([shell](const commit_observer::Change& change) {
    const auto project_id = project_of_ledger(change.db_path);
    if (!project_id) return;
    for (const auto& stream : change.streams) {
      if (stream == calvorine_core::domain::kProjectStream) {
        shell->emit_all("project://updated", project_payload(project_id));
      } else {
        shell->emit_all("task://updated", task_payload(*project_id, stream));
      }
    }
  });
}

// An empty function takes the listener's place.
void uninstall_live_updates() { commit_observer::install({}); }

ProjectCommandNews project_command_news(const shell::Invocation& inv) {
  ProjectCommandNews news;
  for (auto name : kProjectCommands) {
    if (inv.command() == name) news.announce = true;
  }
  if (!news.announce) return news;
  // A missing or non-string projectId still announces, only without an id.
  if (const auto* id = inv.args().value.find("projectId"); id != nullptr && id->is_string()) {
    news.project_id = id->as_string();
  }
  return news;
}

void announce(App& app, const ProjectCommandNews& news) {
  if (news.announce) app.shell().emit_all("project://updated", project_payload(news.project_id));
}

}  // namespace calvorine_lib::host
