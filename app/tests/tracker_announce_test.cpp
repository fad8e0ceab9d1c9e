// Announcing an agent session's start on the linked issue, against an in-memory tracker: the issue
// moved to the mapping's in-progress state, the tracker's own account assigned when nobody was,
// the comment's words, what the capabilities leave out, and the snapshot that keeps the next
// reconcile from pushing or pulling any of it again.
#include <chrono>
#include <thread>

#include "tracker/announce.h"
#include "tracker/claim.h"
#include "tracker/reconcile_task.h"
#include "tracker_linked_fixture.h"

namespace calvorine_test {
namespace {

namespace service = calvorine_lib::tracker::service;
namespace tops = calvorine_lib::tracker::ledger_ops;
using std::chrono::milliseconds;
using Words = std::vector<std::string>;

// Begins with a blank because each expected comment is a name, "started a" and the harness label,
// followed directly by this text.
const std::string kTail =
    " session on this in Calvorine. Progress lands here as the state changes; the running commentary stays on the "
    "task.";

class TrackerAnnounce : public LinkedTrackerTest {
 protected:
  // Reads the task anew on each call, so the announcement sees the link and state that the test
  // has just stored. The waits are cut to milliseconds to keep a held claim from slowing the
  // suite; the second value, 40 ms, is the wait that the claim test measures.
  calvorine_lib::commands::CmdResult<void> announce(const std::string& task, const std::string& harness) {
    auto t = tops::read_task(*state_, project_, task);
    EXPECT_TRUE(t);
    return service::announce_with(*reg_, project_, *t, connection(), harness, service::ClaimWait{milliseconds(5), milliseconds(40)});
  }
  // Holds the fake tracker's own mutex while writing, since an announcement can also run on a
  // thread of its own and read the capabilities there.
  void set_caps(bool comments, bool push_fields) {
    std::lock_guard lock(remote_->mu);
    remote_->caps.comments = comments;
    remote_->caps.push_fields = push_fields;
  }
};

TEST_F(TrackerAnnounce, TheIssueIsMovedAssignedAndToldWhoStarted) {
  const std::string t = linked_task("7", "Crash on start");
  ASSERT_TRUE(announce(t, "claude"));
  ASSERT_EQ(remote_->patches.size(), 1u);
  calvorine_lib::tracker::IssuePatch want;
  want.add_labels = {"in progress"};  // already open: the open flag is left alone
  want.add_assignees = {"octo"};
  EXPECT_EQ(remote_->patches[0].second, want);
  ASSERT_EQ(remote_->posted.size(), 1u);
  EXPECT_EQ(remote_->posted[0].second, "@octo started a Claude Code" + kTail);
  auto snap = stored_snapshot(t);
  ASSERT_TRUE(snap);
  // The snapshot takes in the label that was just pushed, so the next reconcile sees no difference
  // there. The assignee is not recorded although the patch added one. C100 is the id the fake gave
  // the posted comment, and keeping it as seen is what stops it from coming back as a new one.
  EXPECT_EQ(snap->labels, (Words{"in progress"}));
  EXPECT_TRUE(snap->assignees.empty());
  EXPECT_TRUE(snap->seen_comments.contains("C100"));

  // The reconcile that follows takes in someone else's comment, but not the app's own.
  remote_->edit("7", [](calvorine_lib::tracker::RemoteIssue& i) {
    i.comments.push_back(calvorine_lib::tracker::RemoteComment{"Z1", "", "me too", "zed", 2});
  });
  ASSERT_EQ(service::reconcile_detached(project_, t, true), service::ReconcileOutcome::Changed);
  const auto types = event_types(t);
  // The issue now carries two comments, the announcement and Z1. A count of one shows that only Z1
  // became an event on the task.
  EXPECT_EQ(std::ranges::count(types, std::string("comment_added")), 1);
}

// A failed viewer read does not fail the announcement. The patch still goes out for the state
// label, just without an assignee, and the comment falls back to a neutral subject with no @ in
// front.
TEST_F(TrackerAnnounce, NoViewerMeansSomebodyAndNobodyAssigned) {
  const std::string t = linked_task("7", "Crash on start");
  remote_->viewer = std::unexpected(std::string("gh is not signed in"));
  ASSERT_TRUE(announce(t, "pi"));
  ASSERT_EQ(remote_->patches.size(), 1u);
  EXPECT_TRUE(remote_->patches[0].second.add_assignees.empty());
  EXPECT_EQ(remote_->posted.at(0).second, "Somebody started a pi" + kTail);
}

// Only the exact lower-case names are translated. Anything else is passed through, so "Claude"
// stays as written, and an empty name becomes "coding" so that the sentence still reads properly.
TEST_F(TrackerAnnounce, HarnessLabels) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"claude", "Claude Code"}, {"codex", "Codex"}, {"", "coding"}, {"pi", "pi"}, {"Claude", "Claude"}};
  for (const auto& [name, label] : cases) EXPECT_EQ(service::harness_label(name), label) << name;
}

