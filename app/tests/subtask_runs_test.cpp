// A parent's run_subtasks step over the desktop and a real ledger: the parent's run is the
// program's own runner, each sub-task's start is the recording run driver (no agent runs), and a
// sub-task's run ends as the runner would end it, through the desktop's run-end operation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "circuit/builtin.h"
#include "domain/payloads/notes.h"
#include "json/write.h"
#include "lib/replica.h"
#include "runner/circuit_runner.h"
#include "session_commands_fixture.h"
#include "store/dependencies.h"

namespace {

namespace cc = calvorine_core::circuit;
namespace payload = calvorine_core::domain::payload;
namespace runner = calvorine_machine::circuit::runner;
using calvorine_core::domain::Actor;
using calvorine_core::domain::Task;
using calvorine_core::domain::TaskState;

template <class K>
cc::Step step(std::string id, K kind) {
  cc::Step s;
  s.id = id;
  s.name = id;
  s.kind.v = std::move(kind);
  return s;
}

// start -> subs; subs.done -> ok, subs.stuck -> bad.
cc::Circuit parent_circuit(std::uint32_t width) {
  cc::Circuit c;
  c.id = "test:subtasks";
  c.name = "Work sub-tasks";
  cc::StepKind::RunSubtasks subs;
  subs.width = width;
  c.steps = {step("start", cc::StepKind::Start{}), step("subs", subs),
             step("ok", cc::StepKind::End{cc::RunOutcome::Success}),
             step("bad", cc::StepKind::End{cc::RunOutcome::Failure})};
  c.edges = {cc::Edge{"e1", "start", "out", "subs"}, cc::Edge{"e2", "subs", "done", "ok"},
             cc::Edge{"e3", "subs", "stuck", "bad"}};
  c.max_step_runs = 100;
  return c;
}

class SubtaskRuns : public calvorine_test::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    project_ = project_with_repo("SUB");
    install("claude", "hang\n");
    parent_ = task(project_, "Checkout");
  }

  std::string sub(const std::string& title) { return task(project_, title, parent_); }
  void depends(const std::string& task_id, const std::string& on) {
    auto r = state_->with_ledger(project_, [&](calvorine_core::store::sqlite::Connection& c) {
      return calvorine_core::store::dependencies::add(c, Actor::user(), task_id, on, 60);
    });
    ASSERT_TRUE(r) << r.error().display();
  }
  // The parent's run begun by the program's runner; its run_subtasks step works on the runner's pool.
  void begin_parent(std::uint32_t width) {
    auto began = runner::begin(calvorine_lib::replica::of(*app_), project_, parent_, false, parent_circuit(width),
                               std::nullopt);
    ASSERT_TRUE(began) << began.error().display();
  }
  // The sub-tasks the run driver was asked to begin, in order.
  std::vector<std::string> begun() {
    std::vector<std::string> out;
    for (const auto& c : runner_->calls()) {
      if (c.op == "begin") out.push_back(c.task_id);
    }
    return out;
  }
  // Waits until n sub-tasks were begun and given their note (written once the start returned);
  // true when exactly n were.
  bool started(std::size_t n) {
    const bool reached = eventually([&] {
      const auto ids = begun();
      if (ids.size() < n) return false;
      for (const auto& id : ids) {
        if (comments(id).empty()) return false;
      }
      return true;
    });
    return reached && begun().size() == n;
  }
  // The sub-task's work landed and its run ended, as the runner ends a finished run.
  void lands(const std::string& task_id) {
    append(project_, task_id, payload::StateChanged{TaskState::Done, std::nullopt});
    auto ended = runner::end_early(*calvorine_lib::replica::of(*app_), project_, task_id, "merged");
    ASSERT_TRUE(ended) << ended.error().display();
    ASSERT_TRUE(*ended);
    calvorine_lib::replica::of(*app_)->run_ended(project_, task_id);
  }
  // The subs step's port once it finished; "" while it runs.
  std::string subs_port() {
    const Task t = read_task(project_, parent_);
    const auto* s = t.run ? t.run->current("subs") : nullptr;
    return s != nullptr && s->port ? *s->port : std::string();
  }
  calvorine_core::json::Value subs_output() {
    const Task t = read_task(project_, parent_);
    const auto* s = t.run ? t.run->current("subs") : nullptr;
    return s != nullptr ? s->output : calvorine_core::json::Value();
  }
  static std::uint64_t number_in(const calvorine_core::json::Value& o, const char* key) {
    const auto* v = o.is_object() ? o.find(key) : nullptr;
    return v != nullptr && v->kind() == calvorine_core::json::Kind::U64 ? v->as_u64() : 999;
  }
  static std::string text_in(const calvorine_core::json::Value& o, const char* key) {
    const auto* v = o.is_object() ? o.find(key) : nullptr;
    return v != nullptr && v->is_string() ? v->as_string() : std::string("<none>");
  }
  std::vector<std::string> comments(const std::string& task_id) {
    std::vector<std::string> out;
    for (const auto& e : events_of(project_, task_id)) {
      if (const auto* c = e.payload.get_if<payload::CommentAdded>()) out.push_back(c->body);
    }
    return out;
  }

  std::string project_;
  std::string parent_;
};

