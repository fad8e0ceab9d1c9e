// A person's control of a real circuit run through the command table: run again, cancel and
// retry a node, with the runner installed as the program installs it and the ledger's events.
#include <gtest/gtest.h>

#include <algorithm>

#include "circuit/circuit.h"
#include "circuit/tree/node.h"
#include "domain/payloads/sessions_runs.h"
#include "runner/run_driver.h"
#include "session_commands_fixture.h"

namespace {

namespace cc = calvorine_core::circuit;
namespace json = calvorine_core::json;
namespace payload = calvorine_core::domain::payload;

// A tree that asks the person once: declining fails the run at "ask".
cc::Circuit ask_tree() {
  cc::Circuit c;
  c.id = "ask-tree";
  c.name = "Ask tree";
  c.tree = json::from_text<cc::tree::TreeNode>(
               R"({"id":"root","name":"Root","kind":"in_order","children":[{"id":"ask","name":"Ask","kind":"wait_for_user","title":"Go on?"}]})")
               .value();
  return c;
}

class CircuitRunControl : public calvorine_test::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    install("claude", "out READY\nhang\n");
    // The runner the program installs at start-up, not the recording one.
    calvorine_lib::session_commands::install_run_driver(calvorine_machine::circuit::runner::make_run_driver());
    project_ = project_with_repo("RUN");
    task_ = task(project_, "Ask before going on");
    ok("save_circuit", R"({"circuit":)" + json::to_text(ask_tree()) + "}");
    ok("set_task_circuit", args(R"(,"circuitId":"ask-tree")"));
  }
  std::string args(const std::string& extra = "") const {
    return R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task_) + extra + "}";
  }
  static const json::Value& run_of(const json::Value& task) { return *task.find("run"); }
  // The id of the step run that waits at "ask".
  static std::string waiting_step(const json::Value& task) {
    for (const json::Value& s : run_of(task).find("steps")->as_array())
      if (text_of(s, "stepId") == "ask" && text_of(s, "status") == "running") return text_of(s, "id");
    return "<none>";
  }
  std::vector<payload::RunFinished> finishes() {
    std::vector<payload::RunFinished> out;
    for (const auto& e : events_of(project_, task_))
      if (const auto* f = e.payload.get_if<payload::RunFinished>()) out.push_back(*f);
    return out;
  }
  std::string project_;
  std::string task_;
};

TEST_F(CircuitRunControl, RunAgainCancelAndRetryOnARealRun) {
  EXPECT_EQ(refusal("reset_circuit_run", args()),
            "invalid args `stopWork` for command `reset_circuit_run`: command reset_circuit_run missing required key "
            "stopWork");
  EXPECT_EQ(refusal("retry_circuit_node", args(R"(,"nodeId":"ask")")), "this task has no run to retry");

  // Nothing runs yet: the task's own circuit begins and waits on the person.
  const json::Value first = ok("reset_circuit_run", args(R"(,"stopWork":false)"));
  EXPECT_EQ(text_of(first, "state"), "in_progress");
  EXPECT_EQ(text_of(run_of(first), "circuitId"), "ask-tree");
  EXPECT_EQ(text_of(run_of(first), "status"), "running");
  const std::string first_run = text_of(run_of(first), "runId");
  EXPECT_TRUE(finishes().empty());

  EXPECT_EQ(refusal("reset_circuit_run", args(R"(,"stopWork":false)")),
            "this task's circuit is still running — running it again would abandon it mid-step. Confirm that you want "
            "it stopped, or stop it yourself first.");
  EXPECT_EQ(refusal("retry_circuit_node", args(R"(,"nodeId":"ask")")),
            "this task's circuit is still running, so there is nothing to retry yet");

  // Declining fails the run at "ask"; a retry from there asks again in the same run.
  const json::Value declined =
      ok("resolve_circuit_step", args(R"(,"stepRunId":)" + quote(waiting_step(first)) + R"(,"approved":false)"));
  EXPECT_EQ(text_of(run_of(declined), "status"), "failed");
  const json::Value retried = ok("retry_circuit_node", args(R"(,"nodeId":"ask")"));
  EXPECT_EQ(text_of(run_of(retried), "runId"), first_run);
  EXPECT_EQ(text_of(run_of(retried), "status"), "running");
  EXPECT_EQ(text_of(retried, "state"), "in_progress");
  EXPECT_NE(waiting_step(retried), waiting_step(first));
  const auto evs = events_of(project_, task_);
  EXPECT_TRUE(std::any_of(evs.begin(), evs.end(), [](const calvorine_core::domain::Event& e) {
    const auto* r = e.payload.get_if<payload::NodeReentered>();
    return r != nullptr && r->node_id == "ask";
  }));

  // Confirmed, the live run ends with the reset's reason and a fresh one begins.
  const json::Value again = ok("reset_circuit_run", args(R"(,"stopWork":true)"));
  const std::string second_run = text_of(run_of(again), "runId");
  EXPECT_NE(second_run, first_run);
  EXPECT_EQ(text_of(run_of(again), "status"), "running");
  // The first run finished twice: failed at "ask", then, retried and live again, ended by the reset.
  ASSERT_EQ(finishes().size(), 2u);
  EXPECT_EQ(finishes()[1].run_id, first_run);
  EXPECT_EQ(finishes()[1].reason, std::optional<std::string>("reset to run the circuit again"));

  // Cancel ends it as the person's stop; no step failed, so there is nothing to retry.
  const json::Value canceled = ok("cancel_circuit_run", args());
  EXPECT_NE(text_of(run_of(canceled), "status"), "running");
  EXPECT_FALSE(run_of(canceled).find("finishedAt")->is_null());
  EXPECT_EQ(text_of(run_of(canceled), "reason"), "stopped by the user");
  ASSERT_EQ(finishes().size(), 3u);
  EXPECT_EQ(finishes()[2].run_id, second_run);
  EXPECT_EQ(refusal("retry_circuit_node", args(R"(,"nodeId":"ask")")),
            "\"Ask\" did not fail in this run, so there is nothing to retry from it");
}

