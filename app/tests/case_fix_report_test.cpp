// Findings handed back to the author: answered with `answer_finding`, checked, reopened and answered
// again; which are still owed; their status on the host task or initiative; the Fix Report; and the
// findings report of the reviewer's tools.
#include <gtest/gtest.h>

#include "case_tools/findings.h"
#include "case_tools/fix_report.h"
#include "case_tools_fixture.h"
#include "domain/payloads/initiative_definition.h"

namespace calvorine_test {
namespace {

namespace fix_report = calvorine_machine::mcp::fix_report;
namespace findings = calvorine_machine::mcp::findings;
namespace payload = domain::payload;
using domain::ReviewCommentKind;
using domain::ReviewCommentStatus;

payload::ReviewCommentAdded comment(const std::string& id, ReviewCommentKind kind = ReviewCommentKind::Change) {
  payload::ReviewCommentAdded c;
  c.comment_id = id;
  c.body = "Body of " + id;
  c.kind = kind;
  return c;
}

domain::HandedFinding handed_finding(const std::string& id, const std::string& host, ReviewCommentKind kind,
                                     std::string body = "") {
  domain::HandedFinding f;
  f.comment_id = id;
  f.task_id = host;
  f.kind = kind;
  f.body = body.empty() ? "Body of " + id : body;
  return f;
}

class FixReport : public CaseToolsTest {
 protected:
  void SetUp() override {
    CaseToolsTest::SetUp();
    api_ = worktree("api", {});
    tip_ = put(api_, {{"src/a.cpp", lines(8)}}, "one");
  }
  void hand(const std::string& id, std::vector<domain::HandedFinding> fs, std::vector<domain::CaseTip> tips = {}) {
    payload::FindingsHandedOff h;
    h.handoff_id = id;
    h.subject = domain::ChangesSubject{domain::ChangesSubject::Task{task_id_}};
    h.findings = std::move(fs);
    h.tips = std::move(tips);
    append(h);
  }
  std::string answer(const std::string& arguments) {
    auto r = fix_report::answer_finding(*host_, scope_, args(arguments));
    return r ? *r : "refused: " + r.error().display();
  }
  std::optional<ReviewCommentStatus> status(const std::string& comment_id) {
    for (const auto& f : task().review_findings) {
      if (f.comment_id == comment_id) return f.status;
    }
    return std::nullopt;
  }
  fs::path api_;
  std::string tip_;
};

TEST_F(FixReport, RefusalsRecordNothing) {
  EXPECT_EQ(answer(R"({"comment_id":"c1","kind":"changed","summary":"s"})"),
            "refused: no findings have been handed to this task, so there is nothing to answer. A reviewer's finding "
            "reaches you through Send to Agent.");
  append(comment("c1"));
  append(comment("q1", ReviewCommentKind::Question));
  hand("h1", {handed_finding("c1", task_id_, ReviewCommentKind::Change),
              handed_finding("q1", task_id_, ReviewCommentKind::Question)});
  struct Case {
    const char* arguments;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {R"({"comment_id":"   ","kind":"changed"})",
       "`comment_id` is required: the finding's `commentId`, as `get_task` lists it under `handoffs`"},
      {R"({"comment_id":7,"kind":"changed"})",
       "`comment_id` is required: the finding's `commentId`, as `get_task` lists it under `handoffs`"},
      {R"({"comment_id":"C1","kind":"changed"})",
       "no finding `C1` was handed to this task. The ones you were handed are under `handoffs` in `get_task`: `c1` "
       "(\"Body of c1\"), `q1` (\"Body of q1\")"},
      {R"({"comment_id":"c1","kind":"Changed"})", "`kind` is `Changed`; use one of changed, answered, pushed_back"},
      {R"({"comment_id":"c1"})", "`kind` is ``; use one of changed, answered, pushed_back"},
      {R"({"comment_id":"c1","kind":"pushed_back"})", "`pushed_back` needs `why`: what makes the finding wrong"},
      {R"({"comment_id":"c1","kind":"answered"})", "`answered` needs the answer in `text`"},
      {R"({"comment_id":"c1","kind":"changed"})", "`changed` needs a `summary`: what you did about the finding"},
      {R"({"comment_id":"q1","kind":"changed"})",
       "finding `q1` is a Question: it asks for an answer in words, not a change. Answer it with kind `answered` (or "
       "`pushed_back` if you think it is wrong), and make no code changes for it. Nothing was recorded."},
      {R"({"comment_id":"q1","kind":"answered","text":"t","evidence":null})", "`evidence` must be an array"},
      {R"({"comment_id":"c1","kind":"changed","summary":"s","evidence":[{"claim":"c","kind":"code","path":"src/a.cpp","start_line":9}]})",
       "evidence 1 (\"c\") points at src/a.cpp lines 9\u20139, but that file has 8 lines on the branch tip (" +
           tip_.substr(0, 7) + "). Point at lines that are there."},
  };
  for (const Case& c : cases) EXPECT_EQ(answer(c.arguments), "refused: " + c.refusal) << c.arguments;
  EXPECT_TRUE(task().handoffs[0].answers.empty());
  EXPECT_EQ(status("c1"), ReviewCommentStatus::Open);
}

TEST_F(FixReport, AnsweredReopenedAndAnsweredAgain) {
  append(comment("c1"));
  append(comment("c2"));
  hand("h1", {handed_finding("c1", task_id_, ReviewCommentKind::Change),
              handed_finding("c2", task_id_, ReviewCommentKind::Change,
                             "  A long finding body that runs on and on,\n\n well past the sixty characters shown.")});
  EXPECT_EQ(answer(R"({"comment_id":"c1","kind":" changed ","summary":" Cached it. ",
                      "evidence":[{"claim":"cached","kind":"code","path":"src/a.cpp","start_line":2,"end_line":3}]})"),
            "Recorded your answer to finding `c1` (changed). The finding is marked resolved; the reviewer can reopen "
            "it with a reply. Still to answer: `c2` (\"A long finding body that runs on and on, well past the sixty\u2026\").");
  domain::Task t = task();
  ASSERT_EQ(t.handoffs[0].answers.size(), 1u);
  const domain::FixAnswer& a = t.handoffs[0].answers[0];
  EXPECT_EQ(a.tips, (std::vector<domain::CaseTip>{{"api", tip_}}));
  const auto& changed = std::get<domain::FindingAnswer::Changed>(a.answer.v);
  EXPECT_EQ(changed.summary, "Cached it.");
  ASSERT_EQ(changed.evidence.size(), 1u);
  EXPECT_EQ(std::get<domain::EvidencePointer::Code>(changed.evidence[0].pointer.v).repo, "api");
  EXPECT_EQ(status("c1"), ReviewCommentStatus::Addressed);

