/*
 * Runs an agent that rebases an initiative's branch after a conflict stopped an operation, then
 * tries that operation again. A request claims the initiative id in the shared busy set, passes
 * the checks in start and launches a headless run, with a Started record copied into its callback.
 * When the run ends, finish judges the worktrees, retries the operation or builds an error, frees
 * the id and emits "done". Once the run has started the id is freed by finish; before that, by the
 * caller of start.
 */
#include "initiative_commands/ai_rebase.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "agent/session/harness_driver.h"
#include "agent/session/headless.h"
#include "circuit/circuit.h"
#include "agent_programs/rebase_model.h"
#include "agent_programs/run_config.h"
#include "git/names.h"
#include "git/rebase.h"
#include "git/status.h"
#include "harness/harness.h"
#include "harness/preflight.h"
#include "initiative_commands/abandon.h"
#include "initiative_commands/branch_commands.h"
#include "initiative_commands/rebase_ledger.h"
#include "lib/app.h"
#include "lib/replica.h"
#include "registry/registry_settings.h"
#include "util/busy_ids.h"

namespace calvorine_lib::initiative::ai_rebase {

namespace {

namespace json = calvorine_core::json;
namespace session = calvorine_machine::agent::session;
namespace harness = calvorine_machine::harness;
namespace git = calvorine_machine::git;
using calvorine_core::domain::InitiativeState;
using commands::StoreError;

// The initiatives an agent rebases here: the only guard against two agents on one branch.
calvorine_core::util::BusyIds busy;

// Land and Abandon share the second sentence, since both are worded as a merge into the base; only
// Refresh reads differently. The prompt continues this text with " was blocked by a conflict", so
// it must stay without a full stop.
std::string headline(Retry retry, const std::string& branch) {
  if (retry == Retry::Refresh) return "Refreshing the initiative branch `" + branch + "` from its base";
  return "Merging the initiative branch `" + branch + "` into its base";
}

std::string closing(Retry retry) {
  if (retry == Retry::Refresh) return "The open tasks cut from the branch are then moved onto it automatically.";
  return "The merge is then retried automatically.";
}

// The returned callable holds the state by reference but its own copy of the project id, so it
// must not outlive the AppState.
branch::BaseResolver resolver(AppState& state, const std::string& project_id) {
  return [&state, project_id](const std::string& repo) { return initiative_repo_base(state, project_id, repo); };
}

// What a run needs at its end, copied into the callback so that it does not depend on the caller's
// strings. The tips stay empty until start reads them into its own copy; the copy that emits
// "started" never has them, and emit does not read them.
struct Started {
  std::string project_id;
  std::string initiative_id;
  Retry retry = Retry::Land;
  std::vector<std::pair<std::string, std::string>> tips;
};

void emit(App& app, const Started& s, std::string_view phase, std::optional<std::pair<std::string, json::Value>> end) {
  json::Object keys{{"initiativeId", json::Value(s.initiative_id)},
                    {"phase", json::Value(std::string(phase))},
                    {"projectId", json::Value(s.project_id)},
                    {"retry", to_value(s.retry)}};
  // The optional pair is the outcome under a key of its own: "error", "landing", "abandoned" or
  // "refreshed". It is appended last, which is why the keys are sorted afterwards: with "landing"
  // the order becomes initiativeId, landing, phase, projectId, retry.
  if (end) keys.emplace_back(std::move(end->first), std::move(end->second));
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  app.shell().emit_all(kEvent, json::Value(std::move(keys)));
}

// The run's end judged (any half-done rebase undone first) and, when good, the blocked operation
// retried: the key and value the "done" event carries.
std::pair<std::string, json::Value> judge_and_retry(AppState& state, const Started& s, bool stopped) {
  // Failures travel as an ordinary "error" pair rather than an unexpected value, so finish handles
  // good and bad ends along one path.
  const auto failed = [](std::string text) { return std::pair<std::string, json::Value>("error", json::Value(text)); };
  auto ctx = branch_context(state, s.project_id, s.initiative_id);
  if (!ctx) return failed(ctx.error().display());

  std::vector<std::string> undone;
  // Half-done rebases are aborted before the branches are compared with their bases, because git
  // detaches HEAD while a rebase is in progress. A failed abort ends the judging with its error,
  // and nothing is retried.
  for (const auto& [repo, worktree] : branch::worktrees(ctx->workspace.repos, ctx->workspace.dir)) {
    const std::string dir = worktree.string();
    if (!git::rebase_in_progress(dir)) continue;
    if (auto aborted = git::abort_rebase(dir); !aborted) return failed(aborted.error().display());
    undone.push_back(git::worktree_name(repo));
  }
  auto reasons = branch::not_on_base(ctx->workspace, resolver(state, s.project_id));
  if (!reasons) return failed(reasons.error().display());

  // Any one of the three vetoes the retry: a stopped run, a rebase that had to be undone, or a
  // branch that is not on its base. A stopped run is refused even when all branches happen to sit
  // on their bases.
  if (stopped || !undone.empty() || !reasons->empty()) {
    const std::string lost = s.retry == Retry::Refresh ? "no tasks were moved" : "the merge was not tried again";
    std::string text = stopped ? "Rebase with AI was stopped, so " + lost + "."
                               : "The agent did not get the initiative branch onto the base, so " + lost + ".";
    if (!undone.empty()) {
      std::string names;
      // Joins with a comma only from the second name on: undone names a and b give "a, b".
      for (const auto& n : undone) names += (names.empty() ? "" : ", ") + n;
      text += " The rebase it left part-way in " + names + " was undone, so the branch is where it was.";
    }
    for (const auto& r : *reasons) text += " " + r + ".";
    return failed(std::move(text));
  }

  switch (s.retry) {
    case Retry::Land: {
      // A landing that is blocked again comes back as a value, not an error, so it is reported
      // under "landing" and the receiver has to look inside it.
      auto landing = land_and_reach(state, s.project_id, s.initiative_id);
      if (!landing) return failed(landing.error().display());
      return {"landing", to_value(*landing)};
    }
    case Retry::Abandon: {
      auto abandoned = commands::abandon_and_release(state, s.project_id, s.initiative_id, true);
      if (!abandoned) return failed(abandoned.error().display());
      return {"abandoned", to_value(*abandoned)};
    }
    case Retry::Refresh: {
      auto tasks = rebase_ledger::members(state, s.project_id, ctx->initiative);
      if (!tasks) return failed(tasks.error().display());
      std::vector<branch::Member> members;
      // Closed tasks are passed along too, marked by the fourth field, instead of being filtered
      // out here.
      for (const auto& t : *tasks) members.push_back({t.id, t.number, t.title, !t.is_open(), t.base_branch});
      auto refreshed =
          branch::finish_refresh(members, ctx->workspace, s.tips, resolver(state, s.project_id), {});
      if (!refreshed) return failed(refreshed.error().display());
      return {"refreshed", to_value(*refreshed)};
    }
  }
  return failed("unknown retry");
}

// The run's end, once, on the thread that watched it.
void finish(App& app, const Started& s, const session::HeadlessOutcome& outcome) {
  // The id stays in the busy set while the branches are judged and the operation retried, so a
  // second agent is refused during that time. It is freed before "done" is emitted, so a listener
  // that reacts by asking for the status no longer sees this run.
  auto end = judge_and_retry(app.state(), s, outcome.stopped);
  busy.leave(s.initiative_id);
  commands::notify_local_change(s.project_id);
  app.shell().emit_all("project-config://updated", json::Value(json::Object{{"projectId", json::Value(s.project_id)}}));
  emit(app, s, "done", std::move(end));
}

// Everything the start checks and prepares, and the run, with the id already in the running set.
CmdResult<void> start(App& app, AppState& state, Started s) {
  // Each check that fails returns before the agent is launched, and the caller then frees the id.
  // The record is taken by value because the tips are added to it here.
  const BranchContext ctx = CV_TRY(branch_context(state, s.project_id, s.initiative_id));
  const auto& i = ctx.initiative;
  if (i.state == InitiativeState::Reached || i.state == InitiativeState::Abandoned) {
    return std::unexpected(StoreError::other("\"" + i.name + "\" is " + std::string(to_string(i.state)) +
                                             " \u2014 there is nothing left to merge"));
  }
  std::vector<WorktreeJob> jobs;
  for (const auto& [repo, worktree] : branch::worktrees(ctx.workspace.repos, ctx.workspace.dir)) {
    jobs.push_back({git::lossy_utf8(worktree.string()), CV_TRY(initiative_repo_base(state, s.project_id, repo))});
  }
  // This refusal also guarantees that jobs.front() further down has an element.
  if (jobs.empty()) {
    return std::unexpected(StoreError::other("\"" + i.name + "\" has no initiative branch on this machine to rebase"));
  }
  const std::string text = prompt(s.retry, ctx.workspace.branch, jobs);
  // The tips have to be read before the run starts, because a rebase rewrites the branch and
  // finish_refresh later needs where it stood.
  s.tips = branch::branch_tips(ctx.workspace);

  const auto chosen = CV_TRY(state.with_registry(
      [&](store::Registry& reg) { return store::registry::get_agent_harness(reg, s.project_id); }));
  const harness::Harness& program = harness::resolve_harness(std::nullopt, std::nullopt, chosen);
  const auto run = CV_TRY(commands::run_config_choosing(state, s.project_id, program, nullptr, std::nullopt));
  CV_TRY_VOID(harness::preflight(program, run));
  const auto model = CV_TRY(commands::rebase_model(state, s.project_id, program.id()));

  auto replica = replica::of(app);
  auto* registry = replica->headless();
  if (registry == nullptr) return std::unexpected(StoreError::other("headless agents cannot start on this machine yet"));
  // The registry lives as long as the application; the run only borrows it.
  std::shared_ptr<session::HeadlessRegistry> borrowed(std::shared_ptr<void>(), registry);
  std::vector<std::string> others;
  // Starts at 1 because the first worktree is handed over separately as jobs.front(); with three
  // jobs, others holds the second and third.
  for (std::size_t k = 1; k < jobs.size(); ++k) others.push_back(jobs[k].path);
  App* handle = &app;
  // The callback can run after this function has returned, so it holds the app by pointer and the
  // record by value. The app must therefore outlive the run. The initiative id and kRunKind given
  // here are the pair that the stop function looks up.
  return session::run_headless(replica->host(), session::driver_for(program.id()), borrowed, s.initiative_id,
                               jobs.front().path, others, text, std::nullopt, std::nullopt, std::string(kRunKind),
                               model, std::nullopt, run, false,
                               [handle, s](session::HeadlessOutcome o) { finish(*handle, s, o); }, nullptr);
}

}  // namespace

std::string prompt(Retry retry, const std::string& branch, const std::vector<WorktreeJob>& jobs) {
  std::string lines;
  std::vector<std::string> bases;
  for (const auto& j : jobs) {
    lines += (lines.empty() ? "" : "\n") + ("- `" + j.path + "`: rebase `" + branch + "` onto `" + j.base + "`");
    // The linear search keeps the bases in first-seen order. Jobs onto main, dev and main give
    // three lines in the list but only two rules, main's and then dev's.
    if (std::find(bases.begin(), bases.end(), j.base) == bases.end()) bases.push_back(j.base);
  }
  std::string rules;
  for (const auto& b : bases) rules += (rules.empty() ? "" : "\n\n") + calvorine_core::circuit::local_base_rule(b);
  return headline(retry, branch) +
         " was blocked by a conflict. Rebase it onto the base in every one of these worktrees, resolving the "
         "conflicts as you go:\n\n" +
         lines + "\n\n" + rules +
         "\n\nUse `git rebase --rebase-merges <base>` so that the merge commits that brought each task's work onto "
         "the branch are kept. Resolve the conflicts faithfully: keep both the initiative's work and the base's, and "
         "change nothing beyond what the conflicts force. Stay on `" +
         branch +
         "`: do not merge into the base, do not push, and do not touch any other branch. If a conflict is genuinely "
         "ambiguous, do not guess: run `git rebase --abort` so that the branch is left exactly as it was, and stop."
         "\n\nYou are done when every worktree above is on `" +
         branch + "`, sits on top of its base, and is clean. " + closing(retry);
}

// True from the moment a request claims the id, so also while start is still checking, until
// finish or a failed start releases it.
bool is_running(const std::string& initiative_id) {
  return busy.contains(initiative_id);
}

CmdResult<void> rebase_initiative_with_ai(App& app, AppState& state, const std::string& project_id,
                                          const std::string& initiative_id, Retry retry) {
  // Entering tests and claims the id in one call. When it fails the id belongs to another run, so
  // this path must not call leave.
  if (!busy.enter(initiative_id)) {
    return std::unexpected(StoreError::other("an agent is already rebasing this initiative's branch"));
  }
  Started s{project_id, initiative_id, retry, {}};
  // Only a failed start frees the id here; after a successful one, finish does that when the run
  // ends.
  if (auto started = start(app, state, s); !started) {
    busy.leave(initiative_id);
    return started;
  }
  emit(app, s, "started", std::nullopt);
  return {};
}

// Only asks the registry to stop the run and leaves the busy set alone, so is_running can still be
// true after this returns.
bool stop_initiative_ai_rebase(AppState& state, const std::string& initiative_id) {
  return state.headless().stop(initiative_id, std::string(kRunKind)).count > 0;
}

}  // namespace calvorine_lib::initiative::ai_rebase

namespace calvorine_lib::commands {

CmdResult<void> rebase_initiative_with_ai(App& app, std::string project_id, std::string initiative_id,
                                          initiative::ai_rebase::Retry retry) {
  return initiative::ai_rebase::rebase_initiative_with_ai(app, app.state(), project_id, initiative_id, retry);
}

CmdResult<bool> stop_initiative_ai_rebase(App& app, std::string initiative_id) {
  return initiative::ai_rebase::stop_initiative_ai_rebase(app.state(), initiative_id);
}

}  // namespace calvorine_lib::commands
