// The reviewers' `add_review_comment` and `submit_verdict` through the tool server with each
// reviewer's own scope: the answers and what each records, the refusals that record nothing, where
// a Review session's filing lands (its Changes' task, a Slice, an initiative's Slice), the verdict
// an initiative's session keeps, and an evaluator's reviewer tag, stale step and finished step.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/circuit_copy.h"
#include "circuit/harness_ref.h"
#include "circuit/step_kind.h"
#include "domain/actor.h"
#include "domain/case_records.h"
#include "domain/payloads/plans_reviews.h"
#include "domain/payloads/sessions_runs.h"
#include "json/value.h"
#include "mcp_fixture.h"
#include "review_session/services.h"
#include "task_tools/dispatch.h"
#include "tool_server/review_sessions.h"
#include "tool_handlers/tool_wiring.h"

namespace calvorine_test {
namespace {

namespace json = calvorine_core::json;
namespace domain = calvorine_core::domain;
namespace payload = calvorine_core::domain::payload;
namespace cc = calvorine_core::circuit;
namespace rv = calvorine_machine::mcp::review;
namespace tools = calvorine_machine::mcp::tools;
using calvorine_machine::mcp::SessionKind;
using calvorine_machine::mcp::TaskScope;
using Comment = payload::ReviewCommentAdded;
using Verdict = payload::ReviewVerdictSubmitted;

// The tests put "ERR: " in front of this themselves, so the constant holds just the tool's own
// words. Both filing tools must give this same text to a ReviewEval scope whose step run is not
// the running one.
constexpr std::string_view kStale =
    "the review you were started for is no longer this task's review, so there is nothing to file this on. Stop here.";
// Starts with a blank because it is appended to a sentence before it. A `title` made of blanks
// counts as no title, and when a finding is also unrated this note comes after the unrated one.
constexpr std::string_view kNoTitle =
    " It has no `title`, so the reader has to open its body to learn what it is about: pass a few-word `title` on the "
    "next one.";
// Expected when a Change has no severity, or one that is not a string, such as the number 7. An
// unknown word gets a different note that names the accepted ones, and a Question gets neither
// because it carries no severity.
constexpr std::string_view kUnrated = " It is unrated, so it sorts after every rated finding: pass `severity` to place it.";
// The opening answer for a finding with no `file`, no Case claim and no Slice. A finding that has
// only `ranges` gets it too, although its ranges are recorded.
constexpr std::string_view kNowhere =
    "Finding recorded, but anchored to nothing — it will not appear on the diff. Pass `file` (and `line`, unless it is "
    "about the whole file) so the reader meets it in the code.";

// Joins the filing tools to a fresh project with one task, and offers the scopes and event writers
// the tests build on. A test picks a scope, calls a tool by name with JSON text, then reads the
// stored payloads back, so an answer and its record are checked separately. Tests that use
// `review_` must first give it the project and call `bind`, and evaluator tests must call
// `start_reviewer` before filing.
class ReviewerFilingTools : public McpFixture {
 protected:
  // The neighbours in force are saved before the installs, since they are kept outside the fixture
  // and an install may replace them. `own_` can only be built last, because it copies the project
  // and task ids made just above it.
  void SetUp() override {
    McpFixture::SetUp();
    attach_app();
    before_ = tools::neighbours();
    calvorine_lib::mcp::install_agent_tools();
    calvorine_lib::mcp::install_runner_tools(*app_);
    calvorine_lib::review_session::install_review_services(state_);
    project_ = add_project("VOQ");
    task_ = add_task(project_, "Tidy the parser");
    own_ = TaskScope{project_, task_, std::nullopt, SessionKind::Full};
  }
  // Routes and neighbours outlive a single test, so both are put back here before the base fixture
  // goes. Leaving them would let one test's tools answer in the next.
  void TearDown() override {
    tools::clear_routes();
    tools::set_neighbours(before_);
    McpFixture::TearDown();
  }

