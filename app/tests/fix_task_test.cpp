// The Fix Task: which reviewed task its session forks from, the Cases it is briefed with, what
// filing it writes on a real ledger, and the refusals of sending findings to it through the
// command table.
#include <gtest/gtest.h>

#include "fix_task/findings.h"
#include "domain/event.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/initiative_steering.h"
#include "domain/payloads/plans_reviews.h"
#include "domain/payloads/task_fields.h"
#include "fix_task/fix_task.h"
#include "link_commands_fixture.h"
#include "store/events_tasks.h"

namespace {

namespace domain = calvorine_core::domain;
namespace payload = calvorine_core::domain::payload;
namespace ft = calvorine_lib::fix_task;
using calvorine_lib::session_commands::Note;
using Conn = calvorine_core::store::sqlite::Connection;

// The question flag goes into both the finding's kind and the note itself, so code reading either
// one sees the same answer. The body is shared too: comment "c1" reads "about c1" in the note and
// in its finding.
Note finding(const std::string& task_id, const std::string& comment, bool question = false) {
  Note n;
  n.body = "about " + comment;
  domain::HandedFinding f;
  f.comment_id = comment;
  f.task_id = task_id;
  f.body = n.body;
  if (question) f.kind = domain::ReviewCommentKind::Question;
  n.finding = f;
  n.question = question;
  return n;
}

// With no finding attached, such a note has no vote in the fork choice, is dropped by fix_findings
// and gives no hand-off, yet it still counts in the brief's opening sentence.
Note plain(const std::string& body) {
  Note n;
  n.body = body;
  return n;
}

// Count decides first, place in the slices second, and note order last. The cases take these one
// at a time, so a change to one tie-break shows up without the others hiding it.
TEST(FixTaskChoices, TheForkIsTheTaskMostFindingsAreAboutLaterSlicesWinningTies) {
  const std::vector<std::string> slices = {"a", "b"};
  struct Case {
    std::vector<Note> notes;
    std::optional<std::string> fork;
  };
  // In the fifth case "b" and "outside" have one finding each and "outside" is the later note, yet
  // "b" wins, so rank among the slices comes before note order. In the last case two findings on
  // "outside" beat one on the slice "a", so count comes before rank.
  const Case cases[] = {
      {{}, std::nullopt},
      {{plain("context only")}, std::nullopt},
      {{finding("a", "1"), finding("a", "2"), finding("b", "3")}, "a"},
      {{finding("a", "1"), finding("b", "2")}, "b"},              // equal counts: the later slice
      {{finding("b", "1"), finding("outside", "2")}, "b"},        // a task outside the slices sits at 0
      {{finding("x", "1"), finding("y", "2")}, "y"},              // equal pairs: the later in note order
      {{finding("outside", "1"), finding("outside", "2"), finding("a", "3")}, "outside"},
  };
  for (const auto& c : cases) EXPECT_EQ(ft::fork_choice(c.notes, slices), c.fork) << c.notes.size();

  // The list starts with one entry to show that fix_findings appends: one already there plus the
  // two findings makes three. The plain notes are passed over and the findings keep their order.
  std::vector<Note> gathered = {finding("a", "0")};
  ft::fix_findings({plain("x"), finding("b", "1"), plain("y"), finding("b", "2")}, gathered);
  // ASSERT rather than EXPECT, because the next two lines index the list and would read past its
  // end if it were shorter.
  ASSERT_EQ(gathered.size(), 3u);
  EXPECT_EQ(gathered[1].finding->comment_id, "1");
  EXPECT_EQ(gathered[2].finding->comment_id, "2");
}

// One project with key ALP, a reviewed task and one sub-task as its slice. Filing goes straight to
// the ledger through file(), so most tests need no session; the last two go through the command
// table instead.
class FixTaskFiling : public calvorine_test::LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    project_ = project("Alpha", "ALP");
    // The order of these two calls gives the numbers the expected texts rely on: the reviewed task
    // is ALP-1 and the slice is ALP-2.
    reviewed_ = task(project_, "Parent work");
    slice_ = task(project_, "Slice work", reviewed_);
  }
  // The blanks and line ends around the need and the approach are there to be trimmed: the brief
  // must show "**Need.** the need" on one line.
  void case_on(const std::string& task_id, bool superseded_later = false) {
    payload::CaseSubmitted c;
    c.revision_id = "rev-" + task_id;
    c.need = "\n  the need  \n";
    c.approach = " the approach ";
    c.implications = "none";
    append(project_, task_id, c);
    // The later revision copies everything but its id and the need, so a brief that used the
    // earlier one could be told apart by the need alone.
    if (superseded_later) {
      payload::CaseSubmitted next = c;
      next.revision_id = "rev2-" + task_id;
      next.need = "second need";
      append(project_, task_id, next);
    }
  }
  // Runs file_fix_task on the project's ledger connection and hands back the new task's id or the
  // error, without starting a session.
  ft::Result<std::string> file(std::vector<Note> notes, std::uint64_t held_back = 0,
                               domain::ChangesSubject subject = {}) {
    // A default-built subject stands for the reviewed task. The default argument can't name it,
    // since reviewed_ is a member known only once the fixture is set up.
    if (subject == domain::ChangesSubject{}) subject = domain::ChangesSubject{domain::ChangesSubject::Task{reviewed_}};
    // The fields are filled by position, so a new or moved field in FixTaskRequest must be matched
    // here. The closing 5000 is the time that comes back as the hand-off's handed_at.
    ft::FixTaskRequest r{"ALP", subject, {slice_}, {}, std::move(notes), held_back,
                         ft::FeedbackScope::Unresolved, false, 5000};
    return state_->with_ledger(project_, [&](Conn& c) { return ft::file_fix_task(c, r); });
  }
  std::vector<domain::Task> list_tasks(const std::string& project_id) {
    auto all = state_->with_ledger(project_id, [&](Conn& c) { return calvorine_core::store::events::list_tasks(c); });
    // EXPECT, since ASSERT can only be used in a function returning void. On an error the test is
    // marked failed and an empty list goes back, so callers never dereference a missing value.
    EXPECT_TRUE(all) << all.error().display();
    return all ? *all : std::vector<domain::Task>{};
  }
  std::string project_, reviewed_, slice_;
};

