// Conversation turns hand every quota reading their program's stream carries to the host, with the
// driver's id and the run configuration's account; a driver without readings hands none.
#include <gtest/gtest.h>

#include "agent/session/conversation.h"
#include "session_fixture.h"

using namespace session_test;

namespace {

namespace quota = calvorine_machine::harness::quota;
using calvorine_machine::harness::HarnessId;

// Lines {"type":"quota","used":N} are readings of a five-hour window at N percent.
class QuotaDriver : public FakeDriver {
 public:
  // This id is handed to the host with each reading; the last test uses the plain FakeDriver to
  // show what happens without one.
  std::optional<HarnessId> harness_id() const override { return HarnessId::Codex; }
  // A line with another type, or with none, gives nullopt, so the text line in run_turn's scenario
  // yields no reading. A quota line must carry a numeric used, which is read without a check.
  std::optional<quota::Quota> read_quota(const json::Value& line, std::int64_t now_ms) const override {
    const auto* type = line.find("type");
    if (type == nullptr || !type->is_string() || type->as_string() != "quota") return std::nullopt;
    quota::Quota q;
    q.windows.push_back(quota::QuotaWindow{"five_hour", "5-hour limit", line.find("used")->as_f64(), std::nullopt});
    q.observed_at = now_ms;
    return q;
  }
};

struct Reading {
  HarnessId harness;
  std::optional<std::string> account;
  double used = 0;
};

class QuotaHost : public RecordingHost {
 public:
  // Keeps only the first window's percentage, so a reading must have at least one window or at()
  // throws. The lock lets a running turn record while the test reads.
  void record_quota(HarnessId harness, const std::optional<std::string>& account, const quota::Quota& reading) override {
    std::lock_guard lock(mutex_);
    readings_.push_back({harness, account, reading.windows.at(0).used_percent});
  }
  // Returns a copy made under the lock, so the caller can walk it without holding the mutex.
  std::vector<Reading> readings() const {
    std::lock_guard lock(mutex_);
    return readings_;
  }

 private:
  mutable std::mutex mutex_;  // guards readings_
  std::vector<Reading> readings_;
};

bool ended(const std::vector<Emitted>& events, const std::string& id) {
  for (const auto& e : events) {
    if (e.event == "chat://done" && e.payload.find("sessionId")->as_string() == id) return true;
  }
  return false;
}

// Plays one scripted turn to its end, with a text line between two quota lines. A failed ASSERT
// leaves only this helper, not the calling test, and needs it to return void.
void run_turn(TempDir& dir, FakeDriver& driver, const std::shared_ptr<RecordingHost>& host, const std::string& id,
              const std::optional<std::string>& account) {
  driver.scenario = dir.write(id + ".scenario",
                              "print {\"type\":\"quota\",\"used\":12.5}\n"
                              "print {\"type\":\"text\",\"text\":\"Hi\"}\n"
                              "print {\"type\":\"quota\",\"used\":40.5}\n");
  ConversationSpec spec;
  spec.session_id = "s-1";
  spec.prompt = "hi";
  calvorine_machine::harness::RunConfig run;
  run.config_name = account;
  TurnChannel channel{id, "sessionId", "chat://output", "chat://status", "chat://done", nullptr, nullptr};
  ASSERT_TRUE(run_conversation_turn(host, driver, dir.path.string(), spec, run, std::move(channel)).has_value());
  // The turn goes on after the start call returns, so readings are complete only once its end
  // event is seen.
  ASSERT_TRUE(host->wait_until([&](const std::vector<Emitted>& events) { return ended(events, id); }));
}

TEST(ConversationQuota, EveryReadingOfTheStreamReachesTheHostInOrder) {
  TempDir dir;
  QuotaDriver driver;
  auto host = std::make_shared<QuotaHost>();
  run_turn(dir, driver, host, "q1", std::string("Work"));
  const auto readings = host->readings();
  ASSERT_EQ(readings.size(), 2u);
  EXPECT_EQ(readings[0].harness, HarnessId::Codex);
  EXPECT_EQ(readings[0].account, "Work");
  EXPECT_DOUBLE_EQ(readings[0].used, 12.5);
  EXPECT_DOUBLE_EQ(readings[1].used, 40.5);
  // The reply is read from the same lines as before.
  std::string reply;
  for (const auto& e : host->events()) {
    if (e.event == "chat://output") reply += e.payload.find("data")->as_string();
  }
  // Just the text line shows up: the quota lines around it add nothing to the reply.
  EXPECT_EQ(reply, "Hi");
}

// The scenario prints the same two quota lines as before, so the empty list is due to the driver
// and not to the input.
TEST(ConversationQuota, ADriverWithoutAnIdHandsNoReadings) {
  TempDir dir;
  FakeDriver driver;  // reads no quotas and names no agent program
  auto host = std::make_shared<QuotaHost>();
  run_turn(dir, driver, host, "q2", std::nullopt);
  EXPECT_TRUE(host->readings().empty());
}

}  // namespace
