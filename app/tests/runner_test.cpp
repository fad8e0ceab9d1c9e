// The circuit runner on real git repositories, a real project ledger and the scripted fake agent:
// the default road from start to merged and cleaned, each failure port with its reason, a restart
// in the middle of a background merge, tree circuits, the tick's action allowance.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "circuit/builtin.h"
#include "circuit/tree/node.h"
#include "circuit_engine/validate.h"
#include "discovery/discovery.h"
#include "domain/payloads/coordination.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "git/merge_journal.h"
#include "runner/circuit_runner.h"
#include "runner/handoff.h"
#include "runner/steps.h"
#include "runner_fixture.h"
#include "store/commit_observer.h"
#include "data_dir/data_paths.h"
#include "domain/payloads/plans_reviews.h"
#include "util/text.h"

namespace runner_test {
namespace {

// ---- the default road ----

TEST_F(RunnerTest, DefaultCircuitRunsFromStartToMergedAndCleaned) {
  // The script prints a line and then hangs, so the session is still alive when the checks on the
  // worktree and the running session are made. The test itself ends the session later, once it has
  // committed work for the merge to land.
  install_agent("out working\nhang\n");
  auto after_begin = begin(default_road());
  EXPECT_EQ(after_begin.state, TaskState::InProgress);
  EXPECT_EQ(after_begin.assignee, std::optional<std::string>("ada"));
  ASSERT_EQ(port_of("ws"), "");  // queued, not run inside the tick
  pump();
  EXPECT_EQ(port_of("ws"), "ok");
  ASSERT_TRUE(std::filesystem::exists(worktree() / ".git"));
  EXPECT_EQ(calvorine_machine::git::current_branch(worktree().string()), replica_->task(task_id_).branch);
  ASSERT_TRUE(replica_->sessions()->is_running(task_id_));
  EXPECT_EQ(replica_->registered.size(), 1u);

  agent_commits_and_finishes();
  EXPECT_EQ(port_of("agent"), "changes");
  pump();  // merge, then cleanup
  pump();
  EXPECT_EQ(port_of("merge"), "merged");
  EXPECT_EQ(port_of("clean"), "out");
  // Two signs of the landing are accepted: the file in the main checkout, or the commit's subject
  // in the log of main. The second holds even when the checkout's own files were not updated.
  EXPECT_TRUE(std::filesystem::exists(repo_ / "greeting.txt") ||
              must(repo_, {"log", "--format=%s", "main"}).find("greeting") != std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(worktree()));
  // One landing with one entry: a single merge step ran, over a single repository.
  ASSERT_EQ(replica_->landings.size(), 1u);
  EXPECT_EQ(replica_->landings[0].size(), 1u);

  const auto t = replica_->task(task_id_);
  ASSERT_TRUE(t.run);
  EXPECT_EQ(t.run->status, cc::RunStatus::Completed);
  const auto events = replica_->events_of(task_id_);
  const auto finished = payloads<payload::RunFinished>(events);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].outcome, cc::RunOutcome::Success);
  // The claim taken at the start must be matched by exactly one release with the run-ended reason.
  // A second release, or a claim left open on the task, would mean that the end of the run was
  // handled twice or not at all.
  EXPECT_EQ(payloads<payload::TaskClaimed>(events).size(), 1u);
  ASSERT_EQ(payloads<payload::TaskReleased>(events).size(), 1u);
  EXPECT_EQ(payloads<payload::TaskReleased>(events)[0].reason, texts::kRunEnded);
  EXPECT_EQ(replica_->ended, std::vector<std::string>{task_id_});
  EXPECT_FALSE(t.claim);
  // The person saw each phase of the workspace and the merge.
  bool saw_worktree = false, saw_merging = false;
  // The number and order of progress messages are not fixed, so the flags gather what was seen
  // over the whole list. Both lookups are dereferenced without a null check until their flag is
  // set, so a progress payload that lacks "message" or "phase" would crash the test rather than
  // fail it.
  for (const auto& [name, p] : replica_->emitted) {
    if (name != "git://progress") continue;
    saw_worktree = saw_worktree || p.find("message")->as_string() == "Working on app\u2026";
    saw_merging = saw_merging || p.find("phase")->as_string() == "merging";
  }
  EXPECT_TRUE(saw_worktree);
  EXPECT_TRUE(saw_merging);
}

// ---- each failure port with its reason ----

TEST_F(RunnerTest, SetupCommandThatFailsEndsTheWorkspaceStepOnFailed) {
  // Provisioning is keyed by the repository's path and has to be in place before the pump that
  // runs the workspace step. The command prints a word before it exits with 3, so the error can be
  // checked for both the exit status and the output.
  replica_->provisioning[repo_.string()] = [] {
    registry::RepoProvisioning p;
    p.setup_command = "echo broken; exit 3";
    return p;
  }();
  begin(default_road());
  pump();
  EXPECT_EQ(port_of("ws"), "failed");
  // Searching backwards from position 0 can match at the very start or nowhere, so a result of 0
  // means "begins with". The command's output follows the newline and is checked separately.
  EXPECT_EQ(error_of("ws").rfind("the setup command for app failed (exit 3):\n", 0), 0u) << error_of("ws");
  EXPECT_NE(error_of("ws").find("broken"), std::string::npos);
  EXPECT_EQ(replica_->task(task_id_).run->status, cc::RunStatus::Failed);
}

TEST_F(RunnerTest, AgentThatLeavesNothingEndsOnNoChangesWithItsLastWords) {
  struct Case {
    std::optional<std::string> words;
    std::string reason;
  };
  const Case cases[] = {
      {std::nullopt, "The agent left no closing message saying why."},
      {std::string("I could not find the file"), "The agent's last words were: \u201cI could not find the file\u201d"},
  };
  for (const auto& c : cases) {
    // A new replica for each case keeps the events, closing words and sessions of one case out of
    // the next. The words have to be set before the session finishes, because they end up in the
    // step's reason.
    make_replica({repo_.string()});
    install_agent("hang\n");
    replica_->words = c.words;
    begin(default_road());
    pump();
    ASSERT_TRUE(replica_->sessions()->is_running(task_id_));
    // The session is finished with nothing committed and nothing changed in the worktree, which is
    // what leads to the no_changes port instead of changes.
    ASSERT_TRUE(session::finish_session(handle(), "proj", task_id_, false));
    EXPECT_EQ(port_of("agent"), "no_changes");
    const auto* s = current("agent");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->output.find("reason")->as_string(), c.reason);
    EXPECT_EQ(s->output.find("changes")->as_bool(), false);
    EXPECT_EQ(replica_->task(task_id_).run->status, cc::RunStatus::Failed);
    replica_->session_manager->kill_all();
  }
}

