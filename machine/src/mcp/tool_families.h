// The catalogue's own tool families, each a table of its definitions' builders in catalogue order.
// The tables are constant; each builder makes a fresh value at every call. Any thread.
#pragma once

#include <span>

#include "mcp/tool_schema.h"

namespace calvorine_machine::mcp::tools {

// Each returns its builders, in order.
std::span<const Builder> task_reading_tools();          // get_task … get_remote_issue
std::span<const Builder> task_filing_tools();           // create_task … add_code_reference
std::span<const Builder> progress_tools();              // report_progress … create_subtask
std::span<const Builder> task_field_tools();            // set_title … set_parent
std::span<const Builder> dependency_label_tools();      // add_dependency … remove_label
std::span<const Builder> reference_start_tools();       // remove_code_reference … copy_attachment
std::span<const Builder> review_verdict_tools();        // add_review_comment, submit_verdict
std::span<const Builder> submission_tools();            // submit_task … submit_proposal
std::span<const Builder> check_repo_tools();            // run_check … set_repo_checks
std::span<const Builder> project_action_tools();        // list_actions … run_action
std::span<const Builder> trigger_template_tools();      // list_triggers … delete_trigger
std::span<const Builder> initiative_reading_tools();    // list_initiatives … get_initiative_log
std::span<const Builder> initiative_management_tools(); // upsert_initiative … wake_steward
std::span<const Builder> action_status_tool();          // action_run_status
std::span<const Builder> circuit_design_tools();        // get_circuit, update_circuit
std::span<const Builder> initiative_plan_tools();       // submit_initiative_plan, propose_change
std::span<const Builder> steward_member_tools();        // cancel_task … keep_apart
std::span<const Builder> steward_verdict_tools();       // record_verdict … log_wake

}  // namespace calvorine_machine::mcp::tools
