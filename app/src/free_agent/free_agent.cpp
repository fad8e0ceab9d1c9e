/*
 * Starts, lists and ends agents that run without a task, and looks after the worktrees made for
 * them. A start checks the project's configuration, settles on a working directory (a folder of
 * links to the repositories, an existing checkout or worktree, or a new worktree), enters the
 * agent in the in-memory registry and launches the program there. The registry knows what runs
 * now, while the `agent.json` beside a new worktree's checkout stays on disk. Listing and deleting
 * worktrees therefore work from those files and ask the registry whether a worktree is in use.
 */
#include "free_agent/free_agent.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>

#include "agent/session/harness_driver.h"
#include "state/common.h"
#include "agent_programs/run_config.h"
#include "domain/event.h"
#include "free_agent/registry_ops.h"
#include "free_agent/side_session.h"
#include "git/cleanup.h"
#include "git/freshness.h"
#include "git/names.h"
#include "git/runner.h"
#include "git/status.h"
#include "git/worktree.h"
#include "harness/harness.h"
#include "harness/preflight.h"
#include "desktop_host/host.h"
#include "desktop_host/host.h"
#include "json/record.h"
#include "json/source.h"
#include "lib/blocking.h"
#include "store/paths.h"
#include "registry/projects.h"
#include "registry/registry.h"
#include "util/text.h"

namespace calvorine_core::json {
using calvorine_lib::free_agent::AgentWorktree;
using calvorine_lib::free_agent::FreeAgentBranch;
using calvorine_lib::free_agent::FreeAgentInfo;
using calvorine_lib::free_agent::FreeAgentPlace;
using calvorine_lib::free_agent::WorktreeMarker;
template <>
constexpr auto record<FreeAgentPlace::AllRepos> = record_def("variant FreeAgentPlace::AllRepos");
// An unset `branch` or `newBranch` is omitted from the JSON. one_repo takes an unset branch as the
// person's own checkout, and an unset new branch as a wish to work on the branch itself.
template <>
constexpr auto record<FreeAgentPlace::Repo> =
    record_def("variant FreeAgentPlace::Repo", field("repoPath", &FreeAgentPlace::Repo::repo_path),
               field("branch", &FreeAgentPlace::Repo::branch).omit_none(),
               field("newBranch", &FreeAgentPlace::Repo::new_branch).omit_none());
template <>
constexpr auto record<FreeAgentInfo> = record_def(
    "FreeAgentInfo", field("id", &FreeAgentInfo::id), field("projectId", &FreeAgentInfo::project_id),
    field("place", &FreeAgentInfo::place), field("label", &FreeAgentInfo::label), field("cwd", &FreeAgentInfo::cwd),
    field("branch", &FreeAgentInfo::branch), field("ownWorktree", &FreeAgentInfo::own_worktree),
    field("harness", &FreeAgentInfo::harness), field("harnessName", &FreeAgentInfo::harness_name),
    field("config", &FreeAgentInfo::config), field("startedAt", &FreeAgentInfo::started_at));
template <>
constexpr auto record<FreeAgentBranch> =
    record_def("FreeAgentBranch", field("name", &FreeAgentBranch::name), field("worktree", &FreeAgentBranch::worktree));
template <>
constexpr auto record<AgentWorktree> = record_def(
    "AgentWorktree", field("projectId", &AgentWorktree::project_id), field("projectKey", &AgentWorktree::project_key),
    field("projectName", &AgentWorktree::project_name), field("agentId", &AgentWorktree::agent_id),
    field("repoPath", &AgentWorktree::repo_path), field("path", &AgentWorktree::path),
    field("branch", &AgentWorktree::branch), field("from", &AgentWorktree::from),
    field("createdBranch", &AgentWorktree::created_branch), field("createdAt", &AgentWorktree::created_at),
    field("dirtyFiles", &AgentWorktree::dirty_files), field("commitsAhead", &AgentWorktree::commits_ahead),
    field("inUse", &AgentWorktree::in_use), field("missing", &AgentWorktree::missing));
// This one is also a file format: write_marker saves it as `agent.json` and read_marker parses it
// later, perhaps in another run. Changing a field name here leaves markers already on disk under
// the old name.
template <>
constexpr auto record<WorktreeMarker> = record_def(
    "WorktreeMarker", field("agentId", &WorktreeMarker::agent_id), field("repoPath", &WorktreeMarker::repo_path),
    field("path", &WorktreeMarker::path), field("branch", &WorktreeMarker::branch),
    field("from", &WorktreeMarker::from), field("createdBranch", &WorktreeMarker::created_branch),
    field("createdAt", &WorktreeMarker::created_at));
}  // namespace calvorine_core::json