TEST_F(FixTaskFiling, AFixTaskIsASubTaskWithTheFindingsTheirCasesAndTheHandOff) {
  case_on(slice_);
  // Each task gets one finding, and only the slice has a Case. The 2 at the end is the number held
  // back, which has a line of its own in the brief.
  const auto id = file({finding(slice_, "c1"), finding(reviewed_, "c2")}, 2);
  ASSERT_TRUE(id) << id.error().display();
  const auto fix = read_task(project_, *id);
  EXPECT_EQ(fix.title, "Fix review findings on ALP-1 \"Parent work\"");
  EXPECT_EQ(fix.parent_id, reviewed_);
  EXPECT_TRUE(fix.is_fix_task());
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with".
  // The count in this sentence comes from the notes handed over.
  EXPECT_EQ(fix.description.rfind("A reviewer read the Changes of ALP-1 \"Parent work\" and handed back 2 findings. This "
                                  "task is their **Fix Task**: your branch is cut from the branch those Changes collect "
                                  "into",
                                  0),
            0u)
      << fix.description;
  EXPECT_NE(fix.description.find("\n\n## Findings\n\n1. "), std::string::npos);
  EXPECT_NE(fix.description.find(calvorine_lib::commands::held_back_line(2, false)), std::string::npos);
  // Checking the end of the text fixes two things at once: the Cases are the last section, and
  // ALP-1, which has a finding but no Case, gets no heading in it.
  EXPECT_TRUE(fix.description.ends_with(
      "\n\n## Why the work was done this way\n\nEach task the findings are about argued for its changes in a Case. "
      "Read them before changing what they argued for; `get_task` has each one in full.\n\n### ALP-2 Slice work\n\n"
      "- **Need.** the need\n- **Approach.** the approach\n- **Implications.** none\n"))
      << fix.description;
  ASSERT_EQ(fix.handoffs.size(), 1u);
  EXPECT_EQ(fix.handoffs[0].findings.size(), 2u);
  // The reviewed task's finding is the later note, so note order alone would have picked it; being
  // in the slices decides.
  EXPECT_EQ(fix.handoffs[0].fork_from, slice_) << "equal counts: the slice outranks the reviewed task";
  EXPECT_EQ(fix.handoffs[0].handed_at, 5000);
}