TEST_F(RunnerTest, AnAgentProgramThatDiesAfterItsCommitEndsOnFailedNotOnChanges) {
  // All three endings happen after a commit, so the commit alone cannot decide the port. How the
  // program ended decides it: a signal or a non-zero status gives failed, a clean exit gives
  // changes.
  enum class End { Killed, FailingStatus, CleanExit };
  struct Case {
    const char* name;
    End end;
    std::string reason;  // of session_stopped
    std::string port;
    std::string note_end;  // after the note's own words: what the program drew last
  };
  const Case cases[] = {
      {"killed by a signal", End::Killed, "process ended by signal 9 (SIGKILL)", "failed", ""},
      // The terminal echoed the line typed to it, the last thing it showed.
      {"a non-zero status", End::FailingStatus, "process exited with status 3", "failed", " Its last lines: \u201cgo\u201d"},
      {"a clean exit", End::CleanExit, "process exited", "changes", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_replica({repo_.string()});
    // The program waits for a line of input, which holds it alive until the test has made its
    // commit. Sending "go" then lets it exit with 0 or 3. The killed case shares the second script
    // but is never sent a line, so the signal ends it while it is still waiting.
    install_agent(c.end == End::CleanExit ? "read_line\nexit 0\n" : "read_line\nexit 3\n");
    // The hook hands the exit over through a promise, which can be set just once, so a second exit
    // within one case would throw. It is installed before the run begins so that an early exit
    // cannot be missed.
    std::promise<std::pair<std::string, std::uint64_t>> exited;
    replica_->session_manager->set_exit_hook(
        [&](const std::string&, const std::string& reason, std::uint64_t generation) {
          exited.set_value({reason, generation});
        });
    begin(default_road());
    pump();
    ASSERT_TRUE(replica_->sessions()->is_running(task_id_));
    commit(worktree(), "half of the greeting");
    if (c.end == End::Killed) {
      const auto pid = replica_->sessions()->pid(task_id_);
      ASSERT_TRUE(pid);
      ASSERT_EQ(::kill(static_cast<pid_t>(*pid), SIGKILL), 0);
    } else {
      ASSERT_TRUE(replica_->sessions()->send_input(task_id_, "go\n"));
    }
    auto end = exited.get_future();
    // The wait is bounded: a program that does not exit fails the test after ten seconds instead
    // of hanging the whole suite.
    ASSERT_EQ(end.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto [reason, generation] = end.get();
    EXPECT_EQ(reason, c.reason);
    // The test's hook merely records the exit, so the test reports it to the session code itself.
    // It passes on the generation the hook received, which ties the report to the session that
    // really ended.
    ASSERT_TRUE(session::session_exited(handle(), "proj", task_id_, generation, reason));

    EXPECT_EQ(port_of("agent"), c.port);
    const auto events = replica_->events_of(task_id_);
    const auto stopped = payloads<payload::SessionStopped>(events);
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].reason, c.reason);
    // The clean exit is done here; what follows describes a failure. The step's error and the
    // task's comment must carry the same text, the merge must not have started, and the run must
    // end as failed.
    if (c.port != "failed") continue;
    const auto error = error_of("agent");
    EXPECT_EQ(error, "The agent program stopped before it handed its work in (" + c.reason +
                         "). Whatever it committed stays on the task's branch." + c.note_end);
    const auto comments = payloads<payload::CommentAdded>(events);
    ASSERT_EQ(comments.size(), 1u);
    EXPECT_EQ(comments[0].body, error);
    EXPECT_EQ(port_of("merge"), "");
    EXPECT_TRUE(replica_->landings.empty());
    EXPECT_EQ(replica_->task(task_id_).run->status, cc::RunStatus::Failed);
  }
}

TEST_F(RunnerTest, AnAgentCrashOutsideARunLeavesTheTaskNeedingAttention) {
  // The state is set by a bare event, with no run started. The crash therefore has no agent step
  // to finish on a failure port, and its message has to reach the person through the task's own
  // state and attention reason.
  auto moved = calvorine_core::store::events::append_event(
      replica_->conn(), task_id_, calvorine_core::domain::Actor::system(),
      payload::StateChanged{TaskState::InProgress, std::nullopt}, 2000);
  ASSERT_TRUE(moved) << moved.error().display();
  ASSERT_TRUE(session::crashed(handle(), "proj", task_id_, "process ended by signal 9 (SIGKILL)"));
  const auto t = replica_->task(task_id_);
  EXPECT_EQ(t.state, TaskState::NeedsAttention);
  EXPECT_EQ(t.attention_reason,
            std::optional<std::string>("The agent session could not be started or ended in error. The agent program "
                                       "stopped before it handed its work in (process ended by signal 9 (SIGKILL)). "
                                       "Whatever it committed stays on the task's branch."));
}

