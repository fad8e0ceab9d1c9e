/*
 * Pins down the JSON form of Task and its nested records: the exact text, the json::Value form,
 * which members are required, defaulted or left out, and the wording of refusals. Two fixtures
 * carry most of it: fresh_task, whose text is kFreshText, and full_task, which fills the optional
 * members so that the nested codecs run. Refusal tests usually start from the required members
 * alone, break one thing and compare the message. Text keeps members in table order while the
 * Value form sorts them by name, so the tests check both paths. The closing tests leave the codec
 * for open states, counters and the sign-off list.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "circuit/run_state.h"
#include "domain/task.h"
#include "json/codec.h"

namespace calvorine_core::domain {
namespace {

// A task straight from its task_created event: nothing optional set, every list empty.
Task fresh_task() {
  // State, priority and the rest are left alone, so kFreshText also pins the defaults of Task:
  // "backlog", "none" and "parent_branch" come from there.
  Task t;
  t.id = "t-1";
  t.number = 7;
  t.title = "Fix login";
  t.created_at = 1000;
  t.updated_at = 1000;
  return t;
}

// Holds the 41 members that are written whatever their value, in table order. An empty `assignee`
// appears as null here, while an empty `dueDate` does not appear at all; moving a member from one
// group to the other changes the stored form.
constexpr std::string_view kFreshText =
    R"({"id":"t-1","number":7,"title":"Fix login","description":"","state":"backlog","priority":"none",)"
    R"("assignee":null,"initiative":null,"model":null,"harness":null,"agentConfig":null,"baseBranch":null,)"
    R"("subtaskBase":"parent_branch","forkParentSession":false,"branch":null,"circuitId":null,"run":null,)"
    R"("parentId":null,"dependsOn":[],"blockedBy":[],"startSuggestions":[],"labels":[],"codeRefs":[],)"
    R"("comments":[],"session":null,"planning":null,"attentionReason":null,"mergeCommits":[],)"
    R"("pullRequests":[],"commits":[],"checks":[],"attachments":[],"reviewFindings":[],)"
    R"("toolCallStats":{"autoAccepted":0,"userAccepted":0,"denied":0},"progress":null,"childCount":0,)"
    R"("numberPending":false,"titleEdit":null,"descriptionEdit":null,"createdAt":1000,"updatedAt":1000})";

// The eleven members a reader requires, in table order.
const std::vector<std::pair<std::string, std::string>> kRequired = {
    {"id", R"("t-1")"},       {"number", "7"},           {"title", R"("Fix login")"},
    {"description", R"("")"}, {"state", R"("backlog")"}, {"priority", R"("none")"},
    {"labels", "[]"},         {"codeRefs", "[]"},        {"comments", "[]"},
    {"createdAt", "1000"},    {"updatedAt", "1000"},
};

// Builds an object from kRequired without the named keys. The values are already JSON text and are
// pasted in as they are. The default second argument matches none of the keys, so it drops
// nothing.
std::string object_without(std::string_view left_out_a, std::string_view left_out_b = {}) {
  std::string out = "{";
  for (const auto& [key, value] : kRequired) {
    if (key == left_out_a || key == left_out_b) continue;
    // The separator depends on what has been written, not on the position in the table: `out` has
    // length 1 while it holds only the brace, which stays true when the first key is the one left
    // out.
    if (out.size() > 1) out += ',';
    out += '"' + key + "\":" + value;
  }
  return out + "}";
}

// Gives the error message, or "read" when the text was accepted, so an unexpected success shows up
// as a plain mismatch of strings.
std::string refusal(std::string_view text) {
  auto r = json::from_text<Task>(text);
  return r ? "read" : r.error().message();
}

// The status is not set and stays at its default, Running. The step has no port, output or finish
// time, which lets the run tests see how those empty members are written.
circuit::RunState sample_run(std::string id) {
  circuit::RunState run;
  run.run_id = std::move(id);
  run.circuit_id = "c-1";
  run.circuit_name = "Review";
  run.started_at = 5;
  run.circuit.id = "c-1";
  run.circuit.name = "Review";
  run.started_by = "mac-1";
  circuit::StepRun step;
  step.id = "sr-1";
  step.step_id = "review";
  step.attempt = 1;
  step.started_at = 6;
  run.steps.push_back(step);
  run.ready.push_back(circuit::ReadyStep{"fix", 1});
  return run;
}

// Every member away from its default, so that every nested codec is exercised.
Task full_task() {
  Task t = fresh_task();
  t.description = "Users cannot log in — \"again\"";
  t.state = TaskState::NeedsAttention;
  t.priority = Priority::High;
  t.due_date = "2025-03-01";
  t.remind_days_before = 2;
  t.start_date = "2025-02-20";
  t.assignee = "ana";
  t.initiative = "Auth";
  t.model = "opus";
  t.effort = "high";
  t.model_reason = "hard";
  t.model_choice_by = ChoiceAuthor{Actor::agent("steward:i-1"), "mac-1", std::nullopt, 900};
  t.harness = "claude";
  t.agent_config = "strict";
  t.base_branch = "main";
  t.subtask_base = SubtaskBase::RepoBase;
  t.fork_parent_session = true;
  t.branch = "cal-7";
  t.circuit_id = "c-1";
  // The two runs differ only in their run id, which is enough for the round trip to notice if one
  // were stored in the other's place.
  t.run = sample_run("r-1");
  t.review_run = sample_run("r-2");
  t.parent_id = "t-0";
  t.depends_on = {"t-2", "t-3"};
  t.blocked_by = {"t-3"};
  const ProjectTaskRef other{"p-2", "OPS", "Ops", "t-9", 9, "Deploy"};
  t.upstream_depends_on = {other};
  t.requested_by = other;
  t.moved_to = other;
  t.moved_from = other;
  t.filed_from = ProjectRef{"p-2", "OPS", "Ops"};
  t.reported_by = "support";
  t.start_suggestions = {StartSuggestion{"s-1", "t-4", "next", 950, true}};
  // Like many records below, this is filled by position, so the order of the struct's fields
  // matters: a field inserted in the middle would shift the values after it.
  t.plan_revisions = {PlanRevision{"pr-1", 1, "plan", "sess", std::nullopt, false, 910, PlanRevisionStatus::Proposed,
                                   std::nullopt, std::nullopt}};
  t.plan_awaits_user = true;
  CaseRevision cr;
  cr.id = "cr-1";
  cr.number = 1;
  cr.need = "n";
  cr.approach = "a";
  cr.implications = "i";
  cr.submitted_at = 920;
  cr.evidence.push_back(
      Evidence{"works", EvidencePointer{EvidencePointer::Ran{"make test", "ok"}}, EvidenceOrigin::Author});
  cr.checks.push_back(EvidenceCheck{0, EvidenceVerdict::Holds, "", 921});
  t.case_revisions = {cr};
  t.has_case = true;
  t.sign_offs = {SignOff{"so-1", SignOffSubject{SignOffSubject::Whole{}}, {}, "fp", 930, "u-1", ""}};
  Handoff h;
  h.id = "h-1";
  h.subject = ChangesSubject{ChangesSubject::Task{"t-1"}};
  h.findings.push_back(
      HandedFinding{"rc-1", "t-1", ReviewCommentKind::Change, std::nullopt, std::nullopt, "b", std::nullopt});
  h.handed_at = 940;
  // Carries both a check and a reopening, so the two optional parts of an answer go through the
  // codec together.
  h.answers.push_back(FixAnswer{"rc-1",
                                FindingAnswer{FindingAnswer::PushedBack{"no"}},
                                {},
                                941,
                                AnswerCheck{EvidenceVerdict::DoesNotHold, "", 942, "review:s"},
                                AnswerReopen{"really", 943, std::nullopt}});
  t.handoffs = {h};
  t.start_request = StartRequest{"sq-1", 950, 960, false, "mac-2", std::nullopt, true};
  t.cloud_start_request = CloudStartRequest{
      "cs-1", 950, 960, false, std::nullopt, "sb", std::nullopt, std::nullopt, StartMachine{"m-1", "Box"}, false};
  t.claim = TaskClaim{"mac-1", "Laptop", "u-1", 951};
  // Canceled and honored at the same time. The codec stores such members independently and does
  // not check that they make sense together.
  t.session_request = SessionRequest{"ss-1", SessionRequestAction::Resume, 950, 960, true, 955};
  t.plan_decision_request = PlanDecisionRequest{
      "pd-1",       "pr-1",      RequestedPlanDecision{RequestedPlanDecision::Refine{"shorter"}}, 950, 960, false,
      std::nullopt, std::nullopt};
  t.labels = {"bug", "auth"};
  t.code_refs = {CodeRef{"web", "src/login.ts", "login", std::nullopt, 12}};
  t.comments = {
      Comment{"cm-1", "hello", Actor::user(), "u-1", 960, CommentKind::Question, std::nullopt, 961, std::nullopt}};
  t.session = SessionInfo{"sess", "/w", true, false, false, "claude", "mac-1", std::nullopt, false, false};
  t.planning = PlanningInfo{"plan-sess", "mac-1", std::nullopt};
  t.attention_reason = "stuck";
  t.merge_commits = {MergeRecord{"web", "abc", "ab", true, std::nullopt, "main"}};
  t.pull_requests = {PullRequest{"web", "https://x/1", 1, PrStatus{PrState::Open, "approved", std::nullopt, 970}}};
  t.tracker = TrackerLink{"linear", "ENG-1", "https://l/ENG-1", 971, true};
  t.commits = {CommitRecord{"web", "abc", "ab", "fix", "ana", {"a.ts"}, 972}};
  t.checks = {CheckRecord{"lint", "web", "npm run lint", 0, false, 1200, "abc", true, "ok", 973}};
  t.attachments = {Attachment{"at-1", "log.txt", "text/plain", 10, 974}};
  t.review_findings = {
      ReviewFinding{"rc-1", ReviewCommentKind::Question, ReviewCommentStatus::Addressed, ReviewSeverity::Nit}};
  t.tool_call_stats = ToolCallStats{3, 2, 1};
  t.progress = TaskProgress{50, {ProgressStage{"build", StageStatus::Active}}, "build", 975};
  t.description_seen_at = 976;
  t.child_count = 2;
  t.number_pending = true;
  t.title_edit = FieldEdit{Hlc{977, 1}, "mac-1", "u-1", 977};
  t.description_edit = FieldEdit{Hlc{978, 0}, "mac-1", std::nullopt, 978};
  // Earlier than created_at, which is 1000 from fresh_task. The round trip still succeeds, so
  // reading does not compare the two times.
  t.updated_at = 999;
  return t;
}

// Lists the member names in the order the Value object iterates, which is by name. The checks on
// the first and last key rely on that.
std::vector<std::string> keys_of(const json::Value& v) {
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.as_object()) keys.push_back(k);
  return keys;
}

TEST(TaskRecord, FreshTaskWritesExactlyTheAlwaysWrittenMembers) {
  const Task t = fresh_task();
  EXPECT_EQ(json::to_text(t), kFreshText);

  // to_value builds the tree without going through text, so comparing it with the parsed text
  // below shows that the two writers agree.
  const json::Value value = to_value(t);
  const std::vector<std::string> keys = keys_of(value);
  ASSERT_EQ(keys.size(), 41u);
  // The text begins with "id"; the Value form begins with "agentConfig" because its members are
  // sorted.
  EXPECT_EQ(keys.front(), "agentConfig");
  auto parsed = json::parse(kFreshText);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(value, *parsed);
}

TEST(TaskRecord, RequiredMembersAloneReadWithDefaults) {
  auto t = json::from_text<Task>(object_without(""));
  ASSERT_TRUE(t) << t.error().display();
  EXPECT_EQ(*t, fresh_task());
  EXPECT_EQ(t->subtask_base, SubtaskBase::ParentBranch);
  EXPECT_EQ(t->tool_call_stats, ToolCallStats{});
  // Eleven members were read and 41 are written back: the defaults become explicit on the first
  // save.
  EXPECT_EQ(json::to_text(*t), kFreshText);
}

TEST(TaskRecord, FirstMissingRequiredMemberInTableOrderIsNamed) {
  for (const auto& [key, _] : kRequired) {
    EXPECT_EQ(refusal(object_without(key)), "missing field `" + key + "`");
  }
  // `title` is named although it is the second argument, because it comes before `labels` in the
  // table. When several members are missing, only the earliest is reported.
  EXPECT_EQ(refusal(object_without("labels", "title")), "missing field `title`");
  EXPECT_EQ(refusal(object_without("updatedAt", "comments")), "missing field `comments`");
}

TEST(TaskRecord, FullTaskRoundTripsThroughTextAndValue) {
  const Task t = full_task();
  const std::string text = json::to_text(t);
  auto back = json::from_text<Task>(text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, t);
  // Equal tasks alone would not show that the text is stable, so the second writing is compared
  // with the first one too.
  EXPECT_EQ(json::to_text(*back), text);

  const json::Value value = to_value(t);
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(value, *parsed);
  // The 41 members that are always there plus 26 that appear only when they are set.
  EXPECT_EQ(keys_of(value).size(), 67u);
  auto from_value = json::from_value<Task>(value);
  ASSERT_TRUE(from_value) << from_value.error().display();
  EXPECT_EQ(*from_value, t);

  // Written in table order; "reviewRun" sits between "run" and "parentId".
  const auto at = [&](std::string_view key) { return text.find("\"" + std::string(key) + "\":"); };
  // The searched text includes the opening quote and the colon, so "run" cannot match inside
  // "reviewRun". It finds the first occurrence at any depth.
  EXPECT_LT(at("run"), at("reviewRun"));
  EXPECT_LT(at("reviewRun"), at("parentId"));
  EXPECT_LT(at("upstreamDependsOn"), at("requestedBy"));
  EXPECT_LT(at("createdAt"), at("updatedAt"));
}

TEST(TaskRecord, NestedRecordsKeepTheirOwnOmissions) {
  const std::string text = json::to_text(full_task());
  // Each nested record has its own rule for empty members. The model choice writes
  // "authorUserId":null, whereas the empty last value of the reopening is left out entirely.
  // Changing one record's rule should not touch the others.
  const std::vector<std::string_view> fragments = {
      R"("modelChoiceBy":{"actor":{"kind":"agent","id":"steward:i-1"},"replicaId":"mac-1","authorUserId":null,)"
      R"("at":900})",
      R"("startSuggestions":[{"id":"s-1","targetTaskId":"t-4","reason":"next","createdAt":950,"accepted":true}])",
      R"("planRevisions":[{"id":"pr-1","number":1,"text":"plan","sessionId":"sess","userAuthored":false,)"
      R"("proposedAt":910,"status":"proposed"}])",
      R"("caseRevisions":[{"id":"cr-1","number":1,"need":"n","approach":"a","implications":"i",)"
      R"("evidence":[{"claim":"works","pointer":{"kind":"ran","command":"make test","outcome":"ok"},)"
      R"("origin":"author"}],"submittedAt":920,"checks":[{"index":0,"verdict":"holds","note":"",)"
      R"("checkedAt":921}]}],"hasCase":true)",
      R"("signOffs":[{"id":"so-1","subject":{"kind":"whole"},"contentFingerprint":"fp","signedAt":930,)"
      R"("authorUserId":"u-1"}])",
      R"("answers":[{"commentId":"rc-1","answer":{"kind":"pushed_back","why":"no"},"answeredAt":941,)"
      R"("check":{"verdict":"does_not_hold","note":"","checkedAt":942,"by":"review:s"},)"
      R"("reopened":{"reply":"really","at":943}}])",
      R"("startRequest":{"id":"sq-1","requestedAt":950,"expiresAt":960,"canceled":false,"requestedBy":"mac-2",)"
      R"("plan":true})",
      R"("cloudStartRequest":{"id":"cs-1","requestedAt":950,"expiresAt":960,"canceled":false,"sandboxId":"sb",)"
      R"("machine":{"id":"m-1","name":"Box"}})",
      R"("sessionRequest":{"id":"ss-1","action":"resume","requestedAt":950,"expiresAt":960,"canceled":true,)"
      R"("honoredAt":955})",
      R"("planDecisionRequest":{"id":"pd-1","revisionId":"pr-1","decision":{"kind":"refine","feedback":"shorter"},)"
      R"("requestedAt":950,"expiresAt":960,"canceled":false})",
      R"("comments":[{"id":"cm-1","body":"hello","author":{"kind":"user"},"authorUserId":"u-1","createdAt":960,)"
      R"("kind":"question","seenAt":961}])",
      R"("pullRequests":[{"repo":"web","url":"https://x/1","number":1,"status":{"state":"open",)"
      R"("review":"approved","polledAt":970}}])",
      R"("tracker":{"tracker":"linear","key":"ENG-1","url":"https://l/ENG-1","linkedAt":971,"adopted":true})",
      R"("commits":[{"repo":"web","sha":"abc","shortSha":"ab","message":"fix","author":"ana","files":["a.ts"],)"
      R"("committedAt":972}])",
      R"("checks":[{"name":"lint","repo":"web","command":"npm run lint","exitCode":0,"timedOut":false,)"
      R"("durationMs":1200,"commit":"abc","dirty":true,"outputTail":"ok","recordedAt":973}])",
      R"("reviewFindings":[{"commentId":"rc-1","severity":"nit","status":"addressed","kind":"question"}])",
      R"("toolCallStats":{"autoAccepted":3,"userAccepted":2,"denied":1})",
  };
  // A fragment is matched as one piece, so the order and spacing inside it are fixed, while its
  // place in the whole task is not checked here.
  for (std::string_view f : fragments) EXPECT_NE(text.find(f), std::string::npos) << f;

  // A finding of the default kind leaves "kind" out; a pull request never polled has no "status".
  EXPECT_EQ(json::to_text(ReviewFinding{"rc-2", ReviewCommentKind::Change, ReviewCommentStatus::Open, std::nullopt}),
            R"({"commentId":"rc-2","status":"open"})");
  EXPECT_EQ(json::to_text(PullRequest{"web", "u", 2, std::nullopt}), R"({"repo":"web","url":"u","number":2})");
}

TEST(TaskRecord, NullIsAbsenceOnlyForOptionalMembers) {
  const std::string base = object_without("");
  // Drops the closing brace and adds the member after the eleven required ones. Naming a member
  // that is already in the base therefore produces a repeat.
  const auto with = [&](std::string_view member) {
    return base.substr(0, base.size() - 1) + "," + std::string(member) + "}";
  };

  auto t = json::from_text<Task>(with(R"("dueDate":null)"));
  ASSERT_TRUE(t) << t.error().display();
  EXPECT_EQ(t->due_date, std::nullopt);
  // Null was read as absence and is not remembered: writing the task again leaves the member out.
  EXPECT_EQ(json::to_text(*t).find("dueDate"), std::string::npos);

  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"("labels":null)", "duplicate field `labels`"},  // labels already given: the repeat is refused first
      {R"("forkParentSession":null)", "invalid type: null, expected a boolean"},
      {R"("childCount":null)", "invalid type: null, expected i64"},
      {R"("dependsOn":null)", "invalid type: null, expected a sequence"},
      {R"("childCount":1.5)", "invalid type: floating point `1.5`, expected i64"},
  };
  for (const auto& [member, message] : refused) EXPECT_EQ(refusal(with(member)), message) << member;
  // Written out by hand so that `labels` occurs just once. With the helper the duplicate would be
  // reported before the null was looked at.
  EXPECT_EQ(refusal(R"({"id":"t-1","number":7,"title":"x","description":"","state":"backlog","priority":"none",)"
                    R"("labels":null,"codeRefs":[],"comments":[],"createdAt":1,"updatedAt":1})"),
            "invalid type: null, expected a sequence");
  // Being left out when false does not make the flag optional to the reader: it may be absent, but
  // null is refused.
  EXPECT_EQ(refusal(with(R"("hasCase":null)")), "invalid type: null, expected a boolean");
  EXPECT_EQ(refusal(with(R"("toolCallStats":null)")), "invalid type: null, expected struct ToolCallStats");
  EXPECT_EQ(refusal(with(R"("subtaskBase":null)")), "expected value");  // text refuses the token itself
}

TEST(TaskRecord, UnknownAndMisnamedMembersAreSkipped) {
  const std::string base = object_without("");
  // `color` holds nested arrays and objects that have to be skipped as a whole. `due_date` is the
  // spelling of the C++ field, not of the JSON member `dueDate`, so it is unknown too.
  const std::string text =
      base.substr(0, base.size() - 1) + R"(,"color":{"deep":[1,{"x":null}]},"due_date":"2025-01-01"})";
  auto t = json::from_text<Task>(text);
  ASSERT_TRUE(t) << t.error().display();
  // Equality with the fresh task shows that the misspelled date did not end up in due_date.
  EXPECT_EQ(*t, fresh_task());
}

TEST(TaskRecord, RepeatedMemberIsRefusedEvenWhenEqual) {
  const std::string base = object_without("");
  EXPECT_EQ(refusal(base.substr(0, base.size() - 1) + R"(,"title":"Fix login"})"), "duplicate field `title`");
  // After the first null the field looks just as it did before, so a repeat cannot be noticed from
  // the value. Whether a member has been seen must be tracked separately.
  EXPECT_EQ(refusal(base.substr(0, base.size() - 1) + R"(,"dueDate":null,"dueDate":null})"),
            "duplicate field `dueDate`");
}

TEST(TaskRecord, FlagsLeftOutWhenFalseExceptTheTwoAlwaysWritten) {
  const std::string base = object_without("");
  auto t = json::from_text<Task>(base.substr(0, base.size() - 1) +
                                 R"(,"hasCase":false,"planAwaitsUser":false,"forkParentSession":false})");
  ASSERT_TRUE(t) << t.error().display();
  const std::string text = json::to_text(*t);
  // Both flags were given in the input, yet they are gone: the writer goes by the value and not by
  // whether the member was present when read.
  EXPECT_EQ(text.find("hasCase"), std::string::npos);
  EXPECT_EQ(text.find("planAwaitsUser"), std::string::npos);
  EXPECT_NE(text.find(R"("forkParentSession":false)"), std::string::npos);
  EXPECT_NE(text.find(R"("numberPending":false)"), std::string::npos);
}

TEST(TaskRecord, ReviewRunWithoutCircuitRunFollowsTheNullRun) {
  Task t = fresh_task();
  t.review_run = sample_run("r-2");
  const std::string text = json::to_text(t);
  const std::string run_text = json::to_text(*t.review_run);
  // Inserting the run's own text shows that a nested run has the same form as one written alone,
  // and that it sits between "run" and "parentId".
  EXPECT_NE(text.find(R"("run":null,"reviewRun":)" + run_text + R"(,"parentId":null)"), std::string::npos);
  // Empty `port`, `output`, `finishedAt` and `reason` are written as null here rather than
  // omitted. The circuit's part comes from its own writer, so this test does not fix its inner
  // form.
  EXPECT_EQ(run_text,
            R"({"runId":"r-2","circuitId":"c-1","circuitName":"Review","status":"running","steps":[{"id":"sr-1",)"
            R"("stepId":"review","attempt":1,"status":"running","port":null,"output":null,"startedAt":6,)"
            R"("finishedAt":null}],"ready":[{"stepId":"fix","attempt":1}],"reason":null,"startedAt":5,)"
            R"("finishedAt":null,"circuit":)" +
                json::to_text(t.review_run->circuit) + R"(,"startedBy":"mac-1"})");
}

TEST(TaskRecord, ListsAlwaysWrittenVersusLeftOutWhenEmpty) {
  Task t = fresh_task();
  std::string text = json::to_text(t);
  EXPECT_NE(text.find(R"("dependsOn":[])"), std::string::npos);
  // These lists are left out when empty, so their names must not occur anywhere in the text.
  // `dependsOn` above keeps its empty brackets.
  for (std::string_view key : {"upstreamDependsOn", "planRevisions", "caseRevisions", "signOffs", "handoffs"}) {
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  }
  t.upstream_depends_on.push_back(ProjectTaskRef{"p", "K", "N", "t-9", 1, "x"});
  const json::Value value = to_value(t);
  // Last by name, since "ups" sorts after the "upd" of updatedAt, even though the text form writes
  // it much earlier.
  EXPECT_EQ(keys_of(value).back(), "upstreamDependsOn");
}

TEST(TaskRecord, ValueFormKeepsMembersInNameOrder) {
  Task t = fresh_task();
  t.claim = TaskClaim{"mac-1", std::nullopt, std::nullopt, 1};
  // One default element is enough to make the list appear; what counts is whether the list is
  // empty, not what its entries hold.
  t.plan_revisions.push_back(PlanRevision{});
  const std::vector<std::string> keys = keys_of(to_value(t));
  EXPECT_EQ(keys.front(), "agentConfig");
  const auto pos = [&](std::string_view k) { return std::find(keys.begin(), keys.end(), k) - keys.begin(); };
  EXPECT_LT(pos("claim"), pos("codeRefs"));
  // The comparison is by character code: after "plan", capital R sorts before small n. An ordering
  // that ignored case would put "planning" first.
  EXPECT_LT(pos("planRevisions"), pos("planning"));
  // The 41 constant members plus `claim` and `planRevisions`.
  EXPECT_EQ(keys.size(), 43u);
}

// The array form has no names, so each value is known by its index alone. Members that the object
// form leaves out need a placeholder here: null, [] or false. A member added to the table needs an
// entry at the same place in this list.
std::vector<std::string> positional_fresh() {
  // The 67 values of fresh_task() in table order.
  return {R"("t-1")",
          "7",
          R"("Fix login")",
          R"("")",
          R"("backlog")",
          R"("none")",
          "null",
          "null",
          "null",
          "null",
          "null",
          "null",
          "null",
          "null",
          "null",
          "null",
          "null",
          "null",
          R"("parent_branch")",
          "false",
          "null",
          "null",
          "null",
          "null",
          "null",
          "[]",
          "[]",
          "[]",
          "null",
          "null",
          "null",
          "null",
          "null",
          "[]",
          "[]",
          "false",
          "[]",
          "false",
          "[]",
          "[]",
          "null",
          "null",
          "null",
          "null",
          "null",
          "[]",
          "[]",
          "[]",
          "null",
          "null",
          "null",
          "[]",
          "[]",
          "null",
          "[]",
          "[]",
          "[]",
          "[]",
          R"({"autoAccepted":0,"userAccepted":0,"denied":0})",
          "null",
          "null",
          "0",
          "false",
          "null",
          "null",
          "1000",
          "1000"};
}

std::string as_array(const std::vector<std::string>& values) {
  std::string out = "[";
  // The values are JSON text already and are joined without quoting; the comma goes before each
  // one except the first.
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + values[i];
  return out + "]";
}

TEST(TaskRecord, PositionalFormNeedsAllSixtySevenValues) {
  std::vector<std::string> values = positional_fresh();
  ASSERT_EQ(values.size(), 67u);
  auto t = json::from_text<Task>(as_array(values));
  ASSERT_TRUE(t) << t.error().display();
  EXPECT_EQ(*t, fresh_task());

  values.pop_back();
  // One value short is reported by the number of elements found, not by the name of the missing
  // member as in the object form.
  EXPECT_EQ(refusal(as_array(values)), "invalid length 66, expected struct Task with 67 elements");
  // Restores the value just removed, so the next push makes 68 and the array is too long by
  // exactly one.
  values.push_back("1000");
  values.push_back("1");
  // The surplus is reported in other words than a shortage: the reader takes its 67 values and
  // objects to what follows them.
  EXPECT_EQ(refusal(as_array(values)), "trailing characters");
}

TEST(TaskRecord, OtherDocumentsAndNestedRefusals) {
  EXPECT_EQ(refusal(R"("t-1")"), R"(invalid type: string "t-1", expected struct Task)");
  EXPECT_EQ(refusal("null"), "invalid type: null, expected struct Task");
  EXPECT_EQ(refusal(std::string(kFreshText) + " x"), "trailing characters");
  // Whitespace around the document is accepted, unlike the stray letter in the check above.
  auto ok = json::from_text<Task>(" \n" + std::string(kFreshText) + "\t ");
  EXPECT_TRUE(ok);

  const std::string base = object_without("");
  const auto with = [&](std::string_view member) {
    return base.substr(0, base.size() - 1) + "," + std::string(member) + "}";
  };
  std::string bad_state = base;
  // Nine characters cover "backlog" together with its quotes. The replacement keeps a space at the
  // end to show that state names are matched without trimming.
  bad_state.replace(bad_state.find(R"("backlog")"), 9, R"("todo ")");
  // rfind from position 0 tests for a prefix, so the rest of the list of states can grow without
  // breaking this test.
  EXPECT_EQ(refusal(bad_state).rfind("unknown variant `todo `, expected one of `backlog`", 0), 0u)
      << refusal(bad_state);
  // A member missing inside a nested record is reported like one at the top level: the message
  // names `circuit` but not the `run` around it.
  EXPECT_EQ(refusal(with(R"("run":{"runId":"r","circuitId":"c","circuitName":"n","status":"running","steps":[],)"
                         R"("ready":[],"startedAt":1})")),
            "missing field `circuit`");
}

TEST(TaskRecord, TasksInsideResults) {
  // An empty optional writes null, although null is refused when a plain Task is read.
  EXPECT_EQ(json::to_text(std::optional<Task>{}), "null");
  EXPECT_EQ(json::to_text(std::vector<Task>{}), "[]");
  EXPECT_EQ(json::to_text(std::vector<Task>{fresh_task(), fresh_task()}),
            "[" + std::string(kFreshText) + "," + std::string(kFreshText) + "]");
}

TEST(TaskRecord, IsOpenUntilDoneOrCanceled) {
  Task t = fresh_task();
  // NeedsAttention and OnHold are included because a task that is waiting still counts as open.
  for (TaskState s : {TaskState::Backlog, TaskState::InProgress, TaskState::NeedsAttention, TaskState::OnHold}) {
    t.state = s;
    EXPECT_TRUE(t.is_open()) << to_string(s);
  }
  for (TaskState s : {TaskState::Done, TaskState::Canceled}) {
    t.state = s;
    EXPECT_FALSE(t.is_open()) << to_string(s);
  }
}

TEST(TaskRecord, ToolCallCountersSaturate) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Starts one below the limit, at zero, and at the limit. Two automatic acceptances take the
  // first to the maximum and hold it there, and the denial leaves the third unchanged; neither
  // wraps round to 0.
  ToolCallStats stats{kMax - 1, 0, kMax};
  stats.record(ToolCallDecision::AutoAccepted);
  stats.record(ToolCallDecision::AutoAccepted);
  stats.record(ToolCallDecision::UserAccepted);
  stats.record(ToolCallDecision::Denied);
  EXPECT_EQ(stats, (ToolCallStats{kMax, 1, kMax}));
  EXPECT_EQ(json::to_text(stats), R"({"autoAccepted":4294967295,"userAccepted":1,"denied":4294967295})");
  // A single counter is enough for reading; the absent ones become 0.
  auto read = json::from_text<ToolCallStats>(R"({"denied":2})");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (ToolCallStats{0, 0, 2}));
  // One above the largest 32-bit value. Recording stops at the limit, but reading refuses the
  // number instead of lowering it to fit.
  EXPECT_FALSE(json::from_text<ToolCallStats>(R"({"denied":4294967296})"));
}

// The run state's own form, as it sits under "run" and "reviewRun".
TEST(TaskRecordRunState, OmissionsDefaultsAndRefusals) {
  const circuit::RunState run = sample_run("r-1");
  const std::string text = json::to_text(run);
  // The names are searched for in the whole text, including the nested circuit, so none of them
  // may occur there either.
  for (std::string_view key : {"deadlines", "budgets", "nodes", "expanded", "harness"}) {
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  }
  auto back = json::from_text<circuit::RunState>(text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, run);

  circuit::RunState full = run;
  full.deadlines.push_back(circuit::Deadline{"n-1", 1, 100});
  full.budgets.push_back(circuit::BudgetWatch{"n-2", 1, 2.5, {"sr-1"}});
  full.nodes.push_back(circuit::NodeRun{"n-3", circuit::NodeStatus::CleaningUp, 2, std::nullopt, "x", 7, std::nullopt});
  full.steps[0].expanded = json::StringMap{{"prompt", "go"}};
  full.steps[0].harness = "codex";
  full.reason = "why";
  const std::string full_text = json::to_text(full);
  // The three lists are matched as one fragment, which fixes their order after one another. The
  // two empty optionals of the node are left out, although the run itself writes null for members
  // such as `reason`.
  EXPECT_NE(full_text.find(R"("deadlines":[{"nodeId":"n-1","attempt":1,"at":100}],)"
                           R"("budgets":[{"nodeId":"n-2","attempt":1,"usd":2.5,"stepRuns":["sr-1"]}],)"
                           R"("nodes":[{"nodeId":"n-3","status":"cleaning_up","round":2,"code":"x","startedAt":7}]})"),
            std::string::npos);
  EXPECT_NE(full_text.find(R"("expanded":{"prompt":"go"},"harness":"codex")"), std::string::npos);
  auto full_back = json::from_text<circuit::RunState>(full_text);
  ASSERT_TRUE(full_back) << full_back.error().display();
  EXPECT_EQ(*full_back, full);

  // Leaves out the members a run can do without: `port`, `output`, `finishedAt`, `reason` and
  // `startedBy`. The circuit is required, so the sample's is reused.
  const std::string min = R"({"runId":"r","circuitId":"c","circuitName":"n","status":"failed","steps":[)"
                          R"({"id":"s","stepId":"a","attempt":2,"status":"succeeded","startedAt":1}],"ready":[],)"
                          R"("startedAt":1,"circuit":)" +
                          json::to_text(run.circuit) + "}";
  auto read = json::from_text<circuit::RunState>(min);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->started_by, "");
  EXPECT_EQ(read->status, circuit::RunStatus::Failed);
  EXPECT_TRUE(read->steps[0].output.is_null());
  // The members were absent in the input and come back as null, so a run is completed with them
  // when it is written again.
  EXPECT_NE(json::to_text(*read).find(R"("port":null,"output":null)"), std::string::npos);

  // Replaces the first match in the minimal document, so `from` has to occur there exactly. The
  // run's "failed" differs from the step's "succeeded", which makes sure the run's status is the
  // one changed.
  const auto refused = [&](std::string_view from, std::string_view to) {
    std::string doc = min;
    doc.replace(doc.find(from), from.size(), to);
    auto r = json::from_text<circuit::RunState>(doc);
    return r ? std::string("read") : r.error().message();
  };
  // The spelling with two l's is not accepted; the variant is `canceled`.
  EXPECT_EQ(refused(R"("status":"failed")", R"("status":"cancelled")"),
            "unknown variant `cancelled`, expected one of `running`, `completed`, `failed`, `stalled`, `canceled`");
  // In text a status token that opens neither a string nor an object is refused by the reader.
  EXPECT_EQ(refused(R"("status":"failed")", R"("status":null)"), "expected value");
  // A state may also be given as an object whose only key is the variant and whose value is null.
  EXPECT_EQ(refused(R"("status":"failed")", R"("status":{"failed":null})"), "read");
  EXPECT_EQ(refused(R"("ready":[])", R"("ready":[],"deadlines":null)"), "invalid type: null, expected a sequence");
  EXPECT_EQ(refused(R"("runId":"r","circuitId":"c","circuitName":"n","status":"failed",)",
                    R"("circuitId":"c","circuitName":"n",)"),
            "missing field `runId`");
  // Only the start of the message is compared, so the wording of the expected type is left open.
  EXPECT_EQ(refused(R"("attempt":2)", R"("attempt":-1)").rfind("invalid value: integer `-1`", 0), 0u);
}

TEST(TaskRecordSignOffs, RecordingReplacesTheSameSignersEarlierSignOff) {
  const SignOffSubject whole{SignOffSubject::Whole{}};
  const SignOffSubject slice{SignOffSubject::Slice{"t-2"}};
  // Varies just what the rules look at: id, subject, user and replica. The fingerprint and the
  // time are equal throughout and so cannot decide what gets replaced.
  const auto sign = [](std::string id, SignOffSubject subject, std::optional<std::string> user, std::string replica) {
    return SignOff{std::move(id), std::move(subject), {}, "fp", 1, std::move(user), std::move(replica)};
  };
  std::vector<SignOff> list;
  record_sign_off(list, sign("a", whole, "u-1", "m-1"));
  record_sign_off(list, sign("b", slice, "u-1", "m-1"));
  record_sign_off(list, sign("c", whole, std::nullopt, "m-1"));
  record_sign_off(list, sign("d", whole, std::nullopt, "m-2"));
  // All four stay. "a" and "b" differ in subject, and "c" and "d" in machine. "a" and "c" share
  // both machine and subject, but one has a user and the other has none, so they count as
  // different signers.
  ASSERT_EQ(list.size(), 4u);

  // The machine is m-9 instead of m-1: when a user is given, the user identifies the signer and
  // the machine is ignored.
  record_sign_off(list, sign("e", whole, "u-1", "m-9"));         // same user, same subject: replaces "a"
  record_sign_off(list, sign("f", whole, std::nullopt, "m-1"));  // same machine, no user: replaces "c"
  // Its subject and signer differ from those of the stored "b", so the id alone is what makes it a
  // replay. The old entry stays.
  record_sign_off(list, sign("b", whole, "u-5", "m-5"));         // a replayed id is dropped
  std::vector<std::string> ids;
  for (const SignOff& s : list) ids.push_back(s.id);
  // A replacement does not take over the old place: "a" and "c" are removed and their successors
  // added at the end, which leaves b, d, e, f.
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "d", "e", "f"}));

  Handoff h;
  h.findings.push_back(
      HandedFinding{"rc-1", "t", ReviewCommentKind::Change, std::nullopt, std::nullopt, "", std::nullopt});
  EXPECT_TRUE(h.carries("rc-1"));
  EXPECT_FALSE(h.carries("rc-2"));
}

}  // namespace
}  // namespace calvorine_core::domain