  // Opens the ledger again on every call, so it returns what has been stored by then and not a
  // copy held from earlier. A failed listing marks the test as failed but does not stop it, and
  // the caller gets an empty list.
  std::vector<domain::Event> events_of(const std::string& task_id) {
    auto ledger = calvorine_lib::store::open_ledger(project_);
    auto listed = calvorine_core::store::events::list_events(*ledger, task_id);
    EXPECT_TRUE(listed) << listed.error().display();
    return listed ? *listed : std::vector<domain::Event>{};
  }
  // The actor of the last event of that payload type on the task.
  template <class T>
  std::optional<domain::Actor> signer(const std::string& task_id) {
    // Each match overwrites the one before, so the last in list order wins. It stays empty when
    // the task has no such event, and a comparison with an expected actor then fails instead of
    // passing by accident.
    std::optional<domain::Actor> out;
    for (const auto& e : events_of(task_id)) {
      if (e.payload.template get_if<T>() != nullptr) out = e.actor;
    }
    return out;
  }
  // The number of pieces is a parameter because the index checks depend on it: with 3 pieces,
  // `evidence_index` 0 to 2 hold and 3 is refused. The pieces differ in their first text, "ran 0",
  // "ran 1" and so on.
  void submit_case(const std::string& task_id, const std::string& revision, std::size_t evidence) {
    payload::CaseSubmitted c;
    c.revision_id = revision;
    c.need = "Words ran together.";
    c.approach = "Split on blanks.";
    c.implications = "None.";
    for (std::size_t i = 0; i < evidence; ++i) {
      c.evidence.push_back(domain::Evidence{"ran " + std::to_string(i),
                                            domain::EvidencePointer{domain::EvidencePointer::Ran{"make test", "ok"}},
                                            domain::EvidenceOrigin::Author});
    }
    append(project_, task_id, c);
  }
  // A Review session "s1" on `subject` whose one repository has the given Slices.
  void bind(domain::ChangesSubject subject, const std::vector<std::string>& slices) {
    // The subject decides where filings land: a Task subject sends them to that task, an
    // Initiative subject to the Slice named in the call. The slices given here are the ones a
    // `slice_task_id` may name in such a session.
    auto binding = std::make_shared<rv::ReviewBinding>();
    binding->subject = std::move(subject);
    binding->session = "s1";
    binding->project = project_;
    rv::BoundRepo repo;
    repo.repo = "api";
    for (const auto& s : slices) repo.slices.push_back({s, "m", "p"});
    binding->repos = {repo};
    binding->impact->fill({});
    rv::ReviewEntry entry;
    entry.binding = binding;
    // The key "s1" must match the part after "review:" in the task id of `review_`, as that is how
    // a call finds its binding. Taking the entry out again is how a test ends the session.
    rv::sessions_of(state_)->insert("s1", entry);
  }
  // A reviewer step "r" of an agent_eval kind, started as step run "sr1" of run `run_id` on the
  // task's review run (or its own run).
  void start_reviewer(bool review_run, const std::string& run_id) {
    // The aspect is padded and capitalised on purpose: findings must come back with `tests`, which
    // shows that the step's own aspect is trimmed and lowered before it is used.
    cc::StepKind::AgentEval eval;
    eval.aspect = " Tests ";
    // The model is chosen by harness. The step below starts on "codex", so the tag on its findings
    // must carry "gpt-x".
    eval.model = cc::harness_ref::ModelChoice{std::map<std::string, std::string>{{"codex", "gpt-x"}}};
    cc::Circuit circuit;
    circuit.id = "c1";
    circuit.name = "Quick review";
    // The name "Edge cases" is what the reader sees as the reviewer's name in the tag, while the
    // id "r" is what the run uses to find the step.
    circuit.steps = {cc::Step{"begin", "Begin", cc::StepKind::Start{}}, cc::Step{"r", "Edge cases", cc::StepKind(eval)},
                     cc::Step{"done", "Done", cc::StepKind::End{}}};
    // The reviewer has one way out for each verdict, and the edge's port name is the verdict word
    // itself. Both lead to the end, so the port recorded on the finished step is what tells a pass
    // from a fail.
    circuit.edges = {{"e1", "begin", "out", "r"}, {"e2", "r", "pass", "done"}, {"e3", "r", "fail", "done"}};
    // The circuit is the same either way and only the event differs. A review run gives the
    // reviewer's tag a run id and signs filings as the review run. The task's own run gives no run
    // id and signs as the task's agent.
    if (review_run) {
      append(project_, task_, payload::ReviewRunStarted{run_id, "c1", cc::CircuitCopy(circuit), std::nullopt});
    } else {
      append(project_, task_, payload::RunStarted{run_id, "c1", cc::CircuitCopy(circuit)});
    }
    // Must follow the run's own event, since it refers to that run by id. "sr1" is the step run an
    // evaluator's scope has to name to count as the running reviewer.
    append(project_, task_, payload::StepStarted{run_id, "sr1", "r", 1, std::nullopt, std::string("codex")});
  }

