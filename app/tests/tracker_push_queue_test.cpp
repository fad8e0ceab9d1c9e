// The tracker push queue and the detached reconcile it runs, against an in-memory tracker and a
// real registry and ledger: a burst of edits is one push after the quiet delay, two tasks push at
// once, a failing tracker is not tried again by itself and loses no edit, a claimed task is tried a few times,
// and stopping ends the workers within the grace.
#include <atomic>
#include <chrono>
#include <thread>

#include "tracker/claim.h"
#include "tracker/push.h"
#include "tracker/reconcile_task.h"
#include "tracker_linked_fixture.h"

namespace calvorine_test {
namespace {

namespace push = calvorine_lib::tracker::push;
namespace service = calvorine_lib::tracker::service;
using service::ReconcileOutcome;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// What the queue's pushes answered, in order, with when each began.
struct Pushes {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, ReconcileOutcome>> done;  // (task, outcome); errors are Idle here
  std::vector<std::string> failed;
  std::vector<Clock::time_point> began;

  bool wait_for(std::size_t n, milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return done.size() + failed.size() >= n; });
  }
  std::size_t total() {
    std::lock_guard lock(mu);
    return done.size() + failed.size();
  }
};

class TrackerPush : public LinkedTrackerTest {
 protected:
  // A queue over the real detached reconcile, recording each push in `pushes_`.
  push::QueueOptions options(milliseconds debounce, int retries = 5) {
    push::QueueOptions o;
    o.debounce = debounce;
    o.retries = retries;
    o.push = [this](const std::string& project_id, const std::string& task_id) {
      {
        std::lock_guard lock(pushes_.mu);
        pushes_.began.push_back(Clock::now());
      }
      auto r = service::reconcile_detached(project_id, task_id, false);
      std::lock_guard lock(pushes_.mu);
      if (r) pushes_.done.emplace_back(task_id, *r);
      else pushes_.failed.push_back(r.error().display());
      pushes_.cv.notify_all();
      return r;
    };
    o.changed = [this](const std::string&, const std::string& task_id) {
      std::lock_guard lock(pushes_.mu);
      changed_.push_back(task_id);
    };
    return o;
  }

  // The queue holds nothing any more (bounded wait: the slot goes right after its last push).
  static bool drained(const push::Queue& queue) {
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (queue.pending() != 0) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
  }

  Pushes pushes_;
  std::vector<std::string> changed_;
};

