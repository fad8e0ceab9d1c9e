// The scheduler's pass over a real registry with a recording fire: due slots, missed slots counted
// once, re-arming before firing, the pause switch, and the kept copy of the stored triggers.
#include <gtest/gtest.h>

#include <deque>

#include "task_commands_fixture.h"
#include "triggers/registry_ops.h"

namespace calvorine_test {
namespace {

using calvorine_lib::triggers::TickHooks;
using calvorine_machine::trigger::schedule::Due;

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kDay = 24 * 60 * kMinute;
// 2025-03-10 09:00 UTC.
constexpr std::int64_t kNineAmMs = 1'741'597'200'000;

class TriggerScheduler : public TaskCommandsTest {
 protected:
  void add(const std::string& id, const std::string& rule, std::int64_t armed, bool enabled = true) {
    ok("save_trigger", "{\"trigger\":{\"id\":" + q(id) + ",\"projectId\":" + q(project_) + ",\"name\":" + q(id) +
                           ",\"enabled\":" + (enabled ? "true" : "false") +
                           ",\"source\":{\"kind\":\"schedule\",\"rule\":" + q(rule) +
                           ",\"timeZone\":\"UTC\"},\"target\":{\"kind\":\"start_task\",\"taskId\":\"t1\"}}}");
    exec("UPDATE triggers SET armed_at = " + std::to_string(armed) + " WHERE id = '" + id + "'");
  }
  std::int64_t armed(const std::string& id) {
    auto t = calvorine_lib::triggers::trigger(*state_, id);
    return t && *t && (*t)->armed_at ? *(*t)->armed_at : -1;
  }
  TickHooks recording(bool fail = false) {
    TickHooks h;
    h.fire = [this, fail](const calvorine_machine::trigger::scheduler::TickEntry& t, const Due& d)
        -> calvorine_core::store::Result<void> {
      fired.emplace_back(t.trigger.id, d);
      if (fail) return std::unexpected(calvorine_core::store::StoreError::other("its task is gone"));
      return {};
    };
    return h;
  }
  std::vector<std::pair<std::string, Due>> fired;
};

TEST_F(TriggerScheduler, DueSlotsFireOnceEachArmedAtTheirSlot) {
  add("daily", "every day at 9am", kNineAmMs - 30'000);
  add("missed", "every day at 9am", kNineAmMs - 3 * kDay + kMinute);  // closed over three slots
  add("off", "every day at 9am", kNineAmMs - kDay, false);
  add("broken", "every day at 9am", kNineAmMs - 30'000);
  exec("UPDATE triggers SET definition = json_set(definition, '$.source.rule', 'whenever it suits') WHERE id = 'broken'");
  ASSERT_TRUE(calvorine_lib::triggers::tick(*state_, recording(), kNineAmMs + 10'000));
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0].first, "daily");
  EXPECT_EQ(fired[0].second, (Due{kNineAmMs, 10'000, 1}));
  EXPECT_EQ(fired[1].first, "missed");
  EXPECT_EQ(fired[1].second, (Due{kNineAmMs, 10'000, 3}));
  EXPECT_EQ(armed("daily"), kNineAmMs);
  EXPECT_EQ(armed("missed"), kNineAmMs);
  EXPECT_EQ(armed("off"), kNineAmMs - kDay);
  // Nothing more is due until the next slot.
  ASSERT_TRUE(calvorine_lib::triggers::tick(*state_, recording(), kNineAmMs + 20 * kMinute));
  EXPECT_EQ(fired.size(), 2u);
}

TEST_F(TriggerScheduler, AFailedFireIsNotTriedAgainForItsSlot) {
  add("daily", "every day at 9am", kNineAmMs - kMinute);
  ASSERT_TRUE(calvorine_lib::triggers::tick(*state_, recording(true), kNineAmMs + kMinute));
  ASSERT_TRUE(calvorine_lib::triggers::tick(*state_, recording(true), kNineAmMs + 2 * kMinute));
  EXPECT_EQ(fired.size(), 1u);
  ASSERT_TRUE(calvorine_lib::triggers::tick(*state_, recording(true), kNineAmMs + kDay + kMinute));
  EXPECT_EQ(fired.size(), 2u);
}

TEST_F(TriggerScheduler, PausedNothingFiresAndResumingSkipsWhatFellMeanwhile) {
  add("daily", "every day at 9am", kNineAmMs - kMinute);
  int honoured = 0;
  TickHooks h = recording();
  h.honour_requests = [&](std::int64_t) { ++honoured; };
  ASSERT_TRUE(calvorine_lib::triggers::set_triggers_paused(*state_, true, kNineAmMs - 30'000));
  ASSERT_TRUE(calvorine_lib::triggers::tick(*state_, h, kNineAmMs + kMinute));
  EXPECT_TRUE(fired.empty());
  EXPECT_EQ(honoured, 1);  // requests from the Companion are still answered
  ASSERT_TRUE(calvorine_lib::triggers::set_triggers_paused(*state_, false, kNineAmMs + 2 * kMinute));
  ASSERT_TRUE(calvorine_lib::triggers::tick(*state_, h, kNineAmMs + 3 * kMinute));
  EXPECT_TRUE(fired.empty());
}

// The pass keeps the triggers it read; every write, through the state's own registry connection or
// through another one, is seen by the next pass.
TEST_F(TriggerScheduler, APassSeesEveryChangeMadeSinceTheLastOne) {
  add("daily", "every day at 9am", kNineAmMs + kMinute);  // armed after today's slot
  ASSERT_TRUE(calvorine_lib::triggers::tick(*state_, recording(), kNineAmMs + 2 * kMinute));
  EXPECT_TRUE(fired.empty());

  // Another connection commits.
  exec("UPDATE triggers SET armed_at = " + std::to_string(kNineAmMs - kMinute) + " WHERE id = 'daily'");
  ASSERT_TRUE(calvorine_lib::triggers::tick(*state_, recording(), kNineAmMs + 3 * kMinute));
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(armed("daily"), kNineAmMs);

  // The pass's own re-arm is seen: nothing fires twice for a slot.
  ASSERT_TRUE(calvorine_lib::triggers::tick(*state_, recording(), kNineAmMs + 3 * kMinute + 30'000));
  ASSERT_EQ(fired.size(), 1u);
  // The state's own connection writes while the copy is current.
  ASSERT_TRUE(calvorine_lib::triggers::set_armed_at(*state_, "daily", kNineAmMs - kMinute));
  ASSERT_TRUE(calvorine_lib::triggers::tick(*state_, recording(), kNineAmMs + 4 * kMinute));
  ASSERT_EQ(fired.size(), 2u);

  // A trigger saved through the command is seen at once, and so is one switched off.
  add("second", "every day at 9am", kNineAmMs - kMinute);
  ASSERT_TRUE(calvorine_lib::triggers::tick(*state_, recording(), kNineAmMs + 5 * kMinute));
  ASSERT_EQ(fired.size(), 3u);
  EXPECT_EQ(fired[2].first, "second");
  add("later", "every day at 10am", kNineAmMs - kMinute);
  ASSERT_TRUE(calvorine_lib::triggers::tick(*state_, recording(), kNineAmMs + 6 * kMinute));
  EXPECT_EQ(fired.size(), 3u);  // not due before 10:00, but read while switched on
  add("later", "every day at 10am", kNineAmMs - kMinute, false);
  ASSERT_TRUE(calvorine_lib::triggers::tick(*state_, recording(), kNineAmMs + 61 * kMinute));
  EXPECT_EQ(fired.size(), 3u);
}

// Hourly passes over a week around each zone's clock change: a 9:00 trigger fires once a local
// day, always at 9:00 on the wall clock of its zone.
TEST_F(TriggerScheduler, DailySlotsKeepTheirWallTimeAcrossClockChanges) {
  namespace sched = calvorine_machine::trigger::schedule;
  struct Case {
    const char* zone;
    std::int64_t start;  // 00:00 UTC, three days before the change
  };
  const std::vector<Case> cases = {
      {"Europe/Berlin", 1'743'033'600'000},        // 2025-03-27; clocks go forward on the 30th
      {"America/New_York", 1'741'219'200'000},     // 2025-03-06; forward on the 9th
      {"Australia/Lord_Howe", 1'743'638'400'000},  // 2025-04-03; back half an hour on the 6th
      {"Asia/Kolkata", 1'743'033'600'000},         // no change
      {"UTC", 1'743'033'600'000},
  };
  for (const auto& c : cases) {
    const std::string id = std::string("dst-") + c.zone;
    ok("save_trigger", "{\"trigger\":{\"id\":" + q(id) + ",\"projectId\":" + q(project_) + ",\"name\":" + q(id) +
                           ",\"source\":{\"kind\":\"schedule\",\"rule\":\"every day at 9am\",\"timeZone\":" +
                           q(c.zone) + "},\"target\":{\"kind\":\"start_task\",\"taskId\":\"t1\"}}}");
    exec("UPDATE triggers SET armed_at = " + std::to_string(c.start) + " WHERE id = '" + id + "'");
    fired.clear();
    for (std::int64_t now = c.start; now < c.start + 7 * kDay; now += 60 * kMinute) {
      ASSERT_TRUE(calvorine_lib::triggers::tick(*state_, recording(), now));
    }
    exec("DELETE FROM triggers WHERE id = '" + id + "'");
    const auto zone = sched::find_zone(c.zone);
    ASSERT_TRUE(zone) << c.zone;
    ASSERT_EQ(fired.size(), 7u) << c.zone;
    std::optional<sched::LocalDate> previous;
    for (const auto& [trigger, due] : fired) {
      const auto local = sched::local_moment(*zone, due.slot);
      ASSERT_TRUE(local);
      EXPECT_EQ(local->hour, 9u) << c.zone;
      EXPECT_EQ(local->minute, 0u) << c.zone;
      EXPECT_EQ(due.slots, 1u) << c.zone;
      EXPECT_NE(previous, std::optional<sched::LocalDate>(local->date)) << c.zone;
      previous = local->date;
    }
  }
}

}  // namespace
}  // namespace calvorine_test