TEST_F(RunnerTest, WorkWithoutACaseForItsTipNeedsAttentionAndStillWaitsForTheApproval) {
  enum class Filed { None, AtTheTip, BeforeTheLastCommit };
  struct Case {
    const char* name;
    Filed filed;
    TaskState state;
    std::string reason_starts;
  };
  const Case cases[] = {
      {"no Case", Filed::None, TaskState::NeedsAttention,
       "The agent's work was not handed in for review: its session ended without a Case for the branch tip (app "},
      {"a Case at the tip", Filed::AtTheTip, TaskState::InReview, ""},
      {"a Case before the last commit", Filed::BeforeTheLastCommit, TaskState::NeedsAttention,
       "The agent's work was not handed in for review: its Case (v1) was filed before its latest commits, and the "
       "branch is now at app "},
  };
  // The review step asks for InReview in all three cases. Whether a Case matches the branch tip
  // decides if the task really gets that state or NeedsAttention instead, and the edge to the
  // approval is followed either way.
  auto circuit = graph({step("start", cc::StepKind::Start{}), step("ws", cc::StepKind::PrepareWorkspace{}),
                        step("agent", cc::StepKind::AgentSession{}),
                        step("review", cc::StepKind::SetState{TaskState::InReview, std::nullopt}),
                        step("approve", cc::StepKind::WaitForUser{"Merge this work?"}),
                        step("fail", cc::StepKind::End{cc::RunOutcome::Failure})},
                       {{"start", "out", "ws"},
                        {"ws", "ok", "agent"},
                        {"agent", "changes", "review"},
                        {"agent", "failed", "fail"},
                        {"review", "out", "approve"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_replica({repo_.string()});
    install_agent("hang\n");
    begin(circuit);
    pump();
    commit(worktree(), "greeting");
    if (c.filed != Filed::None) {
      // The tip is read before the optional second commit. In the third case the filed Case
      // therefore names a commit that is one behind the branch when the session finishes.
      const auto tip = must(worktree(), {"rev-parse", "HEAD"});
      payload::CaseSubmitted filed;
      filed.revision_id = "rev-1";
      filed.need = "a greeting";
      filed.approach = "wrote it";
      filed.implications = "none";
      filed.tips = {{"app", calvorine_core::util::trim(tip)}};
      auto stored = calvorine_core::store::events::append_event(
          replica_->conn(), task_id_, calvorine_core::domain::Actor::agent(task_id_), filed, 3000);
      ASSERT_TRUE(stored) << stored.error().display();
    }
    // This commit moves the branch past the tip recorded in the Case. The Case still exists, so
    // the reason speaks of one filed too early, not of a missing one.
    if (c.filed == Filed::BeforeTheLastCommit) commit(worktree(), "one more line");
    ASSERT_TRUE(session::finish_session(handle(), "proj", task_id_, false));
    ASSERT_EQ(port_of("agent"), "changes");
    const auto t = replica_->task(task_id_);
    EXPECT_EQ(t.state, c.state);
    if (c.reason_starts.empty()) {
      EXPECT_FALSE(t.attention_reason);
    } else {
      ASSERT_TRUE(t.attention_reason);
      // Just the beginning is compared, because the sentence goes on after the repository's name
      // with text that depends on the commit made in this run.
      EXPECT_EQ(t.attention_reason->rfind(c.reason_starts, 0), 0u) << *t.attention_reason;
      EXPECT_NE(t.attention_reason->find("You can still review"), std::string::npos) << *t.attention_reason;
      // The step's output holds the same reason as the task, so the run's record and the task
      // cannot tell the person two different stories.
      EXPECT_EQ(current("review")->output.find("reason")->as_string(), *t.attention_reason);
    }
    // Either way the person is asked: approving stays theirs to choose.
    const auto* approve = current("approve");
    ASSERT_NE(approve, nullptr);
    EXPECT_EQ(approve->status, cc::StepStatus::Running);
  }
}

TEST_F(RunnerTest, UncommittedChangesBlockTheMergeWithACommentOnTheTask) {
  install_agent("hang\n");
  begin(default_road());
  pump();
  // The file is written but never added to git. The agent step counts it as work and passes the
  // run on, while the merge refuses it, so the two steps judge the same worktree differently on
  // purpose.
  std::ofstream(worktree() / "draft.txt") << "not committed\n";
  ASSERT_TRUE(session::finish_session(handle(), "proj", task_id_, false));
  EXPECT_EQ(port_of("agent"), "changes");  // uncommitted work counts as work
  pump();
  EXPECT_EQ(port_of("merge"), "blocked");
  const auto* s = current("merge");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->output.find("blockCode")->as_string(), "dirty_worktree");
  EXPECT_EQ(error_of("merge").rfind("Merge blocked in app: ", 0), 0u) << error_of("merge");
  const auto comments = payloads<payload::CommentAdded>(replica_->events_of(task_id_));
  ASSERT_EQ(comments.size(), 1u);
  // The comment repeats the step's error word for word, so whoever reads the task learns why the
  // merge stopped without opening the run.
  EXPECT_EQ(comments[0].body, error_of("merge"));
  EXPECT_TRUE(replica_->landings.empty());
}

// A merge blocked by the agent's own session, still at work when the run reached it: the question
// whether to rebase says so, not that the base branch moved on.
TEST_F(RunnerTest, AMergeBlockedByARunningSessionAsksWithThatReason) {
  install_agent("hang\n");
  auto circuit = default_road();
  circuit.steps.push_back(
      step("offer", cc::StepKind::WaitForUser{"Merge blocked \u2014 rebase with AI?",
                                              std::string(calvorine_core::circuit::builtin::kRebaseOfferBody)}));
  // The existing edge is pointed at the new step instead of adding another one. A second edge from
  // the same port would leave the old target in place beside the offer.
  for (auto& e : circuit.edges)
    if (e.from == "merge" && e.port == "blocked") e.to = "offer";
  begin(circuit);
  pump();
  commit(worktree(), "greeting");
  ASSERT_TRUE(replica_->sessions()->is_running(task_id_));
  // The agent step is handed its outcome while its program still runs.
  ASSERT_TRUE(runner::complete_step(handle(), "proj", task_id_, current("agent")->id, "changes",
                                    calvorine_core::json::Value::object({{"changes", calvorine_core::json::Value(true)}})));
  pump();
  ASSERT_EQ(port_of("merge"), "blocked");
  EXPECT_EQ(error_of("merge"), "an agent session is still running");
  // The offer is the one decision left open. Its body is not just the text given in the circuit:
  // the merge's error comes first, then a blank line.
  const auto pending = replica_->task(task_id_).run->pending_decisions();
  ASSERT_EQ(pending.size(), 1u);
  ASSERT_TRUE(pending[0].body);
  EXPECT_TRUE(pending[0].body->starts_with("The merge was blocked: an agent session is still running\n\n"))
      << *pending[0].body;
  EXPECT_EQ(pending[0].body->find("moved on"), std::string::npos) << *pending[0].body;
  EXPECT_TRUE(replica_->landings.empty());
}

TEST_F(RunnerTest, ConflictingBaseSendsTheTaskToARebaseSession) {
  install_agent("hang\n");
  auto circuit = default_road();
  circuit.steps.push_back(step("rebase", cc::StepKind::AgentSession{.goal = cc::SessionGoal::Rebase}));
  // The standard edge from the blocked port is taken out before the new one goes in, so that port
  // leads to the rebase session alone. remove_if moves the kept edges to the front and erase cuts
  // off the rest.
  circuit.edges.erase(std::remove_if(circuit.edges.begin(), circuit.edges.end(),
                                     [](const cc::Edge& e) { return e.from == "merge" && e.port == "blocked"; }),
                      circuit.edges.end());
  circuit.edges.push_back({"m.b", "merge", "blocked", "rebase"});
  begin(circuit);
  pump();
  // Branch and base both replace the whole content of README.md, so git cannot combine them. The
  // -a in the commits picks up tracked files only, which means README.md must already be part of
  // the fixture's repository.
  std::ofstream(worktree() / "README.md") << "task's words\n";
  must(worktree(), {"commit", "--quiet", "-am", "task edit"});
  std::ofstream(repo_ / "README.md") << "base's words\n";
  must(repo_, {"commit", "--quiet", "-am", "base edit"});
  ASSERT_TRUE(session::finish_session(handle(), "proj", task_id_, false));
  pump();
  ASSERT_EQ(port_of("merge"), "blocked");
  const auto code = current("merge")->output.find("blockCode")->as_string();
  // Either code is accepted, since the test is about the conflict being noticed and the run moving
  // on to the rebase session, not about which git operation ran into it.
  EXPECT_TRUE(code == "rebase_conflict" || code == "merge_conflict") << code;
  const auto* rebase = current("rebase");
  ASSERT_NE(rebase, nullptr);
  EXPECT_EQ(rebase->status, cc::StepStatus::Running);
  EXPECT_TRUE(replica_->sessions()->is_running(task_id_));
}

TEST_F(RunnerTest, CancelWhileTheMergeWorksRecordsNoFinishForTheMerge) {
  install_agent("hang\n");
  begin(default_road());
  pump();
  agent_commits_and_finishes();
  ASSERT_EQ(replica_->jobs().queued(), 1u);  // the merge waits for its thread
  // The cancel comes while the merge is still queued. The pump after it gives a leftover job its
  // chance to run, and the checks below show that such a job adds no finish to a run that has
  // already ended.
  ASSERT_TRUE(runner::cancel(*replica_, "proj", task_id_, "stopped by the user"));
  pump();
  const auto events = replica_->events_of(task_id_);
  const auto finished = payloads<payload::RunFinished>(events);
  // A single finish with the cancel's own reason: a late merge result must neither add a second
  // one nor replace the reason.
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].outcome, cc::RunOutcome::Failure);
  EXPECT_EQ(finished[0].reason, std::optional<std::string>("stopped by the user"));
  EXPECT_EQ(port_of("merge"), "");
  EXPECT_FALSE(replica_->task(task_id_).run->is_running());
}

