// The application as the agent tools' host: questions to the user (start another task, write to
// another task) answered, refused and unanswered on the manual clock; the setting read afresh;
// lookups that swallow failures; stop and park of a session; the read-only change notice; and
// parallel tool calls each writing the ledger on a connection of its own; the pooled ledger connections.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "cross_project/references.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "json/codec.h"
#include "tool_server/notices.h"
#include "mcp_fixture.h"
#include "store/paths.h"
#include "store/sqlite.h"
#include "registry/registry_settings.h"

namespace calvorine_lib::mcp {
namespace {

namespace json = calvorine_core::json;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::ToolCallDecision;
using calvorine_test::McpFixture;

class McpToolHost : public McpFixture {
 protected:
  void SetUp() override {
    McpFixture::SetUp();
    project_ = add_project();
    task_ = add_task(project_);
  }
  TaskScope scope(SessionKind kind = SessionKind::Coding) const {
    return TaskScope{project_, task_, std::nullopt, kind};
  }
  std::string project_;
  std::string task_;
};

TEST_F(McpToolHost, AskingToStartAnotherTask) {
  EXPECT_EQ(state_->ask_to_start(scope(), "t2", "Other", "needs it"), StartAnswer::NobodyToAsk);
  EXPECT_TRUE(shell_.emitted().empty());
  attach_app();
  struct Case {
    std::optional<ApprovalDecision> answer;  // none: the wait runs out
    StartAnswer want;
  };
  const Case cases[] = {{ApprovalDecision::allow(), StartAnswer::Accepted},
                        {ApprovalDecision::allow(true, true), StartAnswer::Accepted},
                        {ApprovalDecision::deny(), StartAnswer::Rejected},
                        {std::nullopt, StartAnswer::TimedOut}};
  std::size_t n = 0;
  for (const Case& c : cases) {
    auto asked = std::async(std::launch::async, [&] { return state_->ask_to_start(scope(), "t2", "Other", "needs it"); });
    ASSERT_TRUE(sent_reaches("task://start-requested", n + 1));
    EXPECT_TRUE(state_->is_waiting(task_));
    const json::Value request = sent("task://start-requested").back();
    const std::string id = request.find("requestId")->as_string();
    if (c.answer) {
      EXPECT_TRUE(state_->resolve_pending(id, *c.answer));
    } else {
      ASSERT_TRUE(run_out(asked));
    }
    ASSERT_EQ(asked.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(asked.get(), c.want);
    EXPECT_FALSE(state_->is_waiting(task_));
    ++n;
    ASSERT_EQ(sent("task://start-resolved").size(), n);
    EXPECT_EQ(json::to_text(sent("task://start-resolved").back()),
              json::to_text(json::Value::object({{"projectId", project_}, {"requestId", id}, {"taskId", task_}})));
    EXPECT_EQ(json::to_text(request),
              json::to_text(json::Value::object({{"deferred", false},
                                                 {"projectId", project_},
                                                 {"reason", "needs it"},
                                                 {"requestId", id},
                                                 {"targetTaskId", "t2"},
                                                 {"targetTaskTitle", "Other"},
                                                 {"taskId", task_}})));
  }
  EXPECT_EQ(sent("session://permission-state").back().find("reason")->as_string(), "start-request");
}

TEST_F(McpToolHost, AskingToWriteToAnotherTask) {
  EXPECT_EQ(state_->ask_cross_task_write(scope(), "add_comment", "comment on", "t2"), CrossTaskAnswer::Unanswered);
  attach_app();
  auto ask = [&](const TaskScope& sc, std::optional<ApprovalDecision> answer) {
    const std::size_t cards = sent("tool://approval-request").size();
    auto f = std::async(std::launch::async, [&] { return state_->ask_cross_task_write(sc, "add_comment", "comment on", "t2"); });
    EXPECT_TRUE(sent_reaches("tool://approval-request", cards + 1));
    if (answer) {
      EXPECT_TRUE(state_->resolve_pending(last_request_id(), *answer));
    } else {
      EXPECT_TRUE(run_out(f));
    }
    EXPECT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return f.get();
  };
  EXPECT_EQ(ask(scope(), ApprovalDecision::deny()), CrossTaskAnswer::Denied);
  const json::Value card = sent("tool://approval-request").back();
  EXPECT_EQ(card.find("toolName")->as_string(), "mcp__calvorine__add_comment");
  EXPECT_EQ(json::to_text(*card.find("crossTask")), R"({"intent":"comment on","taskId":"t2"})");
  EXPECT_EQ(json::to_text(*card.find("toolInput")), R"({"task_id":"t2"})");
  EXPECT_EQ(json::to_text(*card.find("autoAcceptable")), "false");
  EXPECT_EQ(ask(scope(), std::nullopt), CrossTaskAnswer::Unanswered);
  EXPECT_EQ(ask(scope(), ApprovalDecision::allow(true)), CrossTaskAnswer::Allowed);
  // Kept for the rest of the session: no further question.
  const std::size_t cards = sent("tool://approval-request").size();
  EXPECT_EQ(state_->ask_cross_task_write(scope(), "add_comment", "comment on", "t3"), CrossTaskAnswer::Allowed);
  EXPECT_EQ(sent("tool://approval-request").size(), cards);

  const auto recorded = payloads<payload::ToolCallResolved>(project_, task_);
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].tool_name, "mcp__calvorine__add_comment");
  EXPECT_EQ(recorded[0].decision, ToolCallDecision::Denied);
  EXPECT_EQ(recorded[1].decision, ToolCallDecision::UserAccepted);

