// Pull and push planning of a linked task against its issue snapshot: which remote changes enter
// the task (the remote winning a conflict), what is written back, the comments posted and deleted,
// the draft of a promoted task, labels defined on a tracker and the snapshot after a push.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "domain/payloads/notes.h"
#include "domain/payloads/task_fields.h"
#include "json/codec.h"
#include "tracker/sync.h"

namespace calvorine_test {
namespace {

namespace json = calvorine_core::json;
namespace payload = calvorine_core::domain::payload;
namespace tsync = calvorine_lib::tracker::sync;
using calvorine_core::domain::Actor;
using calvorine_core::domain::Comment;
using calvorine_core::domain::EventPayload;
using calvorine_core::domain::Priority;
using calvorine_core::domain::Task;
using calvorine_core::domain::TaskState;
using calvorine_lib::tracker::DueDatePatch;
using calvorine_lib::tracker::IssuePatch;
using calvorine_lib::tracker::RemoteComment;
using calvorine_lib::tracker::RemoteIssue;
using calvorine_lib::tracker::TrackerRef;
using calvorine_lib::tracker::fields::Carried;
using calvorine_lib::tracker::snapshot::Snapshot;
using calvorine_lib::tracker::snapshot::tracker_event_id;
using Strings = std::vector<std::string>;

// The update time in_step gives the issue. Pulled field changes carry it as their time and it is
// part of their ids, so a fixed value lets the cases compute the expected ids.
constexpr std::int64_t kAt = 1'700'000'000'000;
const std::string kRef = "github:acme/app";

tsync::SyncContext github_context() {
  tsync::SyncContext ctx;
  ctx.tracker = *TrackerRef::parse(kRef);
  ctx.mapping = calvorine_lib::tracker::mapping::TrackerMapping::defaults();
  // Pairs a local name with its handle on the tracker. The cases rely on "zed" and "Carol Jones"
  // having no entry here.
  ctx.people.entries = {{"Alice", "alice"}, {"Bob", "bob"}};
  // Comments and field writes are both on; a case that needs one off changes its own copy. Sending
  // agents' comments is left at its default, which the Comments case shows to be off.
  ctx.comments = true;
  ctx.push_fields = true;
  return ctx;
}

// A task and an issue that agree with the snapshot: every case changes one side.
struct Linked {
  Task task;
  // The issue as the last pass recorded it, and the base of both plans: a pull compares the
  // fetched issue with it, a push compares the task with it.
  Snapshot snapshot;
  RemoteIssue issue;
};

Linked in_step() {
  Linked l;
  l.task.id = "t1";
  l.task.title = "Crash on start";
  l.task.description = "It crashes.";
  l.task.state = TaskState::InProgress;
  // Spelled "Bug" here and "bug" on the issue: the two count as the same label, so the difference
  // alone plans nothing in either direction.
  l.task.labels = {"Bug"};
  l.task.assignee = "Alice";
  l.task.priority = Priority::High;
  l.task.due_date = "2024-05-01";
  l.issue.key = "7";
  l.issue.title = l.task.title;
  l.issue.body = l.task.description;
  l.issue.open = true;
  // "in progress" is the label that shows the task's state on the issue. The mapping manages it,
  // so it is missing from the task's own labels and must not be pulled as one.
  l.issue.labels = {"bug", "in progress"};
  l.issue.assignees = {"alice"};
  l.issue.fields.priority = Carried<Priority>::of(Priority::High);
  l.issue.fields.due_date = Carried<std::string>::of("2024-05-01");
  l.issue.updated_at = kAt;
  // Taken from the finished issue, so it has to follow the lines that fill it. The two lines below
  // then set what should differ from a plain copy.
  l.snapshot = Snapshot::of(l.issue, nullptr);
  // The local name last settled with the issue's assignees. A push compares the task's assignee
  // with this name and takes only this person's handle off the issue.
  l.snapshot.local_assignee = "Alice";
  // One second before the issue's own time, so a snapshot that kept its time can be told from one
  // that took the issue's.
  l.snapshot.updated_at = kAt - 1000;
  return l;
}

// The id depends only on the tracker, the issue key, the change word and the time, so the same
// remote change gets the same id whenever it is planned.
std::string id_of(std::string_view what) { return tracker_event_id(kRef, "7", what, kAt); }

TEST(TrackerPullPlan, RemoteChangesEnterTheTask) {
  // `change` alters a pair that is in step, `want` lists the payloads expected in order, and
  // `what` has one change word for each payload, from which the expected id is built.
  struct Case {
    std::string name;
    std::function<void(Linked&)> change;
    std::vector<EventPayload> want;
    std::vector<std::string> what;  // the change words the ids are made of
  };
  const std::vector<Case> cases{
      {"nothing changed", [](Linked&) {}, {}, {}},
      {"remote title wins over a local edit",
       [](Linked& l) {
         // Both sides moved away from the snapshot's "Crash on start". The issue differs from the
         // snapshot, so its title enters the task and the local one gives way.
         l.issue.title = "Crash at launch";
         l.task.title = "Crash when starting";
       },
       {payload::TitleChanged{"Crash at launch"}},
       {"title"}},
      {"task already carries the remote title",
       [](Linked& l) { l.issue.title = l.task.title = "Same on both"; },
       {},
       {}},
      {"remote body", [](Linked& l) { l.issue.body = "Now with steps."; }, {payload::DescriptionChanged{"Now with steps."}}, {"body"}},
      {"closed remotely", [](Linked& l) { l.issue.open = false; }, {payload::StateChanged{TaskState::Done, std::nullopt}}, {"state"}},
      {"state label swapped",
       [](Linked& l) { l.issue.labels = {"bug", "In Review"}; },
       {payload::StateChanged{TaskState::InReview, std::nullopt}},
       {"state"}},
      {"state label removed: open unlabelled issue is a tie", [](Linked& l) { l.issue.labels = {"bug"}; }, {}, {}},
      {"all assignees removed",
       [](Linked& l) { l.issue.assignees = {}; },
       {payload::AssigneeChanged{std::nullopt}},
       {"assignee"}},
      {"an unmapped handle assigned",
       [](Linked& l) { l.issue.assignees = {" zed "}; },
       {payload::AssigneeChanged{"zed"}},
       {"assignee"}},
      {"mapped handle wins over an unmapped one before it",
       [](Linked& l) {
         // "zed" comes first but has no entry among the people. "BOB" matches the handle "bob"
         // regardless of case, so the task gets the local name "Bob".
         l.issue.assignees = {"zed", "BOB"};
       },
       {payload::AssigneeChanged{"Bob"}},
       {"assignee"}},
      {"a new label in the issue's spelling",
       [](Linked& l) { l.issue.labels.push_back(" Needs-Design "); },
       {payload::LabelAdded{"Needs-Design"}},
       {"label+needs-design"}},
      {"a new label the task already carries",
       [](Linked& l) {
         // New compared with the snapshot, but the task already has "design", which is the same
         // label apart from case, so no event is planned.
         l.issue.labels.push_back("Design");
         l.task.labels.push_back("design");
       },
       {},
       {}},
      {"a label removed remotely", [](Linked& l) { l.issue.labels = {"in progress"}; }, {payload::LabelRemoved{"bug"}}, {"label-bug"}},
      {"a managed label is no label event", [](Linked& l) { l.issue.labels.push_back("blocked"); }, {}, {}},
      {"priority changed remotely",
       [](Linked& l) { l.issue.fields.priority = Carried<Priority>::of(Priority::Urgent); },
       {payload::PriorityChanged{Priority::Urgent}},
       {"priority"}},
      {"priority emptied remotely",
       [](Linked& l) { l.issue.fields.priority = Carried<Priority>::of_empty(); },
       {payload::PriorityChanged{Priority::None}},
       {"priority"}},
      {"priority unreadable this time",
       [](Linked& l) { l.issue.fields.priority = Carried<Priority>::of_absent(); },
       {},
       {}},
      {"first sight of an empty priority field",
       [](Linked& l) {
         // The snapshot did not know this field before. Finding it empty is no sign that someone
         // emptied it, so the task keeps its High priority.
         l.snapshot.fields.priority = Carried<Priority>::of_absent();
         l.issue.fields.priority = Carried<Priority>::of_empty();
       },
       {},
       {}},
      {"first sight of a priority value",
       [](Linked& l) {
         // Here the field is new as well but holds High, and a value seen for the first time does
         // enter the task, which had none.
         l.snapshot.fields.priority = Carried<Priority>::of_absent();
         l.task.priority = Priority::None;
       },
       {payload::PriorityChanged{Priority::High}},
       {"priority"}},
      {"due date emptied remotely",
       [](Linked& l) { l.issue.fields.due_date = Carried<std::string>::of_empty(); },
       {payload::DueDateChanged{std::nullopt}},
       {"due_date"}},
      {"due date moved remotely to the task's own",
       [](Linked& l) {
         // The issue moved from 2024-05-01 to 2024-06-01 and the task already holds the new date,
         // so there is nothing to append.
         l.issue.fields.due_date = Carried<std::string>::of("2024-06-01");
         l.task.due_date = "2024-06-01";
       },
       {},
       {}},
      {"several rules in order",
       [](Linked& l) {
         l.issue.title = "New";
         l.issue.open = false;
         // Compared with {"bug", "in progress"} this adds "ux" and removes "bug". The state label
         // is still there, but the issue is closed, and that decides the state: Done.
         l.issue.labels = {"in progress", "ux"};
       },
       {payload::TitleChanged{"New"}, payload::StateChanged{TaskState::Done, std::nullopt}, payload::LabelAdded{"ux"},
        payload::LabelRemoved{"bug"}},
       {"title", "state", "label+ux", "label-bug"}},
  };
  const auto ctx = github_context();
  for (const auto& c : cases) {
    Linked l = in_step();
    c.change(l);
    const auto plan = tsync::plan_pull(ctx, l.task, l.snapshot, l.issue);
    // Fatal on purpose: the loop below indexes the planned events by the expected ones and would
    // run past the end if fewer were planned.
    ASSERT_EQ(plan.events.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(plan.events[i].payload, c.want[i]) << c.name << " #" << i;
      EXPECT_EQ(plan.events[i].id, id_of(c.what[i])) << c.name << " #" << i;
      EXPECT_EQ(plan.events[i].at, kAt) << c.name;
      // All events of one pull share the issue's time, so the counter keeps them in order. In the
      // last case the title gets 0, the state 1, the added label 2 and the removed label 3.
      EXPECT_EQ(plan.events[i].counter, i) << c.name;
    }
    // The new snapshot is the issue as fetched, so an unchanged second pull plans nothing.
    EXPECT_EQ(plan.snapshot.title, l.issue.title) << c.name;
    // The task is still the one from before the events. The second plan is empty all the same,
    // because changes are found by comparing the issue with the snapshot, not with the task.
    EXPECT_TRUE(tsync::plan_pull(ctx, l.task, plan.snapshot, l.issue).events.empty()) << c.name;
  }
}

TEST(TrackerPullPlan, AssigneeBookkeeping) {
  const auto ctx = github_context();
  Linked l = in_step();
  l.issue.assignees = {};
  // With every assignee gone the task's assignee is cleared, and the record follows it to no name.
  EXPECT_EQ(tsync::plan_pull(ctx, l.task, l.snapshot, l.issue).snapshot.local_assignee, std::nullopt);
  // The issue's assignees changed but still name the task's assignee: the record is left as it was.
  l = in_step();
  // A name that fits neither side, so a record left alone can be told from one rewritten to
  // "Alice".
  l.snapshot.local_assignee = "Someone";
  // The list differs from the snapshot's, but "Alice" still matches the handle "alice" regardless
  // of case, so the task's assignee stands and no event is planned.
  l.issue.assignees = {"Alice", "zed"};
  l.task.assignee = "Alice";
  const auto plan = tsync::plan_pull(ctx, l.task, l.snapshot, l.issue);
  EXPECT_TRUE(plan.events.empty());
  EXPECT_EQ(plan.snapshot.local_assignee, "Someone");
}

TEST(TrackerPullPlan, WithoutAnUpdateTimeOnlyCommentsArePulled) {
  Linked l = in_step();
  // Field events are stamped with the issue's update time. Without one the changed title plans no
  // event, while a comment that has its own time can still be pulled.
  l.issue.updated_at = std::nullopt;
  l.issue.title = "Changed";
  // c1 has its own time, 5. c2 has none, and the issue has none to lend it, so c2 is not pulled.
  // It is still recorded as seen, by its id alone since its address is empty.
  l.issue.comments = {RemoteComment{"c1", "https://x/issues/7#issuecomment-1", "hi", "  dana ", 5},
                      RemoteComment{"c2", "", "no time", "", std::nullopt}};
  const auto plan = tsync::plan_pull(github_context(), l.task, l.snapshot, l.issue);
  ASSERT_EQ(plan.events.size(), 1u);
  const std::string id = tracker_event_id(kRef, "7", "comment:c1", 5);
  // The author's name is trimmed and put in a line above the text, because the comment enters the
  // task through the tracker and not under a local name. The payload and its event share one id.
  EXPECT_EQ(plan.events[0].payload, EventPayload(payload::CommentAdded{id, "*@dana on GitHub*\n\nhi", std::nullopt}));
  EXPECT_EQ(plan.events[0].id, id);
  EXPECT_EQ(plan.events[0].at, 5);
  EXPECT_EQ(plan.snapshot.title, "Changed");
  // With no time on the issue the snapshot keeps the one it had.
  EXPECT_EQ(plan.snapshot.updated_at, l.snapshot.updated_at);
  // Every comment is seen, pulled or not.
  EXPECT_EQ(plan.snapshot.seen_comments,
            (calvorine_lib::tracker::snapshot::CommentIds{"c1", "c2", "https://x/issues/7#issuecomment-1"}));
}

TEST(TrackerPullPlan, CommentsAlreadySeenOrSwitchedOff) {
  Linked l = in_step();
  // Both entries are addresses. What counts for a match is the part from "#" on, so a comment is
  // recognised even when the rest of its address has changed.
  l.snapshot.seen_comments = {"https://x/issues/7#issuecomment-1", "https://old/7#c9"};
  // The first two match a seen anchor, by id and by address. The third has no id to build an event
  // from. Only c11 is pulled: its blank author gives no heading line, and its missing time is
  // replaced by the issue's.
  l.issue.comments = {
      RemoteComment{"#issuecomment-1", "https://y/other#issuecomment-1", "seen by its anchor", "a", kAt},
      RemoteComment{"new-id", "https://x/issues/7#c9", "seen by its address", "a", kAt},
      RemoteComment{"", "https://x/issues/7#c10", "no id", "a", kAt},
      RemoteComment{"c11", "", "plain", " ", std::nullopt},
  };
  auto ctx = github_context();
  auto plan = tsync::plan_pull(ctx, l.task, l.snapshot, l.issue);
  ASSERT_EQ(plan.events.size(), 1u);
  // Built with the issue's time, which stands in for the one c11 lacks.
  const std::string id = tracker_event_id(kRef, "7", "comment:c11", kAt);
  EXPECT_EQ(plan.events[0].payload, EventPayload(payload::CommentAdded{id, "plain", std::nullopt}));

  // Switching comments off stops the events but not the record of what was seen, so switching them
  // on later does not bring in the old ones.
  ctx.comments = false;
  plan = tsync::plan_pull(ctx, l.task, l.snapshot, l.issue);
  EXPECT_TRUE(plan.events.empty());
  EXPECT_TRUE(plan.snapshot.seen_comments.contains("c11"));  // never pulled later either
}

Comment comment(std::string id, std::string body, Actor author, bool deleted = false) {
  Comment c;
  c.id = std::move(id);
  c.body = std::move(body);
  c.author = std::move(author);
  // A set time is what marks a comment as withdrawn; these cases check no particular value.
  if (deleted) c.deleted_at = 1;
  return c;
}

TEST(TrackerPushPlan, LocalChangesBecomeOnePatch) {
  struct Case {
    std::string name;
    std::function<void(Linked&)> change;
    // Starts from an empty patch and sets only what should be sent. Since whole patches are
    // compared, a field the plan sets without need fails the case too.
    std::function<void(IssuePatch&)> want;
    // False when the task's assignee could not be expressed on the tracker. The new name must then
    // not be recorded as settled.
    bool settled = true;
  };
  const std::vector<Case> cases{
      {"nothing changed", [](Linked&) {}, [](IssuePatch&) {}},
      {"title edited", [](Linked& l) { l.task.title = "Better"; }, [](IssuePatch& p) { p.title = "Better"; }},
      {"description edited", [](Linked& l) { l.task.description = ""; }, [](IssuePatch& p) { p.body = ""; }},
      {"moved to done",
       [](Linked& l) { l.task.state = TaskState::Done; },
       [](IssuePatch& p) {
         // Done is shown by closing the issue. The old state's label goes, and no label takes its
         // place.
         p.open = false;
         p.remove_labels = {"in progress"};
       }},
      {"moved to in review",
       [](Linked& l) { l.task.state = TaskState::InReview; },
       [](IssuePatch& p) {
         // The issue stays open, so the state is shown by swapping one state label for the other.
         p.add_labels = {"in review"};
         p.remove_labels = {"in progress"};
       }},
      {"planning has no entry", [](Linked& l) { l.task.state = TaskState::Planning; }, [](IssuePatch&) {}},
      {"assignee changed to a mapped person",
       [](Linked& l) { l.task.assignee = "Bob"; },
       [](IssuePatch& p) {
         // "Bob" is sent as his handle. "alice" is removed because she is the recorded local
         // assignee, not because she is on the issue.
         p.add_assignees = {"bob"};
         p.remove_assignees = {"alice"};
       }},
      {"assignee cleared", [](Linked& l) { l.task.assignee = std::nullopt; }, [](IssuePatch& p) { p.remove_assignees = {"alice"}; }},
      {"assignee without a handle", [](Linked& l) { l.task.assignee = "Carol Jones"; }, [](IssuePatch&) {}, false},
      {"someone else's assignee on the issue stays",
       [](Linked& l) {
         // "zed" was not recorded from the task, so the push leaves that handle alone and replaces
         // only "alice".
         l.snapshot.assignees = {"alice", "zed"};
         l.task.assignee = "Bob";
       },
       [](IssuePatch& p) {
         p.add_assignees = {"bob"};
         p.remove_assignees = {"alice"};
       }},
      {"recorded handle no longer on the issue",
       [](Linked& l) {
         // The record still says "Alice", but her handle is already off the issue. There is
         // nothing to remove and the patch stays empty.
         l.snapshot.assignees = {};
         l.task.assignee = std::nullopt;
       },
       [](IssuePatch&) {}},
      {"labels added and removed, state labels first",
       [](Linked& l) {
         // An added label goes out in the task's spelling, a removed one in the snapshot's. In
         // both lists the state's label comes first: "on hold" before "UX Review", "in progress"
         // before "bug".
         l.task.labels = {"UX Review"};
         l.task.state = TaskState::OnHold;
       },
       [](IssuePatch& p) {
         p.add_labels = {"on hold", "UX Review"};
         p.remove_labels = {"in progress", "bug"};
       }},
      {"priority changed", [](Linked& l) { l.task.priority = Priority::None; }, [](IssuePatch& p) { p.priority = Priority::None; }},
      {"priority the tracker does not carry",
       [](Linked& l) {
         // An absent field means the tracker is not known to carry it, so the local Urgent is not
         // sent. An empty field would be written to.
         l.snapshot.fields.priority = Carried<Priority>::of_absent();
         l.task.priority = Priority::Urgent;
       },
       [](IssuePatch&) {}},
      {"due date cleared", [](Linked& l) { l.task.due_date = std::nullopt; }, [](IssuePatch& p) { p.due_date = DueDatePatch::clear(); }},
      {"due date moved",
       [](Linked& l) { l.task.due_date = "2024-07-01"; },
       [](IssuePatch& p) { p.due_date = DueDatePatch::set("2024-07-01"); }},
      {"empty due field and no local date",
       [](Linked& l) {
         // Empty and no local date already agree, so no clearing is sent. With a local date, as in
         // the next case, the same empty field is filled.
         l.snapshot.fields.due_date = Carried<std::string>::of_empty();
         l.task.due_date = std::nullopt;
       },
       [](IssuePatch&) {}},
      {"empty due field and a local date",
       [](Linked& l) { l.snapshot.fields.due_date = Carried<std::string>::of_empty(); },
       [](IssuePatch& p) { p.due_date = DueDatePatch::set("2024-05-01"); }},
  };
  const auto ctx = github_context();
  for (const auto& c : cases) {
    Linked l = in_step();
    c.change(l);
    // Planning needs only the task and the snapshot. The fetched issue plays no part, so the
    // snapshot has to be up to date before a push is planned.
    const auto plan = tsync::plan_push(ctx, l.task, l.snapshot);
    IssuePatch want;
    c.want(want);
    EXPECT_EQ(plan.patch, want) << c.name;
    EXPECT_EQ(plan.assignee_settled, c.settled) << c.name;
    EXPECT_TRUE(plan.comments.empty() && plan.deletions.empty()) << c.name;
  }
}

TEST(TrackerPushPlan, ATrackerWithoutFieldWritesIsOnlyOpenedAndClosed) {
  auto ctx = github_context();
  // Without field writes only the open or closed state may be sent. The title, the assignee and
  // even the removal of the "in progress" label are left out of the patch.
  ctx.push_fields = false;
  ctx.comments = false;
  Linked l = in_step();
  l.task.state = TaskState::Done;
  l.task.title = "Renamed";
  l.task.assignee = "Bob";
  l.task.comments = {comment("l1", "note", Actor::user())};
  const auto plan = tsync::plan_push(ctx, l.task, l.snapshot);
  IssuePatch want;
  want.open = false;
  EXPECT_EQ(plan.patch, want);
  // Bob was not sent, so the assignee stays unsettled although he has a handle.
  EXPECT_FALSE(plan.assignee_settled);
  EXPECT_TRUE(plan.comments.empty());
}

TEST(TrackerPushPlan, Comments) {
  auto ctx = github_context();
  Linked l = in_step();
  // Maps a local comment's id to the address it was posted at. An empty address, as for
  // "old-form", records that it went out but not where.
  l.snapshot.pushed_comments = {{"posted", "https://x/1#c1"}, {"old-form", ""}, {"gone", "https://x/1#c2"}};
  l.task.comments = {
      comment("posted", "already there", Actor::user()),
      comment("mine", "please look", Actor::user()),
      comment("blank", "  \n ", Actor::user()),
      comment("agent", "found it", Actor::agent("session:1")),
      comment("system", "moved", Actor::system()),
      comment("pulled", "from the issue", Actor::tracker(kRef)),
      comment("gone", "withdrawn", Actor::user(), true),
      comment("old-form", "withdrawn, posted by an older version", Actor::user(), true),
      comment("never", "deleted before it went out", Actor::user(), true),
  };
  auto plan = tsync::plan_push(ctx, l.task, l.snapshot);
  // "posted" is already recorded, "blank" is only white space, and "agent" waits for its switch.
  // "pulled" came from the issue and would be echoed back to it. That leaves "mine".
  EXPECT_EQ(plan.comments, (std::vector<tsync::PendingComment>{{"mine", "please look"}}));
  // A deletion needs an address. "old-form" has an empty one and "never" was not posted at all, so
  // only "gone" can be removed from the issue.
  EXPECT_EQ(plan.deletions, (std::vector<tsync::PendingCommentDeletion>{{"gone", "https://x/1#c2"}}));
  EXPECT_FALSE(plan.is_empty());

  // The agent's comment now goes out too, in the task's order. System and tracker comments still
  // stay behind.
  ctx.push_agent_comments = true;
  plan = tsync::plan_push(ctx, l.task, l.snapshot);
  EXPECT_EQ(plan.comments, (std::vector<tsync::PendingComment>{{"mine", "please look"}, {"agent", "found it"}}));
}

TEST(TrackerPushPlan, AppliedPatchBringsTheSnapshotInStep) {
  const auto ctx = github_context();
  Linked l = in_step();
  l.task.title = "Renamed";
  l.task.state = TaskState::Canceled;
  l.task.labels = {"Docs"};
  l.task.assignee = "Bob";
  l.task.priority = Priority::None;
  l.task.due_date = std::nullopt;
  auto plan = tsync::plan_push(ctx, l.task, l.snapshot);
  tsync::apply_to_snapshot(l.snapshot, plan);
  EXPECT_EQ(l.snapshot.title, "Renamed");
  EXPECT_FALSE(l.snapshot.open);
  // Canceled closes the issue and adds "wontfix"; "bug" and "in progress" are removed and "Docs"
  // is added. The snapshot keeps its labels in lower case and sorted, whatever order the patch
  // had.
  EXPECT_EQ(l.snapshot.labels, (Strings{"docs", "wontfix"}));
  EXPECT_EQ(l.snapshot.assignees, (Strings{"bob"}));
  // Sending no priority leaves the field empty, not absent: the tracker still carries it, so a
  // later local priority will be sent.
  EXPECT_TRUE(l.snapshot.fields.priority.is_empty());
  EXPECT_TRUE(l.snapshot.fields.due_date.is_empty());
  l.snapshot.local_assignee = l.task.assignee;  // what reconcile records once assignees are settled
  EXPECT_TRUE(tsync::plan_push(ctx, l.task, l.snapshot).is_empty());

  // A field the tracker does not carry stays unknown after a push.
  Snapshot s;
  IssuePatch p;
  p.priority = Priority::High;
  // The date is trimmed when the patch is built, and text that is only blanks means clearing the
  // date.
  p.due_date = DueDatePatch::set(" 2024-01-02 ");
  // A plan made by hand: the patch, no comments, no deletions and an unsettled assignee. The new
  // snapshot has both fields absent, and applying values must not make them look carried.
  tsync::apply_to_snapshot(s, tsync::PushPlan{p, {}, {}, false});
  EXPECT_TRUE(s.fields.priority.is_absent() && s.fields.due_date.is_absent());
  EXPECT_EQ(p.due_date.date, "2024-01-02");
  EXPECT_EQ(DueDatePatch::set("  "), DueDatePatch::clear());
}

TEST(TrackerPushPlan, DraftOfAPromotedTask) {
  auto ctx = github_context();
  // Excluded labels are matched without regard to case, so this also keeps the task's "Internal"
  // off the issue.
  ctx.mapping.excluded_labels = {"internal"};
  Task task;
  task.title = "Add export";
  task.description = "CSV please";
  task.state = TaskState::InProgress;
  // The blank label, the managed "in progress" and the excluded "Internal" are dropped. "Feature"
  // and "UX" keep their spelling, and the label of the task's state is added after them.
  task.labels = {"Feature", " ", "in progress", "Internal", "UX"};
  task.assignee = "Bob";
  task.priority = Priority::Medium;
  task.due_date = "2024-09-09";
  auto draft = tsync::draft_for(ctx, task);
  EXPECT_EQ(draft.title, "Add export");
  EXPECT_EQ(draft.body, "CSV please");
  EXPECT_EQ(draft.labels, (Strings{"Feature", "UX", "in progress"}));
  EXPECT_EQ(draft.assignees, (Strings{"bob"}));
  EXPECT_EQ(draft.due_date, "2024-09-09");
  EXPECT_EQ(draft.priority, Priority::Medium);
  // A name without a handle is left out of the draft and does not stop it. Planning has no label
  // in the mapping, so only the task's own labels remain.
  task.assignee = "Carol Jones";
  task.state = TaskState::Planning;
  draft = tsync::draft_for(ctx, task);
  EXPECT_TRUE(draft.assignees.empty());
  EXPECT_EQ(draft.labels, (Strings{"Feature", "UX"}));
}

TEST(TrackerSyncLabels, UnmanagedAndOriginalCase) {
  auto mapping = calvorine_lib::tracker::mapping::TrackerMapping::defaults();
  mapping.excluded_labels = {"Internal"};
  // Labels are trimmed and put in lower case; blank, managed and excluded ones are dropped.
  // Duplicates are kept: " Bug" and "bug" give "bug" twice.
  EXPECT_EQ(tsync::unmanaged({" Bug", "blocked", "", "INTERNAL", "bug", "Ux "}, mapping), (Strings{"bug", "bug", "ux"}));
  // Finds the first spelling that matches the lower-case name and returns it trimmed. With no
  // match the name itself is the answer.
  EXPECT_EQ(tsync::original_case({"x", "  Needs-Design "}, "needs-design"), "Needs-Design");
  EXPECT_EQ(tsync::original_case({"x"}, "y"), "y");
  // An address is also known by its anchor, "#" included, so any address with that anchor is held.
  // An id without "#" has to match as a whole, which is why "issuecomment-5" is not found.
  const auto seen = tsync::SeenComments::of({"https://x/1#issuecomment-5", "plain"});
  EXPECT_TRUE(seen.holds("#issuecomment-5"));
  EXPECT_TRUE(seen.holds("https://elsewhere/2#issuecomment-5"));
  EXPECT_TRUE(seen.holds("plain"));
  EXPECT_FALSE(seen.holds("issuecomment-5"));
}

// A tracker that answers from one issue and records what was asked of it.
class ScriptedTracker : public calvorine_lib::tracker::Tracker {
 public:
  TrackerRef ref = *TrackerRef::parse(kRef);
  // What each fetch answers. The writing methods only record their calls and leave it unchanged,
  // so a test that wants the issue to show a push has to edit it itself.
  RemoteIssue issue;
  std::optional<std::string> fetch_error;
  Strings existing_labels;
  // Counted from zero; the default -1 matches no comment, so none is refused.
  int fail_comment_at = -1;  // the n-th comment refused
  bool refuse_deletes = false;
  // The tracker interface is const throughout, so whatever the methods record has to be mutable.
  mutable Strings calls;
  mutable std::vector<IssuePatch> applied;
  mutable std::vector<calvorine_lib::tracker::NewLabel> created;
  mutable int comments_posted = 0;