TEST_F(RunnerTest, LaunchThatFailsAfterItsTokenWasRegisteredRevokesIt) {
  install_agent("hang\n");
  // No workspace step: the agent would start in a folder that does not exist.
  begin(graph({step("start", cc::StepKind::Start{}), step("agent", cc::StepKind::AgentSession{}),
               step("fail", cc::StepKind::End{cc::RunOutcome::Failure})},
              {{"start", "out", "agent"}, {"agent", "failed", "fail"}}));
  // There is no pump before this check, so the agent is launched, and fails, inside the tick. The
  // workspace step in the other tests is queued instead.
  ASSERT_EQ(port_of("agent"), "failed");
  // One registration shows that the launch got far enough to hand out a token. That very token
  // must then turn up among the revoked ones, or it would stay valid with no session behind it.
  ASSERT_EQ(replica_->registered.size(), 1u);
  EXPECT_NE(std::find(replica_->revoked.begin(), replica_->revoked.end(), replica_->registered[0]),
            replica_->revoked.end());
  EXPECT_FALSE(replica_->sessions()->is_running(task_id_));
}

// ---- restart ----

TEST_F(RunnerTest, RestartInTheMiddleOfABackgroundMergeEndsItOnBlocked) {
  install_agent("hang\n");
  begin(default_road());
  pump();
  agent_commits_and_finishes();
  ASSERT_EQ(replica_->jobs().queued(), 1u);
  // The program stops: its runner and its queued merge are gone; the ledger stays.
  make_replica({repo_.string()});
  replica_->conn();
  auto tasks = calvorine_core::store::events::list_tasks(replica_->conn());
  ASSERT_TRUE(tasks);
  std::string running;
  // The interrupted task is found by its run, which the ledger still shows as running although
  // nothing is working on it. The fixture's task id is then set to that task, so the later lookups
  // are about it.
  for (const auto& t : *tasks) {
    if (t.run && t.run->is_running()) running = t.id;
  }
  ASSERT_FALSE(running.empty());
  task_id_ = running;
  auto swept = runner::sweep_interrupted_steps(handle(), "proj");
  ASSERT_TRUE(swept) << swept.error().display();
  // The sweep returns how many steps it ended. One merge was under way, so the count is 1, and the
  // blocked port then takes the run to its failed end.
  EXPECT_EQ(*swept, 1u);
  EXPECT_EQ(port_of("merge"), "blocked");
  EXPECT_EQ(error_of("merge"), texts::kStoppedMidStep);
  EXPECT_EQ(current("merge")->output.find("blockCode")->as_string(), "interrupted");
  EXPECT_EQ(replica_->task(task_id_).run->status, cc::RunStatus::Failed);
  // A second sweep finds nothing, because the first recorded a finish for the step. Sweeping again
  // is therefore harmless and does not end a step twice.
  auto again = runner::sweep_interrupted_steps(handle(), "proj");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
}

// The standard circuit, stopped with its approved merge queued: the next start offers to run the
// merge again, not to rebase it with AI, and approving that lands the work.
TEST_F(RunnerTest, TheStandardCircuitOffersToRunAnInterruptedMergeAgain) {
  install_agent("hang\n");
  begin(calvorine_core::circuit::builtin::default_circuit());
  pump();
  agent_commits_and_finishes();
  ASSERT_EQ(port_of("implement"), "changes");
  const auto* approve = current("approve");
  ASSERT_NE(approve, nullptr);
  ASSERT_TRUE(runner::complete_step(handle(), "proj", task_id_, approve->id, "approved", json::Value()));
  ASSERT_EQ(replica_->jobs().queued(), 1u);
  // The commit of main is kept so that two things can be told apart: the restart alone must leave
  // main where it was, and the approval afterwards must move it.
  const std::string before = must(repo_, {"rev-parse", "main"});
  // A fatal assertion inside a helper returns from that helper and not from the test. This wrapper
  // stops the test as well, so the checks below do not run on a half restarted replica.
  ASSERT_NO_FATAL_FAILURE(restart_and_sweep());
  EXPECT_EQ(port_of("merge"), "blocked");
  ASSERT_NE(current("rebase_offer"), nullptr);
  EXPECT_EQ(current("rebase_offer")->status, cc::StepStatus::Skipped);
  const auto* offer = current("merge_again");
  ASSERT_NE(offer, nullptr);
  EXPECT_EQ(offer->status, cc::StepStatus::Running);
  EXPECT_EQ(must(repo_, {"rev-parse", "main"}), before);

  ASSERT_TRUE(runner::complete_step(handle(), "proj", task_id_, offer->id, "approved", json::Value()));
  pump();
  pump();
  EXPECT_EQ(port_of("merge"), "merged");
  EXPECT_NE(must(repo_, {"rev-parse", "main"}), before);
  EXPECT_EQ(replica_->landings.size(), 1u);
}

