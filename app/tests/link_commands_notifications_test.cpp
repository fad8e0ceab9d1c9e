// The notification inbox on a real data directory: limits, the desktop-notice batch taken once,
// the unread count, decoration with this machine's projects and members, and the JSON form.
#include <gtest/gtest.h>

#include "inbox/notifications.h"
#include "link_commands_fixture.h"
#include "registry/members.h"

namespace calvorine_test {
namespace {

namespace commands = calvorine_lib::commands;
namespace sqlite = calvorine_core::store::sqlite;

// Checks the inbox commands against rows written straight into the notification store, without any
// sync running. The helpers open their own connection to the store under the test's data
// directory, and the commands then read the same rows through the application. Listing and
// counting leave the rows as they are, while taking unsurfaced ones uses them up, so the order of
// calls within a test matters. Projects and members come from the registry, which the tests fill
// separately or replace with one that fails.
class LinkCommandsNotifications : public LinkFixture {
 protected:
  sqlite::Connection store() {
    auto db = commands::notifications_store::open_in((root_ / "data").string());
    EXPECT_TRUE(db) << db.error().display();
    return std::move(db).value();
  }
  // A stored notification, created at `at`, as the notification sync would have merged it.
  void put(const std::string& id, std::int64_t at, const std::string& cloud = "cloud-1",
           std::optional<std::int64_t> number = std::nullopt, std::optional<std::int64_t> read_at = std::nullopt,
           const std::string& actor = "user-1") {
    auto db = store();
    // Parameter 5 is used twice, so a row's creation and update times are equal. Kind and title
    // are fixed, as tests tell the rows apart by id.
    auto stmt = db.prepare(
        "INSERT INTO notifications (id, project_id, actor_user_id, kind, task_number, title, created_at, updated_at, "
        "read_at) VALUES (?1, ?2, ?3, 'assigned', ?4, 'Title', ?5, ?5, ?6)");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind(1, id));
    ASSERT_TRUE(stmt->bind(2, cloud));
    ASSERT_TRUE(stmt->bind(3, actor));
    ASSERT_TRUE(stmt->bind(4, number));
    ASSERT_TRUE(stmt->bind(5, at));
    ASSERT_TRUE(stmt->bind(6, read_at));
    ASSERT_TRUE(stmt->step());
  }
  void put_many(int n) {
    auto db = store();
    // One transaction around all the inserts; otherwise SQLite would commit each row by itself,
    // which is slow for hundreds of rows.
    ASSERT_TRUE(db.exec("BEGIN"));
    for (int i = 0; i < n; ++i) {
      auto stmt = db.prepare(
          "INSERT INTO notifications (id, project_id, actor_user_id, kind, title, created_at, updated_at) "
          "VALUES (?1, 'cloud-1', 'user-1', 'commented', 'T', ?2, ?2)");
      ASSERT_TRUE(stmt);
      // Starting at 1000 keeps the ids equally long, so they sort as text in the same order as
      // their times.
      ASSERT_TRUE(stmt->bind(1, "n" + std::to_string(1000 + i)));
      ASSERT_TRUE(stmt->bind(2, static_cast<std::int64_t>(i)));
      ASSERT_TRUE(stmt->step());
    }
    ASSERT_TRUE(db.exec("COMMIT"));
  }
  std::size_t count(const std::string& name, const std::string& args) { return ok(name, args).as_array().size(); }
  static std::vector<std::string> ids(const json::Value& list) {
    std::vector<std::string> out;
    for (const auto& v : list.as_array()) out.push_back(text_of(v, "id"));
    return out;
  }
};

TEST_F(LinkCommandsNotifications, LimitsAreClampedPerCommand) {
  // More rows than the largest limit asked to be honoured, 500, so the ceiling shows as a clamp
  // and not as the end of the data.
  put_many(520);
  // Listing defaults to 50 and is held between 1 and 500; taking defaults to 3 and is held between
  // 1 and 20. A null limit counts as absent. The three taking cases consume 3, 1 and 20 rows, so
  // 520 leaves plenty and their order does not affect the counts.
  struct Case {
    const char* command;
    const char* args;
    std::size_t expected;
  } cases[] = {
      {"list_notifications", "{}", 50},
      {"list_notifications", R"({"limit":null})", 50},
      {"list_notifications", R"({"limit":0})", 1},
      {"list_notifications", R"({"limit":-7})", 1},
      {"list_notifications", R"({"limit":1000})", 500},
      {"take_unsurfaced_notifications", "{}", 3},
      {"take_unsurfaced_notifications", R"({"limit":0})", 1},
      {"take_unsurfaced_notifications", R"({"limit":100})", 20},
  };
  for (const auto& c : cases) EXPECT_EQ(count(c.command, c.args), c.expected) << c.command << " " << c.args;
  // rfind with position 0 tests only for the prefix, so the parser's own wording after the colon
  // is left open.
  EXPECT_EQ(refusal("list_notifications", R"({"limit":"ten"})").rfind("invalid args `limit` for command `list_notifications`: ", 0),
            0u);
}

TEST_F(LinkCommandsNotifications, NoticesAreTakenOnceAndReadOnesNever) {
  put("a", 10);
  put("b", 20);
  put("c", 30, "cloud-1", std::nullopt, /*read_at=*/40);
  put("d", 20);  // same time as b: the larger id first
  // Newest first, with equal times ordered by descending id: d and b share 20, so d leads. The row
  // c is the newest but already read, so it is not offered.
  EXPECT_EQ(ids(ok("take_unsurfaced_notifications", R"({"limit":10})")), (std::vector<std::string>{"d", "b", "a"}));
  EXPECT_TRUE(ok("take_unsurfaced_notifications", R"({"limit":10})").as_array().empty());
  // Taking does not read: the inbox still lists all, the count still holds the unread ones.
  EXPECT_EQ(ids(ok("list_notifications")), (std::vector<std::string>{"c", "d", "b", "a"}));
  // Of four rows only c has a read time, which leaves a, b and d.
  EXPECT_EQ(call("unread_notification_count").json, "3");
  put("e", 50);
  // Only the row added since the last take comes back, which shows that being taken is remembered
  // per row and does not close the inbox.
  EXPECT_EQ(ids(ok("take_unsurfaced_notifications")), std::vector<std::string>{"e"});
}

TEST_F(LinkCommandsNotifications, DecorationNamesTheLocalProjectTheTaskAndTheActor) {
  const auto p = project("Voyage", "VOQ");
  // This binding is what ties the notifications' cloud project to a local one; without it both
  // localProjectId and taskLabel would be null.
  bind_to_cloud(p, "cloud-1");
  auto refreshed = state_->with_registry([](calvorine_lib::store::Registry& reg) {
    return calvorine_lib::store::members::refresh(reg, "cloud-1",
                                                  {{"user-1", "ada@example.com", "Ada Lovelace", "owner", 1}}, 5);
  });
  ASSERT_TRUE(refreshed) << refreshed.error().display();
  // The times 30, 20 and 10 fix the positions in the list, which the checks below rely on.
  put("with-number", 30, "cloud-1", 42);
  put("no-number", 20, "cloud-1");
  put("elsewhere", 10, "cloud-9", 7, std::nullopt, "user-2");
  auto list = ok("list_notifications");
  ASSERT_EQ(list.as_array().size(), 3u);
  const auto& first = list.as_array()[0];
  EXPECT_EQ(text_of(first, "localProjectId"), p);
  // The label joins the local project's key and the stored task number, VOQ and 42.
  EXPECT_EQ(text_of(first, "taskLabel"), "VOQ-42");
  EXPECT_EQ(text_of(*first.find("actor"), "name"), "Ada Lovelace");
  EXPECT_TRUE(first.find("actor")->find("known")->as_bool());
  const auto& second = list.as_array()[1];
  EXPECT_EQ(text_of(second, "localProjectId"), p);
  // The project is known but the row has no task number, so only the label is null.
  EXPECT_TRUE(second.find("taskLabel")->is_null());
  const auto& third = list.as_array()[2];
  // No local project is bound to cloud-9, so there is no key to build a label from even though the
  // row has number 7.
  EXPECT_TRUE(third.find("localProjectId")->is_null());
  EXPECT_TRUE(third.find("taskLabel")->is_null());
  EXPECT_EQ(text_of(*third.find("actor"), "name"), calvorine_lib::store::members::unresolved("user-2").name);
  EXPECT_FALSE(third.find("actor")->find("known")->as_bool());
}

TEST_F(LinkCommandsNotifications, TheNoticeCarriesTheStoredFieldsInlineThenItsDecoration) {
  put("n1", 30, "cloud-9", 4);
  const auto text = call("list_notifications").json;
  const std::string expected_start =
      R"([{"id":"n1","projectId":"cloud-9","actorUserId":"user-1","kind":"assigned","taskNumber":4,"title":"Title",)"
      R"("createdAt":30,"updatedAt":30,"actor":{)";
  // The start and the end of the JSON are compared as text, which pins the order of the keys. What
  // lies inside the actor object is left open.
  EXPECT_EQ(text.rfind(expected_start, 0), 0u) << text;
  EXPECT_NE(text.find(R"(},"localProjectId":null,"taskLabel":null}])"), std::string::npos) << text;
  EXPECT_EQ(call("list_notifications").json, text);
}

TEST_F(LinkCommandsNotifications, AFailedDecorationLeavesTheNoticesToBeOfferedAgain) {
  put("a", 10);
  put("b", 20);
  // The same data directory, but a registry that cannot be opened.
  calvorine_lib::commands::AppState::Openers broken = calvorine_lib::commands::AppState::default_openers();
  // Only the registry opener is replaced. The other openers stay the default ones, so both
  // applications work on the same notification store.
  broken.registry = []() -> calvorine_core::store::Result<calvorine_lib::store::Registry> {
    return std::unexpected(calvorine_core::store::StoreError::other("registry unavailable"));
  };
  calvorine_lib::commands::AppState bad_state(broken);
  // Declared after its state, so it is destroyed first, the same order TearDown keeps.
  calvorine_lib::App bad_app(shell_, jobs_);
  bad_app.manage(bad_state);
  auto failed = call_on(bad_app, "take_unsurfaced_notifications", "{}");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json, quote("registry unavailable"));
  // The working application still gets both rows, so the failed call must not have marked them as
  // taken. Marking them before the decoration succeeded would lose these notices.
  EXPECT_EQ(ids(ok("take_unsurfaced_notifications")), (std::vector<std::string>{"b", "a"}));
}

TEST_F(LinkCommandsNotifications, AnEmptyStoreAnswersEmptyAndWithoutStateTheFrameRefuses) {
  EXPECT_EQ(call("list_notifications").json, "[]");
  EXPECT_EQ(call("take_unsurfaced_notifications").json, "[]");
  EXPECT_EQ(call("unread_notification_count").json, "0");
  calvorine_lib::App stateless(shell_, jobs_);
  // The limit is a string, which would be refused as an invalid argument; getting the state error
  // instead proves that the state is looked up before the arguments are read.
  for (const char* name : {"list_notifications", "take_unsurfaced_notifications", "unread_notification_count"}) {
    auto a = call_on(stateless, name, R"({"limit":"not even read"})");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, quote("state not managed for field `state` on command `" + std::string(name) +
                            "`. You must call `.manage()` before using this command"));
  }
}

}  // namespace
}  // namespace calvorine_test
