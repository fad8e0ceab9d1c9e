/*
 * Ties a project to a GitHub repository, brings its issues in as tasks and turns a task in review
 * into a pull request. Commands that need the repository resolve its stored name first, and calls
 * to GitHub run between the ledger steps, not inside them. Imported tasks carry the issue's
 * identifier at the front of their title, and that prefix is how the bulk import knows what is
 * already there. The pull request path does its local checks before it pushes, because a later
 * refusal would not take the push back.
 */
#include "tracker/github_commands.h"

#include "git/runner.h"

#include <charconv>
#include <filesystem>
#include <set>

#include "tasks/branch.h"
#include "tasks/branches.h"
#include "refusal_texts/texts_trackers.h"
#include "domain/payloads/commits_checks.h"
#include "lib/process.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "registry/registry_settings.h"
#include "tracker/service.h"
#include "tracker_records/steps.h"
#include "tracker_records/command_refusal.h"
#include "util/text.h"
#include "data_dir/data_paths.h"

namespace calvorine_lib::commands {

namespace events = calvorine_core::store::events;
namespace steps = tracker::steps;
using calvorine_core::domain::Actor;
using calvorine_core::domain::TaskState;

namespace {

// Gives "acme/app#12", the mark an import writes into the title and the bulk import looks for
// later. With another format here, earlier imports would no longer be recognised and would come in
// again.
std::string issue_identifier(std::string_view repo, std::int64_t number) {
  return std::string(repo) + "#" + std::to_string(number);
}

std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool blank(std::string_view s) { return calvorine_core::util::trim(s).empty(); }

CmdResult<github::GithubClient> client_for(const std::string& repo) {
  auto c = github::GithubClient::create(repo);
  if (!c) return std::unexpected(StoreError::other(std::move(c).error()));
  return std::move(*c);
}

template <class T>
CmdResult<T> from_gh(github::GhResult<T>&& r) {
  if (!r) return std::unexpected(StoreError::other(std::move(r).error()));
  return std::move(*r);
}

// ---- git, for the pull request --------------------------------------------------------------

CmdResult<process::Output> git(const std::filesystem::path& cwd, std::vector<std::string> args) {
  // A command that exits badly is not an error at this level but an Output whose success() is
  // false, so each caller checks it and words its own refusal.
  calvorine_machine::git::GitOptions options;
  options.network = true;
  options.timeout = std::chrono::minutes(2);
  return calvorine_machine::git::git_run(cwd.string(), args, options);
}

std::string trimmed_output(const process::Output& out) {
  std::string s = out.err.empty() ? out.out : out.err;
  return calvorine_core::util::trim(s);
}

// Counts the commits that HEAD has and the local base branch lacks. With two commits on top of the
// base, rev-list prints "2" and the answer is true; "0" means there is nothing to open a pull
// request for. A base that does not exist is refused before the count, which gives a clearer
// message than a failed rev-list.
CmdResult<bool> has_commits_ahead(const std::filesystem::path& wt, const std::string& base) {
  // A name that begins with "-" is never a branch, and would read as an option.
  if (base.empty() || base.front() == '-') return std::unexpected(refusal(texts::missing_base_branch(base)));
  // The full refs/heads/ path keeps a tag of the same name from being taken for the branch.
  auto exists = CV_TRY(git(wt, {"rev-parse", "--verify", "--quiet", "refs/heads/" + base + "^{commit}"}));
  if (!exists.success()) return std::unexpected(refusal(texts::missing_base_branch(base)));
  auto count = CV_TRY(git(wt, {"rev-list", "--count", "refs/heads/" + base + "..HEAD", "--"}));
  if (!count.success()) return std::unexpected(refusal(texts::git_failed("rev-list", trimmed_output(count))));
  return calvorine_core::util::trim(count.out) != "0";
}

// Porcelain output has a line for each changed path and is empty when there is none; by default,
// untracked files count too.
CmdResult<bool> has_uncommitted(const std::filesystem::path& wt) {
  auto status = CV_TRY(git(wt, {"status", "--porcelain"}));
  if (!status.success()) return std::unexpected(refusal(texts::git_failed("status", trimmed_output(status))));
  return !calvorine_core::util::trim(status.out).empty();
}

CmdResult<void> push_branch(const std::filesystem::path& wt, const std::string& branch) {
  // The "--" ends the options, so the branch is read as a name whatever it begins with.
  auto pushed = CV_TRY(git(wt, {"push", "--set-upstream", "--", "origin", branch}));
  if (!pushed.success()) return std::unexpected(refusal(texts::git_failed("push", trimmed_output(pushed))));
  return {};
}

// A blank title falls back to the project key and task number, such as "APP-12".
std::string pr_title(std::string_view key, const Task& task) {
  std::string title = calvorine_core::util::trim(task.title);
  if (!title.empty()) return title;
  return std::string(key) + "-" + std::to_string(task.number);
}

std::string pr_body(std::string_view key, const Task& task) {
  std::string body;
  const std::string description = calvorine_core::util::trim(task.description);
  if (!description.empty()) body = description + "\n\n";
  body += "Calvorine task " + std::string(key) + "-" + std::to_string(task.number) + ".";
  if (auto closes = tracker::service::closes_line(task)) body += "\n\n" + *closes;
  return body;
}

}  // namespace

// "[acme/app#12] Crash on start" gives "acme/app#12". Only a bracket at the very start counts, and
// it must hold both a "/" and a "#", so an ordinary "[bug] Crash" gives none. What follows the "#"
// is not checked to be a number.
std::optional<std::string> github_identifier_from_title(std::string_view title) {
  if (!title.starts_with('[')) return std::nullopt;
  const auto close = title.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view inner = title.substr(1, close - 1);
  if (inner.empty() || inner.find('/') == std::string_view::npos || inner.find('#') == std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(inner);
}

// Reads what follows the last slash, so an address ending in "/pull/42" gives 42. The whole piece
// has to parse: "42#top" gives none, and so does a trailing slash, which leaves nothing to read.
std::optional<std::int64_t> pr_number_from_url(std::string_view url) {
  const auto slash = url.rfind('/');
  std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
  // from_chars takes no leading plus, so one is dropped by hand; "+-4" is turned away here, as the
  // rest would otherwise read as -4.
  if (!last.empty() && last.front() == '+') {
    last.remove_prefix(1);
    if (!last.empty() && last.front() == '-') return std::nullopt;
  }
  if (last.empty()) return std::nullopt;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(last.data(), last.data() + last.size(), n);
  if (ec != std::errc() || end != last.data() + last.size()) return std::nullopt;
  return n;
}

// No stored name and a blank one are refused alike, so callers go on with a name that has some
// text. get_github_repo differs: it answers with empty text when none is stored.
CmdResult<std::string> github_repo_for(AppState& state, const std::string& project_id) {
  auto repo = CV_TRY(state.with_registry(
      [&](store::Registry& reg) { return store::registry::get_github_repo(reg, project_id); }));
  if (!repo || blank(*repo)) return std::unexpected(refusal(texts::kNoGithubRepo));
  return *repo;
}

// Works on the caller's connection and stamps the steps from one `now`. The task has to be created
// first, because the later steps address it by id; the first step that fails ends the call with
// its error.
CmdResult<std::string> create_task_from_github_issue(sqlite::Connection& conn, const GithubIssue& issue,
                                                     std::string_view repo, std::int64_t now, bool cloud) {
  const Actor user = Actor::user();
  const std::string title = "[" + issue_identifier(repo, issue.number) + "] " + issue.title;
  auto created = CV_TRY(events::create_task_inner(conn, user, title, std::nullopt, std::nullopt, now, cloud));
  const std::string& id = created.task.id;
  std::string description = "[View on GitHub](" + issue.url + ")";
  if (!blank(issue.body)) description += "\n\n" + issue.body;
  CV_TRY_VOID(steps::set_description(conn, id, user, std::move(description), now));
  // gh reports the state in capitals, as "CLOSED", hence the lowering. Any other state leaves the
  // task as it was created.
  if (lower_ascii(issue.state) == "closed") CV_TRY_VOID(steps::set_state(conn, id, user, TaskState::Done, now));
  for (const auto& label : issue.labels) {
    // GitHub gives colours as bare hex digits, so "d73a4a" becomes "#d73a4a".
    const std::string color = label.color.empty() ? std::string(texts::kDefaultLabelColor) : "#" + label.color;
    CV_TRY_VOID(steps::add_label(conn, id, user, label.name, color, now));
  }
  // Each comment a millisecond after the one before, so they keep their order on every machine.
  std::int64_t at = now;
  for (const auto& c : issue.comments) {
    const std::string author = c.author.value_or(std::string(texts::kUnknownAuthor));
    CV_TRY_VOID(steps::add_comment(conn, id, user, "**" + author + "** (from GitHub):\n" + c.body, at++));
  }
  return id;
}

CmdResult<std::vector<GithubIssue>> search_github_issues(AppState& state, std::string project_id, std::string query) {
  const std::string repo = CV_TRY(github_repo_for(state, project_id));
  auto client = CV_TRY(client_for(repo));
  return from_gh(client.search_all_issues(query, 50));
}

CmdResult<Task> import_github_issue(AppState& state, std::string project_id, std::int64_t number) {
  const std::string repo = CV_TRY(github_repo_for(state, project_id));
  auto client = CV_TRY(client_for(repo));
  auto issue = CV_TRY(from_gh(client.get_issue(number)));
  const std::int64_t now = now_millis();
  const bool cloud = CV_TRY(steps::cloud_linked(state, project_id));
  return with_checked_ledger(state, project_id, [&](sqlite::Connection& conn) -> CmdResult<Task> {
    const std::string id = CV_TRY(create_task_from_github_issue(conn, issue, repo, now, cloud));
    return events::get_task(conn, id);
  });
}

// Imports each listed issue whose identifier no task title carries: with 5 listed and 3 already
// there, 2 tasks are made and 2 is returned. Issues go in one ledger call at a time, so when one
// fails the command ends with its error, and another run passes over those whose tasks exist.
CmdResult<std::uint64_t> import_all_github_issues(AppState& state, std::string project_id) {
  const std::string repo = CV_TRY(github_repo_for(state, project_id));
  auto client = CV_TRY(client_for(repo));
  auto listed = CV_TRY(from_gh(client.list_all_issues()));
  const std::int64_t now = now_millis();
  const bool cloud = CV_TRY(steps::cloud_linked(state, project_id));
  auto imported = CV_TRY(with_checked_ledger(state, project_id, [&](sqlite::Connection& conn) -> CmdResult<std::set<std::string>> {
    std::set<std::string> ids;
    for (const auto& t : CV_TRY(events::list_tasks(conn))) {
      if (auto id = github_identifier_from_title(t.title)) ids.insert(std::move(*id));
    }
    return ids;
  }));
  std::uint64_t count = 0;
  for (const auto& listed_issue : listed) {
    if (imported.contains(issue_identifier(repo, listed_issue.number))) continue;
    // The listing carries no comments; the issue is fetched whole, outside the lock.
    auto issue = CV_TRY(from_gh(client.get_issue(listed_issue.number)));
    CV_TRY(with_checked_ledger(state, project_id, [&](sqlite::Connection& conn) {
      return create_task_from_github_issue(conn, issue, repo, now, cloud);
    }));
    ++count;
  }
  return count;
}

CmdResult<Task> create_github_pr(AppState& state, std::string project_id, std::string task_id) {
  // With no live-session hook set, the command goes on. The question comes first because a running
  // session could still be changing the worktree that is checked and pushed below.
  if (auto live = services().live_session; live && live(task_id)) return std::unexpected(refusal(texts::kStopSessionFirst));
  if (!github::gh_path()) return std::unexpected(refusal(texts::kGhMissing));
  const std::string repo = CV_TRY(github_repo_for(state, project_id));
  auto project = CV_TRY(steps::read_project(state, project_id));
  auto task = CV_TRY(with_checked_ledger(state, project_id,
                                         [&](sqlite::Connection& conn) { return events::get_task(conn, task_id); }));
  if (task.state != TaskState::InReview) return std::unexpected(refusal(texts::kPrNeedsReview));
  if (project.repo_paths.empty()) return std::unexpected(refusal(texts::kNoReposForPr));
  const std::string& repo_path = project.repo_paths.front();
  // The task id came back from the ledger, and is checked again before it becomes a folder name.
  if (!is_path_segment(task.id)) return std::unexpected(StoreError::task_not_found(task.id));
  const std::string data_dir = CV_TRY(core_data_dir());
  std::string folder = std::filesystem::path(repo_path).filename().string();
  // A path that ends in a slash has no filename: "/work/app/" gives nothing, while its parent
  // "/work/app" gives "app". The root yields neither and becomes "repo".
  if (folder.empty()) folder = std::filesystem::path(repo_path).parent_path().filename().string();
  if (folder.empty()) folder = "repo";
  const std::filesystem::path wt = calvorine_machine::store::paths::workspace_dir(data_dir, task.id) / folder;
  std::error_code ec;
  // When the path cannot be examined, exists sets the error code and gives false, so that case is
  // refused like a missing worktree.
  if (!std::filesystem::exists(wt, ec)) return std::unexpected(refusal(texts::kNoWorktree));
  const std::string base = CV_TRY(resolve_base_branch(task, repo_path, state, project_id));
  const std::string branch = task_branch_name(project, task);
  if (!CV_TRY(has_commits_ahead(wt, base))) return std::unexpected(refusal(texts::kNoCommitsAhead));
  // A push sends commits only, so uncommitted changes would be absent from the pull request
  // without a word.
  if (CV_TRY(has_uncommitted(wt))) return std::unexpected(refusal(texts::kUncommitted));
  // The branch has to be on the remote before gh is called, since --head names it there.
  CV_TRY_VOID(push_branch(wt, branch));
  const std::string url = CV_TRY(from_gh(
      github::client::create_pr(repo, base, branch, pr_title(project.key, task), pr_body(project.key, task), wt.string())));
  // The pull request exists by now, so an address without a readable number is recorded with 0
  // instead of failing the command.
  const std::int64_t number = pr_number_from_url(url).value_or(0);
  const std::int64_t now = now_millis();
  auto recorded = CV_TRY(with_checked_ledger(state, project_id, [&](sqlite::Connection& conn) -> CmdResult<Task> {
    CV_TRY_VOID(steps::append(conn, task.id, Actor::system(),
                              calvorine_core::domain::payload::PrCreated{repo, url, number}, now));
    // Read again after the append, so the returned task reflects the event.
    return events::get_task(conn, task.id);
  }));
  if (recorded.tracker) tracker::service::spawn_sync_task(project_id, recorded.id);
  return recorded;
}

CmdResult<std::string> get_github_repo(AppState& state, std::string project_id) {
  auto repo = CV_TRY(state.with_registry(
      [&](store::Registry& reg) { return store::registry::get_github_repo(reg, project_id); }));
  return repo.value_or("");
}

CmdResult<std::string> github_viewer_login(AppState& /*state*/) {
  auto login = github::viewer_login();
  if (!login) return std::unexpected(refusal(login.error()));
  return std::move(*login);
}

// The trimmed text is what gets checked and stored. Empty text skips the name check and clears the
// setting by storing null, which github_repo_for then refuses as no repository.
CmdResult<void> set_github_repo(AppState& state, std::string project_id, std::string repo) {
  const std::string text = calvorine_core::util::trim(repo);
  if (!text.empty() && !github::is_repo_name(text)) return std::unexpected(refusal(texts::bad_github_repo(text)));
  return state.with_registry([&](store::Registry& reg) -> CmdResult<void> {
    // On an existing row the upsert changes github_repo alone, so the project's other settings
    // there are kept.
    auto st = CV_TRY(reg.connection().prepare(
        "INSERT INTO local_project_settings (project_id, github_repo) VALUES (?1, ?2) "
        "ON CONFLICT(project_id) DO UPDATE SET github_repo = excluded.github_repo"));
    CV_TRY_VOID(st.bind(1, project_id));
    if (text.empty()) CV_TRY_VOID(st.bind(2, nullptr));
    else CV_TRY_VOID(st.bind(2, std::string_view(text)));
    CV_TRY(st.step());
    return {};
  });
}

}  // namespace calvorine_lib::commands
