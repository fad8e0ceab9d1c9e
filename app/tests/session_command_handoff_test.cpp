// Handing review findings to the author agent: the notes as the agent reads them, the prompt's
// branches, and the hand-off recorded on a real ledger.
#include <gtest/gtest.h>

#include "domain/payloads/plans_reviews.h"
#include "session_commands/handoff.h"
#include "session_commands_fixture.h"

namespace {

namespace sc = calvorine_lib::session_commands;
namespace domain = calvorine_core::domain;
using domain::ReviewSeverity;

domain::HandedFinding finding(const std::string& id, bool question = false) {
  domain::HandedFinding f;
  f.comment_id = id;
  f.task_id = "t";
  f.kind = question ? domain::ReviewCommentKind::Question : domain::ReviewCommentKind::Change;
  f.body = "b";
  return f;
}

sc::Note note(std::string body, bool question = false, std::optional<std::string> finding_id = std::nullopt) {
  sc::Note n;
  n.body = std::move(body);
  n.question = question;
  if (finding_id) n.finding = finding(*finding_id, question);
  return n;
}

TEST(HandoffNotes, RenderHeadBodyAndReopen) {
  struct Case {
    const char* what;
    sc::Note note;
    std::size_t number;
    std::string expected;
  };
  sc::Note full = note("first line\n\nthird line", false, "c1");
  full.title = "Null check";
  full.severity = ReviewSeverity::ShouldFix;
  sc::Note asked = note("why this?", true, "c2");
  asked.severity = ReviewSeverity::Blocker;  // a question's tag wins over its severity
  asked.reopen = "Reopened: the answer missed the point.";
  sc::Note bare = note("just context");
  sc::Note titled_only = note("x\ny");
  titled_only.title = "Title";
  const Case cases[] = {
      {"severity, title and finding", full, 1,
       "1. [should fix] Null check (finding `c1`)\n   first line\n\n   third line"},
      {"question with reopen text", asked, 3,
       "3. [question] (finding `c2`)\n   Answer in words, no code changes.\n   why this?\n   Reopened: the answer "
       "missed the point."},
      {"no head: the body follows the number", bare, 2, "2. just context"},
      {"title alone", titled_only, 4, "4. Title\n   x\n   y"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.note.render(c.number), c.expected) << c.what;
}

TEST(HandoffPrompt, BranchesOnQuestionsCountAndHeldBack) {
  const std::string kWork = "Work through them, then commit your work";
  const std::string kAsk = "Every item is a Question: the reviewer asked";
  const std::string kOne = "One item below is marked [question]. It asks for an answer in words, not a change: answer "
                           "with `answer_finding` (kind `answered`), and make no code changes for it. Everything else "
                           "in the list is a change to make.\n\n";
  const std::string kSome = "Some items below are marked [question]. They ask for an answer in words, not a change: "
                            "answer with `answer_finding` (kind `answered`), and make no code changes for them. "
                            "Everything else in the list is a change to make.\n\n";
  struct Case {
    const char* what;
    std::vector<sc::Note> notes;
    std::string head;          // the count sentence
    std::string instructions;  // the paragraph's opening words
    std::string preface;       // what the list begins with ("" for none)
  };
  const Case cases[] = {
      {"one change", {note("a", false, "c1")}, "with 1 comment to address.", kWork, "1. (finding `c1`)"},
      {"all questions", {note("a", true, "c1"), note("b", true, "c2")}, "with 2 comments to address.", kAsk,
       "1. [question] (finding `c1`)"},
      {"one question of three", {note("a", true, "c1"), note("b", false, "c2"), note("c", false, "c3")},
       "with 3 comments to address.", kWork, kOne},
      {"two questions of three", {note("a", true, "c1"), note("b", true, "c2"), note("c", false, "c3")},
       "with 3 comments to address.", kWork, kSome},
      // Questions without findings are not findings: the work paragraph, and the preface still counts them.
      {"no findings at all", {note("a", true), note("b")}, "with 2 comments to address.", kWork, kOne},
  };
  for (const auto& c : cases) {
    const std::string prompt = sc::handoff_prompt(c.notes, 0, false);
    EXPECT_TRUE(prompt.starts_with("A review of your changes came back " + c.head)) << c.what << "\n" << prompt;
    const std::string list = sc::handoff_list(c.notes);
    EXPECT_TRUE(list.starts_with(c.preface)) << c.what << "\n" << list;
    EXPECT_TRUE(sc::answer_instructions(c.notes).starts_with(c.instructions)) << c.what;
    // Instructions, the anchoring sentence, then the list, and nothing after it when nothing was held back.
    const std::string expected_tail = sc::answer_instructions(c.notes) +
                                      "\n\nA comment that names a file and line is anchored there: read that code "
                                      "before deciding what to do about it.\n\n" + list;
    EXPECT_TRUE(prompt.ends_with(expected_tail)) << c.what;
  }
  const std::vector<sc::Note> two{note("a", false, "c1"), note("b", false, "c2")};
  EXPECT_TRUE(sc::handoff_prompt(two, 2, true)
                  .ends_with("(finding `c2`)\n   b\n\nOnly the blockers are in this list; 2 other comments were "
                             "deliberately held back for now."));
  EXPECT_EQ(sc::handoff_list({}), "");
  EXPECT_EQ(sc::handoff_list(two), "1. (finding `c1`)\n   a\n\n2. (finding `c2`)\n   b");
}

class HandoffRecord : public calvorine_test::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    project_ = project_with_repo("HND");
    task_ = task(project_, "Fix the parser");
  }
  std::string project_;
  std::string task_;
};

