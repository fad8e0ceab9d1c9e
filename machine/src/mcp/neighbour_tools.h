// The finished definitions that neighbouring tool families hand the catalogue: the Case and fix-report
// tools, the review reader's tools, the code-index tools and the review evaluation's findings tool.
// Each holds the least the catalogue needs until its family's handlers arrive. Pure; any thread.
#pragma once

#include <span>

#include "json/value.h"
#include "mcp/tool_schema.h"

// `case` is a keyword, so the Case family's namespace carries a trailing underscore.
namespace calvorine_machine::mcp::case_ {
calvorine_core::json::Value tool_schema();  // submit_case
}
namespace calvorine_machine::mcp::fix_report {
calvorine_core::json::Value tool_schema();  // answer_finding
}
namespace calvorine_machine::mcp::review {
// get_review_context … get_findings, twelve in order.
calvorine_core::json::Value tool_schemas();
// The same definitions' builders, in that order.
std::span<const tools::Builder> tool_builders();
}
namespace calvorine_machine::mcp::index_tools {
// repo_map, find_symbol, references, impact.
calvorine_core::json::Value tool_schemas();
std::span<const tools::Builder> tool_builders();
}
namespace calvorine_machine::mcp::review_eval {
calvorine_core::json::Value get_findings_schema();
}