TEST_F(FixTaskFiling, TitlesCountsAndBriefsFollowTheNotes) {
  // The only finding is a question, and that is enough for the "Answer" title; the context note
  // beside it doesn't turn the title back to "Fix". It is counted all the same, hence 2 findings.
  const auto questions = file({finding(slice_, "q1", true), plain("context")});
  ASSERT_TRUE(questions);
  const auto q = read_task(project_, *questions);
  EXPECT_EQ(q.title, "Answer review questions on ALP-1 \"Parent work\"");
  EXPECT_NE(q.description.find("handed back 2 findings."), std::string::npos);
  EXPECT_NE(q.description.find(calvorine_lib::session_commands::answer_instructions({finding(slice_, "q1", true)})),
            std::string::npos);
  EXPECT_EQ(q.description.find("## Why the work was done"), std::string::npos) << "no related task has a Case";

  // With no finding at all the title falls back to "Fix" and the count to the one note, in the
  // singular. No Case section follows, so the list of notes ends the description.
  const auto none = file({plain("only context")});
  ASSERT_TRUE(none);
  const auto n = read_task(project_, *none);
  EXPECT_EQ(n.title, "Fix review findings on ALP-1 \"Parent work\"");
  EXPECT_NE(n.description.find("handed back 1 finding. This"), std::string::npos);
  EXPECT_TRUE(n.handoffs.empty()) << "no finding, no hand-off";
  EXPECT_TRUE(n.description.ends_with(calvorine_lib::session_commands::handoff_list({plain("only context")})));

  // The finding's own task "t" doesn't exist either, but the error names the subject.
  EXPECT_EQ(file({finding("t", "1")}, 0, domain::ChangesSubject{domain::ChangesSubject::Task{"missing"}}).error().display(),
            "task not found: missing");
  EXPECT_EQ(file({finding("t", "1")}, 0, domain::ChangesSubject{domain::ChangesSubject::Initiative{"i1"}}).error().display(),
            "no initiative has the id i1");
}

