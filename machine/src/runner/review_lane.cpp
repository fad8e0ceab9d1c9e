/*
 * Runs a review of a task as a circuit, from the checks before it starts to the removal of its
 * worktrees. start records the run in the project's ledger and ticks the lane; finish or
 * cancel_locked later records the end and then calls teardown. A run's state lives in three
 * places: its events in the ledger, its tokens in the runner, and its folder
 * `review-worktrees/run-<id>` in the data directory. The end is written to the ledger before the
 * tokens and the folder go, so a failed write leaves them in place. sweep_at_start deals with runs
 * and folders left from an earlier session, while panel_circuit and apply_request shape the
 * circuit that a request asks for.
 */
#include "runner/review_lane.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>

#include "agent/session/headless.h"
#include "circuit_engine/review.h"
#include "domain/event.h"
#include "domain/payloads/plans_reviews.h"
#include "domain/payloads/sessions_runs.h"
#include "git/names.h"
#include "git/runner.h"
#include "git/sweep.h"
#include "json/source.h"
#include "json/write.h"
#include "runner/circuit_runner.h"
#include "runner/review_brief.h"
#include "runner/run_driver.h"
#include "data_dir/data_paths.h"
#include "util/replace_file.h"
#include "util/text.h"

namespace calvorine_machine::circuit::review_lane {

namespace cc = calvorine_core::circuit;
namespace payload = calvorine_core::domain::payload;

namespace {

namespace json = calvorine_core::json;

std::string as_text(const std::filesystem::path& p) { return calvorine_machine::git::lossy_utf8(p.string()); }

// All or nothing: one item that is not an object, or lacks a text field, rejects the whole
// manifest, and manifest() then falls back to the folders on disk. An empty array is a valid
// manifest with no repos, not a failure.
std::optional<std::vector<ReviewedRepo>> parse_manifest(const std::string& text) {
  auto value = json::parse(text);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<ReviewedRepo> out;
  for (const auto& item : value->as_array()) {
    if (!item.is_object()) return std::nullopt;
    ReviewedRepo repo;
    // Pairs each key with a pointer to the member it fills, so the three fields share one check.
    // The pointers refer to the local `repo`, which is why it is moved into the list only after
    // this loop.
    for (auto [key, field] : {std::pair{"name", &repo.name}, std::pair{"base", &repo.base}, std::pair{"tip", &repo.tip}}) {
      const auto* v = item.find(key);
      if (v == nullptr || !v->is_string()) return std::nullopt;
      *field = v->as_string();
    }
    out.push_back(std::move(repo));
  }
  return out;
}

}  // namespace

// Only works out the path and creates nothing; write_manifest is what makes the folder.
Result<std::filesystem::path> worktrees_dir(const std::string& run_id) {
  auto root = calvorine_machine::store::paths::data_dir();
  if (!root) return std::unexpected(std::move(root).error());
  return *root / "review-worktrees" / ("run-" + run_id);
}

// Creates the run's folder when needed, so it can be called before any worktree exists; a folder
// that is already there is no error. The file sits beside the worktrees, and roots() passes over
// it because it counts directories only.
Result<void> write_manifest(const std::string& run_id, const std::vector<ReviewedRepo>& repos) {
  auto folder = worktrees_dir(run_id);
  if (!folder) return std::unexpected(std::move(folder).error());
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  if (ec) return std::unexpected(StoreError::io(ec));
  json::Array items;
  for (const auto& r : repos) {
    json::Object o;
    o.emplace_back("name", json::Value(r.name));
    o.emplace_back("base", json::Value(r.base));
    o.emplace_back("tip", json::Value(r.tip));
    items.push_back(json::Value::object(std::move(o)));
  }
  auto written = calvorine_core::util::replace_file(*folder / "repos.json",
                                                    json::to_string_pretty(json::Value(std::move(items))), 0644);
  if (!written) return std::unexpected(StoreError::io(written.error()));
  return {};
}

// Prefers the saved file, and otherwise rebuilds what it can from the worktrees. It reports no
// error: a run with neither gives an empty list, so callers must treat empty as unknown or gone.
std::vector<ReviewedRepo> manifest(const std::string& run_id) {
  auto folder = worktrees_dir(run_id);
  if (!folder) return {};
  std::ifstream in(*folder / "repos.json");
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    if (auto parsed = parse_manifest(text.str())) return std::move(*parsed);
  }
  auto found = roots(run_id);
  if (!found) return {};
  std::vector<std::string> all{found->first};
  all.insert(all.end(), found->second.begin(), found->second.end());
  std::vector<ReviewedRepo> out;
  for (const auto& dir : all) {
    const auto name = std::filesystem::path(dir).filename();
    if (name.empty()) continue;
    // In the fallback the commit checked out in the worktree serves as the tip. The base cannot be
    // read from the folder and stays empty, so a caller has to cope with an entry whose base is
    // "". A folder where git cannot resolve HEAD is left out.
    auto head = calvorine_machine::git::rev_parse(dir, "HEAD");
    if (!head) continue;
    out.push_back({as_text(name), "", *head});
  }
  return out;
}