  // Holds what TearDown puts back, so it must be filled before anything is installed.
  tools::Neighbours before_;
  std::string project_, task_;
  TaskScope own_;
  // The project id is empty here because the project does not exist until SetUp has run. A test
  // that uses this scope sets it before its first call.
  TaskScope review_{"", "review:s1", std::nullopt, SessionKind::Review};
};

// One call and what must be stored for it. The rows are filled by position, so fields must keep
// this order, and a field left off the end is still checked: its default says that nothing may be
// recorded there.
struct Filed {
  std::string arguments{};
  std::string answer{};
  // What the event holds.
  domain::ReviewCommentKind kind = domain::ReviewCommentKind::Change;
  // Empty means unrated. It is also what a Question must hold even when the call passed a valid
  // severity.
  std::optional<domain::ReviewSeverity> severity{};
  std::optional<std::string> title{};
  std::optional<std::uint32_t> line{};
  std::optional<std::uint32_t> end_line{};
  std::vector<domain::ReviewRange> ranges{};
  std::optional<std::string> aspect{};
};

TEST_F(ReviewerFilingTools, EachFindingIsRecordedWithItsWordsReadAndTheAnswerSaysWhat) {
  using domain::ReviewCommentKind;
  using domain::ReviewSeverity;
  // How strictly a word is read depends on the argument. "QUESTION" and "Security" are taken in
  // any case and "should fix" counts as `should_fix`, but "Blocker" is not accepted as a severity.
  // A word that is not known is dropped with a note and the finding is still filed. Blank text
  // counts as not given, runs of blanks in a title shrink to one, and a `line` passed as the
  // string "7" is ignored, which leaves a finding on the whole file.
  const std::vector<Filed> cases = {
      {R"({"title":"Retry","body":"b","file":"a.rs","line":10,"end_line":10,"severity":"blocker"})",
       "Finding recorded on that line.", ReviewCommentKind::Change, ReviewSeverity::Blocker, "Retry", 10, std::nullopt},
      {R"({"title":"Retry","body":"b","file":"a.rs","line":10,"end_line":9,"severity":"nit"})",
       "Finding recorded on that line.", ReviewCommentKind::Change, ReviewSeverity::Nit, "Retry", 10, std::nullopt},
      {R"({"title":"T","body":"b","file":"a.rs","line":10,"end_line":12,"severity":"nit","ranges":[{"file":" b.rs ","line":3,"end_line":2}]})",
       "Finding recorded on every range you named — it renders on each of them.", ReviewCommentKind::Change,
       ReviewSeverity::Nit, "T", 10, 12, {{"b.rs", 3, std::nullopt}}},
      {R"({"body":"b","file":"a.rs","kind":"QUESTION","severity":"blocker"})",
       "Finding recorded on that file as a whole — it appears under the file's header in the diff. Pass `line` too if "
       "it is really about one place in the code. It is a Question, which carries no severity — the `severity` you "
       "passed was ignored. A Question asks for an answer in words, and the coding agent is told so." +
           std::string(kNoTitle),
       ReviewCommentKind::Question},
      {R"({"title":"T","body":"b","kind":"nope","severity":"Blocker"})",
       std::string(kNowhere) +
           " That `severity` is not one of blocker/should_fix/nit, so it was ignored and this finding is unrated — it "
           "sorts after every rated one. That `kind` is not change/question, so this was recorded as a Change.",
       ReviewCommentKind::Change, std::nullopt, "T"},
      {R"({"title":"T","body":"b","aspect":"   ","ranges":[]})", std::string(kNowhere) + std::string(kUnrated),
       ReviewCommentKind::Change, std::nullopt, "T"},
      {R"({"title":"T","body":"b","aspect":"style","severity":"nit"})",
       std::string(kNowhere) +
           " That `aspect` is not one of correctness/intent/security/performance/tests/design/compat, so it was left off.",
       ReviewCommentKind::Change, ReviewSeverity::Nit, "T"},
      {R"({"title":"  Two   words ","body":"b","file":"a","line":1,"aspect":"Security","kind":"question"})",
       "Finding recorded on that line. It is a Question: it asks for an answer in words and carries no severity.",
       ReviewCommentKind::Question, std::nullopt, "Two words", 1, std::nullopt, {}, "security"},
      {R"({"title":"T","body":"b","severity":"nit","ranges":[{"file":"x","line":1}]})", std::string(kNowhere),
       ReviewCommentKind::Change, ReviewSeverity::Nit, "T", std::nullopt, std::nullopt, {{"x", 1, std::nullopt}}},
      {R"({"title":"T","body":"b","file":"a","line":2,"severity":"should fix","case_section":null})",
       "Finding recorded on that line.", ReviewCommentKind::Change, ReviewSeverity::ShouldFix, "T", 2},
      {R"({"title":" ","body":"b","file":"a","line":"7","severity":7})",
       "Finding recorded on that file as a whole — it appears under the file's header in the diff. Pass `line` too if "
       "it is really about one place in the code." +
           std::string(kUnrated) + std::string(kNoTitle),
       ReviewCommentKind::Change},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    // All cases file on the same task, so each compares with the count just before its own call.
    // Exactly one more event means the last payload is the one this call stored.
    const auto before = payloads<Comment>(project_, task_).size();
    EXPECT_EQ(call(own_, "add_review_comment", c.arguments), c.answer);
    const auto filed = payloads<Comment>(project_, task_);
    ASSERT_EQ(filed.size(), before + 1);
    const Comment& got = filed.back();
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.severity, c.severity);
    EXPECT_EQ(got.title, c.title);
    EXPECT_EQ(got.body, "b");
    EXPECT_EQ(got.line, c.line);
    EXPECT_EQ(got.end_line, c.end_line);
    EXPECT_EQ(got.ranges, c.ranges);
    EXPECT_EQ(got.aspect, c.aspect);
    // A Full session is no evaluator, so its finding has no reviewer tag, and with no claim
    // argument in these calls there is no Case claim either.
    EXPECT_FALSE(got.reviewer);
    EXPECT_FALSE(got.case_claim);
    EXPECT_FALSE(got.comment_id.empty());
  }
  // Each finding its own identity, signed by the session's agent.
  const auto all = payloads<Comment>(project_, task_);
  // Reads the whole list again after the loop. The first two findings have the same title, body
  // and place, so their ids cannot be derived from those alone.
  EXPECT_NE(all[0].comment_id, all[1].comment_id);
  EXPECT_EQ(signer<Comment>(task_), domain::Actor::agent(task_));
  // Filing must also tell the windows that the task changed. How many times is left open here.
  EXPECT_FALSE(sent("task://updated").empty());
}

// A call and the words it is refused with, without the "ERR: " that the loop adds.
struct Refused {
  std::string arguments;
  std::string refusal;
};

TEST_F(ReviewerFilingTools, ArgumentClaimAndSliceRefusalsRecordNothing) {
  // The two Cases differ in size so that both wordings are met, "3 pieces" and "1 piece". `task_`
  // gets no Case at all, which is what the refusal about a missing Case needs.
  const std::string cased = add_task(project_, "Has a Case");
  const std::string single = add_task(project_, "One piece");
  submit_case(cased, "rev-1", 3);
  submit_case(single, "rev-9", 1);
  // Each row names the task it runs on, because the refusal depends on that task's Case. A `body`
  // that is not a string counts as missing. A bad range is named by its 0-based position: a good
  // first entry and a blank `file` in the second give `ranges[1]`. The Slice id is quoted trimmed,
  // but a wrong `case_section` is quoted just as it was passed, blank included.
  const std::vector<std::pair<std::string, Refused>> cases = {
      {task_, {R"({"title":"T"})", "missing required argument: body"}},
      {task_, {R"({"body":7})", "missing required argument: body"}},
      {task_, {R"({"body":"b","ranges":{}})", "`ranges` must be a list of {file, line, end_line} objects"}},
      {task_, {R"({"body":"b","ranges":[{"file":"a","line":1},{"file":"  ","line":2}]})",
               "ranges[1] needs a `file` and a `line` (and `end_line` for a span)"}},
      {task_, {R"({"body":"b","ranges":[{"file":"a"}]})", "ranges[0] needs a `file` and a `line` (and `end_line` for a span)"}},
      {task_, {R"({"body":"b","case_section":"need"})",
               "this task has no Case to anchor a finding to — drop `evidence_index` / `case_section`"}},
      {task_, {R"({"body":"b","slice_task_id":" nope "})", "slice_task_id nope is not a task in this project"}},
      {cased, {R"({"body":"b","evidence_index":3})",
               "evidence_index 3 is past the end of that Case revision, which has 3 pieces of Evidence (0-based)"}},
      {single, {R"({"body":"b","evidence_index":1})",
                "evidence_index 1 is past the end of that Case revision, which has 1 piece of Evidence (0-based)"}},
      {cased, {R"({"body":"b","evidence_index":0,"case_section":"need"})",
               "pass `evidence_index` or `case_section`, not both — a finding is about one claim"}},
      {cased, {R"({"body":"b","case_revision":"zzz"})", "this task has no Case revision zzz — `get_task` lists its revisions"}},
      {cased, {R"({"body":"b","case_section":" Needs"})",
               "case_section must be need, approach, rejected or implications, not \" Needs\""}},
  };
  for (const auto& [task_id, c] : cases) {
    SCOPED_TRACE(c.arguments);
    const TaskScope scope{project_, task_id, std::nullopt, SessionKind::Full};
    EXPECT_EQ(call(scope, "add_review_comment", c.arguments), "ERR: " + c.refusal);
    // Checked after every call, and no finding is filed on these tasks before the loop ends, so a
    // refusal that still stored something shows up at the row that caused it.
    EXPECT_TRUE(payloads<Comment>(project_, task_id).empty());
  }
  // A claim that holds is kept on the finding.
  const TaskScope on_cased{project_, cased, std::nullopt, SessionKind::Full};
  // No revision is passed, so the claim must be filled in with "rev-1", the one revision this Case
  // has. Index 1 is within the 3 pieces.
  EXPECT_EQ(call(on_cased, "add_review_comment", R"({"title":"T","body":"b","severity":"nit","evidence_index":1})"),
            "Finding recorded on that Case claim or Slice — it appears there on the Review page.");
  // Here the revision is named, the section is padded with blanks and still accepted, and a Slice
  // is given as well. Claim and Slice are independent, so both must be kept.
  EXPECT_EQ(call(on_cased, "add_review_comment",
                 R"({"title":"T","body":"b","severity":"nit","case_revision":"rev-1","case_section":" rejected ","slice_task_id":")" +
                     single + "\"}"),
            "Finding recorded on that Case claim or Slice — it appears there on the Review page.");
  const auto filed = payloads<Comment>(project_, cased);
  // Stops the test here if a finding is missing, since the lines below index into the list.
  ASSERT_EQ(filed.size(), 2u);
  EXPECT_EQ(filed[0].case_claim, (domain::CaseClaim{"rev-1", 1, std::nullopt}));
  EXPECT_EQ(filed[1].case_claim, (domain::CaseClaim{"rev-1", std::nullopt, domain::CaseSection::Rejected}));
  EXPECT_EQ(filed[1].slice, domain::SliceAnchor{single});
}

