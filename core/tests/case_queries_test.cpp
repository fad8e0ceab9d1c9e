// The questions asked of Case revisions and hand-offs (covers_tips, check_of, questions_only,
// answer_to) and the written form of tours and probe checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/handoff.h"
#include "domain/project_config.h"

namespace calvorine_core::domain {
namespace {

// write_json appends to the string it is given, so each call starts from an empty one and returns
// just the one value's text.
std::string text(const auto& v) {
  std::string out;
  write_json(out, v);
  return out;
}

TEST(CaseRevisionQueries, CoversTipsAsASetOfEqualTips) {
  CaseRevision r;
  r.tips = {{"a", "c1"}, {"b", "c2"}};
  struct Case {
    const char* name;
    std::vector<CaseTip> given;
    bool covers;
  };
  // The revision holds a at c1 and b at c2. Apart from the first row, which only changes the
  // order, each row drops tips or alters one repository or commit, and a single difference is
  // enough for a no. Letter case counts in both fields.
  const std::vector<Case> cases = {
      {"the same tips in the other order", {{"b", "c2"}, {"a", "c1"}}, true},
      {"one of the two", {{"a", "c1"}}, false},
      {"a moved commit", {{"a", "c1"}, {"b", "c3"}}, false},
      {"repository letter case", {{"A", "c1"}, {"b", "c2"}}, false},
      {"commit letter case", {{"a", "C1"}, {"b", "c2"}}, false},
      {"no tips", {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(r.covers_tips(c.given), c.covers) << c.name;
  // Two empty sets are equal, so a revision without tips covers an empty list, but not a list with
  // a tip in it.
  EXPECT_TRUE(CaseRevision{}.covers_tips({}));
  EXPECT_FALSE(CaseRevision{}.covers_tips({{"a", "c1"}}));
}

TEST(CaseRevisionQueries, CheckOfFindsTheRowsOwnCheck) {
  CaseRevision r;
  r.evidence.resize(4);
  // The first number is the evidence row that the check belongs to, not its place in this list.
  // Asking for 3 must find the second entry; used as an index, 3 would be past the end.
  r.checks = {{1, EvidenceVerdict::Holds, "", 10}, {3, EvidenceVerdict::DoesNotHold, "gone", 20}};
  ASSERT_NE(r.check_of(3), nullptr);
  EXPECT_EQ(r.check_of(3)->note, "gone");
  EXPECT_EQ(r.check_of(1)->verdict, EvidenceVerdict::Holds);
  // Row 0 exists but has no check, and row 7 is past the four rows. Both give null, so a caller
  // must test the pointer.
  EXPECT_EQ(r.check_of(0), nullptr);
  EXPECT_EQ(r.check_of(7), nullptr);
}

HandedFinding finding(std::string id, ReviewCommentKind kind) {
  HandedFinding f;
  f.comment_id = std::move(id);
  f.task_id = "t";
  f.kind = kind;
  f.body = "b";
  return f;
}

TEST(HandoffQueries, QuestionsOnlyAndAnswers) {
  Handoff h;
  EXPECT_FALSE(h.questions_only());  // no findings
  h.findings = {finding("q1", ReviewCommentKind::Question), finding("q2", ReviewCommentKind::Question)};
  EXPECT_TRUE(h.questions_only());
  // One finding of another kind is enough to turn the answer.
  h.findings.push_back(finding("c1", ReviewCommentKind::Change));
  EXPECT_FALSE(h.questions_only());

  EXPECT_EQ(h.answer_to("q1"), nullptr);
  FixAnswer first;
  first.comment_id = "q1";
  first.answered_at = 1;
  FixAnswer second = first;
  second.answered_at = 2;
  FixAnswer elsewhere;
  elsewhere.comment_id = "not-carried";
  h.answers = {first, second, elsewhere};
  ASSERT_NE(h.answer_to("q1"), nullptr);
  EXPECT_EQ(h.answer_to("q1")->answered_at, 1);  // the earliest of two
  EXPECT_NE(h.answer_to("not-carried"), nullptr);  // answer_to does not look at the findings
  // Ids are compared exactly: neither another letter case nor a trailing space matches.
  EXPECT_EQ(h.answer_to("Q1"), nullptr);
  EXPECT_FALSE(h.carries("q1 "));
}

TEST(ReviewRecordsForm, ToursAndProbeChecksLeaveOutEmptyTipsAndBy) {
  Tour bare{"t1", ChangesSubject{ChangesSubject::Task{"x"}}, {}, {}, 5, std::nullopt};
  // Empty tips and a missing "by" leave no key behind, while the empty stops are still written as
  // [].
  EXPECT_EQ(text(bare), R"({"id":"t1","subject":{"kind":"task","id":"x"},"stops":[],"recordedAt":5})");
  Tour full = bare;
  full.stops = {TourStop{std::nullopt, "a.cpp", {1, 2}, "see"}};
  full.tips = {{"api", "abc"}};
  full.by = "review:s";
  // The stop was given no repository, and no key for it appears in the stop.
  EXPECT_EQ(text(full), R"({"id":"t1","subject":{"kind":"task","id":"x"},"stops":[{"path":"a.cpp","range":)"
                        R"({"start":1,"end":2},"note":"see"}],"tips":[{"repo":"api","commit":"abc"}],)"
                        R"("recordedAt":5,"by":"review:s"})");
  ProbeCheck check{"p1", ChangesSubject{ChangesSubject::Initiative{"i"}}, "breaks", "", "2 of 3 hold", {}, {}, 9,
                   std::nullopt};
  // The empty reading stays as "" and the empty places as []; only tips and "by" are left out.
  EXPECT_EQ(text(check), R"({"id":"p1","subject":{"kind":"initiative","id":"i"},"probe":"breaks","reading":"",)"
                         R"("summary":"2 of 3 hold","places":[],"recordedAt":9})");
}

}  // namespace
}  // namespace calvorine_core::domain
