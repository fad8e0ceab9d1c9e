/*
 * Tests how a task is boiled down to a short note: its title, a need of at most two sentences and
 * the alternatives its case rejected. Text cutting and task references are checked as plain
 * values, while the other tests run on a ledger database. There the fixture appends events such as
 * a new description, a submitted case or a merge, and the test reads the outcome back through
 * task_note or read_records. Each event takes a later clock value than the one before it, so the
 * order of the calls in a test is the order of its events.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "../../core/tests/ledger_fixture.h"
#include "authorship/records.h"
#include "authorship/task_note.h"
#include "domain/actor.h"
#include "domain/payloads/commits_checks.h"
#include "domain/payloads/plans_reviews.h"
#include "domain/payloads/task_fields.h"
#include "store/events_tasks.h"

namespace calvorine_machine::authorship {
namespace {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Actor;
using calvorine_core::domain::EventPayload;
using calvorine_core::domain::MergeRecord;
using calvorine_core::domain::RejectedAlternative;
using calvorine_core::domain::Task;

// A sentence ends at a period, question mark or exclamation mark followed by white space or the
// end of the text. In "Use e.g. this. Then that." the first period of "e.g." is followed by a
// letter and does not count, the second is end one, and "this." is end two. Markers are stripped
// before ends are counted, "**" before backticks, so "a*`*b" becomes "a**b" and keeps its
// asterisks. A paragraph of markers alone gives an empty string, while text with no body paragraph
// gives nullopt.
TEST(AuthorshipFirstSentences, CutsAfterTheWantedSentenceEnds) {
  struct Case {
    const char* why;
    std::string text;
    std::size_t n;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"two of three", "First. Second. Third.", 2, "First. Second."},
      {"one wanted", "First. Second.", 1, "First."},
      {"a period inside a number ends nothing", "Version 3.14 is out", 2, "Version 3.14 is out"},
      {"the second period of e.g. ends a sentence", "Use e.g. this. Then that.", 2, "Use e.g. this."},
      {"fewer ends than wanted keeps the paragraph", "Only one. And a tail", 2, "Only one. And a tail"},
      {"the last byte ends a sentence", "Why? Because!", 2, "Why? Because!"},
      {"punctuation not before a space ends nothing", "What?!Yes. No. Maybe.", 2, "What?!Yes. No."},
      {"a heading paragraph is skipped", "# Need\n\nBody one. Body two. Three.", 2, "Body one. Body two."},
      {"an indented heading is still a heading", "  ## Need  \n\nText here.", 2, "Text here."},
      {"blank paragraphs are skipped", "\n\n   \n\n\n\nSecond para. X. Y.", 2, "Second para. X."},
      {"only the first paragraph counts", "One.\n\nTwo. Three.", 2, "One."},
      {"a single newline does not split", "One\nTwo. Three. Four.", 2, "One Two. Three."},
      {"white space collapses to single spaces", "  Line  one\n\t continues.\tNext one! Third?", 2,
       "Line one continues. Next one!"},
      {"Unicode white space collapses too", "A\u00a0\u2003b. C. D.", 2, "A b. C."},
      {"bold markers and backticks go", "The **`parser`** drops input. More. Even more.", 2,
       "The parser drops input. More."},
      {"bold markers go before backticks", "a*`*b. c.", 2, "a**b. c."},
      {"odd asterisks keep one", "x***y.", 2, "x*y."},
      {"markers go before sentence ends are counted", "Stop`.` Go. Now. Later.", 2, "Stop. Go."},
      {"a paragraph of markers only is an empty text", "**", 2, std::string()},
      {"empty text", "", 2, std::nullopt},
      {"white space only", " \n\t\n\n  ", 2, std::nullopt},
      {"headings only", "# One\n\n## Two", 2, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_sentences(c.text, c.n), c.want) << c.why;
  }
}

// An id and a number stay different even when they read the same, as "7" and 7 do.
TEST(AuthorshipTaskRef, FormAndValueBothDecideEquality) {
  EXPECT_EQ(TaskRef::id("7"), TaskRef::id("7"));
  EXPECT_EQ(TaskRef::number(7), TaskRef::number(7));
  EXPECT_NE(TaskRef::id("7"), TaskRef::number(7));
  EXPECT_NE(TaskRef::number(7), TaskRef::number(8));
  EXPECT_NE(TaskRef::id("a"), TaskRef::id("b"));
  // The set needs a hash that agrees with equality: the repeated id collapses and the number stays
  // apart, so three values leave two.
  const std::unordered_set<TaskRef> refs = {TaskRef::id("7"), TaskRef::number(7), TaskRef::id("7")};
  EXPECT_EQ(refs.size(), 2u);
  ASSERT_NE(TaskRef::id("x").as_id(), nullptr);
  EXPECT_EQ(TaskRef::id("x").as_number(), nullptr);
  // The pointer is read in the same expression that makes the temporary TaskRef, while that object
  // still lives.
  EXPECT_EQ(*TaskRef::number(-3).as_number(), -3);
}

class AuthorshipTaskNote : public calvorine_core::store::LedgerTest {
 protected:
  // EXPECT is used because a fatal ASSERT returns without a value, which does not compile in a
  // function that returns a Task.
  Task create(const std::string& title) {
    auto created = events::create_task(conn(), Actor::user(), title, std::nullopt, std::nullopt, ++clock_);
    EXPECT_TRUE(created) << created.error().display();
    return created->task;
  }
  // A failed ASSERT leaves this helper only; the calling test runs on.
  void append(const std::string& task_id, const EventPayload& p) {
    auto e = events::append_event(conn(), task_id, Actor::user(), p, ++clock_);
    ASSERT_TRUE(e) << e.error().display();
  }
  void describe(const std::string& task_id, const std::string& description) {
    append(task_id, payload::DescriptionChanged{description});
  }
  // The approach is a fixed text because the notes compared here hold no approach.
  void submit_case(const std::string& task_id, const std::string& revision, const std::string& need,
                   std::vector<RejectedAlternative> rejected) {
    payload::CaseSubmitted c;
    c.revision_id = revision;
    c.need = need;
    c.approach = "an approach";
    c.rejected = std::move(rejected);
    append(task_id, c);
  }
  // Reports a database error as a test failure and then returns nullopt, so a test that expects an
  // error has to call task_note itself.
  std::optional<TaskNote> note(const TaskRef& ref) {
    auto n = task_note(conn(), ref);
    EXPECT_TRUE(n) << n.error().display();
    return n.value_or(std::nullopt);
  }

  // Incremented before use, so the first event of a test is stamped 1001.
  std::int64_t clock_ = 1000;
};

TEST_F(AuthorshipTaskNote, FindsATaskByIdAndByNumber) {
  // Takes number 1, so the task under test gets number 2 and a lookup that just returned the first
  // task would fail.
  create("filler");
  const Task t = create("Fix login");
  describe(t.id, "Logins fail. The token expires early. Nobody noticed.");
  ASSERT_EQ(t.number, 2);

  // Of the three sentences in the description the note keeps two; the empty last field means no
  // rejected alternatives.
  const TaskNote want{t.id, "Fix login", 2, "Logins fail. The token expires early.", {}};
  EXPECT_EQ(note(TaskRef::id(t.id)), want);
  EXPECT_EQ(note(TaskRef::number(2)), want);
}

// A lookup that finds nothing is a success holding nullopt, not an error; the note helper would
// fail the test on an error.
TEST_F(AuthorshipTaskNote, NoTaskGivesNoNote) {
  const Task t = create("only");
  ASSERT_EQ(t.number, 1);
  EXPECT_EQ(note(TaskRef::id("2b1f7e9c-0000-4000-8000-000000000000")), std::nullopt);
  EXPECT_EQ(note(TaskRef::number(99)), std::nullopt);
  EXPECT_EQ(note(TaskRef::number(-1)), std::nullopt);
  // The forms are not mixed: the number's text is not an id, and the id is not read as a number.
  EXPECT_EQ(note(TaskRef::id("1")), std::nullopt);
  EXPECT_EQ(note(TaskRef::id("")), std::nullopt);
}

TEST_F(AuthorshipTaskNote, DatabaseFailuresAreErrorsNotMissingTasks) {
  create("t");
  // With its table gone the query itself fails, which must not look like a task that does not
  // exist.
  ASSERT_TRUE(conn().exec("DROP TABLE task_state"));
  // Both forms are tried, so neither kind of lookup can turn the failure into nullopt.
  for (const auto& ref : {TaskRef::id("anything"), TaskRef::number(1)}) {
    auto n = task_note(conn(), ref);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().kind(), calvorine_core::store::StoreError::Kind::Sqlite) << n.error().display();
  }
}

TEST_F(AuthorshipTaskNote, TheCurrentCaseSpeaksForTheTask) {
  const Task t = create("Cache blame");
  describe(t.id, "From the description. Not used. At all.");
  const std::vector<RejectedAlternative> first_rejected = {{"No cache", "too slow"}};
  submit_case(t.id, "rev-1", "Old need. Replaced later. Gone.", first_rejected);
  const std::vector<RejectedAlternative> rejected = {{"Blame every time", "slow on big files"},
                                                     {"Cache by revision", "misses unchanged files"}};
  // The heading paragraph is skipped, the markers go, the three spaces and the newline each become
  // one space, and the cut falls after "time.", the second end. The newer case also replaces the
  // alternatives of rev-1.
  submit_case(t.id, "rev-2", "## Need\n\nBlame is **slow**.   Repeated `blame` runs\nwaste time. Keep them.", rejected);

  auto n = note(TaskRef::id(t.id));
  ASSERT_TRUE(n);
  EXPECT_EQ(n->need, "Blame is slow. Repeated blame runs waste time.");
  EXPECT_EQ(n->rejected, rejected);
  EXPECT_EQ(n->title, "Cache blame");
}

// The need and the alternatives are chosen separately: a need with no text in it gives way to the
// description, yet the rejected list still comes from the case.
TEST_F(AuthorshipTaskNote, ABlankNeedFallsBackToTheDescriptionButKeepsTheCasesAlternatives) {
  const Task t = create("Blank need");
  describe(t.id, "Described here. Twice. Three times.");
  const std::vector<RejectedAlternative> rejected = {{"Do nothing", "the bug stays"}};
  submit_case(t.id, "rev-1", " \n\t\n\n ", rejected);

  auto n = note(TaskRef::number(t.number));
  ASSERT_TRUE(n);
  EXPECT_EQ(n->need, "Described here. Twice.");
  EXPECT_EQ(n->rejected, rejected);
}

TEST_F(AuthorshipTaskNote, ATaskWithoutACaseHasNoAlternativesAndMayHaveNoNeed) {
  const Task bare = create("Bare");
  auto n = note(TaskRef::id(bare.id));
  ASSERT_TRUE(n);
  EXPECT_EQ(n->need, std::nullopt);
  EXPECT_TRUE(n->rejected.empty());

  const Task headed = create("Only a heading");
  // A description without a body paragraph counts as no need at all, so the field is nullopt and
  // not an empty string.
  describe(headed.id, "# Heading\n\n   ");
  auto h = note(TaskRef::id(headed.id));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->need, std::nullopt);

  const Task described = create("Described");
  describe(described.id, "It works.");
  auto d = note(TaskRef::id(described.id));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->need, "It works.");
  EXPECT_TRUE(d->rejected.empty());
}

TEST_F(AuthorshipTaskNote, RecordsAreTheMergesStillInForce) {
  const Task a = create("a");
  const Task b = create("b");
  // r1 and r3 share the repo "api" and differ by commit, so undoing r1 must match on more than the
  // repo.
  const MergeRecord r1{"api", "s1", "s1", false, {}, {}};
  const MergeRecord r2{"web", "s2", "s2", true, {}, {}};
  const MergeRecord r3{"api", "s3", "s3", false, {}, {}};
  payload::Merged first;
  first.commits = {r1, r2};
  append(a.id, first);
  payload::SubtaskMerged sub;
  sub.task_id = b.id;
  sub.commits = {r3};
  // This event sits on task a but carries b's merge; r3 is expected under b alone, and once.
  append(a.id, sub);
  payload::Merged second;
  second.commits = {r3};
  append(b.id, second);
  payload::MergeUndone undo;
  undo.commits = {r1};
  // Takes back one of the two commits of a single merge event, so r2 has to stay in force.
  append(a.id, undo);

  auto records = read_records(conn());
  ASSERT_TRUE(records) << records.error().display();
  const MergeRecords want = {{a.id, r2}, {b.id, r3}};
  EXPECT_EQ(*records, want);
}

}  // namespace
}  // namespace calvorine_machine::authorship