TEST_F(TrackerPush, ABurstOfEditsIsOnePushAfterTheQuietDelay) {
  const std::string t = linked_task("7", "Crash on start");
  // Long beside one edit under a sanitizer, so the burst stays within it.
  const milliseconds debounce(500);
  push::Queue queue(options(debounce));
  Clock::time_point last_nudge;
  for (int i = 1; i <= 10; ++i) {
    ok("set_description", "{" + PT(t) + ",\"description\":\"step " + std::to_string(i) + "\"}");
    queue.nudge(project_, t);
    last_nudge = Clock::now();
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_TRUE(pushes_.wait_for(1));
  ASSERT_TRUE(drained(queue));
  ASSERT_EQ(pushes_.total(), 1u);
  EXPECT_EQ(pushes_.done.at(0).second, ReconcileOutcome::Unchanged);
  EXPECT_GE(pushes_.began.at(0) - last_nudge, debounce);
  // One fetch and one patch carrying the last edit only.
  EXPECT_EQ(remote_->log(), (std::vector<std::string>{"fetch 7", "apply 7"}));
  EXPECT_EQ(remote_->issue("7").body, "step 10");
  EXPECT_TRUE(changed_.empty());

  // Synced now: a nudge without an edit ends idle without asking the tracker.
  queue.nudge(project_, t);
  ASSERT_TRUE(pushes_.wait_for(2));
  EXPECT_EQ(pushes_.done.at(1).second, ReconcileOutcome::Idle);
  EXPECT_EQ(remote_->log().size(), 2u);
  EXPECT_TRUE(queue.stop(milliseconds(1000)));
}

TEST_F(TrackerPush, TwoTasksPushSideBySide) {
  const std::string a = linked_task("7", "One");
  const std::string b = linked_task("8", "Two");
  // Each apply waits for the other to begin: a queue that pushed one task after the other would
  // leave the first waiting out its limit.
  std::atomic<int> applying{0};
  std::atomic<bool> met{true};
  remote_->on_apply = [&](const std::string&) {
    ++applying;
    const auto until = Clock::now() + std::chrono::seconds(3);
    while (applying.load() < 2 && Clock::now() < until) std::this_thread::sleep_for(milliseconds(1));
    if (applying.load() < 2) met = false;
  };
  push::Queue queue(options(milliseconds(30)));
  ok("set_description", "{" + PT(a) + ",\"description\":\"first\"}");
  ok("set_description", "{" + PT(b) + ",\"description\":\"second\"}");
  queue.nudge(project_, a);
  queue.nudge(project_, b);
  ASSERT_TRUE(pushes_.wait_for(2));
  EXPECT_TRUE(met.load());
  EXPECT_EQ(remote_->issue("7").body, "first");
  EXPECT_EQ(remote_->issue("8").body, "second");
  EXPECT_TRUE(queue.stop(milliseconds(1000)));
}

TEST_F(TrackerPush, APushThatTookRemoteChangesInSaysSo) {
  const std::string t = linked_task("7", "Crash on start");
  remote_->edit("7", [](calvorine_lib::tracker::RemoteIssue& i) { i.title = "Crash at launch"; });
  push::Queue queue(options(milliseconds(20)));
  ok("set_description", "{" + PT(t) + ",\"description\":\"the fix\"}");
  queue.nudge(project_, t);
  ASSERT_TRUE(pushes_.wait_for(1));
  ASSERT_TRUE(drained(queue));
  EXPECT_EQ(pushes_.done.at(0).second, ReconcileOutcome::Changed);
  EXPECT_EQ(changed_, (std::vector<std::string>{t}));
  EXPECT_EQ(ok("get_task", "{" + PT(t) + "}").find("title")->as_string(), "Crash at launch");
  EXPECT_EQ(remote_->issue("7").body, "the fix");
  EXPECT_TRUE(queue.stop(milliseconds(1000)));
}

TEST_F(TrackerPush, AFailedPushIsNotTriedAgainAndTheNextNudgeCarriesTheEdit) {
  const std::string t = linked_task("7", "Crash on start");
  remote_->apply_failures = 100;
  push::Queue queue(options(milliseconds(10)));
  ok("set_description", "{" + PT(t) + ",\"description\":\"the fix\"}");
  queue.nudge(project_, t);
  ASSERT_TRUE(pushes_.wait_for(1));
  ASSERT_TRUE(drained(queue));
  // One try only: the worker ended without trying again.
  EXPECT_EQ(pushes_.failed.size(), 1u);
  EXPECT_EQ(remote_->count("apply 7"), 1u);
  EXPECT_EQ(remote_->issue("7").body, "");
  {
    std::lock_guard lock(remote_->mu);
    remote_->apply_failures = 0;
  }
  // Nothing was stored of the failed try, so the next push still carries the edit.
  queue.nudge(project_, t);
  ASSERT_TRUE(pushes_.wait_for(2));
  ASSERT_TRUE(drained(queue));
  EXPECT_EQ(pushes_.done.size(), 1u);
  EXPECT_EQ(remote_->issue("7").body, "the fix");
  EXPECT_EQ(stored_snapshot(t)->body, "the fix");
  EXPECT_TRUE(queue.stop(milliseconds(1000)));
}

TEST_F(TrackerPush, AClaimedTaskIsTriedAFewTimesWithoutFetching) {
  const std::string t = linked_task("7", "Crash on start");
  ok("set_description", "{" + PT(t) + ",\"description\":\"the fix\"}");
  auto held = service::Claim::take(t);
  ASSERT_TRUE(held);
  push::Queue queue(options(milliseconds(10), 4));
  queue.nudge(project_, t);
  ASSERT_TRUE(pushes_.wait_for(4));
  ASSERT_TRUE(drained(queue));
  EXPECT_EQ(pushes_.total(), 4u);
  for (const auto& [task, outcome] : pushes_.done) EXPECT_EQ(outcome, ReconcileOutcome::Busy);
  EXPECT_TRUE(remote_->log().empty());
  EXPECT_TRUE(queue.stop(milliseconds(1000)));
}

TEST_F(TrackerPush, StopEndsWaitingWorkersAtOnceAndWaitsOnlyTheGraceForARunningPush) {
  const std::string stuck = linked_task("7", "Stuck");
  const std::string waiting = linked_task("8", "Waiting");
  std::mutex gate_mu;
  std::condition_variable gate;
  bool open = false;
  remote_->on_apply = [&](const std::string& key) {
    if (key != "7") return;
    std::unique_lock lock(gate_mu);
    gate.wait(lock, [&] { return open; });
  };
  {
    // Only waiting workers: the stop is at once, and their pushes never run.
    push::Queue queue(options(std::chrono::seconds(30)));
    queue.nudge(project_, waiting);
    const auto before = Clock::now();
    EXPECT_TRUE(queue.stop(milliseconds(1000)));
    EXPECT_LT(Clock::now() - before, milliseconds(300));
    EXPECT_EQ(pushes_.total(), 0u);
    queue.nudge(project_, waiting);  // dropped once stopping
    EXPECT_EQ(queue.pending(), 0u);
  }

  push::Queue queue(options(milliseconds(10)));
  ok("set_description", "{" + PT(stuck) + ",\"description\":\"held up\"}");
  queue.nudge(project_, stuck);
  ASSERT_TRUE(remote_->wait([&] { return !remote_->calls.empty() && remote_->calls.back() == "fetch 7"; }));
  const auto before = Clock::now();
  EXPECT_FALSE(queue.stop(milliseconds(300)));
  const auto took = Clock::now() - before;
  EXPECT_GE(took, milliseconds(300));
  EXPECT_LT(took, milliseconds(1000));
  {
    std::lock_guard lock(gate_mu);
    open = true;
  }
  gate.notify_all();
  // Released, the push finishes on its own and the worker ends.
  EXPECT_TRUE(queue.stop(milliseconds(5000)));
  EXPECT_EQ(remote_->issue("7").body, "held up");
}

TEST_F(TrackerPush, DetachedReconcileModes) {
  const std::string t = linked_task("7", "Crash on start");
  // Push-only with nothing to push: idle, and the tracker is not asked.
  EXPECT_EQ(service::reconcile_detached(project_, t, false), ReconcileOutcome::Idle);
  EXPECT_TRUE(remote_->log().empty());

  // Full: the remote change is taken in, and the stored snapshot then matches.
  remote_->edit("7", [](calvorine_lib::tracker::RemoteIssue& i) { i.title = "Crash at launch"; });
  EXPECT_EQ(service::reconcile_detached(project_, t, true), ReconcileOutcome::Changed);
  EXPECT_EQ(ok("get_task", "{" + PT(t) + "}").find("title")->as_string(), "Crash at launch");
  EXPECT_EQ(service::reconcile_detached(project_, t, true), ReconcileOutcome::Unchanged);

  // A failing fetch stores nothing; the error is the tracker's.
  ok("set_description", "{" + PT(t) + ",\"description\":\"local\"}");
  remote_->fetch_failure = "HTTP 503";
  auto failed = service::reconcile_detached(project_, t, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "HTTP 503");
  remote_->fetch_failure.reset();
  EXPECT_EQ(service::reconcile_detached(project_, t, false), ReconcileOutcome::Unchanged);
  EXPECT_EQ(remote_->issue("7").body, "local");

  // An unlinked task, and a link whose tracker is no longer connected: idle.
  const std::string plain = new_task("Local only");
  EXPECT_EQ(service::reconcile_detached(project_, plain, true), ReconcileOutcome::Idle);
  ASSERT_TRUE(calvorine_lib::store::tracker::clear_settings(reg_->connection(), project_, kRef));
  const auto calls = remote_->log().size();
  EXPECT_EQ(service::reconcile_detached(project_, t, true), ReconcileOutcome::Idle);
  EXPECT_EQ(remote_->log().size(), calls);
  // An id that is no project's never reaches a path.
  EXPECT_FALSE(service::reconcile_detached("../x", t, true));
}

TEST_F(TrackerPush, PulledChangesReachTheWindowsOnlyThroughTheHandle) {
  const auto emitted = [&] {
    std::vector<std::string> out;
    for (const auto& e : shell_.emitted()) {
      if (e.event != "task://updated") continue;
      std::string text;
      json::write_value(text, e.payload);
      out.push_back(e.label + " " + text);
    }
    return out;
  };
  push::tell_windows(project_, "t1");
  EXPECT_TRUE(emitted().empty());
  EXPECT_TRUE(sync_wakes.empty());
  push::set_app_handle(app_.get());
  push::tell_windows(project_, "t1");
  push::set_app_handle(nullptr);
  EXPECT_EQ(emitted(), (std::vector<std::string>{"* {\"projectId\":\"" + project_ + "\",\"taskId\":\"t1\"}"}));
  EXPECT_EQ(sync_wakes, (std::vector<std::string>{project_}));
}

}  // namespace
}  // namespace calvorine_test
