// Promotion through the tracker interface, against an in-memory tracker: the issue is opened from
// the task's draft (its own labels, the state's labels, the mapped handle, priority and due date),
// the labels it lacks are made first, and the first snapshot is the issue as opened, so the push
// that follows has nothing to write.
#include "tracker/promote.h"
#include "tracker/reconcile_task.h"
#include "tracker_linked_fixture.h"

namespace calvorine_test {
namespace {

namespace service = calvorine_lib::tracker::service;
using Words = std::vector<std::string>;

class TrackerPromoteOpening : public LinkedTrackerTest {};

TEST_F(TrackerPromoteOpening, TheIssueIsOpenedFromTheDraftAndNeedsNoPushAfterwards) {
  auto settings = connection();
  settings.people = *json::parse(R"({"entries":{"Dana":"dana-lee"}})");
  ASSERT_TRUE(calvorine_lib::store::tracker::set_settings(reg_->connection(), project_, settings));
  remote_->known_labels = {"bug"};
  const std::string t = new_task("Fix login");
  ok("set_description", "{" + PT(t) + ",\"description\":\"It fails.\"}");
  ok("create_label", "{" + P() + ",\"name\":\"In Progress\",\"color\":\"#00ff00\"}");
  ok("create_label", "{" + P() + ",\"name\":\"bug\",\"color\":\"#D73A4A\"}");
  ok("add_label", "{" + PT(t) + ",\"label\":\"bug\"}");
  ok("change_state", "{" + PT(t) + ",\"newState\":\"in_progress\"}");
  ok("set_assignee", "{" + PT(t) + ",\"assignee\":\"Dana\"}");
  ok("set_priority", "{" + PT(t) + ",\"priority\":\"high\"}");
  ok("set_due_date", "{" + PT(t) + ",\"dueDate\":\"2026-09-12\"}");

  auto out = service::promote(*state_, project_, t, std::nullopt, true);
  ASSERT_TRUE(out) << out.error().display();
  const auto* promoted = std::get_if<service::PromoteOutcome::Promoted>(&out->v);
  ASSERT_NE(promoted, nullptr);
  ASSERT_TRUE(promoted->task.tracker);
  EXPECT_EQ(promoted->task.tracker->tracker, kRef);
  EXPECT_EQ(promoted->task.tracker->key, "501");

  ASSERT_EQ(remote_->drafts.size(), 1u);
  calvorine_lib::tracker::IssueDraft want;
  want.title = "Fix login";
  want.body = "It fails.";
  want.labels = {"bug", "in progress"};
  want.assignees = {"dana-lee"};
  want.due_date = "2026-09-12";
  want.priority = calvorine_core::domain::Priority::High;
  EXPECT_EQ(remote_->drafts[0], want);
  // Only the missing state label was made, in the project label's colour.
  EXPECT_EQ(remote_->labels_made, (std::vector<calvorine_lib::tracker::NewLabel>{{"in progress", "#00ff00"}}));
  EXPECT_EQ(remote_->log(), (Words{"missing_labels", "create_labels", "create"}));

  // The first snapshot already stands for the issue: nothing to push, the tracker not asked.
  EXPECT_EQ(service::reconcile_detached(project_, t, false), service::ReconcileOutcome::Idle);
  EXPECT_EQ(remote_->log().size(), 3u);
}

TEST_F(TrackerPromoteOpening, MissingLabelsAreAskedAboutBeforeAnythingIsOpened) {
  const std::string t = new_task("Fix login");
  ok("change_state", "{" + PT(t) + ",\"newState\":\"in_progress\"}");
  auto out = service::promote(*state_, project_, t, std::nullopt, false);
  ASSERT_TRUE(out) << out.error().display();
  const auto* missing = std::get_if<service::PromoteOutcome::MissingLabels>(&out->v);
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->tracker, kRef);
  EXPECT_EQ(missing->container, "acme/app");
  EXPECT_EQ(missing->labels, (Words{"in progress"}));
  EXPECT_TRUE(remote_->drafts.empty());
  EXPECT_FALSE(ok("get_task", "{" + PT(t) + "}").find("tracker") != nullptr &&
               !ok("get_task", "{" + PT(t) + "}").find("tracker")->is_null());
}

}  // namespace
}  // namespace calvorine_test
