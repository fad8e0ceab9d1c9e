// `submit_case` on real task worktrees: the answer sentences word for word, what a later filing
// carries over, evidence checked again after a new commit, and the Case gate before review.
#include <gtest/gtest.h>

#include "case_tools/submit_case.h"
#include "case_tools_fixture.h"

namespace calvorine_test {
namespace {

namespace case_ = calvorine_machine::mcp::case_;

// Files Cases for a task whose workspace holds real git repositories, and compares the answers
// with whole sentences. Data goes in as a JSON string through `submit`, which calls `submit_case`
// with the fixture's host and scope, and comes back through `task`, which reads the revisions from
// the ledger. SetUp leaves one commit in `api`, and its hash is what the expected sentences and
// stored tips are built from. The gate tests look at the same ledger and worktrees, so the order
// of filings, commits and hand-offs within a test decides the outcome.
constexpr const char* kTail =
    " It is what the reviewer reads first. If you commit again, file the Case again before "
    "`update_status('in_review')`.";
// Stands before kTail in the answer when the revision ends up without a `tldr`, given or carried
// over. Both texts begin with a space, so they join straight onto the sentence before them.
constexpr const char* kNoTldr =
    " It has no `tldr`: the reviewer's first ten seconds are spent on that line, so file again with one (only "
    "`tldr`; the rest carries over).";

class SubmitCase : public CaseToolsTest {
 protected:
  // The base SetUp has to run first, because `worktree` builds under the workspace it creates.
  // `worktree("api", {})` makes a repository without a commit, so the `put` below is its first
  // commit and `tip_` its hash. The 20 lines of parse.cpp are the limit the evidence ranges are
  // measured against.
  void SetUp() override {
    CaseToolsTest::SetUp();
    api_ = worktree("api", {});
    tip_ = put(api_, {{"src/parse.cpp", lines(20)}, {"shot.png", std::string("\x89PNG\r\n\x1a\n", 8) + "data"}}, "one");
  }
  // Folds both outcomes into one string, so a single comparison covers them: an answer comes back
  // as it is, a refusal with "refused: " in front.
  std::string submit(const std::string& arguments) {
    auto r = case_::submit_case(*host_, scope_, args(arguments));
    return r ? *r : "refused: " + r.error().display();
  }
  // The answers shorten a commit to seven characters. `tip_` is not updated by later `put` calls,
  // so after another commit this still names the first one.
  std::string s7() const { return tip_.substr(0, 7); }
  fs::path api_;
  std::string tip_;
};

// Without a `tldr` the answer carries both closing texts, and with a single repository it gives
// the commit without the repository's name.
TEST_F(SubmitCase, FirstFilingWordForWord) {
  EXPECT_EQ(submit(R"({"need":" Parsing was slow. ","approach":"Cache it.","implications":"none"})"),
            "Case recorded as v1 at " + s7() + "." + kNoTldr + kTail);
  const domain::Task t = task();
  ASSERT_EQ(t.case_revisions.size(), 1u);
  const domain::CaseRevision& r = t.case_revisions[0];
  EXPECT_EQ(r.number, 1u);
  // The blanks around the need in the arguments are trimmed before it is stored.
  EXPECT_EQ(r.need, "Parsing was slow.");
  EXPECT_TRUE(r.evidence.empty());
  EXPECT_TRUE(r.rejected.empty());
  EXPECT_TRUE(r.screenshots.empty());
  // The stored tip has the repository's name and the full hash, though the answer showed seven
  // characters and no name.
  EXPECT_EQ(r.tips, (std::vector<domain::CaseTip>{{"api", tip_}}));
  EXPECT_EQ(r.tldr, std::nullopt);
  EXPECT_TRUE(t.has_case);
  auto conn = ledger();
  // The fixture creates the task as the user, so an agent actor on the last event shows that the
  // filing was written in the agent's name.
  EXPECT_EQ(events::list_events(conn, task_id_)->back().actor, domain::Actor::agent(task_id_));
}

// Each row breaks one rule and expects the refusal in full. A need of blanks counts as missing on
// a first filing, a `null` list is refused where a list left out is fine, and a range of 19 to 21
// is refused because the file has 20 lines.
TEST_F(SubmitCase, RefusalsBeforeAnythingIsFiled) {
  // One character past the limit of 240, the smallest length that is refused.
  const std::string tldr241(241, 'x');
  struct Case {
    std::string arguments;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {R"({"need":"n","approach":"a"})",
       "`implications` is missing. A Case needs `need`, `approach` and `implications` (say \"none\" if there are no "
       "implications), plus `evidence` for the claims a reviewer should check."},
      {R"({"approach":"a","implications":"none","need":"  "})",
       "`need` is missing. A Case needs `need`, `approach` and `implications` (say \"none\" if there are no "
       "implications), plus `evidence` for the claims a reviewer should check."},
      {R"({"need":"n","approach":"a","implications":"i","tldr":")" + tldr241 + R"("})",
       "`tldr` is 241 characters; it is the ten-second read at the top of the review, so keep it to one or two "
       "sentences, at most 240. The detail belongs in `need`, `approach` and `implications`."},
      {R"({"need":"n","approach":"a","implications":"i","rejected":null})", "`rejected` must be an array"},
      {R"({"need":"n","approach":"a","implications":"i","rejected":[{"why":"slow"}]})",
       "each entry of `rejected` needs an `alternative` (and a `why`)"},
      {R"({"need":"n","approach":"a","implications":"i","evidence":{}})", "`evidence` must be an array"},
      {R"({"need":"n","approach":"a","implications":"i","evidence":[{"claim":"c","kind":"code","path":"src/parse.cpp","start_line":19,"end_line":21}]})",
       "evidence 1 (\"c\") points at src/parse.cpp lines 19\u201321, but that file has 20 lines on the branch tip (" +
           tip_.substr(0, 7) + "). Point at lines that are there."},
      {R"({"need":"n","approach":"a","implications":"i","screenshots":"shot.png"})", "`screenshots` must be an array"},
  };
  for (const Case& c : cases) EXPECT_EQ(submit(c.arguments), "refused: " + c.refusal) << c.arguments;
  // After all the refusals the ledger holds neither a revision nor an attachment, so a refused
  // filing leaves nothing half done.
  EXPECT_TRUE(task().case_revisions.empty());
  EXPECT_TRUE(task().attachments.empty());
}

TEST_F(SubmitCase, TldrCountsCharactersNotBytes) {
  // Ends up as 240 characters in 480 bytes. A limit that counted bytes would refuse it; counted in
  // characters it sits exactly on the limit and is accepted.
  std::string accented;
  for (int i = 0; i < 240; ++i) accented += "\u00e9";  // two bytes each
  EXPECT_EQ(submit(R"({"need":"n","approach":"a","implications":"i","tldr":")" + accented + R"("})"),
            "Case recorded as v1 at " + s7() + "." + kTail);
  EXPECT_EQ(task().case_revisions[0].tldr, accented);
}

// Three filings in a row: a full one, one with evidence alone, and one with the lists emptied. A
// key left out takes its value from the revision before, while a list that is given replaces the
// old one, even when it is empty.
TEST_F(SubmitCase, LaterFilingsCarryOverWhatTheyLeaveOut) {
  ASSERT_EQ(submit(R"({"tldr":"Caches parses.","need":"n","approach":"a","implications":"i",
                     "rejected":[{"alternative":"rewrite"}],
                     "evidence":[{"claim":"cached","kind":"code","path":"src/parse.cpp","start_line":3,"end_line":4}],
                     "screenshots":[{"path":"shot.png","caption":"The page"}]})"),
            "Case recorded as v1 at " + s7() + ". It shows 1 screenshot." + kTail);
  // Held by value because the Task that `task()` returns is gone at the end of this statement; a
  // reference into it would dangle.
  const domain::CaseRevision v1 = task().case_revisions[0];
  // A rejected alternative may come without a `why`, which is then stored as empty text. The
  // refusal table shows that the reverse, a `why` alone, is turned down.
  EXPECT_EQ(v1.rejected, (std::vector<domain::RejectedAlternative>{{"rewrite", ""}}));
  ASSERT_EQ(v1.screenshots.size(), 1u);
  EXPECT_EQ(v1.screenshots[0].caption, "The page");

