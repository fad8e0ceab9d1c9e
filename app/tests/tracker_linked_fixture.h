// The tracker service's tests over a real registry and ledger with an in-memory tracker: one
// GitHub connection opened on a FakeRemote, and tasks linked to its issues as last synced.
// Test-only; one test thread (the service's own threads end before the test does).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fake_tracker.h"
#include "registry/tracker.h"
#include "task_commands_fixture.h"
#include "tracker_records/ledger_ops.h"
#include "tracker/snapshot.h"

namespace calvorine_test {

class LinkedTrackerTest : public TaskCommandsTest {
 protected:
  static constexpr const char* kRef = "github:acme/app";

  void SetUp() override {
    TaskCommandsTest::SetUp();
    remote_ = std::make_shared<FakeRemote>();
    installed_.emplace(remote_, refused_);
    connect(kRef);
  }
  void TearDown() override {
    installed_.reset();
    TaskCommandsTest::TearDown();
  }

  void connect(const std::string& ref, std::int64_t last_swept_at = 0) {
    auto s = calvorine_lib::store::tracker::TrackerSettings::new_for(ref);
    s.last_swept_at = last_swept_at;
    auto set = calvorine_lib::store::tracker::set_settings(reg_->connection(), project_, s);
    ASSERT_TRUE(set) << set.error().display();
  }
  calvorine_lib::store::tracker::TrackerSettings connection(const std::string& ref = kRef) {
    return **calvorine_lib::store::tracker::get_settings(reg_->connection(), project_, ref);
  }

  // A task linked to a new issue and synced with it: nothing to push, nothing to pull.
  std::string linked_task(const std::string& key, const std::string& title, const std::string& ref = kRef) {
    namespace tops = calvorine_lib::tracker::ledger_ops;
    remote_->add_issue(key, title);
    const std::string t = new_task(title);
    auto linked = tops::link_issue(*state_, project_, t, ref, key, "https://example.test/issues/" + key, false);
    EXPECT_TRUE(linked) << linked.error().display();
    auto first = calvorine_lib::tracker::snapshot::Snapshot::of(remote_->issue(key), nullptr);
    auto saved = tops::save_first_snapshot(*state_, project_, t, ref, key, to_value(first), 1);
    EXPECT_TRUE(saved) << saved.error().display();
    return t;
  }
  std::optional<calvorine_lib::tracker::snapshot::Snapshot> stored_snapshot(const std::string& task) {
    auto stored = calvorine_lib::store::tracker::get_snapshot(reg_->connection(), project_, task);
    if (!stored || !*stored) return std::nullopt;
    return calvorine_lib::tracker::snapshot::Snapshot::from_stored(**stored);
  }

  std::shared_ptr<FakeRemote> remote_;
  std::map<std::string, std::string> refused_;  // set before SetUp by a derived fixture
  std::optional<FakeTrackerInstalled> installed_;
};

}  // namespace calvorine_test
