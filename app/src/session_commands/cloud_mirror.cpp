/*
 * Moves task branches between local checkouts and the cloud mirror: seeds the mirror, fetches a
 * task's branch from it, retires the branches of finished tasks, and reports and acknowledges
 * fetched work awaiting review. Each command loads the project record, walks its repository paths,
 * and names a repository to the service by its folder name. The control plane hands out a
 * credential per repository, with which git then talks to the mirror. Most calls renew an expired
 * token through with_mirror_client; seeding has a retry of its own, since one attempt spans
 * several calls.
 */
#include "session_commands/cloud_mirror.h"

#include <algorithm>
#include <iostream>

#include "git/cloud_marks.h"
#include "project/task_branch.h"
#include "project_commands/repo_expectations.h"
#include "registry/projects.h"
#include "registry/registry.h"
#include "session_commands/branch_owner.h"
#include "session_commands/cloud.h"
#include "store/events_tasks.h"
#include "store/settings.h"
#include "tasks/branches.h"
#include "json/record.h"

namespace calvorine_core::json {
namespace mirror_sc = calvorine_lib::session_commands;
// The quoted names are the JSON keys and the member pointers say where each value lives, so a
// member can be renamed without changing the JSON, but a changed string changes what readers see.
template <>
constexpr auto record<mirror_sc::MirrorSeedRow> =
    record_def("MirrorSeedRow", field("repo", &mirror_sc::MirrorSeedRow::repo), field("how", &mirror_sc::MirrorSeedRow::how),
               field("head", &mirror_sc::MirrorSeedRow::head), field("why", &mirror_sc::MirrorSeedRow::why));
template <>
constexpr auto record<mirror_sc::MirrorFetchRow> = record_def(
    "MirrorFetchRow", field("repo", &mirror_sc::MirrorFetchRow::repo), field("outcome", &mirror_sc::MirrorFetchRow::outcome),
    field("head", &mirror_sc::MirrorFetchRow::head), field("reason", &mirror_sc::MirrorFetchRow::reason));
// The key `runsOnItsOwn` differs in spelling from its member `runs_on_its_own`; the other keys
// match theirs.
template <>
constexpr auto record<mirror_sc::CloudReviewRepo> =
    record_def("CloudReviewRepo", field("repo", &mirror_sc::CloudReviewRepo::repo),
               field("branch", &mirror_sc::CloudReviewRepo::branch), field("head", &mirror_sc::CloudReviewRepo::head),
               field("runsOnItsOwn", &mirror_sc::CloudReviewRepo::runs_on_its_own));
template <>
constexpr auto record<mirror_sc::CloudReviewHead> =
    record_def("CloudReviewHead", field("repo", &mirror_sc::CloudReviewHead::repo),
               field("head", &mirror_sc::CloudReviewHead::head));
}  // namespace calvorine_core::json

