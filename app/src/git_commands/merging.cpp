/*
 * Lands a task's work on the base branches of its project's repositories, and takes such a landing
 * back. merge_task asks plan_merge what to do about a session or circuit run, then either hands
 * the merge to the waiting circuit through answer_for_merge or merges repository by repository
 * itself. undo_merge locks and checks every repository before it moves a base, and leaves a note
 * from which settle_interrupted_undos can finish the bookkeeping. Both directions share one rule:
 * what git has already changed is recorded in the ledger even when a later repository fails, so
 * with_earlier_landings and undo_plan can work from the task's merge records.
 */
#include "git_commands/merging.h"

#include <chrono>
#include <iostream>
#include <set>
#include <thread>

#include "project_commands/registry_provision.h"
#include "tasks/branch.h"
#include "cross_project/dependencies.h"
#include "domain/payloads/commits_checks.h"
#include "domain/payloads/task_fields.h"
#include "git/cleanup.h"
#include "git/freshness.h"
#include "git/status.h"
#include "git/base_lock.h"
#include "git/undo.h"
#include "git/undo_journal.h"
#include "git/worktree.h"
#include "git_commands/recorded_merge.h"
#include "git_commands/texts.h"
#include "json/record.h"
#include "session/decisions.h"
#include "state/workspace_servers.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/paths.h"
#include "tool_server/notices.h"
#include "util/pause_point.h"

namespace calvorine_core::json {
using calvorine_lib::git_commands::MergeBlockedReport;
using calvorine_lib::git_commands::MergeTaskResult;
using calvorine_machine::git::MergeBlockCode;
// A pointer to an inherited member has the base class's type, so fields that come from
// git::MergeBlocked must name the report type explicitly.
template <>
constexpr auto record<MergeBlockedReport> = record_def(
    "MergeBlockedReport", field<MergeBlockedReport, std::string>("repo", &MergeBlockedReport::repo),
    field<MergeBlockedReport, MergeBlockCode>("code", &MergeBlockedReport::code),
    field<MergeBlockedReport, std::string>("base", &MergeBlockedReport::base),
    field<MergeBlockedReport, std::vector<std::string>>("files", &MergeBlockedReport::files),
    field<MergeBlockedReport, std::uint64_t>("more", &MergeBlockedReport::more),
    field<MergeBlockedReport, std::optional<std::string>>("path", &MergeBlockedReport::path),
    field<MergeBlockedReport, std::optional<std::string>>("detail", &MergeBlockedReport::detail),
    field<MergeBlockedReport, std::string>("message", &MergeBlockedReport::message),
    field("asking", &MergeBlockedReport::asking));
template <>
constexpr auto record<MergeTaskResult> =
    record_def("MergeTaskResult", field("task", &MergeTaskResult::task), field("blocked", &MergeTaskResult::blocked));
}  // namespace calvorine_core::json