TEST_F(TrackerAnnounce, WhatTheCapabilitiesLeaveOut) {
  const std::string t = linked_task("7", "Crash on start");
  set_caps(false, true);
  ASSERT_TRUE(announce(t, "codex"));
  EXPECT_TRUE(remote_->posted.empty());
  EXPECT_EQ(remote_->patches.size(), 1u);
  EXPECT_EQ(stored_snapshot(t)->labels, (Words{"in progress"}));

  // Without field pushes and without a stored snapshot (which counts as closed): only the opening.
  const std::string u = linked_task("8", "Another");
  // Dropping the snapshot takes away what is known of the issue's state, so the announcement
  // cannot tell that it is open and sends the open flag. With a snapshot, as for issue 7 in the
  // first test, that flag is left out of the patch.
  ASSERT_TRUE(tops::drop_snapshot(*state_, project_, u));
  set_caps(true, false);
  ASSERT_TRUE(announce(u, "codex"));
  calvorine_lib::tracker::IssuePatch only_open;
  only_open.open = true;
  EXPECT_EQ(remote_->patches.back(), std::make_pair(std::string("8"), only_open));
  EXPECT_EQ(remote_->posted.back().second, "@octo started a Codex" + kTail);
  auto snap = stored_snapshot(u);
  ASSERT_TRUE(snap);
  EXPECT_TRUE(snap->open);
  EXPECT_TRUE(snap->labels.empty());
}

// The label "In Progress" counts as the mapping's "in progress" whatever its case, and an issue
// that has an assignee gets no second one. That leaves the patch empty, and an empty patch is not
// sent at all.
TEST_F(TrackerAnnounce, AnIssueAlreadyInProgressOnlyHearsTheComment) {
  remote_->add_issue("7", "Busy", "", {"In Progress"}, {"zed"});
  const std::string t = new_task("Busy");
  ASSERT_TRUE(tops::link_issue(*state_, project_, t, kRef, "7", "https://example.test/issues/7", false));
  auto first = calvorine_lib::tracker::snapshot::Snapshot::of(remote_->issue("7"), nullptr);
  ASSERT_TRUE(tops::save_first_snapshot(*state_, project_, t, kRef, "7", to_value(first), 1));
  ASSERT_TRUE(announce(t, "claude"));
  EXPECT_TRUE(remote_->patches.empty());
  EXPECT_EQ(remote_->posted.size(), 1u);
}

// The claim is held for the whole test, so the announcement can never get it. It waits out its 40
// ms, then posts without the claim instead of giving up.
TEST_F(TrackerAnnounce, AReconcileHoldingTheTaskIsWaitedForOnlySoLong) {
  const std::string t = linked_task("7", "Crash on start");
  auto held = service::Claim::take(t);
  ASSERT_TRUE(held);
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(announce(t, "claude"));
  EXPECT_GE(std::chrono::steady_clock::now() - before, milliseconds(40));
  EXPECT_EQ(remote_->posted.size(), 1u);
  // The hold is the reconcile's still.
  EXPECT_FALSE(service::Claim::take(t));
}

// Both cases answer success, not an error: a link to another connection and a task with no link
// are simply nothing to announce. The empty log shows that the tracker was not called for either.
TEST_F(TrackerAnnounce, NothingIsWrittenWhereTheLinkIsNotThisConnection) {
  const std::string t = linked_task("7", "Crash on start");
  auto task = tops::read_task(*state_, project_, t);
  ASSERT_TRUE(task);
  auto other = calvorine_lib::store::tracker::TrackerSettings::new_for("github:acme/other");
  ASSERT_TRUE(service::announce_with(*reg_, project_, *task, other, "claude"));
  EXPECT_TRUE(remote_->log().empty());
  const std::string plain = new_task("Local only");
  auto unlinked = tops::read_task(*state_, project_, plain);
  ASSERT_TRUE(service::announce_with(*reg_, project_, *unlinked, connection(), "claude"));
  EXPECT_TRUE(remote_->log().empty());
}

TEST_F(TrackerAnnounce, TheStartIsAnnouncedOnAThreadOfItsOwn) {
  const std::string t = linked_task("7", "Crash on start");
  service::spawn_announce_start(project_, t, "codex");
  // Done once the snapshot records the comment; the thread owns nothing of the test's.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls with a deadline, as the thread gives no handle to join. The posted comment is read only
  // after the loop, when the snapshot proves that posting is over.
  while (true) {
    auto snap = stored_snapshot(t);
    if (snap && snap->seen_comments.contains("C100")) break;
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "no announcement";
    std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_EQ(remote_->posted.at(0).second, "@octo started a Codex" + kTail);
}

}  // namespace
}  // namespace calvorine_test
