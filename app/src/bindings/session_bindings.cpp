/*
 * Connects the session commands to the functions that do the work, fetching the application state
 * from the handle on each call and returning the work's result to the caller. Most bindings are a
 * single forward and check no argument themselves. Those that do more put several steps in order:
 * taking over a task reads it again afterwards, cancelling one then wakes its parent, and stopping
 * an AI review combines two kinds of running work into one answer. Reading the changes is wrapped
 * so that an interruption becomes an error text.
 */
#include "bindings/session_bindings.h"

#include "git_commands/views.h"
#include "lib/blocking.h"
#include "lib/jobs.h"
#include "lib/replica.h"
#include "session_commands/session_work.h"
#include "session/stand_down.h"
#include "session_commands/transcripts.h"
#include "review_session/sessions.h"
#include "tool_server/review_sessions.h"
#include "wake/subgraph.h"

namespace calvorine_lib::session_bindings {

namespace sc = session_commands;

// An absent take_over counts as false, so a start takes a task over only when the caller passes
// true. An absent circuit_id is handed on as absent.
Result<Task> start_task(App& app, std::string project_id, std::string task_id, bool plan,
                        std::optional<std::string> circuit_id, std::optional<bool> take_over) {
  return sc::start_task(app.state(), project_id, task_id, plan, circuit_id, take_over.value_or(false));
}

Result<Task> stop_session(App& app, std::string project_id, std::string task_id) {
  return sc::stop_session(app.state(), project_id, task_id);
}

Result<Task> continue_with_prompt(App& app, std::string project_id, std::string task_id, std::string prompt) {
  return sc::continue_with_prompt(app.state(), project_id, task_id, prompt);
}

Result<Task> start_fresh_session(App& app, std::string project_id, std::string task_id) {
  return sc::start_fresh_session(app.state(), project_id, task_id);
}

Result<Task> continue_task(App& app, std::string project_id, std::string task_id) {
  return sc::continue_task(app.state(), project_id, task_id);
}

Result<Task> resume_task(App& app, std::string project_id, std::string task_id) {
  return sc::resume_task(app.state(), project_id, task_id);
}

Result<void> finish_session(App& app, std::string project_id, std::string task_id) {
  return sc::finish_session(app.state(), project_id, task_id);
}

// The generation stays optional on its way through, so the work can tell a caller that named none
// from one that named 0.
Result<void> session_exited(App& app, std::string project_id, std::string task_id, std::string reason,
                            std::optional<std::uint64_t> generation) {
  return sc::session_exited(app.state(), project_id, task_id, reason, generation);
}

Result<Task> session_close_standby(App& app, std::string project_id, std::string task_id) {
  return sc::session_close_standby(app.state(), project_id, task_id);
}

Result<void> agents_stop_session(App& app, std::string project_id, std::string task_id) {
  return sc::agents_stop_session(app.state(), project_id, task_id);
}

// Works in three steps: read the task, take it over, read it again. A failure in either of the
// first two ends the call with that error, so nothing is taken over when the task cannot be read.
Result<Task> take_over_task(App& app, std::string project_id, std::string task_id) {
  auto& state = app.state();
  auto task = sc::read_task(state, project_id, task_id);
  if (!task) return task;
  auto taken = sc::take_over_inner(state, project_id, *task);
  // Only the error is carried over, because the takeover's own success value is not what this
  // binding answers with.
  if (!taken) return std::unexpected(std::move(taken).error());
  // The copy in task dates from before the takeover, so returning it would show the caller the old
  // state. If this second read fails, the caller gets an error although the takeover itself has
  // gone through.
  return sc::read_task(state, project_id, task_id);
}

Result<Task> cancel_task(App& app, std::string project_id, std::string task_id) {
  auto canceled = sc::cancel_task(app.state(), project_id, task_id);
  // The parent is woken only after a cancel that succeeded; a refused cancel leaves the parent's
  // run alone.
  if (!canceled) return canceled;
  // A canceled sub-task counts as landed for its parent's run, which may move on now.
  wake::subgraph::wake_parent(app, app.state(), project_id, task_id);
  // This is the task as the cancel left it; whatever the wake changes is not reflected in it.
  return canceled;
}

// Needs the app's replica besides the state, as reopening a finding does, which is why these two
// do not go through the session_commands functions.
Result<Task> stand_down_task(App& app, std::string project_id, std::string task_id) {
  return calvorine_machine::session::stand_down_task(calvorine_lib::replica::of(app), app.state(), project_id, task_id);
}

Result<Task> cancel_session_request(App& app, std::string project_id, std::string task_id) {
  return sc::cancel_session_request(app.state(), project_id, task_id);
}

Result<Task> cancel_start_request(App& app, std::string project_id, std::string task_id) {
  return sc::cancel_start_request(app.state(), project_id, task_id);
}

Result<void> resolve_start_suggestion(App& app, std::string project_id, std::string task_id, std::string suggestion_id,
                                      std::string decision) {
  return sc::resolve_start_suggestion(app.state(), project_id, task_id, suggestion_id, decision);
}

namespace {

// Turns the reason of an interruption into the error text of get_review. It is passed by address,
// so its signature has to stay the one bindings::blocking expects.
std::string review_interrupted(std::string_view why) {
  return "reading the changes was interrupted: " + std::string(why);
}

}  // namespace

Result<calvorine_machine::session::EnvStatus> check_environment(App& app, std::optional<std::string> project_id) {
  return calvorine_machine::session::check_environment(app.state(), project_id);
}

Result<std::vector<calvorine_machine::git::RepoDiff>> get_review(App& app, std::string project_id,
                                                                        std::string task_id) {
  // The lambda borrows app and both ids by reference, so it must have finished before this call
  // returns; handing it to a job that outlives the call would leave it with dangling references.
  return bindings::blocking(&review_interrupted,
                            [&] { return git_commands::task_diffs(app.state(), project_id, task_id); });
}

Result<Task> reopen_finding(App& app, std::string project_id, std::string task_id, std::string handoff_id,
                            std::string comment_id, std::string reply) {
  return calvorine_machine::session::reopen_finding(calvorine_lib::replica::of(app), app.state(), project_id, task_id,
                                                   handoff_id, comment_id, reply);
}

// Stops two things for one task: the review sessions registered on it, which are ended in the
// background, and the review that the session commands run, which is stopped before the answer.
// The answer is true when either was there.
Result<bool> stop_ai_review(App& app, std::optional<std::string> project_id, std::string task_id) {
  std::vector<std::string> sessions;
  // Sessions are looked up under a project, so without a project_id the list stays empty and only
  // the second stop below takes place.
  if (project_id) {
    const calvorine_core::domain::ChangesSubject subject{calvorine_core::domain::ChangesSubject::Task{task_id}};
    sessions = calvorine_machine::mcp::review::sessions_of(app.state().mcp())->on_subject(*project_id, subject);
  }
  // Ending a session archives its transcript and removes its checkouts: a job of the pool, which
  // grows while every worker is busy, so the answer never waits for it and the exit does.
  for (const auto& id : sessions) {
    // The id is copied into the job because the loop's reference ends with this function, while
    // the job may run later. The app is held by reference and must outlive the job. The result of
    // the end is dropped, so a failure there does not reach the caller.
    app.jobs().submit([&app, id] { (void)review_session::end(app, app.state(), id, "stopped"); });
  }
  // Called on its own line so that it runs even when sessions were found; placed behind the ||
  // below, it could be skipped by short-circuiting.
  const bool stopped = sc::stop_ai_review(app.state(), project_id, task_id);
  // With two sessions found and nothing stopped by the call above, this gives false || true, so
  // true. It says that something was there to stop, not that the sessions have already ended.
  return stopped || !sessions.empty();
}

Result<bool> stop_chat_turn(App& app, std::string session_id) { return sc::stop_chat_turn(app.state(), session_id); }

Result<sc::SplitOffers> plan_split_offers(App& app, std::string project_id, std::string task_id) {
  return sc::plan_split_offers(app.state(), project_id, task_id);
}

Result<Task> revise_plan(App& app, std::string project_id, std::string task_id, std::string revision_id,
                         std::string text) {
  return sc::revise_plan(app.state(), project_id, task_id, revision_id, text);
}

Result<std::vector<sc::StartPrompt>> pending_start_suggestions(App& app, std::string project_id) {
  return sc::pending_start_suggestions(app.state(), project_id);
}

Result<bool> resolve_start_request(App& app, std::string request_id, std::string decision) {
  return sc::resolve_start_request(app.state(), request_id, decision);
}

// Both flags stay optional, so an absent flag and an explicit false reach the work as different
// values.
Result<bool> resolve_tool_approval(App& app, std::string request_id, std::string decision, std::optional<bool> rule,
                                   std::optional<bool> automatic) {
  return sc::resolve_tool_approval(app.state(), request_id, decision, rule, automatic);
}

// The parameters arrive in a different order from the one the work takes: from, project, session,
// task, to here, against project, task, session, from, to below. The ids are all plain strings, so
// a swapped pair would still compile and read the wrong session.
Result<std::vector<calvorine_machine::store::transcripts::TranscriptMessage>> transcript_slice(
    App& app, std::optional<std::string> from, std::string project_id, std::string session_id, std::string task_id,
    std::optional<std::string> to) {
  return sc::transcript_slice(app.state(), project_id, task_id, session_id, from, to);
}

Result<void> set_store_transcripts(App& app, bool enabled) { return sc::set_store_transcripts(app.state(), enabled); }

Result<std::uint64_t> delete_stored_transcripts(App& app) { return sc::delete_stored_transcripts(app.state()); }

}  // namespace calvorine_lib::session_bindings
