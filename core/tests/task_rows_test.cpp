/*
 * Checks the queries that turn the JSON in the `data` column of task_state into typed rows. Most
 * tests plant rows with raw SQL, so the JSON may be odd or broken, and then read them by id list
 * through task_rows or as a whole table through all_rows; the last test lets create_task and
 * append_event write the JSON instead. Which keys a row type reads decides which stored faults it
 * can fail on. SetUp has to open the database before anything is inserted, and TearDown closes it
 * before its directory is removed.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "domain/payloads/task_fields.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/paths.h"
#include "store/task_rows.h"

namespace {

namespace events = calvorine_core::store::events;
using calvorine_core::circuit::RunStatus;
using calvorine_core::domain::Actor;
using calvorine_core::domain::TaskState;
using calvorine_core::store::sqlite::Connection;
using Ids = std::vector<std::string>;

class TaskRows : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/calvorine-task-rows-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    auto c = events::open_in(calvorine_core::store::paths::DataDir(dir_), "p");
    ASSERT_TRUE(c) << c.error().display();
    conn_.emplace(std::move(*c));
  }
  void TearDown() override {
    // The connection closes first, so that the database files are no longer in use when their
    // directory is deleted.
    conn_.reset();
    // With an error_code, a failed cleanup is ignored instead of throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // A task_state row holding `data` as it is, whatever the task read model would write.
  void row(const std::string& id, std::int64_t number, const std::string& data) {
    auto stmt = conn_->prepare(
        "INSERT INTO task_state (id, number, title, description, state, priority, created_at, updated_at, data) "
        "VALUES (?1, ?2, '', '', 'todo', 'none', 0, 0, ?3)");
    // A failed ASSERT leaves only this helper; the calling test carries on without the row.
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_all(id, number, data));
    ASSERT_TRUE(stmt->step());
  }
  // Turns a query into text for comparison: "" when it succeeds, else the error's display form.
  // The rows themselves are dropped.
  template <class Row>
  std::string failure(const Ids& ids) {
    auto r = events::task_rows<Row>(*conn_, ids);
    return r ? "" : r.error().display();
  }

  std::filesystem::path dir_;
  std::optional<Connection> conn_;
};

TEST_F(TaskRows, ReadOnlyTheirOwnKeysAndSkipTasksWithoutARow) {
  // The repeated `title` does no harm because none of the row types queried here reads that key; a
  // repeated key that is read would be refused.
  row("a", 1, R"({"id":"a","state":"todo","title":"x","title":"y","run":null,"claim":null})");
  row("b", 2, R"({"id":"b","state":"planning","run":{"status":"running","extra":[1,{"n":2}]},
                  "session":{"sessionId":"s","workspace":"/w","running":true,"replicaId":"r1"},
                  "startSuggestions":[],"sessionRequest":null})");
  // Ids without a row are skipped, and the results follow this list: "b" comes out at index 0 and
  // "a" at index 1, although "a" has the lower number.
  const Ids ids = {"gone", "b", "also-gone", "a"};

  auto claims = events::task_rows<events::claims_lost_by_rows::Row>(*conn_, ids);
  ASSERT_TRUE(claims) << claims.error().display();
  ASSERT_EQ(claims->size(), 2u);
  EXPECT_EQ((*claims)[0].first, "b");
  ASSERT_TRUE((*claims)[0].second.run);
  EXPECT_EQ(*(*claims)[0].second.run, (events::claims_lost_by_rows::Run{RunStatus::Running, ""}))
      << "a run without startedBy was started by the empty replica id";
  ASSERT_TRUE((*claims)[0].second.session);
  EXPECT_EQ((*claims)[0].second.session->replica_id, "r1");
  // Task "a" stores an explicit null for `run` and `claim`, which reads as absent.
  EXPECT_FALSE((*claims)[1].second.run);
  EXPECT_FALSE((*claims)[1].second.claim);

  auto runs = events::task_rows<events::runs_driven_by_rows::Row>(*conn_, ids);
  ASSERT_TRUE(runs);
  EXPECT_TRUE((*runs)[0].second.run);
  EXPECT_FALSE((*runs)[1].second.run);

  auto starts = events::task_rows<events::start_requests_actionable_rows::Row>(*conn_, ids);
  ASSERT_TRUE(starts) << starts.error().display();
  EXPECT_EQ((*starts)[0].second.state, TaskState::Planning);
  EXPECT_FALSE((*starts)[0].second.start_request);

  auto sessions = events::task_rows<events::session_requests_actionable_rows::Row>(*conn_, ids);
  ASSERT_TRUE(sessions) << sessions.error().display();
  EXPECT_TRUE((*sessions)[0].second.session->running);
  EXPECT_FALSE((*sessions)[0].second.session_request);

  // When no id matches, the result is a success with no rows, not an error.
  auto none = events::task_rows<events::runs_driven_by_rows::Row>(*conn_, Ids{"x", "y"});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(TaskRows, AFaultyRowFailsOnlyTheQueriesThatReadTheKey) {
  using namespace events;
  struct Case {
    const char* data;
    const char* claims;    // the failure of each row, "" when it reads
    const char* runs;
    const char* starts;
    const char* sessions;
  };
  // A missing or unknown `state` troubles only starts and sessions, as claims and runs do not read
  // it. In the first case starts lacks `state` too, but the broken `run` is reported first;
  // sessions does not read `run` and so names `state`. Two null `run` members still count as a
  // duplicate.
  const std::vector<Case> cases = {
      {R"({"id":"t","run":{"startedBy":"r"}})", "missing field `status`", "missing field `status`",
       "missing field `status`", "missing field `state`"},
      {R"({"id":"t"})", "", "", "missing field `state`", "missing field `state`"},
      {R"({"id":"t","state":"lost"})", "", "", "lost", "lost"},
      {R"({"id":"t","state":"todo","run":null,"run":null})", "duplicate field `run`", "duplicate field `run`",
       "duplicate field `run`", ""},
      {R"("just text")", "struct Row", "struct Row", "struct Row", "struct Row"},
  };
  // Cases become tasks t1 to t5 and stay in the table. Each query names a single id, so earlier
  // faulty rows cannot disturb later ones.
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "t" + std::to_string(++n);
    row(id, n, c.data);
    const Ids ids = {id};
    // An empty `want` demands success; otherwise the error needs the serialization prefix and must
    // contain `want` somewhere.
    const auto check = [&](const std::string& got, const char* want, const char* which) {
      if (*want == '\0') {
        EXPECT_EQ(got, "") << which << " of " << c.data;
        return;
      }
      EXPECT_TRUE(got.starts_with("serialization error: ")) << which << " of " << c.data << ": " << got;
      EXPECT_NE(got.find(want), std::string::npos) << which << " of " << c.data << ": " << got;
    };
    check(failure<claims_lost_by_rows::Row>(ids), c.claims, "claims");
    check(failure<runs_driven_by_rows::Row>(ids), c.runs, "runs");
    check(failure<start_requests_actionable_rows::Row>(ids), c.starts, "starts");
    check(failure<session_requests_actionable_rows::Row>(ids), c.sessions, "sessions");
  }
  // One faulty task among good ones fails the whole query, nothing returned in part.
  row("good", 100, R"({"id":"good","state":"todo"})");
  // "t2" is the row left by the second case, `{"id":"t"}`, which has no `state`.
  EXPECT_NE(failure<start_requests_actionable_rows::Row>(Ids{"good", "t2"}), "");
}

TEST_F(TaskRows, SuggestionRowsTakeTheStateAsTextInNumberOrder) {
  // The higher number goes in first, so getting "early" at index 0 shows ordering by number and
  // not by insertion. The unknown state name passes because this row keeps the state as text.
  row("late", 7, R"({"id":"late","state":"no-such-state","mergeCommits":[]})");
  row("early", 3, R"({"id":"early","state":"done"})");
  auto rows = events::list_open_start_suggestions_rows::all_rows(*conn_);
  ASSERT_TRUE(rows) << rows.error().display();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].id, "early");
  EXPECT_EQ((*rows)[1].state, "no-such-state");
  // An absent `startSuggestions` key reads as an empty list.
  EXPECT_TRUE((*rows)[0].start_suggestions.empty());

  // The id column holds "bad", yet the read fails: the id is taken from the JSON, and one row
  // without it fails the whole listing.
  row("bad", 9, R"({"state":"todo"})");
  auto missing = events::list_open_start_suggestions_rows::all_rows(*conn_);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().display().find("missing field `id`"), std::string::npos);
}

// Ties the hand-written JSON of the other tests to what the store really writes: if writer and row
// types drift apart, this test fails.
TEST_F(TaskRows, TheTaskReadModelsOwnJsonReadsIntoEveryRow) {
  auto t = events::create_task(*conn_, Actor::user(), "Real", std::nullopt, std::nullopt, 10);
  ASSERT_TRUE(t) << t.error().display();
  // The later reads expect InProgress, so appending the event must also have updated the stored
  // task JSON.
  ASSERT_TRUE(events::append_event(*conn_, t->task.id, Actor::user(),
                                   calvorine_core::domain::payload::StateChanged{TaskState::InProgress, std::nullopt},
                                   11));
  const Ids ids = {t->task.id};
  EXPECT_EQ(failure<events::claims_lost_by_rows::Row>(ids), "");
  EXPECT_EQ(failure<events::runs_driven_by_rows::Row>(ids), "");
  EXPECT_EQ(failure<events::session_requests_actionable_rows::Row>(ids), "");
  auto starts = events::task_rows<events::start_requests_actionable_rows::Row>(*conn_, ids);
  ASSERT_TRUE(starts) << starts.error().display();
  EXPECT_EQ((*starts)[0].second.state, TaskState::InProgress);
  auto all = events::list_open_start_suggestions_rows::all_rows(*conn_);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  // The same stored state, seen here as its wire name instead of the enum value.
  EXPECT_EQ((*all)[0].state, "in_progress");
}

}  // namespace
