// The step kinds beyond the default road on real repositories and the fake agent: start_task with
// its refusals, create_task made at once and filled by an agent, checks, ask_agent through its
// submit tool, parking a session, and the review lane's folder, manifest and start.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "circuit/tree/node.h"
#include "domain/payloads/commits_checks.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/plans_reviews.h"
#include "domain/payloads/sessions_runs.h"
#include "json/source.h"
#include "runner/asking.h"
#include "runner/eval_step.h"
#include "runner/propose.h"
#include "runner/review_lane.h"
#include "runner/spend.h"
#include "runner_fixture.h"
#include "data_dir/data_paths.h"

namespace runner_test {
namespace {

namespace review_lane = calvorine_machine::circuit::review_lane;
namespace ask = calvorine_machine::circuit::ask;
namespace create_task = calvorine_machine::circuit::create_task;
namespace spend = calvorine_machine::circuit::spend;
using calvorine_machine::mcp::SessionKind;
using calvorine_machine::mcp::TaskScope;

// start, one step under test, and an end on each of its ports.
Circuit around(cc::Step under_test, std::vector<std::string> ports) {
  // The fixed link below names the step "it", so callers must give the step under test that id.
  // With another id the start step would lead nowhere.
  std::vector<cc::Step> steps_{step("start", cc::StepKind::Start{}), std::move(under_test)};
  std::vector<Link> links{{"start", "out", "it"}};
  // Ports "started" and "failed", for example, give the ends "end_started" and "end_failed". Each
  // of these ends is a Success, even the one behind "failed", so tests on this circuit read the
  // step's port and error and learn nothing from the run's outcome.
  for (const auto& p : ports) {
    steps_.push_back(step("end_" + p, cc::StepKind::End{cc::RunOutcome::Success}));
    links.push_back({"it", p, "end_" + p});
  }
  return graph(std::move(steps_), links);
}

// A circuit that waits for a person: a started task stays running on it.
Circuit waiting() {
  // The one link out of "ask" needs an approval, and a test that leaves the question open
  // therefore has a run that stays open for as long as it needs one.
  auto c = graph({step("start", cc::StepKind::Start{}), step("ask", cc::StepKind::WaitForUser{"Go?", std::nullopt}),
                  step("end", cc::StepKind::End{})},
                 {{"start", "out", "ask"}, {"ask", "approved", "end"}});
  // The id is the same text as the key that tests use in replica_->circuits and that a StartTask
  // step names.
  c.id = "test:waiting";
  c.name = "Waiting";
  return c;
}

// Adds readers for a step's output and two bounded waits to the runner fixture. The readers turn a
// missing step or key into a value that no test here expects for a present one, so a step that did
// not run shows up as a failed comparison.
class StepsTest : public RunnerTest {
 protected:
  std::string new_task(const std::string& title) {
    // Tasks are numbered in the order they are made. The fixture's own task is TST-1, so the first
    // task made here is TST-2 and the next TST-3, and tests rely on those labels. A failed
    // creation is reported without stopping the test, and the returned id is then empty.
    auto made = calvorine_core::store::events::create_task(replica_->conn(), calvorine_core::domain::Actor::user(),
                                                           title, std::nullopt, std::nullopt, 2000);
    EXPECT_TRUE(made) << made.error().display();
    return made ? made->task.id : std::string();
  }
  const json::Value* out(const std::string& step_id, const char* key) {
    const auto* s = current(step_id);
    // Null stands for three cases: no such step in the run, an output that is not an object, or no
    // such key. The pointer leads into the step's own output, so it must not be kept beyond it.
    return s != nullptr && s->output.is_object() ? s->output.find(key) : nullptr;
  }
  std::string out_text(const std::string& step_id, const char* key) {
    const auto* v = out(step_id, key);
    return v != nullptr && v->is_string() ? v->as_string() : std::string();
  }
  std::uint64_t out_count(const std::string& step_id, const char* key) {
    const auto* v = out(step_id, key);
    // 999 marks a missing or non-numeric value. The counts expected in these tests run from 0 to
    // 3, so an absent key cannot pass for a real zero.
    if (v == nullptr || !v->is_number()) return 999;
    // A JSON number may be held signed or unsigned, and each kind is read with its own accessor
    // before both become one type to compare.
    return v->kind() == json::Kind::U64 ? v->as_u64() : static_cast<std::uint64_t>(v->as_i64());
  }
  // Waits (bounded) until the step has a port; its port then.
  std::string wait_for_port(const std::string& step_id) {
    // A thousand rounds of 10 ms allow about ten seconds. On a timeout the port is still empty,
    // and the caller's comparison fails instead of the test hanging.
    for (int i = 0; i < 1000 && port_of(step_id).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return port_of(step_id);
  }
  // Runs the queued jobs until the step has a port (bounded): a step that follows one ending on
  // another thread is queued a moment after that step's port shows.
  std::string pump_until_port(const std::string& step_id) {
    for (int i = 0; i < 1000 && port_of(step_id).empty(); ++i) {
      // Unlike wait_for_port, this also runs the jobs on the calling thread, which a following
      // step needs when nothing else in the test would run it.
      pump();
      // The port is read again after the pump so that a step that has just finished costs no extra
      // sleep.
      if (port_of(step_id).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return port_of(step_id);
  }
};

// ---- start_task ----

TEST_F(StepsTest, StartTaskFindsItsTargetOrSaysWhyNot) {
  replica_->circuits["test:waiting"] = waiting();
  const auto second = new_task("Second");  // number 2
  const auto busy = new_task("Busy");      // number 3
  {
    // begin() works on task_id_, so the member points at the busy task just long enough to start a
    // run there. It must be put back, because the cases below are about a run on TST-1.
    const auto keep = task_id_;
    task_id_ = busy;
    begin(waiting());
    task_id_ = keep;
  }
  struct Case {
    std::string target;
    std::string port;
    std::string error;
  };
  // A target may be a label, a number with "#" or a bare number, and spaces around it are dropped:
  // "  TST-2 " starts task 2 and "3" finds TST-3. The other refusals are an unknown number, the
  // run's own task and a blank target. TST-3 is refused because the block above left it running.
  const Case cases[] = {
      {"  TST-2 ", "started", ""},
      {"#7", "failed", "there is no task \"#7\" in TST to start"},
      {"TST-1", "failed", "TST-1 is the task this run is working; a run cannot start its own task"},
      {"   ", "failed", "no task to start — the step that should have made one made none"},
      {"3", "failed", "TST-3 is already running"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    replica_->circuits["test:waiting"] = waiting();
    // Each case begins another run on TST-1. Both ports lead to an end, so neither a started nor a
    // refused target leaves that run open for the next case.
    begin(around(step("it", cc::StepKind::StartTask{c.target, std::string("test:waiting")}), {"started", "failed"}));
    pump();
    EXPECT_EQ(port_of("it"), c.port);
    EXPECT_EQ(error_of("it"), c.error);
  }
  // The first case started task 2 on the named circuit, and said so by its label.
  const auto started = replica_->task(second);
  // The optional must hold a run before the next two lines look into it, hence the fatal check.
  ASSERT_TRUE(started.run.has_value());
  // The started task sits on the question in the waiting circuit. With a circuit that ran straight
  // through, it would already be over here.
  EXPECT_TRUE(started.run->is_running());
  EXPECT_EQ(started.run->circuit.name, "Waiting");
}

TEST_F(StepsTest, StartTaskByIdAnswersWithTheLabel) {
  replica_->circuits["test:waiting"] = waiting();
  const auto target = new_task("Target");
  // The target here is the raw task id, while the output gives the readable label under `task` and
  // the id under `taskId`.
  begin(around(step("it", cc::StepKind::StartTask{target, std::string("test:waiting")}), {"started", "failed"}));
  pump();
  ASSERT_EQ(port_of("it"), "started") << error_of("it");
  EXPECT_EQ(out_text("it", "task"), "TST-2");
  EXPECT_EQ(out_text("it", "taskId"), target);
  EXPECT_EQ(out_text("it", "circuit"), "Waiting");
}

// ---- create_task ----

TEST_F(StepsTest, CreateTaskMakesASubTaskWithItsComment) {
  // With no template and no agent asked for, the task can be made from these fields alone, so one
  // pump is enough to reach the port.
  cc::StepKind::CreateTask make;
  make.title = "Write the docs";
  make.description = "What the greeting does.";
  make.subtask = true;
  begin(around(step("it", make), {"created", "failed"}));
  pump();
  ASSERT_EQ(port_of("it"), "created") << error_of("it");
  EXPECT_EQ(out_text("it", "task"), "TST-2");
  EXPECT_EQ(out_text("it", "title"), "Write the docs");
  // Zero must really be present in the output: a missing count would read as 999.
  EXPECT_EQ(out_count("it", "subtasks"), 0u);
  // `fill` is false because the task was complete when it was made and no agent was asked to fill
  // it in.
  EXPECT_EQ(out("it", "fill")->as_bool(), false);
  const auto made = replica_->task(out_text("it", "taskId"));
  EXPECT_EQ(made.parent_id, std::optional<std::string>(task_id_));
  EXPECT_EQ(made.description, "What the greeting does.");
  // The events are those of the new task, not of the running one: the note about where the task
  // came from belongs on the task that was made.
  const auto comments = payloads<payload::CommentAdded>(replica_->events_of(made.id));
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_EQ(comments[0].body, "Made by the step \"it\" of TST-1's circuit run.");
}

TEST_F(StepsTest, CreateTaskFailuresNameTheirReason) {
  struct Case {
    std::string name;
    cc::StepKind::CreateTask make;
    std::string error;
  };
  // Left at its defaults, so its title is empty. The second case does have a title, which leaves
  // the template as the one thing that can fail.
  cc::StepKind::CreateTask untitled;
  cc::StepKind::CreateTask gone;
  gone.title = "From a template";
  gone.template_id = " tmpl-gone ";
  const Case cases[] = {
      {"no title", untitled, "the task needs a title"},
      {"template gone", gone,
       "the task template this step makes tasks from no longer exists, or belongs to another project"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    begin(around(step("it", c.make), {"created", "failed"}));
    pump();
    EXPECT_EQ(port_of("it"), "failed");
    EXPECT_EQ(error_of("it"), c.error);
  }
}

TEST_F(StepsTest, FilledArgumentsAndRefusals) {
  struct Case {
    std::string args;
    std::string refusal;  // "" when accepted
  };
  // The first three cases each break one rule and expect its exact message. The last is accepted:
  // the number 3 becomes the text "3", the null argument is dropped, and the sub-task title " a "
  // is trimmed to "a".
  const Case cases[] = {
      {R"({"arguments": 3})", "`arguments` must be an object of parameter name to value"},
      {R"({"subtasks": {}})", "`subtasks` must be a list of { title, description }"},
      {R"({"subtasks": [{"title": "  "}]})", "every sub-task needs a `title`"},
      {R"({"title": "T", "arguments": {"n": 3, "gone": null, "s": "x"}, "subtasks": [{"title": " a "}]})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto args = json::parse(c.args);
    // A case with broken JSON would leave nothing to dereference on the next line, so this check
    // ends the test.
    ASSERT_TRUE(args);
    auto filled = create_task::Filled::from_args(*args);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(filled);
      EXPECT_EQ(filled.error(), c.refusal);
      // A refused submission holds an error and no value, so the checks on the accepted fields
      // must be skipped.
      continue;
    }
    ASSERT_TRUE(filled) << filled.error();
    // Comparing the whole map also proves that "gone" left no empty entry behind.
    EXPECT_EQ(filled->arguments, (json::StringMap{{"n", "3"}, {"s", "x"}}));
    ASSERT_EQ(filled->subtasks.size(), 1u);
    EXPECT_EQ(filled->subtasks[0].title, "a");
  }
}

// ---- action ----

TEST_F(StepsTest, AnApprovedGatedActionFinishesOnTheHostsPort) {
  // Makes the host ask for consent, which holds the step at Running instead of queueing its
  // action.
  replica_->consent_needed = true;
  begin(around(step("it", cc::StepKind::Action{{"deploy"}}), {"passed", "failed", "rejected"}));
  ASSERT_EQ(current("it")->status, cc::StepStatus::Running);
  EXPECT_EQ(replica_->jobs().queued(), 0u);  // nothing runs before the person approves
  ASSERT_FALSE(replica_->notices.empty());
  EXPECT_EQ(replica_->notices.back().body, texts::kGatedActionBody);
  // Plays the person's approval. It needs the id of this step run, not the step's name "it", and
  // the names of the actions again. The pump afterwards runs what the approval set going.
  steps::run_approved_action_step(handle(), "proj", task_id_, current("it")->id, {"deploy"});
  pump();
  EXPECT_EQ(port_of("it"), "passed");
  EXPECT_EQ(out_count("it", "passed"), 1u);
}

// ---- check ----

class CheckStepTest : public StepsTest {
 protected:
  // The check needs a checkout to run in, so a workspace step comes before it. The two ends differ
  // in outcome: "passed" ends the run in success and "failed" in failure. An empty Check, written
  // {} by the callers, names no check and so runs all that the repository declares.
  Circuit with_workspace(cc::StepKind::Check check) {
    return graph({step("start", cc::StepKind::Start{}), step("ws", cc::StepKind::PrepareWorkspace{}),
                  step("it", cc::StepKind::Check{std::move(check)}), step("ok", cc::StepKind::End{}),
                  step("no", cc::StepKind::End{cc::RunOutcome::Failure})},
                 {{"start", "out", "ws"}, {"ws", "ok", "it"}, {"it", "passed", "ok"}, {"it", "failed", "no"}});
  }
};

TEST_F(CheckStepTest, WithoutDeclaredChecksTheStepPassesEvenNamingOne) {
  // No provisioning is set, so the repository declares nothing. Naming "lint" is then no error and
  // the step passes with zero checks run. Once a repository declares at least one check, an
  // unknown name fails the step, as AnUndeclaredNameFailsTheStep shows.
  begin(with_workspace({{"lint"}}));
  pump();
  ASSERT_EQ(port_of("it"), "passed") << error_of("it");
  EXPECT_EQ(out_count("it", "ran"), 0u);
  EXPECT_EQ(out_count("it", "failed"), 0u);
}

TEST_F(CheckStepTest, CountsEveryCheckAndRecordsEachOnTheTask) {
  registry::RepoProvisioning p;
  // One check for each way to end: exit 0, exit 3, and a five-second sleep under a one-second
  // limit, which gets killed.
  p.checks = {{"ok", "true", std::nullopt}, {"broken", "exit 3", std::nullopt}, {"slow", "sleep 5", 1}};
  replica_->provisioning[repo_.string()] = p;
  begin(with_workspace({}));
  pump();
  ASSERT_EQ(port_of("it"), "failed") << error_of("it");
  // All three ran although the second failed, so a failure does not cut the list short. The
  // timed-out check counts as failed: 1 passed and 2 failed make 3.
  EXPECT_EQ(out_count("it", "ran"), 3u);
  EXPECT_EQ(out_count("it", "passed"), 1u);
  EXPECT_EQ(out_count("it", "failed"), 2u);
  const auto recorded = payloads<payload::CheckRecorded>(replica_->events_of(task_id_));
  // The size is checked fatally because the lines below index the list. The results stand in the
  // order in which the checks were declared.
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0].exit_code, std::optional<std::int32_t>(0));
  EXPECT_EQ(recorded[1].exit_code, std::optional<std::int32_t>(3));
  EXPECT_TRUE(recorded[2].timed_out);
  EXPECT_EQ(recorded[2].output_tail, "(killed after 1s: the command outlived its deadline)");
  EXPECT_TRUE(recorded[0].commit.has_value());
}

TEST_F(CheckStepTest, AnUndeclaredNameFailsTheStep) {
  registry::RepoProvisioning p;
  // One declared check is what makes the unknown name below an error. With an empty list the step
  // would pass.
  p.checks = {{"ok", "true", std::nullopt}};
  replica_->provisioning[repo_.string()] = p;
  begin(with_workspace({{"lint"}}));
  pump();
  EXPECT_EQ(port_of("it"), "failed");
  EXPECT_TRUE(error_of("it").starts_with("no check named")) << error_of("it");
  // Nothing was recorded on the task, so the bad name was refused without leaving a check result
  // behind.
  EXPECT_TRUE(payloads<payload::CheckRecorded>(replica_->events_of(task_id_)).empty());
}

// What the windows were told about check runs: each event's name with its payload.
std::vector<std::pair<std::string, json::Value>> check_events(RecordingReplica& replica) {
  // Events can arrive from a thread that is running checks while a test reads them, so the list is
  // copied under the lock and the caller works on its own copy.
  std::lock_guard lock(replica.mutex);
  std::vector<std::pair<std::string, json::Value>> out;
  for (const auto& [name, payload] : replica.emitted) {
    if (name.starts_with("checks://")) out.emplace_back(name, payload);
  }
  return out;
}

std::string text_at(const json::Value& v, const char* key) {
  // A missing key and a value that is not text both read as empty. The phase list below leans on
  // this for events that carry no check name.
  const auto* found = v.find(key);
  return found != nullptr && found->is_string() ? found->as_string() : std::string();
}

TEST_F(CheckStepTest, TheRunIsNarratedToTheWindows) {
  registry::RepoProvisioning p;
  // Only "hello" prints anything, so each output event must name it, while "broken" supplies the
  // failing exit code.
  p.checks = {{"hello", "echo hello from the check", std::nullopt}, {"broken", "exit 3", std::nullopt}};
  replica_->provisioning[repo_.string()] = p;
  // A variable set for the repository, so that the "started" events have a name to list under
  // `envNames`.
  replica_->env[repo_.string()] = {{"CHECK_MODE", "strict"}};
  begin(with_workspace({}));
  pump();
  ASSERT_EQ(port_of("it"), "failed") << error_of("it");
  const auto events = check_events(*replica_);
  std::vector<std::string> phases;
  std::string live;
  for (const auto& [name, payload] : events) {
    EXPECT_EQ(text_at(payload, "taskId"), task_id_) << name;
    EXPECT_EQ(text_at(payload, "projectId"), replica_->project_id()) << name;
    if (name == "checks://output") {
      EXPECT_EQ(text_at(payload, "name"), "hello");
      // Output may come in several pieces, so the pieces are joined and compared as a whole after
      // the loop.
      live += text_at(payload, "chunk");
      continue;
    }
    // Events about one check give "started:hello" and the like. "plan" and "done" carry no name
    // and stand alone, without a colon.
    phases.push_back(text_at(payload, "phase") + (text_at(payload, "name").empty() ? "" : ":" + text_at(payload, "name")));
    // The plan names the checks with their commands before the first one starts, so a window can
    // show the whole list early.
    if (text_at(payload, "phase") == "plan") {
      const auto* planned = payload.find("checks");
      ASSERT_TRUE(planned != nullptr && planned->is_array());
      ASSERT_EQ(planned->as_array().size(), 2u);
      EXPECT_EQ(text_at(planned->as_array()[1], "command"), "exit 3");
    }
    if (text_at(payload, "phase") == "started") {
      const auto* names = payload.find("envNames");
      ASSERT_TRUE(names != nullptr && names->is_array() && names->as_array().size() == 1u);
      EXPECT_EQ(names->as_array()[0].as_string(), "CHECK_MODE");
    }
    if (text_at(payload, "phase") == "finished" && text_at(payload, "name") == "broken") {
      // The values are compared as JSON text, which also pins their types: false and 3 without
      // quotes.
      EXPECT_EQ(json::to_string(*payload.find("passed")), "false");
      EXPECT_EQ(json::to_string(*payload.find("exitCode")), "3");
    }
  }
  // The exact list fixes the order: each check finishes before the next one starts, and "done"
  // comes last even though one check failed.
  EXPECT_EQ(phases, (std::vector<std::string>{"plan", "started:hello", "finished:hello", "started:broken",
                                              "finished:broken", "done"}));
  EXPECT_EQ(live, "hello from the check\n");
  // The comparison stops at "passed in " because the time that follows differs from run to run.
  EXPECT_TRUE(out_text("it", "summary").starts_with("hello (" + repo_.filename().string() + ") \u2014 passed in "))
      << out_text("it", "summary");
}

TEST_F(CheckStepTest, StoppingARunKeepsWhatFinishedAndNamesTheCheckItStoppedIn) {
  registry::RepoProvisioning p;
  // "quick" ends before the stop, "slow" lasts long enough to be caught in the middle, and "never"
  // must not start at all.
  p.checks = {{"quick", "true", std::nullopt}, {"slow", "sleep 30", std::nullopt}, {"never", "true", std::nullopt}};
  replica_->provisioning[repo_.string()] = p;
  // With no check run under way for the task there is nothing to stop, and the call says so by
  // returning false.
  EXPECT_FALSE(calvorine_machine::circuit::steps::stop_checks(task_id_));
  std::atomic<bool> stopped{false};
  // The stop has to come from a second thread, because pump() below is busy with the checks on
  // this one.
  std::thread stopper([&] {
    // The run registers itself once it has planned; the slow check is then under way soon.
    for (int i = 0; i < 3000 && !stopped; ++i) {
      // The scan starts over on a fresh copy of the events each round, waiting for the "started"
      // event of "slow". Stopping earlier could catch "quick" and change the count of finished
      // checks.
      bool slow_started = false;
      for (const auto& [name, payload] : check_events(*replica_)) {
        slow_started = slow_started || (text_at(payload, "phase") == "started" && text_at(payload, "name") == "slow");
      }
      // A false answer leaves the flag unset, so the loop tries again 10 ms later, for up to 3000
      // rounds or about 30 seconds.
      if (slow_started) stopped = calvorine_machine::circuit::steps::stop_checks(task_id_);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  begin(with_workspace({}));
  pump();
  // The thread uses `stopped` and the replica, so it must be over before either is judged and
  // before the test returns.
  stopper.join();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(port_of("it"), "failed");
  // The count covers finished checks only: "quick" is the 1, "slow" was cut off and "never" did
  // not start, yet all three make up the total.
  EXPECT_EQ(error_of("it"),
            "the check run was stopped during \"slow\" (1 of 3 checks had finished; those results stay on the timeline)");
  const auto recorded = payloads<payload::CheckRecorded>(replica_->events_of(task_id_));
  // The stopped check leaves no result on the timeline, so a cut-off run cannot be mistaken for a
  // failed one.
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].name, "quick");
  std::vector<std::string> tail;
  for (const auto& [name, payload] : check_events(*replica_)) {
    // Output events have no phase and are left out, or they would add empty entries to the list.
    if (name == "checks://progress") tail.push_back(text_at(payload, "phase"));
  }
  ASSERT_GE(tail.size(), 2u);
  // "stopped" does not replace "done": a stopped run still ends with the closing event that a
  // finished run sends.
  EXPECT_EQ(tail[tail.size() - 2], "stopped");
  EXPECT_EQ(tail.back(), "done");
  // The run is off the table once it ended.
  EXPECT_FALSE(calvorine_machine::circuit::steps::stop_checks(task_id_));
}

// ---- ask_agent ----

// A review run's circuit: its one evaluation passes to the end, and fails (or fails to run) to a failure.
Circuit quick_review(const cc::StepKind::AgentEval& eval) {
  // "fail" is the reviewer's verdict and "failed" means the evaluation itself broke down. Both
  // need a link, or a broken evaluation would find no way on to the failure end.
  auto circuit = graph({step("start", cc::StepKind::Start{}), step("review", eval), step("end", cc::StepKind::End{}),
                        step("bad", cc::StepKind::End{cc::RunOutcome::Failure})},
                       {{"start", "out", "review"}, {"review", "pass", "end"}, {"review", "fail", "bad"},
                        {"review", "failed", "bad"}});
  circuit.id = "test:review";
  circuit.name = "Quick review";
  return circuit;
}

// Fixture for steps answered by a headless agent. The fake agent hangs, so it stays alive until
// the test stops it through the registry, and the test plays its tool calls itself. That lets a
// test decide the order of submissions and of the agent's end.
class AskTest : public StepsTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because the two lines after it need the replica and the folders
    // it makes.
    StepsTest::SetUp();
    install_agent("hang\n");
    replica_->headless_registry = std::make_shared<calvorine_machine::agent::session::HeadlessRegistry>();
  }
  void TearDown() override {
    // The replica may be missing if set-up failed early. Any agent still hanging is stopped here,
    // whichever of the five kinds the test started, since otherwise its thread would outlast the
    // wait below.
    if (replica_ && replica_->headless_registry) {
      for (const char* kind : {"ask_agent", "fill", "eval", "review_eval", "propose_tasks"}) replica_->headless_registry->stop(task_id_, kind);
    }
    // A headless run's end finishes its step on the run's own thread, which may still be writing
    // the ledger when the test's checks are done: the fixture goes only once those threads have.
    for (int i = 0; i < 1000 && threads() > threads_at_start_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Goes last: the base takes away what the agent threads may still be using.
    StepsTest::TearDown();
  }
  // Linux lists each thread of a process as a folder in /proc/self/task, so counting folders
  // counts threads. The fixture therefore needs that file system.
  static std::size_t threads() {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) n += entry.is_directory() ? 1 : 0;
    return n;
  }
  // Set while the fixture object is built, before SetUp runs, so threads that the test starts
  // later are not part of the baseline.
  std::size_t threads_at_start_ = threads();
  TaskScope scope() {
    // Points at the current run of the step "it". A finished step still gives its id, which is how
    // a late submission is tried. With no such step the scope carries no step id at all.
    const auto* s = current("it");
    return TaskScope{"proj", task_id_, s != nullptr ? std::optional(s->id) : std::nullopt, SessionKind::Ask};
  }
  Result<std::string> submit(const std::string& args) {
    // The text must be valid JSON, because the parsed value is handed on whatever this check says.
    auto parsed = json::parse(args);
    EXPECT_TRUE(parsed);
    return ask::submit(*replica_, scope(), *parsed);
  }
  // The agent's program ends, as when it finished its turn.
  void agent_ends() { replica_->headless_registry->stop(task_id_, "ask_agent"); }
};

TEST_F(AskTest, AChoiceIsTakenAsTheStepSpellsItAndPostedWhenAsked) {
  cc::StepKind::AskAgent a;
  a.prompt = "Ship it?";
  // The choices are cleaned before use: " No " becomes "No" and the blank one is dropped, so the
  // messages below list just "Yes" and "No".
  a.choices = {"Yes", " No ", "  "};
  a.comment = true;
  begin(around(step("it", a), {"answered", "failed"}));
  // No pump is needed: the agent is started by begin() itself and the step is already waiting for
  // it.
  ASSERT_EQ(current("it")->status, cc::StepStatus::Running) << error_of("it");
  // A refusal leaves the step waiting, so the agent can correct itself. Two refused calls come
  // before the accepted one here.
  auto refused = submit(R"({"choice": "maybe"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Not accepted: \"maybe\" is not one of the choices. Pick exactly one of \"Yes\", \"No\".");
  // When the step has choices, a free answer does not stand in for one.
  auto missing = submit(R"({"answer": "sure"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Not accepted: `choice` is required — pick exactly one of \"Yes\", \"No\".");
  // Upper and lower case do not matter when matching, but the step's own spelling is kept: "yes"
  // is stored as "Yes".
  auto accepted = submit(R"({"choice": "yes"})");
  ASSERT_TRUE(accepted) << accepted.error().display();
  EXPECT_EQ(*accepted, "Accepted (\"Yes\"). Your answer is kept when you finish. You are done — end your turn now.");
  // Accepting an answer does not finish the step. The answer is held until the agent ends, so the
  // port appears after this call.
  agent_ends();
  ASSERT_EQ(wait_for_port("it"), "answered");
  EXPECT_EQ(out_text("it", "answer"), "Yes");
  EXPECT_EQ(out_text("it", "choice"), "Yes");
  const auto comments = payloads<payload::CommentAdded>(replica_->events_of(task_id_));
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_EQ(comments[0].body, "**it**: Yes");
  // The token the agent held is revoked, and a late submission is refused.
  EXPECT_EQ(replica_->registered.size(), 1u);
  EXPECT_NE(std::find(replica_->revoked.begin(), replica_->revoked.end(), replica_->registered[0]),
            replica_->revoked.end());
  // The scope still names the finished step run, so the refusal comes from the step's state and
  // not from a missing id.
  auto late = submit(R"({"choice": "No"})");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().display(),
            "the step that asked is no longer waiting for an answer — it finished or was stopped. Stop now.");
}

TEST_F(AskTest, AnAgentThatNeverAnsweredFailsTheStep) {
  cc::StepKind::AskAgent a;
  a.prompt = "What changed?";
  begin(around(step("it", a), {"answered", "failed"}));
  // An answer of nothing but spaces counts as empty and a null `data` does not make up for it, so
  // nothing is kept for the step.
  auto empty = submit(R"({"answer": "  ", "data": null})");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "Not accepted: `answer` is empty — say what you found.");
  // The program ends without an accepted answer, and that is what turns the port to "failed".
  agent_ends();
  ASSERT_EQ(wait_for_port("it"), "failed");
  EXPECT_EQ(error_of("it"), "the agent ended without answering (it never called submit_answer)");
}

TEST_F(AskTest, AScopeWithoutAStepIsRefused) {
  auto parsed = json::parse(R"({"answer": "x"})");
  auto refused = ask::submit(*replica_, TaskScope{"proj", task_id_, std::nullopt, SessionKind::Ask}, *parsed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "this session is not answering a circuit step");
}

TEST_F(StepsTest, AskFramingMentionsTheCheckoutOnlyWhenThereIsOne) {
  // The arguments are the question, the choices, whether the web may be used, the task's label and
  // the checkout, if there is one. " Why? " appears trimmed as "Why?".
  const auto without = ask::framing(" Why? ", {}, true, "TST-1", std::nullopt);
  EXPECT_EQ(without.find("checked out"), std::string::npos);
  EXPECT_NE(without.find(" You may search and read the web."), std::string::npos);
  EXPECT_NE(without.find("\n\nThe question:\nWhy?\n\n"), std::string::npos);
  // The blank choice is left out, so the list reads "- A" and "- B" with no empty bullet between
  // them.
  const auto with = ask::framing("Which?", {"A", " ", "B"}, false, "TST-1", std::string("/w/app"));
  EXPECT_NE(with.find(" The task's code is checked out at /w/app, to read."), std::string::npos);
  EXPECT_NE(with.find("`submit_answer`:\n- A\n- B\nSay why"), std::string::npos);
}

// ---- parking ----

TEST_F(StepsTest, ParkingWithoutASplitPausesTheSessionAndLeavesTheRun) {
  // A hanging agent keeps the session open, so there is something to park once the run reaches its
  // agent step.
  install_agent("hang\n");
  begin(default_road());
  pump();
  ASSERT_TRUE(replica_->sessions()->is_running(task_id_));
  ASSERT_TRUE(session::park_session(handle(), "proj", task_id_));
  EXPECT_FALSE(replica_->sessions()->is_running(task_id_));
  EXPECT_EQ(payloads<payload::SessionPaused>(replica_->events_of(task_id_)).size(), 1u);
  // Parking ends the agent's process but not the circuit run, which stays open.
  EXPECT_TRUE(replica_->task(task_id_).run->is_running());
}

// ---- spend ----

TEST_F(StepsTest, AnAgentStepIsCreditedWithTheSessionItStartedWhollyAndRecordsItOnce) {
  install_agent("hang\n");
  begin(default_road());
  pump();
  // Read afresh so that the run passed to from_ledger below is the one the ledger holds now, with
  // its agent step started.
  task_ = replica_->task(task_id_);
  const auto* agent = current("agent");
  ASSERT_NE(agent, nullptr);
  // The credits are worked out from the task's events and keyed by the id of the step run, each
  // with the sessions it has to answer for.
  const auto credited = spend::from_ledger(replica_->events_of(task_id_), *task_.run);
  ASSERT_EQ(credited.count(agent->id), 1u);
  ASSERT_EQ(credited.at(agent->id).size(), 1u);
  // The step began this session itself and did not take it over from an earlier step, so no part
  // of the cost belongs to someone else.
  EXPECT_FALSE(credited.at(agent->id)[0].carried_in);
  auto first = spend::step_run_spend("proj", agent->id, credited.at(agent->id));
  ASSERT_TRUE(first) << first.error().display();
  // The fake agent has used nothing, so zero is a real price here. A price that cannot be worked
  // out comes back as an error instead, as the next test shows.
  EXPECT_EQ(*first, 0.0);
  // Pricing the step also wrote its attribution to disk, and this reads that record back. The
  // baseline is empty because nothing was carried in.
  auto recorded = spend::read("proj", agent->id);
  ASSERT_TRUE(recorded);
  ASSERT_EQ(recorded->size(), 1u);
  EXPECT_TRUE((*recorded)[0].baseline.empty());
  EXPECT_EQ((*recorded)[0].session_id, credited.at(agent->id)[0].session_id);
  auto path = spend::step_spend_path("proj", agent->id);
  ASSERT_TRUE(path);
  // The write time shows whether the second pricing touches the record. With the same sessions it
  // must leave the file alone, so both times are equal.
  const auto written = std::filesystem::last_write_time(*path);
  ASSERT_TRUE(spend::step_run_spend("proj", agent->id, credited.at(agent->id)));
  EXPECT_EQ(std::filesystem::last_write_time(*path), written);
}

TEST_F(StepsTest, AnUnreadableAttributionIsAnErrorNotZero) {
  auto path = spend::step_spend_path("proj", "sr-broken");
  ASSERT_TRUE(path);
  // Opening a file for writing does not create its folders, so they are made first.
  std::filesystem::create_directories(path->parent_path());
  // The JSON itself is well formed. What cannot be read is the harness name, which matches none
  // that the reader knows.
  std::ofstream(*path) << R"([{"harness":"emacs","sessionId":"s"}])";
  // No sessions are passed in, so the error can come only from the stored record.
  auto priced = spend::step_run_spend("proj", "sr-broken", {});
  ASSERT_FALSE(priced);
  // The 0.0 shown here is no real figure. The error text goes with it and appears under
  // `unreadable`, so a reader of the JSON can tell an unknown amount from zero.
  spend::BudgetSpend shown{"impl", 5.0, 0.0, priced.error().display()};
  const auto shown_json = shown.to_json();
  ASSERT_NE(shown_json.find("unreadable"), nullptr);
  EXPECT_EQ(shown_json.find("unreadable")->as_string(), priced.error().display());
}

// ---- the review lane ----

TEST_F(StepsTest, ManifestReadsBackAndFallsBackToTheFolders) {
  // "lib" has no base. The empty text must come back as it went in, because it marks a base that
  // was not recorded.
  const std::vector<review_lane::ReviewedRepo> repos{{"app", "abc", "def"}, {"lib", "", "123"}};
  ASSERT_TRUE(review_lane::write_manifest("r1", repos));
  EXPECT_EQ(review_lane::manifest("r1"), repos);
  auto folder = review_lane::worktrees_dir("r1");
  ASSERT_TRUE(folder);
  // Counts what is in the review's folder after the write. The one entry is the manifest,
  // repos.json.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(*folder)) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary file stays behind
  // Only the manifest: no worktree is left.
  auto gone = review_lane::roots("r1");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().display(), "this review's worktrees are gone");
  // A broken manifest falls back to the folders with their HEAD and no base.
  std::ofstream(*folder / "repos.json") << "{not json";
  std::filesystem::create_directories(*folder);
  const auto checkout = *folder / "app";
  // A real detached worktree is needed, since the fallback asks the checkout itself for its HEAD.
  must(repo_, {"worktree", "add", "--detach", checkout.string()});
  const auto fallback = review_lane::manifest("r1");
  // "lib" stood in the manifest but has no folder, so the fallback cannot know of it. The broken
  // repos.json is a plain file and is not taken for a repository.
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback[0].name, "app");
  EXPECT_EQ(fallback[0].base, "");
  EXPECT_FALSE(fallback[0].tip.empty());
}

