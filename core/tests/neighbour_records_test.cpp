/*
 * Pins the JSON form of task, session, circuit, review and initiative records: what is written,
 * and what a reader accepts or refuses. The good path goes through rt(), which stores a value with
 * its expected text, and round_trip(), which later writes it and reads it back. Refusals go
 * through text_error() and held_error(), which turn a read into a message that can be compared.
 * Text and held content are tested apart because they behave differently: errors from held content
 * carry no line and column, and a numeric tag is taken from held content but not from text. The
 * last test leaves JSON aside and checks how the Steward's settings are trimmed, raised and cut.
 * The tests share helpers but no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/run_outcome.h"
#include "domain/case_records.h"
#include "domain/claims.h"
#include "domain/commit_records.h"
#include "domain/event_payload.h"
#include "domain/payloads/plans_reviews.h"
#include "domain/field_value.h"
#include "domain/handoff.h"
#include "domain/initiative_values.h"
#include "domain/notes.h"
#include "domain/plan_records.h"
#include "domain/review.h"
#include "domain/session_records.h"
#include "domain/task_refs.h"
#include "domain/trigger_summary.h"
#include "task_values/workflow.h"

namespace calvorine_core {
namespace {

using namespace domain;
using circuit::Circuit;
using circuit::RunOutcome;
using domain::LastFire;
using domain::TriggerSummary;
using F = FieldValue::Field;

// Writes `v` as text (checked against `expected` when given) and reads it back in all three
// settings: from the text, from its in-memory value and from held content. The value writer must
// agree with the text writer. Returns what went wrong, or "" when everything held.
template <class T>
std::string round_trip(const T& v, const std::string& expected) {
  using json::to_value;
  // The text comes first because the later steps either read it or quote it in their message. The
  // first step that goes wrong returns at once, so a result names one failure even if several
  // readers are broken.
  const std::string text = json::to_text(v);
  // An empty `expected` skips this comparison. Such a case is still written and read back, but its
  // exact spelling, key order included, is not pinned.
  if (!expected.empty() && text != expected) return "wrote " + text;
  auto parsed = json::parse(text);
  if (!parsed) return "wrote unparsable " + text;
  // The unqualified call, together with the using-declaration above, lets argument-dependent
  // lookup find a to_value() that stands beside T as well as the general one in json.
  const json::Value value = to_value(v);
  // This catches writers that drift apart in a way the readers would forgive. If one left an
  // absent option out and the other wrote null, both could still read back as the same record, so
  // the reads below would not show it.
  if (!(value == *parsed)) return "value " + json::to_string(value) + " differs from text " + text;
  // Each reader's result is tested before it is dereferenced, and its error is asked for only on
  // the failing side. The equality check that follows is separate because a read can succeed and
  // still lose a field.
  auto from_text = json::from_text<T>(text);
  if (!from_text) return "from_text: " + from_text.error().display();
  if (!(*from_text == v)) return "from_text read back something else from " + text;
  auto from_value = json::from_value<T>(value);
  if (!from_value) return "from_value: " + from_value.error().display();
  if (!(*from_value == v)) return "from_value read back something else from " + text;
  auto held = json::parse_held(text);
  if (!held) return "parse_held: " + held.error().display();
  // The held content is handed over by move and is not used again afterwards. `text` stays intact,
  // so the last message can still quote it.
  auto from_held = json::from_held<T>(std::move(*held));
  if (!from_held) return "from_held: " + from_held.error().display();
  if (!(*from_held == v)) return "from_held read back something else from " + text;
  return "";
}

// A named check whose value type is hidden behind std::function, so that one table can hold a
// FieldValue beside a Circuit or a ProposedChange.
struct RoundTrip {
  // Printed beside a failing check, because the message from `run` does not say which row it came
  // from.
  std::string name;
  // Returns "" when the check held, otherwise what went wrong.
  std::function<std::string()> run;
};

// Builds one table row. Nothing is written or read yet: the work happens when the row's `run` is
// called. Leaving `expected` out gives the empty string, which round_trip() takes as "do not
// compare the text".
template <class T>
RoundTrip rt(std::string name, T v, std::string expected = {}) {
  // The closure owns its copies of the value and the expected text, so the row stays valid after
  // the arguments of rt() are gone. T has to be copyable, since std::function requires that of
  // what it stores.
  return {std::move(name), [v = std::move(v), expected = std::move(expected)] { return round_trip(v, expected); }};
}

// Reads a T straight from text and gives "ok" or the error's display text. The value read is
// dropped, so a test that cares about it calls from_text() itself.
template <class T>
std::string text_error(std::string_view text) {
  auto r = json::from_text<T>(text);
  return r ? std::string("ok") : r.error().display();
}

// Does the same by way of held content. Messages from here end without "at line ... column ...",
// so the same fault has a shorter expected string than in text_error().
template <class T>
std::string held_error(std::string_view text) {
  auto held = json::parse_held(text);
  // A text that is not JSON at all gets its own word, so it cannot be mistaken for a refusal by
  // the record's reader. It also differs from "ok", so a check that merely expects something other
  // than "ok" needs well-formed JSON to mean anything.
  if (!held) return "unparsable";
  auto r = json::from_held<T>(std::move(*held));
  return r ? std::string("ok") : r.error().display();
}

// The names of a string enum, in declaration order, separated by blanks; each also round-trips.
template <class E>
std::string enum_names() {
  std::string joined;
  // The call is unqualified because the enums come from more than one namespace; RunOutcome, for
  // one, is circuit's. The argument is there to select the overload for E.
  const auto names = json_names(E{});
  for (std::size_t i = 0; i < names.size(); ++i) {
    const E e = static_cast<E>(i);
    const std::string quoted = "\"" + std::string(names[i]) + "\"";
    // The quoted name is the expected text, so an enumerator that writes its neighbour's name
    // fails here. The sentence returned instead of the list then shows up in the caller's
    // comparison.
    if (!round_trip(e, quoted).empty()) return "round trip of " + quoted + " failed";
    if (i) joined += ' ';
    joined += names[i];
  }
  return joined;
}

// The lists pin spelling, order and completeness together: renaming, moving or adding an
// enumerator makes its list differ. These words are what gets stored and exchanged as JSON, so a
// changed list here means a changed format, not just a test to adjust.
TEST(NeighbourRecords, EnumNamesInDeclarationOrder) {
  EXPECT_EQ(enum_names<TaskState>(),
            "backlog todo planning in_progress in_review changes_requested needs_attention on_hold done canceled");
  EXPECT_EQ(enum_names<Priority>(), "none low medium high urgent");
  EXPECT_EQ(enum_names<ParkCause>(), "budget member");
  EXPECT_EQ(enum_names<SubtaskBase>(), "parent_branch repo_base");
  EXPECT_EQ(enum_names<ToolCallDecision>(), "auto_accepted user_accepted denied");
  EXPECT_EQ(enum_names<RunOutcome>(), "success failure");
  EXPECT_EQ(enum_names<PrState>(), "open merged closed");
  EXPECT_EQ(enum_names<ReviewSeverity>(), "blocker should_fix nit");
  EXPECT_EQ(enum_names<ReviewCommentKind>(), "change question");
  EXPECT_EQ(enum_names<ReviewCommentStatus>(), "open addressed dismissed");
  EXPECT_EQ(enum_names<ReviewVerdict>(), "pass fail");
  EXPECT_EQ(enum_names<CommentKind>(), "question answer");
  EXPECT_EQ(enum_names<EvidenceOrigin>(), "author found");
  EXPECT_EQ(enum_names<EvidenceVerdict>(), "holds does_not_hold could_not_check");
  EXPECT_EQ(enum_names<CaseSection>(), "need approach rejected implications");
  EXPECT_EQ(enum_names<InitiativeState>(), "draft active paused claimed reached abandoned");
  EXPECT_EQ(enum_names<VerdictOutcome>(), "passing failing claimed unmet");
  EXPECT_EQ(enum_names<SessionRequestAction>(), "pause resume");
  // A value-initialized enum is the enumerator numbered 0. These two lines fix which one that is,
  // so putting a new enumerator in front would change what an untouched value means.
  EXPECT_EQ(TaskState{}, TaskState::Backlog);
  EXPECT_EQ(ReviewCommentKind{}, ReviewCommentKind::Change);
}

// One row per record shape, usually a sparse and a full form. The sparse form shows which keys are
// left out and which are written as null; the full form shows the key names and their order.
TEST(NeighbourRecords, RoundTripsInEverySetting) {
  // The values up to the table are shared by several rows, so a record can be checked both alone
  // and nested. This range appears by itself and again inside pointers and tour stops, where it
  // must be written the same way.
  const LineRange lines{.start = 3, .end = 9};
  const Evidence ran{.claim = "tests pass",
                     .pointer = {EvidencePointer::Ran{.command = "make test", .outcome = "ok"}},
                     .origin = EvidenceOrigin::Found};
  // This and the command criterion below stand alone, inside the two ends of a criterion change
  // and, for the command, inside claim evidence. Editing either one means editing the expected
  // text of those rows too.
  const SuccessCriterion judged{SuccessCriterion::Judged{.sentence = "Users are happy"}};
  const SuccessCriterion command{SuccessCriterion::Command{.command = "make test", .timeout_secs = 60}};
  // Both coordinates are exact in binary floating point, so their text is not at the mercy of
  // rounding: 1.5 is written as 1.5, while -2.0 loses its fraction and is written as -2.
  const circuit::Step step{.id = "s1",
                           .name = "Work",
                           .kind = circuit::StepKind::AgentSession{.prompt = "go"},
                           .x = 1.5f,
                           .y = -2.0f,
                           .join = circuit::Join::Any};

  // Absent options do not follow one rule. A FieldValue without a reminder writes "value":null and
  // a CodeRef writes null for its symbol, yet an empty ModelChoice is just {} and a state without
  // a reason drops the key. Some rows sit on a numeric limit: an attachment size of
  // 18446744073709551615 is the largest unsigned 64-bit number and would be damaged by a detour
  // through double, and a likelihood of 255 is the largest that fits in eight bits. Rows without
  // an expected text check the round trip alone.
  const std::vector<RoundTrip> cases = {
      // Task field values: every field, with the none forms of the optional ones.
      rt("title", FieldValue{.field = F::Title, .text = "Fix \"it\""}, R"({"field":"title","value":"Fix \"it\""})"),
      rt("description", FieldValue{.field = F::Description, .text = ""}, R"({"field":"description","value":""})"),
      rt("state with reason",
         FieldValue{.field = F::State, .state = {.state = TaskState::OnHold, .reason = "waiting"}},
         R"({"field":"state","value":{"state":"on_hold","reason":"waiting"}})"),
      rt("state without reason", FieldValue{.field = F::State, .state = {.state = TaskState::Done}},
         R"({"field":"state","value":{"state":"done"}})"),
      rt("priority", FieldValue{.field = F::Priority, .priority = Priority::Urgent},
         R"({"field":"priority","value":"urgent"})"),
      rt("reminder", FieldValue{.field = F::Reminder, .reminder = -1700000000000},
         R"({"field":"reminder","value":-1700000000000})"),
      rt("reminder none", FieldValue{.field = F::Reminder}, R"({"field":"reminder","value":null})"),
      rt("due date", FieldValue{.field = F::DueDate, .opt = "2024-05-01"}, R"({"field":"due_date","value":"2024-05-01"})"),
      rt("start date none", FieldValue{.field = F::StartDate}, R"({"field":"start_date","value":null})"),
      rt("assignee", FieldValue{.field = F::Assignee, .opt = "ann"}),
      rt("initiative none", FieldValue{.field = F::Initiative}),
      rt("base branch", FieldValue{.field = F::BaseBranch, .opt = "main"}, R"({"field":"base_branch","value":"main"})"),
      // Task references.
      rt("project ref", ProjectRef{.project = "p1", .project_key = "CAL", .project_name = "Calendar"},
         R"({"project":"p1","projectKey":"CAL","projectName":"Calendar"})"),
      rt("project task ref",
         ProjectTaskRef{.project = "p1", .project_key = "CAL", .project_name = "Cal", .task_id = "t9", .number = 42,
                        .title = "Sync"},
         R"({"project":"p1","projectKey":"CAL","projectName":"Cal","taskId":"t9","number":42,"title":"Sync"})"),
      rt("model choice empty", ModelChoice{}, "{}"),
      rt("model choice partial", ModelChoice{.effort = "high", .harness = "h"}, R"({"effort":"high","harness":"h"})"),
      rt("model choice full", ModelChoice{.model = "m", .effort = "e", .reason = "r", .harness = "h"},
         R"({"model":"m","effort":"e","reason":"r","harness":"h"})"),
      // Session records.
      rt("start machine", StartMachine{.id = "m1", .name = "Box"}, R"({"id":"m1","name":"Box"})"),
      rt("trail file minimal", TrailFile{.repo = "r", .path = "a.rs"}, R"({"repo":"r","path":"a.rs"})"),
      rt("trail file",
         TrailFile{.repo = "r", .path = "a.rs", .read = 3, .named = 2, .edited = 1,
                   .defs = {TrailDef{.name = "f", .named = 2, .read = 1}, TrailDef{.name = "g", .edited = 4}}},
         R"({"repo":"r","path":"a.rs","read":3,"named":2,"edited":1,)"
         R"("defs":[{"name":"f","named":2,"read":1},{"name":"g","edited":4}]})"),
      // Circuits: typed steps, edges and tree.
      rt("circuit minimal", Circuit{.id = "c1", .name = "Flow"},
         R"({"id":"c1","name":"Flow","description":"","projectId":null,"steps":[],"edges":[],)"
         R"("maxStepRuns":100,"createdAt":0,"updatedAt":0})"),
      rt("circuit full",
         Circuit{.id = "c1", .name = "Flow", .description = "d", .project_id = "p1", .steps = {step},
                 .edges = {circuit::Edge{"e1", "s1", "changes", "s2"}}, .tree = circuit::tree::TreeNode::make_control("r", "Root", {}),
                 .max_step_runs = 4, .created_at = -5, .updated_at = 9},
         R"({"id":"c1","name":"Flow","description":"d","projectId":"p1",)"
         R"("steps":[{"id":"s1","name":"Work","kind":{"kind":"agent_session","model":null,"harness":null,"plan":false,)"
         R"("prompt":"go","resume":false,"goal":"work"},"x":1.5,"y":-2,"join":"any"}],)"
         R"("edges":[{"id":"e1","from":"s1","port":"changes","to":"s2"}],"tree":{"id":"r","name":"Root","kind":"in_order","children":[]},"maxStepRuns":4,)"
         R"("createdAt":-5,"updatedAt":9})"),
      // Trigger board.
      rt("trigger minimal", TriggerSummary{.id = "t", .name = "n", .source = "cron", .target = "x"},
         R"({"id":"t","name":"n","source":"cron","target":"x","enabled":false})"),
      rt("trigger full",
         TriggerSummary{.id = "t", .name = "n", .source = "s", .target = "x", .enabled = true, .next_fire_at = 10,
                        .last_fire = LastFire{.at = 5, .cause = "timer", .status = "failed", .reason = "r",
                                              .task_id = "t1", .task_number = 3, .task_title = "T"}},
         R"({"id":"t","name":"n","source":"s","target":"x","enabled":true,"nextFireAt":10,"lastFire":)"
         R"({"at":5,"cause":"timer","status":"failed","reason":"r","taskId":"t1","taskNumber":3,"taskTitle":"T"}})"),
      rt("last fire minimal", LastFire{.at = 1, .cause = "c", .status = "ok"}, R"({"at":1,"cause":"c","status":"ok"})"),
      // Commits and merges.
      rt("merge record",
         MergeRecord{.repo = "r", .sha = "abc", .short_sha = "ab", .fast_forward = true, .onto = "main"},
         R"({"repo":"r","sha":"abc","shortSha":"ab","fastForward":true,"onto":"main"})"),
      rt("merge record full",
         MergeRecord{.repo = "r", .sha = "a", .short_sha = "a", .base = "b", .onto = "o"}),
      rt("merge target", MergeTarget{.task_id = "t", .number = 7, .title = "T", .branch = "b"},
         R"({"taskId":"t","number":7,"title":"T","branch":"b"})"),
      // Review.
      rt("subject task", ChangesSubject{ChangesSubject::Task{.id = "t1"}}, R"({"kind":"task","id":"t1"})"),
      rt("subject initiative", ChangesSubject{ChangesSubject::Initiative{.id = "i1"}},
         R"({"kind":"initiative","id":"i1"})"),
      rt("review range", ReviewRange{.file = "a.rs", .line = 4}, R"({"file":"a.rs","line":4})"),
      rt("review range span", ReviewRange{.file = "a.rs", .line = 4, .end_line = 8},
         R"({"file":"a.rs","line":4,"endLine":8})"),
      rt("reviewer tag minimal", ReviewerTag{.name = "rev"}, R"({"name":"rev"})"),
      rt("reviewer tag full",
         ReviewerTag{.name = "n", .aspect = "a", .run_id = "r", .step_run_id = "s", .harness = "h", .model = "m"},
         R"({"name":"n","aspect":"a","runId":"r","stepRunId":"s","harness":"h","model":"m"})"),
      rt("review run request empty", ReviewRunRequest{}, R"({"nits":false})"),
      rt("review run request full",
         ReviewRunRequest{.aspects = {"security", "tests"}, .depth = "deep", .nits = true, .instructions = "i",
                          .harness = "h", .model = "m", .effort = "e", .reviewer_kind = "k"},
         R"({"aspects":["security","tests"],"depth":"deep","nits":true,"instructions":"i","harness":"h",)"
         R"("model":"m","effort":"e","reviewerKind":"k"})"),
      // Notes.
      rt("code ref nulls", CodeRef{.repo = "r", .path = "p"},
         R"({"repo":"r","path":"p","symbol":null,"authoredSha":null,"lineHint":null})"),
      rt("code ref full", CodeRef{.repo = "r", .path = "p", .symbol = "f", .authored_sha = "abc", .line_hint = 12},
         R"({"repo":"r","path":"p","symbol":"f","authoredSha":"abc","lineHint":12})"),
      rt("attachment",
         Attachment{.id = "a", .filename = "x.png", .content_type = "image/png", .size = 18446744073709551615ull,
                    .attached_at = -1},
         R"({"id":"a","filename":"x.png","contentType":"image/png","size":18446744073709551615,"attachedAt":-1})"),
      rt("line range", lines, R"({"start":3,"end":9})"),
      // Cases and evidence.
      rt("case tip", CaseTip{.repo = "r", .commit = "c"}, R"({"repo":"r","commit":"c"})"),
      rt("rejected alternative", RejectedAlternative{.alternative = "a", .why = "w"}, R"({"alternative":"a","why":"w"})"),
      rt("case screenshot", CaseScreenshot{.attachment_id = "a", .filename = "f", .caption = "c"},
         R"({"attachmentId":"a","filename":"f","caption":"c"})"),
      rt("pointer test minimal", EvidencePointer{EvidencePointer::Test{.repo = std::nullopt, .path = "t.rs", .range = std::nullopt, .name = std::nullopt}}, R"({"kind":"test","path":"t.rs"})"),
      rt("pointer test full", EvidencePointer{EvidencePointer::Test{.repo = "r", .path = "t.rs", .range = lines, .name = "n"}},
         R"({"kind":"test","repo":"r","path":"t.rs","range":{"start":3,"end":9},"name":"n"})"),
      rt("pointer code", EvidencePointer{EvidencePointer::Code{.repo = std::nullopt, .path = "a.rs", .range = lines, .note = "here"}},
         R"({"kind":"code","path":"a.rs","range":{"start":3,"end":9},"note":"here"})"),
      rt("pointer code with repo", EvidencePointer{EvidencePointer::Code{.repo = "r", .path = "a", .range = lines, .note = ""}}),
      rt("pointer none", EvidencePointer{EvidencePointer::None{}}, R"({"kind":"none"})"),
      rt("evidence", ran,
         R"({"claim":"tests pass","pointer":{"kind":"ran","command":"make test","outcome":"ok"},"origin":"found"})"),
      rt("tour stop", TourStop{.path = "a", .range = lines, .note = "n"},
         R"({"path":"a","range":{"start":3,"end":9},"note":"n"})"),
      rt("tour stop with repo", TourStop{.repo = "r", .path = "a", .range = lines, .note = "n"}),
      rt("probe place",
         ProbePlace{.n = 2, .anchor = "a", .name = "n", .verdict = EvidenceVerdict::CouldNotCheck, .why = "w"},
         R"({"n":2,"anchor":"a","name":"n","verdict":"could_not_check","why":"w"})"),
      rt("case claim minimal", CaseClaim{.case_revision = "r1"}, R"({"caseRevision":"r1"})"),
      rt("case claim full", CaseClaim{.case_revision = "r1", .evidence_index = 0, .section = CaseSection::Rejected},
         R"({"caseRevision":"r1","evidenceIndex":0,"section":"rejected"})"),
      rt("slice anchor", SliceAnchor{.task_id = "t"}, R"({"taskId":"t"})"),
      rt("claim evidence", ClaimEvidence{.criterion = command, .evidence = "green"},
         R"({"criterion":{"kind":"command","command":"make test","timeoutSecs":60},"evidence":"green"})"),
      // Hand-offs.
      rt("sign-off whole", SignOffSubject{SignOffSubject::Whole{}}, R"({"kind":"whole"})"),
      rt("sign-off slice", SignOffSubject{SignOffSubject::Slice{.task_id = "t2"}}, R"({"kind":"slice","taskId":"t2"})"),
      rt("finding minimal", HandedFinding{.comment_id = "c", .task_id = "t", .body = "b"},
         R"({"commentId":"c","taskId":"t","body":"b"})"),
      rt("finding full",
         HandedFinding{.comment_id = "c", .task_id = "t", .kind = ReviewCommentKind::Question,
                       .severity = ReviewSeverity::ShouldFix, .title = "T", .body = "b", .location = "a.rs:3"},
         R"({"commentId":"c","taskId":"t","kind":"question","severity":"should_fix","title":"T","body":"b",)"
         R"("location":"a.rs:3"})"),
      rt("answer changed", FindingAnswer{FindingAnswer::Changed{.summary = "s", .evidence = {}}}, R"({"kind":"changed","summary":"s"})"),
      rt("answer changed with evidence", FindingAnswer{FindingAnswer::Changed{.summary = "s", .evidence = {ran, ran}}}),
      rt("answer answered", FindingAnswer{FindingAnswer::Answered{.text = "because", .evidence = {ran}}},
         R"({"kind":"answered","text":"because","evidence":[{"claim":"tests pass","pointer":)"
         R"({"kind":"ran","command":"make test","outcome":"ok"},"origin":"found"}]})"),
      rt("answer pushed back", FindingAnswer{FindingAnswer::PushedBack{.why = "no"}}, R"({"kind":"pushed_back","why":"no"})"),
      // Initiatives.
      rt("criterion command", command, R"({"kind":"command","command":"make test","timeoutSecs":60})"),
      rt("criterion command no timeout", SuccessCriterion{SuccessCriterion::Command{.command = "x", .timeout_secs = std::nullopt}},
         R"({"kind":"command","command":"x"})"),
      rt("criterion check", SuccessCriterion{SuccessCriterion::Check{.check = "ci"}}, R"({"kind":"check","check":"ci"})"),
      rt("criterion judged", judged, R"({"kind":"judged","sentence":"Users are happy"})"),
      rt("steward minimal", StewardSettings{.width = 1, .max_open_filed = 2}, R"({"width":1,"maxOpenFiled":2})"),
      rt("steward full",
         StewardSettings{.width = 2, .budget_cents = 500, .max_open_filed = 3, .check_in_minutes = 15,
                         .instructions = "be brief", .review_members = true, .model = "m", .agents = "a"},
         R"({"width":2,"budgetCents":500,"maxOpenFiled":3,"checkInMinutes":15,"instructions":"be brief",)"
         R"("reviewMembers":true,"model":"m","agents":"a"})"),
      rt("change rewrite", ProposedChange{ProposedChange::Rewrite{.task_id = "t", .title = std::nullopt, .description = "d"}},
         R"({"kind":"rewrite","taskId":"t","description":"d"})"),
      rt("change cancel", ProposedChange{ProposedChange::Cancel{.task_id = "t"}}, R"({"kind":"cancel","taskId":"t"})"),
      rt("change add task", ProposedChange{ProposedChange::AddTask{.task_id = "t"}}, R"({"kind":"add_task","taskId":"t"})"),
      rt("change file",
         ProposedChange{ProposedChange::File{.task_id = "t", .title = "T", .description = std::nullopt,
                                             .likelihood_percent = 255, .model_choice = ModelChoice{}}},
         R"({"kind":"file","taskId":"t","title":"T","likelihoodPercent":255,"modelChoice":{}})"),
      rt("change file full",
         ProposedChange{ProposedChange::File{.task_id = "t", .title = "T", .description = "d", .likelihood_percent = 40,
                                             .model_choice = ModelChoice{.model = "m"}}}),
      rt("change criterion empty", ProposedChange{ProposedChange::Criterion{}}, R"({"kind":"criterion"})"),
      rt("change criterion", ProposedChange{ProposedChange::Criterion{.from = command, .to = judged}},
         R"({"kind":"criterion","from":{"kind":"command","command":"make test","timeoutSecs":60},)"
         R"("to":{"kind":"judged","sentence":"Users are happy"}})"),
      rt("change move", ProposedChange{ProposedChange::Move{.task_id = "t", .parent_id = "p"}},
         R"({"kind":"move","taskId":"t","parentId":"p"})"),
      rt("change merge", ProposedChange{ProposedChange::Merge{.task_id = "t"}}, R"({"kind":"merge","taskId":"t"})"),
      rt("change duplicate", ProposedChange{ProposedChange::Duplicate{.task_id = "t", .of = "u"}},
         R"({"kind":"duplicate","taskId":"t","of":"u"})"),
      rt("change model", ProposedChange{ProposedChange::Model{.task_id = "t", .model = "m", .effort = std::nullopt, .harness = "h"}},
         R"({"kind":"model","taskId":"t","model":"m","harness":"h"})"),
      // Plan decisions.
      rt("decision implement", RequestedPlanDecision{RequestedPlanDecision::Implement{}}, R"({"kind":"implement"})"),
      rt("decision refine", RequestedPlanDecision{RequestedPlanDecision::Refine{.feedback = "more"}},
         R"({"kind":"refine","feedback":"more"})"),
      rt("decision split", RequestedPlanDecision{RequestedPlanDecision::Split{}}, R"({"kind":"split"})"),
      rt("decision leave", RequestedPlanDecision{RequestedPlanDecision::Leave{}}, R"({"kind":"leave"})"),
      rt("decision ask", RequestedPlanDecision{RequestedPlanDecision::Ask{.question = "q", .comment_id = "c"}},
         R"({"kind":"ask","question":"q","commentId":"c"})"),
  };
  // The stored checks run here. EXPECT rather than ASSERT lets the remaining rows run after a
  // failure, so one run shows the full list of broken records.
  for (const auto& c : cases) EXPECT_EQ(c.run(), "") << c.name;
}

// Reading a FieldValue is harder than writing one, because the type of `value` depends on `field`.
// The cases cover both key orders, the array form, a left-out value and the place at which each
// mistake is noticed.
TEST(NeighbourRecords, FieldValueReading) {
  // The value may come before the field; the array form is [field, value].
  EXPECT_EQ(*json::from_text<FieldValue>(R"({"value":"x","field":"title","other":1})"),
            (FieldValue{.field = F::Title, .text = "x"}));
  EXPECT_EQ(*json::from_text<FieldValue>(R"(["reminder",5])"), (FieldValue{.field = F::Reminder, .reminder = 5}));
  // The inner state is given by position as well, [state, reason], and a null in the second place
  // reads as no reason.
  EXPECT_EQ(*json::from_text<FieldValue>(R"({"field":"state","value":["todo",null]})"),
            (FieldValue{.field = F::State, .state = {.state = TaskState::Todo}}));
  // An optional content may be left out; the others may not.
  EXPECT_EQ(*json::from_text<FieldValue>(R"({"field":"reminder"})"), (FieldValue{.field = F::Reminder}));
  EXPECT_EQ(*json::from_text<FieldValue>(R"({"field":"assignee"})"), (FieldValue{.field = F::Assignee}));
  // The same omission is tried on held content, since the rule for a missing value has to hold for
  // both readers.
  EXPECT_EQ(*json::from_held<FieldValue>(*json::parse_held(R"({"field":"base_branch"})")),
            (FieldValue{.field = F::BaseBranch}));

  // The position is where the object ends, as only there is it certain that no value will follow.
  // {"field":"title"} has 17 characters, so the closing brace is column 17; the longer "priority"
  // on the next line moves it to 20.
  EXPECT_EQ(text_error<FieldValue>(R"({"field":"title"})"), "missing field `value` at line 1 column 17");
  EXPECT_EQ(text_error<FieldValue>(R"({"field":"priority"})"), "missing field `value` at line 1 column 20");
  EXPECT_EQ(held_error<FieldValue>(R"({"field":"state"})"), "missing field `value`");
  // A value that comes first cannot be interpreted yet, so the missing `field` is noticed at the
  // closing brace, column 13, and not at the value.
  EXPECT_EQ(text_error<FieldValue>(R"({"value":"x"})"), "missing field `field` at line 1 column 13");
  // The name is refused as soon as it has been read: column 17 is the closing quote of "colour",
  // well before the value. The message lists the accepted names in order, so adding a field
  // changes this text and the one below.
  EXPECT_EQ(text_error<FieldValue>(R"({"field":"colour","value":"x"})"),
            "unknown variant `colour`, expected one of `title`, `description`, `state`, `priority`, `due_date`, "
            "`start_date`, `reminder`, `assignee`, `initiative`, `base_branch` at line 1 column 17");
  // Names are matched with their case, so "Title" is unknown. The number 1 standing before it
  // draws no complaint of its own, because its type cannot be judged before the field is known.
  EXPECT_EQ(held_error<FieldValue>(R"({"value":1,"field":"Title"})"),
            "unknown variant `Title`, expected one of `title`, `description`, `state`, `priority`, `due_date`, "
            "`start_date`, `reminder`, `assignee`, `initiative`, `base_branch`");
  // Here the field is good and the value is not, so the list shows the names of Priority and the
  // column is the closing quote of "top", 33.
  EXPECT_EQ(text_error<FieldValue>(R"({"field":"priority","value":"top"})"),
            "unknown variant `top`, expected one of `none`, `low`, `medium`, `high`, `urgent` at line 1 column 33");
  // Column 39 is the brace that closes the inner object; the outer one closes at 40. The state is
  // thus found missing by the nested reader, before the outer object is finished.
  EXPECT_EQ(text_error<FieldValue>(R"({"field":"state","value":{"reason":"r"}})"),
            "missing field `state` at line 1 column 39");
  // Null stands for "none" in the optional fields alone. For a title it is a wrong type and is not
  // read as an empty text.
  EXPECT_EQ(text_error<FieldValue>(R"({"field":"title","value":null})"),
            "invalid type: null, expected a string at line 1 column 29");
  EXPECT_EQ(text_error<FieldValue>(R"({"field":"reminder","value":"soon"})"),
            "invalid type: string \"soon\", expected i64 at line 1 column 34");
  // A repeated key is an error even when both values agree. It is reported at the closing quote of
  // the second key, column 24, so neither the first nor the last one silently wins.
  EXPECT_EQ(text_error<FieldValue>(R"({"field":"title","field":"title","value":"x"})"),
            "duplicate field `field` at line 1 column 24");
}

// Covers keys without a default and names outside an enum. As above, a missing key is reported at
// the closing brace and an unknown name at its closing quote, so the expected columns can be
// counted from the literal when a text changes.
TEST(NeighbourRecords, RequiredKeysAndUnknownNames) {
  EXPECT_EQ(text_error<ProjectRef>(R"({"project":"p","projectKey":"K"})"),
            "missing field `projectName` at line 1 column 32");
  EXPECT_EQ(text_error<ProjectTaskRef>(R"({"project":"p","projectKey":"K","projectName":"N","taskId":"t","title":"x"})"),
            "missing field `number` at line 1 column 75");
  EXPECT_EQ(text_error<TrailDef>(R"({"named":1})"), "missing field `name` at line 1 column 11");
  EXPECT_EQ(text_error<TrailFile>(R"({"repo":"r"})"), "missing field `path` at line 1 column 12");
  // A circuit needs `steps` and `edges` even when they are empty. The next line leaves out `name`
  // instead, with the same length and so the same column.
  EXPECT_EQ(text_error<Circuit>(R"({"id":"c","name":"n","steps":[]})"), "missing field `edges` at line 1 column 32");
  EXPECT_EQ(text_error<Circuit>(R"({"id":"c","edges":[],"steps":[]})"), "missing field `name` at line 1 column 32");
  EXPECT_EQ(text_error<CodeRef>(R"({"path":"p"})"), "missing field `repo` at line 1 column 12");
  EXPECT_EQ(text_error<Attachment>(R"({"id":"a","filename":"f","contentType":"c","attachedAt":1})"),
            "missing field `size` at line 1 column 58");
  EXPECT_EQ(text_error<HandedFinding>(R"({"commentId":"c","taskId":"t"})"), "missing field `body` at line 1 column 30");
  // Every key of the Steward's settings has a default, so only a null where none is allowed fails.
  EXPECT_EQ(text_error<StewardSettings>(R"({"width":null})"), "invalid type: null, expected u32 at line 1 column 13");
  EXPECT_EQ(text_error<TriggerSummary>(R"({"id":"t","name":"n","target":"x","enabled":true})"),
            "missing field `source` at line 1 column 49");
  // The array form has to supply the elements that have no default. With one of two given, the
  // message speaks of a length and not of a field name, as positions have no keys.
  EXPECT_EQ(text_error<StartMachine>(R"(["m1"])"), "invalid length 1, expected struct StartMachine with 2 elements at line 1 column 6");

  // "paused" is a name of InitiativeState but not of TaskState, so this also shows that the enums
  // do not share their words.
  EXPECT_EQ(text_error<TaskState>(R"("paused")"),
            "unknown variant `paused`, expected one of `backlog`, `todo`, `planning`, `in_progress`, `in_review`, "
            "`changes_requested`, `needs_attention`, `on_hold`, `done`, `canceled` at line 1 column 8");
  // With two names the message reads "expected `a` or `b`"; with three or more it becomes
  // "expected one of" and a list. Adding a third ParkCause would therefore change the wording as
  // well as the names.
  EXPECT_EQ(text_error<ParkCause>(R"("time")"), "unknown variant `time`, expected `budget` or `member` at line 1 column 6");
  EXPECT_EQ(text_error<ProbePlace>(R"({"n":1,"anchor":"a","name":"n","verdict":"maybe","why":"w"})"),
            "unknown variant `maybe`, expected one of `holds`, `does_not_hold`, `could_not_check` at line 1 column 48");
  EXPECT_EQ(text_error<CaseClaim>(R"({"caseRevision":"r","section":"Need"})"),
            "unknown variant `Need`, expected one of `need`, `approach`, `rejected`, `implications` at line 1 column 36");
}

// For these types the `kind` key selects the alternative, and its fields stand beside it in the
// same object. A wrong or missing kind is reported with a position, but faults in the chosen
// alternative's own fields are reported without one, even when the input was text.
TEST(NeighbourRecords, InternallyTaggedRefusals) {
  EXPECT_EQ(text_error<ChangesSubject>(R"({"kind":"repo","id":"x"})"),
            "unknown variant `repo`, expected `task` or `initiative` at line 1 column 14");
  EXPECT_EQ(text_error<ChangesSubject>(R"({"id":"x"})"), "missing field `kind` at line 1 column 10");
  // The kind was accepted, so this is the alternative's own complaint and it has no line or
  // column. The line above, where the kind itself is missing, still has both.
  EXPECT_EQ(text_error<ChangesSubject>(R"({"kind":"task"})"), "missing field `id`");
  // A bare name is not enough, because the alternative needs an object or an array to take its
  // fields from.
  EXPECT_EQ(text_error<ChangesSubject>(R"("task")"),
            "invalid type: string \"task\", expected internally tagged enum ChangesSubject at line 1 column 6");
  EXPECT_EQ(text_error<ProposedChange>(R"({"kind":"rename","taskId":"t"})"),
            "unknown variant `rename`, expected one of `rewrite`, `cancel`, `add_task`, `file`, `criterion`, `move`, "
            "`merge`, `duplicate`, `model` at line 1 column 16");
  // 256 is one past what eight bits hold. It is refused rather than wrapped to 0, while the
  // round-trip table shows that 255 goes through.
  EXPECT_EQ(text_error<ProposedChange>(R"({"kind":"file","taskId":"t","title":"T","likelihoodPercent":256})"),
            "invalid value: integer `256`, expected u8");
  // Of the fields left out here, `repo` is optional, so the complaint is about `range`, which has
  // no default.
  EXPECT_EQ(text_error<EvidencePointer>(R"({"kind":"code","path":"p","note":"n"})"), "missing field `range`");
  EXPECT_EQ(text_error<FindingAnswer>(R"({"kind":"pushed_back"})"), "missing field `why`");
  EXPECT_EQ(held_error<SuccessCriterion>(R"({"sentence":"s"})"), "missing field `kind`");
  // The message names the JSON key `commentId`, not the C++ member comment_id, and the `question`
  // that is present does not make up for it.
  EXPECT_EQ(held_error<RequestedPlanDecision>(R"({"kind":"ask","question":"q"})"), "missing field `commentId`");
  // The tag may stand anywhere; a unit variant takes whatever else the object holds.
  EXPECT_EQ(*json::from_text<RequestedPlanDecision>(R"({"commentId":"c","question":"q","kind":"ask"})"),
            (RequestedPlanDecision{RequestedPlanDecision::Ask{.question = "q", .comment_id = "c"}}));
  EXPECT_EQ(*json::from_text<EvidencePointer>(R"({"path":"p","kind":"none"})"),
            (EvidencePointer{EvidencePointer::None{}}));
  // In array form the first element is the kind and the rest are the alternative's fields in
  // order, so "t3" becomes the task id.
  EXPECT_EQ(*json::from_text<SignOffSubject>(R"(["slice","t3"])"),
            (SignOffSubject{SignOffSubject::Slice{.task_id = "t3"}}));
}

// What a reader fills in for a case record's optional text, and the pointer's position tag that
// only buffered content (an event payload, an answer to a finding) may carry.
TEST(NeighbourRecords, CaseTextsThatMayBeLeftOutAndPointerPositions) {
  const LineRange lines{.start = 1, .end = 2};
  // An empty note stands for both "left out" and "given as empty"; the reader does not keep the
  // two apart.
  const EvidencePointer code_no_note{EvidencePointer::Code{.repo = std::nullopt, .path = "p", .range = lines, .note = ""}};
  const EvidencePointer ran{EvidencePointer::Ran{.command = "make", .outcome = "ok"}};
  const ProbePlace place{.n = 1, .anchor = "a", .name = "n", .verdict = EvidenceVerdict::Holds, .why = ""};
  struct Case {
    const char* text;
    bool held;  // read from buffered content, else straight from the text
    // The loop dereferences this without a check, so each row has to fill it in.
    std::optional<EvidencePointer> pointer;
  };
  // A number as the kind is the position of the alternative, counted from 0: 1 selects code, 2 ran
  // and 3 none. It works with the kind first or in the middle of the object. In the array row the
  // null stands for the absent repo, and the note is simply not there at the end.
  const Case pointers[] = {
      {R"({"kind":"code","path":"p","range":{"start":1,"end":2}})", false, code_no_note},
      {R"({"kind":"code","path":"p","range":{"start":1,"end":2}})", true, code_no_note},
      {R"(["code",null,"p",{"start":1,"end":2}])", false, code_no_note},
      {R"({"kind":2,"command":"make","outcome":"ok"})", true, ran},
      {R"({"outcome":"ok","kind":2,"command":"make"})", true, ran},
      {R"({"kind":1,"path":"p","range":{"start":1,"end":2}})", true, code_no_note},
      {R"({"kind":3})", true, EvidencePointer{EvidencePointer::None{}}},
  };
  for (const Case& c : pointers) {
    // Both readers return the same result type, so one expression can choose between them and the
    // checks below serve either.
    auto read = c.held ? json::from_held<EvidencePointer>(*json::parse_held(c.text)) : json::from_text<EvidencePointer>(c.text);
    // ASSERT ends the test here, since dereferencing a failed read on the next line would not be
    // valid. The error text is built only when the check fails.
    ASSERT_TRUE(read) << c.text << ": " << read.error().display();
    EXPECT_EQ(*read, *c.pointer) << c.text;
  }
  // Writing is stricter than reading: the empty note is written out although a reader would fill
  // it in. Such a pointer therefore comes back out longer than the shortest text that produces it.
  EXPECT_EQ(json::to_text(code_no_note), R"({"kind":"code","path":"p","range":{"start":1,"end":2},"note":""})");
  // Four alternatives give the positions 0 to 3, so 4 is the first one refused. A fifth
  // alternative would change both this message and the number that has to be tried.
  EXPECT_EQ(held_error<EvidencePointer>(R"({"kind":4,"command":"make","outcome":"ok"})"),
            "invalid value: integer `4`, expected variant index 0 <= i < 4");
  // A negative position is refused too. The check asks for a failure and leaves the wording open.
  EXPECT_NE(held_error<EvidencePointer>(R"({"kind":-1})"), "ok");
  EXPECT_NE(held_error<EvidencePointer>(R"({"kind":1.0,"command":"make","outcome":"ok"})"), "ok");
  // This is the text of the table's first "ran" row, which succeeds as held content. Read straight
  // from text it must fail, so passing text through held content first would widen what is
  // accepted.
  EXPECT_NE(text_error<EvidencePointer>(R"({"kind":2,"command":"make","outcome":"ok"})"), "ok");
  // Leaving the note out is allowed, but null is not: the default covers an absent key, not a
  // value of the wrong type.
  EXPECT_NE(text_error<EvidencePointer>(R"({"kind":"code","path":"p","range":{"start":1,"end":2},"note":null})"), "ok");

  // Inside an event payload the pointer is read from the held rest of the payload.
  auto payload = read_payload(
      R"({"type":"evidence_found","caseRevision":"r","evidence":{"claim":"c","pointer":{"kind":2,"command":"make","outcome":"ok"},"origin":"found"}})");
  ASSERT_TRUE(payload) << payload.error().display();
  // The payload must hold this alternative before its evidence is looked at; get_if() gives a null
  // pointer otherwise, and the next line would follow it.
  ASSERT_NE(payload->get_if<payload::EvidenceFound>(), nullptr);
  EXPECT_EQ(payload->get_if<payload::EvidenceFound>()->evidence.pointer, ran);

  // `why` is the last field, so the array form can drop it by ending early. Both texts give the
  // same place, with an empty `why`.
  for (const char* text : {R"({"n":1,"anchor":"a","name":"n","verdict":"holds"})", R"([1,"a","n","holds"])"}) {
    auto read = json::from_text<ProbePlace>(text);
    ASSERT_TRUE(read) << text << ": " << read.error().display();
    EXPECT_EQ(*read, place) << text;
  }
  EXPECT_EQ(json::to_text(place), R"({"n":1,"anchor":"a","name":"n","verdict":"holds","why":""})");
  // Ending one element sooner loses the verdict, which has no default, so a short array is not
  // accepted merely because it is short.
  EXPECT_NE(text_error<ProbePlace>(R"([1,"a","n"])"), "ok");
}

// Compares what a reader fills in with what a freshly built record holds. The two have to agree,
// or a record stored without a key would come back different from the one that was written.
TEST(NeighbourRecords, AbsentKeysReadAsTheirDefaults) {
  EXPECT_EQ(*json::from_text<ModelChoice>("{}"), ModelChoice{});
  EXPECT_EQ(*json::from_text<ReviewRunRequest>("{}"), ReviewRunRequest{});
  // An empty array works because no element of this record is required. StartMachine, whose fields
  // are required, refuses an array that is too short.
  EXPECT_EQ(*json::from_text<ReviewRunRequest>("[]"), ReviewRunRequest{});
  EXPECT_EQ(*json::from_text<CodeRef>(R"({"repo":"r","path":"p"})"), (CodeRef{.repo = "r", .path = "p"}));
  EXPECT_EQ(*json::from_text<StewardSettings>("{}"), StewardSettings{});
  // The two numbers are written even at their defaults, 1 and 5, while the other settings are left
  // out when untouched. Changing a default therefore changes this text and the meaning of stored
  // settings that lack the key.
  EXPECT_EQ(json::to_text(StewardSettings{}), R"({"width":1,"maxOpenFiled":5})");
  // Zeros are read as they stand and are neither replaced by the defaults nor raised. Lifting them
  // to 1 is the work of normalized(), which reading does not call.
  EXPECT_EQ(*json::from_text<StewardSettings>(R"({"width":0,"maxOpenFiled":0})"),
            (StewardSettings{.width = 0, .max_open_filed = 0}));

  // "kind" of a finding: left out when it is change, and change when absent.
  const HandedFinding change{.comment_id = "c", .task_id = "t", .body = "b"};
  // The search covers the whole text, so the ids and the body used here must not contain the word
  // "kind" themselves.
  EXPECT_EQ(json::to_text(change).find("kind"), std::string::npos);
  // A text that spells out the default is still accepted and equals the finding that leaves it
  // out.
  EXPECT_EQ(*json::from_text<HandedFinding>(R"({"commentId":"c","taskId":"t","body":"b","kind":"change"})"), change);
  // Question is not the default, so here the key has to be present. The check goes through the
  // value writer, which must follow the same rule as the text writer above.
  EXPECT_EQ(to_value(HandedFinding{.kind = ReviewCommentKind::Question}).find("kind")->as_string(), "question");

  // Circuit: only id, name, steps and edges are needed.
  const Circuit read = *json::from_text<Circuit>(
      R"({"edges":[],"steps":[{"id":"s","name":"S","kind":{"kind":"start"}}],"name":"n","id":"c"})");
  EXPECT_EQ(read, (Circuit{.id = "c", .name = "n", .steps = {circuit::Step{.id = "s", .name = "S"}}}));
  EXPECT_EQ(read.max_step_runs, 100u);
  EXPECT_EQ(read.created_at, 0);
  EXPECT_FALSE(read.project_id.has_value());
  EXPECT_FALSE(read.tree.has_value());
  // An explicit 0 is kept. The default of 100 fills in for a missing key and is not a replacement
  // for a number that looks too small.
  EXPECT_EQ(json::from_text<Circuit>(R"({"id":"c","name":"n","steps":[],"edges":[],"maxStepRuns":0})")->max_step_runs, 0u);
  // Held content is read with the same default, so the limit does not depend on which way a
  // circuit was loaded.
  EXPECT_EQ(json::from_held<Circuit>(*json::parse_held(R"({"id":"c","name":"n","steps":[],"edges":[]})"))->max_step_runs,
            100u);
}

// Repeats a text, not a byte: repeat("é", 2500) has 2500 characters but 5000 bytes in UTF-8. The
// length tests below rely on that difference. With n at 0 the result is empty.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Checks the rules normalized() applies to settings that were read or built with arbitrary values:
// lower limits for numbers, trimming for texts, and upper limits on length counted in characters.
TEST(NeighbourRecords, StewardSettingsNormalized) {
  // The whole settings are compared, so a field that normalized() should have left alone shows up
  // as clearly as one it should have changed.
  struct Case {
    const char* name;
    StewardSettings in;
    StewardSettings want;
  };
  // Width and open count are raised to 1 and a check-in of 3 minutes to 5, but an absent check-in
  // stays absent and a budget of 0 is kept. Trimming takes Unicode blanks from the ends and leaves
  // inner ones, and it comes before the cut: two blanks and 2500 "é" give 2000 "é", where cutting
  // first would leave 1998. Counting is by character, so 1999 "a" and "日" fit although they take
  // 2002 bytes, and 2000 emoji of four bytes each are kept whole.
  const std::vector<Case> cases = {
      {"floors", {.width = 0, .max_open_filed = 0, .check_in_minutes = 3},
       {.width = 1, .max_open_filed = 1, .check_in_minutes = 5}},
      {"kept above the floors", {.width = 4, .budget_cents = 0, .max_open_filed = 2, .check_in_minutes = 5, .review_members = true},
       {.width = 4, .budget_cents = 0, .max_open_filed = 2, .check_in_minutes = 5, .review_members = true}},
      {"no check-in stays none", {.width = 1, .max_open_filed = 1}, {.width = 1, .max_open_filed = 1}},
      {"blank model is none", {.width = 1, .max_open_filed = 1, .model = " \t\u00a0\u3000"},
       {.width = 1, .max_open_filed = 1}},
      {"model trimmed", {.width = 1, .max_open_filed = 1, .model = "\u2003 opus\n"},
       {.width = 1, .max_open_filed = 1, .model = "opus"}},
      {"texts trimmed of Unicode blanks",
       {.width = 1, .max_open_filed = 1, .instructions = "\u3000\n be kind\u00a0", .agents = "\u2028a b\t"},
       {.width = 1, .max_open_filed = 1, .instructions = "be kind", .agents = "a b"}},
      {"instructions cut at 2000 characters, not bytes",
       {.width = 1, .max_open_filed = 1, .instructions = "  " + repeat("é", 2500) + " "},
       {.width = 1, .max_open_filed = 1, .instructions = repeat("é", 2000)}},
      {"cut keeps a whole three-byte character",
       {.width = 1, .max_open_filed = 1, .instructions = repeat("a", 1999) + "日本"},
       {.width = 1, .max_open_filed = 1, .instructions = repeat("a", 1999) + "日"}},
      {"exactly 2000 characters kept", {.width = 1, .max_open_filed = 1, .instructions = repeat("😀", 2000)},
       {.width = 1, .max_open_filed = 1, .instructions = repeat("😀", 2000)}},
      {"agents cut at 600 characters", {.width = 1, .max_open_filed = 1, .agents = repeat("€", 601)},
       {.width = 1, .max_open_filed = 1, .agents = repeat("€", 600)}},
  };
  // The rows are const, so normalized() has to hand back a new value and cannot alter the settings
  // it is called on. The name tells which rule broke when the compared settings are long.
  for (const auto& c : cases) EXPECT_EQ(c.in.normalized(), c.want) << c.name;
}

}  // namespace
}  // namespace calvorine_core
