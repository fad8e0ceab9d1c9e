// The catalogue's own tool families, each a builder of its definitions in catalogue order. Pure
// functions that build fresh values at every call; any thread.
#pragma once

#include "json/value.h"

namespace calvorine_machine::mcp::tools {

// Each appends its definitions, in order, to `out`.
void task_reading_tools(calvorine_core::json::Array& out);     // get_task … get_remote_issue
void task_filing_tools(calvorine_core::json::Array& out);      // create_task … add_code_reference
void progress_tools(calvorine_core::json::Array& out);         // report_progress … create_subtask
void task_field_tools(calvorine_core::json::Array& out);       // set_title … set_parent
void dependency_label_tools(calvorine_core::json::Array& out); // add_dependency … remove_label
void reference_start_tools(calvorine_core::json::Array& out);  // remove_code_reference … copy_attachment
void review_verdict_tools(calvorine_core::json::Array& out);   // add_review_comment, submit_verdict
void submission_tools(calvorine_core::json::Array& out);       // submit_task … submit_proposal
void check_repo_tools(calvorine_core::json::Array& out);       // run_check … set_repo_checks
void project_action_tools(calvorine_core::json::Array& out);   // list_actions … run_action
void trigger_template_tools(calvorine_core::json::Array& out); // list_triggers … delete_trigger
void initiative_reading_tools(calvorine_core::json::Array& out);     // list_initiatives … get_initiative_log
void initiative_management_tools(calvorine_core::json::Array& out);  // upsert_initiative … wake_steward
void action_status_tool(calvorine_core::json::Array& out);           // action_run_status
void circuit_design_tools(calvorine_core::json::Array& out);         // get_circuit, update_circuit
void initiative_plan_tools(calvorine_core::json::Array& out);        // submit_initiative_plan, propose_change
void steward_member_tools(calvorine_core::json::Array& out);         // cancel_task … keep_apart
void steward_verdict_tools(calvorine_core::json::Array& out);        // record_verdict … log_wake

}  // namespace calvorine_machine::mcp::tools