  // Only evidence: the rest comes from v1, and the answer says so.
  EXPECT_EQ(submit(R"({"evidence":[{"claim":"ran","kind":"ran","command":"make test","outcome":"green"}]})"),
            "Case recorded as v2 at " + s7() + ". It shows 1 screenshot. What you left out was carried over from v1." +
                kTail);
  const domain::Task t = task();
  ASSERT_EQ(t.case_revisions.size(), 2u);
  const domain::CaseRevision& v2 = t.case_revisions[1];
  // The older revision stays in the list and is marked superseded, while `current_case` moves on
  // to the new one.
  EXPECT_TRUE(t.case_revisions[0].superseded);
  EXPECT_EQ(t.current_case()->id, v2.id);
  EXPECT_EQ(v2.tldr, v1.tldr);
  EXPECT_EQ(v2.need, "n");
  EXPECT_EQ(v2.rejected, v1.rejected);
  EXPECT_EQ(v2.screenshots, v1.screenshots);
  // One row, not two: the evidence given for v2 takes the place of v1's row and is not added to
  // it.
  ASSERT_EQ(v2.evidence.size(), 1u);
  EXPECT_EQ(v2.evidence[0].claim, "ran");
  EXPECT_EQ(t.attachments.size(), 1u);  // carried screenshots are not attached again

