// The reviewer's side of findings: the latest Fix Report, a check beside one of its answers (refusals
// record nothing), the findings of the Changes' tasks, and the review-eval session's own task.
#include <gtest/gtest.h>

#include "case_tools/reviewer_tools.h"
#include "case_tools_fixture.h"

namespace calvorine_test {
namespace {

namespace review = calvorine_machine::mcp::review;
namespace review_eval = calvorine_machine::mcp::review_eval;
namespace payload = domain::payload;
using domain::ReviewCommentKind;

// The helpers append the events that a reader's and an agent's actions would leave on the task.
// The tools are then called directly with the Changes and the scope kept here.
class ReviewerTools : public CaseToolsTest {
 protected:
  // The base set-up has to run first, because the lines after it read the project and the task id.
  void SetUp() override {
    CaseToolsTest::SetUp();
    changes_ = review::ReviewerChanges{domain::ChangesSubject{domain::ChangesSubject::Task{task_id_}}, "s1", {}};
    // The second value is the name a recorded check is signed with, as the "by" of the check shows
    // further down.
    review_scope_ = TaskScope{project_.id, "review:s1", std::nullopt, SessionKind::Review};
  }
  // With no stream given, the comment lands on the fixture's own task.
  void comment(const std::string& id, const std::string& stream = "") {
    payload::ReviewCommentAdded c;
    c.comment_id = id;
    c.body = "Body of " + id;
    c.kind = ReviewCommentKind::Change;
    append(c, domain::Actor::user(), stream);
  }
  // Kind and body repeat what comment() wrote for the same id, so the handed copy matches the
  // finding it stands for.
  void hand(const std::string& id, const std::vector<std::string>& comment_ids) {
    payload::FindingsHandedOff h;
    h.handoff_id = id;
    h.subject = changes_.subject;
    for (const auto& c : comment_ids) {
      domain::HandedFinding f;
      f.comment_id = c;
      f.task_id = task_id_;
      f.kind = ReviewCommentKind::Change;
      f.body = "Body of " + c;
      h.findings.push_back(f);
    }
    append(h);
  }
  // The hand-off id is fixed, so a test must call hand("h2", ...) with this comment before it
  // answers. The answer is signed by the task's agent, not by the reader.
  void answered(const std::string& comment_id) {
    payload::FindingAnswered a;
    a.handoff_id = "h2";
    a.comment_id = comment_id;
    a.answer = domain::FindingAnswer{domain::FindingAnswer::Answered{"Because.", {}}};
    append(a, domain::Actor::agent(task_id_));
  }
  // Success and refusal are folded into one string, and the prefix tells them apart, so a test can
  // compare either with a single line.
  std::string check(const std::string& arguments) {
    auto r = review::check_answer(*host_, review_scope_, changes_, args(arguments));
    return r ? *r : "refused: " + r.error().display();
  }
  review::ReviewerChanges changes_;
  TaskScope review_scope_;
};

// The check sent here is well formed, so the missing hand-off is the only reason left to refuse
// it.
TEST_F(ReviewerTools, NothingHandedBackIsRefusedByBothFixReportTools) {
  const std::string none =
      "nothing has been handed back on these Changes yet, so there is no Fix Report: the reader sends findings to the "
      "agent with Send to Agent, and its answers come back here";
  auto report = review::get_fix_report(*host_, review_scope_, changes_);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().display(), none);
  EXPECT_EQ(check(R"({"comment_id":"c1","verdict":"holds"})"), "refused: " + none);
}

TEST_F(ReviewerTools, AnAnswerIsCheckedOnlyWhenEverythingHolds) {
  comment("c1");
  comment("c2");
  // Finding c1 is in both hand-offs but answered only in h2, while c2 is handed over and never
  // answered. That gives the table one finding that can be checked and one that cannot.
  hand("h1", {"c1"});
  hand("h2", {"c1", "c2"});  // the newer hand-off is the one checked
  answered("c1");
  struct Case {
    std::string arguments;
    std::string refusal;
  };
  // A blank id counts as a missing one, and a missing verdict gets the same message as a misspelt
  // one. Verdicts are case-sensitive, so "Holds" is refused. A note of spaces is no reason.
  const std::vector<Case> refusals = {
      {R"({"verdict":"holds"})", "`comment_id` is required: the finding's `commentId`, from `get_fix_report`"},
      {R"({"comment_id":"  ","verdict":"holds"})",
       "`comment_id` is required: the finding's `commentId`, from `get_fix_report`"},
      {R"({"comment_id":"c9","verdict":"holds"})",
       "the latest Fix Report has no finding `c9` \u2014 `get_fix_report` lists the ones it carries"},
      {R"({"comment_id":"c2","verdict":"holds"})",
       "finding `c2` has no answer yet, so there is nothing to check. Tell the reader it is unanswered."},
      {R"({"comment_id":"c1","verdict":"Holds"})", "`verdict` must be holds, does_not_hold or could_not_check"},
      {R"({"comment_id":"c1"})", "`verdict` must be holds, does_not_hold or could_not_check"},
      {R"({"comment_id":"c1","verdict":"does_not_hold","note":"  "})",
       "say why in `note`: an answer that does not hold, or could not be checked, is only useful to the reader with "
       "the reason"},
  };
  for (const Case& c : refusals) EXPECT_EQ(check(c.arguments), "refused: " + c.refusal) << c.arguments;
  EXPECT_TRUE(host_->updated.empty());
  // Index 1 is h2, the second hand-off appended, and its first answer is the one for c1.
  EXPECT_EQ(task().handoffs[1].answers[0].check, std::nullopt);

  // The id is trimmed before it is looked up, and "holds" is the one verdict used here without a
  // note.
  EXPECT_EQ(check(R"({"comment_id":" c1 ","verdict":"holds"})"),
            "Recorded beside the answer to finding `c1`: holds. The reader decides whether to accept it.");
  EXPECT_EQ(check(R"({"comment_id":"c1","verdict":"could_not_check","note":" No test runner. "})"),
            "Recorded beside the answer to finding `c1`: could_not_check. The reader decides whether to accept it.");
  // An answer keeps one check, so the second call has replaced "holds" with its own verdict, and
  // the note is stored trimmed.
  const auto checked = task().handoffs[1].answers[0].check;
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->verdict, domain::EvidenceVerdict::CouldNotCheck);
  EXPECT_EQ(checked->note, "No test runner.");
  EXPECT_EQ(checked->by, "review:s1");
  // One entry for each of the two accepted checks, both naming the task. The refusals before them
  // added none.
  EXPECT_EQ(host_->updated, (std::vector<std::string>{task_id_, task_id_}));
}

