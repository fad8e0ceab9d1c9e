/*
 * Runs the house-rule commands between the registry and the repository files. Registry steps run
 * inside `with_registry` and hand back copies, so that looking at the disk or writing a file
 * happens between those calls. Adding and restoring share one path and differ by a single flag.
 * Writing rules to a repository reads the project and its rules, filters them, writes the file and
 * only then records the rules' new home.
 */
#include "house_rules/commands.h"

#include <algorithm>
#include <filesystem>

#include "house_rules/rules.h"
#include "registry/projects.h"
#include "util/clock.h"

namespace calvorine_lib::house_rules {

using commands::StoreError;
using store::house_rules::HouseRuleHome;

namespace {

CmdResult<calvorine_machine::project::Project> project_of(AppState& state, const std::string& project_id) {
  return state.with_registry([&](store::Registry& reg) -> CmdResult<calvorine_machine::project::Project> {
    return CV_TRY(store::registry::get_project(reg, project_id));
  });
}

// The project check and the write share one registry call, so the project cannot go away between
// them under the state's lock.
CmdResult<HouseRule> store_rule(AppState& state, const std::string& project_id, HouseRule rule, bool restoring) {
  const std::int64_t now = calvorine_core::util::now_ms();
  return state.with_registry([&](store::Registry& reg) -> CmdResult<HouseRule> {
    // A rule kept for a project that is not there would never show anywhere.
    CV_TRY(store::registry::get_project(reg, project_id));
    CV_TRY_VOID(store::house_rules::write(reg, project_id, rule, now, restoring));
    return rule;
  });
}

}  // namespace

void write_json(std::string& out, const HouseRuleRow& row) {
  // The step below relies on this text ending in the object's closing brace, with at least one key
  // before it, because the flag starts with a comma: {"id":"r1"} becomes {"id":"r1","stale":true}.
  store::house_rules::write_json(out, row.rule);
  // The rule's own object, with the flag added as its last key.
  out.pop_back();
  out += row.stale ? ",\"stale\":true}" : ",\"stale\":false}";
}

CmdResult<std::vector<HouseRuleRow>> list_house_rules(AppState& state, const std::string& project_id) {
  // An unknown project ends the command here, before its rules are read.
  const auto project = CV_TRY(project_of(state, project_id));
  const auto rules = CV_TRY(state.with_registry([&](store::Registry& reg) -> CmdResult<std::vector<HouseRule>> {
    return CV_TRY(store::house_rules::list(reg, project_id));
  }));
  // The disk is looked at after the lock is released.
  const std::vector<RepoRoot> roots = repo_roots(project);
  std::vector<HouseRuleRow> out;
  out.reserve(rules.size());
  for (const HouseRule& rule : rules) out.push_back({rule, scope_is_stale(rule, roots)});
  return out;
}

CmdResult<HouseRule> upsert_house_rule(AppState& state, const std::string& project_id, HouseRule rule) {
  return store_rule(state, project_id, std::move(rule), false);
}

CmdResult<HouseRule> restore_house_rule(AppState& state, const std::string& project_id, HouseRule rule) {
  return store_rule(state, project_id, std::move(rule), true);
}

CmdResult<void> delete_house_rule(AppState& state, const std::string& id) {
  return state.with_registry([&](store::Registry& reg) -> CmdResult<void> {
    CV_TRY_VOID(store::house_rules::remove(reg, id));
    return {};
  });
}

CmdResult<std::string> write_house_rules_to_repo(AppState& state, const std::string& project_id,
                                                 const std::string& repo, const std::string& file_name) {
  // Only these two names: the file lands at the repository's root and nowhere else.
  if (file_name != "CLAUDE.md" && file_name != "AGENTS.md") {
    return std::unexpected(StoreError::other("house rules can be written to CLAUDE.md or AGENTS.md only"));
  }
  const auto project = CV_TRY(project_of(state, project_id));
  const std::vector<RepoRoot> roots = repo_roots(project);
  // Names come from the last path component, so two repositories can share one; the first in the
  // project's order is taken.
  const auto root = std::find_if(roots.begin(), roots.end(), [&](const RepoRoot& r) { return r.name == repo; });
  if (root == roots.end()) {
    return std::unexpected(StoreError::other("this project has no repo named \"" + repo + "\""));
  }
  const auto rules = CV_TRY(state.with_registry([&](store::Registry& reg) -> CmdResult<std::vector<HouseRule>> {
    return CV_TRY(store::house_rules::list(reg, project_id));
  }));
  const std::vector<std::string> names = root_names(roots);
  std::vector<HouseRule> chosen;
  for (const HouseRule& rule : rules) {
    // Rules that already live in the file are chosen again, since the block is replaced whole and
    // would otherwise lose them.
    if (exportable_to_repo(rule, names, repo)) chosen.push_back(rule);
  }
  if (chosen.empty()) {
    return std::unexpected(StoreError::other("no accepted rules apply to " + repo +
                                             " alone — a rule that also fires in another repo keeps its prompt home"));
  }
  const std::filesystem::path file = std::filesystem::path(root->path) / file_name;
  // The file comes before the registry: if this write fails, the rules keep their prompt home and
  // agents still get them through `prompt_section`.
  if (auto written = write_rules_block(file, render_rules_block(chosen)); !written) {
    return std::unexpected(StoreError::other("could not write " + file.string() + ": " + written.error().message()));
  }
  const std::int64_t now = calvorine_core::util::now_ms();
  CV_TRY_VOID(state.with_registry([&](store::Registry& reg) -> CmdResult<void> {
    for (HouseRule& rule : chosen) {
      // A repeated export stores nothing for rules moved earlier. Once a rule's home is the
      // repository, `prompt_section` leaves it out.
      if (rule.home != HouseRuleHome::Prompt) continue;
      rule.home = HouseRuleHome::Repo;
      CV_TRY_VOID(store::house_rules::write(reg, project_id, rule, now, false));
    }
    return {};
  }));
  return file.string();
}

}  // namespace calvorine_lib::house_rules