// The unattended circuits, stopped with their merge queued: the next start runs the merge again by
// itself, with nobody to ask and nothing to rebase, and it lands.
class UnattendedRestart : public RunnerTest {
 protected:
  // Shared by the graph and the tree form of the circuit. It relies on step names that both have
  // in common: "checks" and "merge" must exist, while "rebase" may have no record at all.
  void runs_the_merge_again(const cc::Circuit& circuit) {
    install_agent("hang\n");
    begin(circuit);
    pump();
    agent_commits_and_finishes();
    // Exactly one job is run here. A full pump could go on to the merge that the checks put in the
    // queue, and there would be nothing left to interrupt.
    ASSERT_EQ(replica_->jobs().pump_one(), 1u);  // the checks, none declared, pass
    ASSERT_EQ(port_of("checks"), "passed");
    ASSERT_EQ(replica_->jobs().queued(), 1u);  // the merge
    const std::string before = must(repo_, {"rev-parse", "main"});
    ASSERT_NO_FATAL_FAILURE(restart_and_sweep());
    EXPECT_EQ(must(repo_, {"rev-parse", "main"}), before);
    pump();
    pump();
    const auto* merge = current("merge");
    ASSERT_NE(merge, nullptr);
    // The second attempt proves that the merge was started anew. The first one belongs to the
    // interrupted run of the step and keeps its own record.
    EXPECT_EQ(merge->attempt, 2u);
    EXPECT_EQ(port_of("merge"), "merged");
    // No rebase ran (a graph marks the steps it passes by as skipped).
    const auto* rebase = current("rebase");
    EXPECT_TRUE(rebase == nullptr || rebase->status == cc::StepStatus::Skipped);
    EXPECT_NE(must(repo_, {"rev-parse", "main"}), before);
    EXPECT_EQ(replica_->landings.size(), 1u);
  }
};

TEST_F(UnattendedRestart, TheUnattendedGraph) {
  runs_the_merge_again(calvorine_core::circuit::builtin::unattended_circuit());
}

TEST_F(UnattendedRestart, TheUnattendedTree) {
  runs_the_merge_again(calvorine_core::circuit::builtin::unattended_tree_circuit());
}

TEST_F(RunnerTest, RestartAfterAMergeGitFinishedAloneRecordsItMergedOnlyWhenItLanded) {
  enum class Left { MergeCommit, FastForward, HalfDone };
  struct Case {
    const char* name;
    Left left;
    std::string port;
  };
  const Case cases[] = {
      {"git committed the merge after the program died", Left::MergeCommit, "merged"},
      {"git fast-forwarded the base after the program died", Left::FastForward, "merged"},
      {"git was cut off with the merge half done", Left::HalfDone, "blocked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_replica({repo_.string()});  // one repository: each case's task lands (or not) on what the last left
    install_agent("hang\n");
    begin(default_road());
    pump();
    // The cases share one repository, so each needs a name of its own for its work: work-0 for the
    // merge commit, work-1 for the fast-forward and work-2 for the half-done merge. With a shared
    // name, a later case could find its work already on main.
    commit(worktree(), "work-" + std::to_string(static_cast<int>(c.left)));
    ASSERT_TRUE(session::finish_session(handle(), "proj", task_id_, false));
    // The real merge stays in the queue and is dropped by the restart. The test writes the record
    // that a merge under way would have left and then plays git's part by hand.
    ASSERT_EQ(replica_->jobs().queued(), 1u);
    const std::string branch = replica_->task(task_id_).branch.value_or("");
    ASSERT_FALSE(branch.empty());
    // The program dies with its merge under way and its record written; git goes on alone.
    calvorine_machine::git::MergeUnderWay under_way;
    under_way.repo = repo_.string();
    under_way.branch = branch;
    under_way.base = "main";
    under_way.base_checkout = std::filesystem::canonical(repo_).string();
    under_way.phase = "merging";
    // Both commits are read before git touches main. They describe the state at the moment the
    // program died, against which the restart can judge whether the branch landed.
    under_way.before = must(repo_, {"rev-parse", "main"});
    under_way.tip = must(repo_, {"rev-parse", branch});
    const auto records = calvorine_machine::store::paths::merges_under_way_dir();
    ASSERT_TRUE(records);
    std::filesystem::create_directories(*records);
    std::ofstream(*records / "cut-off.json") << json::to_text(under_way);
    const std::vector<std::string> who = {"-c", "user.name=T", "-c", "user.email=t@example.com"};
    auto with_who = [&](std::vector<std::string> args) {
      // The identity goes in front of the subcommand, because git accepts -c options only there. A
      // merge commit needs an author, while the fast-forward below creates no commit and does
      // without.
      args.insert(args.begin(), who.begin(), who.end());
      return args;
    };
    switch (c.left) {
      case Left::MergeCommit:
        must(repo_, with_who({"merge", "--no-ff", "-m", "Merge " + branch + " into main", branch}));
        break;
      case Left::FastForward:
        // Git refuses --ff-only unless main is an ancestor of the branch. A commit made on main
        // between the start of this case and this line would break it.
        must(repo_, {"merge", "--ff-only", branch});
        break;
      case Left::HalfDone:
        // Both options are needed. With --no-commit alone git would still fast-forward and move
        // main; with --no-ff it prepares the merge in the index and working tree and stops, so
        // main stays at its old commit.
        must(repo_, with_who({"merge", "--no-ff", "--no-commit", branch}));
        break;
    }
    const std::string main_after = must(repo_, {"rev-parse", "main"});

    ASSERT_NO_FATAL_FAILURE(restart_and_sweep());
    pump();
    EXPECT_EQ(port_of("merge"), c.port);
    // The checkout must be clean in all three cases. For the half-done merge this means that the
    // restart has undone what git left in the index, and the record is gone as well, so the next
    // start does not act on it again.
    EXPECT_EQ(must(repo_, {"status", "--porcelain"}), "");
    EXPECT_FALSE(std::filesystem::exists(*records / "cut-off.json"));
    if (c.left == Left::HalfDone) {
      EXPECT_EQ(error_of("merge"), texts::kStoppedMidStep);
      EXPECT_EQ(current("merge")->output.find("blockCode")->as_string(), "interrupted");
      EXPECT_EQ(must(repo_, {"rev-parse", "main"}), under_way.before);
      EXPECT_TRUE(replica_->landings.empty());
      EXPECT_EQ(replica_->task(task_id_).run->status, cc::RunStatus::Failed);
      continue;
    }
    // Recorded as the merge step records a landing of its own, and the road goes on to clean up.
    ASSERT_EQ(replica_->landings.size(), 1u);
    ASSERT_EQ(replica_->landings[0].size(), 1u);
    const auto& landing = replica_->landings[0][0];
    EXPECT_EQ(landing.repo, "app");
    // The landing names the commit main points at, not the tip of the branch. The two are the same
    // after a fast-forward but differ when git made a merge commit.
    EXPECT_EQ(landing.sha, main_after);
    EXPECT_EQ(landing.base, std::optional<std::string>("main"));
    EXPECT_EQ(landing.fast_forward, c.left == Left::FastForward);
    EXPECT_EQ(landing.onto, std::optional<std::string>(under_way.before));
    EXPECT_EQ(port_of("clean"), "out");
    EXPECT_FALSE(std::filesystem::exists(worktree()));
    EXPECT_EQ(replica_->task(task_id_).run->status, cc::RunStatus::Completed);
  }
}

// ---- the tick ----

TEST_F(RunnerTest, ThreadRefusedFinishesTheStepOnItsFailurePort) {
  // The refusal has to be set before the run begins, because the workspace step asks for its
  // thread in the first tick. The step then fails right there, without a pump.
  replica_->jobs().refuse_next();
  begin(default_road());
  EXPECT_EQ(port_of("ws"), "failed");
  EXPECT_EQ(error_of("ws"), texts::kNoThread);
  EXPECT_EQ(replica_->task(task_id_).run->status, cc::RunStatus::Failed);
}

TEST_F(RunnerTest, TickWithoutARunAndStaleCompletionsAppendNothing) {
  const auto before = replica_->events_of(task_id_).size();
  ASSERT_TRUE(runner::tick(handle(), "proj", task_id_));
  // A completion for an unknown step run is reported as a success and ignored. A late worker can
  // thus deliver its result to a run that has moved on without causing an error or an event.
  ASSERT_TRUE(runner::complete_step(handle(), "proj", task_id_, "no-such-step-run", "out", json::Value()));
  EXPECT_EQ(replica_->events_of(task_id_).size(), before);
  EXPECT_TRUE(replica_->updated.empty());
}

TEST_F(RunnerTest, OneTickTakesAtMost499Actions) {
  // A gate that never holds and loops back to itself.
  auto never = cc::Expr::attempts("loop", cc::CmpOp::Gt, 1'000'000);
  auto circuit = graph({step("start", cc::StepKind::Start{}), step("loop", cc::StepKind::Gate{never}),
                        step("done", cc::StepKind::End{})},
                       {{"start", "out", "loop"}, {"loop", "false", "loop"}, {"loop", "true", "done"}});
  // The run's own limit is set far above 499. With a lower limit the run could end on that one
  // instead, and the test would no longer measure the allowance of a single tick.
  circuit.max_step_runs = 5000;
  begin(circuit);
  const auto events = replica_->events_of(task_id_);
  EXPECT_EQ(payloads<payload::StepStarted>(events).size(), 499u);
  const auto finished = payloads<payload::RunFinished>(events);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].outcome, cc::RunOutcome::Failure);
  // When the allowance is used up the run is failed with a reason. It is not left running, where
  // the next tick would start the same loop again.
  EXPECT_EQ(finished[0].reason, std::optional<std::string>(std::string(texts::kNoProgress)));
}