TEST_F(StepsTest, AReviewRunStartsOnItsLaneAndFinishesTornDown) {
  cc::StepKind::AgentEval eval;
  eval.prompt = "Look";
  // There is no link for "fail" or "failed". Only the manifest is written and no checkout exists,
  // so the reviewer cannot start and the run is over by the time start() returns.
  auto circuit = graph({step("start", cc::StepKind::Start{}), step("review", eval), step("end", cc::StepKind::End{})},
                       {{"start", "out", "review"}, {"review", "pass", "end"}});
  circuit.id = "test:review";
  circuit.name = "Quick review";
  ASSERT_TRUE(review_lane::write_manifest("rr", {{"app", "", "abc"}}));
  auto started = review_lane::start(handle(), "proj", task_id_, "rr", circuit, std::nullopt);
  ASSERT_TRUE(started) << started.error().display();
  ASSERT_TRUE(started->review_run.has_value());
  EXPECT_FALSE(started->review_run->is_running());
  EXPECT_EQ(started->review_run->run_id, "rr");
  // The lane clears its folder when the run ends, so it is gone together with the manifest written
  // above.
  EXPECT_FALSE(std::filesystem::exists(*review_lane::worktrees_dir("rr")));
  ASSERT_FALSE(replica_->notices.empty());
  EXPECT_EQ(replica_->notices.back().title, "Review finished");
  EXPECT_EQ(replica_->notices.back().body, "\"Quick review\" finished without a verdict.");
  EXPECT_FALSE(replica_->task(task_id_).run.has_value());  // the main lane was never touched
}

