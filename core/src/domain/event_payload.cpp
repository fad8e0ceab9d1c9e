/*
 * Holds one kind of event change behind an untyped pointer and an index, and turns it into JSON
 * and back. The index picks both the tag in kTags and the row of per-kind functions that copy,
 * destroy, compare, write and read the held object, so index and object must agree. Text goes
 * first through read_tag_first, which finds the kind in a hash table and reads its members
 * straight from the text. Whatever that route declines is read again from the start the general
 * way, which takes the tag anywhere and words the refusals.
 */
#include "domain/event_payload.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "json/record.h"

namespace calvorine_core::domain {

namespace {

// A tag's position is its kind's index: title_changed stands third, so its index is 2, like
// payload::TitleChanged in Kinds. The assertion below checks only the number of tags, not the
// pairing, so add or move a tag and its kind together. Positions also decide the stream:
// belongs_on_project_stream takes 105 (label_created) and up, plus 44 and 45, so a kind inserted
// earlier shifts those bounds.
constexpr std::string_view kTags[] = {
    "task_created",
    "number_assigned",
    "title_changed",
    "description_changed",
    "state_changed",
    "priority_changed",
    "due_date_changed",
    "start_date_changed",
    "reminder_changed",
    "assignee_changed",
    "label_added",
    "label_removed",
    "initiative_changed",
    "model_changed",
    "harness_changed",
    "agent_config_changed",
    "base_branch_changed",
    "edit_undone",
    "edit_redone",
    "subtask_base_changed",
    "fork_parent_session_changed",
    "session_forked",
    "branch_changed",
    "parent_changed",
    "dependency_added",
    "dependency_removed",
    "upstream_dependency_added",
    "upstream_dependency_removed",
    "requested_by",
    "moved_to_project",
    "moved_from_project",
    "filed_from_project",
    "reported_by",
    "start_suggested",
    "start_suggestion_resolved",
    "plan_proposed",
    "plan_superseded",
    "plan_approved",
    "plan_split",
    "plan_set_aside",
    "case_submitted",
    "signed_off",
    "evidence_checked",
    "evidence_found",
    "tour_recorded",
    "probe_verified",
    "findings_handed_off",
    "finding_answered",
    "finding_answer_checked",
    "finding_reopened",
    "start_requested",
    "start_request_canceled",
    "cloud_start_requested",
    "cloud_start_request_canceled",
    "cloud_start_delivered",
    "cloud_start_failed",
    "task_claimed",
    "task_released",
    "session_requested",
    "session_request_canceled",
    "plan_decision_requested",
    "plan_decision_request_canceled",
    "comment_added",
    "comment_deleted",
    "comment_retracted",
    "comment_unretracted",
    "comment_flagged",
    "read_receipt",
    "code_ref_added",
    "code_ref_removed",
    "referenced_by",
    "session_started",
    "session_id_assigned",
    "session_stopped",
    "session_paused",
    "session_resumed",
    "commit_recorded",
    "trail_recorded",
    "planning_session_started",
    "review_comment_added",
    "review_comment_status_changed",
    "review_verdict_submitted",
    "pr_created",
    "pr_status_changed",
    "tracker_linked",
    "tracker_unlinked",
    "merged",
    "subtask_merged",
    "merge_undone",
    "rebased",
    "workspace_cleaned_up",
    "check_recorded",
    "tool_call_resolved",
    "progress_reported",
    "file_attached",
    "file_detached",
    "circuit_selected",
    "run_started",
    "review_run_started",
    "step_started",
    "step_finished",
    "run_finished",
    "node_timed_out",
    "node_over_budget",
    "node_reentered",
    "label_created",
    "label_recolored",
    "label_renamed",
    "label_described",
    "label_agent_guidance_set",
    "label_agent_briefing_set",
    "label_deleted",
    "initiative_described",
    "initiative_created",
    "initiative_renamed",
    "initiative_goal_set",
    "initiative_target_date_set",
    "initiative_criteria_set",
    "initiative_state_changed",
    "initiative_landing_set",
    "initiative_branch_pinned",
    "initiative_commented",
    "initiative_signed_off",
    "initiative_review_comment_added",
    "initiative_review_comment_status_changed",
    "initiative_criterion_verdict",
    "initiative_goal_claimed",
    "initiative_claim_rejected",
    "initiative_claim_approved",
    "initiative_claim_accepted",
    "initiative_steward_set",
    "initiative_driver_claimed",
    "initiative_parked",
    "initiative_unparked",
    "initiative_spin_off_filed",
    "initiative_start_order_set",
    "initiative_kept_apart_set",
    "initiative_wake_requested",
    "initiative_checked_in",
    "initiative_budget_noticed",
    "initiative_filing_limit_noticed",
    "initiative_plan_proposed",
    "initiative_plan_superseded",
    "initiative_plan_approved",
    "initiative_proposal_made",
    "initiative_proposal_answered",
    "initiative_wake_started",
    "initiative_wake_logged",
    "project_setting_changed",
    "default_circuit_changed",
    "repo_binding_set",
    "triggers_published",
    "trigger_run_requested",
    "trigger_run_request_canceled",
    "trigger_run_request_answered",
};
static_assert(std::size(kTags) == EventPayload::kKinds);

// For the general reader; the position matched in kTags comes back as the index into the table of
// operations.
constexpr json::TaggedDef kPayloadDef{"type", "EventPayload", kTags};

// What the union needs of each kind, as plain functions over an untyped pointer.
struct KindOps {
  void* (*copy)(const void*);
  void (*destroy)(void*);
  bool (*equal)(const void*, const void*);
  void (*write_fields)(std::string&, const void*);
  void (*value_fields)(json::Object&, const void*);
  // Both readers return a heap object the caller owns. `read` takes a whole value, while
  // `read_members` carries on inside an object whose "type" entry has already been consumed.
  json::Result<void*> (*read)(json::Source&);
  json::Result<void*> (*read_members)(json::Source&);
};

template <class K>
constexpr KindOps ops_of() {
  // Lambdas without captures convert to plain function pointers, so each row is a compile-time
  // constant. Every one casts the pointer back to K, which is valid only for an object stored
  // under K's own index.
  return KindOps{
      [](const void* p) -> void* { return new K(*static_cast<const K*>(p)); },
      [](void* p) { delete static_cast<K*>(p); },
      [](const void* a, const void* b) { return *static_cast<const K*>(a) == *static_cast<const K*>(b); },
      [](std::string& out, const void* p) { write_json_fields(out, *static_cast<const K*>(p)); },
      [](json::Object& members, const void* p) { to_value_fields(members, *static_cast<const K*>(p)); },
      [](json::Source& src) -> json::Result<void*> {
        // Filled on the stack first, so a refusal returns with nothing to free; only a fully read
        // kind moves to the heap.
        K kind{};
        CV_TRY_VOID(read_json_body(src, kind));
        return new K(std::move(kind));
      },
      [](json::Source& src) -> json::Result<void*> {
        K kind{};
        CV_TRY_VOID(read_json_members(src, kind));
        return new K(std::move(kind));
      },
  };
}

template <class... K>
struct KindList {
  static constexpr std::size_t kCount = sizeof...(K);
  static constexpr KindOps ops[] = {ops_of<K>()...};
  // The fold runs left to right and counts as it goes: the first kind must have kIndex 0, the
  // second 1, the last 154. One kind out of place makes it false and stops the build; otherwise
  // its row would cast held objects to the wrong type.
  static constexpr bool in_order() {
    std::size_t i = 0;
    return ((K::kIndex == i++) && ...);
  }
};

using Kinds = KindList<
    payload::TaskCreated,
    payload::NumberAssigned,
    payload::TitleChanged,
    payload::DescriptionChanged,
    payload::StateChanged,
    payload::PriorityChanged,
    payload::DueDateChanged,
    payload::StartDateChanged,
    payload::ReminderChanged,
    payload::AssigneeChanged,
    payload::LabelAdded,
    payload::LabelRemoved,
    payload::InitiativeChanged,
    payload::ModelChanged,
    payload::HarnessChanged,
    payload::AgentConfigChanged,
    payload::BaseBranchChanged,
    payload::EditUndone,
    payload::EditRedone,
    payload::SubtaskBaseChanged,
    payload::ForkParentSessionChanged,
    payload::SessionForked,
    payload::BranchChanged,
    payload::ParentChanged,
    payload::DependencyAdded,
    payload::DependencyRemoved,
    payload::UpstreamDependencyAdded,
    payload::UpstreamDependencyRemoved,
    payload::RequestedBy,
    payload::MovedToProject,
    payload::MovedFromProject,
    payload::FiledFromProject,
    payload::ReportedBy,
    payload::StartSuggested,
    payload::StartSuggestionResolved,
    payload::PlanProposed,
    payload::PlanSuperseded,
    payload::PlanApproved,
    payload::PlanSplit,
    payload::PlanSetAside,
    payload::CaseSubmitted,
    payload::SignedOff,
    payload::EvidenceChecked,
    payload::EvidenceFound,
    payload::TourRecorded,
    payload::ProbeVerified,
    payload::FindingsHandedOff,
    payload::FindingAnswered,
    payload::FindingAnswerChecked,
    payload::FindingReopened,
    payload::StartRequested,
    payload::StartRequestCanceled,
    payload::CloudStartRequested,
    payload::CloudStartRequestCanceled,
    payload::CloudStartDelivered,
    payload::CloudStartFailed,
    payload::TaskClaimed,
    payload::TaskReleased,
    payload::SessionRequested,
    payload::SessionRequestCanceled,
    payload::PlanDecisionRequested,
    payload::PlanDecisionRequestCanceled,
    payload::CommentAdded,
    payload::CommentDeleted,
    payload::CommentRetracted,
    payload::CommentUnretracted,
    payload::CommentFlagged,
    payload::ReadReceipt,
    payload::CodeRefAdded,
    payload::CodeRefRemoved,
    payload::ReferencedBy,
    payload::SessionStarted,
    payload::SessionIdAssigned,
    payload::SessionStopped,
    payload::SessionPaused,
    payload::SessionResumed,
    payload::CommitRecorded,
    payload::TrailRecorded,
    payload::PlanningSessionStarted,
    payload::ReviewCommentAdded,
    payload::ReviewCommentStatusChanged,
    payload::ReviewVerdictSubmitted,
    payload::PrCreated,
    payload::PrStatusChanged,
    payload::TrackerLinked,
    payload::TrackerUnlinked,
    payload::Merged,
    payload::SubtaskMerged,
    payload::MergeUndone,
    payload::Rebased,
    payload::WorkspaceCleanedUp,
    payload::CheckRecorded,
    payload::ToolCallResolved,
    payload::ProgressReported,
    payload::FileAttached,
    payload::FileDetached,
    payload::CircuitSelected,
    payload::RunStarted,
    payload::ReviewRunStarted,
    payload::StepStarted,
    payload::StepFinished,
    payload::RunFinished,
    payload::NodeTimedOut,
    payload::NodeOverBudget,
    payload::NodeReentered,
    payload::LabelCreated,
    payload::LabelRecolored,
    payload::LabelRenamed,
    payload::LabelDescribed,
    payload::LabelAgentGuidanceSet,
    payload::LabelAgentBriefingSet,
    payload::LabelDeleted,
    payload::InitiativeDescribed,
    payload::InitiativeCreated,
    payload::InitiativeRenamed,
    payload::InitiativeGoalSet,
    payload::InitiativeTargetDateSet,
    payload::InitiativeCriteriaSet,
    payload::InitiativeStateChanged,
    payload::InitiativeLandingSet,
    payload::InitiativeBranchPinned,
    payload::InitiativeCommented,
    payload::InitiativeSignedOff,
    payload::InitiativeReviewCommentAdded,
    payload::InitiativeReviewCommentStatusChanged,
    payload::InitiativeCriterionVerdict,
    payload::InitiativeGoalClaimed,
    payload::InitiativeClaimRejected,
    payload::InitiativeClaimApproved,
    payload::InitiativeClaimAccepted,
    payload::InitiativeStewardSet,
    payload::InitiativeDriverClaimed,
    payload::InitiativeParked,
    payload::InitiativeUnparked,
    payload::InitiativeSpinOffFiled,
    payload::InitiativeStartOrderSet,
    payload::InitiativeKeptApartSet,
    payload::InitiativeWakeRequested,
    payload::InitiativeCheckedIn,
    payload::InitiativeBudgetNoticed,
    payload::InitiativeFilingLimitNoticed,
    payload::InitiativePlanProposed,
    payload::InitiativePlanSuperseded,
    payload::InitiativePlanApproved,
    payload::InitiativeProposalMade,
    payload::InitiativeProposalAnswered,
    payload::InitiativeWakeStarted,
    payload::InitiativeWakeLogged,
    payload::ProjectSettingChanged,
    payload::DefaultCircuitChanged,
    payload::RepoBindingSet,
    payload::TriggersPublished,
    payload::TriggerRunRequested,
    payload::TriggerRunRequestCanceled,
    payload::TriggerRunRequestAnswered>;
static_assert(Kinds::kCount == EventPayload::kKinds);
static_assert(Kinds::in_order(), "kinds must be listed in declaration order");

// No bounds check: index must be below kKinds, as a kIndex or a position found by tag look-up is.
const KindOps& ops(std::size_t index) { return Kinds::ops[index]; }

}  // namespace

// Goes through the templated constructor, so even a default payload owns a heap object, and a null
// pointer stays the mark of a moved-from value.
EventPayload::EventPayload() : EventPayload(payload::TaskCreated{}) {}

// Takes over the pointer without checking it against index. Both must come from the same row of
// the table, or the object would later be compared, written and deleted as another type.
EventPayload EventPayload::adopt(std::size_t index, void* kind) { return EventPayload(index, kind); }

// Copying a moved-from payload keeps its index and its null pointer, as there is no kind to clone.
EventPayload::EventPayload(const EventPayload& other)
    : index_(other.index_), kind_(other.kind_ ? ops(other.index_).copy(other.kind_) : nullptr) {}

EventPayload& EventPayload::operator=(const EventPayload& other) {
  if (this == &other) return *this;
  // Cloned before the old kind is released: if the allocation throws, this payload still holds its
  // former value.
  void* copy = other.kind_ ? ops(other.index_).copy(other.kind_) : nullptr;
  release();
  index_ = other.index_;
  kind_ = copy;
  return *this;
}

EventPayload& EventPayload::operator=(EventPayload&& other) noexcept {
  // Needed here for correctness: on a self-move, release() would destroy the very kind about to be
  // taken over.
  if (this == &other) return *this;
  release();
  index_ = other.index_;
  kind_ = other.kind_;
  other.kind_ = nullptr;
  return *this;
}

EventPayload::~EventPayload() { release(); }

void EventPayload::release() {
  // index_ must still be the one the kind was stored under, so both assignments call release()
  // before they change it. Deletion goes through the table because deleting a void pointer would
  // not run the kind's destructor.
  if (kind_) ops(index_).destroy(kind_);
  kind_ = nullptr;
}

bool EventPayload::operator==(const EventPayload& other) const {
  if (index_ != other.index_) return false;
  // Reached with equal indexes: two moved-from payloads compare equal, a moved-from and a full one
  // do not.
  if (!kind_ || !other.kind_) return kind_ == other.kind_;
  return ops(index_).equal(kind_, other.kind_);
}

std::span<const std::string_view> payload_tags() { return kTags; }

std::string_view EventPayload::type_name() const { return kTags[index_]; }

// Needs a held kind, since the table's writer dereferences the pointer; a moved-from payload must
// be given a new value first. No comma is written between the tag and the fields, so the fields'
// writer has to bring its own.
void write_json(std::string& out, const EventPayload& p) {
  out += "{\"type\":";
  json::write_string(out, kTags[p.index()]);
  ops(p.index()).write_fields(out, p.raw());
  out += '}';
}

json::Value to_value(const EventPayload& p) {
  json::Object members;
  // "type" is put in first, whatever its place among the sorted keys, so the order of this list is
  // not yet that of the finished value.
  members.emplace_back("type", json::Value(kTags[p.index()]));
  ops(p.index()).value_fields(members, p.raw());
  return json::Value::object(std::move(members));
}

json::Result<void> read_json(json::Source& src, EventPayload& out) {
  json::Value rest;
  // The tag may come after other members, and their types are unknown until it is found, so the
  // rest is held as a generic value and read in a second step.
  const std::size_t index = CV_TRY(json::read_tag_and_hold(src, kPayloadDef, rest));
  // The kind reads the held rest; its refusals carry no position.
  auto held = json::content_source(rest);
  void* kind = CV_TRY(ops(index).read(*held));
  // Assigned only once the kind is complete, so a refusal leaves out with its former value; the
  // assignment frees the kind it held before.
  out = EventPayload::adopt(index, kind);
  return {};
}

namespace {

// A hundred and more kinds, looked up on every event read: an open-addressed table of positions
// kept in one block, probed from a hash of the tag, then one comparison. The hash takes the length
// and the first and last eight bytes (tags differ in their words, rarely in their middles), not
// a multiplication a byte, which cost more than the rest of the look-up.
std::uint64_t tag_hash(std::string_view s) {
  const auto word = [](const char* at) {
    std::uint64_t w;
    std::memcpy(&w, at, sizeof w);
    return w;
  };
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  // In tags of 8 to 15 bytes the two words overlap: "pr_created" gives "pr_creat" and "_created".
  // For shorter ones, such as "merged", size() - 8 would wrap round, so their bytes are packed
  // into head one by one and tail stays 0.
  if (s.size() >= 8) {
    head = word(s.data());
    tail = word(s.data() + s.size() - 8);
  } else {
    for (const char c : s) head = (head << 8) | static_cast<unsigned char>(c);
  }
  // Callers keep only the low bits, so the shifts fold the higher bits of the products down into
  // them. The words are loaded in the machine's byte order, so hashes may differ between machines
  // and should not be stored.
  std::uint64_t h = (head * 0x9E3779B97F4A7C15ULL) ^ (tail * 0xC2B2AE3D27D4EB4FULL) ^ s.size();
  return h ^ (h >> 31) ^ (h >> 47);
}

std::optional<std::size_t> tag_index(std::string_view tag) {
  constexpr std::size_t kSlots = 1024;  // a power of two, over four times the kinds
  // Keeps at least three quarters of the slots empty: with 155 tags the bound is 620. This keeps
  // probe runs short and guarantees the empty slot that ends a search.
  static_assert(kSlots >= 4 * std::size(kTags));
  // Each slot holds a position plus one; zero is empty.
  static const std::array<std::uint16_t, kSlots> slots = [] {
    std::array<std::uint16_t, kSlots> t{};
    // Runs once, on the first look-up; a static local's initialization makes other threads wait
    // until it is done.
    for (std::size_t i = 0; i < std::size(kTags); ++i) {
      // The mask gives a slot from 0 to 1023. When that slot is taken the tag moves on to the next
      // free one, with 1023 wrapping to 0; the search below must step in the same way.
      std::size_t at = tag_hash(kTags[i]) & (kSlots - 1);
      while (t[at] != 0) at = (at + 1) & (kSlots - 1);
      t[at] = static_cast<std::uint16_t>(i + 1);
    }
    return t;
  }();
  for (std::size_t at = tag_hash(tag) & (kSlots - 1);; at = (at + 1) & (kSlots - 1)) {
    const std::uint16_t slot = slots[at];
    // An empty slot proves the tag unknown, because building the table would have placed it here
    // at the latest.
    if (slot == 0) return std::nullopt;
    // Different tags can share a slot or a run of slots, so the text decides and not the hash.
    // Slot value 1 stands for position 0, "task_created".
    if (json::same_text(kTags[slot - 1], tag)) return slot - 1;
  }
}

// What our own writer produces, with "type" first, reads straight from the text. Anything else,
// and every failure, goes the general way, which alone decides the refusal and its message.
// Events are read by the thousand and most are small: the source lives on the stack and the tag
// is looked up in the text itself, neither of them allocated.
std::optional<EventPayload> read_tag_first(std::string_view text) {
  // Stays empty on every early return in the lambda, which tells read_payload to start over the
  // general way.
  std::optional<EventPayload> out;
  json::with_strict_text_source(text, [&](json::Source& src) {
    auto next = src.peek();
    if (!next || *next != json::Next::Object || !src.begin_object()) return;
    std::string scratch;
    std::string_view key;
    auto more = src.next_key_view(scratch, key);
    // The array form, an empty object and an object with another first key all leave the fast
    // route by here.
    if (!more || !*more || !json::same_text(key, "type")) return;
    auto tag_text = json::next_value_text(src);
    if (!tag_text || !*tag_text) return;
    // A quoted tag with no escape in it; any other value finds no kind.
    const std::string_view quoted = **tag_text;
    // The quotes are still on the text: "merged" arrives as eight characters and substr(1, 6)
    // gives the tag. A tag spelled with an escape is valid JSON but would not match byte for byte,
    // so it is left to the general reader.
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.find('\\') != std::string_view::npos) return;
    const std::optional<std::size_t> index = tag_index(quoted.substr(1, quoted.size() - 2));
    if (!index) return;
    auto kind = ops(*index).read_members(src);
    if (!kind) return;
    // Owned by p before the check for trailing text, so a refusal by finish frees the kind.
    EventPayload p = EventPayload::adopt(*index, *kind);
    if (!json::finish(src)) return;
    out.emplace(std::move(p));
  });
  return out;
}

}  // namespace

json::Result<EventPayload> read_payload(std::string_view text) {
  // The second attempt gets the whole text again, so nothing the first one consumed matters;
  // refused input is therefore parsed up to twice.
  if (auto p = read_tag_first(text)) return std::move(*p);
  return json::from_text<EventPayload>(text);
}

// Writes "type" first, the form that read_payload can take by its fast route.
std::string write_payload(const EventPayload& p) {
  std::string out;
  write_json(out, p);
  return out;
}

}  // namespace calvorine_core::domain
