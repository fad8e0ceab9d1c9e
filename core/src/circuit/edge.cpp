/*
 * Gives Edge a JSON form whose field names match its members, and joins source step, port and
 * target step into an edge id, taking empty parts as they are.
 */
#include "circuit/edge.h"

#include "json/record.h"

namespace calvorine_core::json {

template <>
constexpr auto record<circuit::Edge> =
    record_def("Edge", field("id", &circuit::Edge::id), field("from", &circuit::Edge::from),
               field("port", &circuit::Edge::port), field("to", &circuit::Edge::to));

}  // namespace calvorine_core::json

namespace calvorine_core::circuit {

CALVORINE_JSON_RECORD_IMPL(Edge)

std::string edge_id(const std::string& from, const std::string& port, const std::string& to) {
  return from + "." + port + "->" + to;
}

}  // namespace calvorine_core::circuit