// Returns the first worktree apart from the rest, so a caller has one main directory and a list of
// further ones: folders "web" and "api" give "api" first and then ["web"]. A missing folder and
// one with no directories give the same refusal.
Result<std::pair<std::string, std::vector<std::string>>> roots(const std::string& run_id) {
  auto folder = worktrees_dir(run_id);
  if (!folder) return std::unexpected(std::move(folder).error());
  std::vector<std::string> dirs;
  std::error_code ec;
  // The error_code forms keep a missing folder or a failed read from throwing; either one just
  // ends the walk.
  for (std::filesystem::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->is_directory(kind)) dirs.push_back(as_text(it->path()));
  }
  // Directory listings come in no set order, so without the sort the main directory could differ
  // from one call to the next.
  std::sort(dirs.begin(), dirs.end());
  if (dirs.empty()) return std::unexpected(refusal("this review's worktrees are gone"));
  auto first = dirs.front();
  dirs.erase(dirs.begin());
  return std::make_pair(std::move(first), std::move(dirs));
}

// Gathers every blocking message before refusing, so that the user sees all the reasons at once.
// Issues that do not block are passed over and do not stop the review.
Result<void> refuse_unless_review_circuit(const cc::Circuit& circuit) {
  std::string joined;
  for (const auto& issue : calvorine_core::circuit_engine::review::issues(circuit)) {
    if (!issue.blocking) continue;
    if (!joined.empty()) joined += " ";
    joined += issue.message;
  }
  if (joined.empty()) return {};
  return std::unexpected(refusal("the circuit \"" + circuit.name + "\" can't run as a review: " + joined));
}

