/*
 * Ties the members of a FieldEdit to their JSON names and fills one from the event that made the
 * edit.
 */
#include "domain/field_edits.h"

#include "json/record.h"

namespace calvorine_core::json {
template <>
constexpr auto record<domain::FieldEdit> =
    record_def("FieldEdit", field("hlc", &domain::FieldEdit::hlc), field("replicaId", &domain::FieldEdit::replica_id),
               field("authorUserId", &domain::FieldEdit::author_user_id), field("at", &domain::FieldEdit::at));
}  // namespace calvorine_core::json

namespace calvorine_core::domain {

CALVORINE_JSON_RECORD_IMPL(FieldEdit)

}  // namespace calvorine_core::domain

namespace calvorine_core::domain {
FieldEdit FieldEdit::from(const Event& event) {
  // Positional, so the values must follow the struct's member order; the event's timestamp lands
  // in `at`.
  return FieldEdit{event.hlc, event.replica_id, event.author_user_id, event.timestamp};
}
}  // namespace calvorine_core::domain