  const TrackerRef& tracker_ref() const override { return ref; }
  calvorine_lib::tracker::Capabilities capabilities() const override { return {}; }
  calvorine_lib::tracker::TrackerResult<RemoteIssue> fetch(std::string_view) const override {
    calls.push_back("fetch");
    if (fetch_error) return std::unexpected(*fetch_error);
    return issue;
  }
  calvorine_lib::tracker::TrackerResult<std::vector<RemoteIssue>> changed_since(std::int64_t) const override { return {}; }
  calvorine_lib::tracker::TrackerResult<std::vector<RemoteIssue>> search_open(std::string_view, std::uint32_t) const override {
    return {};
  }
  calvorine_lib::tracker::TrackerResult<std::vector<RemoteIssue>> search(std::string_view, std::uint32_t) const override {
    return {};
  }
  calvorine_lib::tracker::TrackerResult<Strings> missing_labels(const Strings& names) const override {
    calls.push_back("missing_labels");
    Strings out;
    for (const auto& n : names) {
      // Compares exact spelling, so the names listed as existing must be written just as the
      // reconcile asks for them.
      if (std::ranges::find(existing_labels, n) == existing_labels.end()) out.push_back(n);
    }
    return out;
  }
  calvorine_lib::tracker::TrackerResult<void> create_labels(
      const std::vector<calvorine_lib::tracker::NewLabel>& labels) const override {
    calls.push_back("create_labels");
    // Holds the labels of the latest call only, unlike `applied`, which collects every patch.
    created = labels;
    return {};
  }
  calvorine_lib::tracker::TrackerResult<RemoteIssue> create(const calvorine_lib::tracker::IssueDraft&) const override {
    return std::unexpected("not here");
  }
  calvorine_lib::tracker::TrackerResult<void> apply(std::string_view, const IssuePatch& patch) const override {
    calls.push_back("apply");
    applied.push_back(patch);
    return {};
  }
  calvorine_lib::tracker::TrackerResult<std::string> comment(std::string_view, std::string_view body) const override {
    calls.push_back("comment " + std::string(body));
    // Compares the count before this call and then raises it, refused or not. With fail_comment_at
    // 1 the first comment passes (0) and the second is refused (1). The addresses use the raised
    // count, so the first ends in 1.
    if (comments_posted++ == fail_comment_at) return std::unexpected("rate limited");
    return "https://x/issues/7#issuecomment-" + std::to_string(comments_posted);
  }
  calvorine_lib::tracker::TrackerResult<void> delete_comment(std::string_view, std::string_view ref_text) const override {
    calls.push_back("delete " + std::string(ref_text));
    // The call is logged before it is refused, so the attempt shows in `calls` either way.
    if (refuse_deletes) return std::unexpected("not allowed");
    return {};
  }
  calvorine_lib::tracker::TrackerResult<std::string> viewer() const override { return std::string("me"); }
  calvorine_lib::tracker::TrackerResult<std::optional<calvorine_lib::tracker::RemotePullRequest>> pull_request(
      std::string_view) const override {
    return std::nullopt;
  }
  calvorine_lib::tracker::TrackerResult<std::string> attachment(std::string_view,
                                                               const calvorine_lib::tracker::RemoteAttachment&) const override {
    return std::unexpected("none");
  }
  calvorine_lib::tracker::TrackerResult<void> dismiss(std::string_view) const override { return {}; }
};

// Applies appended changes to a copy of the task, as the ledger's fold would for these payloads.
struct Appender {
  Task task;
  // Collects the changes of every successful append, so after two passes it shows whether the
  // second one added anything.
  std::vector<tsync::PulledChange> seen;
  std::optional<std::string> error;
  tsync::AppendPulled fn() {
    // The function holds a pointer to this Appender, which therefore has to outlive every
    // reconcile it is given to.
    return [this](const std::vector<tsync::PulledChange>& changes) -> calvorine_lib::tracker::TrackerResult<Task> {
      // A failing append records nothing and leaves the task as it was, like a ledger write that
      // did not happen.
      if (error) return std::unexpected(*error);
      seen.insert(seen.end(), changes.begin(), changes.end());
      for (const auto& [id, at, p] : changes) {
        // Only title, description and state are folded into the task. Other payloads are recorded
        // in `seen` but do not change it, so a test that depends on them needs more here.
        if (const auto* t = p.get_if<payload::TitleChanged>()) task.title = t->title;
        if (const auto* d = p.get_if<payload::DescriptionChanged>()) task.description = d->description;
        if (const auto* st = p.get_if<payload::StateChanged>()) task.state = st->state;
      }
      // The reconcile plans its push from this returned task, which is why a title just pulled is
      // not sent back.
      return task;
    };
  }
};

TEST(TrackerReconcile, PullsThenPushesAndRecordsTheIssue) {
  const auto ctx = github_context();
  Linked l = in_step();
  l.issue.title = "Renamed remotely";  // the remote wins the title
  l.task.title = "Renamed locally";
  l.task.state = TaskState::InReview;  // a local change nobody touched remotely
  l.task.labels = {"Bug", "Perf"};
  l.task.comments = {comment("l1", "first", Actor::user()), comment("l2", "second", Actor::user())};
  ScriptedTracker tracker;
  tracker.issue = l.issue;
  // The state label is already defined on the tracker, so only "Perf" has to be created.
  tracker.existing_labels = {"in review"};
  Appender appender{l.task, {}, {}};
  // Looks up the local colour of a label that is about to be created. No value means the label has
  // none.
  const auto colour = [](std::string_view name) -> std::optional<std::string> {
    return name == "Perf" ? std::optional<std::string>("#ff0000") : std::nullopt;
  };

  auto next = tsync::reconcile(ctx, tracker, l.task, "7", l.snapshot, appender.fn(), colour);
  ASSERT_TRUE(next) << next.error();
  ASSERT_EQ(appender.seen.size(), 1u);
  EXPECT_EQ(std::get<0>(appender.seen[0]), id_of("title"));
  // in_step sets no edit time on the task, so nothing pushes the stamp past the issue's own time.
  EXPECT_EQ(std::get<1>(appender.seen[0]), (calvorine_core::domain::Hlc{kAt, 0}));
  ASSERT_EQ(tracker.applied.size(), 1u);
  IssuePatch want;
  want.add_labels = {"in review", "Perf"};
  want.remove_labels = {"in progress"};
  EXPECT_EQ(tracker.applied[0], want);  // no title: the task took the remote one first
  ASSERT_EQ(tracker.created.size(), 1u);
  EXPECT_EQ(tracker.created[0].name, "Perf");
  EXPECT_EQ(tracker.created[0].color, "#ff0000");
  EXPECT_EQ(next->title, "Renamed remotely");
  // The patch has been applied to the snapshot: "in progress" is gone, and both added labels are
  // in lower case and sorted.
  EXPECT_EQ(next->labels, (Strings{"bug", "in review", "perf"}));
  EXPECT_EQ(next->local_assignee, "Alice");
  // Each posted comment is recorded under its local id with the address the tracker answered,
  // which is what a later deletion needs.
  EXPECT_EQ(next->pushed_comments.at("l1"), "https://x/issues/7#issuecomment-1");
  EXPECT_EQ(next->pushed_comments.at("l2"), "https://x/issues/7#issuecomment-2");
  // The address of our own comment counts as seen at once, so the next fetch does not pull it back
  // into the task as a new one.
  EXPECT_TRUE(next->seen_comments.contains("https://x/issues/7#issuecomment-2"));

  // The issue now shows what the task holds: a second pass appends, applies and posts nothing.
  tracker.calls.clear();
  // The scripted apply changes nothing on the issue, so the pushed labels are set by hand here.
  // "Perf" keeps its capital to show that the comparison ignores case.
  tracker.issue.labels = {"bug", "in review", "Perf"};
  // The ids are new to the snapshot, which knows these comments only by address, so it is the
  // address that keeps them from being pulled.
  tracker.issue.comments = {RemoteComment{"IC_1", "https://x/issues/7#issuecomment-1", "first", "me", kAt + 1},
                            RemoteComment{"IC_2", "https://x/issues/7#issuecomment-2", "second", "me", kAt + 2}};
  // Uses the appender's task, which took the remote title, and the snapshot of the first pass. The
  // old `l.task` still has the local title and would send it to the issue.
  auto again = tsync::reconcile(ctx, tracker, appender.task, "7", *next, appender.fn(), colour);
  ASSERT_TRUE(again) << again.error();
  // Fetching is the only call left: with no labels to add, the tracker is not even asked which
  // ones are missing.
  EXPECT_EQ(tracker.calls, (Strings{"fetch"}));
  EXPECT_EQ(appender.seen.size(), 1u);
}

TEST(TrackerReconcile, PulledChangesSortAfterTheTasksLatestEvent) {
  // The issue's time is older than the task's last local edit: the pulled event is stamped after
  // that edit so the remote value wins in the task's history, its id still made from the issue's time.
  Linked l = in_step();
  l.issue.title = "Remote";
  // Five seconds after the issue's time. The pulled change is stamped one millisecond past the
  // later of the two: kAt + 5000 + 1.
  l.task.updated_at = kAt + 5000;
  ScriptedTracker tracker;
  tracker.issue = l.issue;
  Appender appender{l.task, {}, {}};
  ASSERT_TRUE(tsync::reconcile(github_context(), tracker, l.task, "7", l.snapshot, appender.fn(), nullptr));
  ASSERT_EQ(appender.seen.size(), 1u);
  // The id keeps the issue's time, not the moved stamp, so a later local edit does not give the
  // same remote change another id.
  EXPECT_EQ(std::get<0>(appender.seen[0]), id_of("title"));
  EXPECT_EQ(std::get<1>(appender.seen[0]), (calvorine_core::domain::Hlc{kAt + 5001, 0}));
}

TEST(TrackerReconcile, Failures) {
  const auto ctx = github_context();
  {
    Linked l = in_step();
    ScriptedTracker tracker;
    tracker.fetch_error = "HTTP 404: Not Found";
    Appender appender{l.task, {}, {}};
    auto r = tsync::reconcile(ctx, tracker, l.task, "7", l.snapshot, appender.fn(), nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "HTTP 404: Not Found");
    // The fetch comes first, so its failure leaves the ledger untouched as well.
    EXPECT_TRUE(appender.seen.empty());
  }
  {
    // The append fails: nothing is written to the issue.
    Linked l = in_step();
    l.issue.title = "Remote";
    // A change that would close the issue. The remote title has to be appended first, and when
    // that fails the push is not reached.
    l.task.state = TaskState::Done;
    ScriptedTracker tracker;
    tracker.issue = l.issue;
    Appender appender{l.task, {}, "database is locked"};
    auto r = tsync::reconcile(ctx, tracker, l.task, "7", l.snapshot, appender.fn(), nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "database is locked");
    EXPECT_TRUE(tracker.applied.empty());
  }
  {
    // The second of two comments fails to post: the error is answered, and as the snapshot is not
    // stored the next pass posts both again.
    Linked l = in_step();
    l.task.comments = {comment("l1", "first", Actor::user()), comment("l2", "second", Actor::user())};
    ScriptedTracker tracker;
    tracker.issue = l.issue;
    // Counted from zero, so this refuses the second comment after the first has gone out.
    tracker.fail_comment_at = 1;
    Appender appender{l.task, {}, {}};
    auto r = tsync::reconcile(ctx, tracker, l.task, "7", l.snapshot, appender.fn(), nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "rate limited");
    // The caller's snapshot was not changed by the failed pass, so planning from it still finds
    // both comments unposted.
    EXPECT_EQ(tsync::plan_push(ctx, l.task, l.snapshot).comments.size(), 2u);
  }
  {
    // A withdrawn comment the tracker refuses to delete stays recorded for the next pass.
    Linked l = in_step();
    l.snapshot.pushed_comments = {{"l1", "https://x/issues/7#issuecomment-9"}};
    l.task.comments = {comment("l1", "oops", Actor::user(), true)};
    ScriptedTracker tracker;
    tracker.issue = l.issue;
    tracker.refuse_deletes = true;
    Appender appender{l.task, {}, {}};
    auto r = tsync::reconcile(ctx, tracker, l.task, "7", l.snapshot, appender.fn(), nullptr);
    // A refused deletion does not fail the pass, unlike a comment that cannot be posted: the
    // snapshot is returned with the record still in it.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->pushed_comments.count("l1"), 1u);
    tracker.refuse_deletes = false;
    // Starts from the snapshot the first pass returned. The record kept there is what makes the
    // deletion come up again, and it is dropped once the tracker accepts.
    r = tsync::reconcile(ctx, tracker, l.task, "7", *r, appender.fn(), nullptr);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->pushed_comments.count("l1"), 0u);
  }
}

TEST(TrackerReconcile, DefineLabels) {
  ScriptedTracker tracker;
  tracker.existing_labels = {"a", "b"};
  // With no names there is nothing to ask, so the tracker is not called at all.
  ASSERT_TRUE(tsync::define_labels(tracker, {}, nullptr));
  EXPECT_TRUE(tracker.calls.empty());
  // All names exist already: one question, and no request to create an empty list.
  ASSERT_TRUE(tsync::define_labels(tracker, {"a", "b"}, nullptr));
  EXPECT_EQ(tracker.calls, (Strings{"missing_labels"}));
}

}  // namespace
}  // namespace calvorine_test
