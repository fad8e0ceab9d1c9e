// The guards of the session commands that need no running application: ids before they join a
// path, text before it is pasted into a terminal, the claim refusal's wording and the events that
// record a resumed session.
#include <gtest/gtest.h>

#include "domain/payloads/notes.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "session_commands/start.h"
#include "session_commands/typing.h"

namespace {

namespace sc = calvorine_lib::session_commands;
namespace payload = calvorine_core::domain::payload;

TEST(SessionGuards, IdsThatMayJoinAPath) {
  // A dot is accepted inside an id but not in front and not doubled, which rules out `.`, `..` and
  // hidden names. The longest accepted id has 128 characters. The entry with a zero byte gives its
  // length, since the literal would otherwise stop at "a", a valid id.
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
    // The error repeats the id unchanged, so for the empty one the message ends after the colon
    // and a space.
    if (!ok) {
      EXPECT_EQ(r.error().display(), "invalid session id for a file path: " + id);
    }
  }
}

TEST(SessionGuards, PastedTextKeepsLineFeedsAndTabsOnly) {
  EXPECT_EQ(sc::paste_safe("a\tb\nc"), "a\tb\nc");
  // Only the escape byte is removed; without it `[201~` is plain text to a terminal.
  EXPECT_EQ(sc::paste_safe("x\x1b[201~y"), "x[201~y");
  // Carriage return goes with the other control bytes, as a terminal would take it for the Enter
  // key.
  EXPECT_EQ(sc::paste_safe(std::string("\x01\x03\x07\x08\r\x7f\x1b", 7) + "ok"), "ok");
  // Bytes above 0x7f belong to UTF-8 characters and pass through untouched, although 0x7f itself
  // is removed.
  EXPECT_EQ(sc::paste_safe("héllo — ✓"), "héllo — ✓");
  // The wrapper is the only place the brackets appear.
  EXPECT_EQ(sc::bracketed_paste(""), "\x1b[200~\x1b[201~");
  // The text is cleaned before it is wrapped. Both sequences in the input lose their escape byte,
  // so the real end of the paste is the final one.
  EXPECT_EQ(sc::bracketed_paste("one\ntwo\x1b[201~\x1b[200~"), "\x1b[200~one\ntwo[201~[200~\x1b[201~");
}

TEST(SessionGuards, ClaimRefusalNamesTheHolderAndTheAge) {
  calvorine_core::domain::TaskClaim claim;
  claim.replica_id = "r-2";
  // With the claim made at 0, the time passed to `claim_refusal` is also the claim's age.
  claim.claimed_at = 0;
  const std::int64_t minute = 60'000, hour = 60 * minute;
  // Ages are rounded down: 23 hours and 59 minutes still count as 23 hours, and a full 24 hours
  // become "yesterday". A negative age, from a clock behind that of the claiming machine, reads as
  // "moments ago".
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
  // The `cloud:` prefix selects other wording, including what a takeover does there, and the
  // blanks around the label are trimmed.
  claim.replica_id = "cloud:abc";
  claim.replica_label = " builder ";
  EXPECT_EQ(sc::claim_refusal(claim, 0),
            "The cloud session on builder has been working this task since moments ago. Take it over to work it here — "
            "that stops the cloud session, and anything it committed stays on the mirror.");
  // This label is not put after "cloud session on"; the sentence names the cloud machine directly.
  claim.replica_label = "Cloud Machine";
  EXPECT_EQ(sc::claim_refusal(claim, 0).substr(0, 18), "The cloud machine ");
}

TEST(SessionGuards, ResumeWritesInOrderWithTheirActors) {
  using calvorine_core::domain::Actor;
  // Each argument after the task id is optional and adds one write. Their order is fixed: the
  // resumed session, the person's comment, the state change, then the agent's receipt for the
  // comments it has read.
  const auto all = sc::resume_writes("t1", std::pair<std::string, std::optional<std::string>>{"s1", std::nullopt},
                                     calvorine_core::domain::EventPayload(payload::CommentAdded{"c0", "hi", std::nullopt}),
                                     calvorine_core::domain::TaskState::InProgress, std::string("c9"));
  // Asserted rather than expected, because the lines below index all four entries.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].first, Actor::system());
  const auto* resumed = all[0].second.get_if<payload::SessionResumed>();
  ASSERT_NE(resumed, nullptr);
  EXPECT_EQ(resumed->session_id, "s1");
  EXPECT_FALSE(resumed->transcript_cursor.has_value());
  EXPECT_EQ(all[1].first, Actor::user());
  EXPECT_NE(all[1].second.get_if<payload::CommentAdded>(), nullptr);
  EXPECT_EQ(all[2].first, Actor::system());
  EXPECT_EQ(all[2].second.get_if<payload::StateChanged>()->state, calvorine_core::domain::TaskState::InProgress);
  // The agent is identified by the task id passed as the first argument.
  EXPECT_EQ(all[3].first, Actor::agent("t1"));
  EXPECT_EQ(all[3].second.get_if<payload::ReadReceipt>()->comments, std::vector<std::string>{"c9"});
  EXPECT_TRUE(sc::resume_writes("t1", std::nullopt, std::nullopt, std::nullopt, std::nullopt).empty());
}

}  // namespace

#include "json/write.h"
#include "session_commands/session_work.h"

namespace {

TEST(InterruptedAgents, NameTheParkedStepOnlyWhenTheRunHasIt) {
  calvorine_core::domain::Task task;
  task.id = "t1";
  task.number = 4;
  task.title = "Fix";
  task.state = calvorine_core::domain::TaskState::InProgress;
  task.updated_at = 77;
  std::string out;
  write_json(out, sc::interrupted_agent(task, std::string("work")));
  // A step id was passed, but the task has no run to look it up in, so `parkedStep` is null.
  // Missing values are written as null rather than left out, and the whole text is compared, so
  // the key order counts too.
  EXPECT_EQ(out, R"({"taskId":"t1","number":4,"title":"Fix","harness":null,"state":"in_progress","parkedStep":null,)"
                 R"("circuitName":null,"lastActiveAt":77,"parentId":null})");

  calvorine_core::circuit::RunState run;
  run.circuit_name = "Default";
  calvorine_core::circuit::Step step;
  step.id = "work";
  step.name = "Implement";
  run.circuit.steps = {step};
  // The task takes a copy, so the run's circuit must have its steps before this line.
  task.run = run;
  calvorine_core::domain::SessionInfo s;
  s.harness = "codex";
  task.session = s;
  task.parent_id = "p";
  // The id `work` is looked up among the steps of the run's circuit, and the result carries the
  // step's name, "Implement", instead of the id.
  const auto named = sc::interrupted_agent(task, std::string("work"));
  EXPECT_EQ(named.parked_step, std::optional<std::string>("Implement"));
  EXPECT_EQ(named.circuit_name, std::optional<std::string>("Default"));
  EXPECT_EQ(named.harness, std::optional<std::string>("codex"));
  EXPECT_EQ(named.parent_id, std::optional<std::string>("p"));
  // A step the circuit does not have takes the circuit's name away with it, even though the run
  // has one.
  EXPECT_FALSE(sc::interrupted_agent(task, std::string("gone")).circuit_name.has_value());
  EXPECT_FALSE(sc::interrupted_agent(task, std::nullopt).parked_step.has_value());
}

}  // namespace