TEST_F(RunnerTest, SynchronousStepsFinishInsideTheTick) {
  // A conjunction of no conditions is true, so the gate passes at once.
  auto yes = cc::Expr::all({});
  auto circuit = graph({step("start", cc::StepKind::Start{}), step("gate", cc::StepKind::Gate{yes}),
                        step("tell", cc::StepKind::Notify{"all good"}),
                        step("mark", cc::StepKind::SetState{TaskState::InReview, std::string("Ready:")}),
                        step("ask", cc::StepKind::WaitForUser{"Ship it?", std::nullopt})},
                       {{"start", "out", "gate"}, {"gate", "true", "tell"}, {"tell", "out", "mark"},
                        {"mark", "out", "ask"}});
  // No pump follows: gate, notice and state change all finish within the first tick, and the run
  // comes to rest at the question.
  begin(circuit);
  EXPECT_EQ(port_of("gate"), "true");
  EXPECT_EQ(current("gate")->output.find("passed")->as_bool(), true);
  EXPECT_EQ(port_of("mark"), "out");
  EXPECT_EQ(replica_->task(task_id_).state, TaskState::InReview);
  // The notify step and the question each send a notice; the state change sends none. The question
  // has no body of its own, so its notice falls back to the standard text.
  ASSERT_EQ(replica_->notices.size(), 2u);
  EXPECT_EQ(replica_->notices[0].title, "tell");
  EXPECT_EQ(replica_->notices[0].body, "all good");
  EXPECT_EQ(replica_->notices[1].title, "Ship it?");
  EXPECT_EQ(replica_->notices[1].body, texts::kDecisionBody);
  EXPECT_EQ(current("ask")->status, cc::StepStatus::Running);
  // The person's answer finishes the waiting step.
  ASSERT_TRUE(runner::complete_step(handle(), "proj", task_id_, current("ask")->id, "approved", json::Value()));
  EXPECT_EQ(port_of("ask"), "approved");
}

// After each commit of the fixture's task, how many of its events another connection can read.
void count_commits_of(const std::string& task_id, std::vector<std::int64_t>& committed, std::optional<Connection>& reader) {
  calvorine_core::store::commit_observer::install([&committed, &reader, task_id](
                                                      const calvorine_core::store::commit_observer::Change& c) {
    // The comparison is with the whole list, so a commit that touches this task together with
    // another stream is left out as well.
    if (c.streams != std::vector<std::string>{task_id}) return;
    // The path of the database arrives with the change, so the reader is opened at the first
    // matching commit and kept for the later ones. It is a connection of its own: SQLite shows it
    // committed rows only, whereas the writer's connection would also see its unfinished
    // transaction.
    if (!reader) {
      calvorine_core::store::sqlite::OpenOptions read_only;
      read_only.read_only = true;
      auto opened = Connection::open(c.db_path, read_only);
      ASSERT_TRUE(opened) << opened.error().display();
      reader.emplace(std::move(*opened));
    }
    auto stmt = reader->prepare("SELECT COUNT(*) FROM events WHERE task_id = ?1");
    ASSERT_TRUE(stmt && stmt->bind_all(task_id) && stmt->step().value_or(false));
    committed.push_back(stmt->column_i64(0).value_or(-1));
  });
}