namespace calvorine_lib::free_agent {

CALVORINE_JSON_RECORD_IMPL(FreeAgentPlace::AllRepos)
CALVORINE_JSON_RECORD_IMPL(FreeAgentPlace::Repo)
namespace {
constexpr std::string_view kPlaceTags[] = {"allRepos", "repo"};
constexpr calvorine_core::json::TaggedDef kPlaceDef{"kind", "FreeAgentPlace", kPlaceTags};
}  // namespace
CALVORINE_JSON_TAGGED_IMPL(FreeAgentPlace, kPlaceDef)
CALVORINE_JSON_RECORD_IMPL(FreeAgentInfo)
CALVORINE_JSON_RECORD_IMPL(FreeAgentBranch)
CALVORINE_JSON_RECORD_IMPL(AgentWorktree)
CALVORINE_JSON_RECORD_IMPL(WorktreeMarker)

namespace fs = std::filesystem;
namespace git = calvorine_machine::git;
namespace harness = calvorine_machine::harness;
namespace json = calvorine_core::json;
namespace reg = store::registry;

namespace {

// What the process remembers of an agent: the info handed to callers, and the state of its
// session, which is empty when start enters it ahead of the launch.
struct Entry {
  FreeAgentInfo info;
  side::Running running;
};

// One registry for the whole process, built on first use; the language makes that construction
// happen once even when threads race for it.
side::Registry<Entry>& agents() {
  static side::Registry<Entry> registry;
  return registry;
}

// The id becomes a path component, so one that isn't a plain segment is refused before a path is
// built from it, with the same error as an unknown project.
FaResult<fs::path> project_dir(const std::string& project_id) {
  auto root = reg::data_dir();
  if (!root) return std::unexpected(std::move(root).error());
  if (!calvorine_core::store::paths::is_plain_segment(project_id)) {
    return std::unexpected(StoreError::project_not_found(project_id));
  }
  return calvorine_core::store::paths::DataDir(*root).project_dir(project_id);
}

// Compares path strings exactly. That works because one_repo puts the same checkout string into
// the marker and into the working directory that start stores.
bool in_use(const std::string& path) {
  return agents().with([&](const auto& entries) {
    for (const auto& [id, e] : entries) {
      if (e.info.cwd == path) return true;
    }
    return false;
  });
}

// An absent file and one that doesn't parse both give none, so callers treat either as no recorded
// worktree.
std::optional<WorktreeMarker> read_marker(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  auto m = json::from_text<WorktreeMarker>(text.str());
  if (!m) return std::nullopt;
  return std::move(m).value();
}

FaResult<void> write_marker(const fs::path& file, const WorktreeMarker& m) {
  // Written under a temporary name in the same folder and then renamed, so a reader of
  // `agent.json` doesn't meet a half-written file. The inner block closes the stream before the
  // rename.
  const fs::path tmp = file.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << json::to_text(m);
    if (!out) return std::unexpected(StoreError::other("could not write " + tmp.string()));
  }
  std::error_code ec;
  fs::rename(tmp, file, ec);
  if (ec) return std::unexpected(StoreError::io(ec));
  return {};
}

// What the working directory is to the agent: what it may do there follows from it.
enum class CheckoutKind { UserCheckout, ExistingWorktree, OwnWorktree };

// Where the agent works and what its info says about it.
struct Workplace {
  std::string cwd;
  std::string label;
  // Set for the two worktree kinds. Empty for the folder of links and for the person's checkout,
  // even if that has a branch checked out.
  std::optional<std::string> branch;
  // The default also serves the folder of links, because the links lead to the person's own
  // checkouts.
  CheckoutKind kind = CheckoutKind::UserCheckout;
  std::vector<std::string> repos;  // all repositories: each one linked in the folder
};

// Trims the text and turns blank into none: "  main " becomes "main" and "   " becomes no value.
// one_repo can then test for a branch without caring how an empty field was sent.
std::optional<std::string> unblank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed = calvorine_core::util::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::string prompt_for(const std::string& project_key, const Workplace& where, const std::string& instruction) {
  std::string location;
  // Tested before the kind, since the folder of links has the kind UserCheckout too and would
  // otherwise be described as a single repo.
  if (!where.repos.empty()) {
    std::string lines;
    for (const auto& repo : where.repos) lines += (lines.empty() ? "" : "\n") + ("- `" + repo + "`");
    location = "at `" + where.cwd + "`, a folder holding a link to each of the project's repos:\n\n" + lines + "\n";
  } else if (where.kind == CheckoutKind::UserCheckout) {
    location = "in the repo `" + where.label + "`, at `" + where.cwd + "`";
  } else {
    location = "in the repo `" + where.label + "`, in a worktree on the branch `" + where.branch.value_or("") +
               "`, at `" + where.cwd + "`";
  }
  std::string caution;
  // There is no default case: a new CheckoutKind needs its own caution here, or the prompt would
  // carry an empty one.
  switch (where.kind) {
    case CheckoutKind::UserCheckout:
      caution =
          "These are the user's own checkouts, not a worktree made for you: whatever branch each is on is the one you "
          "change, and anything uncommitted in them is the user's. Don't switch branches, stash, reset or discard "
          "anything unless the user asks you to.";
      break;
    case CheckoutKind::ExistingWorktree:
      caution =
          "This worktree was not made for you: it already had this branch checked out, and anything uncommitted in it "
          "is someone else's. Stay on this branch, and don't stash, reset or discard anything unless the user asks you "
          "to.";
      break;
    case CheckoutKind::OwnWorktree:
      caution = "This worktree was made for you, and nobody else is working in it. Stay on this branch.";
      break;
  }
  return "You are an agent on the " + project_key + " project, started without a task. You are running " + location +
         "\n\n" + caution + "\n\nThe user started you for this:\n\n" + instruction + "\n";
}

// The folder name of each repository, in order: its last component, with "-2", "-3", … after a name
// an earlier repository has.
std::vector<std::string> link_names(const std::vector<std::string>& repos) {
  std::vector<std::string> out;
  std::set<std::string> taken;
  for (const auto& repo : repos) {
    const std::string base = git::worktree_name(repo);
    std::string name = base;
    // Tries suffixes until a name is free. For /a/app, /b/app and /c/app-2 the names are app,
    // app-2 and app-2-2, as the third finds its own name taken by the second's suffix.
    for (int n = 2; taken.contains(name); ++n) name = base + "-" + std::to_string(n);
    taken.insert(name);
    out.push_back(std::move(name));
  }
  return out;
}

// Brings the `checkouts` folder in line with the project: stale links out first, missing links in
// afterwards. The order matters, as a link to a repository's old path holds the name that the new
// link needs.
FaResult<Workplace> all_repos(const store::registry::Project& project, const fs::path& dir) {
  std::vector<std::string> present;
  for (const auto& repo : project.repo_paths) {
    std::error_code ec;
    if (fs::is_directory(repo, ec)) present.push_back(repo);
  }
  if (present.empty()) {
    return std::unexpected(StoreError::other(
        "none of this project's repos are on this machine — check the repo paths in Project settings"));
  }
  const fs::path checkouts = dir / "checkouts";
  CV_TRY_VOID(calvorine_core::store::paths::ensure_dir(checkouts));
  // Every repository keeps its name whether or not it is here, so a name never moves to another.
  const auto names = link_names(project.repo_paths);
  std::map<std::string, std::string> wanted;  // link name → repository
  for (std::size_t i = 0; i < names.size(); ++i) wanted.emplace(names[i], project.repo_paths[i]);
  std::error_code ec;
  // Links of repositories no longer in the project or not on this machine, or to a place a
  // repository left, go; a real folder or file of the person's stays.
  std::vector<fs::path> stale;
  // Stale links are collected here and removed after the walk, because the standard leaves open
  // whether an iterator sees changes made to its directory meanwhile. `ec` steers the walk, so the
  // checks inside use error codes of their own and one unreadable entry doesn't end it.
  for (fs::directory_iterator it(checkouts, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (!it->is_symlink(kind)) continue;
    const auto want = wanted.find(it->path().filename().string());
    std::error_code read;
    // A link stays when its name is wanted, its target is exactly the repository's path and that
    // path is a directory now. `&&` makes sure `read` is tested after the call that sets it.
    if (want != wanted.end() && fs::read_symlink(it->path(), read) == fs::path(want->second) && !read &&
        fs::is_directory(want->second, kind)) {
      continue;
    }
    stale.push_back(it->path());
  }
  if (ec) return std::unexpected(StoreError::io(ec));
  for (const auto& link : stale) {
    // Removing a link that another start has already taken away is no error, so two starts may
    // clean up side by side.
    fs::remove(link, ec);
    if (ec) return std::unexpected(StoreError::io(ec));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& repo = project.repo_paths[i];
    if (!fs::is_directory(repo, ec)) continue;
    const fs::path link = checkouts / names[i];
    // symlink_status looks at the entry itself and not at its target, so a dangling link or a
    // person's own folder of that name counts as present and is left alone.
    if (fs::exists(fs::symlink_status(link, ec))) continue;
    fs::create_directory_symlink(repo, link, ec);
    // Two starts at once share this folder: the other one's link to the same repository will do.
    if (ec == std::errc::file_exists) {
      std::error_code read;
      // A link made meanwhile is accepted when it points to the same repository; anything else
      // under the name keeps the error, and the start fails.
      if (fs::read_symlink(link, read) == fs::path(repo) && !read) ec.clear();
    }
    if (ec) return std::unexpected(StoreError::io(ec));
  }
  Workplace w;
  w.cwd = checkouts.string();
  w.label = "All repos";
  // These are the repositories' real paths, not the links. A non-empty list is also how prompt_for
  // recognises the folder of links.
  w.repos = present;
  return w;
}

// Ends in one of three ways. With no branch, the agent works in the person's checkout. A branch
// asked for as it is and already checked out in a worktree is shared there. Otherwise a new
// worktree is made under the agent's id, the one outcome that writes to disk.
FaResult<Workplace> one_repo(const store::registry::Project& project, const fs::path& dir,
                             const FreeAgentPlace::Repo& place, const std::string& agent_id) {
  const auto& repos = project.repo_paths;
  if (std::find(repos.begin(), repos.end(), place.repo_path) == repos.end()) {
    return std::unexpected(StoreError::other("that repo is not part of this project"));
  }
  std::error_code ec;
  if (!fs::is_directory(place.repo_path, ec)) {
    return std::unexpected(
        StoreError::other(place.repo_path + " is not on this machine — check the repo path in Project settings"));
  }
  Workplace w;
  w.label = git::worktree_name(place.repo_path);
  const auto branch = unblank(place.branch);
  // No branch: the person's checkout as it stands, whatever it has checked out (or none).
  if (!branch) {
    w.cwd = place.repo_path;
    return w;
  }
  const auto new_branch = unblank(place.new_branch);
  if (!new_branch) {
    // git by default refuses to check one branch out in two worktrees, so an existing one is used
    // instead of adding another. A request for a new branch skips this, since it needs a worktree
    // of its own. The directory test passes over a worktree that git still records but whose
    // folder is gone.
    if (auto there = git::worktree_for_branch(place.repo_path, *branch); there && fs::is_directory(*there, ec)) {
      w.cwd = *there;
      w.branch = *branch;
      w.kind = CheckoutKind::ExistingWorktree;
      return w;
    }
  }
  // The checkout sits one level below the agent's folder, with `agent.json` beside it. Inside the
  // checkout the marker would show up in git as an uncommitted file.
  const fs::path folder = dir / "agent-worktrees" / agent_id;
  const fs::path checkout = folder / w.label;
  if (fs::exists(fs::symlink_status(checkout, ec))) {
    return std::unexpected(StoreError::other(checkout.string() + " is already there"));
  }
  CV_TRY_VOID(git::add_branch_worktree(place.repo_path, checkout, *branch, new_branch));
  const std::string on = new_branch.value_or(*branch);
  // Starting fix-login from main records branch fix-login, from main, created true. Working on
  // main itself records main for both and created false, and delete_agent_worktree then keeps the
  // branch.
  WorktreeMarker marker{agent_id, place.repo_path, checkout.string(), on, *branch, new_branch.has_value(),
                        commands::now_millis()};
  auto written = write_marker(folder / "agent.json", marker);
  if (!written) {
    // The worktree is already made, so a marker that can't be written is logged and the start goes
    // on. Without a marker, agent_worktrees passes over this folder.
    std::cerr << "[free-agent] could not record the worktree at " << checkout.string() << ": "
              << written.error().display() << "\n";
  }
  w.cwd = checkout.string();
  w.branch = on;
  w.kind = CheckoutKind::OwnWorktree;
  return w;
}

// Sent for a start and for an end alike, with the ids and no word of which it was, so a listener
// has to ask for the current agents.
void emit_changed(App& app, const FreeAgentInfo& info) {
  host::of(app)->emit("free-agent://changed", json::Value::object({{"id", info.id}, {"projectId", info.project_id}}));
}

std::string start_interrupted(std::string_view why) { return "starting the agent was interrupted: " + std::string(why); }
std::string stop_interrupted(std::string_view why) { return "stopping the agent was interrupted: " + std::string(why); }

}  // namespace

// Configuration, preflight and the project's folder are settled first, because choosing the
// workplace may add links or a worktree on disk. A start that fails on one of those checks leaves
// neither behind.
FaResult<FreeAgentInfo> start(App& app, AppState& state, const std::string& project_id, const FreeAgentPlace& place,
                              const std::optional<std::string>& instruction, const std::optional<std::string>& config) {
  auto ctx = CV_TRY(project_context(state, project_id));
  const harness::Harness& h = harness::resolve_harness(std::nullopt, ctx.agent_program, std::nullopt);
  auto run = CV_TRY(commands::run_config_choosing(state, project_id, h, nullptr, config));
  CV_TRY_VOID(harness::preflight(h, run));
  const fs::path dir = CV_TRY(project_dir(project_id));
  // One id serves as registry key, worktree folder name and the part after `free:` in the launch.
  const std::string id = calvorine_core::domain::Event::new_id();

  Workplace where;
  if (const auto* repo = std::get_if<FreeAgentPlace::Repo>(&place.v)) {
    where = CV_TRY(one_repo(ctx.project, dir, *repo, id));
  } else {
    where = CV_TRY(all_repos(ctx.project, dir));
  }
  auto read_only = CV_TRY(read_only_repos(state, project_id));

  FreeAgentInfo info;
  info.id = id;
  info.project_id = project_id;
  info.place = place;
  info.label = where.label;
  info.cwd = where.cwd;
  info.branch = where.branch;
  info.own_worktree = where.kind == CheckoutKind::OwnWorktree;
  info.harness = std::string(harness::to_string(h.id()));
  info.harness_name = std::string(h.display_name());
  info.config = config;
  info.started_at = commands::now_millis();

  // An instruction of nothing but spaces counts as none, as it is trimmed before the test.
  const std::string asked = calvorine_core::util::trim(instruction.value_or(""));
  // Without an instruction the program starts with no prompt and waits for the person to type.
  std::string prompt = asked.empty() ? std::string() : prompt_for(ctx.project.key, where, asked);
  side::Launch launch{project_id, "free:" + id, calvorine_machine::mcp::SessionKind::Global, id, &h,
                      std::move(run), ctx.agent_model, std::nullopt, where.cwd, where.repos,
                      read_only, std::move(prompt)};
  // Set ahead of the spawn, so a program that exits at once can still reach `end`. The hook holds
  // a reference to the app, which must therefore outlive the sessions.
  state.free_agents().set_exit_hook([&app](const std::string& key, const std::string&, std::uint64_t) { end(app, key); });
  // Entered before the program runs, so the exit hook has an entry to find and in_use already
  // counts the directory.
  agents().with([&](auto& entries) { entries[id] = Entry{info, {}}; });
  CV_TRY_VOID(agents().spawn_entered(app, state, state.free_agents(), launch, "free-agent"));
  emit_changed(app, info);
  return info;
}

// Both the exit hook and stop_free_agent lead here, so a program that quits and one the person
// stops take the same path. The callback is given the entry because the announcement needs its
// project id.
bool end(App& app, const std::string& id) {
  return agents().end(app.state(), app.state().free_agents(), id, "free-agent",
                      [&](const Entry& e) { emit_changed(app, e.info); });
}

void end_all(App& app) {
  // The ids first, so no end runs under the registry's lock.
  std::vector<std::string> ids;
  // An agent entered after this copy is not ended, and `end` may be given an id that has gone in
  // the meantime.
  agents().with([&](const auto& entries) {
    for (const auto& [id, e] : entries) ids.push_back(id);
  });
  for (const auto& id : ids) end(app, id);
}

std::vector<FreeAgentInfo> free_agents_for(const std::string& project_id) {
  std::vector<FreeAgentInfo> out;
  agents().with([&](const auto& entries) {
    for (const auto& [id, e] : entries) {
      if (e.info.project_id == project_id) out.push_back(e.info);
    }
  });
  // Sorts the copies once the registry is released. Agents started in the same millisecond keep
  // the registry's order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.started_at < b.started_at; });
  return out;
}

FaResult<void> free_agent_resize(AppState& state, const std::string& id, std::uint16_t rows, std::uint16_t cols) {
  return state.free_agents().resize(id, rows, cols);
}

FaResult<std::vector<FreeAgentBranch>> free_agent_branches(AppState& state, const std::string& project_id,
                                                           const std::string& repo_path) {
  auto project = state.with_registry([&](store::Registry& r) { return reg::get_project(r.connection(), project_id); });
  if (!project) return std::unexpected(std::move(project).error());
  const auto& repos = project->repo_paths;
  if (std::find(repos.begin(), repos.end(), repo_path) == repos.end()) {
    return std::unexpected(StoreError::other("that repo is not part of this project"));
  }
  std::map<std::string, std::string> checked_out;
  for (const auto& [folder, branch] : git::worktree_branches(repo_path)) {
    // A worktree without a branch, as with a detached HEAD, is skipped. The map turns the folder
    // and branch pairs around, so the loop below can look up a folder by branch name.
    if (branch) checked_out.emplace(*branch, folder);
  }
  std::vector<FreeAgentBranch> out;
  for (const auto& name : git::local_branches(repo_path)) {
    FreeAgentBranch b{name, std::nullopt};
    if (auto it = checked_out.find(name); it != checked_out.end()) b.worktree = it->second;
    out.push_back(std::move(b));
  }
  return out;
}

// Works from the marker files and not from the running agents, so worktrees left by earlier runs
// are found too. Results are grouped by project id, oldest first within a project.
FaResult<std::vector<AgentWorktree>> agent_worktrees(AppState& state, const std::optional<std::string>& project_id) {
  auto root = reg::data_dir();
  if (!root) return std::unexpected(StoreError::other("could not resolve the Calvorine data directory"));
  const calvorine_core::store::paths::DataDir data(*root);
  std::vector<std::string> ids;
  if (project_id) {
    // Asked of one project, an id the registry does not hold is refused, not shown as idle.
    auto project =
        state.with_registry([&](store::Registry& r) { return reg::get_project(r.connection(), *project_id); });
    if (!project) return std::unexpected(std::move(project).error());
    ids.push_back(*project_id);
  } else {
    std::error_code ec;
    // A missing `projects` folder ends the loop at once, which gives an empty list and no error.
    // The sort follows because the order of a directory walk is unspecified.
    for (fs::directory_iterator it(data.root() / "projects", ec), last; !ec && it != last; it.increment(ec)) {
      if (it->is_directory(ec)) ids.push_back(it->path().filename().string());
    }
    std::sort(ids.begin(), ids.end());
  }
  std::map<std::string, std::pair<std::string, std::string>> known;
  auto projects = state.with_registry([](store::Registry& r) { return reg::list_projects(r.connection()); });
  // Key and name are extras. A project the registry doesn't list, or a registry that can't be
  // read, leaves them at their defaults and the worktrees still appear.
  if (projects) {
    for (const auto& p : *projects) known[p.id] = {p.key, p.name};
  }
  std::vector<AgentWorktree> out;
  for (const auto& pid : ids) {
    if (!calvorine_core::store::paths::is_plain_segment(pid)) continue;
    std::vector<AgentWorktree> mine;
    std::error_code ec;
    for (fs::directory_iterator it(data.project_dir(pid) / "agent-worktrees", ec), last; !ec && it != last;
         it.increment(ec)) {
      auto marker = read_marker(it->path() / "agent.json");
      if (!marker) continue;
      AgentWorktree w;
      w.project_id = pid;
      if (auto k = known.find(pid); k != known.end()) {
        w.project_key = k->second.first;
        w.project_name = k->second.second;
      }
      w.agent_id = marker->agent_id;
      w.repo_path = marker->repo_path;
      w.path = marker->path;
      w.branch = marker->branch;
      w.from = marker->from;
      w.created_branch = marker->created_branch;
      w.created_at = marker->created_at;
      std::error_code gone;
      w.missing = !fs::is_directory(marker->path, gone);
      // Both counts need the checkout, so a missing one keeps the defaults. It is still listed,
      // and can still be deleted through its marker.
      if (!w.missing) {
        w.dirty_files = git::uncommitted_files(marker->path).size();
        // Counts the commits on the worktree's branch that `from` lacks: three commits on
        // fix-login since main give 3. If git can't compare the two, the default stays.
        if (auto ab = git::ahead_behind(marker->path, marker->branch, marker->from)) w.commits_ahead = ab->first;
      }
      w.in_use = in_use(marker->path);
      mine.push_back(std::move(w));
    }
    std::stable_sort(mine.begin(), mine.end(), [](const auto& a, const auto& b) { return a.created_at < b.created_at; });
    for (auto& w : mine) out.push_back(std::move(w));
  }
  return out;
}

FaResult<void> delete_agent_worktree(App& app, const std::string& project_id, const std::string& agent_id,
                                     bool delete_branch) {
  // The id is joined to a path that is later removed with everything in it, so separators and a
  // leading dot are refused; `..` would name the project's own folder. The empty test comes first
  // because front() needs a character.
  if (agent_id.empty() || agent_id.find('/') != std::string::npos || agent_id.find('\\') != std::string::npos ||
      agent_id.front() == '.') {
    return std::unexpected(StoreError::other("not an agent's worktree"));
  }
  auto root = reg::data_dir();
  if (!root) return std::unexpected(StoreError::other("could not resolve the Calvorine data directory"));
  if (!calvorine_core::store::paths::is_plain_segment(project_id)) {
    return std::unexpected(StoreError::other("there is no agent worktree recorded there"));
  }
  const fs::path folder =
      calvorine_core::store::paths::DataDir(*root).project_dir(project_id) / "agent-worktrees" / agent_id;
  // The marker supplies the repository, the checkout and the branch, so a folder without a
  // readable one is refused and left as it is.
  auto marker = read_marker(folder / "agent.json");
  if (!marker) return std::unexpected(StoreError::other("there is no agent worktree recorded there"));
  if (in_use(marker->path)) {
    return std::unexpected(StoreError::other("an agent is still running in that worktree — stop it first"));
  }
  // The marker's folder is this agent's own; its checkout is cleaned by the repository's git.
  const auto cleaned = git::cleanup_repo(marker->repo_path, folder, marker->branch, delete_branch && marker->created_branch);
  std::string joined;
  for (const auto& w : cleaned.warnings) joined += (joined.empty() ? "" : "; ") + w;
  std::error_code ec;
  // Success is judged by whether the checkout is gone, not by the warnings. Returning here, before
  // the agent's folder is removed, leaves the marker for another try.
  if (fs::exists(fs::symlink_status(marker->path, ec))) {
    return std::unexpected(StoreError::other("the worktree could not be deleted: " + joined));
  }
  // Gone, though git had something to say (a branch it kept, a record already pruned): the delete stands.
  if (!joined.empty()) std::cerr << "[free-agent] deleting " << marker->path << ": " << joined << "\n";
  fs::remove_all(folder, ec);
  if (ec) return std::unexpected(StoreError::io(ec));
  host::of(app)->emit("free-agent://worktrees-changed",
                      json::Value::object({{"projectId", project_id}, {"agentId", agent_id}}));
  return {};
}

FaResult<FreeAgentInfo> start_free_agent(App& app, std::string project_id, FreeAgentPlace place,
                                         std::optional<std::string> instruction, std::optional<std::string> config) {
  return bindings::blocking(&start_interrupted,
                            [&] { return start(app, app.state(), project_id, place, instruction, config); });
}

FaResult<bool> stop_free_agent(App& app, std::string id) {
  // `end` gives a plain bool, so the lambda's return type is spelled out to wrap it in the result
  // that `blocking` passes on.
  return bindings::blocking(&stop_interrupted, [&]() -> FaResult<bool> { return end(app, id); });
}

}  // namespace calvorine_lib::free_agent
