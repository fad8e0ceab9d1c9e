/*
 * Carries out the project commands against the registry: creating, renaming, archiving, and
 * changing repositories and upstream projects. Path and name checks that need no registry come
 * first, and the registry work then runs inside with_registry. Two commands reach further:
 * create_project also opens the new ledger and undoes its work when that fails, and
 * archive_project goes on to disconnect outside agents. Failures come back as a StoreError in the
 * result.
 */
#include "project_commands/projects.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "refusal_texts/texts_links.h"

namespace calvorine_lib::commands {

namespace fs = std::filesystem;

namespace {

// Cuts whitespace from both ends and keeps it inside: "  My app \n" has b = 2 and e = 7, so six
// characters, "My app", remain.
std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  // Text of whitespace alone gives an empty string here, which keeps npos out of the length below.
  // Past this line a last character is certain to be found.
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

}  // namespace

// Stops at the first path that fails, so one call reports one problem. An empty list passes.
LinkResult<void> validate_repo_paths(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    std::error_code ec;
    const fs::path p(path);
    const bool exists = fs::exists(p, ec);
    // Has to come before the test of exists: on an error fs::exists returns false, and an
    // unreadable path would be reported as missing.
    if (ec) return std::unexpected(StoreError::other(texts::cannot_read(path, ec.message())));
    if (!exists) return std::unexpected(StoreError::other(texts::repo_path_missing(path)));
    // Asks only that .git exists, not that it is a folder, because in a linked worktree or a
    // submodule git keeps a plain file there.
    const bool git = fs::exists(p / ".git", ec);
    if (ec) return std::unexpected(StoreError::other(texts::cannot_read(path, ec.message())));
    if (!git) return std::unexpected(StoreError::other(texts::not_a_git_repo(path)));
  }
  return {};
}

LinkResult<Project> get_project(AppState& state, const std::string& project_id) {
  return state.with_registry([&](store::Registry& reg) { return store::registry::get_project(reg, project_id); });
}

LinkResult<std::vector<Project>> list_projects(AppState& state) {
  return state.with_registry([](store::Registry& reg) { return store::registry::list_projects(reg); });
}

// Checks the paths, drops repeats, adds the registry rows, then opens the ledger. The project is
// returned only when all of these succeeded.
LinkResult<Project> create_project(AppState& state, const std::string& name, const std::string& key,
                                   const std::vector<std::string>& repo_paths) {
  if (auto ok = validate_repo_paths(repo_paths); !ok) return std::unexpected(std::move(ok).error());
  // The same path twice in one call is added once, as add_project_repos does.
  std::vector<std::string> unique;
  // Keeps the first occurrence and the order: a, b, a becomes a, b. Paths are compared as text, so
  // two spellings of one folder count as two.
  for (const auto& p : repo_paths) {
    if (std::find(unique.begin(), unique.end(), p) == unique.end()) unique.push_back(p);
  }
  auto created = state.with_registry([&](store::Registry& reg) {
    return store::registry::create_project(reg, name, key, unique, store::registry::now_millis());
  });
  if (!created) return created;
  // The callback does nothing; the call is made for the opening itself, so that a ledger that
  // cannot be opened shows now and not at the project's first use.
  auto opened = with_project_ledger(state, created->id, [](sqlite::Connection&) -> LinkResult<void> { return {}; });
  if (!opened) {
    // A project without its ledger is no project: its rows and whatever the ledger's opening left
    // on disk go again.
    auto forgotten = state.with_registry(
        [&](store::Registry& reg) { return store::registry::forget_new_project(reg, created->id); });
    // A failed take-back is only printed, so the caller still gets the opening error that led
    // here.
    if (!forgotten) std::cerr << "could not take back project " << created->id << ": " << forgotten.error().display() << "\n";
    if (auto dir = store::registry::data_dir()) {
      std::error_code ec;
      // The error_code form does not throw, and its result is ignored for the same reason: a
      // leftover folder must not hide the opening error.
      fs::remove_all(calvorine_core::store::paths::DataDir(*dir).project_dir(created->id), ec);
    }
    return std::unexpected(std::move(opened).error());
  }
  return created;
}