// All checks come before the first write, so a refused circuit or a review already running leaves
// the ledger and the worktrees as they were. From the inlining on, only the inlined circuit is
// used, so what was checked is also what is recorded and run.
Result<calvorine_core::domain::Task> start(const ReplicaHandle& replica, const std::string& project_id,
                                           const std::string& task_id, const std::string& run_id,
                                           const cc::Circuit& circuit,
                                           const std::optional<calvorine_core::domain::ReviewRunRequest>& request) {
  auto inlined = runner::inline_used_circuits(*replica, circuit);
  if (!inlined) return std::unexpected(std::move(inlined).error());
  // Built once, on the first call, and shared by later ones for the life of the process.
  static const runner::AgentPrograms programs;
  auto runnable = runner::ensure_runnable(*inlined, programs);
  if (!runnable) return std::unexpected(std::move(runnable).error());
  auto review = refuse_unless_review_circuit(*inlined);
  if (!review) return std::unexpected(std::move(review).error());
  auto task = read_task(*replica, project_id, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  if (task->review_run && task->review_run->is_running()) {
    return std::unexpected(refusal("a review is already running on this task. Stop it first."));
  }
  // With no run to keep, every review run the runner still holds for this task is torn down before
  // the new one is recorded.
  close_superseded(*replica, project_id, task_id, std::nullopt);
  auto started = ledger<void>(*replica, project_id, [&](Connection& c) {
    // The event carries the whole inlined circuit and the request, not just an id, so the run can
    // be followed from the ledger without looking the circuit up again.
    return append(c, task_id, payload::ReviewRunStarted{run_id, inlined->id, *inlined, request}, now_millis(*replica));
  });
  if (!started) return std::unexpected(std::move(started).error());
  task_updated(*replica, project_id, task_id);
  auto ticked = runner::tick_lane_for(replica, project_id, task_id, true, std::nullopt);
  if (!ticked) return std::unexpected(std::move(ticked).error());
  // Read again after the tick, so the caller gets the task with its new run and not the copy
  // loaded before the start.
  return read_task(*replica, project_id, task_id);
}

// Takes the task's review lane lock and holds it until cancel_locked returns. Code that already
// holds that lock calls cancel_locked directly.
Result<void> cancel(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                    const std::string& reason) {
  runner::LaneLock lane(replica->circuit_lock(task_id + "#review"));
  return cancel_locked(*replica, project_id, task_id, reason);
}

// Does nothing when the task has no review run or the run already has an end time, so a repeated
// call with a fresh task writes no second end event.
Result<void> finish(Replica& replica, const std::string& project_id, const calvorine_core::domain::Task& task) {
  if (!task.review_run || task.review_run->finished_at) return {};
  const auto& run = *task.review_run;
  const auto verdict = calvorine_core::circuit_engine::review::panel_verdict(run);
  // A verdict outweighs the run's status: a run that stopped early but has a verdict counts as a
  // success, and so does a completed run without one. Only a run that neither completed nor
  // reached a verdict is a failure.
  const bool failed = run.status != cc::RunStatus::Completed && !verdict;
  const auto at = now_millis(replica);
  // The end of the run and its verdict go through one ledger call with the same timestamp, the end
  // first. Without a verdict only the end is written.
  auto done = ledger<void>(replica, project_id, [&](Connection& c) -> Result<void> {
    CV_TRY_VOID(append(c, task.id,
                       payload::RunFinished{run.run_id, failed ? cc::RunOutcome::Failure : cc::RunOutcome::Success,
                                            run.reason},
                       at));
    if (!verdict) return {};
    calvorine_core::domain::ReviewerTag reviewer;
    reviewer.name = run.circuit.name;
    reviewer.run_id = run.run_id;
    payload::ReviewVerdictSubmitted submitted{calvorine_core::domain::Event::new_id(), verdict->verdict,
                                              verdict->summary, verdict->not_checked, reviewer};
    // The verdict is stored with the review run as its actor, and the reviewer tag holds the
    // circuit's name and the run id, so it can be traced to this run.
    auto stored = calvorine_core::store::events::append_event(c, task.id,
                                                              calvorine_core::domain::review_run_actor(run.run_id),
                                                              submitted, at);
    if (!stored) return std::unexpected(std::move(stored).error());
    return {};
  });
  // Returning here keeps the worktrees and tokens while the ledger does not yet show the run as
  // ended.
  if (!done) return done;
  teardown(replica, project_id, task.id, run.run_id);
  task_updated(replica, project_id, task.id);
  if (verdict) {
    const bool pass = verdict->verdict == calvorine_core::domain::ReviewVerdict::Pass;
    replica.host()->notify("Review finished", "\"" + run.circuit.name + "\" finished: " + (pass ? "pass" : "fail") + ".");
  } else {
    replica.host()->notify("Review finished", "\"" + run.circuit.name + "\" finished without a verdict.");
  }
  return {};
}

// Expects the caller to hold the review lane lock. The task is read afresh, since the run may have
// ended while the caller waited for it; a run that is no longer running counts as success and
// nothing is written.
Result<void> cancel_locked(Replica& replica, const std::string& project_id, const std::string& task_id,
                           const std::string& reason) {
  auto task = read_task(replica, project_id, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  if (!task->review_run || !task->review_run->is_running()) return {};
  const auto run_id = task->review_run->run_id;
  auto done = ledger<void>(replica, project_id, [&](Connection& c) {
    return append(c, task_id, payload::RunFinished{run_id, cc::RunOutcome::Failure, reason}, now_millis(replica));
  });
  if (!done) return done;
  teardown(replica, project_id, task_id, run_id);
  task_updated(replica, project_id, task_id);
  return {};
}

// Releases what older runs hold but writes no end event for them; use cancel for a run the ledger
// still shows as running.
void close_superseded(Replica& replica, const std::string& project_id, const std::string& task_id,
                      const std::optional<std::string>& keep) {
  auto held = replica.runner().review_runs_held(task_id);
  // The list may name a run more than once; sorting brings repeats together so that unique can
  // drop them and each run is torn down once.
  std::sort(held.begin(), held.end());
  held.erase(std::unique(held.begin(), held.end()), held.end());
  for (const auto& run_id : held) {
    if (keep && *keep == run_id) continue;
    teardown(replica, project_id, task_id, run_id);
  }
}

// Agents are told to stop and their tokens revoked before the folders are touched, so that the
// worktrees are not removed under a reviewer still at work. Failures are logged and not returned,
// because the run's end is already settled by then.
void teardown(Replica& replica, const std::string& project_id, const std::string& task_id,
              const std::string& run_id) {
  for (const auto& token : replica.runner().take_review_run_tokens(run_id)) {
    // The headless host may be absent; the token is revoked either way.
    if (auto* headless = replica.headless()) headless->stop_token(task_id, "review_eval", token);
    replica.revoke_token(token);
  }
  auto root = calvorine_machine::store::paths::data_dir();
  if (!root) return;
  const auto folder = *root / "review-worktrees" / ("run-" + run_id);
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) return;
  std::vector<std::string> repos;
  if (auto project = replica.project(project_id)) repos = project->repo_paths;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (!entry.is_directory()) continue;
    const auto name = calvorine_machine::git::lossy_utf8(entry.path().filename().string());
    // Each worktree folder is matched to its repository by name, because git has to remove it from
    // that repository: deleting the folder alone would leave git's own record of the worktree
    // behind. If the project cannot be found, no folder matches and only the plain delete below
    // runs.
    for (const auto& repo : repos) {
      if (calvorine_machine::git::worktree_name(repo) != name) continue;
      for (const auto& problem : calvorine_machine::git::remove_detached_worktree(repo, entry.path())) {
        std::cerr << "review run " << run_id << ": " << problem << "\n";
      }
      break;
    }
  }
  // Takes what is left: the manifest, worktrees with no matching repository, and the run's folder
  // itself.
  std::filesystem::remove_all(folder, ec);
  if (ec) std::cerr << "review run " << run_id << ": could not remove " << folder.string() << ": " << ec.message() << "\n";
}

