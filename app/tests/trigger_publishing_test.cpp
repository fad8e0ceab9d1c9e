// Publishing this machine's boards on a cloud-bound project: a board goes out when it changed, and
// an unchanged board writes nothing, whichever connection changed the registry.
#include <gtest/gtest.h>

#include "registry/registry.h"
#include "task_commands_fixture.h"
#include "triggers/publishing.h"
#include "triggers/registry_ops.h"

namespace calvorine_test {
namespace {

constexpr std::int64_t kNow = 1'741'597'200'000;

class TriggerPublishing : public TaskCommandsTest {
 protected:
  void SetUp() override {
    TaskCommandsTest::SetUp();
    exec("UPDATE projects SET cloud_project_id = 'cp', cloud_server_url = 'https://cloud.example' WHERE id = '" +
         project_ + "'");
  }
  void save(const std::string& id, const std::string& rule, const std::string& target = "") {
    ok("save_trigger", "{\"trigger\":{\"id\":" + q(id) + ",\"projectId\":" + q(project_) + ",\"name\":" + q(id) +
                           ",\"enabled\":true,\"source\":{\"kind\":\"schedule\",\"rule\":" + q(rule) +
                           ",\"timeZone\":\"UTC\"},\"target\":" +
                           (target.empty() ? "{\"kind\":\"make_task\",\"templateId\":\"none\"}" : target) + "}}");
  }
  // How many boards the project's ledger holds.
  std::int64_t boards() {
    auto ledger = calvorine_lib::store::open_ledger(project_);
    EXPECT_TRUE(ledger);
    if (!ledger) return -1;
    auto st = ledger->prepare("SELECT COUNT(*) FROM events WHERE type = 'triggers_published'");
    EXPECT_TRUE(st && *st->step());
    return *st->column_i64(0);
  }
  void publish(std::int64_t at = kNow) {
    auto r = calvorine_lib::triggers::publish_boards(*state_, at);
    ASSERT_TRUE(r) << r.error().display();
  }
};

TEST_F(TriggerPublishing, OnlyAChangedBoardGoesOut) {
  save("a", "every day at 9am");
  publish();
  EXPECT_EQ(boards(), 1);
  publish(kNow + 20'000);
  EXPECT_EQ(boards(), 1);

  // Saved through the state's own connection.
  save("a", "every day at 10am");
  publish();
  EXPECT_EQ(boards(), 2);
  publish();
  EXPECT_EQ(boards(), 2);

  // Changed through another connection.
  exec("UPDATE triggers SET name = 'renamed', definition = json_set(definition, '$.name', 'renamed') WHERE id = 'a'");
  publish();
  EXPECT_EQ(boards(), 3);

  // The pause switch is on the board too.
  ASSERT_TRUE(calvorine_lib::triggers::set_triggers_paused(*state_, true, kNow));
  publish();
  EXPECT_EQ(boards(), 4);
  publish();
  EXPECT_EQ(boards(), 4);
}

// A trigger that starts a task names it on the board by its number, which lives in the ledger: a
// renumbered task is seen although nothing in the registry changed.
TEST_F(TriggerPublishing, TaskLabelsAreReadAgainFromTheLedger) {
  const std::string task = new_task("Nightly");
  save("start", "every day at 9am", "{\"kind\":\"start_task\",\"taskId\":" + q(task) + "}");
  publish();
  EXPECT_EQ(boards(), 1);
  {
    auto ledger = calvorine_lib::store::open_ledger(project_);
    ASSERT_TRUE(ledger);
    ASSERT_TRUE(ledger->exec("UPDATE task_state SET number = 77, data = json_set(data, '$.number', 77) WHERE id = '" +
                             task + "'"));
  }
  publish();
  EXPECT_EQ(boards(), 2);
}

}  // namespace
}  // namespace calvorine_test
