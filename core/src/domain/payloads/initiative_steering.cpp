/*
 * Maps the payload structs for an initiative's Steward to JSON, from settings and parking to
 * plans, proposals and Wakes. Constant `record` tables bind each key to a member, and the
 * CALVORINE_JSON_PAYLOAD_IMPL lines after them complete what the header declares for each struct.
 * Several payloads form sequences joined by a shared id: `revisionId` links a plan's proposal to
 * its approval or replacement, `proposalId` a proposal to its answer, and `wakeId` the start of a
 * Wake to its log. The tables hold no changing state and do not check that an earlier event of a
 * sequence exists.
 */
#include "domain/payloads/initiative_steering.h"

#include "json/record.h"

namespace calvorine_core::json {

template <>
constexpr auto record<domain::payload::InitiativeStewardSet> = [] {
  using P = domain::payload::InitiativeStewardSet;
  // Unlike a cleared goal, a none `steward` drops its key, and a missing key reads as none. An
  // event with only `initiativeId` therefore means the initiative has no Steward, not that its
  // settings stay as they were.
  return record_def("variant EventPayload::InitiativeStewardSet",
    field("initiativeId", &P::initiative_id),
    field("steward", &P::steward).omit_none().or_default());
}();

template <>
constexpr auto record<domain::payload::InitiativeDriverClaimed> = [] {
  using P = domain::payload::InitiativeDriverClaimed;
  // The label is optional extra detail: when it is none the key is dropped, and the claim still
  // names its initiative.
  return record_def("variant EventPayload::InitiativeDriverClaimed",
    field("initiativeId", &P::initiative_id),
    field("replicaLabel", &P::replica_label).omit_none().or_default());
}();

template <>
constexpr auto record<domain::payload::InitiativeParked> = [] {
  using P = domain::payload::InitiativeParked;
  // `omit_none` tests whether a value is present, not its size: a known spend of 0 is written as
  // 0, while an unknown one drops the key. Keep the two apart when reading `spentCents`.
  return record_def("variant EventPayload::InitiativeParked",
    field("initiativeId", &P::initiative_id),
    field("cause", &P::cause),
    field("reason", &P::reason),
    field("spentCents", &P::spent_cents).omit_none().or_default());
}();

template <>
constexpr auto record<domain::payload::InitiativeUnparked> = [] {
  using P = domain::payload::InitiativeUnparked;
  // Neither the cause nor the reason of the parking is repeated, so a reader who needs them has to
  // look at the InitiativeParked event.
  return record_def("variant EventPayload::InitiativeUnparked",
    field("initiativeId", &P::initiative_id));
}();

template <>
constexpr auto record<domain::payload::InitiativeSpinOffFiled> = [] {
  using P = domain::payload::InitiativeSpinOffFiled;
  // Both task ids are strings, so swapping the two members would still compile; this pairing alone
  // keeps the new task apart from the one it came from.
  return record_def("variant EventPayload::InitiativeSpinOffFiled",
    field("initiativeId", &P::initiative_id),
    field("taskId", &P::task_id),
    field("fromTaskId", &P::from_task_id));
}();

template <>
constexpr auto record<domain::payload::InitiativeStartOrderSet> = [] {
  using P = domain::payload::InitiativeStartOrderSet;
  // An empty `taskIds` is still written, and a missing key reads as an empty list, so both forms
  // give the same value. The order of the elements is the data; do not sort them.
  return record_def("variant EventPayload::InitiativeStartOrderSet",
    field("initiativeId", &P::initiative_id),
    field("taskIds", &P::task_ids).or_default(),
    field("reason", &P::reason).omit_none().or_default());
}();

template <>
constexpr auto record<domain::payload::InitiativeKeptApartSet> = [] {
  using P = domain::payload::InitiativeKeptApartSet;
  // The nesting matters: [["t1","t2"],["t3","t4"]] is two separate groups, and flattening it would
  // lose which tasks belong together. A missing key reads as no groups.
  return record_def("variant EventPayload::InitiativeKeptApartSet",
    field("initiativeId", &P::initiative_id),
    field("groups", &P::groups).or_default(),
    field("reason", &P::reason).omit_none().or_default());
}();

template <>
constexpr auto record<domain::payload::InitiativeWakeRequested> = [] {
  using P = domain::payload::InitiativeWakeRequested;
  // The request has no `wakeId`; that id first appears in InitiativeWakeStarted, so this event
  // alone does not identify the Wake that may follow.
  return record_def("variant EventPayload::InitiativeWakeRequested",
    field("initiativeId", &P::initiative_id));
}();

template <>
constexpr auto record<domain::payload::InitiativeCheckedIn> = [] {
  using P = domain::payload::InitiativeCheckedIn;
  // A check-in that is not quiet, with no spend and no percentage, comes down to `initiativeId`
  // and `summary`. Reading it back gives false and two nones, which equals the value written. A
  // percentage of 0 is kept, since only none is omitted.
  return record_def("variant EventPayload::InitiativeCheckedIn",
    field("initiativeId", &P::initiative_id),
    field("summary", &P::summary),
    field("spentCents", &P::spent_cents).omit_none().or_default(),
    field("quiet", &P::quiet).omit_false().or_default(),
    field("vazPercent", &P::vaz_percent).omit_none().or_default());
}();

template <>
constexpr auto record<domain::payload::InitiativeBudgetNoticed> = [] {
  using P = domain::payload::InitiativeBudgetNoticed;
  // Both amounts are whole cents and neither is optional, so 12.50 is stored as 1250 and an
  // unknown spend cannot be expressed here, unlike in InitiativeParked.
  return record_def("variant EventPayload::InitiativeBudgetNoticed",
    field("initiativeId", &P::initiative_id),
    field("spentCents", &P::spent_cents),
    field("budgetCents", &P::budget_cents));
}();

template <>
constexpr auto record<domain::payload::InitiativeFilingLimitNoticed> = [] {
  using P = domain::payload::InitiativeFilingLimitNoticed;
  // The count and the limit travel together, so the event can be understood without looking up the
  // limit in force at the time.
  return record_def("variant EventPayload::InitiativeFilingLimitNoticed",
    field("initiativeId", &P::initiative_id),
    field("open", &P::open),
    field("limit", &P::limit));
}();

template <>
constexpr auto record<domain::payload::InitiativePlanProposed> = [] {
  using P = domain::payload::InitiativePlanProposed;
  // The full text is recorded here only; the later plan events refer to it by `revisionId`.
  return record_def("variant EventPayload::InitiativePlanProposed",
    field("initiativeId", &P::initiative_id),
    field("revisionId", &P::revision_id),
    field("text", &P::text));
}();

template <>
constexpr auto record<domain::payload::InitiativePlanSuperseded> = [] {
  using P = domain::payload::InitiativePlanSuperseded;
  // `feedback` is a plain string, so a missing key reads as an empty one and the two cannot be
  // told apart afterwards. An empty string is still written, as there is no `omit_` modifier.
  return record_def("variant EventPayload::InitiativePlanSuperseded",
    field("initiativeId", &P::initiative_id),
    field("revisionId", &P::revision_id),
    field("feedback", &P::feedback).or_default());
}();

template <>
constexpr auto record<domain::payload::InitiativePlanApproved> = [] {
  using P = domain::payload::InitiativePlanApproved;
  return record_def("variant EventPayload::InitiativePlanApproved",
    field("initiativeId", &P::initiative_id),
    field("revisionId", &P::revision_id));
}();

template <>
constexpr auto record<domain::payload::InitiativeProposalMade> = [] {
  using P = domain::payload::InitiativeProposalMade;
  // `reason` has no default here, whereas the answer below may leave its own out: a proposal has
  // to carry its grounds, an answer need not.
  return record_def("variant EventPayload::InitiativeProposalMade",
    field("initiativeId", &P::initiative_id),
    field("proposalId", &P::proposal_id),
    field("change", &P::change),
    field("reason", &P::reason));
}();

template <>
constexpr auto record<domain::payload::InitiativeProposalAnswered> = [] {
  using P = domain::payload::InitiativeProposalAnswered;
  // `accepted` has no `omit_false`, unlike `quiet` in a check-in, so a refusal is written out as
  // false and is not implied by a missing key.
  return record_def("variant EventPayload::InitiativeProposalAnswered",
    field("initiativeId", &P::initiative_id),
    field("proposalId", &P::proposal_id),
    field("accepted", &P::accepted),
    field("reason", &P::reason).omit_none().or_default());
}();

template <>
constexpr auto record<domain::payload::InitiativeWakeStarted> = [] {
  using P = domain::payload::InitiativeWakeStarted;
  // Without their keys both counts read as 0, which is also what a real zero gives. Code that
  // works out a share, such as 3 landed of 4 members, must therefore handle `members` being 0
  // before it divides.
  return record_def("variant EventPayload::InitiativeWakeStarted",
    field("initiativeId", &P::initiative_id),
    field("wakeId", &P::wake_id),
    field("trigger", &P::trigger),
    field("landed", &P::landed).or_default(),
    field("members", &P::members).or_default());
}();

template <>
constexpr auto record<domain::payload::InitiativeWakeLogged> = [] {
  using P = domain::payload::InitiativeWakeLogged;
  // `saw` and `decided` have no default, while `costCents` and `waitingOn` are dropped when none.
  // A Wake that cost 0 still writes its cost, so a missing key means the cost is not known.
  return record_def("variant EventPayload::InitiativeWakeLogged",
    field("initiativeId", &P::initiative_id),
    field("wakeId", &P::wake_id),
    field("saw", &P::saw),
    field("decided", &P::decided),
    field("costCents", &P::cost_cents).omit_none().or_default(),
    field("waitingOn", &P::waiting_on).omit_none().or_default());
}();

}  // namespace calvorine_core::json

