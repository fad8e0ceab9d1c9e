// The state mapping of a tracker connection (choosing a state from an issue, the patch that puts an
// issue into a state, managed and excluded labels, its JSON form), the issue snapshot (built from an
// issue, read from what the registry keeps) and the ids of events taken in from a tracker.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"
#include "tracker_records/mapping.h"
#include "tracker/snapshot.h"
#include "tracker_records/tracker.h"

namespace calvorine_test {
namespace {

namespace json = calvorine_core::json;
namespace tmapping = calvorine_lib::tracker::mapping;
namespace tsnapshot = calvorine_lib::tracker::snapshot;
using calvorine_core::domain::Priority;
using calvorine_core::domain::TaskState;
using calvorine_lib::tracker::RemoteIssue;
using calvorine_lib::tracker::TrackerRef;
using calvorine_lib::tracker::fields::Carried;
using Strings = std::vector<std::string>;

TEST(TrackerMapping, StateFromIssueWithTheDefaultTable) {
  const auto m = tmapping::TrackerMapping::defaults();
  struct Case {
    bool open;
    Strings labels;
    TaskState present;
    // Empty means the task is left as it is, either because no single entry wins or because the
    // winner is the state the task already has.
    std::optional<TaskState> want;
  };
  const std::vector<Case> cases{
      // backlog and todo both score 0: a tie leaves the task alone.
      {true, {}, TaskState::InReview, std::nullopt},
      {true, {"bug"}, TaskState::InReview, std::nullopt},
      {true, {"  In PROGRESS\t"}, TaskState::Todo, TaskState::InProgress},
      {true, {"in progress"}, TaskState::InProgress, std::nullopt},
      {true, {"in progress", "blocked"}, TaskState::Todo, std::nullopt},
      {false, {}, TaskState::InProgress, TaskState::Done},
      {false, {"wontfix"}, TaskState::Done, TaskState::Canceled},
      {false, {"in progress"}, TaskState::InProgress, TaskState::Done},
      {true, {"on hold", "bug"}, TaskState::Backlog, TaskState::OnHold},
      {false, {}, TaskState::Done, std::nullopt},
  };
  for (const auto& c : cases) {
    // The labels go into the failure message as JSON so that stray blanks and tabs in them can be
    // seen.
    EXPECT_EQ(m.state_from_issue(c.open, c.labels, c.present), c.want)
        << "open " << c.open << " labels " << json::to_text(c.labels);
  }
}

// A StatePatch holds, in order, whether the issue is to be open, the labels to add and the labels
// to remove.
TEST(TrackerMapping, PatchForState) {
  const auto m = tmapping::TrackerMapping::defaults();
  // Planning and ChangesRequested have no entry in the default table, so there is no patch at all,
  // and the "in progress" label already on the issue is not taken off.
  EXPECT_EQ(m.patch_for_state(TaskState::Planning, {"in progress"}), std::nullopt);
  EXPECT_EQ(m.patch_for_state(TaskState::ChangesRequested, {}), std::nullopt);
  // The label to remove is given in the issue's own spelling, "In Progress", not the table's.
  // "bug" belongs to no entry and is left alone.
  EXPECT_EQ(m.patch_for_state(TaskState::InReview, {"bug", "In Progress"}),
            (tmapping::StatePatch{true, {"in review"}, {"In Progress"}}));
  EXPECT_EQ(m.patch_for_state(TaskState::Done, {"blocked", "bug"}), (tmapping::StatePatch{false, {}, {"blocked"}}));
  // A state with an entry but no labels still yields a patch, one that only says open. This
  // differs from the empty result for a state without an entry.
  EXPECT_EQ(m.patch_for_state(TaskState::Todo, {}), (tmapping::StatePatch{true, {}, {}}));
  // A label already there in another spelling is not added again; a blank issue label stays.
  EXPECT_EQ(m.patch_for_state(TaskState::InProgress, {" IN progress ", " "}), (tmapping::StatePatch{true, {}, {}}));
}

TEST(TrackerMapping, LabelsOfTargetsAndExclusions) {
  tmapping::TrackerMapping m;
  // Padding and a blank label are put in on purpose: the blank must never be added to an issue or
  // counted as managed, and "Blocked" must lose its spaces.
  m.entries["needs_attention"] = tmapping::StateTarget{true, {"  Blocked  ", " "}};
  m.entries["Stale"] = tmapping::StateTarget{true, {"stale"}};  // names no state
  // "blocked" is both excluded and the label of a state, which lets the checks below show that the
  // two roles do not affect each other.
  m.excluded_labels = {" ", "Internal", "blocked"};

  // Managed labels come out trimmed and lower-cased, including the one from the entry that names
  // no state.
  EXPECT_EQ(m.managed_labels(), (Strings{"blocked", "stale"}));
  // A label to add is trimmed but keeps the capitals of the table, unlike the lower-cased form
  // used for comparing.
  EXPECT_EQ(m.patch_for_state(TaskState::NeedsAttention, {}), (tmapping::StatePatch{true, {"Blocked"}, {}}));
  // The entry that names no state is never chosen, yet its label is removed by other patches.
  EXPECT_EQ(m.state_from_issue(true, {"stale"}, TaskState::Todo), std::nullopt);
  m.entries["todo"] = tmapping::StateTarget{true, {}};
  EXPECT_EQ(m.patch_for_state(TaskState::Todo, {"Stale", "bug"}), (tmapping::StatePatch{true, {}, {"Stale"}}));
  // Exclusion plays no part in states: an excluded state label still matches.
  EXPECT_EQ(m.state_from_issue(true, {"blocked"}, TaskState::Todo), TaskState::NeedsAttention);

  // The argument is normalised as well as the stored label. A blank never matches, even though the
  // exclusion list itself holds one.
  EXPECT_TRUE(m.is_excluded(" INTERNAL"));
  EXPECT_FALSE(m.is_excluded(" "));
  EXPECT_FALSE(m.is_excluded("external"));
  EXPECT_TRUE(m.is_managed("BLOCKED "));
  EXPECT_FALSE(m.is_managed(""));
  // Only ASCII letters fold.
  m.excluded_labels = {"\u00c9T\u00c9"};
  // The T folds to t but the accented letters do not, so the two spellings remain different
  // labels.
  EXPECT_FALSE(m.is_excluded("\u00e9t\u00e9"));
}

TEST(TrackerMapping, Json) {
  // The pieces join into one line compared byte for byte, so member order, the sorted state names
  // and the lack of an "excludedLabels" member are all part of the check.
  const std::string default_text =
      R"({"entries":{"backlog":{"open":true,"labels":[]},"canceled":{"open":false,"labels":["wontfix"]},)"
      R"("done":{"open":false,"labels":[]},"in_progress":{"open":true,"labels":["in progress"]},)"
      R"("in_review":{"open":true,"labels":["in review"]},"needs_attention":{"open":true,"labels":["blocked"]},)"
      R"("on_hold":{"open":true,"labels":["on hold"]},"todo":{"open":true,"labels":[]}},)"
      R"("fields":{"priorityField":"Priority","priorityOptions":{"high":"High","low":"Low","medium":"Medium",)"
      R"("urgent":"Urgent"},"dueDateField":"Due date"}})";
  EXPECT_EQ(json::to_text(tmapping::TrackerMapping::defaults()), default_text);
  EXPECT_EQ(*json::from_text<tmapping::TrackerMapping>(default_text), tmapping::TrackerMapping::defaults());

  // "{}" has no entries at all, not the default table.
  const auto empty = json::from_text<tmapping::TrackerMapping>("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries.empty());
  // The default table would answer Done here, which is how this check tells an empty table from
  // the default one.
  EXPECT_EQ(empty->state_from_issue(false, {}, TaskState::Todo), std::nullopt);
  EXPECT_EQ(empty->patch_for_state(TaskState::Done, {}), std::nullopt);

  // A state repeated inside "entries" is accepted and the last one counts, whereas "entries"
  // itself given twice is refused below. The unknown member "extra" is ignored.
  const auto later = json::from_text<tmapping::TrackerMapping>(
      R"({"entries":{"done":{"open":true},"done":{"open":false,"labels":["x"]}},"excludedLabels":["a"],"extra":1})");
  ASSERT_TRUE(later) << later.error().message();
  EXPECT_EQ(later->entries.at("done"), (tmapping::StateTarget{false, {"x"}}));
  EXPECT_NE(json::to_text(*later).find(R"("excludedLabels":["a"])"), std::string::npos);

  // Both types can also be read from arrays, with members by position: the mapping starts with its
  // entries, and a target is open followed by labels. Members missing after the entries are
  // allowed.
  const auto by_position = json::from_text<tmapping::TrackerMapping>(R"([{"todo":[true,["t"]]}])");
  ASSERT_TRUE(by_position) << by_position.error().message();
  EXPECT_EQ(by_position->entries.at("todo"), (tmapping::StateTarget{true, {"t"}}));

  struct Bad {
    std::string text;
    std::string message_part;
  };
  // Each part needs to appear somewhere in the error message. The empty part is found in any text,
  // so the last row checks only that reading fails.
  const std::vector<Bad> bad{
      {R"({"entries":{"todo":{"labels":[]}}})", "missing field `open`"},
      {R"({"entries":{},"entries":{}})", "duplicate field `entries`"},
      {R"({"entries":{"todo":[]}})", "StateTarget"},
      {R"({"entries":[]})", "a map"},
      {R"("x")", "struct TrackerMapping"},
      {R"([{},{},[],1])", ""},  // longer than its members
  };
  for (const auto& b : bad) {
    const auto read = json::from_text<tmapping::TrackerMapping>(b.text);
    ASSERT_FALSE(read) << b.text;
    EXPECT_NE(read.error().message().find(b.message_part), std::string::npos) << b.text << ": " << read.error().message();
  }
  // What the registry holds and cannot read is the default table.
  EXPECT_EQ(tmapping::TrackerMapping::from_stored(json::Value("nonsense")), tmapping::TrackerMapping::defaults());
}

// The text is split at the first colon, so "feedback:localhost:8080" keeps its port in the
// reference. The kind is trimmed and lower-cased, the reference only trimmed. A missing colon, a
// blank reference or an unknown kind gives no reference.
TEST(TrackerRefs, ParseAndName) {
  struct Case {
    std::string text;
    std::optional<std::string> canonical;
  };
  const std::vector<Case> cases{
      {"  GitHub : acme/app ", "github:acme/app"},
      {"feedback:localhost:8080", "feedback:localhost:8080"},
      {"FEEDBACK: x", "feedback:x"},
      {"github:   ", std::nullopt},
      {"github", std::nullopt},
      {"gitlab:acme/app", std::nullopt},
      {":acme/app", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto ref = TrackerRef::parse(c.text);
    EXPECT_EQ(ref ? std::optional(ref->text()) : std::nullopt, c.canonical) << c.text;
  }
  const auto fb = *TrackerRef::parse("feedback:localhost:8080");
  EXPECT_EQ(fb.reference, "localhost:8080");
  EXPECT_EQ(fb.replica_id(), "tracker:feedback:localhost:8080");
  EXPECT_EQ(calvorine_lib::tracker::tracker_label(*TrackerRef::parse("github:acme/app")), "GitHub \u00b7 acme/app");
}

TEST(TrackerSnapshot, OfAnIssue) {
  RemoteIssue issue;
  issue.title = " Title ";
  issue.body = "body";
  issue.open = true;
  // Labels and assignees are trimmed, lower-cased, freed of blanks and reduced to one of each: "
  // Docs" and "docs" become a single "docs". The title, by contrast, keeps its spaces.
  issue.labels = {" Docs", "docs", "", "Feature "};
  issue.assignees = {"Ann", " ann", "bo"};
  // Absent and empty are different answers, and the second snapshot below depends on it: one says
  // nothing about the field, the other says it holds no value.
  issue.fields.priority = Carried<Priority>::of_absent();
  issue.fields.due_date = Carried<std::string>::of_empty();

  // Without an earlier snapshot there is nothing to fall back on, so an absent priority stays
  // absent and the time stays 0.
  const tsnapshot::Snapshot first = tsnapshot::Snapshot::of(issue, nullptr);
  EXPECT_EQ(first.title, " Title ");
  EXPECT_EQ(first.labels, (Strings{"docs", "feature"}));
  EXPECT_EQ(first.assignees, (Strings{"ann", "bo"}));
  EXPECT_EQ(first.updated_at, 0);
  EXPECT_TRUE(first.fields.priority.is_absent());

  // These are values the issue does not supply, so each one found in the next snapshot must have
  // been carried over from here.
  tsnapshot::Snapshot previous;
  previous.fields.priority = Carried<Priority>::of(Priority::Urgent);
  previous.fields.due_date = Carried<std::string>::of("2024-05-01");
  previous.local_assignee = "Dana";
  previous.updated_at = 77;
  previous.seen_comments = {"c1"};
  previous.pushed_comments = {{"l1", "r1"}};
  const tsnapshot::Snapshot next = tsnapshot::Snapshot::of(issue, &previous);
  EXPECT_EQ(next.fields.priority, Carried<Priority>::of(Priority::Urgent));  // absent keeps what was seen
  EXPECT_TRUE(next.fields.due_date.is_empty());                              // empty replaces it
  // The issue has no update time yet, so the earlier 77 is kept; once it is set to 90 below, that
  // is used instead.
  EXPECT_EQ(next.updated_at, 77);
  EXPECT_EQ(next.local_assignee, "Dana");
  EXPECT_EQ(next.seen_comments, previous.seen_comments);
  EXPECT_EQ(next.pushed_comments, previous.pushed_comments);
  issue.updated_at = 90;
  EXPECT_EQ(tsnapshot::Snapshot::of(issue, &previous).updated_at, 90);
}

TEST(TrackerSnapshot, Json) {
  tsnapshot::Snapshot s;
  s.title = "t";
  s.open = true;
  s.labels = {"a"};
  s.fields.priority = Carried<Priority>::of(Priority::High);
  // Both collections are filled out of order to show that the text comes out sorted, whatever the
  // order of insertion.
  s.seen_comments = {"z", "b"};
  s.pushed_comments = {{"l2", "r2"}, {"l1", "r1"}};
  const std::string text = json::to_text(s);
  EXPECT_EQ(text,
            R"({"title":"t","body":"","open":true,"labels":["a"],"assignees":[],)"
            R"("fields":{"priority":{"value":"high"},"dueDate":"absent"},"localAssignee":null,"updatedAt":0,)"
            R"("seenComments":["b","z"],"pushedComments":{"l1":"r1","l2":"r2"}})");
  EXPECT_EQ(*json::from_text<tsnapshot::Snapshot>(text), s);

  // Title, body and open are required; every other member may be left out and then reads as empty,
  // absent or null.
  const auto minimal = json::from_text<tsnapshot::Snapshot>(R"({"title":"a","body":"b","open":false})");
  ASSERT_TRUE(minimal) << minimal.error().message();
  EXPECT_TRUE(minimal->labels.empty());
  EXPECT_TRUE(minimal->fields.priority.is_absent() && minimal->fields.due_date.is_absent());
  EXPECT_EQ(minimal->local_assignee, std::nullopt);
  EXPECT_TRUE(minimal->seen_comments.empty() && minimal->pushed_comments.empty());

  // The list form holds only local comment ids, so each id is read with an empty remote name.
  // Writing it again gives the map form.
  const auto older = json::from_text<tsnapshot::Snapshot>(R"({"title":"a","body":"b","open":false,"pushedComments":["x","y"]})");
  ASSERT_TRUE(older) << older.error().message();
  EXPECT_EQ(older->pushed_comments, (tsnapshot::PushedComments{{"x", ""}, {"y", ""}}));
  EXPECT_NE(json::to_text(*older).find(R"("pushedComments":{"x":"","y":""})"), std::string::npos);

  const auto by_position = json::from_text<tsnapshot::Snapshot>(R"(["a","b",true,["l"]])");
  ASSERT_TRUE(by_position) << by_position.error().message();
  EXPECT_EQ(by_position->labels, (Strings{"l"}));

  // Null is not taken as an empty "pushedComments", a priority must be in one of its written
  // forms, and the array form may stop early only after open, its third member.
  for (const std::string bad : {R"({"title":"a","body":"b","open":false,"pushedComments":null})",
                                R"({"title":"a","body":"b"})", R"({"title":"a","body":"b","open":true,"open":true})",
                                R"({"title":"a","body":"b","open":true,"fields":{"priority":"maybe"}})",
                                R"(["a","b"])"}) {
    EXPECT_FALSE(json::from_text<tsnapshot::Snapshot>(bad)) << bad;
  }
  // What the registry holds and cannot read is no snapshot.
  EXPECT_FALSE(tsnapshot::Snapshot::from_stored(*json::parse(R"({"title":"a","body":"b","pushedComments":["x"]})")));
  // The only difference that matters from the text above is "open": without it the stored value is
  // dropped whole, with no default put in its place.
  EXPECT_TRUE(tsnapshot::Snapshot::from_stored(*json::parse(R"({"title":"a","body":"b","open":true})")));
  const auto null_pushed =
      json::from_text<tsnapshot::Snapshot>(R"({"title":"a","body":"b","open":false,"pushedComments":null})");
  ASSERT_FALSE(null_pushed);
  EXPECT_NE(null_pushed.error().message().find("a map of local comment id to remote name, or a list of local comment ids"),
            std::string::npos)
      << null_pushed.error().message();
}

TEST(TrackerSnapshot, EventIds) {
  // An id is "trk-" and 32 lower-case hex digits, 4 + 32 = 36 characters, which is 128 bits. It
  // depends on nothing but the four arguments, so the same change always gets the same id, and one
  // millisecond or another change name gives a different one.
  const std::string id = tsnapshot::tracker_event_id("github:acme/app", "12", "title", 1700000000000);
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id.substr(0, 4), "trk-");
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 4), std::string::npos);
  EXPECT_EQ(id, tsnapshot::tracker_event_id("github:acme/app", "12", "title", 1700000000000));
  EXPECT_NE(id, tsnapshot::tracker_event_id("github:acme/app", "12", "title", 1700000000001));
  EXPECT_NE(id, tsnapshot::tracker_event_id("github:acme/app", "12", "body", 1700000000000));
  // 128-bit FNV-1a of "tracker|key|change|time", worked out independently of this code.
  EXPECT_EQ(id, "trk-dceb61e6682627aee68c0fe78037f53b");
  EXPECT_EQ(tsnapshot::tracker_event_id("", "", "", 0), "trk-699854dff2757277b806e9833383f9f9");
  // A negative time is hashed with its sign, as "x|y|z|-5". These fixed ids fail if the separator,
  // the order of the parts or the hash changes.
  EXPECT_EQ(tsnapshot::tracker_event_id("x", "y", "z", -5), "trk-37af97b64f659b7c9b31e65fe9cd39d0");
}

}  // namespace
}  // namespace calvorine_test