  // The reviewer checks and reopens it; a push-back on a resolved finding sets it open again.
  append(payload::FindingAnswerChecked{"h1", "c1", domain::EvidenceVerdict::DoesNotHold, "still slow"},
         domain::Actor::agent("review:s1"));
  EXPECT_EQ(answer(R"({"comment_id":"c1","kind":"pushed_back","why":"It is not slow.","evidence":"ignored"})"),
            "Recorded your answer to finding `c1` (pushed_back). Still to answer: `c2` (\"A long finding body that "
            "runs on and on, well past the sixty\u2026\").");
  EXPECT_EQ(status("c1"), ReviewCommentStatus::Open);
  t = task();
  EXPECT_EQ(t.handoffs[0].answers[0].check, std::nullopt);  // a new answer replaces the old one whole
  // A push-back after a push-back leaves the status alone.
  append(payload::ReviewCommentStatusChanged{"c1", ReviewCommentStatus::Addressed});
  answer(R"({"comment_id":"c1","kind":"pushed_back","why":"Still not."})");
  EXPECT_EQ(status("c1"), ReviewCommentStatus::Addressed);

  // Answering the last owed finding ends with the sentence on filing the Case again.
  EXPECT_EQ(answer(R"({"comment_id":"c2","kind":"answered","text":"Because.","evidence":[]})"),
            "Recorded your answer to finding `c2` (answered). The finding is marked resolved; the reviewer can reopen "
            "it with a reply. Every finding you were handed is answered. If you committed anything, file your Case "
            "again with `submit_case`, then `update_status('in_review')`. The Case argues for the whole branch, not "
            "these fixes \u2014 those are in your Fix Report \u2014 so pass only the fields the fixes change (usually "
            "`evidence`) and leave `need` and `approach` to carry over.");
  // Reopened, it is still answered: nothing is owed.
  append(payload::FindingReopened{"h1", "c2", "Not enough."});
  auto conn = ledger();
  EXPECT_TRUE(fix_report::owed(conn, task()).empty());
  EXPECT_EQ(task().handoffs[0].answers.back().reopened->reply, "Not enough.");
}

TEST_F(FixReport, OwedAcrossHandoffsAndHosts) {
  for (const char* c : {"a", "b", "c", "d", "gone"}) append(comment(c));
  append(payload::ReviewCommentStatusChanged{"gone", ReviewCommentStatus::Dismissed});
  hand("H1", {handed_finding("a", task_id_, ReviewCommentKind::Change), handed_finding("b", task_id_, ReviewCommentKind::Change)});
  hand("H2", {handed_finding("c", task_id_, ReviewCommentKind::Change), handed_finding("d", task_id_, ReviewCommentKind::Change),
              handed_finding("gone", task_id_, ReviewCommentKind::Change),
              handed_finding("nowhere", "no-such-host", ReviewCommentKind::Change)});
  auto conn = ledger();
  std::vector<std::string> ids;
  domain::Task t = task();
  for (const auto* f : fix_report::owed(conn, t)) ids.push_back(f->comment_id);
  // Older hand-off first, each one's findings last-first; dismissed is not owed; an unknown host is judged here.
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "a", "nowhere", "d", "c"}));
  // Handed again in a newer hand-off and answered only in the older one: owed.
  domain::payload::FindingAnswered old_answer{"H1", "a", {}, {}};
  old_answer.answer.v = domain::FindingAnswer::Answered{"x", {}};
  append(old_answer);
  hand("H3", {handed_finding("a", task_id_, ReviewCommentKind::Change)});
  ids.clear();
  t = task();
  for (const auto* f : fix_report::owed(conn, t)) ids.push_back(f->comment_id);
  EXPECT_EQ(ids.back(), "a");
  EXPECT_EQ(*fix_report::gate(conn, t),
            "Not yet: you were handed review findings, and 5 still have no answer: " +
                fix_report::owed_list(fix_report::owed(conn, t)) +
                ". Answer each with `answer_finding` \u2014 `changed` (what you did, with evidence on your committed "
                "branch), `answered` (words; what a Question asks for) or `pushed_back` (why it is wrong) \u2014 "
                "then call `update_status('in_review')` again. The task's status was not changed.");
}