// With a Task subject the finding's home and its anchor are two things: the event is stored on the
// Changes' task, and the Slice is just a field on it. The Case that a claim is checked against
// does follow the Slice.
TEST_F(ReviewerFilingTools, AReviewSessionFilesOnItsChangesTaskOrTheSliceWhoseCaseItNames) {
  const std::string slice = add_task(project_, "Split the lexer");
  // Only the Changes' task gets a Case. The same `case_section` is therefore refused with the
  // Slice named and accepted without it, which shows whose Case was looked up.
  submit_case(task_, "rev-1", 2);
  review_.project_id = project_;
  bind(domain::ChangesSubject{domain::ChangesSubject::Task{task_}}, {slice});
  // A finding naming a Slice stays on the Changes' own task, anchored to the Slice.
  EXPECT_EQ(call(review_, "add_review_comment",
                 R"({"title":"T","body":"b","severity":"nit","file":"a","line":1,"slice_task_id":")" + slice + "\"}"),
            "Finding recorded on that line.");
  auto filed = payloads<Comment>(project_, task_);
  ASSERT_EQ(filed.size(), 1u);
  EXPECT_EQ(filed[0].slice, domain::SliceAnchor{slice});
  // A person's Review session is not a circuit step, so there is no reviewer tag. The session is
  // known by the actor that signs the event.
  EXPECT_FALSE(filed[0].reviewer);
  EXPECT_EQ(signer<Comment>(task_), domain::review_session_actor("s1"));
  // A claim names the Case of the Slice's task, which has none.
  EXPECT_EQ(call(review_, "add_review_comment",
                 R"({"title":"T","body":"b","case_section":"need","slice_task_id":")" + slice + "\"}"),
            "ERR: this task has no Case to anchor a finding to — drop `evidence_index` / `case_section`");
  // Without a Slice the claim is on the Changes' own Case.
  EXPECT_EQ(call(review_, "add_review_comment", R"({"title":"T","body":"b","severity":"nit","case_section":"need"})"),
            "Finding recorded on that Case claim or Slice — it appears there on the Review page.");
  // In a Review session a Slice id is checked against the bound Slices and gets its own refusal,
  // unlike a Full session, where the id just has to be a task of the project.
  EXPECT_EQ(call(review_, "add_review_comment", R"({"body":"b","slice_task_id":"elsewhere"})"),
            "ERR: slice_task_id elsewhere is not one of the Slices of the Changes this session reviews — "
            "`get_review_context` lists them");
  // Two findings in all: the one on a line and the one on the Case section. The two refused calls
  // between and after them added nothing.
  EXPECT_EQ(payloads<Comment>(project_, task_).size(), 2u);
  EXPECT_TRUE(payloads<Comment>(project_, slice).empty());
  // Its verdict is filed on the task like any reviewer's.
  EXPECT_EQ(call(review_, "submit_verdict", R"({"verdict":"fail","summary":"Read it.","not_checked":"   "})"),
            "Verdict recorded: fail. It is now the headline on the task's Changes tab, above your findings. The human "
            "decides what happens next — you are done.");
  const auto verdicts = payloads<Verdict>(project_, task_);
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_EQ(verdicts[0].verdict, domain::ReviewVerdict::Fail);
  EXPECT_EQ(verdicts[0].summary, "Read it.");
  // `not_checked` held just blanks, which counts as leaving it out.
  EXPECT_FALSE(verdicts[0].not_checked);
  EXPECT_EQ(signer<Verdict>(task_), domain::review_session_actor("s1"));
  // Once the session has ended neither tool files anything.
  rv::sessions_of(state_)->take("s1");
  // Both tools must give this one answer, although the scope still looks the same as before. It is
  // the missing entry that ends the session, not anything in the call.
  const std::string ended = "ERR: this Review Session has ended — its Changes are no longer bound to it";
  EXPECT_EQ(call(review_, "add_review_comment", R"({"body":"b"})"), ended);
  EXPECT_EQ(call(review_, "submit_verdict", R"({"verdict":"pass"})"), ended);
  EXPECT_EQ(payloads<Comment>(project_, task_).size(), 2u);
  EXPECT_EQ(payloads<Verdict>(project_, task_).size(), 1u);
}