TEST_F(CircuitRunControl, ARunAnotherMachineDrivesIsLeftAlone) {
  payload::RunStarted started{"run-elsewhere", "ask-tree", cc::CircuitCopy(ask_tree())};
  remote(project_, task_, "run_started", json::to_text(calvorine_core::domain::EventPayload(started)),
         "replica-far-away");
  const std::string sentence =
      "another machine is running this task's circuit (replica replica-far-away), so this machine can't act on it — "
      "its steps would run with no workspace here, and the events would reroute the task under that machine's feet. "
      "Calvorine can't take a run over yet: stop it on that machine, or wait for it to finish.";
  const std::pair<const char*, std::string> calls[] = {
      {"reset_circuit_run", args(R"(,"stopWork":true)")},
      {"cancel_circuit_run", args()},
      {"retry_circuit_node", args(R"(,"nodeId":"ask")")},
  };
  for (const auto& [command, a] : calls) {
    SCOPED_TRACE(command);
    EXPECT_EQ(refusal(command, a), sentence);
  }
  const auto task = read_task(project_, task_);
  ASSERT_TRUE(task.run);
  EXPECT_EQ(task.run->run_id, "run-elsewhere");
  EXPECT_TRUE(task.run->is_running());
  EXPECT_TRUE(finishes().empty());
}

// A review that cannot be read is the argument's refusal, and the step keeps waiting; without a
// proposal shown, an approval records "approved" alone.
TEST_F(CircuitRunControl, AnUnreadableReviewLeavesTheStepWaiting) {
  const json::Value first = ok("reset_circuit_run", args(R"(,"stopWork":false)"));
  ASSERT_NE(first.find("run"), nullptr);
  const std::string step = waiting_step(first);
  EXPECT_EQ(refusal("resolve_circuit_step",
                    args(R"(,"stepRunId":)" + quote(step) + R"(,"approved":true,"review":{"items":{"1":{"title":7}}})")),
            "invalid args `review` for command `resolve_circuit_step`: invalid type for `title`: expected a string");
  const auto still = read_task(project_, task_);
  ASSERT_TRUE(still.run);
  EXPECT_TRUE(still.run->pending_decision(step));
  const json::Value approved =
      ok("resolve_circuit_step", args(R"(,"stepRunId":)" + quote(step) + R"(,"approved":true,"review":null)"));
  const json::Value* run = approved.find("run");
  ASSERT_TRUE(run != nullptr && run->is_object());
  for (const json::Value& s : run->find("steps")->as_array()) {
    if (text_of(s, "id") != step) continue;
    const json::Value* output = s.find("output");
    ASSERT_NE(output, nullptr);
    ASSERT_TRUE(output->is_object());
    ASSERT_EQ(output->as_object().size(), 1u);
    EXPECT_EQ(output->as_object()[0].first, "approved");
  }
}

}  // namespace