TEST_F(RunnerTest, AStepThatEndsAsItStartsIsRecordedInOneCommit) {
  std::vector<std::int64_t> committed;
  std::optional<Connection> reader;
  count_commits_of(task_id_, committed, reader);
  auto yes = cc::Expr::all({});
  begin(graph({step("start", cc::StepKind::Start{}), step("gate", cc::StepKind::Gate{yes}),
               step("tell", cc::StepKind::Notify{"all good"}), step("ask", cc::StepKind::WaitForUser{"Go?", std::nullopt})},
              {{"start", "out", "gate"}, {"gate", "true", "tell"}, {"tell", "out", "ask"}}));
  // The observer holds references to the two locals above, so it must be removed before they go
  // out of scope. Otherwise a later commit would write through dangling references.
  calvorine_core::store::commit_observer::install({});
  reader.reset();

  const auto events = replica_->events_of(task_id_);
  // Whether the step's start and its finish became readable in the same commit.
  auto together = [&](const std::string& step_id) {
    std::optional<std::size_t> started, finished;
    std::string step_run;
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (const auto* s = events[i].payload.get_if<payload::StepStarted>(); s && s->step_id == step_id) {
        started = i;
        step_run = s->step_run_id;
      }
      // The finish is matched by the id of the step run, which is learned from the start event, so
      // another step's finish cannot be taken for it.
      if (const auto* f = events[i].payload.get_if<payload::StepFinished>(); f && started && f->step_run_id == step_run) {
        finished = i;
      }
    }
    EXPECT_TRUE(started && finished) << step_id;
    if (!started || !finished) return false;
    for (const auto n : committed) {
      // Indexes count from 0 and commits record totals. With the start at index 4 and the finish
      // at 5, a commit that shows 5 events makes the start readable without the finish, so the
      // answer is false. A jump from 4 to 6 shows both at once.
      if (n > static_cast<std::int64_t>(*started) && n <= static_cast<std::int64_t>(*finished)) return false;
    }
    return true;
  };
  EXPECT_TRUE(together("gate"));
  // A notify calls the host between its start and its finish, so the two stay apart.
  EXPECT_FALSE(together("tell"));
  EXPECT_EQ(current("ask")->status, cc::StepStatus::Running);
}

TEST_F(RunnerTest, TheWorkspacesBranchIsPinnedInTheCommitThatFinishesItsStep) {
  std::vector<std::int64_t> committed;
  std::optional<Connection> reader;
  count_commits_of(task_id_, committed, reader);
  install_agent("out working\nhang\n");
  begin(default_road());
  pump();
  calvorine_core::store::commit_observer::install({});
  reader.reset();
  ASSERT_EQ(port_of("ws"), "ok");

  const auto events = replica_->events_of(task_id_);
  std::optional<std::size_t> pinned;
  // If the branch changed more than once, the last change is the one examined.
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].payload.get_if<payload::BranchChanged>()) pinned = i;
  }
  ASSERT_TRUE(pinned);
  // Recorded where it always was, just before the step's finish, and readable only with it.
  ASSERT_LT(*pinned + 1, events.size());
  // The finish must be the very next event, and it must leave on the ok port. An event recorded
  // between the two would break this order.
  const auto* finished = events[*pinned + 1].payload.get_if<payload::StepFinished>();
  ASSERT_NE(finished, nullptr);
  EXPECT_EQ(finished->port, "ok");
  EXPECT_EQ(replica_->task(task_id_).branch, calvorine_machine::git::current_branch(worktree().string()));
  // A pin at index 7 would be readable alone if some commit had left exactly 8 events, that is
  // indexes 0 to 7. No recorded total may therefore equal the pin's index plus one.
  for (const auto n : committed) EXPECT_NE(n, static_cast<std::int64_t>(*pinned) + 1) << "the pin was committed alone";
}

TEST_F(RunnerTest, WhatGoesWithAFinishIsRecordedEvenWhenItsStepIsGone) {
  const auto before = replica_->events_of(task_id_).size();
  // The callback writes through the connection it is handed, not one of its own, and passes a
  // failed append back to the caller as an error.
  auto pin = [&](Connection& c) -> Result<bool> {
    auto appended = calvorine_core::store::events::append_event(c, task_id_, calvorine_core::domain::Actor::system(),
                                                                payload::BranchChanged{std::string("kept/branch")}, 1);
    if (!appended) return std::unexpected(std::move(appended).error());
    return true;
  };
  ASSERT_TRUE(runner::complete_step(handle(), "proj", task_id_, "no-such-step-run", "ok", json::Value(), pin));
  const auto events = replica_->events_of(task_id_);
  // Exactly one event is added, the branch change. The step run does not exist, so no finish is
  // written, yet what the work really did is not lost with it.
  ASSERT_EQ(events.size(), before + 1);
  EXPECT_TRUE(events.back().payload.get_if<payload::BranchChanged>());
  EXPECT_TRUE(payloads<payload::StepFinished>(events).empty());
}

TEST_F(RunnerTest, SetStateTakesItsDetailFromTheStepThatLedThere) {
  struct Case {
    const char* name;
    std::string output;  // the check's output, as JSON
    std::optional<std::string> reason;
    std::optional<std::string> expected;
  };
  // The error field wins whenever it is present, even as null: the second case ends as plain
  // "Checks:" and "slow" is not used. In the first case the spaces and the newline around "tests
  // failed" are trimmed before it is joined to the reason with one space.
  const Case cases[] = {
      {"error text, trimmed", R"({"error":"  tests failed \n"})", "Checks:", "Checks: tests failed"},
      {"null error hides the reason", R"({"error":null,"reason":"slow"})", "Checks:", "Checks:"},
      {"reason without error", R"({"reason":"flaky"})", "Checks:", "Checks: flaky"},
      {"nothing at all", R"({})", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_replica({repo_.string()});
    // A question takes the place of a real check, because the test can finish it with whatever
    // output it likes. The rejected port leads straight to the state change, which reads that
    // output.
    auto circuit = graph({step("start", cc::StepKind::Start{}), step("wait", cc::StepKind::WaitForUser{"?"}),
                          step("mark", cc::StepKind::SetState{TaskState::NeedsAttention, c.reason})},
                         {{"start", "out", "wait"}, {"wait", "rejected", "mark"}});
    begin(circuit);
    auto output = json::from_text<json::Value>(c.output);
    ASSERT_TRUE(output);
    ASSERT_TRUE(runner::complete_step(handle(), "proj", task_id_, current("wait")->id, "rejected", *output));
    const auto changes = payloads<payload::StateChanged>(replica_->events_of(task_id_));
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back().state, TaskState::NeedsAttention);
    EXPECT_EQ(changes.back().reason, c.expected);
  }
}

// ---- tree circuits ----

cc::tree::TreeNode control(std::string id, cc::tree::Control::Kind kind, std::vector<cc::tree::TreeNode> children) {
  // The id serves as the node's name too. Settings such as seconds, max or times are filled in
  // afterwards by the tests that need them.
  cc::tree::Control c(kind);
  c.children = std::move(children);
  return cc::tree::TreeNode::make_control(id, id, std::move(c));
}

// Only the tree is filled in; no steps or edges are given, unlike the graph circuits above.
Circuit tree_of(cc::tree::TreeNode root) {
  Circuit c;
  c.id = "test:tree";
  c.name = "Test tree";
  c.tree = std::move(root);
  c.max_step_runs = 2000;
  return c;
}