TEST_F(ReviewerFilingTools, AnInitiativesSessionFilesOnASliceAndKeepsItsLastVerdict) {
  const std::string slice = add_task(project_, "Split the lexer");
  // A real task of the same project, so its refusal below can only come from not being among the
  // bound Slices.
  const std::string outsider = add_task(project_, "Not in it");
  review_.project_id = project_;
  bind(domain::ChangesSubject{domain::ChangesSubject::Initiative{"init-1"}}, {slice});
  // An initiative has no task of its own, so there is no fallback as there is for a Task subject:
  // without a Slice the finding is refused, even though its other arguments are good.
  EXPECT_EQ(call(review_, "add_review_comment", R"({"title":"T","body":"b","severity":"nit"})"),
            "ERR: these Changes are an Initiative's, and its Whole has no task to file a finding on — pass "
            "`slice_task_id`, the Slice whose work the finding is about (`get_review_context` lists them, and "
            "`get_scope_diff` says which Slice last touched each hunk)");
  EXPECT_EQ(call(review_, "add_review_comment", R"({"title":"T","body":"b","slice_task_id":")" + outsider + "\"}"),
            "ERR: slice_task_id " + outsider +
                " is not one of the Slices of the Changes this session reviews — `get_review_context` lists them");
  EXPECT_EQ(call(review_, "add_review_comment",
                 R"({"title":"T","body":"b","severity":"nit","slice_task_id":")" + slice + "\"}"),
            "Finding recorded on that Case claim or Slice — it appears there on the Review page.");
  // Here the event is stored on the Slice's own task, where a Task subject would have kept it on
  // the Changes' task and merely anchored it.
  ASSERT_EQ(payloads<Comment>(project_, slice).size(), 1u);
  EXPECT_TRUE(payloads<Comment>(project_, outsider).empty());

  // Begins with the full stop because the verdict word is put in front of it.
  const std::string kept =
      ". These are an Initiative's Changes, so it is kept with this session and shown to the reader in its column, "
      "above your findings on each Slice. The reader decides what happens next.";
  EXPECT_EQ(call(review_, "submit_verdict", R"({"verdict":"pass","summary":"first"})"), "Verdict recorded: pass" + kept);
  EXPECT_EQ(call(review_, "submit_verdict", R"({"verdict":"fail","not_checked":" the migration "})"),
            "Verdict recorded: fail" + kept);
  // The verdict of an initiative lives in the session entry, so it is read back from there and not
  // from any task's events.
  const auto entry = rv::sessions_of(state_)->get("s1");
  ASSERT_TRUE(entry);
  // The later verdict replaces the earlier one whole. The summary is empty again, not "first", so
  // fields are not merged from one call to the next, and `not_checked` is stored trimmed.
  EXPECT_EQ(entry->verdict, (rv::SessionVerdict{"fail", "", std::string("the migration")}));
  EXPECT_TRUE(payloads<Verdict>(project_, slice).empty());
  EXPECT_TRUE(payloads<Verdict>(project_, outsider).empty());
  // One signal for each of the two accepted verdicts, since no task event exists to tell the
  // windows about them.
  EXPECT_EQ(sent("review-session://changed").size(), 2u);
}