TEST_F(ReviewerTools, TheFixReportNamesTheTasksBranch) {
  comment("c1");
  // Nothing is answered in this test: a hand-off alone is enough for a report.
  hand("h2", {"c1"});
  auto report = review::get_fix_report(*host_, review_scope_, changes_);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_TRUE(report->starts_with("# Fix Report of task #1 \"Tidy the parser\" \u2014 1 finding handed back\n")) << *report;
  // The branch name carries the task's number and its title in lowercase with hyphens: "Tidy the
  // parser" gives "tidy-the-parser".
  EXPECT_NE(report->find("calvorine/voq-1-tidy-the-parser"), std::string::npos) << *report;
}

TEST_F(ReviewerTools, FindingsOfTheChangesTasksEachReadOnce) {
  const std::string slice = domain::Event::new_id();
  append(payload::TaskCreated{2, "Slice", std::nullopt, std::nullopt}, domain::Actor::user(), slice);
  comment("c1");
  comment("s1", slice);
  // The subject's own task is listed again and the slice twice. Read naively, that is four reads
  // and four findings; the two expected below show that each task is read once, the subject's task
  // first.
  changes_.slice_tasks = {task_id_, slice, slice};
  auto all = review::get_findings(*host_, review_scope_, changes_, args("{}"));
  ASSERT_TRUE(all) << all.error().display();
  // The fixture's args() serves here as a plain JSON parser for the reply.
  auto parsed = args(*all);
  ASSERT_EQ(parsed.find("findings")->as_array().size(), 2u);
  EXPECT_EQ(parsed.find("findings")->as_array()[0].find("taskId")->as_string(), task_id_);
  EXPECT_EQ(parsed.find("findings")->as_array()[1].find("taskId")->as_string(), slice);
  EXPECT_NE(all->find("\n  \""), std::string::npos);  // indented by two spaces
  auto dismissed = review::get_findings(*host_, review_scope_, changes_, args(R"({"status":"dismissed"})"));
  ASSERT_TRUE(dismissed);
  EXPECT_TRUE(args(*dismissed).find("findings")->as_array().empty());
  // The status filter narrows the list but not the counts: no finding is listed, yet both open
  // ones are still counted.
  EXPECT_EQ(args(*dismissed).find("counts")->find("open")->as_u64(), 2u);

  // An initiative's Changes read only their Slices; a review-eval session reads its own task.
  review::ReviewerChanges initiative{domain::ChangesSubject{domain::ChangesSubject::Initiative{"i1"}}, "s1", {slice}};
  auto slices = review::get_findings(*host_, review_scope_, initiative, args("{}"));
  ASSERT_TRUE(slices);
  // The scope is the same as before, but the finding on the fixture's task is gone, so the Changes
  // decide which tasks are read.
  ASSERT_EQ(args(*slices).find("findings")->as_array().size(), 1u);
  // No Changes are passed here: the task in the scope is the slice, and that alone selects the
  // findings.
  auto own = review_eval::get_findings(*host_, TaskScope{project_.id, slice, std::nullopt, SessionKind::ReviewEval},
                                       args("{}"));
  ASSERT_TRUE(own);
  EXPECT_EQ(args(*own).find("findings")->as_array()[0].find("taskId")->as_string(), slice);
}

}  // namespace
}  // namespace calvorine_test
