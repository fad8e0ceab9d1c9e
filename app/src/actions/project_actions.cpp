#include "actions/project_actions.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <system_error>

#include "json/value.h"
#include "lib/app.h"
#include "registry/allowed_commands.h"
#include "store/paths.h"
#include "registry/projects.h"
#include "text/utf8.h"
#include "util/text.h"
#include "util/uuid.h"

namespace calvorine_lib::commands {

namespace fs = std::filesystem;
namespace acts = store::actions;
namespace json = calvorine_core::json;

namespace {

std::int64_t limit_of(std::optional<std::uint32_t> limit) { return limit.value_or(kDefaultRunLimit); }

std::string not_one_of_the_repos(const std::string& repo) { return repo + " is not one of this project's repos"; }

}  // namespace

CmdResult<std::vector<Action>> list_project_actions(AppState& state, const std::string& project_id) {
  return state.with_registry([&](store::Registry& reg) -> CmdResult<std::vector<Action>> {
    // A project the registry does not hold is no project without actions.
    CV_TRY_VOID(store::registry::get_project(reg, project_id));
    return acts::list(reg, project_id);
  });
}

CmdResult<std::vector<Action>> task_actions(AppState& state, const std::string& project_id) {
  auto all = CV_TRY(list_project_actions(state, project_id));
  std::erase_if(all, [](const Action& a) { return a.mode != acts::ActionMode::Worktree; });
  return all;
}

CmdResult<Action> upsert_project_action(AppState& state, const std::string& project_id, Action action) {
  const auto project =
      CV_TRY(state.with_registry([&](store::Registry& reg) { return store::registry::get_project(reg, project_id); }));
  const auto& paths = project.repo_paths;
  if (std::find(paths.begin(), paths.end(), action.repo) == paths.end()) {
    return std::unexpected(StoreError::other(not_one_of_the_repos(action.repo)));
  }
  if (calvorine_core::util::trim(action.id).empty()) action.id = calvorine_core::util::new_uuid_v4();
  const std::int64_t now = now_millis();
  CV_TRY_VOID(state.with_registry([&](store::Registry& reg) -> CmdResult<void> {
    CV_TRY_VOID(acts::upsert(reg, project_id, action, now));
    // The person wrote this action here, so it may run here as it stands (its command, variables,
    // ground and repository); an agent's action never passes this way.
    CV_TRY_VOID(store::registry::allow_command(reg, action.command));
    return store::registry::allow_command(reg, acts::consent_text(action));
  }));
  return action;
}

CmdResult<void> delete_project_action(AppState& state, const std::string& project_id, const std::string& action_id) {
  return state.with_registry([&](store::Registry& reg) { return acts::remove(reg, project_id, action_id); });
}

CmdResult<std::vector<ActionRun>> list_action_runs(AppState& state, const std::string& project_id,
                                                   const std::optional<std::string>& action_id,
                                                   std::optional<std::uint32_t> limit) {
  return state.with_registry(
      [&](store::Registry& reg) { return acts::list_runs(reg, project_id, action_id, limit_of(limit)); });
}

CmdResult<std::vector<ActionRun>> list_task_action_runs(AppState& state, const std::string& task_id,
                                                        std::optional<std::uint32_t> limit) {
  return state.with_registry([&](store::Registry& reg) { return acts::list_task_runs(reg, task_id, limit_of(limit)); });
}

std::optional<std::string> read_run_log_file(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  if (size > kRunLogLimit) {
    in.seekg(static_cast<std::streamoff>(size - kRunLogLimit));
    if (!in) return std::nullopt;
    text = kRunLogTruncated;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  text += calvorine_index::text::lossy_utf8(bytes);
  return text;
}

CmdResult<std::string> read_action_run_log(AppState& state, const std::string& run_id) {
  const auto dir = CV_TRY(core_data_dir());
  // Only an id in the form runs are given names a file; anything else is looked up in the registry alone.
  if (calvorine_core::store::paths::is_uuid_text(run_id)) {
    if (auto path = acts::run_log_path(dir, run_id)) {
      if (auto text = read_run_log_file(path->string()); text && !calvorine_core::util::trim(*text).empty()) {
        return *text;
      }
    }
  }
  auto run = CV_TRY(state.with_registry([&](store::Registry& reg) { return acts::get_run(reg, run_id); }));
  return run ? run->output_tail : std::string();
}

void notify_actions_updated(App& app, const std::string& project_id) {
  app.shell().emit_all("actions://updated", json::Value::object({{"projectId", json::Value(project_id)}}));
}

void heal_action_repos(App& app, const std::string& project_id) {
  auto healed =
      app.state().with_registry([&](store::Registry& reg) { return acts::heal_repos(reg, project_id); });
  if (!healed) {
    std::cerr << "could not re-point the actions of " << project_id << ": " << healed.error().display() << "\n";
    return;
  }
  if (*healed > 0) notify_actions_updated(app, project_id);
}

namespace cmd {

CmdResult<std::vector<Action>> list_project_actions(App& app, std::string project_id) {
  return commands::list_project_actions(app.state(), project_id);
}
CmdResult<std::vector<Action>> task_actions(App& app, std::string project_id) {
  return commands::task_actions(app.state(), project_id);
}
CmdResult<Action> upsert_project_action(App& app, std::string project_id, Action action) {
  auto stored = commands::upsert_project_action(app.state(), project_id, std::move(action));
  if (stored) notify_actions_updated(app, project_id);
  return stored;
}
CmdResult<void> delete_project_action(App& app, std::string project_id, std::string action_id) {
  auto deleted = commands::delete_project_action(app.state(), project_id, action_id);
  if (deleted) notify_actions_updated(app, project_id);
  return deleted;
}
CmdResult<std::vector<ActionRun>> list_action_runs(App& app, std::string project_id,
                                                   std::optional<std::string> action_id,
                                                   std::optional<std::uint32_t> limit) {
  return commands::list_action_runs(app.state(), project_id, action_id, limit);
}
CmdResult<std::vector<ActionRun>> list_task_action_runs(App& app, std::string task_id,
                                                        std::optional<std::uint32_t> limit) {
  return commands::list_task_action_runs(app.state(), task_id, limit);
}
CmdResult<std::string> read_action_run_log(App& app, std::string run_id) {
  return commands::read_action_run_log(app.state(), run_id);
}

}  // namespace cmd

}  // namespace calvorine_lib::commands