TEST_F(AskTest, AReviewersVerdictFinishesItsStepAndBecomesThePanelVerdict) {
  cc::StepKind::AgentEval eval;
  eval.prompt = "Look at the greeting.";
  eval.aspect = "Design";
  auto circuit = quick_review(eval);
  auto folder = review_lane::worktrees_dir("rv");
  ASSERT_TRUE(folder);
  std::filesystem::create_directories(*folder);
  // The folder name must match the repository name in the manifest, "app", so that the lane finds
  // a checkout to put the reviewer in.
  must(repo_, {"worktree", "add", "--detach", (*folder / "app").string()});
  ASSERT_TRUE(review_lane::write_manifest("rv", {{"app", "", "abc"}}));
  auto started = review_lane::start(handle(), "proj", task_id_, "rv", circuit, std::nullopt);
  ASSERT_TRUE(started) << started.error().display();
  // The fake agent hangs, so the review is still open when start() returns, unlike in the test
  // above where there was no checkout.
  ASSERT_TRUE(started->review_run && started->review_run->is_running());
  // The step run belongs to the review lane, not to the task's main run, so its id has to come
  // from review_run.
  const auto* running = started->review_run->current("review");
  ASSERT_NE(running, nullptr);
  ASSERT_EQ(replica_->registered.size(), 1u);
  const TaskScope reviewer{"proj", task_id_, running->id, SessionKind::ReviewEval};
  // An unknown verdict is refused and the step stays open, which is why the same reviewer can
  // submit again below.
  auto odd = steps::submit_verdict(handle(), reviewer, "maybe", "hm", std::nullopt);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().display(), "verdict must be \"pass\" or \"fail\", not \"maybe\"");
  // A verdict finishes the step at once. An answer to ask_agent is different: it waits for the
  // agent to end.
  ASSERT_TRUE(steps::submit_verdict(handle(), reviewer, "pass", "Reads well.", std::nullopt));
  // The reviewer's exit afterwards only gives its token back.
  replica_->headless_registry->stop(task_id_, "review_eval");
  for (int i = 0; i < 500 && std::find(replica_->revoked.begin(), replica_->revoked.end(), replica_->registered[0]) ==
                                 replica_->revoked.end();
       ++i) {
    // The token is given back on the agent's own thread, so the loop above allows up to 500 rounds
    // of 10 ms, about five seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto task = replica_->task(task_id_);
  ASSERT_TRUE(task.review_run.has_value());
  EXPECT_EQ(task.review_run->current("review")->port, std::optional<std::string>("pass"));
  // The end of the run puts one verdict on the task, and its summary carries the reviewer's own
  // words.
  const auto verdicts = payloads<payload::ReviewVerdictSubmitted>(replica_->events_of(task_id_));
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_NE(verdicts[0].summary.find("Reads well."), std::string::npos) << verdicts[0].summary;
  EXPECT_FALSE(std::filesystem::exists(*folder));
  EXPECT_EQ(replica_->notices.back().body, "\"Quick review\" finished: pass.");
}