namespace calvorine_core::domain::payload {

// These lines follow the header's order, with indexes from 130 to 147. A struct added to the
// header needs both a table above and a line here.
CALVORINE_JSON_PAYLOAD_IMPL(InitiativeStewardSet)
CALVORINE_JSON_PAYLOAD_IMPL(InitiativeDriverClaimed)
CALVORINE_JSON_PAYLOAD_IMPL(InitiativeParked)
CALVORINE_JSON_PAYLOAD_IMPL(InitiativeUnparked)
CALVORINE_JSON_PAYLOAD_IMPL(InitiativeSpinOffFiled)
CALVORINE_JSON_PAYLOAD_IMPL(InitiativeStartOrderSet)
CALVORINE_JSON_PAYLOAD_IMPL(InitiativeKeptApartSet)
CALVORINE_JSON_PAYLOAD_IMPL(InitiativeWakeRequested)
CALVORINE_JSON_PAYLOAD_IMPL(InitiativeCheckedIn)
CALVORINE_JSON_PAYLOAD_IMPL(InitiativeBudgetNoticed)
CALVORINE_JSON_PAYLOAD_IMPL(InitiativeFilingLimitNoticed)
CALVORINE_JSON_PAYLOAD_IMPL(InitiativePlanProposed)
CALVORINE_JSON_PAYLOAD_IMPL(InitiativePlanSuperseded)
CALVORINE_JSON_PAYLOAD_IMPL(InitiativePlanApproved)
CALVORINE_JSON_PAYLOAD_IMPL(InitiativeProposalMade)
CALVORINE_JSON_PAYLOAD_IMPL(InitiativeProposalAnswered)
CALVORINE_JSON_PAYLOAD_IMPL(InitiativeWakeStarted)
CALVORINE_JSON_PAYLOAD_IMPL(InitiativeWakeLogged)

}  // namespace calvorine_core::domain::payload