TEST_F(FixReport, StatusOnATaskOrAnInitiativeHost) {
  // Another task of the project hosts one comment; an initiative hosts another.
  const std::string other = domain::Event::new_id();
  append(payload::TaskCreated{2, "Other", std::nullopt, std::nullopt}, domain::Actor::user(), other);
  append(comment("on-other"), domain::Actor::user(), other);
  const std::string initiative = domain::Event::new_id();
  {
    auto conn = ledger();
    ASSERT_TRUE(events::append_project_event(conn, domain::Actor::user(),
                                             payload::InitiativeCreated{initiative, "Speed", domain::InitiativeState::Active, false},
                                             3000));
    payload::InitiativeReviewCommentAdded added;
    added.initiative_id = initiative;
    added.comment_id = "on-initiative";
    added.body = "b";
    ASSERT_TRUE(events::append_project_event(conn, domain::Actor::user(), added, 3001));
  }
  auto conn = ledger();
  EXPECT_EQ(*fix_report::host_status(conn, other, "on-other"), ReviewCommentStatus::Open);
  EXPECT_EQ(*fix_report::host_status(conn, initiative, "on-initiative"), ReviewCommentStatus::Open);
  EXPECT_EQ(*fix_report::host_status(conn, "neither", "x"), std::nullopt);
  EXPECT_EQ(*fix_report::host_status(conn, initiative, "missing"), std::nullopt);

  ASSERT_TRUE(fix_report::set_host_status(*host_, scope_, conn, initiative, "on-initiative", ReviewCommentStatus::Addressed));
  EXPECT_EQ(*fix_report::host_status(conn, initiative, "on-initiative"), ReviewCommentStatus::Addressed);
  auto stream = events::list_events(conn, "__project__");
  EXPECT_EQ(stream->back().actor, domain::Actor::agent(task_id_));
  EXPECT_EQ(fix_report::set_host_status(*host_, scope_, conn, initiative, "missing", ReviewCommentStatus::Open)
                .error()
                .display(),
            "no finding missing on this Initiative");
  EXPECT_EQ(fix_report::set_host_status(*host_, scope_, conn, "neither", "x", ReviewCommentStatus::Open).error().display(),
            "no initiative has the id neither");
  // On a task the event is written even for a comment it does not hold.
  ASSERT_TRUE(fix_report::set_host_status(*host_, scope_, conn, other, "unknown", ReviewCommentStatus::Open));
  EXPECT_TRUE(events::list_events(conn, other)->back().payload.get_if<payload::ReviewCommentStatusChanged>());
}