TEST_F(HandoffRecord, OnlyNotesWithFindingsAreHandedAndEmptyListsStayOut) {
  domain::ChangesSubject subject{domain::ChangesSubject::Task{task_}};
  const std::vector<domain::CaseTip> tips{{"repo-HND", "abc123"}};
  const auto before = events_of(project_, task_).size();
  ASSERT_TRUE(sc::record_handoff(*state_, project_, task_, subject, {note("context only")}, tips, {}, std::nullopt));
  EXPECT_EQ(events_of(project_, task_).size(), before) << "nothing handed without a finding";

  ASSERT_TRUE(sc::record_handoff(*state_, project_, task_, subject,
                                 {note("ctx"), note("a", false, "c1"), note("b", true, "c2")}, tips, {}, std::nullopt));
  auto events = events_of(project_, task_);
  ASSERT_EQ(events.size(), before + 1);
  const auto* handed = events.back().payload.get_if<domain::payload::FindingsHandedOff>();
  ASSERT_NE(handed, nullptr);
  ASSERT_EQ(handed->findings.size(), 2u);
  EXPECT_EQ(handed->findings[0].comment_id, "c1");
  EXPECT_EQ(handed->findings[1].comment_id, "c2");
  EXPECT_EQ(handed->tips, tips);
  EXPECT_TRUE(calvorine_core::store::paths::is_uuid_text(handed->handoff_id)) << handed->handoff_id;
  EXPECT_EQ(events.back().actor, domain::Actor::user());
  const std::string first_id = handed->handoff_id;
  const std::string text = calvorine_core::json::to_text(events.back().payload);
  EXPECT_EQ(text.find("answeringTips"), std::string::npos) << text;
  EXPECT_EQ(text.find("forkFrom"), std::string::npos) << text;

  ASSERT_TRUE(sc::record_handoff(*state_, project_, task_, subject, {note("a", false, "c3")}, tips,
                                 {{"repo-HND", "def456"}}, std::string("h-earlier")));
  events = events_of(project_, task_);
  const auto* again = events.back().payload.get_if<domain::payload::FindingsHandedOff>();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->fork_from, std::optional<std::string>("h-earlier"));
  EXPECT_EQ(again->answering_tips.size(), 1u);
  EXPECT_NE(again->handoff_id, first_id);
  EXPECT_EQ(read_task(project_, task_).handoffs.size(), 2u);
}

}  // namespace

namespace {

TEST_F(HandoffRecord, ReopeningAnAnswerRecordsTheReplyAndOpensTheCommentAgain) {
  namespace payload = calvorine_core::domain::payload;
  domain::ChangesSubject subject{domain::ChangesSubject::Task{task_}};
  payload::ReviewCommentAdded comment;
  comment.comment_id = "c1";
  comment.body = "check the bound";
  append(project_, task_, comment);
  auto handed = finding("c1");
  handed.task_id = task_;
  sc::Note n = note("check the bound");
  n.finding = handed;
  ASSERT_TRUE(sc::record_handoff(*state_, project_, task_, subject, {n, note("b", false, "c2")}, {}, {}, std::nullopt));
  const std::string handoff_id = read_task(project_, task_).handoffs.at(0).id;
  auto args = [&](const std::string& handoff, const std::string& comment_id, const std::string& reply) {
    return R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task_) + R"(,"handoffId":)" +
           quote(handoff) + R"(,"commentId":)" + quote(comment_id) + R"(,"reply":)" + quote(reply) + "}";
  };
  const auto other = task(project_, "Another");
  struct Case {
    std::string handoff;
    std::string comment;
    std::string reply;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {handoff_id, "c1", " \n  ", "say what is still wrong: a reopen carries a reply"},
      {"h-unknown", "c1", "no", "that hand-off is not on this task"},
      {handoff_id, "c9", "no", "that finding was not handed off here"},
      {handoff_id, "c1", "no", "there is no answer to reopen yet"},
  };
  const auto before = events_of(project_, task_).size();
  for (const auto& c : cases) EXPECT_EQ(refusal("reopen_finding", args(c.handoff, c.comment, c.reply)), c.refusal);
  EXPECT_EQ(refusal("reopen_finding", R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(other) +
                                          R"(,"handoffId":)" + quote(handoff_id) +
                                          R"(,"commentId":"c1","reply":"no"})"),
            "that hand-off is not on this task");
  EXPECT_EQ(events_of(project_, task_).size(), before);

  payload::FindingAnswered answered;
  answered.handoff_id = handoff_id;
  answered.comment_id = "c1";
  answered.answer.v = domain::FindingAnswer::Changed{"bounded it", {}};
  append(project_, task_, answered);
  append(project_, task_, payload::ReviewCommentStatusChanged{"c1", domain::ReviewCommentStatus::Addressed});
  ASSERT_EQ(read_task(project_, task_).review_findings.at(0).status, domain::ReviewCommentStatus::Addressed);

  auto after = ok("reopen_finding", args(handoff_id, "c1", "  still off by one \n"));
  EXPECT_EQ(text_of(after, "id"), task_);
  const auto t = read_task(project_, task_);
  const auto* answer = t.handoffs.at(0).answer_to("c1");
  ASSERT_NE(answer, nullptr);
  ASSERT_TRUE(answer->reopened.has_value());
  EXPECT_EQ(answer->reopened->reply, "still off by one");
  EXPECT_EQ(t.review_findings.at(0).status, domain::ReviewCommentStatus::Open);
}

}  // namespace
