/*
 * Pins down which initiative owns each event of a replayed project log. A test chains helper calls
 * to build the log, and the order of those calls is the replay order. It then asks for the history
 * of an id and compares event labels, so a wrong owner, a lost event or a changed order shows up
 * by name. Ids stay attached to their entry through merges, which is why several ids can give the
 * same history. One test drives the fold directly to see its entries and merge links, and the last
 * one checks how initiative review events are rewritten for a task.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/event.h"
#include "domain/initiative_fold.h"

namespace calvorine_core::domain {
namespace {

// A project-stream log built in replay order; each event's id is its label.
class Log {
 public:
  // Appends one event and returns the log, so that calls can be chained. All stamps derive from
  // the event's position, so they rise together and no two events share one.
  Log& add(std::string label, EventPayload payload) {
    Event e;
    e.id = std::move(label);
    e.task_id = std::string(kProjectStream);
    // Read before the push below, so the size counts only the earlier events: the first event gets
    // seq 1 and wall time 1'700'000'000'001, the second gets 2 and 1'700'000'000'002.
    e.seq = static_cast<std::int64_t>(events.size()) + 1;
    e.hlc = Hlc{1'700'000'000'000 + e.seq, 0};
    e.replica_id = "replica-1";
    e.actor = Actor::user();
    e.timestamp = e.hlc.wall;
    e.payload = std::move(payload);
    events.push_back(std::move(e));
    return *this;
  }
  Log& created(std::string label, std::string id, std::string name) {
    return add(std::move(label), payload::InitiativeCreated{std::move(id), std::move(name), InitiativeState::Active, false});
  }
  Log& renamed(std::string label, std::string id, std::string name) {
    return add(std::move(label), payload::InitiativeRenamed{std::move(id), std::move(name)});
  }
  Log& commented(std::string label, std::string id) {
    return add(std::move(label), payload::InitiativeCommented{std::move(id), "note"});
  }
  // Takes a name where the other helpers take an id, so the owner depends on which initiative
  // holds that name when the replay reaches the event.
  Log& described(std::string label, std::string name) {
    return add(std::move(label), payload::InitiativeDescribed{std::move(name), "about it"});
  }

  // The labels of the history of `id`.
  std::vector<std::string> history(std::string_view id) const {
    std::vector<std::string> labels;
    for (const Event& e : initiative_history(events, id)) labels.push_back(e.id);
    return labels;
  }

  // Public, so that a test can compare whole events and alter one after it was added.
  std::vector<Event> events;
};

using Labels = std::vector<std::string>;

// A comment alone introduces no id: m-x names ini-x, yet that history stays empty. The last lookup
// has the form of the id given to an entry opened by a description; ini-a was opened by a
// creation, so no such id exists here.
TEST(InitiativeHistory, EmptyForAnIdNoEventIntroduced) {
  Log log;
  EXPECT_TRUE(log.history("ini-a").empty());
  log.created("c-a", "ini-a", "Alpha").commented("m-a", "ini-a").commented("m-x", "ini-x");
  EXPECT_TRUE(log.history("ini-x").empty());
  EXPECT_TRUE(log.history("").empty());
  EXPECT_TRUE(log.history("initiative:alpha").empty());
}

// Ownership goes by the kind of payload and not by a matching string. The label is called Alpha
// and the setting's first field is ini-a, but neither is an initiative event.
TEST(InitiativeHistory, TakesWholeCopiesOfTheInitiativeKindsOnly) {
  Log log;
  log.created("c-a", "ini-a", "Alpha")
      .created("c-b", "ini-b", "Beta")
      .add("goal-a", payload::InitiativeGoalSet{"ini-a", "ship it"})
      .add("label", payload::LabelCreated{"lab-1", "Alpha", "red"})
      .add("setting", payload::ProjectSettingChanged{"ini-a", "x"})
      .commented("m-b", "ini-b")
      .add("status-a", payload::InitiativeReviewCommentStatusChanged{"ini-a", "rc-1", ReviewCommentStatus::Addressed})
      .add("wake-a", payload::InitiativeWakeLogged{"ini-a", "w1", "saw", "decided", 12, std::nullopt})
      .add("steward-a", payload::InitiativeStewardSet{"ini-a", std::nullopt});

  const std::vector<Event> history = initiative_history(log.events, "ini-a");
  ASSERT_EQ(history.size(), 5u);
  // Kept are the creation at 0, the goal at 2, the status at 6, the wake at 7 and the steward at
  // 8. Whole events are compared, so a changed seq, clock or payload would fail too.
  EXPECT_EQ(history[0], log.events[0]);
  EXPECT_EQ(history[1], log.events[2]);
  EXPECT_EQ(history[2], log.events[6]);
  EXPECT_EQ(history[3], log.events[7]);
  EXPECT_EQ(history[4], log.events[8]);
  EXPECT_EQ(log.history("ini-b"), (Labels{"c-b", "m-b"}));
}

TEST(InitiativeHistory, RenameOntoAnotherNameMergesBothHistories) {
  Log log;
  log.created("c-a", "ini-a", "Alpha")
      .commented("m-a1", "ini-a")
      .created("c-b", "ini-b", "Beta")
      .commented("m-b1", "ini-b")
      .created("c-c", "ini-c", "Gamma")
      .renamed("r-b", "ini-b", "  aLPHA ")
      .commented("m-b2", "ini-b")
      .commented("m-a2", "ini-a")
      .commented("m-c", "ini-c");

  // The joint history keeps log order instead of listing one initiative after the other. The
  // events of ini-b from before the rename are in it, and m-b2, still addressed to ini-b
  // afterwards, lands before m-a2.
  const Labels merged{"c-a", "m-a1", "c-b", "m-b1", "r-b", "m-b2", "m-a2"};
  EXPECT_EQ(log.history("ini-a"), merged);
  EXPECT_EQ(log.history("ini-b"), merged);
  EXPECT_EQ(log.history("ini-c"), (Labels{"c-c", "m-c"}));
}

TEST(InitiativeHistory, MergesCarryOverAChainOfRenames) {
  Log log;
  log.created("c-a", "ini-a", "Alpha")
      .created("c-b", "ini-b", "Beta")
      .created("c-c", "ini-c", "Gamma")
      .renamed("r-b", "ini-b", "Alpha")     // b into a
      .renamed("r-a", "ini-a", "GAMMA")     // a, and with it b, into c
      .commented("m-b", "ini-b");

  // At r-b Beta joins Alpha, and at r-a the id ini-a takes both into Gamma. A lookup must follow
  // the links to the end: stopping after one step, ini-b would lead to Alpha's entry and miss
  // Gamma's events.
  const Labels all{"c-a", "c-b", "c-c", "r-b", "r-a", "m-b"};
  EXPECT_EQ(log.history("ini-a"), all);
  EXPECT_EQ(log.history("ini-b"), all);
  EXPECT_EQ(log.history("ini-c"), all);
}

TEST(InitiativeHistory, RenameWithoutMergeKeepsTheHistoryApart) {
  Log log;
  log.created("c-a", "ini-a", "Alpha")
      .renamed("r-a", "ini-a", "ALPHA")     // its own name: no merge
      .renamed("r-blank", "ini-a", "   ")   // changes nothing, still its event
      .renamed("r-a2", "ini-a", "Delta")
      .renamed("r-x", "ini-x", "Delta")     // unknown id: nowhere
      .created("c-b", "ini-b", "Alpha")     // the old name is free again
      .described("d-delta", " delta ")
      .described("d-alpha", "alpha");

  // r-a2 moves ini-a to the name Delta, so d-delta finds it, and Alpha is free for c-b, which
  // d-alpha then finds. The rename r-x also asks for Delta, but its id was never introduced, so it
  // neither merges nor counts.
  EXPECT_EQ(log.history("ini-a"), (Labels{"c-a", "r-a", "r-blank", "r-a2", "d-delta"}));
  EXPECT_EQ(log.history("ini-b"), (Labels{"c-b", "d-alpha"}));
  EXPECT_TRUE(log.history("ini-x").empty());
}

TEST(InitiativeHistory, SecondCreationUnderATakenNameJoinsTheExistingInitiative) {
  Log log;
  log.created("c-a", "ini-a", "Alpha")
      .created("c-a2", "ini-a2", "  ALPHA\t")
      .add("goal-a2", payload::InitiativeGoalSet{"ini-a2", "g"})
      .commented("m-a", "ini-a");

  // The creation c-a2 opens no entry and is itself not listed. It only attaches ini-a2 to Alpha's
  // entry, which is why goal-a2 is found from either id.
  const Labels existing{"c-a", "goal-a2", "m-a"};
  EXPECT_EQ(log.history("ini-a"), existing);
  EXPECT_EQ(log.history("ini-a2"), existing);
}

TEST(InitiativeHistory, EventsBeforeTheirCreationAreNotCounted) {
  Log log;
  log.add("goal-early", payload::InitiativeGoalSet{"ini-a", "g"})
      .renamed("r-early", "ini-a", "Early")
      .created("c-a", "ini-a", "Alpha")
      .commented("m-a", "ini-a");
  // An event is judged when the replay reaches it. The goal and the rename come while ini-a is
  // unknown, and the later creation does not bring them back.
  EXPECT_EQ(log.history("ini-a"), (Labels{"c-a", "m-a"}));
}

TEST(InitiativeHistory, BlankNameCreatesNothing) {
  Log log;
  // The name is a blank and an ideographic space, so trimming has to cover Unicode blanks as well.
  // Without an entry the comment has no owner, and the blank description opens nothing under the
  // bare prefix.
  log.created("c-z", "ini-z", " \u3000").commented("m-z", "ini-z").described("d-blank", "\t");
  EXPECT_TRUE(log.history("ini-z").empty());
  EXPECT_TRUE(log.history("initiative:").empty());
}

TEST(InitiativeHistory, DescribedFindsItsInitiativeByName) {
  Log log;
  log.created("c-a", "ini-a", "Alpha")
      .described("d-a", "  ALPHA ")
      .described("d-g", "Gamma")              // no initiative yet: carried over
      .created("c-g", "ini-g", "gamma ")      // the name is taken by the carried-over entry
      .commented("m-g", "ini-g")
      .described("d-g2", "GAMMA")
      .described("d-s", "ΣΑΣ");

  EXPECT_EQ(log.history("ini-a"), (Labels{"c-a", "d-a"}));
  // At d-g nothing is called Gamma, so an entry opens whose id is the prefix and the folded name.
  // The creation c-g then only adds ini-g to it and is not listed itself, while the comment that
  // follows is.
  const Labels gamma{"d-g", "m-g", "d-g2"};
  EXPECT_EQ(log.history("initiative:gamma"), gamma);
  EXPECT_EQ(log.history("ini-g"), gamma);
  // Lower-casing depends on the position in the word: the last letter of ΣΑΣ becomes the final
  // sigma ς, so folding letter by letter would give a different id.
  EXPECT_EQ(log.history("initiative:σας"), (Labels{"d-s"}));
}

TEST(InitiativeHistory, MergedEntriesAreNotFoundByName) {
  Log log;
  log.created("c-a", "ini-a", "Alpha")
      .created("c-b", "ini-b", "Beta")
      .renamed("r-b", "ini-b", "Alpha")
      .described("d-beta", "Beta");  // the merged entry keeps its old name but is passed over

  // After r-b no live entry is called Beta, so the description opens a new one. If merged entries
  // still matched, d-beta would turn up in the history of ini-a.
  EXPECT_EQ(log.history("ini-a"), (Labels{"c-a", "c-b", "r-b"}));
  EXPECT_EQ(log.history("initiative:beta"), (Labels{"d-beta"}));
}

TEST(InitiativeFoldOps, TracksIdsNamesAndMerges) {
  InitiativeFold fold;
  fold.create("ini-a", "Alpha");
  fold.create("ini-a2", " alpha ");
  fold.create("ini-b", "Beta");
  fold.create("ini-blank", "  ");
  // Four creations leave two entries: the second Alpha only adds its id to the first, and the
  // blank name is ignored. Below, index 0 is Alpha and index 1 is Beta.
  ASSERT_EQ(fold.entries.size(), 2u);
  EXPECT_EQ(fold.entries[0].ids, (std::vector<std::string>{"ini-a", "ini-a2"}));
  EXPECT_EQ(fold.entry_of("ini-a2"), 0u);
  EXPECT_EQ(fold.entry_of("ini-blank"), std::nullopt);
  EXPECT_EQ(fold.find_by_name("\u00A0BETA"), 1u);

  // İ lower-cases to two code points, i and the combining dot U+0307. The id and the name lookup
  // must fold alike, or the entry could not be found again.
  const std::size_t carried = fold.add_carried_over(" İnfra ");
  EXPECT_EQ(fold.entries[carried].id, "initiative:i\u0307nfra");
  EXPECT_EQ(fold.entry_of("initiative:i\u0307nfra"), carried);
  EXPECT_EQ(fold.find_by_name("i\u0307NFRA"), carried);

  // ini-a2 belongs to entry 0, so this gives Alpha the name of entry 1 and merges 0 into 1. The
  // merged entry keeps its slot and gets a link, so index 1 still means Beta; its ids go behind
  // those already there.
  fold.rename("ini-a2", "BETA");
  EXPECT_EQ(fold.entries[0].merged_into, 1u);
  EXPECT_EQ(fold.entry_of("ini-a"), 1u);
  EXPECT_EQ(fold.entry_of("ini-a2"), 1u);
  EXPECT_EQ(fold.entries[1].ids, (std::vector<std::string>{"ini-b", "ini-a", "ini-a2"}));
  EXPECT_EQ(fold.find_by_name("alpha"), std::nullopt);
  EXPECT_EQ(fold.entries[1].name, "Beta");

  fold.rename("ini-a", "Bravo");  // the id now names the merged-into entry
  EXPECT_EQ(fold.entries[1].name, "Bravo");
  EXPECT_EQ(fold.find_by_name("bravo"), 1u);
}

// Review comments on an initiative's changes become task-level review-comment events.
TEST(InitiativeReviewEvents, TurnsReviewCommentsIntoTaskEvents) {
  Log log;
  payload::InitiativeReviewCommentAdded added;
  added.initiative_id = "ini-a";
  added.comment_id = "rc-1";
  added.body = "Why here?";
  added.file = "src/main.cpp";
  added.line = 10;
  added.end_line = 12;
  added.severity = ReviewSeverity::ShouldFix;
  added.kind = ReviewCommentKind::Question;
  added.ranges = {ReviewRange{"src/other.cpp", 3, std::nullopt}};
  // Only the first and the last event are review events of an initiative. The plain comment and
  // the event that is already at task level are left out, hence two results from four events.
  log.add("added", added)
      .commented("m-a", "ini-a")
      .add("task-level", payload::ReviewCommentStatusChanged{"rc-0", ReviewCommentStatus::Open})
      .add("status", payload::InitiativeReviewCommentStatusChanged{"ini-other", "rc-1", ReviewCommentStatus::Dismissed});
  // An actor and an author unlike those of the other events, so that a conversion that drops
  // either would fail the comparison below.
  log.events[3].actor = Actor::agent("agent-7");
  log.events[3].author_user_id = "user-9";

  const std::vector<Event> turned = initiative_review_events(log.events, "task-1");
  ASSERT_EQ(turned.size(), 2u);

  // The expected event starts as a copy of its source: id, seq, clock and actor must carry over,
  // and only the task id and the payload change.
  Event want_added = log.events[0];
  want_added.task_id = "task-1";
  payload::ReviewCommentAdded task_added;
  task_added.comment_id = "rc-1";
  task_added.body = "Why here?";
  task_added.file = "src/main.cpp";
  task_added.line = 10;
  task_added.end_line = 12;
  task_added.severity = ReviewSeverity::ShouldFix;
  task_added.kind = ReviewCommentKind::Question;
  task_added.ranges = {ReviewRange{"src/other.cpp", 3, std::nullopt}};
  want_added.payload = task_added;
  EXPECT_EQ(turned[0], want_added);
  // The source was given no title, so the task's title has to be absent and not an empty text.
  const auto* got = turned[0].payload.get_if<payload::ReviewCommentAdded>();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->title, std::nullopt);

  // This event names ini-other and not ini-a, and is converted all the same. The conversion does
  // not filter by initiative, so a caller who wants only one must pass only its events.
  Event want_status = log.events[3];
  want_status.task_id = "task-1";
  want_status.payload = payload::ReviewCommentStatusChanged{"rc-1", ReviewCommentStatus::Dismissed};
  EXPECT_EQ(turned[1], want_status);

  EXPECT_TRUE(initiative_review_events({}, "task-1").empty());
}

}  // namespace
}  // namespace calvorine_core::domain
