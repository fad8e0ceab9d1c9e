/*
 * Maps the four IndexCalls counters to their JSON keys and supplies the codec declared in the
 * header.
 */
#include "mcp/index_tools.h"

#include "json/record.h"

namespace calvorine_core::json {
// Declared ahead of the codec macro so the specialisation exists before its use. The keys are the
// wire format: repo_map travels as "repoMap".
template <>
constexpr auto record<calvorine_machine::mcp::index_tools::IndexCalls> =
    record_def("IndexCalls", field("repoMap", &calvorine_machine::mcp::index_tools::IndexCalls::repo_map),
               field("findSymbol", &calvorine_machine::mcp::index_tools::IndexCalls::find_symbol),
               field("references", &calvorine_machine::mcp::index_tools::IndexCalls::references),
               field("impact", &calvorine_machine::mcp::index_tools::IndexCalls::impact));
}  // namespace calvorine_core::json

namespace calvorine_machine::mcp::index_tools {
CALVORINE_JSON_RECORD_IMPL(IndexCalls)
}  // namespace calvorine_machine::mcp::index_tools