TEST_F(RunnerTest, TreeTimeoutFiresAtItsDeadlineThroughTheTimer) {
  auto wait = cc::tree::TreeNode::leaf("wait", "Wait", cc::StepKind::WaitForUser{"Decide"});
  auto limit = control("limit", cc::tree::Control::Kind::Timeout, {wait});
  // The limit is in seconds while the test clock moves in milliseconds. At 59,000 nothing is due
  // yet; the further 1,000 reach exactly 60,000, and the wake fires on the deadline itself, not
  // after it.
  limit.control.seconds = 60;
  begin(tree_of(control("root", cc::tree::Control::Kind::InOrder, {limit})));
  ASSERT_EQ(current("wait")->status, cc::StepStatus::Running);
  EXPECT_EQ(replica_->runner().pending_wakes(), 1u);
  // A second tick arms nothing new for the same deadline.
  ASSERT_TRUE(runner::tick(handle(), "proj", task_id_));
  EXPECT_EQ(replica_->runner().pending_wakes(), 1u);
  replica_->clock().advance(59'000);
  EXPECT_EQ(replica_->runner().fire_due(), 0u);
  replica_->clock().advance(1'000);
  EXPECT_EQ(replica_->runner().fire_due(), 1u);
  pump();
  const auto events = replica_->events_of(task_id_);
  ASSERT_EQ(payloads<payload::NodeTimedOut>(events).size(), 1u);
  EXPECT_EQ(payloads<payload::NodeTimedOut>(events)[0].node_id, "limit");
  const auto t = replica_->task(task_id_);
  EXPECT_FALSE(t.run->is_running());
  // A failed tree run asks for a person.
  EXPECT_EQ(t.state, TaskState::NeedsAttention);
}

TEST_F(RunnerTest, TreeRetryRunsItsChildAgainAfterAFailure) {
  auto wait = cc::tree::TreeNode::leaf("wait", "Wait", cc::StepKind::WaitForUser{"Decide"});
  auto retry = control("again", cc::tree::Control::Kind::Retry, {wait});
  retry.control.max = 2;
  begin(tree_of(control("root", cc::tree::Control::Kind::InOrder, {retry})));
  // The id is copied, not referred to, because the next lookup returns the step's second run and
  // the two ids are compared.
  const auto first = current("wait")->id;
  ASSERT_TRUE(runner::complete_step(handle(), "proj", task_id_, first, "rejected", json::Value()));
  const auto* second = current("wait");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->id, first);
  // The retry gives the child a new step run with its own id and a higher attempt number. The
  // rejected run stays as it was, and the approval must name the new id.
  EXPECT_EQ(second->attempt, 2u);
  EXPECT_EQ(second->status, cc::StepStatus::Running);
  ASSERT_TRUE(runner::complete_step(handle(), "proj", task_id_, second->id, "approved", json::Value()));
  EXPECT_EQ(replica_->task(task_id_).run->status, cc::RunStatus::Completed);
}

TEST_F(RunnerTest, TreeRepeatRunsItsChildTheGivenNumberOfTimes) {
  auto note = cc::tree::TreeNode::leaf("tell", "Tell", cc::StepKind::Notify{"round"});
  auto repeat = control("thrice", cc::tree::Control::Kind::Repeat, {note});
  repeat.control.times = 3;
  begin(tree_of(control("root", cc::tree::Control::Kind::InOrder, {repeat})));
  // All three rounds take place inside the first tick, since a notify step waits for nobody. One
  // notice per round shows that the child ran three times and the run then completed.
  EXPECT_EQ(replica_->notices.size(), 3u);
  EXPECT_EQ(replica_->task(task_id_).run->status, cc::RunStatus::Completed);
}

// ---- retry refusals ----

TEST_F(RunnerTest, RetryRefusalsNameWhatStandsInTheWay) {
  // The refusals are met in the order in which a run develops: no run yet, a run still going, and
  // then an ended run in which the named step did not fail.
  EXPECT_EQ(runner::retry_from(handle(), "proj", task_id_, "x", TaskState::InProgress).error().display(),
            texts::kRetryNoRun);
  auto wait = cc::tree::TreeNode::leaf("wait", "Wait", cc::StepKind::WaitForUser{"Decide"});
  begin(tree_of(control("root", cc::tree::Control::Kind::InOrder, {wait})));
  EXPECT_EQ(runner::retry_from(handle(), "proj", task_id_, "wait", TaskState::InProgress).error().display(),
            texts::kRetryStillRunning);
  // Rejecting the sole step ends the tree's run, which is what makes a retry possible. The same
  // call with "wait" was refused while the run was still going and succeeds below.
  ASSERT_TRUE(runner::complete_step(handle(), "proj", task_id_, current("wait")->id, "rejected", json::Value()));
  ASSERT_FALSE(replica_->task(task_id_).run->is_running());
  EXPECT_EQ(runner::retry_from(handle(), "proj", task_id_, "ghost", TaskState::InProgress).error().display(),
            "that step did not fail in this run, so there is nothing to retry from it");
  const auto before = replica_->events_of(task_id_).size();
  auto retried = runner::retry_from(handle(), "proj", task_id_, "wait", TaskState::InProgress);
  ASSERT_TRUE(retried) << retried.error().display();
  EXPECT_TRUE(retried->run->is_running());
  EXPECT_GT(replica_->events_of(task_id_).size(), before);
}

// ---- workspace folders ----

TEST_F(RunnerTest, RepositoriesSharingAFolderNameGetDistinctWorktrees) {
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"/a/app", "/b/app", "/c/lib"}, {"app", "app-2", "lib"}},
      {{"/a/app", "/b/app", "/c/app"}, {"app", "app-2", "app-3"}},
      {{"/", "/x/repo"}, {"repo", "repo-2"}},
  };
  // Names are given out in order: the first repository keeps the plain name and later ones with
  // the same name get -2, -3 and so on. The root folder has no name of its own and is called
  // "repo", so /x/repo after it becomes repo-2.
  for (const auto& [repos, folders] : cases) EXPECT_EQ(steps::worktree_folders(repos), folders);

  const auto other = root_ / "other";
  std::filesystem::create_directories(other);
  // The second repository is moved so that its folder is also called app, inside a different
  // parent. The clash then comes from real paths and not just from the name function tested above.
  std::filesystem::rename(plain_repo("second"), other / "app");
  make_replica({repo_.string(), (other / "app").string()});
  begin(default_road());
  pump();
  ASSERT_EQ(port_of("ws"), "ok") << error_of("ws");
  const auto ws = root_ / "data" / "workspaces" / task_id_;
  EXPECT_TRUE(std::filesystem::exists(ws / "app" / ".git"));
  EXPECT_TRUE(std::filesystem::exists(ws / "app-2" / ".git"));
  // Git reports app-2 itself as the top level, so it is a worktree in its own right and not merely
  // a folder inside the first one.
  EXPECT_EQ(must(ws / "app-2", {"rev-parse", "--show-toplevel"}), (ws / "app-2").string());
}

}  // namespace
}  // namespace runner_test
