// The decoded tasks get_task shares between sessions: an entry serves only the ledger state it was
// decoded from (any append, a changed row or pending number is seen by the next read), only pooled
// connections read in a snapshot keep one, the bound holds, and parallel readers never see a stale task.
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "domain/payloads/task_fields.h"
#include "process/spawn.h"
#include "store/sqlite_pool.h"
#include "task_tools/decoded_tasks.h"
#include "task_tools_fixture.h"

namespace calvorine_test {
namespace {

namespace payload = calvorine_core::domain::payload;
namespace sqlite = calvorine_core::store::sqlite;
using calvorine_core::domain::TaskState;
using tools::DecodedTasks;

// The fake host with the tool host's kind of ledger connections: pooled, so the decoded tasks apply.
class PooledHost : public FakeHost {
 public:
  std::expected<sqlite::Connection, StoreError> open_ledger(const std::string& project_id) override {
    const calvorine_core::store::paths::DataDir dir(data);
    return pool.checkout(dir.project_db(project_id).string(), [&] { return events::open_in(dir, project_id); });
  }
  sqlite::ConnectionPool pool;
};

// The same, naming the file its pool lends, as the tool server does; counts the connections lent.
class WatchedHost : public PooledHost {
 public:
  std::expected<sqlite::Connection, StoreError> open_ledger(const std::string& project_id) override {
    ++opened;
    return PooledHost::open_ledger(project_id);
  }
  std::optional<std::string> pooled_ledger_file(const std::string& project_id) override {
    return calvorine_core::store::paths::DataDir(data).project_db(project_id).string();
  }
  int opened = 0;
};

class DecodedTasksTest : public TaskToolsTest {
 protected:
  void SetUp() override {
    TaskToolsTest::SetUp();
    pooled.data = host.data;
    pooled.project_record = host.project_record;
    watched.data = host.data;
    watched.project_record = host.project_record;
  }
  // get_task through the pooled host (or another), as the agent reads it.
  json::Value shown(const std::string& own, const std::string& arguments = "{}") {
    return shown_by(pooled, own, arguments);
  }
  json::Value shown_by(mcp::ToolHost& through, const std::string& own, const std::string& arguments = "{}") {
    json::Value params = json::Value(json::Object{});
    params.set("name", json::Value("get_task"));
    params.set("arguments", args(arguments));
    auto r = tools::call(through, scope(own), params, {});
    EXPECT_TRUE(r) << r.error().display();
    if (!r) return json::Value();
    auto parsed = json::parse(r->find("content")->as_array().at(0).find("text")->as_string());
    EXPECT_TRUE(parsed);
    return parsed ? *parsed : json::Value();
  }
  // A read on a pooled connection in a read snapshot, as get_task reads.
  std::shared_ptr<const tools::DecodedTask> read_in_snapshot(DecodedTasks& tasks, const std::string& id) {
    auto c = pooled.open_ledger("proj-1");
    EXPECT_TRUE(c);
    EXPECT_TRUE(c->exec("BEGIN"));
    auto r = tasks.read(*c, id);
    EXPECT_TRUE(c->exec("COMMIT"));
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : nullptr;
  }
  // Several readers read the own task through `through` while it is renamed; none may see an older title.
  void readers_never_see_stale(mcp::ToolHost& through);
  PooledHost pooled;
  WatchedHost watched;
};

std::vector<std::string> strings(const json::Value* v) {
  std::vector<std::string> out;
  if (v == nullptr || !v->is_array()) return out;
  for (const json::Value& s : v->as_array()) out.push_back(s.as_string());
  return out;
}

TEST_F(DecodedTasksTest, TheNextReadSeesEveryChangeToWhatTheReplyShows) {
  const Task own = make("Own");
  const Task dep = make("Dependency");
  append(own.id, payload::DependencyAdded{dep.id});
  struct Case {
    const char* what;
    std::function<void()> change;  // on the test's own connection, as another writer would
    std::function<void(const json::Value&)> check;
  };
  const Case cases[] = {
      {"the task's own row", [&] { append(own.id, payload::TitleChanged{"Renamed"}); },
       [](const json::Value& t) { EXPECT_EQ(t.find("title")->as_string(), "Renamed"); }},
      // The own row stays as it was; only the other task's row and the ledger's newest event change.
      {"the task it depends on", [&] { append(dep.id, payload::StateChanged{TaskState::Done, std::nullopt}); },
       [](const json::Value& t) { EXPECT_EQ(strings(t.find("blockedBy")), std::vector<std::string>{}); }},
      {"a sub-task filed under it", [&] { make("Child", own.id); },
       [](const json::Value& t) {
         EXPECT_EQ(json::to_string(*t.find("childCount")), "1");
         EXPECT_EQ(strings(t.find("blockedBy")).size(), 1U);
       }},
      // No event at all: only the pending-number row.
      {"its pending number",
       [&] {
         auto stmt = conn->prepare("INSERT INTO pending_numbers (task_id, provisional) VALUES (?1, 1)");
         ASSERT_TRUE(stmt);
         ASSERT_TRUE(stmt->bind(1, own.id));
         ASSERT_TRUE(stmt->step());
       },
       [](const json::Value& t) { EXPECT_EQ(json::to_string(*t.find("numberPending")), "true"); }},
      // Neither an event nor another row: only the task's own stored row, as a repair would write it.
      {"its row rewritten in place",
       [&] {
         ASSERT_TRUE(conn->exec("UPDATE task_state SET data = json_set(data, '$.title', 'Rewritten') WHERE id = '" +
                                own.id + "'"));
       },
       [](const json::Value& t) { EXPECT_EQ(t.find("title")->as_string(), "Rewritten"); }},
  };
  EXPECT_EQ(strings(shown(own.id).find("blockedBy")), std::vector<std::string>{dep.id});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const json::Value before = shown(own.id);
    EXPECT_EQ(shown(own.id), before) << "an unchanged task reads differently";
    // Read once more: the kept reply is served now without looking at the row again.
    EXPECT_EQ(shown(own.id), before) << "an unchanged task reads differently";
    c.change();
    c.check(shown(own.id));
  }
}

TEST_F(DecodedTasksTest, AnEntryServesOnlyTheStateItWasDecodedFrom) {
  const Task own = make("Own");
  DecodedTasks tasks;
  auto first = read_in_snapshot(tasks, own.id);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(tasks.size(), 1U);
  EXPECT_EQ(read_in_snapshot(tasks, own.id), first) << "an unchanged task was decoded again";

  // An append to another task is an append all the same.
  make("Other");
  auto after_append = read_in_snapshot(tasks, own.id);
  EXPECT_NE(after_append, first);
  EXPECT_EQ(after_append->task.title, "Own");
  EXPECT_EQ(tasks.size(), 1U) << "the stale entry was kept beside the new one";

  // A missing task is the store's own error.
  auto c = pooled.open_ledger("proj-1");
  ASSERT_TRUE(c);
  auto missing = tasks.read(*c, "no-such-task");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), StoreError::Kind::TaskNotFound);
}

