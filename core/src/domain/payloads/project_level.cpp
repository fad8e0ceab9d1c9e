/*
 * Gives the project-wide payloads (labels, settings, circuits, repository bindings and triggers)
 * their JSON object form. Each specialization lists keys with the members they fill, and the
 * closing macro lines name the same types to supply the codecs. Most fields are bare, including
 * several optionals whose unset state is itself the news, such as a cleared value; those keys stay
 * in the object instead of vanishing.
 */
#include "domain/payloads/project_level.h"

#include "json/record.h"

namespace calvorine_core::json {

template <>
constexpr auto record<domain::payload::LabelCreated> = [] {
  using P = domain::payload::LabelCreated;
  return record_def("variant EventPayload::LabelCreated",
    field("labelId", &P::label_id),
    field("name", &P::name),
    field("color", &P::color));
}();

template <>
constexpr auto record<domain::payload::LabelRecolored> = [] {
  using P = domain::payload::LabelRecolored;
  return record_def("variant EventPayload::LabelRecolored",
    field("labelId", &P::label_id),
    field("color", &P::color));
}();

template <>
constexpr auto record<domain::payload::LabelRenamed> = [] {
  using P = domain::payload::LabelRenamed;
  return record_def("variant EventPayload::LabelRenamed",
    field("labelId", &P::label_id),
    field("name", &P::name));
}();

// description is optional but has no omit rule, so an event that leaves it unset still carries the
// key. The briefing and project setting payloads treat their optional value the same way.
template <>
constexpr auto record<domain::payload::LabelDescribed> = [] {
  using P = domain::payload::LabelDescribed;
  return record_def("variant EventPayload::LabelDescribed",
    field("labelId", &P::label_id),
    field("description", &P::description));
}();

// guidesAgent is written for false as well as true, and the struct's false initializer does not
// make the key optional.
template <>
constexpr auto record<domain::payload::LabelAgentGuidanceSet> = [] {
  using P = domain::payload::LabelAgentGuidanceSet;
  return record_def("variant EventPayload::LabelAgentGuidanceSet",
    field("labelId", &P::label_id),
    field("guidesAgent", &P::guides_agent));
}();

template <>
constexpr auto record<domain::payload::LabelAgentBriefingSet> = [] {
  using P = domain::payload::LabelAgentBriefingSet;
  return record_def("variant EventPayload::LabelAgentBriefingSet",
    field("labelId", &P::label_id),
    field("briefing", &P::briefing));
}();

template <>
constexpr auto record<domain::payload::LabelDeleted> = [] {
  using P = domain::payload::LabelDeleted;
  return record_def("variant EventPayload::LabelDeleted",
    field("labelId", &P::label_id));
}();

template <>
constexpr auto record<domain::payload::ProjectSettingChanged> = [] {
  using P = domain::payload::ProjectSettingChanged;
  return record_def("variant EventPayload::ProjectSettingChanged",
    field("key", &P::key),
    field("value", &P::value));
}();

// The two optionals differ on purpose of format: circuitId keeps its key when unset, name is
// dropped. Clearing the default circuit with both unset thus leaves circuitId as the sole key.
template <>
constexpr auto record<domain::payload::DefaultCircuitChanged> = [] {
  using P = domain::payload::DefaultCircuitChanged;
  return record_def("variant EventPayload::DefaultCircuitChanged",
    field("circuitId", &P::circuit_id),
    field("name", &P::name).omit_none().or_default());
}();

template <>
constexpr auto record<domain::payload::RepoBindingSet> = [] {
  using P = domain::payload::RepoBindingSet;
  return record_def("variant EventPayload::RepoBindingSet",
    field("name", &P::name),
    field("remote", &P::remote),
    field("defaultBranch", &P::default_branch));
}();

// A missing paused reads as false, yet false is still written, unlike description in ReadReceipt.
// An empty triggers list also keeps its key, so a machine with no triggers publishes an explicit
// empty list.
template <>
constexpr auto record<domain::payload::TriggersPublished> = [] {
  using P = domain::payload::TriggersPublished;
  return record_def("variant EventPayload::TriggersPublished",
    field("machine", &P::machine),
    field("paused", &P::paused).or_default(),
    field("triggers", &P::triggers));
}();

// requestId is what the canceled and answered payloads refer back to. No field here has a default,
// so the zero initializers of requestedAt and expiresAt do not stand in for missing times.
template <>
constexpr auto record<domain::payload::TriggerRunRequested> = [] {
  using P = domain::payload::TriggerRunRequested;
  return record_def("variant EventPayload::TriggerRunRequested",
    field("requestId", &P::request_id),
    field("triggerId", &P::trigger_id),
    field("triggerName", &P::trigger_name),
    field("owner", &P::owner),
    field("requestedAt", &P::requested_at),
    field("expiresAt", &P::expires_at));
}();

template <>
constexpr auto record<domain::payload::TriggerRunRequestCanceled> = [] {
  using P = domain::payload::TriggerRunRequestCanceled;
  return record_def("variant EventPayload::TriggerRunRequestCanceled",
    field("requestId", &P::request_id));
}();

// status is a plain string, so this record does not restrict it to a fixed set of values. With
// neither a task nor a reason, the object holds just requestId and status.
template <>
constexpr auto record<domain::payload::TriggerRunRequestAnswered> = [] {
  using P = domain::payload::TriggerRunRequestAnswered;
  return record_def("variant EventPayload::TriggerRunRequestAnswered",
    field("requestId", &P::request_id),
    field("status", &P::status),
    field("taskId", &P::task_id).omit_none().or_default(),
    field("reason", &P::reason).omit_none().or_default());
}();

}  // namespace calvorine_core::json

namespace calvorine_core::domain::payload {

// Keep these lines below the specializations, and keep the type list in step with the codec lines
// in the header.
CALVORINE_JSON_PAYLOAD_IMPL(LabelCreated)
CALVORINE_JSON_PAYLOAD_IMPL(LabelRecolored)
CALVORINE_JSON_PAYLOAD_IMPL(LabelRenamed)
CALVORINE_JSON_PAYLOAD_IMPL(LabelDescribed)
CALVORINE_JSON_PAYLOAD_IMPL(LabelAgentGuidanceSet)
CALVORINE_JSON_PAYLOAD_IMPL(LabelAgentBriefingSet)
CALVORINE_JSON_PAYLOAD_IMPL(LabelDeleted)
CALVORINE_JSON_PAYLOAD_IMPL(ProjectSettingChanged)
CALVORINE_JSON_PAYLOAD_IMPL(DefaultCircuitChanged)
CALVORINE_JSON_PAYLOAD_IMPL(RepoBindingSet)
CALVORINE_JSON_PAYLOAD_IMPL(TriggersPublished)
CALVORINE_JSON_PAYLOAD_IMPL(TriggerRunRequested)
CALVORINE_JSON_PAYLOAD_IMPL(TriggerRunRequestCanceled)
CALVORINE_JSON_PAYLOAD_IMPL(TriggerRunRequestAnswered)

}  // namespace calvorine_core::domain::payload