namespace calvorine_lib::git_commands {

CALVORINE_JSON_RECORD_IMPL(MergeBlockedReport)
CALVORINE_JSON_RECORD_IMPL(MergeTaskResult)

namespace fs = std::filesystem;
namespace git = calvorine_machine::git;
namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Actor;
using calvorine_core::domain::EventPayload;
using calvorine_core::domain::TaskState;

// Keeps list order, for example "api: 1a2b3c4, web: 5d6e7f8"; an empty list gives an empty string.
std::string merge_summary(const std::vector<MergeRecord>& merges) {
  std::string out;
  for (const auto& m : merges) out += (out.empty() ? "" : ", ") + m.repo + ": " + m.short_sha;
  return out;
}

// Finds the ancestor whose branch the work landed on by comparing recorded bases with each
// ancestor's branch name; the first match in the order of resolve_ancestors wins. No merges, no
// parent or no match is a success holding nothing, and only a failed read of the ancestors is an
// error.
CmdResult<std::optional<MergeTarget>> merge_target(AppState& state, const std::string& project_id,
                                                   const Project& project, const Task& task,
                                                   const std::vector<MergeRecord>& merges) {
  if (merges.empty() || !task.parent_id) return std::optional<MergeTarget>();
  const auto ancestors = CV_TRY(commands::resolve_ancestors(state, project_id, task.parent_id));
  for (const Task& a : ancestors) {
    const std::string branch = commands::task_branch_name(project, a);
    for (const auto& m : merges) {
      if (m.base && *m.base == branch) return std::optional<MergeTarget>(MergeTarget{a.id, a.number, a.title, branch});
    }
  }
  return std::optional<MergeTarget>();
}

namespace {

// The start suggestions the merged task left open go to the windows as prompts the person may take
// up later; a failed read is logged and offers none.
void offer_start_suggestions(AppState& state, const std::string& project_id, const std::string& task_id) {
  auto prompts = [&]() -> CmdResult<std::vector<calvorine_machine::session::StartPrompt>> {
    const Task merged = CV_TRY(state.with_ledger(
        project_id, [&](sqlite::Connection& c) { return events::get_task(c, task_id); }));
    return calvorine_machine::session::askable_suggestions(state, project_id, merged);
  }();
  if (!prompts) {
    std::cerr << "merge: could not read task " << task_id << "'s start suggestions (" << prompts.error().display()
              << ")\n";
    return;
  }
  const auto mcp = state.mcp();
  if (!mcp) return;
  for (const auto& p : *prompts) {
    calvorine_machine::mcp::emit_start_request(*mcp, p.project_id, p.task_id, p.request_id, p.target_task_id,
                                               p.target_task_title, p.reason, true);
  }
}

}  // namespace

// Only the append to the task's own stream can fail the call. Finding the ancestor, telling it and
// offering suggestions come on top: their failures are logged and the summary is still returned.
// The task's state is not touched here, so merge_task can use this for a partial landing as well.
CmdResult<std::string> record_merge(AppState& state, const std::string& project_id, const Project& project,
                                    const Task& task, const std::vector<MergeRecord>& merges, std::int64_t at) {
  const std::string summary = merge_summary(merges);
  std::optional<MergeTarget> target;
  if (auto t = merge_target(state, project_id, project, task, merges)) {
    target = *t;
  } else {
    std::cerr << "merge: could not tell where task " << task.id << " landed (" << t.error().display() << ")\n";
  }
  payload::Merged merged;
  merged.summary = summary;
  merged.commits = merges;
  merged.into = target;
  CV_TRY(append_as(state, project_id, task.id, Actor::system(), EventPayload(std::move(merged)), at));
  if (target) {
    payload::SubtaskMerged landed;
    landed.task_id = task.id;
    landed.number = task.number;
    landed.title = task.title;
    landed.branch = target->branch;
    // With api landed on the ancestor's branch and web on main, the ancestor's event lists api
    // alone.
    for (const auto& m : merges) {
      if (m.base && *m.base == target->branch) landed.commits.push_back(m);
    }
    landed.summary = merge_summary(landed.commits);
    // The ancestor's page hears of it through the ledger's commit observer.
    if (auto r = append_as(state, project_id, target->task_id, Actor::system(), EventPayload(std::move(landed)), at); !r) {
      std::cerr << "merge: could not record task " << task.id << " landing in " << target->task_id << " ("
                << r.error().display() << ")\n";
    }
  }
  offer_start_suggestions(state, project_id, task.id);
  return summary;
}

namespace {

MergeRecord record_of(const std::string& name, const std::string& base, const git::Merged& m) {
  MergeRecord r;
  r.repo = name;
  r.sha = m.sha;
  r.short_sha = m.short_sha;
  r.fast_forward = m.fast_forward;
  r.base = base;
  if (!m.onto.empty()) r.onto = m.onto;
  return r;
}

// A task that is not done may hold the records of a landing that stopped partway: those of the
// repositories not landed now stay in the list the new `merged` event writes.
std::vector<MergeRecord> with_earlier_landings(const Task& task, const std::vector<MergeRecord>& landed) {
  // A done task's records belong to a completed merge and are not carried over. Otherwise, if an
  // earlier try landed api and web and this one landed web again, the result is the old api record
  // followed by the new web record.
  if (task.state == TaskState::Done) return landed;
  std::set<std::string> now;
  for (const auto& m : landed) now.insert(m.repo);
  std::vector<MergeRecord> out;
  for (const auto& m : task.merge_commits) {
    if (!now.contains(m.repo)) out.push_back(m);
  }
  out.insert(out.end(), landed.begin(), landed.end());
  return out;
}

std::vector<std::string> read_only_repos(AppState& state, const std::string& project_id) {
  auto r = state.with_registry([&](store::Registry& reg) {
    return store::registry::read_only_repos(reg.connection(), project_id);
  });
  return r ? *r : std::vector<std::string>{};
}

}  // namespace

// The first case that fits decides, and a live session comes before any look at the run. stop_work
// only chooses between stopping and refusing; it changes nothing when the run waits for an answer
// or can simply be closed.
MergePlan plan_merge(const Task& task, bool session_running, bool stop_work) {
  using Kind = MergePlan::Kind;
  if (session_running) return MergePlan{stop_work ? Kind::StopFirst : Kind::Refuse, true, {}};
  if (!task.run || !task.run->is_running()) return MergePlan{Kind::Proceed, false, {}};
  const auto& run = *task.run;
  if (const auto* waiting = run.running_step_of_kind("wait_for_user")) return MergePlan{Kind::AnswerStep, false, waiting->id};
  const MergePlan working{stop_work ? Kind::StopFirst : Kind::Refuse, false, {}};
  // A ready step has yet to start, but the run will go on with it, so it counts as working.
  if (!run.ready.empty()) return working;
  for (const auto& r : run.steps) {
    if (r.status != calvorine_core::circuit::StepStatus::Running) continue;
    const auto* step = run.circuit.step(r.step_id);
    // A running agent_session step is no obstacle, because session_running was false to get this
    // far. If only such steps run, the merge goes ahead and the run is closed.
    if (step != nullptr && step->kind.tag() != "agent_session") return working;
  }
  return MergePlan{Kind::ProceedClosingRun, false, {}};
}

namespace {

// The step kinds at which a run answered for a merge has stopped for someone again.
bool asks_again(const calvorine_core::circuit::RunState& run, std::size_t after) {
  for (std::size_t i = after; i < run.steps.size(); ++i) {
    const auto& r = run.steps[i];
    if (r.status != calvorine_core::circuit::StepStatus::Running) continue;
    const auto* step = run.circuit.step(r.step_id);
    if (step == nullptr) continue;
    const auto tag = step->kind.tag();
    if (tag == "wait_for_user" || tag == "agent_session" || tag == "agent_eval" || tag == "action") return true;
  }
  return false;
}

// The run's merge step started after step run `after`, once it has finished.
const calvorine_core::circuit::StepRun* finished_merge(const calvorine_core::circuit::RunState& run,
                                                       std::size_t after) {
  // Any status but Running counts as finished, so the caller must read the port to tell a block
  // from a landing.
  for (std::size_t i = after; i < run.steps.size(); ++i) {
    const auto& r = run.steps[i];
    const auto* step = run.circuit.step(r.step_id);
    if (step == nullptr || step->kind.tag() != "merge") continue;
    if (r.status != calvorine_core::circuit::StepStatus::Running) return &r;
  }
  return nullptr;
}

// Answers the run's waiting approval "approved" with the strategy, then follows the run (every
// 100 ms, at most 300 reads) until its merge step has finished, it stops for someone again or it
// ends; a blocked merge step answers its report.
CmdResult<MergeTaskResult> answer_for_merge(AppState& state, const std::string& project_id, const Task& task,
                                            const std::string& step_run_id, MergeStrategy strategy) {
  // Step runs up to the answered one are left out, so an earlier merge in the same run is not
  // taken for this one. Answering index 4 starts the search at 5; an id that is not found starts
  // it past the last known step run.
  std::size_t after = task.run->steps.size();
  for (std::size_t i = 0; i < task.run->steps.size(); ++i) {
    if (task.run->steps[i].id == step_run_id) after = i + 1;
  }
  calvorine_core::json::Object output{{"approved", calvorine_core::json::Value(true)}};
  output.emplace_back("mergeStrategy", calvorine_core::json::Value(std::string(git::to_string(strategy))));
  CV_TRY_VOID(commands::services().answer_step(project_id, task.id, step_run_id, "approved",
                                               calvorine_core::json::Value(std::move(output))));
  Task now = CV_TRY(read_task(state, project_id, task.id));
  const calvorine_core::circuit::StepRun* merged = nullptr;
  for (int read = 0; read < 300; ++read) {
    if (!now.run || !now.run->is_running()) break;
    // Tested before asks_again, since a run whose merge has finished may already be waiting for
    // someone at its next step.
    if ((merged = finished_merge(*now.run, after)) != nullptr) break;
    if (asks_again(*now.run, after)) break;
    // The waits add up to at most 30 seconds (300 times 100 ms); after that the task is returned
    // as last read, with no block.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    now = CV_TRY(read_task(state, project_id, task.id));
  }
  // The loop leaves on an ended run before it looks for the merge step, so a run that ended
  // together with its merge is searched here.
  if (merged == nullptr && now.run) merged = finished_merge(*now.run, after);
  MergeTaskResult out;
  if (merged == nullptr || merged->port != std::optional<std::string>("blocked")) {
    out.task = std::move(now);
    return out;
  }
  std::optional<std::string> asking;
  if (now.run) {
    if (const auto decisions = now.run->pending_decisions(); !decisions.empty()) asking = decisions.front().title;
  }
  std::optional<git::MergeBlocked> block;
  if (const auto* held = merged->output.find("blocked")) {
    if (auto read = calvorine_core::json::from_value<git::MergeBlocked>(*held)) block = std::move(*read);
  }
  // A block that cannot be read back as a report becomes a plain error, using the step's own error
  // text when that is a string.
  if (!block) {
    const auto* error = merged->output.find("error");
    std::string text = error != nullptr && error->is_string() ? error->as_string() : std::string(texts::kMergeBlockedUnknown);
    if (asking) text += texts::run_is_asking(*asking);
    return std::unexpected(StoreError::other(std::move(text)));
  }
  MergeBlockedReport report;
  static_cast<git::MergeBlocked&>(report) = std::move(*block);
  report.asking = std::move(asking);
  out.task = std::move(now);
  out.blocked = std::move(report);
  return out;
}

}  // namespace

// Repositories land one after another, and a landed one is not rolled back here. The first failure
// or block stops the loop; keep_landed records what landed before it and the task is not set to
// Done, so a later call can land the rest. A waiting approval takes another road: the circuit does
// the merge and nothing below the switch runs.
CmdResult<MergeTaskResult> merge_task(AppState& state, const std::string& project_id, const std::string& task_id,
                                      bool stop_work, MergeStrategy strategy, const MergeProgress& progress) {
  const Facts f = CV_TRY(read_facts(state, project_id, task_id));
  CV_TRY_VOID(ensure_run_driver(state, project_id, f.task));
  const MergePlan plan = plan_merge(f.task, session_live(task_id), stop_work);
  const auto& services = commands::services();
  switch (plan.kind) {
    case MergePlan::Kind::Refuse:
      return std::unexpected(StoreError::other(
          std::string(plan.session ? texts::kStopSessionBeforeMerging : texts::kCircuitStillWorking)));
    case MergePlan::Kind::StopFirst:
      if (services.stop_work) CV_TRY_VOID(services.stop_work(state, project_id, f.task, texts::kStoppedForHandMerge));
      break;
    case MergePlan::Kind::AnswerStep:
      // Without a runner in this process nothing could take the answer on: the run still works.
      if (!services.answer_step) return std::unexpected(StoreError::other(std::string(texts::kCircuitStillWorking)));
      return answer_for_merge(state, project_id, f.task, plan.step_run_id, strategy);
    case MergePlan::Kind::ProceedClosingRun:
      if (services.close_run) CV_TRY_VOID(services.close_run(project_id, task_id, texts::kMergedByHandClosedRun));
      break;
    case MergePlan::Kind::Proceed:
      break;
  }

  const std::vector<std::string> read_only = read_only_repos(state, project_id);
  const fs::path workspace = CV_TRY(workspace_of(task_id));
  // Comes before any base moves: one worktree that is not the task's own refuses the merge for all
  // repositories.
  CV_TRY_VOID(own_worktrees(f.project, workspace));
  const std::string branch = commands::task_branch_name(f.project, f.task);
  auto tell = [&](const std::string& repo, const std::string& step) {
    if (progress) progress(repo, step);
  };

  std::vector<MergeRecord> landed;
  // What stopping now leaves: the landed repositories recorded, so the ledger never says "not
  // merged" while a base has moved.
  auto keep_landed = [&]() -> std::string {
    if (landed.empty()) return {};
    const auto all = with_earlier_landings(f.task, landed);
    // A failed record is only logged, as the caller already has a failure to report. The returned
    // summary names what this call landed, without the earlier landings carried in `all`.
    if (auto r = record_merge(state, project_id, f.project, f.task, all, commands::now_millis()); !r) {
      std::cerr << "merge: could not record the repositories that did merge for task " << task_id << " ("
                << r.error().display() << ")\n";
    }
    return merge_summary(landed);
  };

  for (const auto& repo : f.project.repo_paths) {
    if (std::find(read_only.begin(), read_only.end(), repo) != read_only.end()) continue;
    const std::string name = repo_name(repo);
    auto checkout = git::merge_worktree(repo, workspace / name, branch);
    if (!checkout) {
      const std::string done = keep_landed();
      // An empty repository name with "done" closes the progress; it is sent on each way out of
      // the loop, here, at a block and after the last repository.
      tell("", "done");
      if (done.empty()) return std::unexpected(checkout.error());
      return std::unexpected(StoreError::other(texts::merge_stopped_partway(checkout.error().display(), done)));
    }
    if (!*checkout) continue;  // no work of this task in the repository
    const std::string dir = (*checkout)->string();
    const std::string base = base_of(f, repo);
    const auto ahead = git::commits_ahead(dir, base);
    // Skips only on a known count of 0 with no uncommitted changes. Edited files without a commit,
    // or a count that could not be read, still go to merge_branch.
    if (ahead && *ahead == 0 && !git::has_uncommitted(dir)) continue;  // nothing to land
    git::MergeOutcome outcome =
        git::merge_branch(repo, dir, branch, base, strategy, [&](std::string_view step) { tell(name, std::string(step)); });
    for (const auto& w : outcome.warnings) std::cerr << "merge warning (task " << task_id << "): " << w << "\n";
    if (const auto* block = outcome.blocked()) {
      MergeBlockedReport report;
      static_cast<git::MergeBlocked&>(report) = git::MergeBlock(*block).in_repo(name);
      // The landings are recorded before the task is read back, so the returned task can include
      // them. A block is a successful result with `blocked` set, not an error.
      const std::string done = keep_landed();
      if (!done.empty()) report.message = texts::merge_stopped_partway(report.message, done);
      tell("", "done");
      if (auto c = system_comment(state, project_id, task_id, texts::merge_blocked_comment(name, report.message),
                                  commands::now_millis());
          !c) {
        return std::unexpected(c.error());
      }
      MergeTaskResult out;
      out.task = CV_TRY(read_task(state, project_id, task_id));
      out.blocked = std::move(report);
      return out;
    }
    landed.push_back(record_of(name, base, *outcome.merged()));
  }
  tell("", "done");

  // Both events share one time. The merge is written before the state, so a failure between them
  // leaves a task with its records but not done, which with_earlier_landings takes into account on
  // the next try.
  const std::int64_t now = commands::now_millis();
  CV_TRY(record_merge(state, project_id, f.project, f.task, with_earlier_landings(f.task, landed), now));
  payload::StateChanged done;
  done.state = TaskState::Done;
  CV_TRY(append_as(state, project_id, task_id, Actor::system(), EventPayload(done), now));
  (void)commands::stop_language_servers_under(workspace);
  // Runs only after both events are written, so a failed append leaves the worktrees in place. By
  // now the merge stands, and cleanup problems are mere warnings.
  for (const auto& w : git::cleanup_workspace(f.project.repo_paths, workspace, branch, true)) {
    std::cerr << "cleanup warning (task " << task_id << "): " << w << "\n";
  }
  MergeTaskResult out;
  out.task = CV_TRY(read_task(state, project_id, task_id));
  return out;
}

// ---- undo ------------------------------------------------------------------------------------

std::vector<MergeRecord> undo_plan(const std::vector<MergeRecord>& merges) {
  // Walking backwards makes the newest record of a repository win and puts the newest merge first:
  // records api a1, web b1, api a2 give api a2, web b1.
  std::vector<MergeRecord> plan;
  std::set<std::string> seen;
  for (auto it = merges.rbegin(); it != merges.rend(); ++it) {
    if (seen.insert(it->repo).second) plan.push_back(*it);
  }
  return plan;
}

// Counts the merges still standing besides the latest. Two merges and no undo give 1, so the
// branch ends in -v2; two merges and one undo give 0 and the plain name. The comparisons come
// first because unsigned subtraction would wrap below zero.
std::uint64_t branch_generation(std::uint64_t merged, std::uint64_t undone) {
  const std::uint64_t net = merged > undone ? merged - undone : 0;
  return net > 0 ? net - 1 : 0;
}

std::string branch_of_generation(const std::string& name, std::uint64_t generation) {
  if (generation == 0) return name;
  return name + "-v" + std::to_string(generation + 1);
}

namespace {

// Only the ASCII letters a to z change; other bytes stay as they are, whatever the locale.
std::string upper(std::string key) {
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

// The appends and the read-back share one ledger call, so the returned task reflects these events.
// back_to_review is for a complete undo; a partial one leaves the state alone, because other
// repositories are still merged.
CmdResult<Task> append_undone(AppState& state, const std::string& project_id, const std::string& task_id,
                              const std::vector<MergeRecord>& undone, bool back_to_review, std::int64_t at) {
  return commands::with_project_ledger(state, project_id, [&](sqlite::Connection& c) -> CmdResult<Task> {
    payload::MergeUndone u;
    u.summary = merge_summary(undone);
    u.commits = undone;
    CV_TRY(events::append_event(c, task_id, Actor::user(), EventPayload(std::move(u)), at));
    if (back_to_review) {
      payload::StateChanged s;
      s.state = TaskState::InReview;
      CV_TRY(events::append_event(c, task_id, Actor::user(), EventPayload(s), at));
    }
    return events::get_task(c, task_id);
  });
}

}  // namespace

namespace {

// What a finished undo does once every base is set back: the worktrees rebuilt on `branch`,
// `merge_undone` and in_review recorded, the ancestor it had landed in told; the task read back.
CmdResult<Task> finish_undo(AppState& state, const std::string& project_id, const Facts& f, const std::string& branch,
                            const std::vector<MergeRecord>& undone) {
  const std::string& task_id = f.task.id;
  const fs::path workspace = CV_TRY(workspace_of(task_id));
  // The bases are already set back, so trouble with the folder or a worktree is logged and the
  // undo is still recorded. One repository's failure does not keep the others from being rebuilt.
  if (auto made = calvorine_core::store::paths::ensure_dir(workspace); !made) {
    std::cerr << "undo merge (task " << task_id << "): could not create workspace dir: " << made.error().display()
              << "\n";
  } else {
    for (const auto& repo : f.project.repo_paths) {
      const std::string base = base_of(f, repo);
      if (auto wt = git::add_worktree(repo, workspace, branch, base); !wt) {
        std::cerr << "undo merge (task " << task_id << "): could not rebuild worktree for " << repo << ": "
                  << wt.error().display() << "\n";
      } else {
        checks::provision_best_effort(state, project_id, repo, wt->path.string());
      }
    }
  }

  const std::int64_t now = commands::now_millis();
  Task after = CV_TRY(append_undone(state, project_id, task_id, undone, true, now));
  // Worked out from the undone merges, so an ancestor is told only if one of them had landed on
  // its branch. The undo is recorded by now, hence failures are just logged.
  if (auto target = merge_target(state, project_id, f.project, f.task, undone); target && *target) {
    const std::string body = texts::undo_comment(upper(f.project.key), f.task.number, f.task.title);
    if (auto c = system_comment(state, project_id, (*target)->task_id, body, now); !c) {
      std::cerr << "undo merge: could not record task " << task_id << "'s departure from " << (*target)->task_id << " ("
                << c.error().display() << ")\n";
    }
  }
  commands::notify_local_change(project_id);
  return after;
}

// One cut-off undo: the repositories whose base git had set back and the ledger still counts as
// merged are recorded undone, with the rest of a finished undo when that is all of them.
CmdResult<void> settle_undo(AppState& state, const git::UndoUnderWay& u) {
  const Facts f = CV_TRY(read_facts(state, u.project_id, u.task_id));
  std::vector<MergeRecord> undone;
  std::vector<std::string> told;
  for (const auto& s : u.steps) {
    // Repository and sha must both match: a step already recorded as undone, or replaced by a
    // later merge with another sha, is skipped, and settling the same note twice adds nothing.
    const bool still_merged = std::any_of(f.task.merge_commits.begin(), f.task.merge_commits.end(), [&](const MergeRecord& m) {
      return m.repo == s.merge.repo && m.sha == s.merge.sha;
    });
    if (!still_merged || !git::base_stands_at(s.repo, s.base, s.base_head)) continue;
    if (auto kept = git::keep_task_branch(s.repo, u.branch, s.task_tip); !kept) {
      std::cerr << "undo merge (task " << u.task_id << "): could not keep branch " << u.branch << " in " << s.repo << ": "
                << kept.error().display() << "\n";
    }
    undone.push_back(s.merge);
    told.push_back(s.repo + " was cut off after " + s.base + " was set back");
  }
  // Nothing left to record is a success, which lets the caller remove the note.
  if (undone.empty()) return {};
  // With 2 of 3 bases set back, just those two are recorded as undone and the state stays; with
  // all 3, the worktrees are rebuilt and the task returns to review.
  if (undone.size() < u.steps.size()) {
    CV_TRY(append_undone(state, u.project_id, u.task_id, undone, false, commands::now_millis()));
    commands::notify_local_change(u.project_id);
  } else {
    CV_TRY(finish_undo(state, u.project_id, f, u.branch, undone));
  }
  for (const auto& line : told) {
    std::cerr << "undo merge: the undo of task " << u.task_id << " in " << line << "; it is recorded as undone\n";
  }
  return {};
}

}  // namespace

// Every reason to refuse is looked for before the first base moves: the task's own state, then
// each repository under its lock. Only after that come the note, the bases and the ledger, in that
// order.
CmdResult<Task> undo_merge(AppState& state, const std::string& project_id, const std::string& task_id) {
  const Facts f = CV_TRY(read_facts(state, project_id, task_id));
  CV_TRY_VOID(ensure_run_driver(state, project_id, f.task));
  if (f.task.merge_commits.empty()) return std::unexpected(StoreError::other(std::string(texts::kNoMergeToUndo)));
  if ((f.task.run && f.task.run->is_running()) || session_live(task_id)) {
    return std::unexpected(StoreError::other(std::string(texts::kStillWorked)));
  }
  const std::vector<MergeRecord> plan = undo_plan(f.task.merge_commits);

  // The branch name depends on how often the task was merged and undone, so both are counted over
  // its whole event stream.
  const auto counts = CV_TRY(commands::with_project_ledger(
      state, project_id, [&](sqlite::Connection& c) -> CmdResult<std::pair<std::uint64_t, std::uint64_t>> {
        const auto stream = CV_TRY(events::list_events(c, task_id));
        std::uint64_t merged = 0, undone = 0;
        for (const auto& e : stream) {
          if (e.payload.get_if<payload::Merged>()) ++merged;
          if (e.payload.get_if<payload::MergeUndone>()) ++undone;
        }
        return std::pair{merged, undone};
      }));
  const std::string branch =
      branch_of_generation(commands::task_branch_name(f.project, f.task), branch_generation(counts.first, counts.second));

  struct Step {
    MergeRecord merge;
    std::string repo;
    std::string base;
  };
  std::vector<Step> steps;
  // A set iterates in sorted order, so two undos that share repositories take their locks in the
  // same sequence and neither holds one the other needs while waiting for its next.
  std::set<std::string> repos;
  for (const auto& m : plan) {
    const auto repo = repo_named(f.project, m.repo);
    if (!repo) return std::unexpected(StoreError::other(texts::repo_gone_for_undo(m.repo)));
    // The base recorded with the merge comes first, since the configured one may have changed
    // since then.
    steps.push_back({m, *repo, m.base ? *m.base : base_of(f, *repo)});
    repos.insert(*repo);
  }
  // Every repository's lock, in one order, before the checks: nothing lands between a check and
  // the undo it allows.
  std::vector<git::BaseLock> locks;
  for (const auto& repo : repos) {
    auto lock = git::lock_base(repo);
    if (!lock) return std::unexpected(lock.error().error());
    locks.push_back(std::move(*lock));
  }
  git::UndoUnderWay record;
  record.project_id = project_id;
  record.task_id = task_id;
  record.branch = branch;
  for (const auto& s : steps) {
    // All repositories are checked in this loop and none is changed, so a refusal by the last one
    // leaves the first as it was.
    const auto reason = CV_TRY(git::undo_merge_check(s.repo, s.base, recorded(s.merge)));
    if (reason) return std::unexpected(StoreError::other(texts::cannot_undo_in(s.merge.repo, *reason)));
    const auto target = CV_TRY(git::undo_target(s.repo, recorded(s.merge)));
    record.steps.push_back({s.repo, s.base, target.base_head, target.task_tip, s.merge});
  }
  // Written before any base moves, so a kill after one moved is recorded on the next start.
  git::UndoNote note(std::move(record));
  if (auto problem = note.note()) std::cerr << "undo merge (task " << task_id << "): " << *problem << "\n";

  std::vector<MergeRecord> undone;
  for (const auto& s : steps) {
    if (auto r = git::undo_merge(s.repo, branch, s.base, recorded(s.merge)); !r) {
      // If the first step fails, no earlier base has moved and the error goes back as it is. If
      // the third of three fails, the first two are recorded as undone and the task keeps its
      // state.
      if (undone.empty()) return std::unexpected(r.error());
      // The bases already set back are recorded, so the ledger matches the repositories.
      (void)append_undone(state, project_id, task_id, undone, false, commands::now_millis());
      return std::unexpected(StoreError::other(texts::undo_stopped_partway(r.error().display(), merge_summary(undone))));
    }
    undone.push_back(s.merge);
  }
  // The bases are where the undo wants them; rebuilding the worktrees writes none of them.
  locks.clear();
  calvorine_core::util::pause_point("undo-base-moved");
  return finish_undo(state, project_id, f, branch, undone);
}

// Each cut-off undo is settled by itself; one that fails keeps its file and does not hold up the
// rest.
void settle_interrupted_undos(AppState& state) {
  for (const auto& cut : git::interrupted_undos()) {
    if (auto done = settle_undo(state, cut.record); !done) {
      // Kept for the next start: the ledger could not be written now.
      std::cerr << "undo merge: could not record the cut-off undo of task " << cut.record.task_id << ": "
                << done.error().display() << "\n";
      continue;
    }
    // The error code keeps a failed removal from throwing. A file left behind is read again on the
    // next start, where the ledger no longer counts those merges and settle_undo records nothing
    // more.
    std::error_code ec;
    fs::remove(cut.file, ec);
  }
}

}  // namespace calvorine_lib::git_commands