// The prompt the fake agent's last run was given (the word after "--"), once it has run.
std::string last_prompt(const std::filesystem::path& log_file) {
  // Stays empty until a prompt is found, and an empty return after 2000 rounds of 10 ms, about 20
  // seconds, means the agent did not log one.
  std::string prompt;
  for (int i = 0; i < 2000 && prompt.empty(); ++i) {
    std::ifstream in(log_file);
    std::string line, last;
    while (std::getline(in, line)) last = line;
    // The log holds one JSON object per line. A log that does not exist yet or a line that is only
    // half written fails to parse, and the next round reads the log again.
    if (auto run = json::parse(last); run && run->find("argv") != nullptr) {
      const auto& words = run->find("argv")->as_array();
      // The bound w + 1 < size keeps words[w + 1] in range. For ["x", "--", "Judge it."] the size
      // is 3, the match is at w = 1 and words[2] is the prompt. A "--" in last place is passed
      // over.
      for (std::size_t w = 0; w + 1 < words.size(); ++w) {
        if (words[w].as_string() == "--") prompt = words[w + 1].as_string();
      }
    }
    if (prompt.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return prompt;
}

TEST_F(AskTest, AReviewRunsReviewerIsToldWhatToDiffAndToChangeNothing) {
  cc::StepKind::AgentEval eval;
  eval.prompt = "Look at the greeting.";
  auto circuit = quick_review(eval);
  auto folder = review_lane::worktrees_dir("rf");
  ASSERT_TRUE(folder);
  std::filesystem::create_directories(*folder);
  const auto checkout = *folder / "app";
  // Only "app" gets a checkout. "zeta" exists in the manifest alone, so the reviewer has one place
  // to sit.
  must(repo_, {"worktree", "add", "--detach", checkout.string()});
  // The reviewer sits in the checkout of the second repository listed, whose base was not recorded.
  ASSERT_TRUE(review_lane::write_manifest("rf", {{"zeta", "abc123", "def456"}, {"app", "  ", "0a1b2c"}}));
  auto started = review_lane::start(handle(), "proj", task_id_, "rf", circuit, std::nullopt);
  ASSERT_TRUE(started) << started.error().display();
  const std::string prompt = last_prompt(root_ / "claude.log");
  // "zeta" has both ends and gets a ready diff range. The base of "app" is two spaces, which
  // counts as not recorded, so the reviewer is told to find it. The tip named in the first
  // sentence, 0a1b2c, is that of "app", the checkout the reviewer sits in, although it is listed
  // second.
  const std::string framing =
      "You are reviewing the Changes of task " + task_id_ + ", checked out read-only and detached at 0a1b2c in " +
      checkout.string() +
      ". Change nothing; do not commit.\n\nThe commits to review, per repo (diff exactly these):\n- zeta: `git diff "
      "abc123..def456`\n\nWhere these Changes left their base was not recorded for these repos. Find it with `git log` "
      "(the first commit that is not this task's work), diff from there to the tip, and say in `not_checked` which base "
      "you diffed from:\n- app: tip 0a1b2c\n\nCall `get_findings` before you file anything";
  // Only the start of the prompt is compared, since the instructions that follow are not the
  // subject here.
  EXPECT_EQ(prompt.substr(0, framing.size()), framing) << prompt;
}

TEST_F(AskTest, AnEvaluatorIsToldWhatItsWorkspaceCanRunAndWhatIsAlreadyRecorded) {
  registry::RepoProvisioning provisioning;
  // A set-up command and declared checks give the briefing its first two points. The checks are
  // listed but not run by this test.
  provisioning.setup_command = "true";
  provisioning.checks = {{"unit", "make test", std::nullopt}, {"lint", "make lint", std::nullopt}};
  replica_->provisioning[repo_.string()] = provisioning;
  // Writes a check result straight onto the task, so each outcome can be set up without running a
  // command.
  const auto record = [&](std::string name, std::optional<std::int32_t> exit, bool timed_out,
                          std::optional<std::string> commit, bool dirty) {
    payload::CheckRecorded c;
    c.name = std::move(name);
    c.repo = "app";
    c.command = "make";
    c.exit_code = exit;
    c.timed_out = timed_out;
    c.commit = std::move(commit);
    c.dirty = dirty;
    auto stored = calvorine_core::store::events::append_event(replica_->conn(), task_id_,
                                                              calvorine_core::domain::Actor::system(), c, 1500);
    // A failure here leaves the lambda only; the test body goes on and then fails on the prompt.
    ASSERT_TRUE(stored) << stored.error().display();
  };
  // A 40-character commit whose first ten characters are "0123456789" and the rest "a". The
  // briefing shows just those ten, so the commit is shortened there.
  record("unit", 0, false, std::string(40, 'a').replace(0, 10, "0123456789"), false);
  record("lint", 2, false, std::nullopt, true);
  // It has both an exit code and the timeout flag, and the briefing says "timed out": the flag
  // wins over the code.
  record("e2e", 1, true, std::nullopt, false);
  // Neither an exit code nor a timeout means that the command did not get going, shown as "failed
  // to start".
  record("smoke", std::nullopt, false, std::nullopt, false);
  // Gives the task a workspace folder by hand, since the circuit below has no step that prepares
  // one.
  std::filesystem::create_directories(root_ / "data" / "workspaces" / task_id_);
  cc::StepKind::AgentEval eval;
  eval.prompt = "Judge it.";
  begin(around(step("it", eval), {"pass", "fail", "failed"}));
  pump();
  const std::string prompt = last_prompt(root_ / "claude.log");
  const std::string briefing =
      "Judge it.\n\nAbout this workspace:\n- It was provisioned per the project's own settings (dependencies linked or "
      "copied from the primary checkout, setup run), so commands here run in a real environment.\n- The project "
      "declares its own checks: `unit` (app), `lint` (app). Run them with the `run_check` tool — the declared command "
      "is the authoritative one, and each run is recorded on the task's timeline. Prefer a failing check's output over "
      "re-deriving the same information by hand.\n- Results already recorded on this task:\n  - unit (app): passed "
      "against 0123456789\n  - lint (app): failed (exit 2) (uncommitted changes present)\n  - e2e (app): timed out\n  "
      "- smoke (app): failed to start\n  A result recorded against a commit that is no longer the branch tip is stale "
      "— rerun rather than trust it.\n\nHow to report";
  // Searched for inside the prompt, because the text before and after it belongs to other parts of
  // the instructions.
  EXPECT_NE(prompt.find(briefing), std::string::npos) << prompt;
}

TEST(EnvironmentBriefing, ABareWorktreeIsReviewedStaticallyWhateverIsRecorded) {
  calvorine_core::domain::CheckRecord passed;
  passed.name = "unit";
  passed.repo = "app";
  passed.exit_code = 0;
  const std::string bare =
      "The worktree you are in is a bare `git worktree`: dependencies are not installed and there is no `.env`, so a "
      "build or test run will usually fail for reasons that have nothing to do with these changes. Review statically.";
  // The first argument says whether the workspace was provisioned. When it was not, the recorded
  // result is left out altogether: the exact comparison would fail if "unit" were mentioned.
  EXPECT_EQ(steps::environment_briefing(false, {}, {passed}), bare);
  // With no declared checks and no results, the points about them disappear and just the first one
  // remains.
  EXPECT_EQ(steps::environment_briefing(true, {}, {}),
            "About this workspace:\n- It was provisioned per the project's own settings (dependencies linked or copied "
            "from the primary checkout, setup run), so commands here run in a real environment.");
  // With no repository listed there is no tip to name.
  EXPECT_EQ(steps::review_lane_framing("T-1", "/w/app", {}),
            "You are reviewing the Changes of task T-1, checked out read-only and detached at the branch tip in /w/app. "
            "Change nothing; do not commit.");
}

TEST_F(StepsTest, ReviewRunInstructionsCarryTheRigorPrefaceOnce) {
  // " Design " is trimmed and matched without regard to case. An aspect that is not known, such as
  // "style" below, gives an empty text instead of an error.
  const auto once = steps::review_run_framing("F", steps::aspect_text(std::string(" Design ")), "Check it.");
  EXPECT_NE(once.find("You review for design and simplicity: set `aspect` to \"design\""), std::string::npos);
  const auto at = once.find("Before you file a finding: ");
  ASSERT_NE(at, std::string::npos);
  // Takes just the first 60 characters of the rigor text that follows the preface phrase.
  const auto rigor = once.substr(at + std::string("Before you file a finding: ").size(), 60);
  // A prompt that quotes only the beginning of the rigor text does not count as holding it, so
  // this one still gets the preface, as the last check confirms.
  const auto again = steps::review_run_framing("F", "", "Check it. " + rigor);
  EXPECT_EQ(steps::aspect_text(std::string("style")), "");
  // A prompt that already holds the whole rigor text gets no preface.
  const auto full_rigor = once.substr(at + 27, once.find("\n\n", at) - at - 27);
  // The phrase "Before you file a finding: " is 27 characters long, so full_rigor starts 27 after
  // `at` and runs up to the next blank line, which makes it the whole rigor text.
  const auto none = steps::review_run_framing("F", "", full_rigor);
  EXPECT_EQ(none.find("Before you file a finding: "), std::string::npos);
  EXPECT_NE(again.find("Before you file a finding: "), std::string::npos);
}

// ---- propose_tasks and file_proposal ----

namespace propose = calvorine_machine::circuit::propose;

Circuit propose_then_file(cc::StepKind::ProposeTasks p, cc::StepKind::FileProposal f) {
  // The second step files what the first proposed, so it is reached through "proposed" alone. A
  // failure of either step ends the run as a failure.
  return graph({step("start", cc::StepKind::Start{}), step("propose", std::move(p)), step("file", std::move(f)),
                step("end", cc::StepKind::End{}), step("end_failed", cc::StepKind::End{cc::RunOutcome::Failure})},
               {{"start", "out", "propose"},
                {"propose", "proposed", "file"},
                {"propose", "failed", "end_failed"},
                {"file", "filed", "end"},
                {"file", "failed", "end_failed"}});
}

TEST_F(AskTest, AnAcceptedProposalIsFiledUnderTheRunningTask) {
  cc::StepKind::ProposeTasks p;
  p.prompt = "Plan the docs";
  p.label = "docs";
  // The file step names the step whose proposal it is to file, here "propose".
  begin(propose_then_file(p, cc::StepKind::FileProposal{"propose", true}));
  ASSERT_EQ(current("propose")->status, cc::StepStatus::Running) << error_of("propose");
  // Built by hand because the fixture's scope() looks for a step called "it" and asks with another
  // session kind.
  const TaskScope scope{"proj", task_id_, current("propose")->id, SessionKind::Propose};
  // `dependsOn` counts sub-tasks from 1, so [1] on the first sub-task points at itself.
  auto refused = propose::submit(*replica_, scope, *json::parse(R"({"parent": {"title": "Docs"}, "subtasks": [{"title": "A", "dependsOn": [1]}]})"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Not accepted: sub-task 1 cannot depend on itself. Call submit_proposal again.");
  // An accepted proposal does not close the step, so the agent may still send a better one.
  auto two = propose::submit(*replica_, scope, *json::parse(R"({"parent": {"title": "Docs"}, "subtasks": [{"title": "A"}, {"title": "B"}]})"));
  ASSERT_TRUE(two) << two.error().display();
  EXPECT_EQ(*two, "Accepted: \"Docs\" with 2 sub-tasks. A person reviews it before anything is filed. You are done — end your turn now.");
  // The last accepted call is the one kept.
  auto one = propose::submit(*replica_, scope,
                             *json::parse(R"({"summary": "Why", "parent": {"title": "Docs"}, "subtasks": [{"title": "Guide", "description": "Write it"}]})"));
  ASSERT_TRUE(one) << one.error().display();
  EXPECT_EQ(*one, "Accepted: \"Docs\" with 1 sub-task. A person reviews it before anything is filed. You are done — end your turn now.");
  // The end of the agent is what settles the step, with the proposal accepted last.
  replica_->headless_registry->stop(task_id_, "propose_tasks");
  ASSERT_EQ(wait_for_port("propose"), "proposed") << error_of("propose");
  EXPECT_EQ(out_text("propose", "title"), "Docs");
  EXPECT_EQ(out_text("propose", "summary"), "Why");
  // One sub-task, not two: the earlier proposal with "A" and "B" was replaced as a whole.
  EXPECT_EQ(out_count("propose", "subtasks"), 1u);
  ASSERT_EQ(pump_until_port("file"), "filed") << error_of("file");
  EXPECT_EQ(out_text("file", "task"), "TST-2");
  EXPECT_EQ(out_text("file", "title"), "Docs");
  EXPECT_TRUE(out("file", "parentFiled")->as_bool());
  // The count includes the parent: "Docs" and its one sub-task "Guide" make 2.
  EXPECT_EQ(out_count("file", "filed"), 2u);
  EXPECT_EQ(out_count("file", "discarded"), 0u);
  ASSERT_TRUE(out("file", "tasks")->is_array());
  // The parent is filed first and takes the next number, TST-2, and its sub-task follows as TST-3.
  EXPECT_EQ(json::to_text(*out("file", "tasks")), R"(["TST-2","TST-3"])");
  const auto parent = replica_->task(out_text("file", "taskId"));
  EXPECT_EQ(parent.parent_id, std::optional<std::string>(task_id_));
  EXPECT_EQ(parent.labels, std::vector<std::string>{"docs"});
  const auto comments = payloads<payload::CommentAdded>(replica_->events_of(parent.id));
  // The note on the origin goes on the top task. The sub-task gets none, as checked below, since
  // its parent already carries it.
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_EQ(comments[0].body, "Proposed by the circuit run of TST-1 and filed by its step \"file\".");
  auto subs = calvorine_core::store::events::list_subtasks(replica_->conn(), parent.id);
  ASSERT_TRUE(subs);
  ASSERT_EQ(subs->size(), 1u);
  EXPECT_EQ((*subs)[0].description, "Write it");
  EXPECT_TRUE(payloads<payload::CommentAdded>(replica_->events_of((*subs)[0].id)).empty());
  // The agent's token went with its end; a late call is told the step no longer waits.
  auto late = propose::submit(*replica_, scope, *json::parse(R"({"parent": {"title": "Docs"}})"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().display(),
            "the step that asked for a proposal is no longer waiting for one — it finished or was stopped. Stop now.");
}

TEST_F(AskTest, AnAgentThatNeverProposedFailsTheStep) {
  cc::StepKind::ProposeTasks p;
  p.prompt = "Plan";
  begin(propose_then_file(p, cc::StepKind::FileProposal{"propose", false}));
  // The agent is stopped before any call to submit, so the step has no proposal to settle on.
  replica_->headless_registry->stop(task_id_, "propose_tasks");
  ASSERT_EQ(wait_for_port("propose"), "failed");
  EXPECT_EQ(error_of("propose"), "the agent ended without proposing anything (it never called submit_proposal)");
  auto no_step = propose::submit(*replica_, TaskScope{"proj", task_id_, std::nullopt, SessionKind::Propose},
                                 *json::parse(R"({"parent": {"title": "Docs"}})"));
  ASSERT_FALSE(no_step);
  EXPECT_EQ(no_step.error().display(), "this session is not proposing tasks for a circuit step");
}

// A person's review that discarded the parent: the kept sub-tasks go under the running task, each
// with the comment; an answer of no leaves nothing to file.
TEST_F(StepsTest, FilingAReviewedProposalOrNone) {
  auto reviewed = calvorine_core::proposal::Proposal::from_submission(
      *json::parse(R"({"parent": {"title": "Docs"}, "subtasks": [{"title": "A"}, {"title": "B", "dependsOn": [1]}, {"title": "C", "dependsOn": [2]}]})"),
      "docs");
  ASSERT_TRUE(reviewed);
  // Without its parent, what is left of the proposal has to hang somewhere else, namely directly
  // under the running task.
  reviewed->parent.discarded = true;
  // Index 1 is "B", because this list counts from 0 while `dependsOn` counts from 1. "B" depended
  // on "A" and "C" on "B", so its removal breaks the chain in the middle.
  reviewed->subtasks[1].discarded = true;
  struct Case {
    std::string name;
    json::Value answer;
    std::string port;
  };
  json::Object yes;
  yes.emplace_back("approved", json::Value(true));
  // The reviewed proposal travels inside the answer, so what the file step uses is the person's
  // version with its discards.
  yes.emplace_back("proposal", calvorine_core::proposal::to_value(*reviewed));
  json::Object no;
  no.emplace_back("approved", json::Value(false));
  const Case cases[] = {{"approved", json::Value::object(yes), "filed"}, {"declined", json::Value::object(no), "failed"}};
  for (const auto& c : cases) {
    // Each case gets a new replica, so the tasks filed by the first are not counted in the second.
    make_replica({repo_.string()});
    auto circuit = graph({step("start", cc::StepKind::Start{}), step("review", cc::StepKind::WaitForUser{"Keep?"}),
                          step("file", cc::StepKind::FileProposal{"review", true}), step("end", cc::StepKind::End{}),
                          step("end_failed", cc::StepKind::End{cc::RunOutcome::Failure})},
                         {{"start", "out", "review"}, {"review", "approved", "file"}, {"file", "filed", "end"},
                          {"file", "failed", "end_failed"}});
    begin(circuit);
    ASSERT_NE(current("review"), nullptr) << c.name;
    // Both cases leave the question by the "approved" port, the only one linked. What tells them
    // apart is the `approved` value in the answer, so a "no" does reach the file step and is
    // refused there.
    auto done = runner::complete_step(handle(), "proj", task_id_, current("review")->id, "approved", c.answer);
    ASSERT_TRUE(done) << done.error().display();
    pump();
    ASSERT_EQ(port_of("file"), c.port) << c.name << ": " << error_of("file");
    if (c.port == "failed") {
      EXPECT_EQ(error_of("file"),
                "there is no proposal to file: the step \"review\" holds none — it did not run, or its question was "
                "answered no");
      continue;
    }
    // With the parent discarded there is no top task to report, so its id and title are empty.
    EXPECT_FALSE(out("file", "parentFiled")->as_bool());
    EXPECT_EQ(out_text("file", "taskId"), "");
    EXPECT_EQ(out_text("file", "title"), "");
    // Four items in all: "A" and "C" are filed, the parent and "B" are discarded.
    EXPECT_EQ(out_count("file", "filed"), 2u);
    EXPECT_EQ(out_count("file", "discarded"), 2u);
    auto subs = calvorine_core::store::events::list_subtasks(replica_->conn(), task_id_);
    ASSERT_TRUE(subs);
    ASSERT_EQ(subs->size(), 2u);
    for (const auto& t : *subs) {
      EXPECT_TRUE(t.depends_on.empty()) << t.title;  // C waited on the discarded B only
      EXPECT_EQ(payloads<payload::CommentAdded>(replica_->events_of(t.id)).size(), 1u) << t.title;
    }
  }
}

// ---- the start-up sweep of review runs ----

TEST_F(StepsTest, TheStartUpSweepClosesThisMachinesReviewRunAndRemovesOrphanFolders) {
  auto circuit = waiting();
  // Writes the start of a review run into the ledger with nothing running behind it, which is the
  // state that closing the app in the middle of a review leaves.
  auto started = calvorine_core::store::events::append_event(
      replica_->conn(), task_id_, calvorine_core::domain::Actor::system(),
      payload::ReviewRunStarted{"left", circuit.id, cc::CircuitCopy(circuit), std::nullopt}, 3000);
  ASSERT_TRUE(started) << started.error().display();
  ASSERT_TRUE(replica_->task(task_id_).review_run->is_running());
  ASSERT_TRUE(review_lane::write_manifest("left", {{"app", "", "abc"}}));
  // This folder belongs to no run in the ledger, which makes it an orphan.
  ASSERT_TRUE(review_lane::write_manifest("stale", {{"app", "", "abc"}}));
  const auto root = review_lane::worktrees_dir("left")->parent_path();
  // Lacks the "run-" prefix that the lane's own folders carry, so the sweep must leave it alone.
  std::filesystem::create_directories(root / "not-a-run");
  review_lane::sweep_at_start(handle(), {"proj"});
  const auto task = replica_->task(task_id_);
  ASSERT_TRUE(task.review_run);
  EXPECT_FALSE(task.review_run->is_running());
  EXPECT_EQ(task.review_run->reason, std::optional<std::string>("the app closed while this review ran"));
  // The folder of the run just closed goes as well, not just the orphan's.
  EXPECT_FALSE(std::filesystem::exists(root / "run-left"));
  EXPECT_FALSE(std::filesystem::exists(root / "run-stale"));
  EXPECT_TRUE(std::filesystem::exists(root / "not-a-run"));
  // A folder name that is more than one segment never becomes a path to remove.
  std::filesystem::create_directories(root / "run-kept");
  // The name climbs out with ".." and back in, and is refused for its shape. The plain name in the
  // next call does get the folder removed, so the difference lies in the name alone.
  review_lane::remove_orphan(*replica_, {"proj"}, "../review-worktrees/run-kept");
  EXPECT_TRUE(std::filesystem::exists(root / "run-kept"));
  review_lane::remove_orphan(*replica_, {"proj"}, "run-kept");
  EXPECT_FALSE(std::filesystem::exists(root / "run-kept"));
}

// A run the sweep cannot close is named on standard error and stays as it was; the sweep goes on.
TEST_F(StepsTest, TheStartUpSweepNamesAReviewRunItCouldNotClose) {
  auto circuit = waiting();
  auto started = calvorine_core::store::events::append_event(
      replica_->conn(), task_id_, calvorine_core::domain::Actor::system(),
      payload::ReviewRunStarted{"left", circuit.id, cc::CircuitCopy(circuit), std::nullopt}, 3000);
  ASSERT_TRUE(started) << started.error().display();
  // Makes each insert into the events table fail, so the sweep cannot append the event that closes
  // the run. It must come after the start event above, which it would refuse too. Being temporary,
  // the trigger exists on this connection only.
  auto refused = replica_->conn().exec(
      "CREATE TEMP TRIGGER refuse_appends BEFORE INSERT ON events BEGIN SELECT RAISE(ABORT, 'the disk is full'); END;");
  ASSERT_TRUE(refused);
  ::testing::internal::CaptureStderr();
  review_lane::sweep_at_start(handle(), {"proj"});
  // The capture ends before the checks so that their own failure messages are not swallowed.
  const std::string said = ::testing::internal::GetCapturedStderr();
  (void)replica_->conn().exec("DROP TRIGGER refuse_appends;");
  // The message must name the task and, checked next, the database's own reason, so that a reader
  // can tell which run stayed open and why.
  EXPECT_NE(said.find("could not close the review run on " + task_id_ + ": "), std::string::npos) << said;
  EXPECT_NE(said.find("the disk is full"), std::string::npos) << said;
  EXPECT_TRUE(replica_->task(task_id_).review_run->is_running());
}

}  // namespace
}  // namespace runner_test
