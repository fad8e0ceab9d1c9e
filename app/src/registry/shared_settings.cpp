/*
 * Carries a project's shared settings between the registry's local copy and the configuration read
 * from the ledger. Towards the ledger, read_local collects the registry side, gather_repo_facts
 * asks git about its repositories, and adopt appends what is still unmentioned there. Towards the
 * registry, apply_to_registry writes what the configuration mentions. A setting mentioned without
 * a value still counts as mentioned, so adopt does not put a local value in its place.
 */
#include "registry/shared_settings.h"

#include <algorithm>
#include <chrono>

#include "git/runner.h"
#include "registry/circuits.h"
#include "registry/projects.h"
#include "registry/registry_settings.h"
#include "util/text.h"

#include "store/settings.h"  // the ledger side: the project stream's fold and its setters

namespace calvorine_lib::store::project_config {

namespace events = calvorine_core::store::events;
using calvorine_core::util::trim;

namespace {

// Given to each git call, not to the whole gathering: gather_repo_facts makes up to four calls for
// one repository, so one slow repository can take about a minute.
constexpr std::chrono::seconds kGitTimeout{15};

// git in `dir`, never prompting; the trimmed standard output on success.
std::optional<std::string> git_in(const std::string& dir, std::vector<std::string> args) {
  calvorine_machine::git::GitOptions options;
  options.network = true;
  options.timeout = kGitTimeout;
  auto ran = calvorine_machine::git::git_with(dir, args, options);
  if (!ran) return std::nullopt;
  return std::move(*ran);
}

// Digits with an optional leading plus, 0 to 255.
std::optional<std::uint8_t> parse_threshold(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // The length is checked after the plus is gone, so "+255" passes while "0007" and a lone "+" do
  // not. Three digits make at most 999, so the sum below cannot overflow before the range check.
  if (text.empty() || text.size() > 3) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

// The last component of a registered path, as the binding's name; empty when it has none.
std::string repo_name(const std::string& path) {
  // "/work/app//" gives "app", and a path without a slash is its own name. The root "/" gives an
  // empty name, which adopt skips.
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const auto cut = p.rfind('/');
  std::string name(cut == std::string_view::npos ? p : p.substr(cut + 1));
  if (name == "/" || name == ".." || name == ".") return {};
  return name;
}

}  // namespace

std::optional<std::string> circuit_name(sqlite::Connection& registry, const std::string& circuit_id) {
  auto stored = circuits::get(registry, circuit_id);
  if (!stored || !*stored) return std::nullopt;
  return (*stored)->circuit.name;
}

// A failed read of a setting or of the project ends the whole call, while a circuit whose name
// cannot be read keeps its id and merely lacks the name.
Result<LocalSharedConfig> read_local(sqlite::Connection& registry, const std::string& project_id) {
  LocalSharedConfig local;
  if (auto id = CV_TRY(registry::get_default_circuit(registry, project_id))) {
    local.default_circuit = DefaultCircuitRef{*id, circuit_name(registry, *id)};
  }
  local.agent_model = CV_TRY(registry::get_agent_model(registry, project_id));
  local.rebase_model = CV_TRY(registry::get_rebase_model(registry, project_id));
  local.auto_accept_threshold = CV_TRY(registry::get_auto_accept_threshold(registry, project_id));
  const registry::Project project = CV_TRY(registry::get_project(registry, project_id));
  for (const auto& path : project.repo_paths) {
    // Deliberately not CV_TRY: a base branch that cannot be read leaves that one repository
    // without a branch and the rest of the list intact.
    auto branch = registry::get_repo_base_branch(registry, project_id, path);
    local.repos.push_back(LocalRepo{path, branch ? *branch : std::nullopt});
  }
  return local;
}

// A setting the configuration does not mention is left as the registry has it. The writes run one
// after another with no transaction here, so an error leaves the earlier ones in place unless the
// caller holds one.
Result<void> apply_to_registry(sqlite::Connection& registry, const std::string& project_id,
                               const ProjectConfig& config) {
  if (config.mentions("agent_model")) {
    CV_TRY_VOID(registry::set_agent_model(registry, project_id, config.setting("agent_model")));
  }
  if (config.mentions("rebase_model")) {
    CV_TRY_VOID(registry::set_rebase_model(registry, project_id, config.setting("rebase_model")));
  }
  if (config.mentions("auto_accept_threshold")) {
    const auto text = config.setting("auto_accept_threshold");
    // Text that parse_threshold refuses, such as "300", is passed on as no value, just like an
    // explicit absence.
    CV_TRY_VOID(registry::set_auto_accept_threshold(registry, project_id,
                                                    text ? parse_threshold(*text) : std::nullopt));
  }
  if (config.default_circuit_mentioned) {
    std::optional<std::string> id;
    if (config.default_circuit) id = config.default_circuit->circuit_id;
    CV_TRY_VOID(registry::set_default_circuit(registry, project_id, id));
  }
  return {};
}

std::vector<RepoFacts> gather_repo_facts(const LocalSharedConfig& local) {
  std::vector<RepoFacts> out;
  for (const auto& repo : local.repos) {
    RepoFacts facts;
    facts.path = repo.path;
    // For a path that is no repository the other facts stay empty, and adopt publishes no binding
    // for it.
    facts.is_repo = git_in(repo.path, {"rev-parse", "--git-dir"}).has_value();
    if (facts.is_repo) {
      auto url = git_in(repo.path, {"remote", "get-url", "origin"});
      if (url && !url->empty()) facts.origin_url = std::move(url);
      facts.default_branch = "main";
      // Git has this ref only when it has recorded which branch origin's HEAD points to. Otherwise
      // the checked-out branch is asked for; a detached checkout answers "HEAD", which is no
      // branch name, so "main" stays.
      auto head = git_in(repo.path, {"symbolic-ref", "--short", "refs/remotes/origin/HEAD"});
      if (head && !head->empty()) {
        facts.default_branch = head->substr(head->rfind('/') == std::string::npos ? 0 : head->rfind('/') + 1);
      } else if (auto current = git_in(repo.path, {"rev-parse", "--abbrev-ref", "HEAD"});
                 current && !current->empty() && *current != "HEAD") {
        facts.default_branch = *current;
      }
    }
    out.push_back(std::move(facts));
  }
  return out;
}

// Values unset on this machine are not published, so an absence here never reads as an explicit
// clearing in the stream.
Result<ProjectConfig> adopt(sqlite::Connection& ledger, const LocalSharedConfig& local,
                            const std::vector<RepoFacts>& facts, std::int64_t now) {
  ProjectConfig config = CV_TRY(events::project_config(ledger));
  bool appended = false;
  if (local.agent_model && !config.mentions("agent_model")) {
    CV_TRY_VOID(events::set_project_setting(ledger, "agent_model", local.agent_model, now));
    appended = true;
  }
  if (local.rebase_model && !config.mentions("rebase_model")) {
    CV_TRY_VOID(events::set_project_setting(ledger, "rebase_model", local.rebase_model, now));
    appended = true;
  }
  if (local.auto_accept_threshold && !config.mentions("auto_accept_threshold")) {
    // Stored as decimal text, 200 as "200", the form parse_threshold reads back in
    // apply_to_registry.
    CV_TRY_VOID(events::set_project_setting(ledger, "auto_accept_threshold",
                                            std::to_string(*local.auto_accept_threshold), now));
    appended = true;
  }
  if (!config.default_circuit_mentioned && local.default_circuit) {
    CV_TRY_VOID(events::set_default_circuit(ledger, local.default_circuit->circuit_id, local.default_circuit->name, now));
    appended = true;
  }
  for (const auto& repo : local.repos) {
    const std::string name = repo_name(repo.path);
    if (name.empty() || config.repo(name)) continue;
    auto fact = std::find_if(facts.begin(), facts.end(), [&](const RepoFacts& f) { return f.path == repo.path; });
    // Facts are matched by the exact path, so they must come from the same `local`; a path without
    // a fact is skipped.
    if (fact == facts.end() || !fact->is_repo) continue;
    // A branch configured on this machine goes before what git reported.
    const std::string branch = repo.base_branch ? *repo.base_branch : fact->default_branch;
    CV_TRY_VOID(events::set_repo_binding(ledger, name, fact->origin_url, branch, now));
    appended = true;
  }
  // With nothing appended, the configuration read at the start still holds; otherwise it is read
  // again so that the result includes the new events.
  if (!appended) return config;
  return events::project_config(ledger);
}

}  // namespace calvorine_lib::store::project_config