TEST_F(ReviewerFilingTools, VerdictWordsAreTakenExactlyAndAPlainSessionGetsTheLongAnswer) {
  // Each word keeps its JSON quotes so that it can be pasted into the arguments as it stands.
  // Unlike kinds and aspects, a verdict is neither trimmed nor lowered: "Pass" and " pass" are
  // refused just like "maybe".
  for (const char* word : {R"("Pass")", R"(" pass")", R"("maybe")"}) {
    SCOPED_TRACE(word);
    // Parsing takes the quotes off, which leaves the word as the tool sees it and repeats it in
    // the refusal.
    const std::string given = json::parse(word)->as_string();
    EXPECT_EQ(call(own_, "submit_verdict", std::string(R"({"verdict":)") + word + "}"),
              "ERR: verdict must be \"pass\" or \"fail\", not \"" + given + "\"");
  }
  // A missing verdict is refused with the same sentence, quoting an empty word.
  EXPECT_EQ(call(own_, "submit_verdict", "{}"), "ERR: verdict must be \"pass\" or \"fail\", not \"\"");
  EXPECT_TRUE(payloads<Verdict>(project_, task_).empty());
  EXPECT_EQ(call(own_, "submit_verdict", R"({"verdict":"pass","not_checked":"  the build  "})"),
            "Verdict recorded: pass. It is now the headline on the task's Changes tab, above your findings. The human "
            "decides what happens next — you are done.");
  // A second verdict is a second event: nothing is replaced.
  call(own_, "submit_verdict", R"({"verdict":"fail","summary":"Second look."})");
  const auto verdicts = payloads<Verdict>(project_, task_);
  ASSERT_EQ(verdicts.size(), 2u);
  // A summary that was not given is stored as empty text, whereas `not_checked` is optional and is
  // trimmed when present.
  EXPECT_EQ(verdicts[0].summary, "");
  EXPECT_EQ(verdicts[0].not_checked, std::optional<std::string>("the build"));
  EXPECT_FALSE(verdicts[0].reviewer);
  EXPECT_NE(verdicts[0].verdict_id, verdicts[1].verdict_id);
  EXPECT_EQ(signer<Verdict>(task_), domain::Actor::agent(task_));
}

