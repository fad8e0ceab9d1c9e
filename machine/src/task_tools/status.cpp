// update_status, report_progress, report_needs_attention, submit_plan and the worktree change probe.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>

#include "domain/event.h"
#include "domain/payloads/commits_checks.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/plans_reviews.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "git/freshness.h"
#include "git/runner.h"
#include "harness/lookups.h"
#include "mcp/hooks.h"
#include "data_dir/data_paths.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/paths.h"
#include "task_tools/refusal.h"
#include "task_tools/targets.h"
#include "task_tools/task_tools.h"
#include "util/text.h"

namespace calvorine_machine::mcp::tools {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Actor;
using calvorine_core::domain::TaskState;

namespace {

// Carries out the agent's requests to change its task's status, report progress, ask for attention
// or submit a plan. The tools read the task from the ledger, decide from its state and run, append
// events, and then tell the host that the task changed. While a run is on its agent step, a
// hand-in for review writes no status itself: it stops the session and leaves the status to the
// run. Refusals come back as errors whose text tells the agent what to do next, so their wording
// is part of the behaviour.
std::string state_word(TaskState s) { return std::string(calvorine_core::domain::to_string(s)); }

// Returns 0 when the task has no current plan.
std::uint32_t current_plan_version(const Task& task) {
  const auto* plan = task.current_plan();
  return plan != nullptr ? plan->number : 0;
}

// Shared by update_status and not_planning_refusal, so the refusal's advice and the actual state
// check agree. Planning is absent because update_status answers that case before it asks.
bool may_go_back_to_planning(TaskState s) {
  return s == TaskState::InProgress || s == TaskState::InReview || s == TaskState::ChangesRequested ||
         s == TaskState::NeedsAttention;
}

// The reply for both ways into review: a run whose agent step leads straight there, and a task
// whose status update_status sets itself.
const std::string_view kHandIn =
    "Status set to in_review — the work goes to the user for review. End your turn now with a short summary. Your "
    "session may be kept open while the work is in review: if the user asks you something more here, answer it "
    "here. Put something on the task with `add_comment` only when it belongs on its record: a decision that "
    "changes the work, a result, what you changed. If they ask for a change, make it, commit it, file your Case "
    "again with `submit_case` (it argues for the whole branch: pass only the fields your change affects, usually "
    "`evidence`, and keep `need` and `approach` about the whole task), and call `update_status('in_review')` "
    "again. If they ask you to change the plan, call `update_status('planning')` and present the revised plan for "
    "them to decide on.";

// A cleanup that fails is only logged, so it cannot hold up the hand-in. Once there is a summary,
// though, failing to store it as a system comment is returned to the caller and stops the hand-in.
std::expected<void, StoreError> clean_up_before_review(ToolHost& host, const TaskScope& scope, Connection& conn) {
  auto cleanup = neighbours().cleanup;
  if (!cleanup) return {};
  auto summary = cleanup(host, scope);
  if (!summary) {
    std::cerr << "cleanup before review of " << scope.task_id << " could not run: " << summary.error().display()
              << "\n";
    return {};
  }
  if (!*summary) return {};
  payload::CommentAdded comment{calvorine_core::domain::Event::new_id(), **summary, std::nullopt};
  CV_TRY_VOID(events::append_event(conn, scope.task_id, Actor::system(), comment, now_millis()));
  return {};
}

// Does nothing unless the host has a rebase base for this task. The append's result is dropped, so
// a failure here does not stop the hand-in.
void record_ai_rebase_if_pending(ToolHost& host, const TaskScope& scope, Connection& conn, std::int64_t now) {
  auto base = host.take_ai_rebase(scope.task_id);
  if (!base) return;
  payload::Rebased rebased{*base, true, std::nullopt, std::nullopt, std::nullopt};
  (void)events::append_event(conn, scope.task_id, Actor::system(), rebased, now);
}

std::string presentation_phrase(const Task& task) {
  return present_revised(harness::plan_tool_of(task) == harness::PlanTool::SubmitPlan);
}

}  // namespace

// Gives the current step's name when the run is running but neither an agent step nor a wait for
// the user is. An empty result therefore covers three cases: no run, a run that is not running,
// and a run still at a point where the agent may act.
std::optional<std::string> run_busy_past_agent(const Task& task) {
  if (!task.run || !task.run->is_running()) return std::nullopt;
  if (task.run->running_step_of_kind("agent_session") != nullptr ||
      task.run->running_step_of_kind("wait_for_user") != nullptr) {
    return std::nullopt;
  }
  return task.run->current_step_name();
}

// Tells whether another step stands between the agent's step and review. If "changes" leads to
// Checks and Checks leads to a step that sets InReview, the result is "Checks". It is empty when
// "changes" leads straight to such a step, and also when there is no run, no such edge or no path
// to review.
std::optional<std::string> step_after_agent(const Task& task, const std::string& agent_step) {
  if (!task.run) return std::nullopt;
  const auto& circuit = task.run->circuit;
  auto edge = std::ranges::find_if(circuit.edges, [&](const auto& e) { return e.from == agent_step && e.port == "changes"; });
  if (edge == circuit.edges.end()) return std::nullopt;
  const std::string next = edge->to;
  // A review step is recognised by what it does, setting the state to InReview, and not by its
  // name or id.
  auto is_review_step = [&](const std::string& id) {
    const auto* step = circuit.step(id);
    if (step == nullptr) return false;
    const auto* set = step->kind.get_if<calvorine_core::circuit::StepKind::SetState>();
    return set != nullptr && set->state == TaskState::InReview;
  };
  if (is_review_step(next)) return std::nullopt;
  // Circuits can loop, for instance from a failed check back to the agent, so each step is
  // expanded once.
  std::set<std::string> seen;
  std::vector<std::string> stack{next};
  while (!stack.empty()) {
    std::string id = stack.back();
    stack.pop_back();
    if (!seen.insert(id).second) continue;
    // The walk only proves that review can be reached. The name returned is that of the first step
    // after the agent, not of the review step found here.
    if (is_review_step(id)) {
      const auto* step = circuit.step(next);
      return step != nullptr ? step->name : next;
    }
    // Depth-first in edge order: push in reverse so the first edge is walked first.
    std::vector<std::string> outs;
    for (const auto& e : circuit.edges) {
      if (e.from == id) outs.push_back(e.to);
    }
    for (auto it = outs.rbegin(); it != outs.rend(); ++it) stack.push_back(*it);
  }
  return std::nullopt;
}

std::string present_revised(bool through_tool_server) {
  if (through_tool_server) return "calling the Calvorine MCP tool `submit_plan` with the full plan as markdown in its `plan` argument";
  return "switching to plan mode with `EnterPlanMode`, then calling `ExitPlanMode` with the full plan as markdown";
}

// Where the state allows a return to planning, the text explains how to make it; otherwise it
// sends the agent to report_needs_attention.
std::string not_planning_refusal(const Task& task) {
  const std::string word = state_word(task.state);
  if (may_go_back_to_planning(task.state)) {
    bool through_tool = false;
    // With no session or no harness recorded, the advice falls back to the plan mode wording.
    if (task.session && task.session->harness) {
      const std::string h = calvorine_core::util::trim(*task.session->harness);
      through_tool = h == "pi" || h == "codex";
    }
    return "this task is " + word +
           ", not planning, so a plan cannot be submitted. If the plan has to change (the user asked for it, or the "
           "work shows the plan cannot hold), call `update_status` with status 'planning' and a `reason`, then "
           "present the revised plan by " +
           present_revised(through_tool) + ". Otherwise carry on with the work.";
  }
  return "this task is " + word + ", not planning, so a plan cannot be submitted, and it cannot be taken back to "
         "planning from " + word + " by an agent. If the plan has to change, call `report_needs_attention` saying "
         "what has to change and why.";
}

// Example: 40 percent with five stages, two done and "Tests" active, gives "40% done, stage 3 of 5
// (Tests)". The result is empty when neither a percent nor stages are known, and report_progress
// checks for that.
std::string progress_readout(const calvorine_core::domain::TaskProgress& progress) {
  std::vector<std::string> parts;
  if (progress.percent) parts.push_back(std::to_string(*progress.percent) + "% done");
  if (!progress.stages.empty()) {
    const std::size_t n = progress.stages.size();
    if (const auto* active = progress.active_stage()) {
      parts.push_back("stage " + std::to_string(progress.done_stages() + 1) + " of " + std::to_string(n) + " (" +
                      active->name + ")");
    } else {
      parts.push_back(std::to_string(progress.done_stages()) + " of " + std::to_string(n) +
                      " stages done, none in progress");
    }
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

std::expected<void, StoreError> close_out_progress(ToolHost& host, const TaskScope& scope, Connection& conn,
                                                   const Task& task) {
  // A task that never reported progress gets no report now. A report with stages but no percent
  // does not equal 100, so it is closed out too.
  if (!task.progress || task.progress->percent == 100) return {};
  payload::ProgressReported report{100, std::nullopt, std::nullopt};
  CV_TRY_VOID(events::append_event(conn, scope.task_id, agent_actor(scope), report, now_millis()));
  host.progress_reported(scope.task_id);
  host.task_updated(scope.project_id, scope.task_id);
  return {};
}

// Has three outcomes that update_status tells apart: true at the first repository with commits
// ahead of its base or uncommitted changes, false when none has any, and an error when it cannot
// be determined.
std::expected<bool, StoreError> task_has_work(ToolHost& host, const TaskScope& scope) {
  auto project = CV_TRY(host.project(scope.project_id));
  auto conn = CV_TRY(ledger(host, scope));
  auto task = CV_TRY(events::get_task(conn, scope.task_id));
  auto data = CV_TRY(calvorine_machine::store::paths::data_dir());
  // The task id becomes a directory name below, so an id that is not a plain path segment is
  // turned away before a path is built from it.
  if (!calvorine_core::store::paths::is_plain_segment(scope.task_id)) return std::unexpected(StoreError::task_not_found(scope.task_id));
  const std::filesystem::path workspace = calvorine_machine::store::paths::workspace_dir(data, scope.task_id);
  for (const std::string& repo : project.repo_paths) {
    std::string name = std::filesystem::path(repo).filename().string();
    // A path ending in a slash has an empty filename: "/src/app" gives "app", while "/src/app/"
    // gives "repo".
    if (name.empty()) name = "repo";
    const std::filesystem::path worktree = workspace / name;
    std::error_code ec;
    (void)std::filesystem::symlink_status(worktree, ec);
    // A repository without a worktree has nothing to count and is passed over.
    if (ec || !std::filesystem::exists(worktree, ec)) continue;
    auto base = CV_TRY(host.resolve_base_branch(task, repo, scope.project_id));
    auto ahead = git::has_commits_ahead(worktree.string(), base);
    if (!ahead) return std::unexpected(StoreError::other(ahead.error().display()));
    if (*ahead) return true;
    // Porcelain status prints a line for each changed or untracked path and nothing for a clean
    // tree, so any text means uncommitted work.
    auto status = git::git_indexed(worktree.string(), {"status", "--porcelain"});
    if (status && !calvorine_core::util::trim(*status).empty()) return true;
  }
  return false;
}

// The order of the branches matters. A return to planning is settled first, then a plan being
// split, then a running run, which owns the status. Only what is left after those has its status
// set directly here.
ToolResult update_status(ToolHost& host, const TaskScope& scope, const json::Value& arguments) {
  auto status = CV_TRY(arg_str(arguments, "status"));
  if (status != "planning" && status != "in_review" && status != "in_progress") {
    return std::unexpected(refuse("status '" + status +
                                  "' is not settable by an agent (allowed: in_progress, in_review, planning). If the "
                                  "task needs to be in another status for what you are trying to do, call "
                                  "`report_needs_attention` saying what you wanted to do and why"));
  }
  CV_TRY_VOID(own_task_only(scope, arguments));
  auto conn = CV_TRY(ledger(host, scope));
  auto task = CV_TRY(events::get_task(conn, scope.task_id));

  if (status == "planning") {
    std::optional<std::string> reason;
    if (auto r = opt_str(arguments, "reason")) {
      std::string t = calvorine_core::util::trim(*r);
      if (!t.empty()) reason = std::move(t);
    }
    const std::string phrase = presentation_phrase(task);
    // Asking for planning twice is not an error: nothing is written, and the reply says whether to
    // wait for a decision or to present the plan.
    if (task.state == TaskState::Planning) {
      if (task.plan_awaits_user) {
        return "The task is already Planning, and plan v" + std::to_string(current_plan_version(task)) +
               " is waiting for the user's decision. Nothing was changed. End your turn: this conversation resumes "
               "with their decision.";
      }
      return "The task is already Planning. Nothing was changed. Present your plan by " + phrase + ".";
    }
    // Comes before the state check because a run past the agent's step owns the status even when
    // the state alone would allow the move.
    if (auto past = run_busy_past_agent(task)) {
      return std::unexpected(refuse("the task's run has moved on to \"" + *past +
                                    "\", so its status is the run's to set and it cannot go back to planning now. If "
                                    "the plan has to change, call `report_needs_attention` saying what has to change "
                                    "and why, and end your turn"));
    }
    if (!may_go_back_to_planning(task.state)) {
      return std::unexpected(refuse("this task is " + state_word(task.state) +
                                    ", and an agent takes a task back to planning only from in_progress, in_review, "
                                    "changes_requested or needs_attention. If the plan has to change, call "
                                    "`report_needs_attention` saying what has to change and why"));
    }
    // The number the next plan is expected to get: with two revisions on the task, the agent is
    // told v3.
    const std::size_t version = task.plan_revisions.size() + 1;
    // The event goes in before the host is told, so a failed append announces no change.
    CV_TRY_VOID(events::append_event(conn, scope.task_id, agent_actor(scope),
                                     payload::StateChanged{TaskState::Planning, reason}, now_millis()));
    host.task_updated(scope.project_id, scope.task_id);
    return "Status set to planning. Present the revised plan by " + phrase +
           " — the whole plan, not a list of changes, since it is what the user reads and decides on. It is recorded "
           "as plan v" + std::to_string(version) +
           ". Do not change files until the user has decided: after the plan is submitted, end your turn, and this "
           "conversation resumes with their decision (implement it, send it back with feedback, or split it into "
           "sub-tasks).";
  }

  // While the plan is being split, the session is parked, not stopped, and no status is written,
  // whichever of the two remaining statuses was asked for.
  if (task.splitting_plan()) {
    host.session_should_park(scope);
    return std::string("Understood — the plan is filed as sub-tasks. End your turn now.");
  }
  const auto past = run_busy_past_agent(task);
  const bool review = status == "in_review";
  // Three layers: empty means the question was not asked, an error means it could not be answered,
  // and a value is the answer. The code after the run checks dereferences it freely, because only
  // a review request with no step past the agent gets that far.
  std::optional<std::expected<bool, StoreError>> has_work;
  if (review && !past) {
    has_work = task_has_work(host, scope);
    // The gate is consulted only when work was definitely found, and it can refuse before anything
    // is written or the session is stopped.
    if (*has_work && **has_work) {
      if (auto gate = neighbours().case_gate) {
        auto refusal = CV_TRY(gate(host, scope, task));
        if (refusal) return std::unexpected(refuse(*refusal));
      }
    }
  }
  // The run will set the status when its agent step ends, so this branch appends no StateChanged.
  // A run waiting for the user has no agent step running and falls through to the direct path
  // below.
  if (review && task.run && task.run->is_running()) {
    if (const auto* step = task.run->running_step_of_kind("agent_session")) {
      // The agent may end its next turn: the Stop that follows this hand-in is not sent back.
      hooks::note_finish_signalled(scope.task_id);
      const auto next = step_after_agent(task, step->step_id);
      // Cleanup runs here only when review comes straight after the agent; with another step in
      // between it is left out.
      if (!next) CV_TRY_VOID(clean_up_before_review(host, scope, conn));
      CV_TRY_VOID(close_out_progress(host, scope, conn, task));
      host.session_should_stop(scope);
      if (!next) return std::string(kHandIn);
      return "Your work is handed off. The task's run takes one more step, \"" + *next +
             "\", before the task goes to In Review, so the task stays In Progress until that step passes. Nothing "
             "more is needed from you, and you do not need to call update_status again. End your turn now with a "
             "short summary, without saying the task is already in review.";
    }
  }
  // Reached for both in_review and in_progress. The branch above cannot have taken this case,
  // since a run past the agent has no agent step running. It is a normal reply, so a repeated
  // hand-in does not look like a failure to the agent.
  if (past) {
    return "Your part is already finished: the task's run has moved on to \"" + *past +
           "\", and the task's status is set by the run from here. Nothing was changed. End your turn now.";
  }
  if (!review) {
    CV_TRY_VOID(events::append_event(conn, scope.task_id, agent_actor(scope),
                                     payload::StateChanged{TaskState::InProgress, std::nullopt}, now_millis()));
    host.task_updated(scope.project_id, scope.task_id);
    return std::string("Status set to in_progress.");
  }
  // The order sets how the history reads: the rebase, the cleanup comment and the closing progress
  // report all come before the change to InReview. The session is told to stop last, once the
  // status is stored.
  if (*has_work && **has_work) {
    const std::int64_t now = now_millis();
    record_ai_rebase_if_pending(host, scope, conn, now);
    CV_TRY_VOID(clean_up_before_review(host, scope, conn));
    // The task is read again because cleanup ran after the first read. If this read fails, only
    // the closing progress report is skipped.
    if (auto again = events::get_task(conn, scope.task_id)) CV_TRY_VOID(close_out_progress(host, scope, conn, *again));
    CV_TRY_VOID(events::append_event(conn, scope.task_id, agent_actor(scope),
                                     payload::StateChanged{TaskState::InReview, std::nullopt}, now_millis()));
    host.task_updated(scope.project_id, scope.task_id);
    host.session_should_stop(scope);
    return std::string(kHandIn);
  }
  // Both remaining cases end in NeedsAttention, and the note tells them apart: no changes found,
  // or the check itself failed, with its error appended.
  const std::string note =
      *has_work ? "The agent reported the task done, but no changes were found in the worktree."
                : "The agent reported the task done, but Calvorine could not tell whether the worktree has any "
                  "changes: " + has_work->error().display();
  CV_TRY_VOID(events::append_event(conn, scope.task_id, agent_actor(scope),
                                   payload::CommentAdded{calvorine_core::domain::Event::new_id(), note, std::nullopt},
                                   now_millis()));
  // The same note is stored twice, as the agent's comment above and as the reason on this state
  // change, which is recorded as the system's.
  CV_TRY_VOID(events::append_event(conn, scope.task_id, Actor::system(),
                                   payload::StateChanged{TaskState::NeedsAttention, note}, now_millis()));
  host.task_updated(scope.project_id, scope.task_id);
  return std::string("No changes detected; task routed to Needs Attention for review.");
}

namespace {

// Measured in characters by char_count, not in bytes.
constexpr std::size_t kStageChars = 32;
constexpr std::size_t kMaxStages = 12;

// The name as a debug rendering: in quotes, with quotes, backslashes and control characters escaped.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10. "né" is the
// bytes 6E C3 A9, and A9 is skipped, so the count is 2.
std::size_t char_count(const std::string& s) {
  return static_cast<std::size_t>(std::ranges::count_if(s, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string stage_too_long(const std::string& stage) {
  return "stage names are short labels for a dense row, at most " + std::to_string(kStageChars) +
         " characters: " + quoted(stage);
}

// Changes only A to Z and so does not depend on the locale. Names that differ in the case of an
// accented letter stay distinct.
std::string ascii_lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

// The percent, stage and stages are checked before the ledger is opened, so a bad one leaves
// nothing half recorded. Fields left out stay empty in the event, and the reply is built from the
// task as read back afterwards.
ToolResult report_progress(ToolHost& host, const TaskScope& scope, const json::Value& arguments) {
  std::optional<std::uint8_t> percent;
  if (const json::Value* p = arguments.find("percent"); p != nullptr && !p->is_null()) {
    std::optional<std::int64_t> whole;
    if (p->kind() == calvorine_core::json::Kind::I64) whole = p->as_i64();
    // Larger unsigned values would turn negative in the cast, so they leave whole empty and are
    // refused, as are strings and numbers not held as integers.
    if (p->kind() == calvorine_core::json::Kind::U64 && p->as_u64() <= static_cast<std::uint64_t>(INT64_MAX)) {
      whole = static_cast<std::int64_t>(p->as_u64());
    }
    if (!whole) return std::unexpected(refuse("percent must be a whole number from 0 to 100"));
    if (*whole < 0 || *whole > 100) {
      return std::unexpected(refuse("percent must be from 0 to 100 (got " + std::to_string(*whole) + ")"));
    }
    // The range check above makes this narrowing lossless.
    percent = static_cast<std::uint8_t>(*whole);
  }
  std::optional<std::string> stage;
  if (auto s = opt_str(arguments, "stage")) {
    std::string t = calvorine_core::util::trim(*s);
    // A blank stage counts as not given, so it alone does not make a report.
    if (!t.empty()) {
      if (char_count(t) > kStageChars) return std::unexpected(refuse(stage_too_long(t)));
      stage = std::move(t);
    }
  }
  std::optional<std::vector<std::string>> stages;
  if (const json::Value* list = arguments.find("stages"); list != nullptr && !list->is_null()) {
    if (!list->is_array()) return std::unexpected(refuse("stages must be an array of stage names"));
    std::vector<std::string> kept;
    std::set<std::string> keys;
    for (const json::Value& v : list->as_array()) {
      if (!v.is_string()) return std::unexpected(refuse("each stage must be a string"));
      std::string t = calvorine_core::util::trim(v.as_string());
      // Blank names and repeats are dropped, and the first spelling wins: "Tests", " tests " and
      // "Docs" become "Tests" and "Docs". The limit on the number of stages applies to what
      // remains.
      if (t.empty() || !keys.insert(ascii_lower(t)).second) continue;
      kept.push_back(std::move(t));
    }
    if (kept.size() > kMaxStages) {
      return std::unexpected(refuse("a plan of " + std::to_string(kept.size()) +
                                    " stages is more than a progress readout can show (limit " +
                                    std::to_string(kMaxStages) + "); group them, or break the work into sub-tasks"));
    }
    for (const auto& name : kept) {
      if (char_count(name) > kStageChars) return std::unexpected(refuse(stage_too_long(name)));
    }
    // An empty array still sets this, so it counts as something reported, unlike a missing or null
    // one.
    stages = std::move(kept);
  }
  auto conn = CV_TRY(ledger(host, scope));
  std::optional<calvorine_core::domain::TaskProgress> previous;
  // A failed read is treated like having no earlier report, so a call without arguments is then
  // refused.
  if (auto t = events::get_task(conn, scope.task_id)) previous = t->progress;
  // With an earlier report, an empty call still appends an event with no fields, which is how the
  // report is re-affirmed as of now.
  const bool nothing = !percent && !stage && !stages;
  if (nothing && !previous) {
    return std::unexpected(refuse("nothing to report yet: pass a percent, a stage, or the stages you are working "
                                  "through. Once you have reported once, calling this with no arguments re-affirms "
                                  "that report."));
  }
  // Worked out before the append, while the earlier 100 can still be seen. It only chooses the
  // wording of the reply.
  const bool cleared_hundred = previous && previous->percent == 100 && stage && !percent;
  // Screenshots go onto the task before the report, so a refused one reports nothing.
  std::string shown;
  if (const json::Value* shots = arguments.find("screenshots")) {
    if (auto attach = neighbours().attach_screenshots) shown = CV_TRY(attach(host, scope, conn, scope.task_id, "", *shots));
  }
  CV_TRY_VOID(events::append_event(conn, scope.task_id, agent_actor(scope),
                                   payload::ProgressReported{percent, stage, stages}, now_millis()));
  host.progress_reported(scope.task_id);
  host.task_updated(scope.project_id, scope.task_id);

  auto with_shots = [&shown](std::string reply) {
    if (shown.empty()) return reply;
    return reply + "\n\nAttached to the task with this report:\n" + shown;
  };
  // The event may carry just one field, so the readout comes from the task's combined progress.
  // The report is already stored by now, so a failed read still answers with success.
  auto again = events::get_task(conn, scope.task_id);
  if (!again || !again->progress) return with_shots("Progress reported.");
  const std::string readout = progress_readout(*again->progress);
  if (readout.empty()) return with_shots("Progress reported.");
  if (nothing) return with_shots("Progress re-affirmed as of now — the task still shows: " + readout + ".");
  if (cleared_hundred) {
    return with_shots("Progress reported — the task now shows: " + readout +
                      ". The 100% it was standing at is cleared, since you are working a stage again; pass `percent` "
                      "on your next report to say how far along the resumed work is.");
  }
  return with_shots("Progress reported — the task now shows: " + readout + ".");
}

// Makes no check of the task's state or run, so an agent turned away by update_status has this way
// out; the refusals above point to it.
ToolResult report_needs_attention(ToolHost& host, const TaskScope& scope, const json::Value& arguments) {
  auto reason = CV_TRY(arg_str(arguments, "reason"));
  auto conn = CV_TRY(ledger(host, scope));
  CV_TRY_VOID(events::append_event(conn, scope.task_id, agent_actor(scope),
                                   payload::StateChanged{TaskState::NeedsAttention, reason}, now_millis()));
  host.task_updated(scope.project_id, scope.task_id);
  return std::string("Task moved to Needs Attention, with your reason shown beside it.");
}

namespace {

// Emptiness is tested before the state, so an empty plan on a task that is not planning yields
// Empty. The version paired with the result is 0 unless the plan was recorded.
enum class PlanRecord : std::uint8_t { Recorded, Empty, NotPlanning };

// Records the trimmed text as the task's next plan revision when the task is planning.
std::expected<std::pair<PlanRecord, std::uint32_t>, StoreError> record_plan(ToolHost& host, const TaskScope& scope,
                                                                            Connection& conn,
                                                                            const std::string& text) {
  auto task = CV_TRY(events::get_task(conn, scope.task_id));
  const std::string trimmed = calvorine_core::util::trim(text);
  if (trimmed.empty()) return std::pair{PlanRecord::Empty, 0U};
  if (task.state != TaskState::Planning) return std::pair{PlanRecord::NotPlanning, 0U};
  payload::PlanProposed proposed{calvorine_core::domain::Event::new_id(), trimmed, std::nullopt, std::nullopt, false};
  CV_TRY_VOID(events::append_event(conn, scope.task_id, agent_actor(scope), proposed, now_millis()));
  host.task_updated(scope.project_id, scope.task_id);
  // Read back so that the version reported is the one the ledger now holds, not a guess made
  // before the append.
  auto after = CV_TRY(events::get_task(conn, scope.task_id));
  return std::pair{PlanRecord::Recorded, current_plan_version(after)};
}

}  // namespace

// A missing plan argument becomes an empty string and ends in the same refusal as a blank one.
ToolResult submit_plan(ToolHost& host, const TaskScope& scope, const json::Value& arguments) {
  const std::string plan = opt_str(arguments, "plan").value_or("");
  auto conn = CV_TRY(ledger(host, scope));
  auto task = CV_TRY(events::get_task(conn, scope.task_id));
  // Checked before recording, because the task is still Planning while a plan awaits its decision
  // and record_plan would otherwise add another revision.
  if (task.state == TaskState::Planning && task.plan_awaits_user) {
    return std::unexpected(refuse("plan v" + std::to_string(current_plan_version(task)) +
                                  " is already waiting for the user's decision in Calvorine, so there is nothing to "
                                  "submit now. Do not start implementing: end your turn, and this conversation "
                                  "resumes with their decision."));
  }
  auto [outcome, version] = CV_TRY(record_plan(host, scope, conn, plan));
  switch (outcome) {
    case PlanRecord::Recorded:
      return "Recorded as plan v" + std::to_string(version) +
             ". It has been submitted to the user for review in Calvorine. Do not call submit_plan again and do not "
             "start implementing. End your turn now with a one-line note that the plan is submitted. The user will "
             "decide in Calvorine whether to implement it, send it back with feedback, or split it into sub-tasks, "
             "and this conversation resumes with their decision.";
    case PlanRecord::Empty:
      return std::unexpected(refuse("the plan is empty: call submit_plan again with the full plan as markdown in `plan`"));
    case PlanRecord::NotPlanning:
      break;
  }
  return std::unexpected(refuse(not_planning_refusal(task)));
}

}  // namespace calvorine_machine::mcp::tools
