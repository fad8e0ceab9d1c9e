// Joins the task tools' dispatch to the subsystems that answer some of its names and services
// (Cases, fix reports, findings). Called once at start-up, before the tool server takes calls.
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
