/*
 * Defines the JSON form of start suggestions and of the requests one machine leaves on a task for
 * another. Whether a request still counts is not stored as a flag; a reader works it out from
 * canceled, the honoured field and expiresAt.
 */
#include "domain/claims.h"

#include "json/record.h"

namespace calvorine_core::json {

// accepted has three states: a missing key means unresolved, while false is written out and means
// declined.
template <>
constexpr auto record<domain::StartSuggestion> =
    record_def("StartSuggestion", field("id", &domain::StartSuggestion::id),
               field("targetTaskId", &domain::StartSuggestion::target_task_id),
               field("reason", &domain::StartSuggestion::reason).or_default(),
               field("createdAt", &domain::StartSuggestion::created_at),
               field("accepted", &domain::StartSuggestion::accepted).omit_none().or_default());

using SR = domain::StartRequest;
// canceled is written even when false, but plan only when true; both read as false when missing.
template <>
constexpr auto record<SR> =
    record_def("StartRequest", field("id", &SR::id), field("requestedAt", &SR::requested_at),
               field("expiresAt", &SR::expires_at), field("canceled", &SR::canceled).or_default(),
               field("requestedBy", &SR::requested_by).omit_none().or_default(),
               field("honoredRunId", &SR::honored_run_id).omit_none().or_default(),
               field("plan", &SR::plan).omit_false().or_default());

using CSR = domain::CloudStartRequest;
// A sandboxId records delivery and does not end the request, whereas a failure or honoredRunId
// does. With the one-hour lifetime, a request made at 1,000 expires at 3,601,000: it can be
// pending at 3,600,999 and no longer at 3,601,000.
template <>
constexpr auto record<CSR> =
    record_def("CloudStartRequest", field("id", &CSR::id), field("requestedAt", &CSR::requested_at),
               field("expiresAt", &CSR::expires_at), field("canceled", &CSR::canceled).or_default(),
               field("requestedBy", &CSR::requested_by).omit_none().or_default(),
               field("sandboxId", &CSR::sandbox_id).omit_none().or_default(),
               field("failure", &CSR::failure).omit_none().or_default(),
               field("honoredRunId", &CSR::honored_run_id).omit_none().or_default(),
               field("machine", &CSR::machine).omit_none().or_default(),
               field("plan", &CSR::plan).omit_false().or_default());

using SsR = domain::SessionRequest;
// Honouring is recorded as a time here, not as a run id.
template <>
constexpr auto record<SsR> =
    record_def("SessionRequest", field("id", &SsR::id), field("action", &SsR::action),
               field("requestedAt", &SsR::requested_at), field("expiresAt", &SsR::expires_at),
               field("canceled", &SsR::canceled).or_default(),
               field("honoredAt", &SsR::honored_at).omit_none().or_default());

}  // namespace calvorine_core::json

namespace calvorine_core::domain {

CALVORINE_JSON_RECORD_IMPL(StartSuggestion)
CALVORINE_JSON_RECORD_IMPL(StartRequest)
CALVORINE_JSON_RECORD_IMPL(CloudStartRequest)
CALVORINE_JSON_RECORD_IMPL(SessionRequest)

}  // namespace calvorine_core::domain