TEST_F(FixReport, ReportWordForWord) {
  hand("h1", {handed_finding("q1", task_id_, ReviewCommentKind::Question), handed_finding("q2", task_id_, ReviewCommentKind::Question)},
       {{"api", tip_}});
  const std::string moved = put(api_, {{"b.txt", "b\n"}}, "in reply");
  append(comment("q1", ReviewCommentKind::Question));
  EXPECT_EQ(answer(R"({"comment_id":"q1","kind":"answered","text":"It is cached.",
                      "evidence":[{"claim":"cached","kind":"ran","command":"make","outcome":"ok"}]})"),
            "Recorded your answer to finding `q1` (answered). The finding is marked resolved; the reviewer can reopen "
            "it with a reply. Your branch has moved since these findings were handed to you, and every one of them "
            "was a Question: the reviewer will see that a commit was made in reply to a Question. Still to answer: "
            "`q2` (\"Body of q2\").");
  append(payload::FindingAnswerChecked{"h1", "q1", domain::EvidenceVerdict::Holds, ""}, domain::Actor::agent("review:s"));
  append(payload::FindingReopened{"h1", "q1", " Say more. "});
  const domain::Task t = task();
  EXPECT_EQ(fix_report::render(t, t.handoffs[0], std::string("calvorine/voq-1")),
            "# Fix Report of task #1 \"Tidy the parser\" \u2014 2 findings handed back\n"
            "\n"
            "The fix was made on branch `calvorine/voq-1` and has not landed yet. Read the code there.\n"
            "\n"
            "Every finding was a Question: the agent was asked to answer in words and commit nothing.\n"
            "\n"
            "## Finding `q1` (question)\n"
            "\n"
            "Body of q1\n"
            "\n"
            "**Answer \u2014 Answered.** It is cached.\n"
            "\n"
            "- Evidence 0: cached \u2014 ran `make` \u2192 ok\n"
            "\n"
            "The branch had moved when this Question was answered: a commit was made in reply to it.\n"
            "\n"
            "Last checked: holds\n"
            "\n"
            "Reopened by the reviewer: Say more.\n"
            "\n"
            "## Finding `q2` (question)\n"
            "\n"
            "Body of q2\n"
            "\n"
            "**Answer:** none yet.\n");
  domain::Handoff one;
  domain::HandedFinding f = handed_finding("c9", task_id_, ReviewCommentKind::Change);
  f.severity = domain::ReviewSeverity::ShouldFix;
  f.location = "src/a.cpp:3";
  one.findings = {f};
  EXPECT_EQ(fix_report::render(t, one, std::nullopt),
            "# Fix Report of task #1 \"Tidy the parser\" \u2014 1 finding handed back\n\n"
            "## Finding `c9` (change, should fix) at src/a.cpp:3\n\nBody of c9\n\n**Answer:** none yet.\n");
  EXPECT_EQ(fix_report::render(t, domain::Handoff{}, std::nullopt),
            "# Fix Report of task #1 \"Tidy the parser\" \u2014 0 findings handed back\n");
  (void)moved;
}

