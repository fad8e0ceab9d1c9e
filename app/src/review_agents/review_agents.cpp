/*
 * Finds out which review agents are at work on a task and stops them in a set order: sessions,
 * then the review run, then the headless review. The stop begins with the same `read` that callers
 * can use alone, lets its `run` flag decide whether the lane is cancelled, and returns that first
 * reading, so the answer tells what was active and not what remains.
 */
#include "review_agents/review_agents.h"

#include "state/common.h"
#include "json/record.h"
#include "lib/blocking.h"
#include "tool_server/review_sessions.h"
#include "tool_server/tool_state.h"
#include "lib/replica.h"
#include "review_session/sessions.h"
#include "session_commands/session_work.h"
#include "store/events_tasks.h"

namespace calvorine_core::json {

namespace ra = calvorine_lib::review_agents;

template <>
constexpr auto record<ra::ReviewAgents> =
    record_def("ReviewAgents", field("sessions", &ra::ReviewAgents::sessions), field("run", &ra::ReviewAgents::run),
               field("headless", &ra::ReviewAgents::headless));

}  // namespace calvorine_core::json

namespace calvorine_lib::review_agents {

CALVORINE_JSON_RECORD_IMPL(ReviewAgents)

namespace {

using calvorine_core::domain::ChangesSubject;

ChangesSubject task_subject(const std::string& task_id) { return ChangesSubject{ChangesSubject::Task{task_id}}; }

std::string stop_interrupted(std::string_view why) {
  return "stopping the review agents was interrupted: " + std::string(why);
}

}  // namespace

OpResult<ReviewAgents> read(AppState& state, const std::string& project_id, const std::string& task_id) {
  auto task = CV_TRY(commands::with_checked_ledger(state, project_id, [&](commands::sqlite::Connection& c) {
    return calvorine_core::store::events::get_task(c, task_id);
  }));
  // A second ledger call, made once the first has returned, so the two are never nested.
  const std::string replica = CV_TRY(replica_id(state, project_id));
  ReviewAgents agents;
  agents.sessions = mcp::review::sessions_of(state.mcp())->on_subject(project_id, task_subject(task_id)).size();
  agents.headless = state.headless().is_running(task_id, "ai_review");
  // A run another machine started is that machine's to stop.
  const auto& run = task.review_run;
  // An empty `started_by` counts as this machine's run. With replica "a", a running run started by
  // "b" gives false, and so does a task with no run.
  agents.run = run && run->is_running() && (run->started_by.empty() || run->started_by == replica);
  return agents;
}

OpResult<ReviewAgents> stop_review_agents(App& app, const std::string& project_id, const std::string& task_id) {
  return bindings::blocking(&stop_interrupted, [&]() -> OpResult<ReviewAgents> {
    auto& state = app.state();
    // Taken before anything ends; an error here returns with nothing stopped.
    const ReviewAgents before = CV_TRY(read(state, project_id, task_id));
    const auto sessions = mcp::review::sessions_of(state.mcp());
    // Lists the sessions afresh, as the reading holds just their count. Each result is dropped, so
    // one session that fails to end does not keep the others, or the later steps, from being
    // stopped.
    for (const auto& id : sessions->on_subject(project_id, task_subject(task_id))) {
      (void)review_session::end(app, state, id, "task finished");
    }
    if (before.run) {
      auto runner = CV_TRY(session_commands::require_run_driver());
      CV_TRY_VOID(runner->cancel_review_lane(replica::of(app), project_id, task_id, "the task finished"));
    }
    const auto report = state.headless().stop(task_id, "ai_review");
    // The tokens to revoke are known only from the stop's report.
    for (const auto& token : report.tokens) state.mcp()->revoke_token(token);
    return before;
  });
}

}  // namespace calvorine_lib::review_agents