  // Every key but tldr: the tldr carries over without a note; [] drops the screenshots; a blank need carries over.
  EXPECT_EQ(submit(R"({"need":" ","approach":"a2","implications":"i","rejected":[],"evidence":[],"screenshots":[]})"),
            "Case recorded as v3 at " + s7() + "." + kTail);
  const domain::CaseRevision v3 = task().case_revisions[2];
  EXPECT_EQ(v3.tldr, "Caches parses.");
  // The same blank need is refused on a first filing, where there is no earlier value to fall back
  // on.
  EXPECT_EQ(v3.need, "n");
  EXPECT_TRUE(v3.screenshots.empty());
  EXPECT_TRUE(v3.rejected.empty());
}

// Evidence that is carried over is held to the same check as evidence just given. The range 15 to
// 20 fits the first commit's 20 lines, but the next commit cuts the file to 12, so a filing that
// passes nothing but a `tldr` is refused for a row it did not mention.
TEST_F(SubmitCase, CarriedEvidenceIsCheckedAtTheNewTip) {
  ASSERT_EQ(submit(R"({"tldr":"t","need":"n","approach":"a","implications":"i",
                     "evidence":[{"claim":"the tail holds","kind":"code","path":"src/parse.cpp","start_line":15,"end_line":20}]})"),
            "Case recorded as v1 at " + s7() + "." + kTail);
  const std::string newer = put(api_, {{"src/parse.cpp", lines(12)}}, "shorter");
  EXPECT_EQ(submit(R"({"tldr":"only the tldr"})"),
            "refused: evidence 1 (\"the tail holds\") points at src/parse.cpp lines 15\u201320, but that file has 12 "
            "lines on the branch tip (" + newer.substr(0, 7) + "). Point at lines that are there.");
  // The refused filing adds no revision, so v1 is still the only one.
  EXPECT_EQ(task().case_revisions.size(), 1u);
}

// With two repositories the answer puts the name before each commit; with no worktree left it
// drops the "at" part altogether.
TEST_F(SubmitCase, TipsOfSeveralRepositoriesAndNone) {
  const std::string web = put(worktree("web", {}), {{"w.txt", "w\n"}}, "w");
  EXPECT_EQ(submit(R"({"tldr":"t","need":"n","approach":"a","implications":"i"})"),
            "Case recorded as v1 at api " + s7() + ", web " + web.substr(0, 7) + "." + kTail);
  // Takes away the worktrees but not the task's record, so the next filing can still carry over
  // from v1. It goes through because v1 has no evidence that would need a worktree to be checked.
  fs::remove_all(workspace_);
  EXPECT_EQ(submit(R"({"tldr":"t"})"), std::string("Case recorded as v2.") +
                                           " What you left out was carried over from v1." + kTail);
  EXPECT_EQ(submit(R"({"evidence":[{"claim":"c","kind":"test","path":"w.txt"}]})"),
            "refused: evidence 1 (\"c\") points at w.txt, but this task has no worktree on this machine to check it "
            "against");
}