namespace {

// The outer loop walks the canonical order and the inner one looks for a name that fits, which
// both sorts and removes duplicates: {"tests", "perf", "testing", "foo"} gives Performance, Tests.
// Unknown names are dropped, and if none is left the list becomes Correctness alone, so a panel
// has at least one reviewer.
std::vector<brief::Aspect> parsed_aspects(const std::vector<std::string>& names) {
  std::vector<brief::Aspect> out;
  for (const auto a : brief::all_aspects()) {
    for (const auto& n : names) {
      if (brief::parse_aspect(n) == a) {
        out.push_back(a);
        break;
      }
    }
  }
  if (out.empty()) out.push_back(brief::Aspect::Correctness);
  return out;
}

using calvorine_core::util::trimmed_or_none;

}  // namespace

std::vector<std::string> aspects_of(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto a : parsed_aspects(names)) out.emplace_back(brief::tag(a));
  return out;
}

// Builds the tree from the inside out: one leaf per aspect, a Together control around the leaves,
// and a Budget control around that. The budget therefore covers the reviewers as a group and is
// not granted to each of them.
cc::Circuit panel_circuit(const calvorine_core::domain::ReviewRunRequest& request) {
  const auto depth = brief::parse_depth(request.depth);
  const auto instructions = trimmed_or_none(request.instructions);
  namespace tree = cc::tree;
  tree::Control together(tree::Control::Kind::Together);
  for (const auto a : parsed_aspects(request.aspects)) {
    cc::StepKind::AgentEval eval;
    eval.prompt = brief::reviewer_brief(a, depth, request.nits, instructions, false);
    eval.aspect = std::string(brief::tag(a));
    // The step id is made from the tag, as in "review_security". Ids stay unique because
    // parsed_aspects yields an aspect once at most.
    together.children.push_back(
        tree::TreeNode::leaf("review_" + std::string(brief::tag(a)), std::string(brief::title(a)), std::move(eval)));
  }
  tree::Control budget(tree::Control::Kind::Budget);
  budget.usd = depth == brief::Depth::Quick ? 2.0 : depth == brief::Depth::Deep ? 12.0 : 5.0;
  budget.children.push_back(tree::TreeNode::make_control("reviewers", "Reviewers", std::move(together)));
  cc::Circuit c;
  c.id = "review_panel";
  c.name = "Review panel";
  c.description = "One reviewer per aspect, side by side, under a budget.";
  c.max_step_runs = 100;
  c.tree = tree::TreeNode::make_control("budget", "Budget", std::move(budget));
  return c;
}

