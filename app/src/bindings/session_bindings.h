// The bindings of the task session commands: starting, stopping, continuing, resuming, finishing
// and cancelling a task's agent work, its terminal's end and its stand-by session; the answers to
// start asks, tool approvals and start suggestions; the plan's split offers and the person's own
// revision; the Agents page's stop of a task's session; the review view's changes, the agent
// program check, reopening a finding, stopping an AI review or a chat turn; and a window of a
// session's transcript. Asynchronous ones run as jobs on the job pool, synchronous ones on the
// dispatching thread; each reaches the one application state through the handle and takes no
// lock of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/task.h"
#include "git/diff.h"
#include "lib/app.h"
#include "session_commands/session_work.h"
#include "session/environment.h"
#include "data_dir/transcripts.h"

namespace calvorine_lib::session_bindings {

using calvorine_core::domain::Task;
using session_commands::Result;

Result<Task> start_task(App& app, std::string project_id, std::string task_id, bool plan,
                        std::optional<std::string> circuit_id, std::optional<bool> take_over);
Result<Task> stop_session(App& app, std::string project_id, std::string task_id);
Result<Task> continue_with_prompt(App& app, std::string project_id, std::string task_id, std::string prompt);
Result<Task> start_fresh_session(App& app, std::string project_id, std::string task_id);
Result<Task> continue_task(App& app, std::string project_id, std::string task_id);
Result<Task> resume_task(App& app, std::string project_id, std::string task_id);
Result<void> finish_session(App& app, std::string project_id, std::string task_id);
Result<void> session_exited(App& app, std::string project_id, std::string task_id, std::string reason,
                            std::optional<std::uint64_t> generation);
Result<Task> session_close_standby(App& app, std::string project_id, std::string task_id);
Result<void> agents_stop_session(App& app, std::string project_id, std::string task_id);
Result<Task> take_over_task(App& app, std::string project_id, std::string task_id);
Result<Task> cancel_task(App& app, std::string project_id, std::string task_id);
Result<Task> stand_down_task(App& app, std::string project_id, std::string task_id);
Result<Task> cancel_session_request(App& app, std::string project_id, std::string task_id);
Result<Task> cancel_start_request(App& app, std::string project_id, std::string task_id);
Result<void> set_store_transcripts(App& app, bool enabled);
Result<std::uint64_t> delete_stored_transcripts(App& app);
Result<void> resolve_start_suggestion(App& app, std::string project_id, std::string task_id, std::string suggestion_id,
                                      std::string decision);
Result<calvorine_machine::session::EnvStatus> check_environment(App& app, std::optional<std::string> project_id);
// The task's changes per repository for the review view, read on the job pool.
Result<std::vector<calvorine_machine::git::RepoDiff>> get_review(App& app, std::string project_id,
                                                                        std::string task_id);
Result<Task> reopen_finding(App& app, std::string project_id, std::string task_id, std::string handoff_id,
                            std::string comment_id, std::string reply);
Result<bool> stop_ai_review(App& app, std::optional<std::string> project_id, std::string task_id);
Result<bool> stop_chat_turn(App& app, std::string session_id);
Result<session_commands::SplitOffers> plan_split_offers(App& app, std::string project_id, std::string task_id);
Result<Task> revise_plan(App& app, std::string project_id, std::string task_id, std::string revision_id,
                         std::string text);
Result<std::vector<session_commands::StartPrompt>> pending_start_suggestions(App& app, std::string project_id);
Result<bool> resolve_start_request(App& app, std::string request_id, std::string decision);
Result<bool> resolve_tool_approval(App& app, std::string request_id, std::string decision, std::optional<bool> rule,
                                   std::optional<bool> automatic);
Result<std::vector<calvorine_machine::store::transcripts::TranscriptMessage>> transcript_slice(
    App& app, std::optional<std::string> from, std::string project_id, std::string session_id, std::string task_id,
    std::optional<std::string> to);

}  // namespace calvorine_lib::session_bindings
