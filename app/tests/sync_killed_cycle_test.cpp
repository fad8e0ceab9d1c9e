// The sync cycle run as a process of its own on a data folder and killed with SIGKILL in the
// middle of a push and of a pull (the fake cloud holds the request), then started again on the
// same folder: the ledger opens whole, no event is lost or stored twice on either side, the
// cursors stand where the committed events do, and the next cycle finishes the work.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_cloud/fake_cloud_process.h"
#include "http_client/cloud_wire.h"
#include "process/spawn.h"
#include "sync/engine.h"
#include "sync/transport.h"
#include "sync_folder.h"

namespace {

namespace cloudtx = calvorine_core::sync::transport;
namespace process = calvorine_core::process;
using calvorine_test::FakeCloudProcess;

constexpr const char* kProject = calvorine_test::kSyncFolderProject;
using Folder = calvorine_test::SyncFolder;

class SyncKilledMidCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(cloud_.url().empty());
    token_ = cloud_.token("owner@example.com");
    new_project();
  }
  // A cloud project of its own for the folders made from now on.
  void new_project() {
    cloudtx::SyncTransport owner(cloud_.url(), token_, http_);
    auto project = owner.create_project("Voq", "VOQ", std::nullopt);
    ASSERT_TRUE(project.has_value()) << project.error().display();
    project_id_ = project->id;
  }

  process::Command cycle_command(const Folder& folder) const {
    process::Command cmd;
    cmd.argv = {CALVORINE_SYNC_CHILD, cloud_.url(), project_id_, kProject};
    cmd.env = {{"CALVORINE_DATA_DIR", folder.root.string()}, {"CALVORINE_SYNC_TOKEN", token_}};
    cmd.stderr_mode = process::Stderr::to_stdout;
    cmd.timeout = std::chrono::seconds(20);
    return cmd;
  }
  // A cycle run to its end.
  void cycle(const Folder& folder) const {
    auto out = process::run(cycle_command(folder));
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->exit_code, 0) << out->out;
    EXPECT_NE(out->out.find("cycle done"), std::string::npos) << out->out;
  }
  // A cycle killed once the fake holds its request under `area`, the `skip` before it let through.
  void killed_cycle(const Folder& folder, const std::string& area, const std::string& mode, bool after,
                    int skip) const {
    cloud_.fault(R"({"path":"/projects/)" + project_id_ + "/" + area + R"(","mode":")" + mode +
                 R"(","ms":30000,"skip":)" + std::to_string(skip) + R"(,"after":)" + (after ? "true" : "false") + "}");
    auto child = process::Child::start(cycle_command(folder));
    ASSERT_TRUE(child.has_value());
    // The fake counts the requests it holds; the cycle is killed as soon as it holds this one.
    ++stalls_;
    long long seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (seen < stalls_ && std::chrono::steady_clock::now() < deadline) {
      const auto held = cloud_.control("stalled", "{}");
      const auto* n = held.find("stalled");
      ASSERT_NE(n, nullptr);
      seen = n->kind() == calvorine_core::json::Kind::U64 ? static_cast<long long>(n->as_u64())
             : n->kind() == calvorine_core::json::Kind::I64 ? n->as_i64()
                                                            : 0;
      if (seen < stalls_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(seen, stalls_) << "the cycle never reached the held request";
    ASSERT_TRUE(child->signal(SIGKILL).has_value());
    auto ended = child->wait_for(std::chrono::seconds(5));
    ASSERT_TRUE(ended.has_value() && ended->has_value());
    EXPECT_EQ((*ended)->signal, SIGKILL);
  }
  // Every event the cloud project holds, in its clock order.
  std::vector<cloudtx::PulledEvent> cloud_events() const {
    return calvorine_test::cloud_events(cloud_.url(), token_, http_, project_id_);
  }
  std::multiset<std::string> cloud_ids() const {
    std::multiset<std::string> ids;
    for (const auto& e : cloud_events()) ids.insert(e.id);
    return ids;
  }

  FakeCloudProcess cloud_;
  std::shared_ptr<calvorine_lib::net::CloudWire> http_ = std::make_shared<calvorine_lib::net::CloudWire>(5);
  std::string token_, project_id_;
  mutable int stalls_ = 0;
};

// The second batch of a push held: either not yet stored by the service, or stored with its answer
// never sent. Only the first batch was confirmed, so the push cursor stays after it; the restart
// sends the second batch again and the service keeps each event once.
TEST_F(SyncKilledMidCycle, APushKilledMidwayIsFinishedOnceAfterTheRestart) {
  const int kTasks = static_cast<int>(calvorine_core::sync::engine::kPushBatch) / 2 + 10;
  for (const bool stored_first : {false, true}) {
    SCOPED_TRACE(stored_first ? "the held batch stored" : "the held batch not stored");
    new_project();
    Folder a;
    a.make_tasks(kTasks);
    const auto local = a.stored();
    ASSERT_EQ(local.size(), static_cast<std::size_t>(2 * kTasks));
    killed_cycle(a, "events/push", "stall", stored_first, 1);

    const auto after_kill = a.stored();
    EXPECT_EQ(calvorine_test::ids_of(after_kill), calvorine_test::ids_of(local));
    EXPECT_EQ(after_kill.size(), local.size());
    const auto batch = static_cast<std::size_t>(calvorine_core::sync::engine::kPushBatch);
    EXPECT_EQ(a.cursor(true), calvorine_test::cursor_at(local[batch - 1]));
    EXPECT_EQ(cloud_ids().size(), stored_first ? local.size() : batch);

    cycle(a);
    EXPECT_EQ(a.cursor(true), calvorine_test::cursor_at(local.back()));
    const auto held = cloud_ids();
    EXPECT_EQ(std::set<std::string>(held.begin(), held.end()), calvorine_test::ids_of(local));
    EXPECT_EQ(held.size(), local.size());
    // Pulling its own events back stores none of them twice.
    EXPECT_EQ(a.stored().size(), local.size());
  }
}

// The second page of a first pull held, before any of it or with half of it read. The first page
// is in the ledger with the pull cursor at its last event; the restart pulls the rest, each event once.
TEST_F(SyncKilledMidCycle, APullKilledMidwayKeepsItsFirstPageAndFinishesOnceAfterTheRestart) {
  const auto page = static_cast<std::size_t>(calvorine_core::sync::engine::kPullPage);
  Folder b;
  b.make_tasks(static_cast<int>(page) / 2 + 50);
  cycle(b);
  const auto theirs = b.stored();
  const auto cloud = cloud_events();
  ASSERT_EQ(cloud.size(), theirs.size());
  ASSERT_GT(theirs.size(), page);
  for (const char* mode : {"stall", "stall_body"}) {
    SCOPED_TRACE(mode);
    Folder a;
    killed_cycle(a, "events/pull", mode, false, 1);

    const auto first = a.stored();
    ASSERT_EQ(first.size(), page);
    EXPECT_EQ(calvorine_test::ids_of(first).size(), page);
    for (std::size_t i = 0; i < page; ++i) EXPECT_EQ(first[i].id, cloud[i].id) << i;
    EXPECT_EQ(a.cursor(false), calvorine_test::cursor_at(first.back()));

    cycle(a);
    const auto all = a.stored();
    EXPECT_EQ(all.size(), theirs.size());
    EXPECT_EQ(calvorine_test::ids_of(all), calvorine_test::ids_of(theirs));
    EXPECT_EQ(a.cursor(false), calvorine_test::cursor_at(theirs.back()));
    EXPECT_EQ(cloud_ids().size(), theirs.size());
  }
}

}  // namespace