TEST_F(FixReport, LatestHandoffOnTheChanges) {
  const std::string sub_a = domain::Event::new_id();
  const std::string sub_b = domain::Event::new_id();
  append(payload::TaskCreated{2, "A", task_id_, std::nullopt}, domain::Actor::user(), sub_a);
  append(payload::TaskCreated{3, "B", task_id_, std::nullopt}, domain::Actor::user(), sub_b);
  payload::FindingsHandedOff h;
  h.subject = domain::ChangesSubject{domain::ChangesSubject::Task{task_id_}};
  h.findings = {handed_finding("c", task_id_, ReviewCommentKind::Change)};
  auto conn = ledger();
  auto at = [&](const std::string& stream, const std::string& id, std::int64_t ts) {
    h.handoff_id = id;
    ASSERT_TRUE(events::append_event(conn, stream, domain::Actor::user(), h, ts));
  };
  at(sub_a, "on-a", 5000);
  at(sub_b, "on-b", 5000);
  payload::FindingsHandedOff other = h;
  other.handoff_id = "elsewhere";
  other.subject = domain::ChangesSubject{domain::ChangesSubject::Task{"another"}};
  ASSERT_TRUE(events::append_event(conn, sub_a, domain::Actor::user(), other, 9000));
  auto latest = fix_report::latest_handoff_for(conn, h.subject);
  ASSERT_TRUE(latest && *latest);
  EXPECT_EQ((*latest)->second.id, "on-b");  // equal times: the later task wins
  EXPECT_EQ((*latest)->first.id, sub_b);
  EXPECT_EQ(fix_report::latest_handoff_for(conn, other.subject).error().display(), "task not found: another");
  auto none = fix_report::latest_handoff_for(conn, domain::ChangesSubject{domain::ChangesSubject::Task{sub_a}});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

// ---- the findings report

domain::Event event(const payload::ReviewCommentAdded& c, domain::Actor actor, std::int64_t at) {
  domain::Event e;
  e.actor = std::move(actor);
  e.timestamp = at;
  e.payload = c;
  return e;
}
domain::Event status_event(const std::string& id, ReviewCommentStatus s) {
  domain::Event e;
  e.payload = payload::ReviewCommentStatusChanged{id, s};
  return e;
}

TEST(FindingsReport, StatusesFiltersAndFilers) {
  payload::ReviewCommentAdded q = comment("q", ReviewCommentKind::Question);
  q.severity = domain::ReviewSeverity::Blocker;  // a question shows no severity
  payload::ReviewCommentAdded c = comment("c");
  c.severity = domain::ReviewSeverity::Nit;
  c.file = "a.cpp";
  c.line = 3;
  c.body = std::string(600, 'x');
  payload::ReviewCommentAdded long_one = comment("l");
  long_one.body = std::string(600, 'y') + "\u00e9";
  findings::TaskGroup one{"t1",
                          {status_event("c", ReviewCommentStatus::Addressed), event(q, domain::Actor::agent("review:s"), 7),
                           event(c, domain::Actor::agent("review-run:r"), 8), event(long_one, domain::Actor::system(), 9)}};
  findings::TaskGroup two{"t2", {event(comment("c"), domain::Actor::agent("review"), 10),
                                 event(comment("p"), domain::Actor::tracker("gh"), 11),
                                 status_event("p", ReviewCommentStatus::Addressed),
                                 status_event("p", ReviewCommentStatus::Dismissed)}};
  const Value all = findings::findings_report({one, two}, std::string("  all "));
  const auto& listed = all.find("findings")->as_array();
  ASSERT_EQ(listed.size(), 5u);
  std::vector<std::string> by, statuses;
  for (const Value& f : listed) {
    by.push_back(f.find("by")->as_string());
    statuses.push_back(f.find("status")->as_string());
  }
  EXPECT_EQ(by, (std::vector<std::string>{"review_session", "review_run", "calvorine", "agent", "person"}));
  // A status change counts wherever it stands, and only in its own group.
  EXPECT_EQ(statuses, (std::vector<std::string>{"open", "addressed", "open", "open", "dismissed"}));
  EXPECT_TRUE(listed[0].find("severity")->is_null());
  EXPECT_EQ(listed[1].find("severity")->as_string(), "nit");
  EXPECT_EQ(listed[1].find("body")->as_string().size(), 600u);  // exactly 600: whole
  EXPECT_EQ(listed[2].find("body")->as_string(), std::string(600, 'y') + "\u2026");
  EXPECT_EQ(calvorine_core::json::to_string(*all.find("counts")), R"({"addressed":1,"dismissed":1,"open":3})");
  EXPECT_EQ(calvorine_core::json::to_string(listed[1]),
            R"({"aspect":null,"at":8,"body":")" + std::string(600, 'x') +
                R"(","by":"review_run","caseClaim":null,"commentId":"c","endLine":null,"file":"a.cpp","kind":"change",)"
                R"("line":3,"ranges":[],"reviewer":null,"severity":"nit","sliceTaskId":null,"status":"addressed",)"
                R"("taskId":"t1","title":null})");

  const Value addressed = findings::findings_report({one, two}, std::string("addressed"));
  EXPECT_EQ(addressed.find("findings")->as_array().size(), 1u);
  EXPECT_EQ(*addressed.find("counts"), *all.find("counts"));
  EXPECT_TRUE(findings::findings_report({one}, std::string("Open")).find("findings")->as_array().empty());
  EXPECT_EQ(calvorine_core::json::to_string(findings::findings_report({}, std::nullopt)),
            R"({"counts":{"addressed":0,"dismissed":0,"open":0},"findings":[]})");
}