TEST_F(DecodedTasksTest, OnlyPooledConnectionsInAReadSnapshotKeepWhatTheyDecode) {
  const Task own = make("Own");
  DecodedTasks tasks;
  struct Case {
    const char* what;
    bool pooled;
    const char* begin;  // null: no transaction
  };
  const Case cases[] = {{"a connection no pool lent", false, "BEGIN"},
                        {"outside a transaction", true, nullptr},
                        {"inside a write transaction", true, "BEGIN IMMEDIATE"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto c = k.pooled ? pooled.open_ledger("proj-1") : host.open_ledger("proj-1");
    ASSERT_TRUE(c);
    if (k.begin != nullptr) {
      ASSERT_TRUE(c->exec(k.begin));
    }
    auto r = tasks.read(*c, own.id);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ((*r)->task.title, "Own");
    if (k.begin != nullptr) {
      ASSERT_TRUE(c->exec("ROLLBACK"));
    }
    EXPECT_EQ(tasks.size(), 0U);
  }
  // A task that waits on another project's task: that state lives in another ledger.
  calvorine_core::domain::ProjectTaskRef upstream;
  upstream.project = "other";
  upstream.task_id = "t-up";
  append(own.id, payload::UpstreamDependencyAdded{upstream});
  EXPECT_EQ(read_in_snapshot(tasks, own.id)->task.upstream_depends_on.size(), 1U);
  EXPECT_EQ(tasks.size(), 0U);
}

// A repeated read of one's own task is answered from the kept reply after a single check outside
// any transaction: the very bytes the snapshot read answers, and only while that reply still holds.
TEST_F(DecodedTasksTest, AKeptReplyIsServedOutsideASnapshotOnlyWhileItHolds) {
  const Task own = make("Own");
  const Task labelled = make("Labelled");
  append(labelled.id, payload::LabelAdded{"bug"});
  // The reply text of get_task through the pooled host.
  auto text = [&](const std::string& task, const std::string& arguments) {
    json::Value params = json::Value(json::Object{});
    params.set("name", json::Value("get_task"));
    params.set("arguments", args(arguments));
    auto r = tools::call(pooled, scope(task), params, {});
    EXPECT_TRUE(r) << r.error().display();
    return r ? r->find("content")->as_array().at(0).find("text")->as_string() : std::string();
  };
  // Naming the task goes the snapshot way; no arguments take the kept reply once there is one.
  const std::string named = text(own.id, R"({"task_id":")" + own.id + R"("})");
  EXPECT_EQ(text(own.id, "{}"), named);
  EXPECT_EQ(text(own.id, "{}"), named);
  append(own.id, payload::TitleChanged{"Renamed"});
  const std::string renamed = text(own.id, "{}");
  EXPECT_NE(renamed, named);
  EXPECT_EQ(renamed, text(own.id, R"({"task_id":")" + own.id + R"("})"));

  const Task unread = make("Unread");
  DecodedTasks tasks;
  ASSERT_NE(read_in_snapshot(tasks, own.id), nullptr);
  ASSERT_NE(read_in_snapshot(tasks, labelled.id), nullptr);
  struct Case {
    const char* what;
    std::string task;
    bool pooled;
    const char* begin;  // null: no transaction
    std::function<void()> before;
    bool held;
  };
  const Case cases[] = {
      {"an unchanged task", own.id, true, nullptr, [] {}, true},
      {"inside a transaction the snapshot decides", own.id, true, "BEGIN", [] {}, false},
      {"a connection no pool lent", own.id, false, nullptr, [] {}, false},
      {"a task whose reply depends on more than itself", labelled.id, true, nullptr, [] {}, false},
      {"a task never read", unread.id, true, nullptr, [] {}, false},
      {"after an append anywhere in the ledger", own.id, true, nullptr, [&] { make("Another"); }, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    k.before();
    auto c = k.pooled ? pooled.open_ledger("proj-1") : host.open_ledger("proj-1");
    ASSERT_TRUE(c);
    if (k.begin != nullptr) {
      ASSERT_TRUE(c->exec(k.begin));
    }
    auto held = tasks.held_reply(*c, k.task);
    ASSERT_TRUE(held) << held.error().display();
    EXPECT_EQ(*held != nullptr, k.held);
    if (*held) {
      EXPECT_EQ((*held)->task.id, k.task);
      EXPECT_TRUE((*held)->reply.has_value());
    }
    if (k.begin != nullptr) {
      ASSERT_TRUE(c->exec("ROLLBACK"));
    }
    EXPECT_FALSE(c->in_transaction()) << "the check left a transaction open";
  }
  EXPECT_EQ(tasks.size(), 2U) << "the check kept something";
}

TEST_F(DecodedTasksTest, TheLeastRecentlyReadGoFirst) {
  const Task a = make("A");
  const Task b = make("B");
  const Task c = make("C");
  DecodedTasks tasks(2);
  auto first_a = read_in_snapshot(tasks, a.id);
  auto first_b = read_in_snapshot(tasks, b.id);
  EXPECT_EQ(read_in_snapshot(tasks, a.id), first_a);
  read_in_snapshot(tasks, c.id);
  EXPECT_EQ(tasks.size(), 2U);
  EXPECT_EQ(read_in_snapshot(tasks, a.id), first_a) << "the most recently read went first";
  EXPECT_NE(read_in_snapshot(tasks, b.id), first_b) << "the least recently read was kept";
  EXPECT_EQ(tasks.size(), 2U);
}

TEST_F(DecodedTasksTest, ParallelReadersNeverSeeATaskOlderThanTheLastAppendBeforeTheirRead) {
  // Through connections checked each time, and through the watch that answers without one.
  for (mcp::ToolHost* through : {static_cast<mcp::ToolHost*>(&pooled), static_cast<mcp::ToolHost*>(&watched)}) {
    SCOPED_TRACE(through == &pooled ? "checked on a connection" : "answered by the watch");
    readers_never_see_stale(*through);
  }
}

void DecodedTasksTest::readers_never_see_stale(mcp::ToolHost& through) {
  const Task own = make("title 0");
  constexpr int kReaders = 8;
  constexpr int kRenames = 40;
  std::atomic<int> written{0};
  std::atomic<int> stale{0};
  std::atomic<int> failed{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const int floor = written.load();
        json::Value params = json::Value(json::Object{});
        params.set("name", json::Value("get_task"));
        params.set("arguments", json::Value(json::Object{}));
        auto r = tools::call(through, scope(own.id), params, {});
        if (!r) {
          ++failed;
          continue;
        }
        auto task = json::parse(r->find("content")->as_array().at(0).find("text")->as_string());
        if (!task || task->find("title") == nullptr) {
          ++failed;
          continue;
        }
        if (std::stoi(task->find("title")->as_string().substr(6)) < floor) ++stale;
      }
    });
  }
  for (int k = 1; k <= kRenames; ++k) {
    append(own.id, payload::TitleChanged{"title " + std::to_string(k)});
    written.store(k);
  }
  done.store(true);
  for (auto& t : readers) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(stale.load(), 0);
  EXPECT_EQ(shown_by(through, own.id).find("title")->as_string(), "title " + std::to_string(kRenames));
}