TEST_F(SubtaskRuns, StartsWithinTheWidthInDependencyOrderAndCompletesDoneOnceAllLanded) {
  const std::string cart = sub("Cart");
  const std::string pay = sub("Payment");
  const std::string receipt = sub("Receipt");  // waits on the cart
  const std::string email = sub("Email");
  depends(receipt, cart);

  begin_parent(2);
  ASSERT_TRUE(started(2));
  EXPECT_EQ(begun(), (std::vector<std::string>{cart, pay}));
  for (const auto& c : runner_->calls()) {
    if (c.op != "begin") continue;
    EXPECT_EQ(c.detail, "builtin:unattended") << c.task_id;
  }
  EXPECT_EQ(comments(cart), (std::vector<std::string>{
                                "Started automatically by SUB-1 (\"Checkout\"), which is working its sub-tasks "
                                "unattended on the \"Unattended\" circuit. Its work merges into SUB-1's branch, not "
                                "the base branch."}));
  EXPECT_TRUE(comments(email).empty());
  EXPECT_EQ(subs_port(), "");

  // Payment is merged by hand once its run is over: the merge command wakes the parent, one place
  // is free and the receipt still waits, so the email starts.
  auto closed = runner::end_early(*calvorine_lib::replica::of(*app_), project_, pay, "finished");
  ASSERT_TRUE(closed) << closed.error().display();
  ok("merge_task", R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(pay) + "}");
  EXPECT_EQ(read_task(project_, pay).state, TaskState::Done);
  EXPECT_EQ(begun(), (std::vector<std::string>{cart, pay, email}));
  // Two already run: the cart landing frees a place the receipt, no longer waiting, takes.
  lands(cart);
  EXPECT_EQ(begun(), (std::vector<std::string>{cart, pay, email, receipt}));
  lands(receipt);
  EXPECT_EQ(subs_port(), "");

  // The last one is canceled by a person, which counts as landed; the cancel command wakes the parent.
  ok("cancel_task", R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(email) + "}");
  EXPECT_EQ(subs_port(), "done");
  EXPECT_EQ(calvorine_core::json::to_string(subs_output()), R"({"landed":4,"total":4})");
  EXPECT_EQ(begun().size(), 4u);
  ASSERT_TRUE(eventually([&] {
    const Task t = read_task(project_, parent_);
    return t.run && t.run->status == cc::RunStatus::Completed;
  }));
}