TEST(FindingsReport, FillAddsDetailWithoutReplacing) {
  payload::ReviewCommentAdded q = comment("q", ReviewCommentKind::Question);
  q.severity = domain::ReviewSeverity::Blocker;
  q.body = std::string(700, 'z');
  Value task = CaseToolsTest::args(
      R"({"id":"t","reviewFindings":[{"commentId":"q","severity":"should_fix","status":"open","kind":"question"},
                                      {"commentId":"unknown"}, 5]})");
  findings::fill_task_findings(task, {event(q, domain::Actor::user(), 4)});
  const Value& entry = task.find("reviewFindings")->as_array()[0];
  EXPECT_EQ(entry.find("severity")->as_string(), "should_fix");  // the entry's own value stays
  EXPECT_EQ(entry.find("body")->as_string().size(), 700u);        // never cut
  EXPECT_EQ(entry.find("file"), nullptr);                         // null details are not added
  EXPECT_EQ(calvorine_core::json::to_string(*entry.find("ranges")), "[]");
  EXPECT_EQ(entry.find("by")->as_string(), "person");
  EXPECT_EQ(calvorine_core::json::to_string(task.find("reviewFindings")->as_array()[1]), R"({"commentId":"unknown"})");
}

}  // namespace
}  // namespace calvorine_test