// With the pool's file named, a repeated read of one's own unchanged task lends no connection at
// all; any commit to the ledger, whatever it touched, sends the next read back to one.
TEST_F(DecodedTasksTest, TheWatchAnswersARepeatedReadWithoutAConnectionOnlyWhileNothingWasCommitted) {
  const Task own = make("Own");
  const Task labelled = make("Labelled");
  append(labelled.id, payload::LabelAdded{"bug"});
  // A read of the task through the watched host: what it shows and whether it lent a connection.
  auto read = [&](const std::string& task) {
    const int before = watched.opened;
    json::Value shown_now = shown_by(watched, task);
    return std::pair{shown_now, watched.opened != before};
  };
  // The first read decodes, the second checks the kept entry by statement; only then is it current.
  const auto [first, first_lent] = read(own.id);
  EXPECT_TRUE(first_lent);
  EXPECT_TRUE(read(own.id).second);
  const auto [third, third_lent] = read(own.id);
  EXPECT_FALSE(third_lent) << "an unchanged task was read on a connection";
  EXPECT_EQ(third, first);
  EXPECT_EQ(third, shown(own.id)) << "the watch answers other bytes than the connection";

  struct Case {
    const char* what;
    std::function<void()> change;  // on the test's own connection, as another writer would
    std::function<void(const json::Value&)> check;
  };
  const Case cases[] = {
      {"an append to the task", [&] { append(own.id, payload::TitleChanged{"Renamed"}); },
       [](const json::Value& t) { EXPECT_EQ(t.find("title")->as_string(), "Renamed"); }},
      {"an append to another task", [&] { make("Another"); },
       [](const json::Value& t) { EXPECT_EQ(t.find("title")->as_string(), "Renamed"); }},
      {"its row rewritten in place",
       [&] {
         ASSERT_TRUE(conn->exec("UPDATE task_state SET data = json_set(data, '$.title', 'Rewritten') WHERE id = '" +
                                own.id + "'"));
       },
       [](const json::Value& t) { EXPECT_EQ(t.find("title")->as_string(), "Rewritten"); }},
      // The sqlite3 program, a writer that shares no memory with this process.
      {"its row rewritten by another program",
       [&] {
         const auto file = watched.pooled_ledger_file(scope(own.id).project_id);
         ASSERT_TRUE(file);
         calvorine_core::process::Command cmd;
         cmd.argv = {"sqlite3", "-bail", *file,
                     "UPDATE task_state SET data = json_set(data, '$.title', 'Elsewhere') WHERE id = '" + own.id + "'"};
         auto out = calvorine_core::process::run(cmd);
         ASSERT_TRUE(out) << out.error().display();
         ASSERT_TRUE(out->success()) << out->err;
       },
       [](const json::Value& t) { EXPECT_EQ(t.find("title")->as_string(), "Elsewhere"); }},
      // A restore: a copy with another title takes the ledger's name, its log emptied first as a
      // restore must. Nothing is committed to the file the watch looks at after that, so only the
      // file's identity can tell.
      {"the ledger renamed over by a copy",
       [&] {
         const auto file = watched.pooled_ledger_file(scope(own.id).project_id);
         ASSERT_TRUE(file);
         const std::string copy = *file + ".copy";
         ASSERT_TRUE(conn->exec("PRAGMA wal_checkpoint(TRUNCATE); VACUUM INTO '" + copy + "'"));
         {
           auto c = sqlite::Connection::open(copy, {});
           ASSERT_TRUE(c);
           ASSERT_TRUE(c->exec("UPDATE task_state SET data = json_set(data, '$.title', 'Restored') WHERE id = '" +
                               own.id + "'"));
         }
         read(own.id);
         read(own.id);
         ASSERT_FALSE(read(own.id).second);
         std::filesystem::rename(copy, *file);
       },
       [](const json::Value& t) { EXPECT_EQ(t.find("title")->as_string(), "Restored"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Current again: one read on a connection finds the entry still holds or decodes anew.
    read(own.id);
    read(own.id);
    ASSERT_FALSE(read(own.id).second);
    c.change();
    const auto [after, lent] = read(own.id);
    EXPECT_TRUE(lent) << "a read after a commit was answered without a connection";
    c.check(after);
  }
  // A reply that reads more than the task itself (label definitions) never comes from the watch.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(read(labelled.id).second);
}

}  // namespace
}  // namespace calvorine_test