namespace calvorine_lib::session_commands {

CALVORINE_JSON_RECORD_IMPL(MirrorSeedRow)
CALVORINE_JSON_RECORD_IMPL(MirrorFetchRow)
CALVORINE_JSON_RECORD_IMPL(CloudReviewRepo)
CALVORINE_JSON_RECORD_IMPL(CloudReviewHead)

namespace git = calvorine_machine::git;
using calvorine_core::domain::Task;
using calvorine_lib::commands::AppState;
using calvorine_machine::project::Project;
using net::mirror::Access;
using net::mirror::Client;
using Conn = calvorine_core::store::sqlite::Connection;

namespace {

git::MirrorCredential for_git(const net::mirror::Credential& c) { return {c.url, c.token}; }

// Folds A to Z only, so "Repo" equals "repo" while other bytes must match exactly. The size test
// comes first because std::equal reads as many characters of `b` as `a` has.
bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The branch a repository is seeded with: its shared default, else this machine's base, else git's.
std::string seed_branch(AppState& state, const std::string& project_id, const std::string& path,
                        const std::optional<calvorine_core::domain::RepoBinding>& binding) {
  // A recorded branch counts only if this checkout has it; otherwise the next choice is tried. A
  // registry error below is treated like no recorded base, and git's own default is returned
  // without an existence check here.
  if (binding && binding->default_branch && git::ref_exists(path, *binding->default_branch)) return *binding->default_branch;
  auto base = state.with_registry(
      [&](store::Registry& reg) { return store::registry::get_repo_base_branch(reg.connection(), project_id, path); });
  if (base && *base && git::ref_exists(path, **base)) return **base;
  return git::default_branch(path);
}

}  // namespace

// Tries to have the service seed from the remote, and pushes from the checkout if there is no
// remote or the service answers that it did not seed. A failed request is different: it ends the
// attempt without a push.
std::expected<MirrorSeedRow, std::string> seed_repo(const Client& client, const std::string& cloud_project,
                                                    const std::string& repo, const std::string& checkout,
                                                    const std::optional<std::string>& remote,
                                                    const std::string& branch) {
  std::string why = repo + " has no remote the control plane could seed from";
  if (remote) {
    auto seeded = client.seed(cloud_project, repo, *remote, branch);
    if (!seeded) return std::unexpected(std::move(seeded.error().message));
    if (seeded->seeded) {
      // Only the url of this credential is used, to set up the checkout's mirror remote; nothing
      // is pushed on this path.
      auto credential = client.mint(cloud_project, repo, Access::read());
      if (!credential) return std::unexpected(std::move(credential.error().message));
      if (auto set = git::ensure_mirror_remote(checkout, credential->url); !set) {
        return std::unexpected(std::string(set.error().display()));
      }
      // The service's text serves two ends: here it fills `head`, while after an unseeded answer
      // it becomes the `why` of the pushed row.
      return MirrorSeedRow{repo, "remote", seeded->text, std::nullopt};
    }
    why = seeded->text;
  }
  // A fresh credential, minted with seed access for this one branch, where the path above asks for
  // read access.
  auto credential = client.mint(cloud_project, repo, Access::seed(branch));
  if (!credential) return std::unexpected(std::move(credential.error().message));
  if (auto set = git::ensure_mirror_remote(checkout, credential->url); !set) return std::unexpected(std::string(set.error().display()));
  // The push below takes the bare name, and git reads an argument with a leading dash as an
  // option.
  if (git::option_like(branch)) return std::unexpected("`" + branch + "` is not a branch name: it would read as an option");
  // The full refs/heads/ form accepts a local branch only, so a name that exists just as a tag or
  // a remote branch fails here, before anything is pushed.
  auto head = git::git_with(checkout, {"rev-parse", "refs/heads/" + branch}, {});
  if (!head) return std::unexpected(std::string(head.error().display()));
  if (auto pushed = git::push_to_mirror(checkout, for_git(*credential), "refs/heads/" + branch, branch); !pushed) {
    return std::unexpected(std::string(pushed.error().display()));
  }
  return MirrorSeedRow{repo, "pushed", *head, std::move(why)};
}

// Stops at the first repository that fails and returns its text without the rows gathered so far,
// though those repositories have been seeded by then. A project without repositories gives an
// empty list and no ledger read.
std::expected<std::vector<MirrorSeedRow>, std::string> seed_cloud_mirror(AppState& state, const std::string& project_id) {
  const auto project = cloud_project_record(state, project_id);
  if (!project) return std::unexpected(project.error());
  std::vector<MirrorSeedRow> rows;
  if (project->repo_paths.empty()) return rows;
  auto config = state.with_ledger(project_id, [](Conn& c) { return calvorine_core::store::events::project_config(c); });
  if (!config) return std::unexpected(std::string(config.error().display()));
  for (const auto& path : project->repo_paths) {
    const std::string name = commands::folder_name_of(path);
    std::optional<calvorine_core::domain::RepoBinding> binding;
    // The binding's name may differ from the folder's in case; the first match in config order is
    // taken.
    for (const auto& b : config->repos) {
      if (!same_ignoring_ascii_case(b.name, name)) continue;
      binding = b;
      break;
    }
    std::optional<std::string> remote;
    // A binding settles the remote and origin is then not consulted. Without one, origin is passed
    // through remote_without_credentials first, since the value is sent to the control plane.
    if (binding) {
      remote = binding->remote;
    } else if (auto origin = git::origin_url(path)) {
      remote = calvorine_core::domain::remote_without_credentials(*origin);
    }
    const std::string branch = seed_branch(state, project_id, path, binding);
    // Builds its client inside, so a second run picks up the renewed credential instead of
    // repeating the expired one.
    auto attempt = [&]() -> std::expected<MirrorSeedRow, std::string> {
      auto client = mirror_client(state, project_id);
      if (!client) return std::unexpected(std::string(client.error().display()));
      return seed_repo(client->first, client->second, name, path, remote, branch);
    };
    auto row = attempt();
    // seed_repo returns text without a status, so an expired sign-in is known here by its wording;
    // the retry depends on that phrase staying the same. There is at most one renewal and one
    // repeat per repository.
    if (!row && row.error().find("Sign in to Calvorine again") != std::string::npos) {
      if (!refresh_access_token()) return std::unexpected(row.error());
      row = attempt();
    }
    if (!row) return std::unexpected(row.error());
    rows.push_back(std::move(*row));
  }
  return rows;
}

// Failures count differently by stage: a credential that can't be had ends the whole fetch, while
// a git failure becomes a "refused" row and the next repository is tried.
std::expected<std::vector<MirrorFetchRow>, std::string> fetch_cloud_branch(AppState& state, const std::string& project_id,
                                                                           const std::string& task_id) {
  auto named = task_cloud_branch(state, project_id, task_id);
  if (!named) return std::unexpected(std::move(named).error());
  const auto& [project, task, branch] = *named;
  std::vector<MirrorFetchRow> rows;
  for (const auto& path : project.repo_paths) {
    const std::string name = commands::folder_name_of(path);
    // One read token serves the whole fetch; a 401 on it is renewed once in the frame.
    auto credential = with_mirror_client(state, project_id, [&](const Client& client, const std::string& cloud_project) {
      return client.mint(cloud_project, name, Access::read());
    });
    if (!credential) {
      // A repository that was never mirrored has nothing to fetch and gets no row, so the result
      // can be shorter than the project's list.
      if (credential.error().find("nothing has been mirrored") != std::string::npos) continue;
      return std::unexpected(credential.error());
    }
    // The remote has to be in place before the fetch. Its error is wrapped as a fetch result so
    // that both failures take the same branch below.
    auto remote = git::ensure_mirror_remote(path, credential->url);
    auto fetched = remote ? git::fetch_from_mirror(path, for_git(*credential), branch)
                          : calvorine_core::store::Result<git::MirrorFetched>(std::unexpected(remote.error()));
    if (!fetched) {
      const std::string text(fetched.error().display());
      // The mirror has this repository but not this task's branch, which is normal for a task that
      // didn't touch it; no row is added.
      if (text.find("couldn't find remote ref") != std::string::npos) continue;
      rows.push_back(MirrorFetchRow{name, "refused", std::nullopt, text});
      continue;
    }
    rows.push_back(MirrorFetchRow{name, std::string(git::outcome_word(fetched->kind)), fetched->head, std::nullopt});
  }
  return rows;
}

std::expected<std::vector<std::string>, std::string> retire_finished_cloud_branches(AppState& state,
                                                                                    const std::string& project_id) {
  // Without a control plane there is nothing to retire, so this is an empty success, not an error,
  // and the project isn't even read.
  if (!net::mirror::control_plane_url()) return std::vector<std::string>{};
  const auto project = cloud_project_record(state, project_id);
  if (!project) return std::unexpected(project.error());
  std::vector<std::pair<std::string, std::string>> pairs;  // (repository path, branch)
  for (const auto& path : project->repo_paths) {
    for (auto& b : git::mirrored_task_branches(path)) pairs.emplace_back(path, std::move(b));
  }
  // Ends before the ledger and the network are touched when no checkout holds a mirrored branch.
  if (pairs.empty()) return std::vector<std::string>{};
  auto tasks = state.with_ledger(project_id, [](Conn& c) -> calvorine_core::store::Result<std::vector<Task>> {
    auto all = CV_TRY(calvorine_core::store::events::list_tasks(c));
    auto subs = CV_TRY(calvorine_core::store::events::list_all_subtasks(c));
    // Subtasks go after the tasks. The order matters, as finished_task_owning takes the first
    // match within each of its passes.
    all.insert(all.end(), std::make_move_iterator(subs.begin()), std::make_move_iterator(subs.end()));
    return all;
  });
  if (!tasks) return std::unexpected(std::string(tasks.error().display()));
  std::vector<std::string> candidates;
  for (const auto& [path, branch] : pairs) {
    if (finished_task_owning(*project, *tasks, branch) != nullptr) candidates.push_back(branch);
  }
  // One branch may sit in several checkouts: with t1 in both a and b, the list sent is just t1.
  // The sorting serves std::unique here and the binary search further down.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  if (candidates.empty()) return candidates;
  // The service goes first. If it refuses, the local copies are left alone and the next run can
  // find the same branches again.
  auto retired = with_mirror_client(state, project_id, [&](const Client& client, const std::string& cloud_project) {
    return client.retire(cloud_project, candidates);
  });
  if (!retired) return std::unexpected(retired.error());
  for (const auto& [path, branch] : pairs) {
    if (!std::binary_search(candidates.begin(), candidates.end(), branch)) continue;
    // The service has already retired the branch, so a failure here is only logged and the branch
    // stays in the answer.
    if (auto forgot = git::forget_mirror_branch(path, branch); !forgot) {
      std::cerr << "could not forget the mirror's copy of " << branch << " in " << path << ": "
                << forgot.error().display() << "\n";
    }
  }
  return candidates;
}

std::expected<std::vector<CloudReviewRepo>, std::string> cloud_review_status(AppState& state,
                                                                             const std::string& project_id,
                                                                             const std::string& task_id) {
  auto named = task_cloud_branch(state, project_id, task_id);
  if (!named) return std::unexpected(std::move(named).error());
  const auto& [project, task, branch] = *named;
  std::vector<CloudReviewRepo> repos;
  for (const auto& path : project.repo_paths) {
    // No unreviewed head means nothing to show, so the repository is left out; an empty result
    // means no review is waiting.
    const auto head = git::unreviewed(path, branch);
    if (!head) continue;
    auto base = commands::resolve_base_branch(task, path, state, project_id);
    // When no base can be resolved, the comparison starts from the checkout's HEAD so the review
    // is still reported.
    const std::string from = base ? *base : std::string("HEAD");
    repos.push_back(CloudReviewRepo{commands::folder_name_of(path), branch, *head,
                                    git::self_running_changes(path, from, *head)});
  }
  return repos;
}

// Works through the heads in the given order and stops at the first failure; those acknowledged
// before it stay so.
std::expected<void, std::string> acknowledge_cloud_review(AppState& state, const std::string& project_id,
                                                          const std::string& task_id,
                                                          const std::vector<CloudReviewHead>& heads) {
  auto named = task_cloud_branch(state, project_id, task_id);
  if (!named) return std::unexpected(std::move(named).error());
  const auto& [project, task, branch] = *named;
  for (const auto& shown : heads) {
    // Matches by folder name, the same form cloud_review_status reports. A name that no longer
    // belongs to the project is passed over without an error.
    const auto path = std::find_if(project.repo_paths.begin(), project.repo_paths.end(),
                                   [&](const std::string& p) { return commands::folder_name_of(p) == shown.repo; });
    if (path == project.repo_paths.end()) continue;
    // Passes on the head the caller was shown instead of reading the present one, so the
    // acknowledgement names exactly the commit that was looked at.
    if (auto done = git::acknowledge_fetched(*path, branch, shown.head); !done) {
      return std::unexpected(std::string(done.error().display()));
    }
  }
  return {};
}

}  // namespace calvorine_lib::session_commands
