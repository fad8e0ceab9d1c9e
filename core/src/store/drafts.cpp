#include "store/drafts.h"

#include "json/record.h"

namespace calvorine_core::json {
using calvorine_core::store::drafts::Draft;
using calvorine_core::store::drafts::Filed;
template <>
constexpr auto record<Filed> = record_def("Filed", field("at", &Filed::at), field("taskId", &Filed::task_id),
                                          field("taskLabel", &Filed::task_label));
template <>
constexpr auto record<Draft> = record_def(
    "Draft", field("id", &Draft::id), field("title", &Draft::title), field("body", &Draft::body).or_default(),
    field("capturedAt", &Draft::captured_at), field("capturedOn", &Draft::captured_on),
    field("updatedAt", &Draft::updated_at), field("updatedBy", &Draft::updated_by), field("filed", &Draft::filed),
    field("discardedAt", &Draft::discarded_at));
}  // namespace calvorine_core::json

namespace calvorine_core::store::drafts {
CALVORINE_JSON_RECORD_IMPL(Filed)
CALVORINE_JSON_RECORD_IMPL(Draft)
}  // namespace calvorine_core::store::drafts
