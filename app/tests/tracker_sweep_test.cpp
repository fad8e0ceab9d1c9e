// Sweeps of a project's tracker connections against an in-memory tracker: a first sweep reconciles
// every linked task, later ones ask only for the issues changed since the last sweep (with a minute
// of overlap) and reconcile those and the tasks with a local edit waiting; failures become the
// report's problems and leave the sweep's time where it was.
#include "tracker/claim.h"
#include "tracker/service.h"
#include "tracker_linked_fixture.h"

namespace calvorine_test {
namespace {

namespace service = calvorine_lib::tracker::service;
namespace tops = calvorine_lib::tracker::ledger_ops;
using calvorine_lib::commands::now_millis;
using Words = std::vector<std::string>;

// Each case drives the sweep, or a call built on it, and then compares three places: the report
// handed back, the in-memory tracker's call log and the swept time stored with the connection.
class TrackerSweep : public LinkedTrackerTest {
 protected:
  // Picks the listing calls out of a log that also holds fetches and applies. The entries keep
  // their argument, so a case can check the exact start of the window that was asked for.
  std::vector<std::string> listings() const {
    std::vector<std::string> out;
    for (const auto& c : remote_->log()) {
      if (c.starts_with("changed_since")) out.push_back(c);
    }
    return out;
  }
  // The connection as swept at `at`, with the tracker's clock just past it.
  void swept_at(std::int64_t at) {
    ASSERT_TRUE(tops::mark_swept(*state_, project_, kRef, at));
    std::lock_guard lock(remote_->mu);
    // The clock belongs to the tracker and is changed under its mutex, like the rest of its state.
    remote_->clock = at;
  }
};

TEST_F(TrackerSweep, AFirstSweepReconcilesEveryLinkedTaskAndRemembersWhenItBegan) {
  linked_task("7", "One");
  linked_task("8", "Two");
  // The two readings bracket the sweep, so the stored time can be checked without a fixed clock:
  // it must lie between them.
  const std::int64_t before = now_millis();
  auto report = service::sweep(*state_, project_, {connection()});
  const std::int64_t after = now_millis();
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report->examined, 2u);
  EXPECT_TRUE(report->problems.empty());
  // Both tasks already agree with their issues, so two are examined and none is reported as
  // updated.
  EXPECT_TRUE(report->updated.empty());
  // With no earlier sweep there is no window to ask for: each linked task is fetched by its key
  // instead of through a listing.
  EXPECT_TRUE(listings().empty());
  EXPECT_EQ(remote_->count("fetch 7"), 1u);
  EXPECT_EQ(remote_->count("fetch 8"), 1u);
  EXPECT_GE(connection().last_swept_at, before);
  EXPECT_LE(connection().last_swept_at, after);
  EXPECT_GE(report->at, before);
}

TEST_F(TrackerSweep, LaterSweepsAskOnlyForWhatChangedSinceTheLastOne) {
  linked_task("7", "Quiet");
  const std::string renamed = linked_task("8", "Before");
  const std::string edited = linked_task("9", "Edited here");
  // One hour back in milliseconds. With the minute of overlap, the listing has to start at `last -
  // 60'000`, 61 minutes before now.
  const std::int64_t last = now_millis() - 3'600'000;
  swept_at(last);
  remote_->edit("8", [](calvorine_lib::tracker::RemoteIssue& i) { i.title = "After"; });
  // This change exists only in the ledger, so no listing can name issue 9. It gets into the sweep
  // because its edit is still waiting to go out.
  ok("set_description", "{" + PT(edited) + ",\"description\":\"from here\"}");

  auto report = service::sweep(*state_, project_, {connection()});
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(listings(), (Words{"changed_since " + std::to_string(last - 60'000)}));
  EXPECT_EQ(remote_->count("fetch 7"), 0u);
  EXPECT_EQ(remote_->count("fetch 8"), 1u);
  EXPECT_EQ(remote_->count("fetch 9"), 1u);
  // Issue 8 comes from the listing and 9 from its waiting edit. Issue 7 is neither changed nor
  // edited, so it is not counted.
  EXPECT_EQ(report->examined, 2u);
  // Only tasks that took something in are listed here. The task of issue 9 merely sent its edit
  // out, so it is examined but not updated.
  EXPECT_EQ(report->updated, (Words{renamed}));
  EXPECT_EQ(ok("get_task", "{" + PT(renamed) + "}").find("title")->as_string(), "After");
  EXPECT_EQ(remote_->issue("9").body, "from here");
  EXPECT_GT(connection().last_swept_at, last);
}

TEST_F(TrackerSweep, AListingFailureReconcilesNothingAndAsksForTheSameWindowAgain) {
  const std::string t = linked_task("7", "One");
  const std::int64_t last = now_millis() - 3'600'000;
  swept_at(last);
  ok("set_description", "{" + PT(t) + ",\"description\":\"waiting\"}");
  remote_->listing_failure = "HTTP 403: API rate limit exceeded";
  auto report = service::sweep(*state_, project_, {connection()});
  ASSERT_TRUE(report);
  EXPECT_EQ(report->problems, (Words{"could not list changes: HTTP 403: API rate limit exceeded"}));
  // The task has an edit waiting, yet it is not examined: a failed listing ends the connection's
  // pass before any task is reconciled.
  EXPECT_EQ(report->examined, 0u);
  EXPECT_EQ(remote_->count("fetch 7"), 0u);
  EXPECT_EQ(connection().last_swept_at, last);

  remote_->listing_failure.reset();
  report = service::sweep(*state_, project_, {connection()});
  ASSERT_TRUE(report);
  // The refused listing is in the log as well. Both entries have the same start because the
  // failure left the swept time alone.
  EXPECT_EQ(listings(), (Words{"changed_since " + std::to_string(last - 60'000),
                               "changed_since " + std::to_string(last - 60'000)}));
  EXPECT_EQ(remote_->issue("7").body, "waiting");
}

TEST_F(TrackerSweep, EmptySweepsTouchNothingButTheSweptTime) {
  const std::int64_t before = now_millis();
  auto none = service::sweep(*state_, project_, {});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->examined, 0u);
  EXPECT_TRUE(none->updated.empty() && none->problems.empty());
  EXPECT_GE(none->at, before);
  // A connection with no linked task: nothing asked, the time stored all the same.
  auto report = service::sweep(*state_, project_, {connection()});
  ASSERT_TRUE(report);
  EXPECT_TRUE(remote_->log().empty());
  EXPECT_GE(connection().last_swept_at, before);
}

TEST_F(TrackerSweep, AClaimedTaskIsCountedButNotFetched) {
  const std::string t = linked_task("7", "One");
  auto held = service::Claim::take(t);
  ASSERT_TRUE(held);
  auto report = service::sweep(*state_, project_, {connection()});
  ASSERT_TRUE(report);
  // A task claimed elsewhere is skipped without being a problem: it counts as examined, but is
  // neither updated nor reported.
  EXPECT_EQ(report->examined, 1u);
  EXPECT_TRUE(report->updated.empty() && report->problems.empty());
  EXPECT_EQ(remote_->count("fetch 7"), 0u);
}

TEST_F(TrackerSweep, SyncingOneTask) {
  const std::string t = linked_task("7", "Before");
  remote_->edit("7", [](calvorine_lib::tracker::RemoteIssue& i) { i.title = "After"; });
  auto synced = service::sync_task(*state_, project_, t);
  ASSERT_TRUE(synced) << synced.error().display();
  EXPECT_EQ(synced->title, "After");
  const std::string plain = new_task("Local only");
  auto unlinked = service::sync_task(*state_, project_, plain);
  ASSERT_TRUE(unlinked);
  EXPECT_EQ(unlinked->title, "Local only");
  // Removing the settings leaves the task's link in place. Syncing that task by hand is then an
  // error, while a task that was never linked is simply returned as it stands.
  ASSERT_TRUE(calvorine_lib::store::tracker::clear_settings(reg_->connection(), project_, kRef));
  auto gone = service::sync_task(*state_, project_, t);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().display(),
            "GitHub \u00b7 acme/app is not connected to this project on this machine \u2014 connect it in Project Settings");
}

class TrackerSweepSeveral : public TrackerSweep {
 protected:
  // Maps a tracker reference to the error its connection answers with. It is filled in the
  // constructor, which gtest runs before SetUp.
  TrackerSweepSeveral() { refused_ = {{"github:acme/broken", "the backend cannot be opened"}}; }
};

TEST_F(TrackerSweepSeveral, EachConnectionsTroubleIsNamedByItsLabel) {
  connect("github:acme/broken");
  linked_task("7", "One");
  remote_->fetch_failure = "HTTP 503";
  auto report = service::sync_project(*state_, project_);
  ASSERT_TRUE(report) << report.error().display();
  // A task's failure carries the connection's label, the issue key and the error. A connection
  // that could not be opened has no issue to name, so its line has only the label and the error.
  EXPECT_EQ(report->problems, (Words{"GitHub \u00b7 acme/app: 7: HTTP 503",
                                     "GitHub \u00b7 acme/broken: the backend cannot be opened"}));
  EXPECT_EQ(report->examined, 1u);
  // The pass that reached its end is remembered; the one that could not start is not.
  EXPECT_GT(connection().last_swept_at, 0);
  // Zero is the value of a connection that has not been swept yet.
  EXPECT_EQ(connection("github:acme/broken").last_swept_at, 0);
}

}  // namespace
}  // namespace calvorine_test
