/*
 * Plugs the case and fix-report handlers into the task tools' dispatch: two tool names get a
 * route, and the dispatch's neighbours get a case gate. Each lambda forwards its arguments
 * unchanged and returns the handler's result as it is.
 */
#include "mcp/tool_wiring.h"

#include "case_tools/fix_report.h"
#include "case_tools/submit_case.h"
#include "task_tools/dispatch.h"

namespace calvorine_lib::mcp {

namespace tools = calvorine_machine::mcp::tools;
namespace case_ = calvorine_machine::mcp::case_;
namespace fix_report = calvorine_machine::mcp::fix_report;

void install_agent_tools() {
  tools::set_route("submit_case", [](calvorine_machine::mcp::ToolHost& host, const calvorine_machine::mcp::TaskScope& scope,
                                     const calvorine_core::json::Value& arguments) {
    return case_::submit_case(host, scope, arguments);
  });
  tools::set_route("answer_finding",
                   [](calvorine_machine::mcp::ToolHost& host, const calvorine_machine::mcp::TaskScope& scope,
                      const calvorine_core::json::Value& arguments) {
                     return fix_report::answer_finding(host, scope, arguments);
                   });
  // Starting from the current neighbours and changing one member keeps those already set; a fresh
  // Neighbours would put defaults in their place.
  tools::Neighbours n = tools::neighbours();
  // A task with work to review needs a Case covering its branch tips before it moves to review.
  n.case_gate = [](calvorine_machine::mcp::ToolHost& host, const calvorine_machine::mcp::TaskScope& scope,
                   const calvorine_core::domain::Task& task) { return case_::gate(host, scope, task); };
  tools::set_neighbours(std::move(n));
}

}  // namespace calvorine_lib::mcp
