// A person's answer to a circuit's action step that waits for consent, through the command table,
// on a real run with the runner the program installs.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "circuit/circuit.h"
#include "circuit/tree/node.h"
#include "runner/run_driver.h"
#include "session_commands_fixture.h"

namespace {

namespace cc = calvorine_core::circuit;
namespace json = calvorine_core::json;

// Asks the person, then runs "deploy" in one action step.
cc::Circuit deploy_tree() {
  cc::Circuit c;
  c.id = "deploy-tree";
  c.name = "Deploy tree";
  c.tree = json::from_text<cc::tree::TreeNode>(
               R"({"id":"root","name":"Root","kind":"in_order","children":[)"
               R"({"id":"act","name":"Deploy","kind":"action","actions":["deploy"]}]})")
               .value();
  return c;
}

class ActionStep : public calvorine_test::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    // A start checks that the agent program is there, though this circuit never runs one.
    install("claude", "out READY\nhang\n");
    calvorine_lib::session_commands::install_run_driver(calvorine_machine::circuit::runner::make_run_driver());
    project_ = project_with_repo("ACT");
    task_ = task(project_, "Ship it");
    save_deploy(true);
    ok("save_circuit", R"({"circuit":)" + json::to_text(deploy_tree()) + "}");
    ok("set_task_circuit", task_args(R"(,"circuitId":"deploy-tree")"));
  }
  void save_deploy(bool confirm) {
    const std::string id = action_id_.empty() ? "" : action_id_;
    const json::Value saved =
        ok("upsert_project_action", R"({"projectId":)" + quote(project_) + R"(,"action":{"id":)" + quote(id) +
                                        R"(,"name":"deploy","repo":)" + quote(repo_) +
                                        R"(,"command":"true","confirm":)" + (confirm ? "true" : "false") + "}}");
    action_id_ = text_of(saved, "id");
  }
  std::string task_args(const std::string& extra = "") const {
    return R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task_) + extra + "}";
  }
  std::string answer(const std::string& step_run, bool approved) const {
    return task_args(R"(,"stepRunId":)" + quote(step_run) + R"(,"approved":)" + (approved ? "true" : "false"));
  }
  // The step run of "act" in the task as answered, with its status.
  static const json::Value* act_step(const json::Value& task) {
    const json::Value* run = task.find("run");
    if (run == nullptr || run->is_null()) return nullptr;
    const json::Value* found = nullptr;
    for (const json::Value& s : run->find("steps")->as_array())
      if (text_of(s, "stepId") == "act") found = &s;
    return found;
  }
  json::Value start_run() {
    const json::Value started = ok("reset_circuit_run", task_args(R"(,"stopWork":false)"));
    const json::Value* run = started.find("run");
    EXPECT_TRUE(run != nullptr && text_of(*run, "status") == "running") << json::to_text(started);
    return started;
  }
  // The step run of "act" that a fresh run waits on.
  std::string waiting_step_run() {
    const json::Value started = start_run();
    const json::Value* step = act_step(started);
    return step != nullptr ? text_of(*step, "id") : "<none>";
  }
  // Waits for the run to end; the task as read then.
  json::Value until_ended() {
    for (int i = 0; i < 200; ++i) {
      const json::Value t = json::parse(json::to_text(read_task(project_, task_))).value();
      const json::Value* run = t.find("run");
      if (run == nullptr || text_of(*run, "status") != "running") return t;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ADD_FAILURE() << "the run did not end";
    return json::Value();
  }
  std::string project_;
  std::string task_;
  std::string action_id_;
};

TEST_F(ActionStep, DecliningEndsTheStepOnRejectedAndASecondAnswerIsRefused) {
  const json::Value started = start_run();
  const json::Value* step = act_step(started);
  ASSERT_NE(step, nullptr);
  EXPECT_EQ(text_of(*step, "status"), "running");
  const std::string step_run = text_of(*step, "id");
  const std::string not_waiting = "that step isn't waiting for a decision \u2014 it may have already been answered";

  EXPECT_EQ(refusal("resolve_action_step", answer("no-such-step-run", false)), not_waiting);
  EXPECT_EQ(refusal("resolve_action_step", task_args(R"(,"stepRunId":"x")")),
            "invalid args `approved` for command `resolve_action_step`: command resolve_action_step missing required "
            "key approved");

  const json::Value declined = ok("resolve_action_step", answer(step_run, false));
  const json::Value* after = act_step(declined);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(text_of(*after, "port"), "rejected");
  EXPECT_EQ(json::to_text(*after->find("output")).find(R"("approved":false)") != std::string::npos, true)
      << json::to_text(*after->find("output"));
  ASSERT_NE(declined.find("run"), nullptr);
  EXPECT_NE(text_of(*declined.find("run"), "status"), "running");

  for (const bool approved : {false, true}) {
    SCOPED_TRACE(approved);
    EXPECT_EQ(refusal("resolve_action_step", answer(step_run, approved)), not_waiting);
  }
}

TEST_F(ActionStep, AnUngatedStepIsRefusedWhateverTheDecision) {
  const std::string step_run = waiting_step_run();
  // The person takes the consent off while the step waits: it no longer waits for anyone.
  save_deploy(false);
  for (const bool approved : {true, false}) {
    SCOPED_TRACE(approved);
    EXPECT_EQ(refusal("resolve_action_step", answer(step_run, approved)),
              "that action step isn't gated, so it is already running");
  }
  const auto task = read_task(project_, task_);
  ASSERT_TRUE(task.run);
  EXPECT_TRUE(task.run->is_running());
}

TEST_F(ActionStep, ApprovingRunsTheActionsOnceAndTheStepFinishesThroughTheRunner) {
  const std::string step_run = waiting_step_run();
  const json::Value approved = ok("resolve_action_step", answer(step_run, true));
  EXPECT_EQ(text_of(approved, "id"), task_);
  // Whether the runs have started or the step has already ended, a second approval starts nothing.
  const std::string again = refusal("resolve_action_step", answer(step_run, true));
  EXPECT_TRUE(again == "that action step is already running \u2014 it was approved a moment ago" ||
              again == "that step isn't waiting for a decision \u2014 it may have already been answered")
      << again;
  const json::Value ended = until_ended();
  const json::Value* step = act_step(ended);
  ASSERT_NE(step, nullptr);
  // The step ended through the runner on one of the action step's own ports, not on "rejected".
  EXPECT_NE(text_of(*step, "status"), "running");
  EXPECT_NE(text_of(*step, "port"), "rejected");
  // The approved step ran its one action once, for the task, and it passed.
  EXPECT_EQ(text_of(*step, "port"), "passed");
  const json::Value runs = ok("list_task_action_runs", R"({"taskId":)" + quote(task_) + "}");
  ASSERT_EQ(runs.as_array().size(), 1u) << json::to_text(runs);
  EXPECT_EQ(text_of(runs.as_array()[0], "requestedBy"), "circuit");
  EXPECT_EQ(text_of(runs.as_array()[0], "actionName"), "deploy");
}

}  // namespace