TEST_F(FixTaskFiling, AnInitiativesFixTaskJoinsItWithoutAParentAndAnEndedOneTakesNone) {
  case_on(slice_);
  // The JSON object is left open here; each use adds its own keys and the closing brace.
  const std::string p = R"({"projectId":)" + quote(project_);
  const std::string live = ok("create_initiative", p + R"(,"name":"Search speed"})").find("id")->as_string();
  const std::string ended = domain::Event::new_id();
  // The ended initiative is written as an event that creates it already Abandoned, under an id
  // chosen beforehand so the test can name it as a subject later.
  auto made = state_->with_ledger(project_, [&](Conn& c) {
    return calvorine_core::store::events::append_project_event(
        c, domain::Actor::user(), payload::InitiativeCreated{ended, "Old push", domain::InitiativeState::Abandoned, false},
        1000);
  });
  ASSERT_TRUE(made) << made.error().display();
  // Taken before either filing, so the difference at the end counts just the tasks those two calls
  // wrote.
  const auto before = list_tasks(project_).size();

  const auto id = file({finding(slice_, "c1")}, 0, domain::ChangesSubject{domain::ChangesSubject::Initiative{live}});
  ASSERT_TRUE(id) << id.error().display();
  const auto fix = read_task(project_, *id);
  EXPECT_EQ(fix.title, "Fix review findings on \"Search speed\"");
  // Being a Fix Task doesn't depend on having a parent: is_fix_task holds here with parent_id
  // empty. The task's initiative field holds the name, while the hand-off's subject keeps the id.
  EXPECT_FALSE(fix.parent_id);
  EXPECT_EQ(fix.initiative, std::optional<std::string>("Search speed"));
  EXPECT_TRUE(fix.is_fix_task());
  EXPECT_EQ(fix.description.rfind("A reviewer read the Changes of \"Search speed\" and handed back 1 finding.", 0), 0u);
  EXPECT_NE(fix.description.find("### ALP-2 Slice work"), std::string::npos) << "the Slice's Case is briefed";
  ASSERT_EQ(fix.handoffs.size(), 1u);
  EXPECT_EQ(fix.handoffs[0].subject, (domain::ChangesSubject{domain::ChangesSubject::Initiative{live}}));

  // The task and its description stay written; it is left outside the ended initiative, with no hand-off.
  const auto refused = file({finding(slice_, "c2")}, 0, domain::ChangesSubject{domain::ChangesSubject::Initiative{ended}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("an initiative that has ended takes no new tasks"), std::string::npos)
      << refused.error().display();
  const auto all = list_tasks(project_);
  // Two more tasks, though one filing was refused: the refusal comes after the task is written, so
  // a caller that gets this error must expect a task to be there.
  ASSERT_EQ(all.size(), before + 2);
  for (const auto& t : all) {
    // The refused call returned no id, so its task is found by the title built from the ended
    // initiative's name.
    if (t.title != "Fix review findings on \"Old push\"") continue;
    EXPECT_FALSE(t.initiative);
    EXPECT_TRUE(t.handoffs.empty());
    EXPECT_FALSE(t.description.empty());
  }
}

TEST_F(FixTaskFiling, SendingRefusesChangesThatAreOneTasksOwnOrAnUnknownInitiatives) {
  const std::string repo = git_repo("repo-ALP");
  (void)repo;
  EXPECT_EQ(refusal("send_to_fix_task", R"({"projectId":)" + quote(project_) + R"(,"subject":{"kind":"initiative","id":"i1"}})"),
            "no initiative has the id i1");
  const auto refused = refusal("send_to_fix_task", R"({"projectId":)" + quote(project_) +
                                                      R"(,"subject":{"kind":"task","id":)" + quote(slice_) + "}}");
  // Compared with the constant itself, so the wording can change without touching this test; what
  // matters is that a task whose Changes are its own gets this refusal.
  EXPECT_EQ(refused, std::string(ft::kOneTasksChanges));
  // A subject kind that isn't known is turned away while the arguments are read, so the message
  // only has to name the `subject` key.
  EXPECT_NE(refusal("send_to_fix_task", R"({"projectId":)" + quote(project_) + R"(,"subject":{"kind":"repo","id":"x"}})")
                .find("subject"),
            std::string::npos);
}

TEST_F(FixTaskFiling, AnInitiativesOwnFindingsGoToAFixTaskThatJoinsItAndItsStewardStartsIt) {
  const std::string p = R"({"projectId":)" + quote(project_);
  const auto initiative = [&](const std::string& name) {
    return ok("create_initiative", p + R"(,"name":)" + quote(name) + "}").find("id")->as_string();
  };
  const auto send = [&](const std::string& id) {
    return p + R"(,"subject":{"kind":"initiative","id":)" + quote(id) + "}}";
  };
  const auto comment = [&](const std::string& id, const std::string& body) {
    ok("add_initiative_review_comment",
       p + R"(,"initiativeId":)" + quote(id) + R"(,"body":)" + quote(body) + R"(,"severity":"blocker"})");
  };
  // Reads the ledger anew on each call, so it sees what the last send wrote. Moving the tasks out
  // is fine because the list is a temporary of this loop.
  const auto fix_tasks_of = [&](const std::string& name) {
    std::vector<domain::Task> out;
    for (auto& t : list_tasks(project_)) {
      if (t.initiative == std::optional<std::string>(name) && t.is_fix_task()) out.push_back(std::move(t));
    }
    return out;
  };

  // Without Slices an initiative's Changes are no refusal: its own comments are what is sent.
  const std::string plain = initiative("Search speed");
  // An initiative without comments has nothing to send. The single task found further down also
  // shows that this refused send filed none.
  EXPECT_EQ(refusal("send_to_fix_task", send(plain)), "no review comments to act on \u2014 add review comments first");
  comment(plain, "The index is rebuilt twice");
  // Nobody stewards it, so it is started here; this machine has no agent program, and the filed task stays.
  EXPECT_NE(refusal("send_to_fix_task", send(plain)).find("CLI was not found"), std::string::npos);
  auto filed = fix_tasks_of("Search speed");
  ASSERT_EQ(filed.size(), 1u);
  EXPECT_FALSE(filed[0].parent_id);
  ASSERT_EQ(filed[0].handoffs.size(), 1u);
  ASSERT_EQ(filed[0].handoffs[0].findings.size(), 1u);
  // A comment on the initiative belongs to no task, so the finding's task_id carries the
  // initiative's id instead.
  EXPECT_EQ(filed[0].handoffs[0].findings[0].task_id, plain);
  EXPECT_NE(filed[0].description.find("The index is rebuilt twice"), std::string::npos);

  // A Steward driving it from this machine starts it: the send answers with the Fix Task, unstarted here.
  const std::string stewarded = domain::Event::new_id();
  // The three events build up in order: the initiative is created, gets a steward, then a driver
  // claims it. The return type is spelled out because a bare `return {}` gives the compiler
  // nothing to deduce it from.
  auto steered = state_->with_ledger(project_, [&](Conn& c) -> calvorine_core::store::Result<void> {
    CV_TRY(calvorine_core::store::events::append_project_event(
        c, domain::Actor::user(), payload::InitiativeCreated{stewarded, "Cache warmup", domain::InitiativeState::Active, false},
        1400));
    CV_TRY(calvorine_core::store::events::append_project_event(
        c, domain::Actor::user(), payload::InitiativeStewardSet{stewarded, domain::StewardSettings{}}, 1500));
    CV_TRY(calvorine_core::store::events::append_project_event(
        c, domain::Actor::system(), payload::InitiativeDriverClaimed{stewarded, std::nullopt}, 1600));
    return {};
  });
  ASSERT_TRUE(steered) << steered.error().display();
  comment(stewarded, "Warm the cache before the first query");
  // The missing agent program made the send above fail at the start of the session. Success here
  // therefore shows that no start was tried, which the empty session below confirms.
  const auto sent = ok("send_to_fix_task", send(stewarded));
  EXPECT_EQ(sent.find("title")->as_string(), "Fix review findings on \"Cache warmup\"");
  ASSERT_EQ(fix_tasks_of("Cache warmup").size(), 1u);
  EXPECT_EQ(fix_tasks_of("Cache warmup")[0].id, sent.find("id")->as_string());
  EXPECT_FALSE(fix_tasks_of("Cache warmup")[0].session);
}

}  // namespace
