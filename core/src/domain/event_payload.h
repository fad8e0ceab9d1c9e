// The payload union of events: every kind of change, its tag, its stream and its JSON forms.
// Plain value (a deep copy on copy); copied, written and read from any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "json/codec.h"
#include "domain/payloads/task_fields.h"
#include "domain/payloads/coordination.h"
#include "domain/payloads/plans_reviews.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/commits_checks.h"
#include "domain/payloads/project_level.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/initiative_steering.h"

namespace calvorine_core::domain {

template <class K>
concept PayloadKind = requires { { K::kIndex } -> std::convertible_to<std::size_t>; };

// One of the 155 kinds of `payload::`, by its index (`K::kIndex`, the declaration order). The kind
// is held on the heap behind a per-kind table of operations, so that no translation unit has to
// instantiate a 155-way union.
class EventPayload {
 public:
  static constexpr std::size_t kKinds = 155;

  EventPayload();  // a task_created with default fields
  template <PayloadKind K>
  EventPayload(K kind) : index_(K::kIndex), kind_(new K(std::move(kind))) {}
  EventPayload(const EventPayload& other);
  EventPayload(EventPayload&& other) noexcept : index_(other.index_), kind_(other.kind_) { other.kind_ = nullptr; }
  EventPayload& operator=(const EventPayload& other);
  EventPayload& operator=(EventPayload&& other) noexcept;
  ~EventPayload();

  std::size_t index() const { return index_; }
  // The kind's snake_case tag, as in "type" of its JSON and the ledger's `type` column.
  std::string_view type_name() const;
  // Kinds of the project stream ("__project__"); all others belong on a task's stream.
  bool on_project_stream() const { return belongs_on_project_stream(index_); }
  static bool belongs_on_project_stream(std::size_t index) { return index >= 105 || index == 44 || index == 45; }

  template <PayloadKind K>
  const K* get_if() const { return index_ == K::kIndex ? static_cast<const K*>(kind_) : nullptr; }
  template <PayloadKind K>
  K* get_if() { return index_ == K::kIndex ? static_cast<K*>(kind_) : nullptr; }
  // The held kind, untyped (for the per-kind tables).
  const void* raw() const { return kind_; }

  bool operator==(const EventPayload& other) const;

 private:
  friend json::Result<void> read_json(json::Source& src, EventPayload& out);
  EventPayload(std::size_t index, void* kind) : index_(index), kind_(kind) {}
  void release();

