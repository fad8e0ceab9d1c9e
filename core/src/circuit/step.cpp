/*
 * Maps a graph step to JSON: x, y and join may be missing from the text and then take a default,
 * while id, name and kind have no such fallback.
 */
#include "circuit/step.h"

#include "json/record.h"

namespace calvorine_core::json {

template <>
constexpr auto record<circuit::Step> =
    record_def("Step", field("id", &circuit::Step::id), field("name", &circuit::Step::name),
               field("kind", &circuit::Step::kind), field("x", &circuit::Step::x).or_default(),
               field("y", &circuit::Step::y).or_default(), field("join", &circuit::Step::join).or_default());

}  // namespace calvorine_core::json

namespace calvorine_core::circuit {

CALVORINE_JSON_RECORD_IMPL(Step)

}  // namespace calvorine_core::circuit