  // Another task's session is still asked; a chat's denial is not recorded.
  const std::string other = add_task(project_, "Other");
  const TaskScope chat{project_, other, std::nullopt, SessionKind::Chat};
  EXPECT_EQ(ask(chat, ApprovalDecision::deny()), CrossTaskAnswer::Denied);
  EXPECT_TRUE(payloads<payload::ToolCallResolved>(project_, other).empty());
}

TEST_F(McpToolHost, ReadsThatSwallowFailures) {
  struct Case {
    std::optional<std::string> value;
    bool want;
  };
  for (const Case& c : {Case{std::nullopt, false}, Case{"true", true}, Case{"True", false}, Case{"1", false}}) {
    if (c.value) {
      auto reg = store::registry::open();
      ASSERT_TRUE(reg);
      ASSERT_TRUE(store::registry::set_app_setting(*reg, "approve_cross_task_comments", *c.value));
    }
    EXPECT_EQ(state_->cross_task_comments_need_approval(), c.want) << c.value.value_or("absent");
  }
  EXPECT_TRUE(state_->repo_env(project_, "/not/registered").empty());
  EXPECT_TRUE(state_->author_names(project_, {"u1"}).empty());
  auto missing = state_->project("00000000-0000-4000-8000-000000000000");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "project not found: 00000000-0000-4000-8000-000000000000");
  EXPECT_FALSE(state_->open_ledger("../escape"));
  EXPECT_FALSE(state_->replica());
}

TEST_F(McpToolHost, StopIsAnEventAndParkReturnsBeforeTheSessionGoes) {
  state_->session_should_stop(scope());
  state_->session_should_park(scope());  // without the application nothing happens
  EXPECT_TRUE(shell_.emitted().empty());
  attach_app();
  state_->session_should_stop(scope());
  ASSERT_EQ(sent("session://should-stop").size(), 1u);
  EXPECT_EQ(json::to_text(sent("session://should-stop")[0]),
            json::to_text(json::Value::object({{"projectId", project_}, {"taskId", task_}})));

  // The park waits until the caller has had its answer: a park run on the caller's own thread
  // would wait out its bound there and say so. (Comparing which came first instead would fail
  // whenever the caller's thread was put aside between its answer and its next line.)
  std::promise<void> answered;
  const std::shared_future<void> answer_seen = answered.get_future().share();
  std::promise<bool> parked;
  {
    SessionServices sv;
    sv.park_session = [&parked, answer_seen](const std::string&, const std::string&)
                                           -> std::expected<void, StoreError> {
    parked.set_value(answer_seen.wait_for(std::chrono::seconds(20)) == std::future_status::ready);
    return {};
  };
    state_->set_services(sv);
  }
  state_->session_should_park(scope());
  answered.set_value();
  auto f = parked.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(f.get()) << "the park ran on the caller's thread, before the caller had its answer";
}

TEST_F(McpToolHost, ParallelCallsEachWriteOnTheirOwnConnection) {
  constexpr int kThreads = 16;
  constexpr int kEach = 10;
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  std::mutex first_error_mutex;
  std::string first_error;  // guarded by first_error_mutex
  auto fail = [&](const std::string& why) {
    ++failed;
    std::lock_guard lock(first_error_mutex);
    if (first_error.empty()) first_error = why;
  };
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < kEach; ++k) {
        auto ledger = state_->open_ledger(project_);
        if (!ledger) {
          fail("open: " + ledger.error().display());
          continue;
        }
        auto done = calvorine_core::store::events::append_event(
            *ledger, task_, calvorine_core::domain::Actor::agent(task_),
            payload::TitleChanged{"title " + std::to_string(i) + "." + std::to_string(k)}, 3000);
        if (!done) fail("append: " + done.error().display());
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0) << first_error;
  EXPECT_EQ(payloads<payload::TitleChanged>(project_, task_).size(), static_cast<std::size_t>(kThreads * kEach));
}

