/*
 * Compares the repository names found in a cloud project's ledger with the checkouts this machine
 * knows, and gives one verdict per name. The registry supplies the cloud binding and the bound
 * paths, the ledger supplies the names with their mention counts and the shared remotes. Origins
 * are then looked up for the bound folders that carry a referenced name, and for other projects'
 * folders only when a name is still unbound. The decision itself is a function of those lists, so
 * it needs neither lock nor git process.
 */
#include "project_commands/repo_expectations.h"

#include <algorithm>
#include <set>

#include "git/remotes.h"
#include "git/runner.h"
#include "refusal_texts/texts_links.h"
#include "json/record.h"
#include "lib/app.h"
#include "lib/blocking.h"
#include "store/events.h"
#include "registry/projects.h"
#include "store/settings.h"

namespace calvorine_core::json {
using calvorine_lib::commands::RepoCandidate;
using calvorine_lib::commands::RepoExpectation;
template <>
constexpr auto record<RepoCandidate> =
    record_def("RepoCandidate", field("path", &RepoCandidate::path), field("folderName", &RepoCandidate::folder_name),
               field("remoteUrl", &RepoCandidate::remote_url), field("matchedBy", &RepoCandidate::matched_by));
template <>
constexpr auto record<RepoExpectation> = record_def(
    "RepoExpectation", field("name", &RepoExpectation::name), field("mentions", &RepoExpectation::mentions),
    field("boundPath", &RepoExpectation::bound_path), field("boundRemote", &RepoExpectation::bound_remote),
    field("sharedRemote", &RepoExpectation::shared_remote), field("candidates", &RepoExpectation::candidates),
    field("status", &RepoExpectation::status), field("warning", &RepoExpectation::warning));
}  // namespace calvorine_core::json