TEST_F(ReviewerFilingTools, AReviewRunsEvaluatorFilesUnderItsStepsTagAndAStaleOneIsRefused) {
  start_reviewer(true, "rr");
  // The third field ties the scope to a step run. It must equal the "sr1" that `start_reviewer`
  // recorded for the filing to get that step's tag.
  const TaskScope evaluator{project_, task_, std::string("sr1"), SessionKind::ReviewEval};
  // For an evaluator an unknown aspect falls back to the step's own one, and the answer says so.
  // In a plain session the same word is left off the finding.
  EXPECT_EQ(call(evaluator, "add_review_comment", R"({"title":"T","body":"b","severity":"nit","aspect":"style"})"),
            std::string(kNowhere) +
                " That `aspect` is not one of correctness/intent/security/performance/tests/design/compat, so it was "
                "filed under this Step's aspect, `tests`.");
  // A blank aspect also falls back to the step's, but with no note, since nothing the caller wrote
  // was ignored.
  EXPECT_EQ(call(evaluator, "add_review_comment", R"({"title":"T","body":"b","severity":"nit","aspect":"  "})"),
            std::string(kNowhere));
  const auto filed = payloads<Comment>(project_, task_);
  ASSERT_EQ(filed.size(), 2u);
  // Built from three places: name and aspect from the step, run and step run ids from the events,
  // and the model from the step's choice for the harness it was started on.
  domain::ReviewerTag tag;
  tag.name = "Edge cases";
  tag.aspect = "tests";
  tag.run_id = "rr";
  tag.step_run_id = "sr1";
  tag.harness = "codex";
  tag.model = "gpt-x";
  EXPECT_EQ(filed[0].reviewer, tag);
  EXPECT_EQ(filed[0].aspect, std::optional<std::string>("tests"));
  EXPECT_EQ(filed[1].aspect, std::optional<std::string>("tests"));
  EXPECT_EQ(signer<Comment>(task_), domain::review_run_actor("rr"));

  // This step run was never started. In a review run both tools must refuse it, or a verdict from
  // an old review would appear on the current one.
  const TaskScope gone{project_, task_, std::string("sr-old"), SessionKind::ReviewEval};
  EXPECT_EQ(call(gone, "add_review_comment", R"({"body":"b"})"), "ERR: " + std::string(kStale));
  EXPECT_EQ(call(gone, "submit_verdict", R"({"verdict":"pass"})"), "ERR: " + std::string(kStale));
  EXPECT_EQ(payloads<Comment>(project_, task_).size(), 2u);
  EXPECT_TRUE(payloads<Verdict>(project_, task_).empty());
}