// Fills gaps in the circuit's agent steps and leaves what a step already sets. Depth and
// instructions are added only where the exact text is absent, so a circuit from panel_circuit with
// the same request, or a second call, does not get them twice.
void apply_request(cc::Circuit& circuit, const calvorine_core::domain::ReviewRunRequest& request) {
  const auto harness = trimmed_or_none(request.harness);
  const auto model = trimmed_or_none(request.model);
  const auto effort = trimmed_or_none(request.effort);
  const auto depth_text = brief::depth_brief(brief::parse_depth(request.depth), request.nits);
  const auto instructions = trimmed_or_none(request.instructions);
  const auto block = instructions ? brief::instructions_block(*instructions, "") : std::string();
  for (auto* step : circuit.steps_mut()) {
    auto* eval = step->kind.get_if<cc::StepKind::AgentEval>();
    if (eval == nullptr) continue;
    bool fill = false;
    if (!eval->harness) {
      eval->harness = harness;
      fill = true;
    } else {
      // A step with its own harness takes the model and effort only when the request names that
      // same harness; a model chosen for one harness may mean nothing to another.
      fill = harness && *eval->harness == *harness;
    }
    // Effort is considered only for a step without a model, so a step that names its model keeps
    // its own effort setting, even an empty one.
    if (fill && !eval->model) {
      if (model) eval->model = cc::ModelChoice{*model};
      if (!eval->effort) eval->effort = effort;
    }
    if (eval->prompt.find(depth_text) == std::string::npos) eval->prompt += "\n\n" + depth_text;
    if (!block.empty() && eval->prompt.find(block) == std::string::npos) eval->prompt += block;
  }
}

// Works on plain values and touches neither disk nor ledger. If this replica is A and run 1 was
// started by A and run 2 by B, both still running, then run 1's task is to be closed, "run-1" is
// an orphan and "run-2" is kept. Folders of runs that have ended are orphans too.
SweepDecision sweep_decision(const std::vector<std::pair<std::string, cc::RunState>>& runs,
                             const std::string& this_replica, const std::vector<std::string>& folder_names) {
  SweepDecision out;
  std::vector<std::string> live;
  for (const auto& [task_id, run] : runs) {
    if (run.status != cc::RunStatus::Running) continue;
    // A run with no recorded starter is treated as this replica's own; one started elsewhere may
    // still be going there, so it is left alone and its folder kept.
    if (run.started_by.empty() || run.started_by == this_replica) out.runs_to_close.push_back(task_id);
    else live.push_back(run.run_id);
  }
  for (const auto& name : folder_names) {
    if (!name.starts_with("run-")) continue;
    const auto id = name.substr(4);
    if (std::find(live.begin(), live.end(), id) != live.end()) continue;
    out.orphan_dirs.push_back(name);
  }
  return out;
}

// The folder name does not tell which project it came from, so the repositories of all given
// projects are tried for each worktree. Unlike teardown it logs no problems; a folder that could
// not be removed is listed again at the next sweep.
void remove_orphan(Replica& replica, const std::vector<std::string>& project_ids, const std::string& folder_name) {
  // The name comes from a folder listing, but it still becomes a path: one plain segment only.
  if (folder_name.empty() || folder_name == "." || folder_name == ".." ||
      folder_name.find('/') != std::string::npos || folder_name.find('\0') != std::string::npos) {
    return;
  }
  auto root = calvorine_machine::store::paths::data_dir();
  if (!root) return;
  const auto folder = *root / "review-worktrees" / folder_name;
  std::vector<std::string> repos;
  for (const auto& id : project_ids) {
    auto project = replica.project(id);
    if (!project) continue;
    repos.insert(repos.end(), project->repo_paths.begin(), project->repo_paths.end());
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (!entry.is_directory()) continue;
    const auto name = calvorine_machine::git::lossy_utf8(entry.path().filename().string());
    for (const auto& repo : repos) {
      if (calvorine_machine::git::worktree_name(repo) != name) continue;
      (void)calvorine_machine::git::remove_detached_worktree(repo, entry.path());
      break;
    }
  }
  std::filesystem::remove_all(folder, ec);
}

