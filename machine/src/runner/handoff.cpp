/*
 * Ends an agent session and moves its task on from there. A finish or an exit first takes the
 * session out of the session manager, then logs the stop, and then reaches hand_off, which
 * completes the running agent_session step on a port chosen from the state of the git worktrees.
 * An exit that reads as an error goes to crashed instead, and a parked session is logged as paused
 * and may end a split run. The order matters because a failed ledger write returns at once, so the
 * step is not completed on top of an unrecorded stop.
 */
#include "runner/handoff.h"

#include "agent/session/failed_output.h"
#include "agent/session/session_manager.h"
#include "circuit/builtin.h"
#include "domain/event.h"
#include "domain/payloads/commits_checks.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "git/freshness.h"
#include "git/runner.h"
#include "git/status.h"
#include "runner/circuit_runner.h"
#include "runner/steps.h"
#include "util/text.h"

namespace calvorine_machine::circuit::session {

namespace git = calvorine_machine::git;
namespace payload = calvorine_core::domain::payload;
namespace cc = calvorine_core::circuit;
using calvorine_core::json::Object;
using calvorine_core::json::Value;

namespace {

// Looks the step up in the run's own circuit. A task without a run, a step id the circuit lacks
// and a step of another kind all give false, so callers treat them as ordinary work.
bool rebase_goal_of(const calvorine_core::domain::Task& task, const cc::StepRun& step_run) {
  if (!task.run) return false;
  const auto* step = task.run->circuit.step(step_run.step_id);
  if (step == nullptr) return false;
  const auto* s = step->kind.get_if<cc::StepKind::AgentSession>();
  return s != nullptr && s->goal == cc::SessionGoal::Rebase;
}

}  // namespace

// True only when a stand-by session existed and this call closed it. Its id is read before the
// close because finalize_span needs it afterwards.
bool close_standby(Replica& replica, const std::string& project_id, const std::string& task_id) {
  auto* sessions = replica.sessions();
  if (sessions == nullptr) return false;
  auto standby = sessions->standby_session(task_id);
  if (!standby) return false;
  if (!sessions->close_standby(task_id)) return false;
  replica.revoke_task(task_id);
  (void)replica.finalize_span(project_id, task_id, standby->first);
  task_updated(replica, project_id, task_id);
  return true;
}

Result<void> stopped(Replica& replica, const std::string& project_id, const std::string& task_id,
                     const std::string& session_id, const std::string& reason) {
  // The span is finalized before the ledger write because the cursor it returns is stored in the
  // event.
  auto cursor = replica.finalize_span(project_id, task_id, session_id);
  return ledger<void>(replica, project_id, [&](Connection& c) {
    return append(c, task_id, payload::SessionStopped{session_id, reason, cursor}, now_millis(replica));
  });
}

// Each call makes a new event id, so calling twice with the same body leaves two comments.
Result<void> append_system_comment(Replica& replica, const std::string& project_id, const std::string& task_id,
                                   const std::string& body) {
  return ledger<void>(replica, project_id, [&](Connection& c) {
    return append(c, task_id, payload::CommentAdded{calvorine_core::domain::Event::new_id(), body, std::nullopt},
                  now_millis(replica));
  });
}

// Ends the session at the agent's finish and hands the step on. A rebase step's session is killed
// even when keep_on_standby is set; other sessions can stay on stand-by, and then the task is not
// revoked.
Result<void> finish_session(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                            bool keep_on_standby) {
  auto* sessions = replica->sessions();
  if (sessions == nullptr) return std::unexpected(refusal(std::string(runner::texts::kNoSessionManager)));
  // A repeated finish of a session already standing by succeeds here, before hand_off, so the step
  // is not handed on twice.
  if (keep_on_standby && sessions->is_on_standby(task_id) && !sessions->is_running(task_id)) return {};
  // Carried down to hand_off, which records it as a Rebased event or passes it on when the task
  // has no run.
  const auto ai_rebase = replica->take_ai_rebase(task_id);
  auto task = read_task(*replica, project_id, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  const auto step_run = runner::running_step_of_kind(*task, "agent_session");
  const bool rebase = step_run && rebase_goal_of(*task, *step_run);
  std::optional<std::string> session_id;
  if (keep_on_standby && !rebase) {
    session_id = sessions->stand_by(task_id);
  } else {
    session_id = sessions->kill(task_id);
    replica->revoke_task(task_id);
  }
  // Without a session there is no stop to log, but the hand-off still goes ahead.
  if (session_id) {
    auto s = stopped(*replica, project_id, task_id, *session_id, std::string(runner::texts::kAgentFinished));
    if (!s) return s;
  }
  return hand_off(replica, project_id, task_id, ai_rebase);
}

namespace {

Result<void> exited(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                    std::optional<std::uint64_t> generation, const std::string& reason);

}  // namespace

Result<void> session_exited(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                            std::optional<std::uint64_t> generation, const std::string& reason) {
  auto done = exited(replica, project_id, task_id, generation, reason);
  // The agent is gone and a write of its end failed: its step is saved, as failed and asking for
  // attention, once a write succeeds again, rather than waiting for an agent that will not come.
  if (done) return done;
  const auto kind = done.error().kind();
  // Only storage failures go on to the fallback below; any other error is returned as it is.
  if (kind != StoreError::Kind::Sqlite && kind != StoreError::Kind::Io) return done;
  auto task = read_task(*replica, project_id, task_id);
  if (!task) return done;
  // The task is read afresh, so a step that was completed before the failure is no longer found
  // running and is left alone. The original error is returned in either case.
  if (const auto step_run = runner::running_step_of_kind(*task, "agent_session")) {
    runner::end_unsaved_step(replica, project_id, task_id, step_run->id, done.error().display());
  }
  return done;
}

namespace {

Result<void> exited(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                    std::optional<std::uint64_t> generation, const std::string& reason) {
  auto* sessions = replica->sessions();
  if (sessions == nullptr) return {};
  // A stand-by session had its stop logged and its step handed on by finish_session, so its exit
  // only revokes the task and announces the update.
  if (sessions->forget_standby(task_id, generation)) {
    replica->revoke_task(task_id);
    task_updated(*replica, project_id, task_id);
    return {};
  }
  auto session_id = sessions->forget(task_id, generation);
  // A given generation that matches no session ends here, before the ai-rebase value is taken or
  // the task revoked. Without a generation the call goes on to revoke the task and stops only
  // after that.
  if (!session_id && generation) return {};
  const auto ai_rebase = replica->take_ai_rebase(task_id);
  replica->revoke_task(task_id);
  if (!session_id) return {};
  auto s = stopped(*replica, project_id, task_id, *session_id, reason);
  if (!s) return s;
  // The stop is logged, but no port is chosen, so a running step stays running.
  if (reason == runner::texts::kConversationNotFound) {
    task_updated(*replica, project_id, task_id);
    return {};
  }
  // Tested before hand_off, so commits left by a failed agent do not send the step out on
  // "changes".
  if (agent::session::ended_in_error(reason)) return crashed(replica, project_id, task_id, reason);
  return hand_off(replica, project_id, task_id, ai_rebase);
}

}  // namespace

// Has three endings: a running agent_session step completes on "failed", a run without such a step
// is left alone, and a task outside a run moves to NeedsAttention only if it is InProgress.
Result<void> crashed(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                     const std::string& reason) {
  auto task = read_task(*replica, project_id, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  auto text = runner::texts::fill(
      "The agent program stopped before it handed its work in ({}). Whatever it committed stays on the task's "
      "branch.",
      {reason});
  // Why it stopped is often only in what it printed last (a service it could not reach): beside the note.
  if (const auto lines = agent::session::take_last_lines(task_id); !lines.empty()) {
    text += " Its last lines: \u201c" + lines + "\u201d";
  }
  const auto step_run = runner::running_step_of_kind(*task, "agent_session");
  if (step_run) {
    // The comment is written first; if that fails, the step stays running and the error goes back
    // to the caller.
    auto commented = append_system_comment(*replica, project_id, task_id, text);
    if (!commented) return commented;
    Object o;
    o.emplace_back("error", Value(text));
    return runner::complete_step(replica, project_id, task_id, step_run->id, "failed", Value::object(std::move(o)));
  }
  if (task->run) return {};
  // Outside a run nothing else would stop the task from going to review with half its work.
  if (task->state != calvorine_core::domain::TaskState::InProgress) return {};
  // Here the explanation travels inside the state change, so no separate comment is added.
  auto moved = ledger<void>(*replica, project_id, [&](Connection& c) {
    const auto sentence = std::string(calvorine_core::circuit::builtin::kAgentFailedSentence) + " " + text;
    return append(c, task_id, payload::StateChanged{calvorine_core::domain::TaskState::NeedsAttention, sentence},
                  now_millis(*replica));
  });
  if (!moved) return moved;
  task_updated(*replica, project_id, task_id);
  return {};
}

// Unlike finish_session, this logs SessionPaused and does not call hand_off. The task is revoked
// and settle_split is tried even when no session was running.
Result<void> park_session(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id) {
  auto* sessions = replica->sessions();
  if (sessions == nullptr) return std::unexpected(refusal(std::string(runner::texts::kNoSessionManager)));
  const auto killed = sessions->kill(task_id);
  replica->revoke_task(task_id);
  if (killed) {
    auto cursor = replica->finalize_span(project_id, task_id, *killed);
    auto paused = ledger<void>(*replica, project_id, [&](Connection& c) {
      return append(c, task_id, payload::SessionPaused{*killed, cursor}, now_millis(*replica));
    });
    if (!paused) return paused;
  }
  return settle_split(*replica, project_id, task_id);
}

Result<void> settle_split(Replica& replica, const std::string& project_id, const std::string& task_id) {
  auto task = read_task(replica, project_id, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  if (!task->splitting_plan()) return {};
  auto ended = runner::end_run(replica, project_id, task_id, false, "Split into sub-tasks.");
  if (!ended) return std::unexpected(std::move(ended).error());
  auto todo = ledger<void>(replica, project_id, [&](Connection& c) {
    return append(c, task_id, payload::StateChanged{calvorine_core::domain::TaskState::Todo, std::nullopt},
                  now_millis(replica));
  });
  if (!todo) return todo;
  replica.local_change(project_id);
  task_updated(replica, project_id, task_id);
  return {};
}

Result<void> hand_off(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                      const std::optional<std::string>& ai_rebase_base) {
  auto task = read_task(*replica, project_id, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  const auto step_run = runner::running_step_of_kind(*task, "agent_session");
  // With no agent_session step running, a task outside a run goes to the replica's own ending,
  // while a run that has already moved on needs nothing, so a repeated hand-off succeeds without
  // effect.
  if (!step_run) {
    if (!task->run) return replica->session_ended_without_a_run(project_id, task_id, ai_rebase_base);
    return {};
  }
  // Recorded before the outcome is examined, so the event stands whichever port the step then
  // takes.
  if (ai_rebase_base) {
    auto recorded = ledger<void>(*replica, project_id, [&](Connection& c) {
      return append(c, task_id,
                    payload::Rebased{*ai_rebase_base, true, std::nullopt, std::nullopt, std::nullopt},
                    now_millis(*replica));
    });
    if (!recorded) return recorded;
  }
  const bool rebase = rebase_goal_of(*task, *step_run);
  // The result has three readings: an error means "failed", an empty optional means work was left
  // and gives "changes", and a text is the reason for "no_changes".
  auto outcome = session_outcome(*replica, project_id, task_id, rebase);
  Object o;
  std::string port;
  if (!outcome) {
    const auto text = "Calvorine could not tell whether the agent produced any changes: " + outcome.error().display();
    auto commented = append_system_comment(*replica, project_id, task_id, text);
    if (!commented) return commented;
    port = "failed";
    o.emplace_back("error", Value(text));
  } else if (!*outcome) {
    port = "changes";
    o.emplace_back("changes", Value(true));
  } else {
    // Only a rebase puts its reason in a comment; for ordinary work it travels in the step's
    // output alone.
    if (rebase) {
      auto commented = append_system_comment(*replica, project_id, task_id, **outcome);
      if (!commented) return commented;
    }
    port = "no_changes";
    o.emplace_back("changes", Value(false));
    o.emplace_back("reason", Value(**outcome));
  }
  return runner::complete_step(replica, project_id, task_id, step_run->id, port, Value::object(std::move(o)));
}

// Ordinary work needs one worktree with something in it. A rebase is judged the other way round:
// every worktree that exists must pass, and the first that does not supplies the reason.
Result<std::optional<std::string>> session_outcome(Replica& replica, const std::string& project_id,
                                                   const std::string& task_id, bool rebase_goal) {
  if (!rebase_goal) {
    auto produced = steps::session_produced_work(replica, project_id, task_id);
    if (!produced) return std::unexpected(std::move(produced).error());
    if (*produced) return std::optional<std::string>();
    // Both returns carry a text, so an agent that left nothing ends on "no_changes" whether or not
    // it said anything.
    if (auto words = replica.closing_words(project_id, task_id)) {
      return std::optional<std::string>("The agent's last words were: \u201c" + *words + "\u201d");
    }
    return std::optional<std::string>(std::string(runner::texts::kNoClosingWords));
  }
  auto task = read_task(replica, project_id, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  auto project = replica.project(project_id);
  if (!project) return std::unexpected(std::move(project).error());
  auto workspace = steps::workspace_of(task_id);
  if (!workspace) return std::unexpected(std::move(workspace).error());
  const auto folders = steps::worktree_folders(project->repo_paths);
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const auto dir = *workspace / folders[i];
    std::error_code ec;
    // A repository without a worktree folder is skipped. The error_code overload makes a path that
    // cannot be examined read as absent instead of throwing.
    if (!std::filesystem::exists(dir, ec)) continue;
    // Checked before counting commits: during a git rebase HEAD already sits on the new base, so a
    // count taken from HEAD could be 0 with the rebase half done.
    if (git::rebase_in_progress(dir.string())) {
      return std::optional<std::string>(
          folders[i] +
          ": a rebase is still in progress — it was left part-way through, with conflicts to resolve or a `git rebase "
          "--continue` still to run.");
    }
    // Folder i and repository path i must describe the same repository, so worktree_folders has to
    // keep the order of repo_paths.
    auto base = replica.resolve_base_branch(*task, project_id, project->repo_paths[i]);
    if (!base) return std::unexpected(std::move(base).error());
    auto behind = git::commits_behind(dir.string(), *base);
    if (!behind) return std::unexpected(std::move(behind).error());
    if (*behind > 0) {
      // With a count of 1 the text reads "still 1 commit behind"; with 3 it reads "still 3 commits
      // behind". The base fills the last two places.
      return std::optional<std::string>(runner::texts::fill(
          "{}: the branch is still {} commit{} behind `{}`, so it was never rebased onto it. Rebasing onto `origin/{}` "
          "does not count: Calvorine merges into the local branch and never pushes, so the remote is behind.",
          {folders[i], std::to_string(*behind), *behind == 1 ? "" : "s", *base, *base}));
    }
  }
  return std::optional<std::string>();
}

}  // namespace calvorine_machine::circuit::session

namespace calvorine_machine::circuit::steps {

// Stops at the first worktree that has commits ahead of its base or uncommitted changes, so one
// touched repository among several is enough.
Result<bool> session_produced_work(Replica& replica, const std::string& project_id, const std::string& task_id) {
  auto task = read_task(replica, project_id, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  auto project = replica.project(project_id);
  if (!project) return std::unexpected(std::move(project).error());
  auto workspace = workspace_of(task_id);
  if (!workspace) return std::unexpected(std::move(workspace).error());
  const auto folders = worktree_folders(project->repo_paths);
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const auto dir = (*workspace / folders[i]).string();
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) continue;
    auto base = replica.resolve_base_branch(*task, project_id, project->repo_paths[i]);
    if (!base) return std::unexpected(std::move(base).error());
    auto ahead = calvorine_machine::git::has_commits_ahead(dir, *base);
    if (!ahead) return std::unexpected(std::move(ahead).error());
    if (*ahead) return true;
    auto status = calvorine_machine::git::git_indexed(dir, {"status", "--porcelain"});
    if (status && !calvorine_core::util::trim(*status).empty()) return true;
  }
  return false;
}

}  // namespace calvorine_machine::circuit::steps