TEST_F(SubtaskRuns, ASubtaskThatCannotStartIsParkedAndTheStepIsStuckOnlyWhenNothingStarted) {
  struct Case {
    const char* key;             // of a project of its own: the parent is number 1, its sub-tasks 2, 3, ...
    std::uint32_t width;
    int subtasks;
    bool first_landed;           // the first sub-task is done before the run
    bool second_needs_codex;     // the second one names an agent program that is not installed
    bool every_start_refused;    // the run driver refuses every start
    const char* port;            // "" while the step keeps waiting
    const char* reason;          // of a stuck step
    std::uint64_t landed, total;
  };
  const std::string refusal = "no room on this machine";
  const Case cases[] = {
      {"ONE", 1, 1, false, false, true, "stuck",
       "a sub-task could not be started, so nothing is running. ONE-2: no room on this machine Nothing has merged "
       "into this task yet.",
       0, 1},
      {"TWO", 2, 3, true, false, true, "stuck",
       "2 sub-tasks could not be started, so nothing is running. TWO-3: no room on this machine; TWO-4: no room on "
       "this machine 1 of 3 landed and stay on this task's branch.",
       1, 3},
      {"HALF", 2, 2, false, true, false, "", "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    project_ = project_with_repo(c.key);
    parent_ = task(project_, "Parent");
    {
      std::lock_guard lock(runner_->mu);
      runner_->begin_refusal = c.every_start_refused ? std::optional(refusal) : std::nullopt;
    }
    std::vector<std::string> subs;
    for (int i = 0; i < c.subtasks; ++i) subs.push_back(sub("Part " + std::to_string(i + 1)));
    if (c.first_landed) append(project_, subs[0], payload::StateChanged{TaskState::Done, std::nullopt});
    if (c.second_needs_codex) append(project_, subs[1], payload::HarnessChanged{std::string("codex")});

    begin_parent(c.width);
    if (*c.port != '\0') {
      ASSERT_TRUE(eventually([&] { return subs_port() == c.port; })) << subs_port();
      EXPECT_EQ(text_in(subs_output(), "reason"), c.reason);
      EXPECT_EQ(number_in(subs_output(), "landed"), c.landed);
      EXPECT_EQ(number_in(subs_output(), "total"), c.total);
      ASSERT_TRUE(eventually([&] {
        const Task t = read_task(project_, parent_);
        return t.run && t.run->status == cc::RunStatus::Failed;
      }));
    } else {
      ASSERT_TRUE(eventually([&] { return read_task(project_, subs[1]).state == TaskState::NeedsAttention; }));
      EXPECT_EQ(subs_port(), "");
    }
    for (std::size_t i = c.first_landed ? 1 : 0; i < subs.size(); ++i) {
      SCOPED_TRACE(i);
      const Task t = read_task(project_, subs[i]);
      const bool refused = c.every_start_refused || (c.second_needs_codex && i == 1);
      if (!refused) {
        EXPECT_TRUE(t.run && t.run->is_running());
        EXPECT_EQ(comments(subs[i]).size(), 1u);
        continue;
      }
      EXPECT_EQ(t.state, TaskState::NeedsAttention);
      const std::string why = t.attention_reason.value_or("");
      if (c.every_start_refused) {
        EXPECT_EQ(why, "This sub-task could not be started: " + refusal);
      } else {
        EXPECT_EQ(why.rfind("This sub-task could not be started: ", 0), 0u) << why;
        EXPECT_NE(why.find("codex"), std::string::npos) << why;
      }
      EXPECT_TRUE(comments(subs[i]).empty());
      EXPECT_FALSE(t.run);
    }
  }
}

TEST_F(SubtaskRuns, StoppingTheParentStopsTheWorkingSubtasksWithIt) {
  const std::string a = sub("Schema");
  const std::string b = sub("Queries");
  const std::string c = sub("Docs");
  begin_parent(2);
  ASSERT_TRUE(started(2));

  auto canceled = runner::cancel(*calvorine_lib::replica::of(*app_), project_, parent_, "a person stopped it");
  ASSERT_TRUE(canceled) << canceled.error().display();

  for (const auto& id : {a, b}) {
    const Task t = read_task(project_, id);
    ASSERT_TRUE(t.run);
    EXPECT_FALSE(t.run->is_running());
    EXPECT_EQ(t.run->reason, std::optional<std::string>(
                                 "SUB-1 was stopped while this sub-task was running, so this was stopped with it."));
  }
  EXPECT_FALSE(read_task(project_, c).run);
  const Task parent = read_task(project_, parent_);
  ASSERT_TRUE(parent.run);
  EXPECT_FALSE(parent.run->is_running());
  EXPECT_EQ(begun().size(), 2u);
}

}  // namespace