// Meant for startup, when a run that this replica left marked as running can no longer be going.
// It reads every project first, then closes the interrupted runs, and only then removes folders,
// since that last step needs the answers of all projects.
void sweep_at_start(const ReplicaHandle& replica, const std::vector<std::string>& project_ids,
                    const std::map<std::string, std::vector<calvorine_core::domain::Task>>& listed) {
  struct Found {
    std::string project_id;
    std::vector<std::pair<std::string, cc::RunState>> runs;
    std::string replica_id;
  };
  std::vector<Found> found;
  bool all_read = true;
  for (const auto& project_id : project_ids) {
    Found f{project_id, {}, {}};
    const auto given = listed.find(project_id);
    auto read = ledger<void>(*replica, project_id, [&](Connection& c) -> Result<void> {
      auto id = calvorine_core::store::events::ensure_replica_id(c);
      if (!id) return std::unexpected(std::move(id).error());
      f.replica_id = *id;
      // Tasks the caller has already listed are used instead of reading them again; the ledger is
      // still opened for the replica id, which sweep_decision compares with each run's starter.
      if (given != listed.end()) {
        // Top-level tasks only, as the ledger's own listing gives them.
        for (const auto& t : given->second) {
          if (t.review_run && !t.parent_id) f.runs.emplace_back(t.id, *t.review_run);
        }
        return {};
      }
      auto tasks = calvorine_core::store::events::list_tasks(c);
      if (!tasks) return std::unexpected(std::move(tasks).error());
      for (auto& t : *tasks) {
        if (t.review_run) f.runs.emplace_back(t.id, std::move(*t.review_run));
      }
      return {};
    });
    if (!read) {
      std::cerr << "circuit: could not read the review runs of project " << project_id << ": " << read.error().display()
                << "\n";
      // A project that cannot be read does not stop the others from having their runs closed, but
      // it does prevent any folder from being removed below.
      all_read = false;
      continue;
    }
    found.push_back(std::move(f));
  }
  std::vector<std::string> folders;
  if (auto root = calvorine_machine::store::paths::data_dir()) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(*root / "review-worktrees", ec)) {
      if (entry.is_directory()) folders.push_back(calvorine_machine::git::lossy_utf8(entry.path().filename().string()));
    }
  }
  // A folder is kept when any project's decision keeps it.
  std::vector<std::string> orphans = folders;
  for (const auto& f : found) {
    const auto decision = sweep_decision(f.runs, f.replica_id, folders);
    for (const auto& task_id : decision.runs_to_close) {
      // cancel takes the lane lock and also tears down the run's folder, so a later remove_orphan
      // may find it already gone, which does no harm.
      auto closed = cancel(replica, f.project_id, task_id, "the app closed while this review ran");
      if (!closed) {
        std::cerr << "could not close the review run on " << task_id << ": " << closed.error().display() << "\n";
      }
    }
    // Keeps only the names this project also calls orphans, so the list shrinks to what all
    // projects agree on. If one project has "run-7" live on another replica, that name drops out
    // even though the others do not know it.
    std::erase_if(orphans, [&](const std::string& name) {
      return std::find(decision.orphan_dirs.begin(), decision.orphan_dirs.end(), name) == decision.orphan_dirs.end();
    });
  }
  // Without every project's runs a live run's folder could be taken for an orphan.
  if (!all_read || found.empty()) return;
  for (const auto& name : orphans) {
    if (name.starts_with("run-")) remove_orphan(*replica, project_ids, name);
  }
}

}  // namespace calvorine_machine::circuit::review_lane
