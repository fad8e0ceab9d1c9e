/*
 * Gives each kind of circuit step its JSON members, tag and ports, and turns the port a step
 * finished on into an outcome. The index of the active alternative in StepKind::v ties the tables
 * together: it picks the tag from kTags and the row from kPorts. The records serve the codecs of
 * the single kinds, and kKindDef describes the tagged union over them. A finished step goes
 * through StepKind::outcome for the kind's own sentence, after which Outcome::with_output can put
 * the step's error text in its place.
 */
#include "circuit/step_kind.h"

#include "json/record.h"
#include "util/text.h"

namespace calvorine_core::json {

using K = circuit::StepKind;

// Start, PrepareWorkspace and Merge have no settings, so their records are empty. A specialisation
// has to be declared before its first use, which is why the records stand ahead of the codec
// macros.
template <>
constexpr auto record<K::Start> = record_def("Start");
template <>
constexpr auto record<K::PrepareWorkspace> = record_def("PrepareWorkspace");
template <>
constexpr auto record<K::Merge> = record_def("Merge");

template <>
constexpr auto record<K::AgentSession> = record_def(
    "AgentSession", field("model", &K::AgentSession::model), field("harness", &K::AgentSession::harness),
    field("plan", &K::AgentSession::plan).or_default(), field("prompt", &K::AgentSession::prompt),
    field("resume", &K::AgentSession::resume).or_default(), field("goal", &K::AgentSession::goal).or_default());

// With omit_none, an unset effort or aspect is left out of the written object. The members model
// and harness are optional as well but do not carry that rule.
template <>
constexpr auto record<K::AgentEval> =
    record_def("AgentEval", field("model", &K::AgentEval::model), field("harness", &K::AgentEval::harness),
               field("prompt", &K::AgentEval::prompt), field("effort", &K::AgentEval::effort).omit_none(),
               field("aspect", &K::AgentEval::aspect).omit_none());

template <>
constexpr auto record<K::Check> = record_def("Check", field("checks", &K::Check::checks).or_default());
template <>
constexpr auto record<K::Action> = record_def("Action", field("actions", &K::Action::actions).or_default());

// The fallbacks 1 and 20 repeat the initialisers in StepKind::RunSubtasks and must change together
// with them, or a step read without these members would differ from one built in code. The unary
// plus turns each lambda into a plain function pointer.
template <>
constexpr auto record<K::RunSubtasks> =
    record_def("RunSubtasks", field("circuit", &K::RunSubtasks::circuit),
               field("width", &K::RunSubtasks::width).or_default(+[] { return std::uint32_t{1}; }),
               field("maxSubtasks", &K::RunSubtasks::max_subtasks).or_default(+[] { return std::uint32_t{20}; }));

template <>
constexpr auto record<K::CreateTask> = record_def(
    "CreateTask", field("template", &K::CreateTask::template_id), field("title", &K::CreateTask::title).or_default(),
    field("description", &K::CreateTask::description).or_default(),
    field("arguments", &K::CreateTask::arguments).or_default(), field("subtask", &K::CreateTask::subtask).or_default(),
    field("fill", &K::CreateTask::fill).or_default(), field("prompt", &K::CreateTask::prompt).or_default(),
    field("model", &K::CreateTask::model), field("harness", &K::CreateTask::harness));

template <>
constexpr auto record<K::AskAgent> =
    record_def("AskAgent", field("prompt", &K::AskAgent::prompt), field("choices", &K::AskAgent::choices).or_default(),
               field("web", &K::AskAgent::web).or_default(), field("comment", &K::AskAgent::comment).or_default(),
               field("model", &K::AskAgent::model), field("harness", &K::AskAgent::harness));

template <>
constexpr auto record<K::ProposeTasks> =
    record_def("ProposeTasks", field("prompt", &K::ProposeTasks::prompt),
               field("label", &K::ProposeTasks::label).or_default(), field("web", &K::ProposeTasks::web).or_default(),
               field("model", &K::ProposeTasks::model), field("harness", &K::ProposeTasks::harness));

template <>
constexpr auto record<K::FileProposal> = record_def(
    "FileProposal", field("from", &K::FileProposal::from), field("subtask", &K::FileProposal::subtask).or_default());

template <>
constexpr auto record<K::StartTask> =
    record_def("StartTask", field("task", &K::StartTask::task), field("circuit", &K::StartTask::circuit));

template <>
constexpr auto record<K::Gate> = record_def("Gate", field("expr", &K::Gate::expr));

// This reason is a setting of the step. A tree node's own failure sentence uses the key
// "failureReason", so both fit side by side in one flat node object.
template <>
constexpr auto record<K::SetState> =
    record_def("SetState", field("state", &K::SetState::state), field("reason", &K::SetState::reason));

template <>
constexpr auto record<K::WaitForUser> =
    record_def("WaitForUser", field("title", &K::WaitForUser::title), field("body", &K::WaitForUser::body),
               field("proposal", &K::WaitForUser::proposal).omit_none());

template <>
constexpr auto record<K::Cleanup> =
    record_def("Cleanup", field("deleteBranch", &K::Cleanup::delete_branch).or_default());
template <>
constexpr auto record<K::Notify> = record_def("Notify", field("message", &K::Notify::message));
template <>
constexpr auto record<K::End> = record_def("End", field("outcome", &K::End::outcome).or_default());

}  // namespace calvorine_core::json

