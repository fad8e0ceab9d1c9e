// The checks agent-session work makes before it acts, and values it reports, that need no running
// application: ids before they join a path, the claim refusal's wording and an interrupted agent.
#include <gtest/gtest.h>

#include "json/write.h"
#include "session/interrupted.h"
#include "session/task_reads.h"

namespace {

namespace sc = calvorine_machine::session;

TEST(SessionGuards, IdsThatMayJoinAPath) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"3f2b8c1e-9a4d-4e5f-8b6a-1c2d3e4f5a6b", true},
      {"task-42_b.v2", true},
      {"", false},
      {".", false},
      {"..", false},
      {".hidden", false},
      {"a..b", false},
      {"a/b", false},
      {"..\\x", false},
      {"a b", false},
      {std::string("a\0b", 3), false},
      {std::string(128, 'x'), true},
      {std::string(129, 'x'), false},
  };
  for (const auto& [id, ok] : cases) {
    auto r = sc::check_path_id("session", id);
    EXPECT_EQ(r.has_value(), ok) << "[" << id << "]";
    if (!ok) {
      EXPECT_EQ(r.error().display(), "invalid session id for a file path: " + id);
    }
  }
}

TEST(SessionGuards, ClaimRefusalNamesTheHolderAndTheAge) {
  calvorine_core::domain::TaskClaim claim;
  claim.replica_id = "r-2";
  claim.claimed_at = 0;
  const std::int64_t minute = 60'000, hour = 60 * minute;
  const std::vector<std::pair<std::int64_t, std::string>> ages = {
      {59'999, "moments ago"}, {minute, "a minute ago"}, {2 * minute, "2 minutes ago"}, {59 * minute, "59 minutes ago"},
      {hour, "an hour ago"}, {2 * hour, "2 hours ago"}, {23 * hour + 59 * minute, "23 hours ago"},
      {24 * hour, "yesterday"}, {48 * hour, "2 days ago"}, {-5, "moments ago"}};
  for (const auto& [at, words] : ages) {
    EXPECT_EQ(sc::claim_refusal(claim, at),
              "Another machine has been working this task since " + words +
                  ". Take it over to work it here — that machine pauses rather than losing anything.")
        << at;
  }
  claim.replica_label = "studio";
  EXPECT_EQ(sc::claim_refusal(claim, 0).substr(0, 7), "Studio ");
  claim.replica_id = "cloud:abc";
  claim.replica_label = " builder ";
  EXPECT_EQ(sc::claim_refusal(claim, 0),
            "The cloud session on builder has been working this task since moments ago. Take it over to work it here — "
            "that stops the cloud session, and anything it committed stays on the mirror.");
  claim.replica_label = "Cloud Machine";
  EXPECT_EQ(sc::claim_refusal(claim, 0).substr(0, 18), "The cloud machine ");
}

TEST(InterruptedAgents, NameTheParkedStepOnlyWhenTheRunHasIt) {
  calvorine_core::domain::Task task;
  task.id = "t1";
  task.number = 4;
  task.title = "Fix";
  task.state = calvorine_core::domain::TaskState::InProgress;
  task.updated_at = 77;
  std::string out;
  write_json(out, sc::interrupted_agent(task, std::string("work")));
  EXPECT_EQ(out, R"({"taskId":"t1","number":4,"title":"Fix","harness":null,"state":"in_progress","parkedStep":null,)"
                 R"("circuitName":null,"lastActiveAt":77,"parentId":null})");

  calvorine_core::circuit::RunState run;
  run.circuit_name = "Default";
  calvorine_core::circuit::Step step;
  step.id = "work";
  step.name = "Implement";
  run.circuit.steps = {step};
  task.run = run;
  calvorine_core::domain::SessionInfo s;
  s.harness = "codex";
  task.session = s;
  task.parent_id = "p";
  const auto named = sc::interrupted_agent(task, std::string("work"));
  EXPECT_EQ(named.parked_step, std::optional<std::string>("Implement"));
  EXPECT_EQ(named.circuit_name, std::optional<std::string>("Default"));
  EXPECT_EQ(named.harness, std::optional<std::string>("codex"));
  EXPECT_EQ(named.parent_id, std::optional<std::string>("p"));
  EXPECT_FALSE(sc::interrupted_agent(task, std::string("gone")).circuit_name.has_value());
  EXPECT_FALSE(sc::interrupted_agent(task, std::nullopt).parked_step.has_value());
}

}  // namespace
