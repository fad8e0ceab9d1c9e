// update_status, report_progress, report_needs_attention and submit_plan on the session's own task.
#include <filesystem>
#include <fstream>

#include "circuit/builtin.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/plans_reviews.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "mcp/hooks.h"
#include "process/spawn.h"
#include "task_tools/task_tools.h"
#include "task_tools_fixture.h"

namespace calvorine_test {
namespace {

namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::TaskState;

// Puts tasks in a chosen state and, where a test needs real work to find, builds git repositories
// and worktrees below the temporary directory.
class StatusTest : public TaskToolsTest {
 protected:
  Task in_state(TaskState state) {
    const Task t = make("Work");
    // Written straight to the ledger as the person, so a test can start from states that the tool
    // would not let an agent reach.
    append(t.id, payload::StateChanged{state, std::nullopt});
    // Read again because the copy from make() still has the state from before the change.
    return read(t.id);
  }
  static void git(const std::filesystem::path& dir, std::vector<std::string> argv) {
    // Callers pass the arguments without the program name.
    argv.insert(argv.begin(), "git");
    calvorine_core::process::Command c;
    c.argv = std::move(argv);
    c.cwd = dir.string();
    // Commits need a name and an address; giving them here lets the tests run on a machine where
    // git has no identity set up.
    c.env = {{"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@t"}, {"GIT_COMMITTER_NAME", "t"},
             {"GIT_COMMITTER_EMAIL", "t@t"}};
    auto out = calvorine_core::process::run(c);
    // Ends this helper only. A failed git command marks the test as failed, but the test carries
    // on.
    ASSERT_TRUE(out && out->success()) << (out ? out->err : out.error().display());
  }
  // A repository "web" with one commit on main, and the task's worktree of it.
  std::filesystem::path worktree_for(const Task& t) {
    const auto repo = dir_ / "src" / "web";
    std::filesystem::create_directories(repo);
    git(repo, {"init", "-q", "-b", "main"});
    // An empty commit is enough to give main a head that a worktree can be cut from.
    git(repo, {"commit", "-q", "--allow-empty", "-m", "start"});
    // Replaces the whole list, so further repositories must be added after this call.
    host.project_record.repo_paths = {repo.string()};
    // The worktree sits at workspaces/<task id>/<repository folder>, where the probe for work
    // looks. The last part has to match the repository's folder name.
    const auto wt = host.data / "workspaces" / t.id / "web";
    std::filesystem::create_directories(wt.parent_path());
    // The branch name is fixed, so this serves one task per test; a second worktree needs a branch
    // of its own.
    git(repo, {"worktree", "add", "-q", "-b", "task", wt.string(), "main"});
    return wt;
  }
};

TEST_F(StatusTest, StatusesAnAgentCannotSetAreRefused) {
  const Task own = in_state(TaskState::InProgress);
  // The middle two show that the status is matched exactly: neither letter case nor a leading
  // blank is forgiven.
  for (std::string_view s : {"done", "In_Review", " in_review", "canceled"}) {
    EXPECT_EQ(call(scope(own.id), "update_status", R"({"status":")" + std::string(s) + R"("})"),
              "ERR: status '" + std::string(s) +
                  "' is not settable by an agent (allowed: in_progress, in_review, planning). If the task needs to "
                  "be in another status for what you are trying to do, call `report_needs_attention` saying what "
                  "you wanted to do and why");
  }
}

TEST_F(StatusTest, BackToPlanning) {
  const Task todo = in_state(TaskState::Todo);
  EXPECT_EQ(call(scope(todo.id), "update_status", R"({"status":"planning"})"),
            "ERR: this task is todo, and an agent takes a task back to planning only from in_progress, in_review, "
            "changes_requested or needs_attention. If the plan has to change, call `report_needs_attention` saying "
            "what has to change and why");
  const Task working = in_state(TaskState::InProgress);
  // The reason is only blanks, which must be stored as no reason and not as an empty-looking one.
  const std::string reply = call(scope(working.id), "update_status", R"({"status":"planning","reason":"   "})");
  EXPECT_EQ(reply.rfind("Status set to planning. Present the revised plan by switching to plan mode with "
                        "`EnterPlanMode`, then calling `ExitPlanMode` with the full plan as markdown — the whole plan",
                        0),
            0U)
      << reply;
  EXPECT_NE(reply.find("It is recorded as plan v1."), std::string::npos);
  const Task after = read(working.id);
  EXPECT_EQ(after.state, TaskState::Planning);
  // The state change is the last event written, so its payload and its actor can both be read from
  // the end of the list.
  auto list = events::list_events(*conn, working.id);
  const auto* changed = list->back().payload.get_if<payload::StateChanged>();
  ASSERT_NE(changed, nullptr);
  EXPECT_FALSE(changed->reason.has_value());
  EXPECT_EQ(list->back().actor, Actor::agent(working.id));

  // Already planning: nothing written.
  const std::size_t n = event_count(working.id);
  EXPECT_EQ(call(scope(working.id), "update_status", R"({"status":"planning"})"),
            "The task is already Planning. Nothing was changed. Present your plan by switching to plan mode with "
            "`EnterPlanMode`, then calling `ExitPlanMode` with the full plan as markdown.");
  EXPECT_EQ(event_count(working.id), n);
}

TEST_F(StatusTest, InReviewWithoutChangesGoesToNeedsAttention) {
  const Task own = in_state(TaskState::InProgress);
  // The project lists no repositories here, so the probe finds no work and the hand-in is turned
  // into a call for the person's attention.
  EXPECT_EQ(call(scope(own.id), "update_status", R"({"status":"in_review"})"),
            "No changes detected; task routed to Needs Attention for review.");
  const Task after = read(own.id);
  EXPECT_EQ(after.state, TaskState::NeedsAttention);
  ASSERT_FALSE(after.comments.empty());
  EXPECT_EQ(after.comments.back().body, "The agent reported the task done, but no changes were found in the worktree.");
  // The comment speaks for the agent, while the last event of the hand-in, checked below, is the
  // system's.
  EXPECT_EQ(after.comments.back().author, Actor::agent(own.id));
  auto list = events::list_events(*conn, own.id);
  EXPECT_EQ(list->back().actor, Actor::system());
  // The session is not told to stop, unlike after a hand-in that reaches review.
  EXPECT_EQ(host.stops, 0);
}

TEST_F(StatusTest, InReviewWithWorkHandsInClosesProgressAndStops) {
  const Task own = in_state(TaskState::InProgress);
  const auto wt = worktree_for(own);
  // A fresh worktree at main's own commit with no changed files is not work.
  EXPECT_EQ(tools::task_has_work(host, scope(own.id)).value(), false);
  // The stream is a temporary, so the file is closed and on disk by the end of this statement,
  // before git is asked. The file is left untracked to show that it counts without being added.
  std::ofstream(wt / "new.txt") << "untracked\n";
  EXPECT_EQ(tools::task_has_work(host, scope(own.id)).value(), true);

  // Starts below 100 so that the hand-in can be seen to raise it.
  append(own.id, payload::ProgressReported{40, std::nullopt, std::nullopt}, Actor::agent(own.id));
  // Set so that the test can see the hand-in take it.
  host.ai_rebase = "main";
  std::vector<std::string> gate_calls;
  tools::Neighbours n;
  // An empty optional lets the hand-in through; a string, as used further down, refuses it with
  // that sentence.
  n.case_gate = [&](mcp::ToolHost&, const TaskScope&, const Task&) -> std::expected<std::optional<std::string>, StoreError> {
    gate_calls.push_back("gate");
    return std::optional<std::string>();
  };
  // A string returned here ends up as a comment by the system on the task, as checked below.
  n.cleanup = [](mcp::ToolHost&, const TaskScope&) -> std::expected<std::optional<std::string>, StoreError> {
    return std::optional<std::string>("cleanup ran");
  };
  tools::set_neighbours(n);
  const std::string reply = call(scope(own.id), "update_status", R"({"status":"in_review"})");
  EXPECT_EQ(reply.rfind("Status set to in_review — the work goes to the user for review.", 0), 0U) << reply;
  const Task after = read(own.id);
  EXPECT_EQ(after.state, TaskState::InReview);
  // The hand-in closes the readout: 40 becomes 100 although the agent did not report again.
  EXPECT_EQ(after.progress->percent, 100);
  EXPECT_EQ(after.comments.back().body, "cleanup ran");
  EXPECT_EQ(after.comments.back().author, Actor::system());
  EXPECT_EQ(gate_calls.size(), 1U);
  EXPECT_EQ(host.stops, 1);
  // Empty because the hand-in took it; a later call would find none.
  EXPECT_FALSE(host.ai_rebase);

  // A refusal of the Case gate ends the call with its sentence.
  const Task second = in_state(TaskState::InProgress);
  // Only the gate is replaced; `n` keeps its cleanup. The new set has to be handed over again to
  // take effect.
  n.case_gate = [](mcp::ToolHost&, const TaskScope&, const Task&) -> std::expected<std::optional<std::string>, StoreError> {
    return std::optional<std::string>("file your Case first");
  };
  tools::set_neighbours(n);
  std::filesystem::create_directories(host.data / "workspaces" / second.id);
  const auto repo = std::filesystem::path(host.project_record.repo_paths[0]);
  // "task" is already checked out for the first task, and git allows a branch in one worktree at a
  // time, so this one gets a branch of its own.
  git(repo, {"worktree", "add", "-q", "-b", "second", (host.data / "workspaces" / second.id / "web").string(), "main"});
  // Gives the second task real work, so the refusal below comes from the gate and not from an
  // empty worktree.
  std::ofstream(host.data / "workspaces" / second.id / "web" / "x.txt") << "x";
  EXPECT_EQ(call(scope(second.id), "update_status", R"({"status":"in_review"})"), "ERR: file your Case first");
  // A refused hand-in leaves the state as it was.
  EXPECT_EQ(read(second.id).state, TaskState::InProgress);
}

TEST_F(StatusTest, TheProbeLooksAtEveryRepositoryAndBranchesAreLookedUpInAll) {
  const Task own = in_state(TaskState::InProgress);
  worktree_for(own);  // "web", clean
  const auto api = dir_ / "src" / "api";
  std::filesystem::create_directories(api);
  git(api, {"init", "-q", "-b", "main"});
  git(api, {"commit", "-q", "--allow-empty", "-m", "start"});
  // Made in this repository alone, so finding it means looking past "web", which is listed first.
  git(api, {"branch", "release"});
  // Added after worktree_for, which would otherwise overwrite the list.
  host.project_record.repo_paths.push_back(api.string());
  const auto wt = host.data / "workspaces" / own.id / "api";
  git(api, {"worktree", "add", "-q", "-b", "own-api", wt.string(), "main"});
  EXPECT_EQ(tools::task_has_work(host, scope(own.id)).value(), false);
  // The commit changes no file and "web" stays clean, so the answer can turn to true only by
  // counting commits past the base in the second repository.
  git(wt, {"commit", "-q", "--allow-empty", "-m", "work"});
  EXPECT_EQ(tools::task_has_work(host, scope(own.id)).value(), true);
  // A base that does not exist fails the probe.
  host.base_branch = "gone";
  // A failed probe is an error and not "no work"; otherwise a wrong base would send finished work
  // down the no-changes path.
  EXPECT_FALSE(tools::task_has_work(host, scope(own.id)));

  // "release" exists only in the second repository.
  const Task other = make("Other");
  // The blanks around the name are trimmed before the lookup, and the stored base is the bare
  // name.
  EXPECT_EQ(call(scope(other.id), "set_base_branch", R"({"base_branch":" release "})"),
            "Task " + other.id + " is now based on `release`.");
  EXPECT_EQ(read(other.id).base_branch, "release");
  // Naming the current base again is a success with its own wording, not an error.
  EXPECT_EQ(call(scope(other.id), "set_base_branch", R"({"base_branch":"release"})"),
            "Task " + other.id + " is already based on `release`; nothing changed.");
  // A name shaped like a git option is treated as a branch name that is not found.
  EXPECT_EQ(call(scope(other.id), "set_base_branch", R"({"base_branch":"--all"})").rfind("ERR: there is no branch `--all`", 0),
            0U);
}

TEST_F(StatusTest, InProgressFromReview) {
  const Task own = in_state(TaskState::InReview);
  EXPECT_EQ(call(scope(own.id), "update_status", R"({"status":"in_progress"})"), "Status set to in_progress.");
  EXPECT_EQ(read(own.id).state, TaskState::InProgress);
}

// The tool moves the session's own task only: naming another one is refused and changes neither.
TEST_F(StatusTest, AnotherTasksIdIsRefused) {
  const Task own = in_state(TaskState::InReview);
  const Task other = in_state(TaskState::InReview);
  // A full session gets no more freedom here than a coding one.
  for (const SessionKind kind : {SessionKind::Coding, SessionKind::Full}) {
    // All three statuses give the same sentence, so the check of whose task it is comes before
    // what the status would do. For "planning" from in_review, for example, the move itself would
    // be allowed.
    for (std::string_view status : {"in_progress", "in_review", "planning"}) {
      EXPECT_EQ(call(scope(own.id, kind), "update_status",
                     R"({"status":")" + std::string(status) + R"(","task_id":")" + other.id + R"("})"),
                "ERR: this session may only act on its own task, not '" + other.id + "'")
          << status;
    }
  }
  EXPECT_EQ(read(own.id).state, TaskState::InReview);
  EXPECT_EQ(read(other.id).state, TaskState::InReview);
  // Its own id, or a blank one, is the plain call.
  EXPECT_EQ(call(scope(own.id), "update_status", R"({"status":"in_progress","task_id":")" + own.id + R"("})"),
            "Status set to in_progress.");
  // The call above already moved the task, so this asks for the state it is in; in_progress
  // answers as usual, where planning says that nothing was changed.
  EXPECT_EQ(call(scope(own.id), "update_status", R"({"status":"in_progress","task_id":"  "})"),
            "Status set to in_progress.");
}

// A run over agent → check → set_state in_review, with the given step running.
Task run_at(const std::string& running_step, bool direct_to_review = false) {
  namespace circuit = calvorine_core::circuit;
  // Built in memory and not stored in a ledger, for helpers that look only at the task they are
  // given.
  Task t;
  circuit::RunState run;
  run.status = circuit::RunStatus::Running;
  run.circuit.steps = {
      circuit::Step{"agent", "Work", circuit::StepKind(circuit::StepKind::AgentSession{})},
      circuit::Step{"check", "Run the checks", circuit::StepKind(circuit::StepKind::Check{})},
      circuit::Step{"wait", "Ask", circuit::StepKind(circuit::StepKind::WaitForUser{})},
      circuit::Step{"review", "To review", circuit::StepKind(circuit::StepKind::SetState{TaskState::InReview, {}})},
  };
  if (direct_to_review) {
    // An edge reads id, from, outcome, to. Here "changes" leads from the agent straight to the
    // step that sets in_review.
    run.circuit.edges = {{"e1", "agent", "changes", "review"}};
  } else {
    // With changes the agent's work goes through the check first; without them, or when the check
    // fails, the run waits for the user.
    run.circuit.edges = {{"e0", "agent", "no_changes", "wait"}, {"e1", "agent", "changes", "check"},
                         {"e2", "check", "fail", "wait"}, {"e3", "check", "pass", "review"}};
  }
  circuit::StepRun step;
  step.id = "sr1";
  // Names the step in the circuit, while "sr1" above is the id of this one attempt at it.
  step.step_id = running_step;
  step.attempt = 1;
  run.steps = {step};
  t.run = run;
  return t;
}

TEST_F(StatusTest, RunsDecideWhoMovesTheTask) {
  // Nothing is in the way while the agent itself works or while the run waits for the user. A
  // check in progress is, and its title is returned for use in a message.
  EXPECT_FALSE(tools::run_busy_past_agent(run_at("agent")));
  EXPECT_FALSE(tools::run_busy_past_agent(run_at("wait")));
  EXPECT_EQ(tools::run_busy_past_agent(run_at("check")), "Run the checks");
  Task ended = run_at("check");
  // The same step is recorded, but a run that has ended no longer holds the task.
  ended.run->status = calvorine_core::circuit::RunStatus::Completed;
  EXPECT_FALSE(tools::run_busy_past_agent(ended));

  // Follows the "changes" edge: agent to check, whose title is "Run the checks".
  EXPECT_EQ(tools::step_after_agent(run_at("agent"), "agent"), "Run the checks");
  // Here that edge leads to the step that sets the state, which is no further work to announce, so
  // there is no title.
  EXPECT_FALSE(tools::step_after_agent(run_at("agent", true), "agent"));
  EXPECT_FALSE(tools::step_after_agent(run_at("agent"), "check"));  // no "changes" edge from it
}

// A hand-in from the running agent step lets that agent's next turn end; one outside a run does not.
TEST_F(StatusTest, HandInFromTheAgentStepSignalsTheFinish) {
  namespace circuit = calvorine_core::circuit;
  const Task running = in_state(TaskState::InProgress);
  append(running.id, payload::RunStarted{"run-1", "builtin:unattended", circuit::builtin::unattended_circuit()});
  // The run must be at its agent step for the hand-in to count as that step's work, so both the
  // run and the step are started in the ledger.
  append(running.id, payload::StepStarted{"run-1", "sr-1", "implement", 1, std::nullopt, std::nullopt});
  const Task alone = in_state(TaskState::InProgress);
  tools::set_neighbours({});
  (void)mcp::hooks::take_finish_signalled(running.id);

  const std::string reply = call(scope(running.id), "update_status", R"({"status":"in_review"})");
  // This task has no worktree either, yet inside a run the hand-in is accepted as a hand-off and
  // not answered with "No changes detected".
  EXPECT_NE(reply.find("Your work is handed off"), std::string::npos) << reply;
  EXPECT_TRUE(mcp::hooks::take_finish_signalled(running.id));
  EXPECT_FALSE(mcp::hooks::take_finish_signalled(running.id));  // one Stop only

  (void)call(scope(alone.id), "update_status", R"({"status":"in_review"})");
  // Outside a run the same hand-in raises no signal, so nothing is left for a later turn to pick
  // up.
  EXPECT_FALSE(mcp::hooks::take_finish_signalled(alone.id));
}

TEST_F(StatusTest, ProgressArgumentsAreChecked) {
  const Task own = in_state(TaskState::InProgress);
  struct Case {
    std::string arguments;
    std::string expected;
  };
  // One over the limit and exactly at it, to pin both sides of the 32 characters.
  const std::string long33(33, 'x');
  const std::string ok32(32, 'x');
  std::string multibyte;
  // Each letter takes two bytes in UTF-8, so 32 of them are 64 bytes. The label is accepted below,
  // which shows that characters are counted and not bytes.
  for (int i = 0; i < 32; ++i) multibyte += "é";
  std::string thirteen = "[";
  // Builds the names "s0" to "s12", which is 13 and one more than the limit. The comma goes before
  // every name but the first.
  for (int i = 0; i < 13; ++i) thirteen += std::string(i ? "," : "") + "\"s" + std::to_string(i) + "\"";
  thirteen += "]";
  // The value 50.0 is refused though it equals 50, because the number must be written as a whole
  // one. Out of range is a separate message that repeats the value given.
  const std::vector<Case> cases = {
      {"{}", "ERR: nothing to report yet: pass a percent, a stage, or the stages you are working through. Once you "
             "have reported once, calling this with no arguments re-affirms that report."},
      {R"({"percent":"50"})", "ERR: percent must be a whole number from 0 to 100"},
      {R"({"percent":50.0})", "ERR: percent must be a whole number from 0 to 100"},
      {R"({"percent":-1})", "ERR: percent must be from 0 to 100 (got -1)"},
      {R"({"percent":101})", "ERR: percent must be from 0 to 100 (got 101)"},
      {R"({"stage":")" + long33 + R"("})",
       "ERR: stage names are short labels for a dense row, at most 32 characters: \"" + long33 + "\""},
      {R"({"stages":"Build"})", "ERR: stages must be an array of stage names"},
      {R"({"stages":["a",1]})", "ERR: each stage must be a string"},
      {R"({"stages":)" + thirteen + "}",
       "ERR: a plan of 13 stages is more than a progress readout can show (limit 12); group them, or break the work "
       "into sub-tasks"},
  };
  // Refused calls leave no report behind, so the rows do not affect one another. The accepted
  // calls have to come after, since an earlier report would change the answer to "{}".
  for (const auto& c : cases) EXPECT_EQ(call(scope(own.id), "report_progress", c.arguments), c.expected) << c.arguments;
  EXPECT_EQ(call(scope(own.id), "report_progress", R"({"stage":")" + ok32 + R"("})").rfind("Progress reported", 0), 0U);
  EXPECT_EQ(call(scope(own.id), "report_progress", R"({"stage":")" + multibyte + R"("})").rfind("Progress reported", 0),
            0U);
}

TEST_F(StatusTest, ProgressReadoutsAndTheClearedHundred) {
  const Task own = in_state(TaskState::InProgress);
  EXPECT_EQ(call(scope(own.id), "report_progress", R"({"percent":100})"),
            "Progress reported — the task now shows: 100% done.");
  // A new stage means the work goes on, so a standing 100% would be false. It is cleared because
  // this call gives no percent of its own.
  const std::string cleared = call(scope(own.id), "report_progress", R"({"stage":"Polish"})");
  EXPECT_NE(cleared.find("The 100% it was standing at is cleared"), std::string::npos) << cleared;
  EXPECT_EQ(host.progress.size(), 2U);
  // With a report standing, no arguments mean "still so". Before the first report the same call is
  // an error.
  const std::string again = call(scope(own.id), "report_progress");
  EXPECT_EQ(again.rfind("Progress re-affirmed as of now — the task still shows: ", 0), 0U) << again;

  calvorine_core::domain::TaskProgress p;
  // The readout is tested on a value built by hand, so it does not depend on the calls above.
  p.percent = 40;
  p.stages = {{"a", calvorine_core::domain::StageStatus::Done}, {"b", calvorine_core::domain::StageStatus::Active},
              {"c", calvorine_core::domain::StageStatus::Pending}};
  // Stage b is active and second in the list, hence "stage 2 of 3"; the number is its position,
  // not the count of finished stages.
  EXPECT_EQ(tools::progress_readout(p), "40% done, stage 2 of 3 (b)");
  p.percent.reset();
  p.stages[1].status = calvorine_core::domain::StageStatus::Pending;
  // Without an active stage there is no position to name, so the finished ones are counted: only
  // a, so 1 of 3.
  EXPECT_EQ(tools::progress_readout(p), "1 of 3 stages done, none in progress");
  // Nothing reported gives an empty text, not a 0%.
  EXPECT_EQ(tools::progress_readout({}), "");

  // Duplicate names ignoring ASCII case and blanks are dropped, first spelling kept.
  call(scope(own.id), "report_progress", R"({"stages":["Build","build"," ","Test"]})");
  auto list = events::list_events(*conn, own.id);
  // Read from the stored event, because the reply would not show which spelling was kept.
  const auto* last = list->back().payload.get_if<payload::ProgressReported>();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(*last->stages, (std::vector<std::string>{"Build", "Test"}));
}

TEST_F(StatusTest, NeedsAttentionKeepsTheReasonAsGiven) {
  const Task own = in_state(TaskState::Todo);
  EXPECT_EQ(call(scope(own.id), "report_needs_attention", R"({"reason":""})"),
            "Task moved to Needs Attention, with your reason shown beside it.");
  const Task after = read(own.id);
  EXPECT_EQ(after.state, TaskState::NeedsAttention);
  EXPECT_EQ(call(scope(own.id), "report_needs_attention"), "ERR: missing required argument: reason");
}

TEST_F(StatusTest, SubmitPlan) {
  const Task done = in_state(TaskState::Done);
  // From done there is no way back to planning for an agent, so the refusal sends it to
  // `report_needs_attention` instead of naming a status to set first.
  EXPECT_EQ(call(scope(done.id), "submit_plan", R"({"plan":"x"})"),
            "ERR: this task is done, not planning, so a plan cannot be submitted, and it cannot be taken back to "
            "planning from done by an agent. If the plan has to change, call `report_needs_attention` saying what "
            "has to change and why.");
  const Task review = in_state(TaskState::InReview);
  append(review.id, payload::SessionStarted{});  // a session whose harness is unknown plans natively
  const std::string refusal = call(scope(review.id), "submit_plan", R"({"plan":"x"})");
  EXPECT_NE(refusal.find("this task is in_review, not planning"), std::string::npos) << refusal;

  const Task planning = in_state(TaskState::Planning);
  // A plan of blanks and line breaks is empty. It is not recorded either: the next plan still
  // becomes v1.
  EXPECT_EQ(call(scope(planning.id), "submit_plan", R"({"plan":"  \n "})"),
            "ERR: the plan is empty: call submit_plan again with the full plan as markdown in `plan`");
  const std::string recorded = call(scope(planning.id), "submit_plan", R"({"plan":"  Step one  "})");
  EXPECT_EQ(recorded.rfind("Recorded as plan v1. It has been submitted to the user for review in Calvorine.", 0), 0U)
      << recorded;
  const Task after = read(planning.id);
  ASSERT_EQ(after.plan_revisions.size(), 1U);
  // The blanks around the text are trimmed before it is stored.
  EXPECT_EQ(after.plan_revisions[0].text, "Step one");
  ASSERT_TRUE(after.plan_awaits_user);
  // One plan at a time waits for a decision. The second is refused and not stored as v2, so the
  // person decides on the text they are looking at.
  EXPECT_EQ(call(scope(planning.id), "submit_plan", R"({"plan":"again"})"),
            "ERR: plan v1 is already waiting for the user's decision in Calvorine, so there is nothing to submit now. "
            "Do not start implementing: end your turn, and this conversation resumes with their decision.");
  EXPECT_EQ(read(planning.id).plan_revisions.size(), 1U);

  // With true the sentence names the tool; the wording for plan mode is checked in the
  // BackToPlanning test.
  EXPECT_EQ(tools::present_revised(true),
            "calling the Calvorine MCP tool `submit_plan` with the full plan as markdown in its `plan` argument");
}

}  // namespace
}  // namespace calvorine_test