// The trimmed name is what gets stored, and a name that trims to nothing is refused before the
// registry is touched.
LinkResult<Project> rename_project(AppState& state, const std::string& project_id, const std::string& name) {
  const std::string clean = trimmed(name);
  if (clean.empty()) return std::unexpected(StoreError::invalid_project_key(std::string(texts::kNameCannotBeEmpty)));
  return state.with_registry(
      [&](store::Registry& reg) -> LinkResult<Project> {
        // CV_TRY leaves the lambda, not the outer function, so a failed lookup becomes the result
        // of with_registry. Checking in the same callback as the rename keeps the two together.
        if (!CV_TRY(store::registry::project_exists(reg, project_id))) {
          return std::unexpected(StoreError::project_not_found(project_id));
        }
        return store::registry::rename_project(reg, project_id, clean);
      });
}

LinkResult<void> archive_project(AppState& state, const std::string& project_id) {
  auto archived =
      state.with_registry([&](store::Registry& reg) { return store::registry::archive_project(reg, project_id); });
  // A project that could not be archived keeps its connections.
  if (!archived) return archived;
  // Outside agents connected to the project lose it with the archiving: the project-wide ones here
  // (their rows go too), a task's when it next calls.
  const auto mcp = state.mcp();
  for (const auto& c : mcp->global_connections_for(project_id)) mcp->disconnect_external(c.id);
  return {};
}

// Changes the registry only; agents that the archiving disconnected are not connected again here.
LinkResult<void> unarchive_project(AppState& state, const std::string& project_id) {
  return state.with_registry(
      [&](store::Registry& reg) { return store::registry::unarchive_project(reg, project_id); });
}

// Drops repeats within this call only; paths the project already holds are left to the registry's
// function.
LinkResult<Project> add_project_repos(AppState& state, const std::string& project_id,
                                      const std::vector<std::string>& repo_paths) {
  if (auto ok = validate_repo_paths(repo_paths); !ok) return std::unexpected(std::move(ok).error());
  // The same path twice in one call is added once.
  std::vector<std::string> unique;
  for (const auto& p : repo_paths) {
    if (std::find(unique.begin(), unique.end(), p) == unique.end()) unique.push_back(p);
  }
  return state.with_registry(
      [&](store::Registry& reg) { return store::registry::add_project_repos(reg, project_id, unique); });
}

// The path is not checked on disk, so a repository whose folder is gone can still be taken off the
// project.
LinkResult<Project> remove_project_repo(AppState& state, const std::string& project_id, const std::string& repo_path) {
  return state.with_registry(
      [&](store::Registry& reg) { return store::registry::remove_project_repo(reg, project_id, repo_path); });
}

// Returns the whole upstream list as it stands after the addition, read in the same registry
// callback. The checks run in order, so when both ids are unknown the error names project_id.
LinkResult<std::vector<UpstreamProject>> add_upstream_project(AppState& state, const std::string& project_id,
                                                              const std::string& upstream_project_id) {
  return state.with_registry([&](store::Registry& reg) -> LinkResult<std::vector<UpstreamProject>> {
    if (project_id == upstream_project_id) return std::unexpected(StoreError::other(std::string(texts::kOwnUpstream)));
    if (!CV_TRY(store::registry::project_exists(reg, project_id))) {
      return std::unexpected(StoreError::project_not_found(project_id));
    }
    if (!CV_TRY(store::registry::project_exists(reg, upstream_project_id))) {
      return std::unexpected(StoreError::project_not_found(upstream_project_id));
    }
    CV_TRY_VOID(store::registry::add_upstream(reg, project_id, upstream_project_id));
    return store::registry::list_upstreams(reg, project_id);
  });
}

LinkResult<std::vector<UpstreamProject>> list_upstream_projects(AppState& state, const std::string& project_id) {
  return state.with_registry([&](store::Registry& reg) -> LinkResult<std::vector<UpstreamProject>> {
    // A project the registry does not hold is no project that relies on none.
    CV_TRY_VOID(store::registry::get_project(reg, project_id));
    return store::registry::list_upstreams(reg, project_id);
  });
}

}  // namespace calvorine_lib::commands
