// Joins the task tools' dispatch to the subsystems that answer some of its names and services
// (Cases, fix reports, findings). Called once at start-up, before the tool server takes calls.
//
// The room `app/src/tool_handlers` as a whole owns the tool server's wiring to the application:
// the command tool, the task diff tool, the repository tools (`repo_tools.h`), the task template
// tools with the parameter reader (`template_tools.h`), the action tools that list, declare,
// delete and ask to run actions (`action_tools.h`), the trigger tools with the chat's staged
// `fire_trigger` (`trigger_tools.h`), the circuit designer's `get_circuit` and `update_circuit`
// (`circuit_tools.h`), the remote-issue tools and the tracker search's wording
// (`remote_issue_tools.h`), the reviewers' `add_review_comment` and `submit_verdict` with where a
// reviewer's filing lands (`reviewer_tools.h`), the seven initiative tools with their briefing,
// Log and the words for criteria, verdicts and proposed changes (`initiative_tools.h`, asked first
// by the application's tool extension), the Steward's dispatcher that the application's tool
// extension hands every Steward call to, with its gates of state and plan, the wake notes, the
// reach rule over the shared task tools, member starts, the start order and kept-apart groups,
// cancelling and releasing, plans and proposals, Model Choices, the briefing and filing
// (`steward_tools.h`), the Steward's tools on single members and on its criteria (`fix_checks`,
// `send_back`, `run_criteria`, `claim_goal`, `record_verdict`) with the words of their messages
// and the threads that resume a member or run the criteria once the call's ledger connection is
// closed (`steward_check_tools.h`, asked by the application's tool extension after the Steward's
// dispatcher), the session services and the tool table.
#pragma once

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::mcp {

void install_agent_tools();

// The tools and services the circuit runner answers: the asking steps' `submit_task` and
// `submit_answer`, every reviewer's `submit_verdict`, parking a session and cancelling a run.
void install_runner_tools(calvorine_lib::App& app);

// The route of `submit_verdict` (reviewer_tools.cpp); part of `install_runner_tools`.
void install_verdict_route(calvorine_lib::App& app);

}  // namespace calvorine_lib::mcp
