/*
 * Maps the payloads of start suggestions, start and cloud start requests, task claims, session
 * requests and plan-decision requests to their JSON keys, then generates their codecs. A request
 * and the events that later settle it are separate payloads joined only by the text of requestId,
 * or suggestionId for suggestions; nothing here checks that the earlier event exists. Optional
 * members and the plan flag are left out of the JSON when unset, and the or_default mark is what
 * lets such a payload be read back.
 */
#include "domain/payloads/coordination.h"

#include "json/record.h"

namespace calvorine_core::json {

template <>
constexpr auto record<domain::payload::StartSuggested> = [] {
  using P = domain::payload::StartSuggested;
  // A missing reason reads as empty text, but an empty reason is still written, because the field
  // has no omit mark.
  return record_def("variant EventPayload::StartSuggested",
    field("suggestionId", &P::suggestion_id),
    field("targetTaskId", &P::target_task_id),
    field("reason", &P::reason).or_default());
}();

template <>
constexpr auto record<domain::payload::StartSuggestionResolved> = [] {
  using P = domain::payload::StartSuggestionResolved;
  // The accepted key is required although the struct starts it at false, so a payload without an
  // answer is not taken for a declined one.
  return record_def("variant EventPayload::StartSuggestionResolved",
    field("suggestionId", &P::suggestion_id),
    field("accepted", &P::accepted));
}();

template <>
constexpr auto record<domain::payload::StartRequested> = [] {
  using P = domain::payload::StartRequested;
  // With plan false the key is left out, and a missing key reads as false, so the two marks belong
  // together: without or_default, a request written with plan false could not be read back. With
  // plan true the JSON gains "plan":true. Both times are required, and the table does not compare
  // them.
  return record_def("variant EventPayload::StartRequested",
    field("requestId", &P::request_id),
    field("requestedAt", &P::requested_at),
    field("expiresAt", &P::expires_at),
    field("plan", &P::plan).omit_false().or_default());
}();

template <>
constexpr auto record<domain::payload::StartRequestCanceled> = [] {
  using P = domain::payload::StartRequestCanceled;
  return record_def("variant EventPayload::StartRequestCanceled",
    field("requestId", &P::request_id));
}();

template <>
constexpr auto record<domain::payload::CloudStartRequested> = [] {
  using P = domain::payload::CloudStartRequested;
  // Has the keys of StartRequested plus machine. The two optional keys are dropped separately, so
  // a request can name a machine without plan, or ask for plan with no machine named.
  return record_def("variant EventPayload::CloudStartRequested",
    field("requestId", &P::request_id),
    field("requestedAt", &P::requested_at),
    field("expiresAt", &P::expires_at),
    field("machine", &P::machine).omit_none().or_default(),
    field("plan", &P::plan).omit_false().or_default());
}();

template <>
constexpr auto record<domain::payload::CloudStartRequestCanceled> = [] {
  using P = domain::payload::CloudStartRequestCanceled;
  return record_def("variant EventPayload::CloudStartRequestCanceled",
    field("requestId", &P::request_id));
}();

template <>
constexpr auto record<domain::payload::CloudStartDelivered> = [] {
  using P = domain::payload::CloudStartDelivered;
  return record_def("variant EventPayload::CloudStartDelivered",
    field("requestId", &P::request_id),
    field("sandboxId", &P::sandbox_id));
}();

template <>
constexpr auto record<domain::payload::CloudStartFailed> = [] {
  using P = domain::payload::CloudStartFailed;
  // Unlike the reasons of StartSuggested and TaskReleased, this one has no fallback, so a failure
  // has to state its reason, even if the text is empty.
  return record_def("variant EventPayload::CloudStartFailed",
    field("requestId", &P::request_id),
    field("reason", &P::reason));
}();

template <>
constexpr auto record<domain::payload::TaskClaimed> = [] {
  using P = domain::payload::TaskClaimed;
  // The only key is optional, so a claim without a label is written as an empty object and reads
  // back with replica_label none. The payload holds no replica id.
  return record_def("variant EventPayload::TaskClaimed",
    field("replicaLabel", &P::replica_label).omit_none().or_default());
}();

template <>
constexpr auto record<domain::payload::TaskReleased> = [] {
  using P = domain::payload::TaskReleased;
  // The id of the replica whose claim ends is required, while a missing reason reads as empty
  // text.
  return record_def("variant EventPayload::TaskReleased",
    field("replicaId", &P::replica_id),
    field("reason", &P::reason).or_default());
}();

template <>
constexpr auto record<domain::payload::SessionRequested> = [] {
  using P = domain::payload::SessionRequested;
  // The struct value-initialises action, but the key has no or_default, so a request that lacks it
  // does not silently become the first action of the enum.
  return record_def("variant EventPayload::SessionRequested",
    field("requestId", &P::request_id),
    field("action", &P::action),
    field("requestedAt", &P::requested_at),
    field("expiresAt", &P::expires_at));
}();

template <>
constexpr auto record<domain::payload::SessionRequestCanceled> = [] {
  using P = domain::payload::SessionRequestCanceled;
  return record_def("variant EventPayload::SessionRequestCanceled",
    field("requestId", &P::request_id));
}();

template <>
constexpr auto record<domain::payload::PlanDecisionRequested> = [] {
  using P = domain::payload::PlanDecisionRequested;
  // Both ids are required and serve different ends: requestId is what a later cancellation
  // repeats, and revisionId ties the decision to one plan revision.
  return record_def("variant EventPayload::PlanDecisionRequested",
    field("requestId", &P::request_id),
    field("revisionId", &P::revision_id),
    field("decision", &P::decision),
    field("requestedAt", &P::requested_at),
    field("expiresAt", &P::expires_at));
}();

template <>
constexpr auto record<domain::payload::PlanDecisionRequestCanceled> = [] {
  using P = domain::payload::PlanDecisionRequestCanceled;
  return record_def("variant EventPayload::PlanDecisionRequestCanceled",
    field("requestId", &P::request_id));
}();

}  // namespace calvorine_core::json

namespace calvorine_core::domain::payload {

// Each type listed here needs its table above this point, since a specialisation has to be
// declared before its first use.
CALVORINE_JSON_PAYLOAD_IMPL(StartSuggested)
CALVORINE_JSON_PAYLOAD_IMPL(StartSuggestionResolved)
CALVORINE_JSON_PAYLOAD_IMPL(StartRequested)
CALVORINE_JSON_PAYLOAD_IMPL(StartRequestCanceled)
CALVORINE_JSON_PAYLOAD_IMPL(CloudStartRequested)
CALVORINE_JSON_PAYLOAD_IMPL(CloudStartRequestCanceled)
CALVORINE_JSON_PAYLOAD_IMPL(CloudStartDelivered)
CALVORINE_JSON_PAYLOAD_IMPL(CloudStartFailed)
CALVORINE_JSON_PAYLOAD_IMPL(TaskClaimed)
CALVORINE_JSON_PAYLOAD_IMPL(TaskReleased)
CALVORINE_JSON_PAYLOAD_IMPL(SessionRequested)
CALVORINE_JSON_PAYLOAD_IMPL(SessionRequestCanceled)
CALVORINE_JSON_PAYLOAD_IMPL(PlanDecisionRequested)
CALVORINE_JSON_PAYLOAD_IMPL(PlanDecisionRequestCanceled)

}  // namespace calvorine_core::domain::payload