TEST_F(ReviewerFilingTools, AnEvaluatorsVerdictFinishesItsStepAndAStaleOneFilesUntagged) {
  start_reviewer(false, "run-1");
  // The same unknown step run as in a review run, but with the Eval kind. Here the finding is
  // accepted, loses its reviewer tag and is signed by the task's agent.
  const TaskScope stale{project_, task_, std::string("sr-old"), SessionKind::Eval};
  EXPECT_EQ(call(stale, "add_review_comment", R"({"title":"T","body":"b","severity":"nit"})"), std::string(kNowhere));
  auto filed = payloads<Comment>(project_, task_);
  ASSERT_EQ(filed.size(), 1u);
  EXPECT_FALSE(filed[0].reviewer);
  EXPECT_EQ(signer<Comment>(task_), domain::Actor::agent(task_));

  const TaskScope evaluator{project_, task_, std::string("sr1"), SessionKind::Eval};
  // The answer is the short one: this verdict moves the run along, so there is no sentence about
  // the headline or about the human deciding next.
  EXPECT_EQ(call(evaluator, "submit_verdict", R"({"verdict":"fail","summary":"Misses the empty case."})"),
            "Verdict recorded: fail.");
  const auto verdicts = payloads<Verdict>(project_, task_);
  ASSERT_EQ(verdicts.size(), 1u);
  ASSERT_TRUE(verdicts[0].reviewer);
  EXPECT_EQ(verdicts[0].reviewer->step_run_id, std::optional<std::string>("sr1"));
  EXPECT_FALSE(verdicts[0].reviewer->run_id);  // the task's own run carries no review run
  EXPECT_EQ(signer<Verdict>(task_), domain::Actor::agent(task_));
  // The reviewer's step leaves by the verdict's port with the verdict as its output.
  std::vector<payload::StepFinished> reviewer;
  // Picks out the reviewer's own step run, so that a finish recorded for another step of the
  // circuit cannot be mistaken for it.
  for (const auto& f : payloads<payload::StepFinished>(project_, task_)) {
    if (f.step_run_id == "sr1") reviewer.push_back(f);
  }
  // One verdict must finish the step exactly once. A second finish would leave its port in doubt.
  ASSERT_EQ(reviewer.size(), 1u);
  EXPECT_EQ(reviewer[0].port, "fail");
  EXPECT_EQ(reviewer[0].output.find("summary")->as_string(), "Misses the empty case.");
  EXPECT_EQ(reviewer[0].output.find("verdict")->as_string(), "fail");
  // Read from the task as rebuilt from its events, which shows that the finish also took effect in
  // the run's state and was not merely stored.
  EXPECT_EQ(task(project_, task_).run->current("r")->port, std::optional<std::string>("fail"));
}

}  // namespace
}  // namespace calvorine_test