namespace calvorine_lib::commands {

CALVORINE_JSON_RECORD_IMPL(RepoCandidate)
CALVORINE_JSON_RECORD_IMPL(RepoExpectation)

namespace git = calvorine_machine::git;

namespace {

std::string q(std::string_view s) { return "\"" + std::string(s) + "\""; }

std::string bound_elsewhere(const std::string& name, const std::string& origin, const std::string& shared) {
  return "The folder bound as " + q(name) + " is a checkout of " + origin + ", but this project says " + q(name) +
         " is " + shared + ". References will point at the wrong code, and a cloud machine would work on " + shared + ".";
}
// The case without a shared remote: only the repository name inside the origin speaks against the
// folder, which is weaker evidence, so the text is conditional.
std::string bound_other_name(const std::string& name, const std::string& origin, const std::string& repo) {
  return "The folder bound as " + q(name) + " is a checkout of " + origin + ", which is a repo called " + q(repo) +
         ". If that isn't what your teammates mean by " + q(name) + ", references will point at the wrong code.";
}
std::string nothing_here(const std::string& name) {
  return "This project's history refers to a repo called " + q(name) +
         ", and nothing on this machine is a checkout of it. Clone it into a folder named " + q(name) +
         " and bind it, or references to it will stay Stale.";
}
std::string checkout_by_name(const std::string& name, const std::string& path) {
  return "This project's history refers to a repo called " + q(name) + ", which isn't bound here. There's a checkout at " +
         path + " \u2014 bind it, or references to " + q(name) + " will show as Stale.";
}
std::string checkout_by_remote(const std::string& name, const std::string& path, const std::string& folder) {
  return "Your checkout of " + q(name) + " is at " + path + ", in a folder called " + q(folder) +
         ". Calvorine identifies a repo by its folder name, so binding it as it stands leaves every reference to " +
         q(name) + " permanently Stale. Rename the folder to " + q(name) +
         " (or clone it again under that name) and bind it.";
}

// Turns an empty origin into none, so that reconcile_repo has a single form of "unknown" to test
// for.
Checkout checkout_of(const std::string& path) {
  auto origin = git::origin_url(path);
  if (origin && origin->empty()) origin.reset();
  return Checkout{folder_name_of(path), path, std::move(origin)};
}

}  // namespace

std::string folder_name_of(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  if (!name.empty()) return name;
  // "a/b/" names "b", as its last real component.
  const std::string trimmed = std::filesystem::path(path).parent_path().filename().string();
  // Reached with an empty name for "/" and for an empty path, where neither step yields a
  // component.
  return trimmed.empty() ? "repo" : trimmed;
}

// Folds by hand, so the result does not depend on the locale: "API" matches "api", while letters
// outside ASCII must agree byte for byte.
bool repo_names_match(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// A bound folder of the right name settles the matter: the pool is not looked at and the
// candidates stay empty. Otherwise the status is "missing", and the warning follows from the best
// candidate.
RepoExpectation reconcile_repo(const std::string& name, std::uint64_t mentions,
                               const std::optional<std::string>& shared_remote, const std::vector<Checkout>& bound,
                               const std::vector<Checkout>& pool) {
  RepoExpectation out;
  out.name = name;
  out.mentions = mentions;
  out.shared_remote = shared_remote;
  // The first match decides, so of two bound folders with the same name the one earlier in the
  // project's path order is judged.
  const auto here = std::find_if(bound.begin(), bound.end(),
                                 [&](const Checkout& c) { return repo_names_match(c.folder_name, name); });
  if (here != bound.end()) {
    out.bound_path = here->path;
    out.bound_remote = here->origin_url;
    // With both remotes known, they are compared directly and the name inside the origin no longer
    // counts. With an origin alone, its repository name must match: a folder "api" whose origin
    // names "billing" gets a warning. With no origin there is nothing to compare, and the status
    // becomes "ok".
    if (here->origin_url && shared_remote) {
      if (!git::same_remote(*here->origin_url, *shared_remote)) {
        out.warning = bound_elsewhere(name, *here->origin_url, *shared_remote);
      }
    } else if (here->origin_url) {
      const auto repo = git::remote_repo_name(*here->origin_url);
      // An origin from which no repository name can be read gives no warning.
      if (repo && !repo_names_match(*repo, name)) out.warning = bound_other_name(name, *here->origin_url, *repo);
    }
    out.status = out.warning ? "warning" : "ok";
    return out;
  }
  std::vector<RepoCandidate> by_name;
  std::vector<RepoCandidate> by_remote;
  for (const Checkout& c : pool) {
    // The continue keeps a checkout that matches in both ways from being listed twice.
    if (repo_names_match(c.folder_name, name)) {
      by_name.push_back({c.path, c.folder_name, c.origin_url, "name"});
      continue;
    }
    if (!c.origin_url) continue;
    // A known shared remote is the only test for a folder with another name. Without one, the
    // repository name inside the origin decides: for the name "api", a folder "backend" whose
    // origin names "api" becomes a "remote" candidate.
    const bool same = shared_remote ? git::same_remote(*c.origin_url, *shared_remote) : [&] {
      const auto repo = git::remote_repo_name(*c.origin_url);
      return repo && repo_names_match(*repo, name);
    }();
    if (same) by_remote.push_back({c.path, c.folder_name, c.origin_url, "remote"});
  }
  // Name matches go in front, and the choice of warning below relies on it: the front entry says
  // "remote" only when no folder matched by name. One match of each kind therefore yields the
  // checkout_by_name text, with both still offered as candidates.
  out.candidates = std::move(by_name);
  out.candidates.insert(out.candidates.end(), by_remote.begin(), by_remote.end());
  if (out.candidates.empty()) {
    out.warning = nothing_here(name);
  } else if (out.candidates.front().matched_by == "name") {
    out.warning = checkout_by_name(name, out.candidates.front().path);
  } else {
    out.warning = checkout_by_remote(name, out.candidates.front().path, out.candidates.front().folder_name);
  }
  out.status = "missing";
  return out;
}

// Locks are taken per step and no origin is looked up inside a callback, so slow git calls do not
// hold up other users of the state. The project can change between two steps, since the lock is
// free there.
CmdResult<std::vector<RepoExpectation>> project_repo_expectations(AppState& state, const std::string& project_id) {
  // Steps 1 and 2: the cloud binding, then the project with its paths in position order.
  const auto binding = CV_TRY(state.with_registry([&](store::Registry& reg) -> CmdResult<bool> {
    // Asked first so that an unknown id is refused, and is not mistaken for a project without a
    // cloud binding, which answers with an empty list.
    if (!CV_TRY(store::registry::project_exists(reg, project_id))) {
      return std::unexpected(StoreError::project_not_found(project_id));
    }
    return CV_TRY(store::registry::get_cloud_binding(reg, project_id)).has_value();
  }));
  if (!binding) return std::vector<RepoExpectation>{};
  const auto project =
      CV_TRY(state.with_registry([&](store::Registry& reg) { return store::registry::get_project(reg, project_id); }));

  using Referenced = std::vector<std::pair<std::string, std::uint64_t>>;
  std::vector<calvorine_core::domain::RepoBinding> bindings;
  // Names and bindings are read in one visit to the ledger. The callback can return only one of
  // them, so the bindings leave through the captured variable.
  const Referenced referenced = CV_TRY(with_checked_ledger(state, project_id, [&](sqlite::Connection& c) -> CmdResult<Referenced> {
    Referenced names = CV_TRY(calvorine_core::store::events::referenced_repos(c));
    bindings = CV_TRY(calvorine_core::store::events::project_config(c)).repos;
    return names;
  }));
  if (referenced.empty()) return std::vector<RepoExpectation>{};

  auto named = [&](const std::string& folder) {
    return std::any_of(referenced.begin(), referenced.end(),
                       [&](const auto& r) { return repo_names_match(r.first, folder); });
  };
  std::vector<Checkout> bound;
  for (const auto& path : project.repo_paths) {
    // Filtering by folder name first saves an origin lookup for each bound folder that no
    // reference mentions.
    if (named(folder_name_of(path))) bound.push_back(checkout_of(path));
  }
  const bool all_bound = std::all_of(referenced.begin(), referenced.end(), [&](const auto& r) {
    return std::any_of(bound.begin(), bound.end(), [&](const Checkout& c) { return repo_names_match(c.folder_name, r.first); });
  });
  std::vector<Checkout> pool;
  // When each name has its bound folder, reconcile_repo never reads the pool, so the lookups
  // across other projects are skipped.
  if (!all_bound) {
    const auto projects =
        CV_TRY(state.with_registry([](store::Registry& reg) { return store::registry::list_projects(reg); }));
    // Starting from this project's own paths leaves only folders of other projects, and the set
    // lets each path in once. Paths are compared as text, so two spellings of one folder count as
    // two.
    std::set<std::string> seen(project.repo_paths.begin(), project.repo_paths.end());
    std::vector<std::string> paths;
    for (const auto& other : projects) {
      for (const auto& path : other.repo_paths) {
        if (seen.insert(path).second) paths.push_back(path);
      }
    }
    for (const auto& path : paths) pool.push_back(checkout_of(path));
  }

  std::vector<RepoExpectation> out;
  out.reserve(referenced.size());
  for (const auto& [name, mentions] : referenced) {
    std::optional<std::string> shared;
    // Names are matched without regard to ASCII case here too; a name with no binding in the
    // project's configuration goes on without a shared remote.
    const auto b = std::find_if(bindings.begin(), bindings.end(),
                                [&](const auto& rb) { return repo_names_match(rb.name, name); });
    if (b != bindings.end()) shared = b->remote;
    out.push_back(reconcile_repo(name, mentions, shared, bound, pool));
  }
  return out;
}

namespace cmd {
CmdResult<std::vector<RepoExpectation>> project_repo_expectations(App& app, std::string project_id) {
  // The lambda refers to this call's parameters, so it must have finished before the function
  // returns.
  return bindings::blocking(&texts::read_interrupted,
                            [&] { return commands::project_repo_expectations(app.state(), project_id); });
}
}  // namespace cmd

}  // namespace calvorine_lib::commands
