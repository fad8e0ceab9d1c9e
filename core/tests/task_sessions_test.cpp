/*
 * Checks how session, planning and progress records are written as JSON and read back, along with
 * the counting of finished stages and the search for the active one. Accepted forms mostly go
 * through expect_round_trip, which compares text, in-memory value and record in both directions.
 * Refused forms go through expect_refused, which compares the full error message. The tests share
 * no state, and the tables of rows add a trace so that a failure names its input.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/task_sessions.h"

namespace calvorine_core::domain {
namespace {

// Compares the whole message, not a fragment. It uses message() and not display(), so the expected
// texts need no line and column.
template <typename T>
void expect_refused(std::string_view text, std::string_view message) {
  SCOPED_TRACE(text);
  auto r = json::from_text<T>(text);
  // Stops here on an unexpected success, because the next line may only read an error that exists.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), message);
}

// The text is exact; the in-memory value (keys sorted) holds the same members with the same
// omissions; both read back to the same record.
template <typename T>
void expect_round_trip(const T& record, std::string_view text) {
  // Member order, spacing and omitted members all count in this comparison.
  EXPECT_EQ(json::to_text(record), text);
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed) << parsed.error().display();
  EXPECT_EQ(to_value(record), *parsed);
  auto back = json::from_text<T>(text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, record);
  auto from_value = json::from_value<T>(to_value(record));
  ASSERT_TRUE(from_value) << from_value.error().display();
  EXPECT_EQ(*from_value, record);
}

// Fixes which members may be left out on writing: absent `harness` and `userId`, and a false
// `resumeLost`. The other flags are written even when false, and `replicaId` even when empty.
TEST(TaskSessions, SessionInfoWrittenForms) {
  SessionInfo bare{};
  bare.session_id = "s-1";
  bare.workspace = "/w/t";
  bare.running = true;
  expect_round_trip(bare,
                    R"({"sessionId":"s-1","workspace":"/w/t","running":true,"waitingForPermission":false,)"
                    R"("aiRebasing":false,"replicaId":"","standby":false})");

  // Differs from `bare` in two members, so the extra `resumeLost` at the end of the text comes
  // from its being true.
  SessionInfo lost = bare;
  lost.running = false;
  lost.resume_lost = true;
  expect_round_trip(lost,
                    R"({"sessionId":"s-1","workspace":"/w/t","running":false,"waitingForPermission":false,)"
                    R"("aiRebasing":false,"replicaId":"","standby":false,"resumeLost":true})");

  // Sets all ten members by position, in the same order as the written text; reordering the
  // struct's members would change what these values mean.
  const SessionInfo full{"s-2", "ws", true, true, true, "codex", "mac-1", "u-1", true, true};
  expect_round_trip(full,
                    R"({"sessionId":"s-2","workspace":"ws","running":true,"waitingForPermission":true,)"
                    R"("aiRebasing":true,"harness":"codex","replicaId":"mac-1","userId":"u-1","standby":true,)"
                    R"("resumeLost":true})");
}

// Only `sessionId`, `workspace` and `running` are needed for a successful read; the rest fall back
// to their defaults.
TEST(TaskSessions, SessionInfoReadsLeniently) {
  struct Row {
    std::string_view text;
    SessionInfo expected;
  };
  // Object members may come in any order, and unknown ones are skipped even when nested. An array
  // is read by position in written order and may stop early: `["s","w",true]` gives the same
  // record as an object with just those three members.
  const Row rows[] = {
      {R"({"running":false,"workspace":"w","sessionId":"s"})", {"s", "w", false}},
      {R"({"sessionId":"s","workspace":"w","running":true,"harness":null,"userId":null})", {"s", "w", true}},
      {R"({"sessionId":"s","newer":{"x":[1,null]},"workspace":"w","running":true,"resumeLost":true})",
       {"s", "w", true, false, false, std::nullopt, "", std::nullopt, false, true}},
      {R"(["s","w",true])", {"s", "w", true}},
      {R"(["s","w",true,true,false,"pi","r"])", {"s", "w", true, true, false, "pi", "r"}},
      {R"(["s","w",true,false,false,null,"r",null,true,true])",
       {"s", "w", true, false, false, std::nullopt, "r", std::nullopt, true, true}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto r = json::from_text<SessionInfo>(row.text);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, row.expected);
  }
  // A null harness is absent and is left out again on writing.
  auto nulled = json::from_text<SessionInfo>(R"({"sessionId":"s","workspace":"w","running":true,"harness":null})");
  ASSERT_TRUE(nulled);
  EXPECT_EQ(json::to_text(*nulled).find("harness"), std::string::npos);
}

TEST(TaskSessions, SessionInfoRefusals) {
  struct Row {
    std::string_view text;
    std::string_view message;
  };
  // With several fields missing, the first in declaration order is named, so `{"running":true}`
  // complains about `sessionId`. Null is refused for `standby` and `replicaId` although leaving
  // them out is fine: having a default does not make a member nullable.
  const Row rows[] = {
      {R"({})", "missing field `sessionId`"},
      {R"({"running":true})", "missing field `sessionId`"},
      {R"({"sessionId":"s","running":true})", "missing field `workspace`"},
      {R"({"sessionId":"s","workspace":"w"})", "missing field `running`"},
      {R"({"sessionId":"s","workspace":"w","running":true,"workspace":"v"})", "duplicate field `workspace`"},
      {R"({"sessionId":"s","workspace":"w","running":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"sessionId":"s","workspace":"w","running":true,"standby":null})",
       "invalid type: null, expected a boolean"},
      {R"({"sessionId":"s","workspace":"w","running":true,"replicaId":null})",
       "invalid type: null, expected a string"},
      {R"("s")", "invalid type: string \"s\", expected struct SessionInfo"},
      {R"(7)", "invalid type: integer `7`, expected struct SessionInfo"},
      {R"(["s","w"])", "invalid length 2, expected struct SessionInfo with 10 elements"},
  };
  for (const Row& row : rows) expect_refused<SessionInfo>(row.text, row.message);
  // Eleven elements, one more than the record has. Trailing elements may be missing, but extra
  // ones are not ignored as unknown object members are.
  EXPECT_FALSE(json::from_text<SessionInfo>(R"(["s","w",true,false,false,null,"",null,false,false,1])"));
}

TEST(TaskSessions, PlanningInfo) {
  // An empty `replicaId` is still written, while an absent `userId` is left out.
  expect_round_trip(PlanningInfo{"p-1", "", std::nullopt}, R"({"sessionId":"p-1","replicaId":""})");
  expect_round_trip(PlanningInfo{"p-1", "mac", "u"}, R"({"sessionId":"p-1","replicaId":"mac","userId":"u"})");
  EXPECT_EQ(*json::from_text<PlanningInfo>(R"({"sessionId":"p","other":1})"), (PlanningInfo{"p", "", std::nullopt}));
  // One element is enough, since only the first member is required.
  EXPECT_EQ(*json::from_text<PlanningInfo>(R"(["p"])"), (PlanningInfo{"p", "", std::nullopt}));
  expect_refused<PlanningInfo>(R"({"replicaId":"r"})", "missing field `sessionId`");
  expect_refused<PlanningInfo>(R"({"sessionId":"p","userId":"a","userId":"b"})", "duplicate field `userId`");
  // The empty array has no `sessionId`. The message counts all three members, not just the
  // required one.
  expect_refused<PlanningInfo>(R"([])", "invalid length 0, expected struct PlanningInfo with 3 elements");
  expect_refused<PlanningInfo>(R"(true)", "invalid type: boolean `true`, expected struct PlanningInfo");
}

TEST(TaskSessions, StageStatusNames) {
  EXPECT_EQ(json::to_text(StageStatus::Done), R"("done")");
  EXPECT_EQ(json::to_text(StageStatus::Active), R"("active")");
  EXPECT_EQ(json::to_text(StageStatus::Pending), R"("pending")");
  EXPECT_EQ(*json::from_text<StageStatus>(R"("active")"), StageStatus::Active);
  // A name may also be given as the single key of an object whose value is null.
  EXPECT_EQ(*json::from_text<StageStatus>(R"({"pending":null})"), StageStatus::Pending);
  // Matching is by exact case, and an empty name is refused as an unknown variant like the others.
  for (std::string_view name : {"Done", "ACTIVE", "", "paused"}) {
    const std::string text = "\"" + std::string(name) + "\"";
    expect_refused<StageStatus>(text, "unknown variant `" + std::string(name) +
                                          "`, expected one of `done`, `active`, `pending`");
  }
}

TEST(TaskSessions, TaskProgressWrittenForms) {
  // An empty `stages` is written as `[]`, unlike `percent` and `current`, which disappear when
  // absent.
  expect_round_trip(TaskProgress{std::nullopt, {}, std::nullopt, 5}, R"({"stages":[],"at":5})");
  const TaskProgress full{
      40, {{"plan", StageStatus::Done}, {"build", StageStatus::Active}}, "build", 1700000000000};
  expect_round_trip(full,
                    R"({"percent":40,"stages":[{"name":"plan","status":"done"},)"
                    R"({"name":"build","status":"active"}],"current":"build","at":1700000000000})");
  // Nothing ties the members together: over 100 per cent, several active stages, a foreign current.
  const TaskProgress loose{
      255, {{"a", StageStatus::Active}, {"b", StageStatus::Active}}, "elsewhere", -1};
  // 255 is the largest percentage the field can hold, as it is a u8; 256 is refused on reading.
  // `at` is signed, so -1 survives the round trip.
  expect_round_trip(loose,
                    R"({"percent":255,"stages":[{"name":"a","status":"active"},)"
                    R"({"name":"b","status":"active"}],"current":"elsewhere","at":-1})");
}

TEST(TaskSessions, TaskProgressReading) {
  // `at` is the one required member; a missing `stages` reads as an empty list and is written back
  // as `[]`.
  auto only_at = json::from_text<TaskProgress>(R"({"at":9})");
  ASSERT_TRUE(only_at) << only_at.error().display();
  EXPECT_EQ(*only_at, (TaskProgress{std::nullopt, {}, std::nullopt, 9}));
  EXPECT_EQ(json::to_text(*only_at), R"({"stages":[],"at":9})");

  // Zero is a real value and must not be confused with an absent percentage: it is written back as
  // 0, not dropped.
  for (std::string_view percent : {"0", "100"}) {
    const std::string text = R"({"percent":)" + std::string(percent) + R"(,"stages":[],"at":1})";
    auto r = json::from_text<TaskProgress>(text);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(json::to_text(*r), text);
  }
  // The required `at` stands last, so in array form the absent `percent` and `current` need null
  // placeholders to keep the positions right.
  EXPECT_EQ(*json::from_text<TaskProgress>(R"([null,[["x","pending"]],null,3])"),
            (TaskProgress{std::nullopt, {{"x", StageStatus::Pending}}, std::nullopt, 3}));

  struct Row {
    std::string_view text;
    std::string_view message;
  };
  // The length in an array error is the index of the first required element that is missing, not
  // the array's size. `[1,[]]` has two elements, but index 2, `current`, may be absent and index
  // 3, `at`, may not, hence "invalid length 3". Errors inside a stage come through without naming
  // the stage. A percentage outside 0 to 255 is an invalid value, while a fraction or a string is
  // an invalid type.
  const Row rows[] = {
      {R"({"stages":[]})", "missing field `at`"},
      {R"({"at":1,"at":2})", "duplicate field `at`"},
      {R"({"stages":null,"at":1})", "invalid type: null, expected a sequence"},
      {R"({"at":1,"stages":[{"name":"x"}]})", "missing field `status`"},
      {R"({"at":1,"stages":[{"status":"done"}]})", "missing field `name`"},
      {R"({"at":1,"stages":[{"name":"x","status":"Done"}]})",
       "unknown variant `Done`, expected one of `done`, `active`, `pending`"},
      {R"({"at":1,"stages":["x"]})", "invalid type: string \"x\", expected struct ProgressStage"},
      {R"({"at":1,"stages":[["x"]]})", "invalid length 1, expected struct ProgressStage with 2 elements"},
      {R"([1,[]])", "invalid length 3, expected struct TaskProgress with 4 elements"},
      {R"("p")", "invalid type: string \"p\", expected struct TaskProgress"},
      {R"({"percent":256,"at":1})", "invalid value: integer `256`, expected u8"},
      {R"({"percent":-1,"at":1})", "invalid value: integer `-1`, expected u8"},
      {R"({"percent":50.5,"at":1})", "invalid type: floating point `50.5`, expected u8"},
      {R"({"percent":"5","at":1})", "invalid type: string \"5\", expected u8"},
  };
  for (const Row& row : rows) expect_refused<TaskProgress>(row.text, row.message);
}

// Names the stages "a", "b", "c" and so on by position, so that a stage's name gives back its
// index.
std::vector<ProgressStage> stages(std::initializer_list<StageStatus> statuses) {
  std::vector<ProgressStage> out;
  char name = 'a';
  for (StageStatus s : statuses) out.push_back({std::string(1, name++), s});
  return out;
}

TEST(TaskSessions, DoneAndActiveStages) {
  using enum StageStatus;
  struct Row {
    std::vector<ProgressStage> stages;
    std::size_t done;
    std::optional<std::string> active;
  };
  // Finished stages count wherever they stand: Done, Active, Done, Pending gives 2. With two
  // active stages the first one wins, so Pending, Active, Active gives "b".
  const Row rows[] = {
      {stages({Done, Active, Done, Pending}), 2, "b"},
      {{}, 0, std::nullopt},
      {stages({Pending, Active, Active}), 0, "b"},
      {stages({Done, Pending}), 1, std::nullopt},
      {stages({Pending, Pending}), 0, std::nullopt},
      {stages({Done, Done, Done}), 3, std::nullopt},
  };
  for (const Row& row : rows) {
    // `current` is "a" in every row, yet no row expects "a" as the active stage: the search goes
    // by status and ignores `current`.
    const TaskProgress p{std::nullopt, row.stages, "a", 0};
    SCOPED_TRACE(json::to_text(p));
    EXPECT_EQ(p.done_stages(), row.done);
    const ProgressStage* active = p.active_stage();
    // No active stage means a null pointer, which has to agree with the row's empty optional
    // before either is dereferenced.
    ASSERT_EQ(active != nullptr, row.active.has_value());
    if (!active) continue;
    EXPECT_EQ(active->name, *row.active);
    // The name leads back to the index, "b" to 1. The address must lie in `p.stages`, which is
    // itself a copy of the row's list.
    EXPECT_EQ(active, &p.stages[static_cast<std::size_t>(active->name[0] - 'a')]);  // a reference, not a copy
  }
}

}  // namespace
}  // namespace calvorine_core::domain
