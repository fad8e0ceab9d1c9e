#include "circuit/circuit.h"

#include "json/record.h"

namespace calvorine_core::json {

template <>
constexpr auto record<circuit::Circuit> =
    record_def("Circuit", field("id", &circuit::Circuit::id), field("name", &circuit::Circuit::name),
               field("description", &circuit::Circuit::description).or_default(),
               field("projectId", &circuit::Circuit::project_id), field("steps", &circuit::Circuit::steps),
               field("edges", &circuit::Circuit::edges),
               field("tree", &circuit::Circuit::tree).omit_none().or_default(),
               field("maxStepRuns", &circuit::Circuit::max_step_runs).or_default(+[] { return std::uint32_t{100}; }),
               field("createdAt", &circuit::Circuit::created_at).or_default(),
               field("updatedAt", &circuit::Circuit::updated_at).or_default());

}  // namespace calvorine_core::json

namespace calvorine_core::circuit {

CALVORINE_JSON_RECORD_IMPL(Circuit)

}  // namespace calvorine_core::circuit
