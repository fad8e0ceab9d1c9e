/*
 * Builds what one agent start needs from registry settings, the task and the push guard's files.
 * run_config_choosing drives it: it picks a configuration name, loads the project variables and
 * the configuration, and then fills a RunConfig step by step. The last steps depend on their
 * order, as the guard's git settings are numbered after the GIT_CONFIG_COUNT found in the
 * variables already placed there. A registry error in the settings, variables or configuration
 * fails the call, while the repository lists and the sandbox flag fall back to empty and off.
 */
#include "agent_programs/run_config.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/push_guard.h"
#include "agent/read_only.h"
#include "tasks/branches.h"
#include "project_commands/git_backstop.h"
#include "registry/projects.h"
#include "registry/registry_settings.h"
#include "util/lists.h"
#include "util/text.h"

namespace calvorine_lib::commands {

namespace {

namespace fs = std::filesystem;
namespace harness = calvorine_machine::harness;
using store::agent_configs::AgentConfig;

struct ProjectAgentSettings {
  std::optional<std::string> harness;
  std::optional<std::string> config;
};

// Both settings are read within one with_registry call, so no change can fall between them and
// pair an old harness with a new configuration.
CmdResult<ProjectAgentSettings> project_agent_settings(AppState& state, const std::string& project_id) {
  return state.with_registry([&](store::Registry& reg) -> CmdResult<ProjectAgentSettings> {
    ProjectAgentSettings s;
    s.harness = CV_TRY(store::registry::get_agent_harness(reg, project_id));
    s.config = CV_TRY(store::registry::get_agent_config(reg, project_id));
    return s;
  });
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

// An optional "+" and then decimal digits only, within 64 bits.
std::optional<std::uint64_t> unsigned_number(std::string_view text) {
  // Just one sign is dropped, so "++2" fails on its second plus and "+" alone on the empty check.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as unsigned overflow would wrap silently. With n at
    // 1844674407370955161 a digit 5 still fits and gives kMax, while a digit 6 lowers the limit to
    // 1844674407370955160 and is refused.
    if (n > (kMax - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// A failed read fences less but lets the run go on, so it reads as no repositories.
std::vector<std::string> repo_list(AppState& state, const std::string& project_id,
                                   store::Result<std::vector<std::string>> (*read)(store::sqlite::Connection&,
                                                                                   const std::string&)) {
  auto paths = state.with_registry([&](store::Registry& reg) { return read(reg, project_id); });
  if (!paths) return {};
  return std::move(paths).value();
}

bool read_only_sandbox_on(AppState& state) {
  auto on = state.with_registry(
      [](store::Registry& reg) { return store::registry::get_app_flag(reg, "read_only_sandbox"); });
  // A failed read counts as off, so the run starts without deny-write paths.
  return on && *on;
}

std::vector<std::string> deny_write_paths(AppState& state, const std::string& project_id, const Harness& harness,
                                          const Task* task) {
  // A program with its own sandbox confines itself.
  if (harness.capabilities().native_sandbox) return {};
  if (!read_only_sandbox_on(state)) return {};
  const auto read_only = repo_list(state, project_id, &store::registry::read_only_repos);
  if (read_only.empty()) return {};
  std::optional<fs::path> workspace;
  if (task) {
    // Without a task, or when its workspace directory cannot be determined, deny_writes is given
    // no workspace.
    if (auto dir = workspace_dir(task->id)) workspace = std::move(dir).value();
  }
  return calvorine_machine::agent::read_only::deny_writes(read_only, workspace);
}

}  // namespace

RunConfig as_run_config(const Harness& harness, const std::optional<AgentConfig>& config) {
  RunConfig rc;
  if (!config) return rc;
  rc.config_name = config->name;
  // A configured home is dropped for a program that cannot take one; the name and variables still
  // apply.
  if (config->home && harness.capabilities().config_home) rc.home = harness::config_home(harness, *config->home);
  for (const auto& var : config->env) {
    std::string name = calvorine_core::util::trim(var.name);
    if (name.empty()) continue;
    // The name is stored trimmed, the value as it is. existing_git_config_count compares names
    // exactly, so it depends on this trim to find a padded GIT_CONFIG_COUNT in a configuration.
    rc.env.emplace_back(std::move(name), var.value);
  }
  return rc;
}

std::uint64_t existing_git_config_count(const EnvPairs& project_env, const EnvPairs& config_env) {
  std::uint64_t count = 0;
  for (const auto* env : {&project_env, &config_env}) {
    for (const auto& [name, value] : *env) {
      if (name != "GIT_CONFIG_COUNT") continue;
      // An unreadable value leaves the earlier count standing: a project's "2" followed by a
      // configuration's "x" gives 2, followed by "0" it gives 0.
      if (auto n = unsigned_number(calvorine_core::util::trim(value))) count = *n;
    }
  }
  return count;
}

EnvPairs push_guard_env(AppState& state, const std::string& project_id, std::uint64_t git_count) {
  namespace push_guard = calvorine_machine::agent::push_guard;
  namespace read_only = calvorine_machine::agent::read_only;

  const auto pushed = repo_list(state, project_id, &store::registry::push_guarded_repos);
  const auto read_only_paths = repo_list(state, project_id, &store::registry::read_only_repos);
  std::vector<std::string> guarded;
  for (const auto* list : {&pushed, &read_only_paths}) {
    for (const auto& path : *list) {
      // A repository can be in both lists but must get one backstop, so the lists are merged
      // without duplicates, push-guarded paths first.
      if (!calvorine_core::util::contains(guarded, path)) guarded.push_back(path);
    }
  }
  if (guarded.empty()) return {};

  auto data_dir = core_data_dir();
  // Without a data directory there is nowhere to write the backstops, so the run gets no git
  // settings.
  if (!data_dir) return {};
  const fs::path guard_dir = fs::path(*data_dir) / "push-guard";
  std::optional<fs::path> hooks;
  if (!read_only_paths.empty()) hooks = read_only::hooks_dir(guard_dir);

  std::vector<push_guard::GuardedRepo> written;
  for (const auto& path : guarded) {
    std::optional<fs::path> repo_hooks;
    // Only read-only repositories are given the hooks directory; one that is just push-guarded
    // passes none.
    if (hooks && calvorine_core::util::contains(read_only_paths, path)) repo_hooks = hooks;
    auto guard = write_git_backstop(path, guard_dir, repo_hooks);
    if (!guard) {
      std::cerr << "push guard: " << path << " is not a git checkout here; only the hook guards it\n";
      // One failure does not cost the others their guard: of three repositories with the second
      // failing, session_env still gets two.
      continue;
    }
    written.push_back(std::move(*guard));
  }
  return push_guard::session_env(written, git_count);
}

CmdResult<RunConfig> run_config_choosing(AppState& state, const std::string& project_id, const Harness& harness,
                                         const Task* task, const std::optional<std::string>& config_name) {
  // Kept apart from `chosen`, because only a name given by the caller may fail the run when it is
  // not found below.
  std::optional<std::string> explicit_name;
  if (config_name) {
    std::string trimmed = calvorine_core::util::trim(*config_name);
    if (!trimmed.empty()) explicit_name = std::move(trimmed);
  }

  const ProjectAgentSettings settings = CV_TRY(project_agent_settings(state, project_id));
  std::optional<std::string> chosen = explicit_name;
  if (!chosen) {
    chosen = harness::resolve_config_name(harness.id(), task ? task->agent_config : std::nullopt,
                                          task ? task->harness : std::nullopt, settings.config, settings.harness);
  }

  store::registry::ProjectEnv env = CV_TRY(
      state.with_registry([&](store::Registry& reg) { return store::registry::project_env(reg, project_id); }));
  if (!env.conflicts.empty()) {
    std::cerr << "env: two repos of project " << project_id << " declare " << joined(env.conflicts)
              << " with different values; the later repo's value is the one the run gets\n";
  }

  std::optional<AgentConfig> config;
  if (chosen) {
    // The lookup takes name and harness id together, so a name that exists just for another
    // harness counts as missing.
    const std::string harness_text(harness::to_string(harness.id()));
    config = CV_TRY(state.with_registry(
        [&](store::Registry& reg) { return store::agent_configs::get(reg, *chosen, harness_text); }));
    if (!config && explicit_name) {
      return std::unexpected(StoreError::other("there is no " + std::string(harness.display_name()) +
                                               " agent config named \u201c" + *explicit_name +
                                               "\u201d on this machine"));
    }
  }

  RunConfig rc = as_run_config(harness, config);
  rc.project_env = std::move(env.vars);
  // Must wait until both variable lists are in place. With a count of 2 the environment already
  // holds entries 0 and 1, so the guard's settings start at 2; a count taken too early would
  // number them over those entries.
  const std::uint64_t count = existing_git_config_count(rc.project_env, rc.env);
  rc.guard_env = push_guard_env(state, project_id, count);
  rc.read_only_repos = deny_write_paths(state, project_id, harness, task);
  // The full repository list is read only when some path is denied; otherwise it stays empty.
  if (!rc.read_only_repos.empty()) rc.repositories = repo_list(state, project_id, &store::registry::repo_paths_for);
  return rc;
}

}  // namespace calvorine_lib::commands