namespace calvorine_core::circuit {

// Each type here needs its record above and its codec line in the header. The order of these lines
// is free, because tags are paired with types by position in the variant.
CALVORINE_JSON_RECORD_IMPL(StepKind::Start)
CALVORINE_JSON_RECORD_IMPL(StepKind::PrepareWorkspace)
CALVORINE_JSON_RECORD_IMPL(StepKind::AgentSession)
CALVORINE_JSON_RECORD_IMPL(StepKind::AgentEval)
CALVORINE_JSON_RECORD_IMPL(StepKind::Check)
CALVORINE_JSON_RECORD_IMPL(StepKind::Action)
CALVORINE_JSON_RECORD_IMPL(StepKind::RunSubtasks)
CALVORINE_JSON_RECORD_IMPL(StepKind::CreateTask)
CALVORINE_JSON_RECORD_IMPL(StepKind::AskAgent)
CALVORINE_JSON_RECORD_IMPL(StepKind::ProposeTasks)
CALVORINE_JSON_RECORD_IMPL(StepKind::FileProposal)
CALVORINE_JSON_RECORD_IMPL(StepKind::StartTask)
CALVORINE_JSON_RECORD_IMPL(StepKind::Gate)
CALVORINE_JSON_RECORD_IMPL(StepKind::SetState)
CALVORINE_JSON_RECORD_IMPL(StepKind::WaitForUser)
CALVORINE_JSON_RECORD_IMPL(StepKind::Merge)
CALVORINE_JSON_RECORD_IMPL(StepKind::Cleanup)
CALVORINE_JSON_RECORD_IMPL(StepKind::Notify)
CALVORINE_JSON_RECORD_IMPL(StepKind::End)

namespace {

// The order must be that of the alternatives in StepKind::v, since tag() indexes this table with
// v.index(). A new kind goes at the same position in the variant, here and in kPorts: Gate is
// alternative 12, so "gate" is entry 12.
constexpr std::string_view kTags[] = {"start",         "prepare_workspace", "agent_session", "agent_eval",
                                      "check",         "action",            "run_subtasks",  "create_task",
                                      "ask_agent",     "propose_tasks",     "file_proposal", "start_task",
                                      "gate",          "set_state",         "wait_for_user", "merge",
                                      "cleanup",       "notify",            "end"};
constexpr json::TaggedDef kKindDef{"kind", "StepKind", kTags};

// Each kind's ports in order; the first is the success port. Failure sentences follow the
// ports they belong to (none for the success port).
struct PortRow {
  std::span<const std::string_view> ports;
  // Has to hold exactly one entry fewer than ports, because outcome() reads reasons[i - 1] for
  // port i without checking the bound. A new failing port therefore needs its sentence at the
  // matching place.
  std::span<const std::string_view> reasons;  // for ports[1..]
};

constexpr std::string_view kOut[] = {"out"};
constexpr std::string_view kPrepare[] = {"ok", "failed"};
constexpr std::string_view kPrepareWhy[] = {"The workspace for this task could not be prepared."};
constexpr std::string_view kSession[] = {"changes", "no_changes", "failed"};
constexpr std::string_view kSessionWhy[] = {"The agent session ended without producing any changes.",
                                            "The agent session could not be started or ended in error."};
// "fail" means the evaluation ran and found problems, "failed" that it could not be started or
// ended in error. Both are failures, told apart by their code.
constexpr std::string_view kEval[] = {"pass", "fail", "failed"};
constexpr std::string_view kEvalWhy[] = {"Review found problems with the work.",
                                         "The review could not be started or ended in error."};
constexpr std::string_view kCheck[] = {"passed", "failed"};
constexpr std::string_view kCheckWhy[] = {"The project's checks fail on this branch."};
constexpr std::string_view kAction[] = {"passed", "failed", "rejected"};
constexpr std::string_view kActionWhy[] = {"One of the project's actions failed.",
                                           "An action that asks first was declined."};
constexpr std::string_view kSubtasks[] = {"done", "stuck"};
constexpr std::string_view kSubtasksWhy[] = {"A sub-task could not be finished, so nothing further was started."};
constexpr std::string_view kCreate[] = {"created", "failed"};
constexpr std::string_view kCreateWhy[] = {"The task could not be created."};
constexpr std::string_view kAsk[] = {"answered", "failed"};
constexpr std::string_view kAskWhy[] = {"The agent could not be asked, or ended without answering."};
constexpr std::string_view kPropose[] = {"proposed", "failed"};
constexpr std::string_view kProposeWhy[] = {"The agent could not be asked, or ended without proposing anything."};
constexpr std::string_view kFile[] = {"filed", "failed"};
constexpr std::string_view kFileWhy[] = {"The proposal could not be filed."};
constexpr std::string_view kStartTask[] = {"started", "failed"};
constexpr std::string_view kStartTaskWhy[] = {"The task could not be started."};
constexpr std::string_view kGate[] = {"true", "false"};
constexpr std::string_view kGateWhy[] = {"The condition was not met."};
constexpr std::string_view kWait[] = {"approved", "rejected"};
constexpr std::string_view kWaitWhy[] = {"The question was answered no."};
constexpr std::string_view kMerge[] = {"merged", "blocked"};
constexpr std::string_view kMergeWhy[] = {
    "The merge could not be completed \u2014 most likely a conflict with the base branch."};

// One row per kind in the order of kTags, read with the same index. The kinds with kOut can only
// succeed, so they have no sentences, and the end step has no ports at all because nothing follows
// it.
constexpr PortRow kPorts[] = {
    {kOut, {}},                       // start
    {kPrepare, kPrepareWhy},          // prepare_workspace
    {kSession, kSessionWhy},          // agent_session
    {kEval, kEvalWhy},                // agent_eval
    {kCheck, kCheckWhy},              // check
    {kAction, kActionWhy},            // action
    {kSubtasks, kSubtasksWhy},        // run_subtasks
    {kCreate, kCreateWhy},            // create_task
    {kAsk, kAskWhy},                  // ask_agent
    {kPropose, kProposeWhy},          // propose_tasks
    {kFile, kFileWhy},                // file_proposal
    {kStartTask, kStartTaskWhy},      // start_task
    {kGate, kGateWhy},                // gate
    {kOut, {}},                       // set_state
    {kWait, kWaitWhy},                // wait_for_user
    {kMerge, kMergeWhy},              // merge
    {kOut, {}},                       // cleanup
    {kOut, {}},                       // notify
    {{}, {}},                         // end
};
// Compares the number of rows only. Two swapped rows would still compile and give a kind the ports
// of another.
static_assert(std::size(kPorts) == std::size(kTags));

}  // namespace

std::span<const std::string_view> step_kind_tags() { return kTags; }

std::string_view StepKind::tag() const { return kTags[v.index()]; }

std::span<const std::string_view> StepKind::ports() const { return kPorts[v.index()].ports; }

// Looks the port up by name in the kind's row. For an agent session, "changes" is port 0 and a
// success, "no_changes" is port 1 and takes the first sentence of kSessionWhy, and "failed" is
// port 2 and takes the second. A name that is not in the row becomes a failure that quotes it.
Outcome StepKind::outcome(std::string_view port) const {
  // Has to come before the lookup: an end step's row is empty, so any port would otherwise be
  // reported as one it does not have.
  if (is<End>()) return Outcome::success();
  const PortRow& row = kPorts[v.index()];
  for (std::size_t i = 0; i < row.ports.size(); ++i) {
    if (row.ports[i] != port) continue;
    if (i == 0) return Outcome::success();
    // The shift by one is there because the success port at index 0 has no sentence.
    return Outcome::failure(std::string(port), std::string(row.reasons[i - 1]));
  }
  return Outcome::failure(std::string(port),
                          "The step finished on \"" + std::string(port) + "\", which it does not have.");
}

// Replaces the reason of a failure with the text under "error" in the step's output and keeps the
// failure code. A success comes back untouched even if the output has such a member, and so does a
// failure whose output is no object or whose error is no string.
Outcome Outcome::with_output(Outcome outcome, const json::Value& output) {
  if (outcome.ok) return outcome;
  const json::Value* error = output.is_object() ? output.find("error") : nullptr;
  if (!error || !error->is_string()) return outcome;
  // Text made up of nothing but whitespace trims to an empty string, and the sentence already in
  // the outcome stays.
  std::string trimmed = util::trim(error->as_string());
  if (!trimmed.empty()) outcome.reason = std::move(trimmed);
  return outcome;
}

CALVORINE_JSON_TAGGED_IMPL(StepKind, kKindDef)

bool read_kind_members_straight(json::Source& src, StepKind& out, std::string_view tag,
                                const json::ForeignKeys& foreign) {
  return json::read_variant_members_straight(src, out.v, kKindDef, tag, foreign);
}

}  // namespace calvorine_core::circuit