// A temporary table lives on one connection only: it tells a pooled connection from a new one.
bool marked(calvorine_core::store::sqlite::Connection& c) {
  auto stmt = c.prepare("SELECT count(*) FROM temp.sqlite_master WHERE name = 'call_mark'");
  return stmt && stmt->step().value_or(false) && stmt->column_i64(0).value_or(0) == 1;
}

TEST_F(McpToolHost, PooledLedgerConnectionsFollowTheFileAndNeverCarryATransaction) {
  const std::string file = calvorine_core::store::paths::DataDir(dir_ / "data").project_db(project_).string();
  {
    auto first = state_->open_ledger(project_);
    ASSERT_TRUE(first) << first.error().display();
    ASSERT_TRUE(first->exec("CREATE TEMP TABLE call_mark (x)"));
  }
  {
    auto again = state_->open_ledger(project_);
    ASSERT_TRUE(again);
    EXPECT_TRUE(marked(*again)) << "the call's connection was not pooled";
    // A call fails half-way through its writes and lets go of the connection without a rollback.
    ASSERT_TRUE(again->exec("BEGIN IMMEDIATE"));
    ASSERT_TRUE(calvorine_core::store::events::meta_set(*again, "half_done", "yes"));
  }
  {
    auto next = state_->open_ledger(project_);
    ASSERT_TRUE(next);
    EXPECT_FALSE(marked(*next)) << "a connection inside a transaction came back";
    EXPECT_FALSE(next->in_transaction());
    // Nothing of the failed call was kept, and the write lock went with it.
    auto kept = calvorine_core::store::events::meta_get(*next, "half_done");
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, std::nullopt);
    auto tx = calvorine_core::store::sqlite::ImmediateTransaction::begin(*next);
    EXPECT_TRUE(tx) << tx.error().display();
    ASSERT_TRUE(next->exec("CREATE TEMP TABLE call_mark (x)"));
  }
  // The ledger file is swapped for a copy (a restore): the pooled connection holds the old file.
  const std::string copy = file + ".copy";
  {
    auto c = calvorine_core::store::sqlite::Connection::open(file, {});
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->exec("PRAGMA wal_checkpoint(TRUNCATE); VACUUM INTO '" + copy + "'"));
  }
  std::filesystem::rename(copy, file);
  {
    auto after = state_->open_ledger(project_);
    ASSERT_TRUE(after) << after.error().display();
    EXPECT_FALSE(marked(*after)) << "a connection to the replaced file was reused";
    auto title = calvorine_core::store::events::append_event(*after, task_, calvorine_core::domain::Actor::agent(task_),
                                                             payload::TitleChanged{"on the new file"}, 3000);
    ASSERT_TRUE(title) << title.error().display();
    ASSERT_TRUE(after->exec("CREATE TEMP TABLE call_mark (x)"));
  }
  EXPECT_EQ(payloads<payload::TitleChanged>(project_, task_).size(), 1u);
  // A removed project's connections are closed, not lent again.
  state_->close_ledgers(project_);
  auto closed = state_->open_ledger(project_);
  ASSERT_TRUE(closed);
  EXPECT_FALSE(marked(*closed));
}

TEST_F(McpToolHost, ReadOnlyChangesAreToldOnceAtTheNextPost) {
  const std::string api = (dir_ / "src" / "api").string();
  const std::string web = (dir_ / "src" / "web").string();
  std::filesystem::create_directories(api);
  std::filesystem::create_directories(web);
  const std::string p = add_project("ROX", {api, web});
  const TaskScope sc{p, "t-ro", std::nullopt, SessionKind::Coding};
  attach_app();
  sql("UPDATE project_repos SET read_only = 1 WHERE path = '" + api + "'");
  // The first post only records the baseline, even after a change just before it.
  EXPECT_FALSE(read_only_change_notice(*state_, sc));
  sql("UPDATE project_repos SET read_only = 0 WHERE path = '" + api + "'");
  auto notice = read_only_change_notice(*state_, sc);
  ASSERT_TRUE(notice);
  EXPECT_EQ(*notice,
            "The user just changed which repositories are read-only for agents.\n\nNo longer read-only — you may now "
            "edit, commit and push here as in any other repository of this task:\n- `api` — " + api);
  EXPECT_FALSE(read_only_change_notice(*state_, sc));
  // A program that shows no added context never hears of it.
  sql("UPDATE project_repos SET read_only = 1");
  state_->set_session_harness("t-ro", HarnessId::Codex);
  EXPECT_FALSE(read_only_change_notice(*state_, sc));
}

}  // namespace
}  // namespace calvorine_lib::mcp