  std::size_t index_;
  void* kind_;  // owned; null only after a move
};

// The 155 tags in declaration order.
std::span<const std::string_view> payload_tags();

// Writes {"type":tag, fields…}; never fails.
void write_json(std::string& out, const EventPayload& p);
// The same entries as a value (keys sorted, "type" among them).
json::Value to_value(const EventPayload& p);
// Reads the object form (tag anywhere) or the array form (tag first) in any setting.
json::Result<void> read_json(json::Source& src, EventPayload& out);

// The payload reader: a whole text, whitespace allowed around it, nothing else after it.
json::Result<EventPayload> read_payload(std::string_view text);
std::string write_payload(const EventPayload& p);

// The kind type of a declaration index.
template <std::size_t I>
struct KindAt;
template <> struct KindAt<0> { using type = payload::TaskCreated; };
template <> struct KindAt<1> { using type = payload::NumberAssigned; };
template <> struct KindAt<2> { using type = payload::TitleChanged; };
template <> struct KindAt<3> { using type = payload::DescriptionChanged; };
template <> struct KindAt<4> { using type = payload::StateChanged; };
template <> struct KindAt<5> { using type = payload::PriorityChanged; };
template <> struct KindAt<6> { using type = payload::DueDateChanged; };
template <> struct KindAt<7> { using type = payload::StartDateChanged; };
template <> struct KindAt<8> { using type = payload::ReminderChanged; };
template <> struct KindAt<9> { using type = payload::AssigneeChanged; };
template <> struct KindAt<10> { using type = payload::LabelAdded; };
template <> struct KindAt<11> { using type = payload::LabelRemoved; };
template <> struct KindAt<12> { using type = payload::InitiativeChanged; };
template <> struct KindAt<13> { using type = payload::ModelChanged; };
template <> struct KindAt<14> { using type = payload::HarnessChanged; };
template <> struct KindAt<15> { using type = payload::AgentConfigChanged; };
template <> struct KindAt<16> { using type = payload::BaseBranchChanged; };
template <> struct KindAt<17> { using type = payload::EditUndone; };
template <> struct KindAt<18> { using type = payload::EditRedone; };
template <> struct KindAt<19> { using type = payload::SubtaskBaseChanged; };
template <> struct KindAt<20> { using type = payload::ForkParentSessionChanged; };
template <> struct KindAt<21> { using type = payload::SessionForked; };
template <> struct KindAt<22> { using type = payload::BranchChanged; };
template <> struct KindAt<23> { using type = payload::ParentChanged; };
template <> struct KindAt<24> { using type = payload::DependencyAdded; };
template <> struct KindAt<25> { using type = payload::DependencyRemoved; };
template <> struct KindAt<26> { using type = payload::UpstreamDependencyAdded; };
template <> struct KindAt<27> { using type = payload::UpstreamDependencyRemoved; };
template <> struct KindAt<28> { using type = payload::RequestedBy; };
template <> struct KindAt<29> { using type = payload::MovedToProject; };
template <> struct KindAt<30> { using type = payload::MovedFromProject; };
template <> struct KindAt<31> { using type = payload::FiledFromProject; };
template <> struct KindAt<32> { using type = payload::ReportedBy; };
template <> struct KindAt<33> { using type = payload::StartSuggested; };
template <> struct KindAt<34> { using type = payload::StartSuggestionResolved; };
template <> struct KindAt<35> { using type = payload::PlanProposed; };
template <> struct KindAt<36> { using type = payload::PlanSuperseded; };
template <> struct KindAt<37> { using type = payload::PlanApproved; };
template <> struct KindAt<38> { using type = payload::PlanSplit; };
template <> struct KindAt<39> { using type = payload::PlanSetAside; };
template <> struct KindAt<40> { using type = payload::CaseSubmitted; };
template <> struct KindAt<41> { using type = payload::SignedOff; };
template <> struct KindAt<42> { using type = payload::EvidenceChecked; };
template <> struct KindAt<43> { using type = payload::EvidenceFound; };
template <> struct KindAt<44> { using type = payload::TourRecorded; };
template <> struct KindAt<45> { using type = payload::ProbeVerified; };
template <> struct KindAt<46> { using type = payload::FindingsHandedOff; };
template <> struct KindAt<47> { using type = payload::FindingAnswered; };
template <> struct KindAt<48> { using type = payload::FindingAnswerChecked; };
template <> struct KindAt<49> { using type = payload::FindingReopened; };
template <> struct KindAt<50> { using type = payload::StartRequested; };
template <> struct KindAt<51> { using type = payload::StartRequestCanceled; };
template <> struct KindAt<52> { using type = payload::CloudStartRequested; };
template <> struct KindAt<53> { using type = payload::CloudStartRequestCanceled; };
template <> struct KindAt<54> { using type = payload::CloudStartDelivered; };
template <> struct KindAt<55> { using type = payload::CloudStartFailed; };
template <> struct KindAt<56> { using type = payload::TaskClaimed; };
template <> struct KindAt<57> { using type = payload::TaskReleased; };
template <> struct KindAt<58> { using type = payload::SessionRequested; };
template <> struct KindAt<59> { using type = payload::SessionRequestCanceled; };
template <> struct KindAt<60> { using type = payload::PlanDecisionRequested; };
template <> struct KindAt<61> { using type = payload::PlanDecisionRequestCanceled; };
template <> struct KindAt<62> { using type = payload::CommentAdded; };
template <> struct KindAt<63> { using type = payload::CommentDeleted; };
template <> struct KindAt<64> { using type = payload::CommentRetracted; };
template <> struct KindAt<65> { using type = payload::CommentUnretracted; };
template <> struct KindAt<66> { using type = payload::CommentFlagged; };
template <> struct KindAt<67> { using type = payload::ReadReceipt; };
template <> struct KindAt<68> { using type = payload::CodeRefAdded; };
template <> struct KindAt<69> { using type = payload::CodeRefRemoved; };
template <> struct KindAt<70> { using type = payload::ReferencedBy; };
template <> struct KindAt<71> { using type = payload::SessionStarted; };
template <> struct KindAt<72> { using type = payload::SessionIdAssigned; };
template <> struct KindAt<73> { using type = payload::SessionStopped; };
template <> struct KindAt<74> { using type = payload::SessionPaused; };
template <> struct KindAt<75> { using type = payload::SessionResumed; };
template <> struct KindAt<76> { using type = payload::CommitRecorded; };
template <> struct KindAt<77> { using type = payload::TrailRecorded; };
template <> struct KindAt<78> { using type = payload::PlanningSessionStarted; };
template <> struct KindAt<79> { using type = payload::ReviewCommentAdded; };
template <> struct KindAt<80> { using type = payload::ReviewCommentStatusChanged; };
template <> struct KindAt<81> { using type = payload::ReviewVerdictSubmitted; };
template <> struct KindAt<82> { using type = payload::PrCreated; };
template <> struct KindAt<83> { using type = payload::PrStatusChanged; };
template <> struct KindAt<84> { using type = payload::TrackerLinked; };
template <> struct KindAt<85> { using type = payload::TrackerUnlinked; };
template <> struct KindAt<86> { using type = payload::Merged; };
template <> struct KindAt<87> { using type = payload::SubtaskMerged; };
template <> struct KindAt<88> { using type = payload::MergeUndone; };
template <> struct KindAt<89> { using type = payload::Rebased; };
template <> struct KindAt<90> { using type = payload::WorkspaceCleanedUp; };
template <> struct KindAt<91> { using type = payload::CheckRecorded; };
template <> struct KindAt<92> { using type = payload::ToolCallResolved; };
template <> struct KindAt<93> { using type = payload::ProgressReported; };
template <> struct KindAt<94> { using type = payload::FileAttached; };
template <> struct KindAt<95> { using type = payload::FileDetached; };
template <> struct KindAt<96> { using type = payload::CircuitSelected; };
template <> struct KindAt<97> { using type = payload::RunStarted; };
template <> struct KindAt<98> { using type = payload::ReviewRunStarted; };
template <> struct KindAt<99> { using type = payload::StepStarted; };
template <> struct KindAt<100> { using type = payload::StepFinished; };
template <> struct KindAt<101> { using type = payload::RunFinished; };
template <> struct KindAt<102> { using type = payload::NodeTimedOut; };
template <> struct KindAt<103> { using type = payload::NodeOverBudget; };
template <> struct KindAt<104> { using type = payload::NodeReentered; };
template <> struct KindAt<105> { using type = payload::LabelCreated; };
template <> struct KindAt<106> { using type = payload::LabelRecolored; };
template <> struct KindAt<107> { using type = payload::LabelRenamed; };
template <> struct KindAt<108> { using type = payload::LabelDescribed; };
template <> struct KindAt<109> { using type = payload::LabelAgentGuidanceSet; };
template <> struct KindAt<110> { using type = payload::LabelAgentBriefingSet; };
template <> struct KindAt<111> { using type = payload::LabelDeleted; };
template <> struct KindAt<112> { using type = payload::InitiativeDescribed; };
template <> struct KindAt<113> { using type = payload::InitiativeCreated; };
template <> struct KindAt<114> { using type = payload::InitiativeRenamed; };
template <> struct KindAt<115> { using type = payload::InitiativeGoalSet; };
template <> struct KindAt<116> { using type = payload::InitiativeTargetDateSet; };
template <> struct KindAt<117> { using type = payload::InitiativeCriteriaSet; };
template <> struct KindAt<118> { using type = payload::InitiativeStateChanged; };
template <> struct KindAt<119> { using type = payload::InitiativeLandingSet; };
template <> struct KindAt<120> { using type = payload::InitiativeBranchPinned; };
template <> struct KindAt<121> { using type = payload::InitiativeCommented; };
template <> struct KindAt<122> { using type = payload::InitiativeSignedOff; };
template <> struct KindAt<123> { using type = payload::InitiativeReviewCommentAdded; };
template <> struct KindAt<124> { using type = payload::InitiativeReviewCommentStatusChanged; };
template <> struct KindAt<125> { using type = payload::InitiativeCriterionVerdict; };
template <> struct KindAt<126> { using type = payload::InitiativeGoalClaimed; };
template <> struct KindAt<127> { using type = payload::InitiativeClaimRejected; };
template <> struct KindAt<128> { using type = payload::InitiativeClaimApproved; };
template <> struct KindAt<129> { using type = payload::InitiativeClaimAccepted; };
template <> struct KindAt<130> { using type = payload::InitiativeStewardSet; };
template <> struct KindAt<131> { using type = payload::InitiativeDriverClaimed; };
template <> struct KindAt<132> { using type = payload::InitiativeParked; };
template <> struct KindAt<133> { using type = payload::InitiativeUnparked; };
template <> struct KindAt<134> { using type = payload::InitiativeSpinOffFiled; };
template <> struct KindAt<135> { using type = payload::InitiativeStartOrderSet; };
template <> struct KindAt<136> { using type = payload::InitiativeKeptApartSet; };
template <> struct KindAt<137> { using type = payload::InitiativeWakeRequested; };
template <> struct KindAt<138> { using type = payload::InitiativeCheckedIn; };
template <> struct KindAt<139> { using type = payload::InitiativeBudgetNoticed; };
template <> struct KindAt<140> { using type = payload::InitiativeFilingLimitNoticed; };
template <> struct KindAt<141> { using type = payload::InitiativePlanProposed; };
template <> struct KindAt<142> { using type = payload::InitiativePlanSuperseded; };
template <> struct KindAt<143> { using type = payload::InitiativePlanApproved; };
template <> struct KindAt<144> { using type = payload::InitiativeProposalMade; };
template <> struct KindAt<145> { using type = payload::InitiativeProposalAnswered; };
template <> struct KindAt<146> { using type = payload::InitiativeWakeStarted; };
template <> struct KindAt<147> { using type = payload::InitiativeWakeLogged; };
template <> struct KindAt<148> { using type = payload::ProjectSettingChanged; };
template <> struct KindAt<149> { using type = payload::DefaultCircuitChanged; };
template <> struct KindAt<150> { using type = payload::RepoBindingSet; };
template <> struct KindAt<151> { using type = payload::TriggersPublished; };
template <> struct KindAt<152> { using type = payload::TriggerRunRequested; };
template <> struct KindAt<153> { using type = payload::TriggerRunRequestCanceled; };
template <> struct KindAt<154> { using type = payload::TriggerRunRequestAnswered; };

// Calls `f` with the held kind, typed, when its index lies in [First, Last]; false otherwise.
// Keep ranges small: every index in them instantiates `f`.
template <std::size_t First, std::size_t Last, class F>
bool visit_kinds(const EventPayload& p, F&& f) {
  static_assert(First <= Last && Last < EventPayload::kKinds);
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ((p.index() == First + I ? (f(*p.get_if<typename KindAt<First + I>::type>()), true) : false) || ...);
  }(std::make_index_sequence<Last - First + 1>{});
}

}  // namespace calvorine_core::domain