// Builds the event that hands review findings to a task, one finding per comment id and in the
// order given. The id and the body come back in the gate's text, so "c1" has the body "Finding c1
// says something.". `tips` records where the branches stood at the hand-off, which the gate
// compares with the present tips.
domain::payload::FindingsHandedOff handed(const std::string& id, const std::string& task_id,
                                          std::vector<std::string> comments, std::vector<domain::CaseTip> tips = {},
                                          domain::ReviewCommentKind kind = domain::ReviewCommentKind::Change) {
  domain::payload::FindingsHandedOff h;
  h.handoff_id = id;
  h.subject = domain::ChangesSubject{domain::ChangesSubject::Task{task_id}};
  for (const auto& c : comments) {
    domain::HandedFinding f;
    f.comment_id = c;
    f.task_id = task_id;
    f.kind = kind;
    f.body = "Finding " + c + " says something.";
    h.findings.push_back(f);
  }
  h.tips = std::move(tips);
  return h;
}

// The notes come as screenshots, carry-over, replaced fields and missing `tldr`, with kTail last.
// The same image listed twice counts as two screenshots.
TEST_F(SubmitCase, TheFourNotesStandInTheirOrder) {
  ASSERT_TRUE(case_::submit_case(*host_, scope_,
                                 args(R"({"need":"n","approach":"a","implications":"i",
                                          "screenshots":[{"path":"shot.png"},{"path":"shot.png"}]})")));
  // The note about replaced fields depends on this hand-off: an earlier test also replaces
  // `approach`, without findings handed over, and its answer has no such note.
  append(handed("h1", task_id_, {"c1"}));
  EXPECT_EQ(submit(R"({"approach":"Only the fixes."})"),
            "Case recorded as v2 at " + s7() +
                ". It shows 2 screenshots. What you left out was carried over from v1. This revision replaced "
                "`approach`. The Case is what the reviewer reads for the whole task, not for the findings you just "
                "fixed (those are in your Fix Report): if what you wrote describes only the fixes, file again with "
                "`approach` covering everything the branch does." + kNoTldr + kTail);
  // With two fields replaced, both places that name them join them with "and". Searching for those
  // two pieces is enough, as the full sentence was compared above.
  const std::string both = submit(R"({"need":"N","approach":"A"})");
  EXPECT_NE(both.find("This revision replaced `need` and `approach`. The Case"), std::string::npos) << both;
  EXPECT_NE(both.find("file again with `need` and `approach` covering"), std::string::npos) << both;
}

// ---- the gate before review

class CaseGate : public SubmitCase {
 protected:
  // Turns the gate's three results into one string: an error, the text that holds the task back,
  // or "pass" when there is no text. The scope is copied so that `kind` can change without
  // touching `scope_`, and `task()` is read afresh so that earlier filings and events count.
  std::string gate(SessionKind kind = SessionKind::Coding) {
    TaskScope scope = scope_;
    scope.kind = kind;
    auto r = case_::gate(*host_, scope, task());
    if (!r) return "error: " + r.error().display();
    return r->value_or("pass");
  }
  static constexpr const char* kNeedsCase =
      "Not yet: this task needs a Case before it goes to review. Call `submit_case` with `need` (why the work was "
      "needed, tied to the brief), `approach` (what you did and why this way), `rejected` (alternatives you did not "
      "take, and why), `implications` (what else it touches, risks, behaviour that changed) and `evidence` (each "
      "claim pinned to a test, a range of code on your committed branch, or a command you ran). Commit first, then "
      "call `submit_case`, then `update_status('in_review')` again. The task's status was not changed.";
};

TEST_F(CaseGate, ThreeOutcomes) {
  EXPECT_EQ(gate(), kNeedsCase);
  // These kinds pass although no Case has been filed; the same task was held back for a coding
  // session just above.
  for (SessionKind k : {SessionKind::Full, SessionKind::Planning, SessionKind::Chat}) EXPECT_EQ(gate(k), "pass");
  ASSERT_EQ(submit(R"({"tldr":"t","need":"n","approach":"a","implications":"i"})").substr(0, 16), "Case recorded as");
  EXPECT_EQ(gate(), "pass");
  const std::string newer = put(api_, {{"more.txt", "m\n"}}, "more");
  // Unlike the answer to a filing, this text names the repository even when there is just one.
  EXPECT_EQ(gate(), "Not yet: your Case (v1) was filed before your latest commits \u2014 the branch is now at api " +
                        newer.substr(0, 7) +
                        ". Call `submit_case` again so the Case is for what goes to review: pass only what changed "
                        "(anything you leave out carries over from v1), and its Evidence is checked against the new "
                        "tip. Then call `update_status('in_review')` again. The task's status was not changed.");
  ASSERT_EQ(submit(R"({"tldr":"t2"})").substr(0, 19), "Case recorded as v2");
  EXPECT_EQ(gate(), "pass");
  // A third repository's first commit changes the count of tips.
  put(worktree("web", {}), {{"w.txt", "w\n"}}, "w");
  // v2 recorded one tip and the workspace now has two, so the Case counts as out of date although
  // `api` has not moved. The first 38 characters are enough to tell this text from the other
  // outcomes.
  EXPECT_EQ(gate().substr(0, 38), "Not yet: your Case (v2) was filed befo");
  // No committed repository on this machine: nothing to compare, the Case passes.
  fs::remove_all(workspace_);
  EXPECT_EQ(gate(), "pass");
}

TEST_F(CaseGate, OwedAnswersComeFirst) {
  append(handed("h1", task_id_, {"c1", "c2"}));
  // No Case has been filed here either, yet the text speaks of the findings, so open answers are
  // looked at before the Case. They are listed in reverse: c2 comes before c1, though `handed`
  // added c1 first.
  EXPECT_EQ(gate(),
            "Not yet: you were handed review findings, and 2 still have no answer: `c2` (\"Finding c2 says "
            "something.\"), `c1` (\"Finding c1 says something.\"). Answer each with `answer_finding` \u2014 `changed` "
            "(what you did, with evidence on your committed branch), `answered` (words; what a Question asks for) or "
            "`pushed_back` (why it is wrong) \u2014 then call `update_status('in_review')` again. The task's status "
            "was not changed.");
  EXPECT_EQ(gate(SessionKind::Full), "pass");
}

TEST_F(CaseGate, WithoutACaseEarlierReviewOrAnUnmovedBranchPasses) {
  // Handed findings at the current tip, all answered, no commit since: the branch has not moved.
  append(handed("h1", task_id_, {"c1"}, {{"api", tip_}}));
  // The answer is tied to its finding by hand-off id and comment id, so both have to match what
  // `handed` wrote.
  domain::payload::FindingAnswered answered;
  answered.handoff_id = "h1";
  answered.comment_id = "c1";
  answered.answer.v = domain::FindingAnswer::Answered{"Because.", {}};
  append(answered);
  EXPECT_EQ(gate(), "pass");
  // Moves the branch past the tip recorded at the hand-off. The answers are still complete, but
  // there is now work that no Case describes, so the gate asks for one.
  put(api_, {{"later.txt", "l\n"}}, "later");
  EXPECT_EQ(gate(), kNeedsCase);
  // Once in review before, it passes without a Case.
  append(domain::payload::StateChanged{domain::TaskState::InReview, std::nullopt});
  // Puts the task back in progress, so the pass below rests on its having been in review before
  // and not on its present state.
  append(domain::payload::StateChanged{domain::TaskState::InProgress, std::nullopt});
  EXPECT_EQ(gate(), "pass");
}

}  // namespace
}  // namespace calvorine_test
