// The hand-off recorded on a real ledger, and the reviewer reopening an answer.
#include <gtest/gtest.h>

#include "domain/payloads/plans_reviews.h"
#include "handoff_notes.h"
#include "session_commands/session_work.h"
#include "session_commands_fixture.h"

namespace {

namespace sc = calvorine_lib::session_commands;
namespace domain = calvorine_core::domain;
using calvorine_test::handoff::finding;
using calvorine_test::handoff::note;

// Supplies a project and one task whose ledger both tests write to and read back.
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
  // Making the task may already have put events on its ledger, so the test compares with this
  // count and not with zero.
  const auto before = events_of(project_, task_).size();
  // Success is returned although nothing is written: a list without findings is a valid call that
  // does nothing.
  ASSERT_TRUE(sc::record_handoff(*state_, project_, task_, subject, {note("context only")}, tips, {}, std::nullopt));
  EXPECT_EQ(events_of(project_, task_).size(), before) << "nothing handed without a finding";

  // Three notes go in and two findings come out, in the order given. The note without a comment id
  // is left out, and the differing flag on "a" and "b" keeps neither of them back.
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
  // The id is copied because handed points into events, which is assigned anew further down;
  // reading through the old pointer after that would be invalid.
  const std::string first_id = handed->handoff_id;
  // The serialized form is checked as well, because an empty list and an absent key would read
  // back alike. Here the keys must be missing altogether.
  const std::string text = calvorine_core::json::to_text(events.back().payload);
  EXPECT_EQ(text.find("answeringTips"), std::string::npos) << text;
  EXPECT_EQ(text.find("forkFrom"), std::string::npos) << text;

  // With answering tips and an earlier hand-off given, both are recorded. "h-earlier" names no
  // hand-off on this task and is stored as passed.
  ASSERT_TRUE(sc::record_handoff(*state_, project_, task_, subject, {note("a", false, "c3")}, tips,
                                 {{"repo-HND", "def456"}}, std::string("h-earlier")));
  events = events_of(project_, task_);
  const auto* again = events.back().payload.get_if<domain::payload::FindingsHandedOff>();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->fork_from, std::optional<std::string>("h-earlier"));
  EXPECT_EQ(again->answering_tips.size(), 1u);
  EXPECT_NE(again->handoff_id, first_id);
  // Two hand-offs, although record_handoff succeeded three times: the call without findings left
  // no trace.
  EXPECT_EQ(read_task(project_, task_).handoffs.size(), 2u);
}

}  // namespace

namespace {

// Goes through the life of one finding: comment, hand-off, answer, reopening. The refusals are
// tried before the answer exists, so that "no answer yet" can be among them.
TEST_F(HandoffRecord, ReopeningAnAnswerRecordsTheReplyAndOpensTheCommentAgain) {
  namespace payload = calvorine_core::domain::payload;
  domain::ChangesSubject subject{domain::ChangesSubject::Task{task_}};
  payload::ReviewCommentAdded comment;
  comment.comment_id = "c1";
  comment.body = "check the bound";
  append(project_, task_, comment);
  auto handed = finding("c1");
  handed.task_id = task_;
  // The finding is replaced by one that carries this task's id, so the hand-off refers to the
  // comment recorded just above. A second finding, c2, keeps the hand-off from being a list of
  // one.
  sc::Note n = note("check the bound");
  n.finding = handed;
  ASSERT_TRUE(sc::record_handoff(*state_, project_, task_, subject, {n, note("b", false, "c2")}, {}, {}, std::nullopt));
  // The id is made up while recording, so it has to be read back from the task.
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
  // The first case has valid ids and no answer yet, and still gets the message about the reply, so
  // a blank reply is refused before the missing answer is noticed. The last case is sound in every
  // respect but the answer.
  const std::vector<Case> cases = {
      {handoff_id, "c1", " \n  ", "say what is still wrong: a reopen carries a reply"},
      {"h-unknown", "c1", "no", "that hand-off is not on this task"},
      {handoff_id, "c9", "no", "that finding was not handed off here"},
      {handoff_id, "c1", "no", "there is no answer to reopen yet"},
  };
  const auto before = events_of(project_, task_).size();
  for (const auto& c : cases) EXPECT_EQ(refusal("reopen_finding", args(c.handoff, c.comment, c.reply)), c.refusal);
  // The hand-off id is real but belongs to the first task. It is looked up on the task named in
  // the call, so it counts as unknown there.
  EXPECT_EQ(refusal("reopen_finding", R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(other) +
                                          R"(,"handoffId":)" + quote(handoff_id) +
                                          R"(,"commentId":"c1","reply":"no"})"),
            "that hand-off is not on this task");
  // None of the refused calls may leave an event behind.
  EXPECT_EQ(events_of(project_, task_).size(), before);

  payload::FindingAnswered answered;
  answered.handoff_id = handoff_id;
  answered.comment_id = "c1";
  answered.answer.v = domain::FindingAnswer::Changed{"bounded it", {}};
  append(project_, task_, answered);
  // The comment is set to Addressed and checked, so that finding it Open at the end shows a real
  // change and not its starting state.
  append(project_, task_, payload::ReviewCommentStatusChanged{"c1", domain::ReviewCommentStatus::Addressed});
  ASSERT_EQ(read_task(project_, task_).review_findings.at(0).status, domain::ReviewCommentStatus::Addressed);

  // The reply is given with spaces and a newline around it; the recorded one is trimmed at both
  // ends. The command returns the task itself.
  auto after = ok("reopen_finding", args(handoff_id, "c1", "  still off by one \n"));
  EXPECT_EQ(text_of(after, "id"), task_);
  const auto t = read_task(project_, task_);
  // The pointer leads into t, so t has to stay alive while the answer is examined.
  const auto* answer = t.handoffs.at(0).answer_to("c1");
  ASSERT_NE(answer, nullptr);
  ASSERT_TRUE(answer->reopened.has_value());
  EXPECT_EQ(answer->reopened->reply, "still off by one");
  EXPECT_EQ(t.review_findings.at(0).status, domain::ReviewCommentStatus::Open);
}

}  // namespace
