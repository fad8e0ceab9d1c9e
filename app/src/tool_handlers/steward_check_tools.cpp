/*
 * Answers the tools with which a Steward sends a member back, has criteria run, judges one and
 * claims the goal. `call` opens the ledger, passes the gates in `admitted` and hands one bundle of
 * references to the tool's function. That function checks, writes to the ledger and words the
 * answer; slow work, resuming a member or running criteria, starts afterwards on a detached
 * thread, once the ledger connection is closed. Rounds are counted from the task's events, fix
 * rounds and send-backs apart, against the same limit.
 */
#include "tool_handlers/steward_check_tools.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "circuit/builtin.h"
#include "circuit_ledger/initiative_ledger.h"
#include "domain/actor.h"
#include "domain/event.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/sessions_runs.h"
#include "initiative/criteria.h"
#include "initiative_commands/criteria_runs.h"
#include "initiative_commands/frame.h"
#include "initiative_commands/proposal_ops.h"
#include "initiative_commands/record_ops.h"
#include "lib/app.h"
#include "lib/replica.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "task_tools/dispatch.h"
#include "tool_handlers/initiative_tools.h"
#include "tool_server/notices.h"
#include "tool_handlers/steward_tools.h"
#include "util/text.h"

namespace calvorine_lib::mcp::steward_checks {

namespace domain = calvorine_core::domain;
namespace payload = calvorine_core::domain::payload;
namespace events = calvorine_core::store::events;
namespace json = calvorine_core::json;
namespace builtin = calvorine_core::circuit::builtin;
namespace ledger = calvorine_lib::circuit::initiatives;
namespace machine_tools = calvorine_machine::mcp::tools;
using calvorine_core::circuit::Circuit;
using calvorine_core::store::sqlite::Connection;
using calvorine_core::util::trim;
using domain::InitiativeState;
using domain::SuccessCriterion;
using domain::TaskState;

namespace {

// `handles` answers from this list, and `call` treats a listed name without a branch of its own as
// `send_back`. A name added here therefore needs its branch there too.
constexpr std::string_view kNames[] = {"fix_checks", "send_back", "run_criteria", "claim_goal", "record_verdict"};

// The result converts to any `std::expected` whose error is a StoreError, so the same helper
// serves functions with different results.
std::unexpected<StoreError> refuse(std::string text) { return std::unexpected(StoreError::other(std::move(text))); }

std::string in_quotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

std::int64_t now_millis() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // A clock set before the epoch gives a negative count, which is held at 0.
  return ms < 0 ? 0 : ms;
}

// A JSON integer that fits a signed 64-bit number; none for anything else (a fraction, a text).
std::optional<std::int64_t> integer_arg(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->kind() == json::Kind::I64) return v->as_i64();
  // The bound is tested before the cast: 9223372036854775807 passes, and one more gives none where
  // the cast would turn it negative.
  if (v->kind() == json::Kind::U64 && v->as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(v->as_u64());
  }
  return std::nullopt;
}

// The gates every one of the five passes: a Steward session of a live initiative with an approved
// plan; the criteria tools only while it is active.
std::expected<Initiative, StoreError> admitted(Connection& conn, const TaskScope& scope, std::string_view name) {
  // The gates are tried in order and the first that fails gives the answer. The scope has to name
  // an initiative before one can be loaded, and a closed one is told as closed before its plan is
  // looked at.
  const auto id = scope.steward_of();
  if (!id) return refuse("this session stewards no initiative");
  Initiative i = CV_TRY(ledger::get_initiative_by_id(conn, *id));
  if (auto closed = steward::closed_refusal(i)) return refuse(std::move(*closed));
  if (auto unplanned = steward::unplanned_refusal(i)) return refuse(std::move(*unplanned));
  // `fix_checks` and `send_back` are not in this set, so they are not held to the Active state.
  const bool criteria_tool = name == "claim_goal" || name == "run_criteria" || name == "record_verdict";
  if (criteria_tool && i.state != InitiativeState::Active) return refuse(in_quotes(i.name) + " is not Active yet");
  return i;
}

// Goes through the task's events and counts each started Run whose circuit can be read and
// satisfies `matches`. A round counts from its start, whatever became of it.
std::uint32_t count_runs(Connection& conn, const std::string& task_id, bool (*matches)(const Circuit&)) {
  auto listed = events::list_events(conn, task_id);
  if (!listed) return 0;
  std::uint32_t n = 0;
  for (const auto& e : *listed) {
    const auto* started = e.payload.get_if<payload::RunStarted>();
    // The circuit is tested for being readable before the predicate sees it.
    if (started != nullptr && started->circuit.readable() && matches(started->circuit.circuit)) ++n;
  }
  return n;
}

std::string number_of(const Task& t) { return std::to_string(t.number); }

// The comment a send-back or a fix round leaves on the member, as the Steward.
std::expected<void, StoreError> comment(Connection& conn, const domain::Actor& actor, const std::string& task_id,
                                        std::string body, std::int64_t now) {
  payload::CommentAdded added;
  // Each round gets a new comment id, so two rounds with the same notes remain two comments.
  added.comment_id = domain::Event::new_id();
  added.body = std::move(body);
  CV_TRY(events::append_event(conn, task_id, actor, added, now));
  return {};
}

// A park the member caused is lifted; one for the budget stays.
std::expected<void, StoreError> lift_member_park(Connection& conn, const domain::Actor& actor, const Initiative& i,
                                                 std::int64_t now) {
  // Not being parked, or being parked for another cause, is a success with nothing written, so
  // callers need not test for it first.
  if (!i.parked || i.parked->cause != domain::ParkCause::Member) return {};
  CV_TRY(ledger::unpark_initiative(conn, actor, i.id, now));
  return {};
}

// What a send-back or a fix round hands the thread that resumes the member.
struct Resume {
  // Returned to the Steward before the thread has done its work, so it tells what was set going
  // and not how it ended.
  std::string answer;
  std::string task_id;
  // Built from the circuit of the member's last Run, with the Steward's prompt in it.
  Circuit circuit;
  // True only when the member's Run still waits for a person's review. That Run has to be
  // cancelled before the new one begins.
  bool withdraw = false;
};


// Everything a tool reads from its call.
struct Call {
  // The members are references, several of them to locals of `call`, so a Call must not be kept or
  // handed to a thread. What a thread needs travels in a Resume, which owns its values.
  McpState& state;
  const TaskScope& scope;
  Connection& conn;
  const domain::Actor& actor;
  const Initiative& initiative;
  const std::string& key;
  const json::Value& arguments;
};

// All the tests that can refuse come before the first write, so a refused call leaves no comment
// and lifts no park. The Run is not started here: the returned Resume goes to `restart`.
std::expected<Resume, StoreError> fix_checks_tool(const Call& c) {
  const Initiative& i = c.initiative;
  const Task task = CV_TRY(named_task(c.conn, CV_TRY(machine_tools::arg_str(c.arguments, "task_id"))));
  const std::string notes = CV_TRY(machine_tools::arg_str(c.arguments, "notes"));
  const std::string n = number_of(task);
  if (!initiative::is_member(i, task)) return refuse("task " + n + " is not in " + in_quotes(i.name));
  // Asked before the checks are looked at, because work that is still going may replace the
  // recorded results.
  if ((task.run && task.run->is_running()) || (task.session && task.session->running)) {
    return refuse("task " + n + " is being worked right now \u2014 its checks run when its session ends");
  }
  const bool failing = std::any_of(task.checks.begin(), task.checks.end(), check_failed);
  // Both are needed. A member can need attention for another reason, and a failing check can still
  // be on record for a task that has moved on.
  if (task.state != TaskState::NeedsAttention || !failing) {
    const std::string why = task.attention_reason ? *task.attention_reason : std::string(to_string(task.state));
    return refuse("task " + n + " did not stop on failing checks (" + why +
                  "), so there is nothing for `fix_checks` to fix \u2014 read why it stopped and decide from that");
  }
  const std::uint32_t used = check_fixes(c.conn, task.id);
  // `used` counts the rounds already started. With a limit of 3, the values 0, 1 and 2 let rounds
  // 1, 2 and 3 begin, and 3 is refused.
  if (used >= kRoundLimit) {
    return refuse("task " + n + " has been sent back to fix its checks " + std::to_string(used) +
                  " times and they still fail \u2014 that is a person's to look at now: say what you see in your Log, "
                  "with the question in `waiting_on`");
  }
  if (!task.run) return refuse("task " + n + " has no Run to send back");
  // The new circuit is derived from the one the last Run used. None comes back when that one has
  // no coding session or no checks, and the Steward is told to file the fix as a task.
  auto circuit = builtin::fixing_checks(task.run->circuit, fix_prompt(c.key, task, i, notes));
  if (!circuit) {
    return refuse("task " + n + " ran on " + in_quotes(task.run->circuit_name) +
                  ", which has no coding session or no checks to send it back to \u2014 file the fix as a task instead "
                  "(a sub-task, if it is one you filed)");
  }
  const std::string round = std::to_string(used + 1);
  const std::int64_t now = now_millis();
  // The comment is written before the park is lifted. If it fails, the park stays and no Run is
  // started, so a member does not go back without the notes on its thread.
  CV_TRY_VOID(comment(c.conn, c.actor, task.id,
                      "Sent back by the Steward of " + in_quotes(i.name) + " to fix its failing checks (round " + round +
                          " of " + std::to_string(kRoundLimit) + "): " + trim(notes),
                      now));
  CV_TRY_VOID(lift_member_park(c.conn, c.actor, i, now));
  calvorine_machine::mcp::notify_task_id_updated(c.state, c.scope.project_id, task.id);
  // Nothing has to be withdrawn: a Run that is still going was refused above.
  return Resume{"Task " + c.key + "-" + n + " is sent back to its own session to fix its checks (round " + round +
                    " of " + std::to_string(kRoundLimit) +
                    "). The checks run again when it ends, and it merges when they pass.",
                task.id, std::move(*circuit), false};
}

// Sorts the member into one of three situations, which set the prompt's wording, the comment's
// suffix and whether a review is withdrawn. BeforeReview has a Run waiting on a person, HandedOver
// is in review with no Run going, and Stopped is a member with changes requested or needing
// attention.
std::expected<Resume, StoreError> send_back_tool(const Call& c) {
  const Initiative& i = c.initiative;
  const Task task = CV_TRY(named_task(c.conn, CV_TRY(machine_tools::arg_str(c.arguments, "task_id"))));
  const std::string notes = CV_TRY(machine_tools::arg_str(c.arguments, "notes"));
  const std::string n = number_of(task);
  if (!initiative::is_member(i, task)) return refuse("task " + n + " is not in " + in_quotes(i.name));
  SendBackCase situation = SendBackCase::Stopped;
  const bool session_running = task.session && task.session->running;
  if (task.run && task.run->is_running()) {
    const bool coding = task.run->running_step_of_kind("agent_session") != nullptr;
    // A Run that is going is accepted only when it waits on a person. The other two tests are
    // still needed, because a coding step or a session can be active next to the waiting step.
    if (coding || session_running || task.run->running_step_of_kind("wait_for_user") == nullptr) {
      return refuse("task " + n + " is being worked right now (" +
                    in_quotes(task.run->current_step_name().value_or("its run")) +
                    ") \u2014 comment on it, or wait for it to stop or reach review");
    }
    situation = SendBackCase::BeforeReview;
  } else {
    // No Run is going at this point, but a session can be running without one.
    if (session_running) {
      return refuse("task " + n + " has an agent working it right now \u2014 comment on it, or wait for it to finish");
    }
    const bool failing = std::any_of(task.checks.begin(), task.checks.end(), check_failed);
    // Failing checks are left to `fix_checks`, because its prompt carries the output of the checks
    // and the one built here does not.
    if (task.state == TaskState::NeedsAttention && failing) {
      return refuse("task " + n +
                    " stopped on failing checks \u2014 send it back with `fix_checks`, which hands its session what "
                    "failed");
    }
    if (task.state == TaskState::InReview) {
      situation = SendBackCase::HandedOver;
    } else if (task.state != TaskState::ChangesRequested && task.state != TaskState::NeedsAttention) {
      return refuse("task " + n + " is " + std::string(to_string(task.state)) +
                    " with no run waiting on a review, so there is no session to send it back to");
    }
  }
  // Only this situation has a Run that must be cancelled, so only here does it matter which
  // machine drives it.
  if (situation == SendBackCase::BeforeReview) {
    const std::string here = CV_TRY(events::ensure_replica_id(c.conn));
    // A Run with no recorded starter is let through; one started by another replica is refused
    // before anything is written.
    if (!task.run->started_by.empty() && task.run->started_by != here) {
      return refuse("task " + n +
                    "'s run is driven by another machine, so it cannot be sent back from here \u2014 comment on it "
                    "instead");
    }
  }
  // Counted apart from the fix rounds, with a predicate of its own, so rounds of `fix_checks` are
  // not what this limit asks about.
  const std::uint32_t used = send_backs(c.conn, task.id);
  if (used >= kRoundLimit) {
    return refuse("task " + n + " has been sent back " + std::to_string(used) +
                  " times already \u2014 that is a person's to look at now: say what you see in your Log, with the "
                  "question in `waiting_on`");
  }
  if (!task.run) return refuse("task " + n + " has no Run to send back");
  // Only a coding session is needed here, where the circuit for `fix_checks` needs checks as well.
  auto circuit = builtin::sending_back(task.run->circuit, send_back_prompt(c.key, task, i, notes, situation));
  if (!circuit) {
    return refuse("task " + n + " ran on " + in_quotes(task.run->circuit_name) +
                  ", which has no coding session to send it back to \u2014 file the change as a task instead (a "
                  "sub-task, if it is one you filed)");
  }
  // The suffix tells readers of the thread how far the work had come. Stopped adds none.
  const std::string suffix = situation == SendBackCase::BeforeReview ? " before its review"
                             : situation == SendBackCase::HandedOver ? " before it landed"
                                                                     : "";
  const std::string round = std::to_string(used + 1);
  const std::int64_t now = now_millis();
  CV_TRY_VOID(comment(c.conn, c.actor, task.id,
                      "Sent back to its session by the Steward of " + in_quotes(i.name) + suffix + " (round " + round +
                          " of " + std::to_string(kRoundLimit) + "): " + trim(notes),
                      now));
  CV_TRY_VOID(lift_member_park(c.conn, c.actor, i, now));
  calvorine_machine::mcp::notify_task_id_updated(c.state, c.scope.project_id, task.id);
  // Told to the thread through the Resume, and to the Steward in the answer below.
  const bool withdraw = situation == SendBackCase::BeforeReview;
  return Resume{"Task " + c.key + "-" + n + " is sent back to its own session with your notes (round " + round + " of " +
                    std::to_string(kRoundLimit) + ")." +
                    (withdraw ? " The review it was waiting on is withdrawn and asked again once the change is made."
                              : "") +
                    " The checks run again when it ends.",
                task.id, std::move(*circuit), withdraw};
}

// Records the Steward's own judgement on one criterion. The number, the kind of criterion, the
// outcome and the evidence are all checked before the verdict is written.
Answer verdict_tool(const Call& c) {
  const auto number = integer_arg(c.arguments.find("criterion"));
  // `integer_arg` gives none for a missing value and for one that is not an integer, so both get
  // this answer.
  if (!number) return refuse("missing required argument: criterion");
  const auto [index, criterion] = CV_TRY(criterion_at(c.initiative, number));
  // Verdicts on objective criteria come from running them, so the Steward may not set one by hand.
  if (criterion.objective()) {
    return refuse(
        "that criterion is objective \u2014 Calvorine runs it (ask for a run with `run_criteria`); you judge only the "
        "judged ones");
  }
  const std::string outcome = CV_TRY(machine_tools::arg_str(c.arguments, "outcome"));
  domain::VerdictOutcome verdict;
  if (outcome == "met") {
    // The tool's word `met` is stored as Claimed, while `unmet` is stored under its own name.
    verdict = domain::VerdictOutcome::Claimed;
  } else if (outcome == "unmet") {
    verdict = domain::VerdictOutcome::Unmet;
  } else {
    return refuse("outcome is `met` or `unmet`, not '" + outcome + "'");
  }
  const std::string evidence = CV_TRY(machine_tools::arg_str(c.arguments, "evidence"));
  CV_TRY(initiative::record_criterion_verdict(c.conn, c.actor, c.initiative.id, criterion, verdict, evidence,
                                              std::nullopt, now_millis()));
  return std::string("Verdict recorded.");
}

// The answer, and the one criterion to run when one was picked.
std::expected<std::pair<std::string, std::optional<std::size_t>>, StoreError> criteria_run(const Call& c) {
  // Only checks the request and words the answer. `call` starts the run itself once the connection
  // is closed.
  const Initiative& i = c.initiative;
  std::optional<std::size_t> picked;
  // Without an integer in `criterion` nothing is picked, and the run covers every objective
  // criterion.
  if (const auto number = integer_arg(c.arguments.find("criterion"))) {
    const auto [index, criterion] = CV_TRY(criterion_at(i, number));
    if (!criterion.objective()) {
      return refuse("criterion " + std::to_string(*number) + " is judged \u2014 nothing runs it; judge it with `record_verdict`");
    }
    picked = index;
  }
  // This matters when nothing was picked, since a picked criterion has already proved to be
  // objective.
  if (std::none_of(i.success_criteria.begin(), i.success_criteria.end(),
                   [](const SuccessCriterion& s) { return s.objective(); })) {
    return refuse(
        "the Initiative has no objective criteria \u2014 there is nothing to run; judge the judged ones with "
        "`record_verdict`");
  }
  // While a run is going its verdicts are still to come, so a second one is refused and the
  // Steward is pointed to the results of the first.
  if (calvorine_machine::initiative::is_evaluating(i.id)) {
    return refuse(
        "its criteria are being run right now \u2014 their verdicts are recorded when the run ends; do not start "
        "another");
  }
  // `picked` counts from 0 and the text from 1: the argument 3 is held as 2 and printed as 3
  // again.
  const std::string which = picked ? "Criterion " + std::to_string(*picked + 1) + " is" : "Every objective criterion is";
  return std::pair{which +
                       " being run by Calvorine against the Initiative's work, as Run criteria on its page does; a suite "
                       "can take minutes, so do not wait for it. Each result is recorded as that criterion's verdict, "
                       "which `get_initiative` shows once the run ends. Once every member has landed, the finished run "
                       "wakes you to act on it \u2014 make the Goal Claim if everything is met. Carry on with the rest "
                       "of this Wake, or log it and end.",
                   picked};
}

Answer claim_tool(const Call& c) {
  const Initiative& i = c.initiative;
  const std::string summary = CV_TRY(machine_tools::arg_str(c.arguments, "summary"));
  const std::string changes = CV_TRY(machine_tools::arg_str(c.arguments, "changes_summary"));
  // Text of nothing but blanks counts as empty. The trimming is for this test only; the text is
  // passed on as it was given.
  if (trim(changes).empty()) {
    return refuse("changes_summary is empty \u2014 write the overview of what was done that the person reviewing reads first");
  }
  // One place for each criterion, in the same order, so the evidence lines up by position. With
  // three criteria and evidence for number 2 alone, the first and third places stay empty.
  std::vector<std::string> evidence(i.success_criteria.size());
  if (const json::Value* items = c.arguments.find("evidence"); items != nullptr && items->is_array()) {
    for (const json::Value& item : items->as_array()) {
      const auto number = integer_arg(item.find("criterion"));
      if (!number) return refuse("missing required argument: criterion");
      // One bad number refuses the whole claim. Nothing has been written by then, so the Steward
      // can make the call again.
      const auto [index, criterion] = CV_TRY(criterion_at(i, number));
      const json::Value* text = item.find("evidence");
      // When two items name the same criterion, the later one replaces the earlier. Evidence that
      // is not text leaves the place empty.
      evidence[index] = text != nullptr && text->is_string() ? text->as_string() : std::string();
    }
  }
  CV_TRY(initiative::make_goal_claim(c.conn, c.actor, i.id, summary, evidence, now_millis(), changes));
  return std::string("Goal Claim made. A person answers it: accepting lands the Initiative Branch. Log your Wake and end.");
}

// The member's resume on a thread of its own: a review it waits on withdrawn first (nothing when
// it was answered meanwhile), the run begun on the circuit, then the driver's next step.
void resume_member(App& app, const calvorine_machine::mcp::SessionServices& services, const std::string& project_id,
                   const std::string& initiative_id, const std::string& task_id, const Circuit& circuit,
                   bool withdraw) {
  auto replica = calvorine_lib::replica::of(app);
  auto* steward = replica ? replica->steward() : nullptr;
  // Without a driver there is nothing to park the task with either, so the line on stderr is all
  // that is left.
  if (steward == nullptr) {
    std::fprintf(stderr, "steward: could not send %s back to its session: this machine runs no Steward driver\n",
                 task_id.c_str());
    return;
  }
  // The tool's answer was given long before this, so a failure is shown by parking the task with
  // its reason, where a person can find it.
  const auto failed = [&](const std::string& why) {
    std::fprintf(stderr, "steward: could not send %s back to its session: %s\n", task_id.c_str(), why.c_str());
    steward->park_task(project_id, task_id, "The Steward could not send this back to its session: " + why);
  };
  // Called on the spot, so that a return inside leaves only this block. The change notice and the
  // driver's step below therefore follow a success, a failure and a review answered meanwhile
  // alike.
  [&] {
    // The task is read anew, since it may have moved on between the tool's checks and the start of
    // this thread.
    auto task = steward->member_task(project_id, task_id);
    if (!task) return failed(task.error().display());
    if (withdraw) {
      // The review may have been answered in the meantime. Then the Run is left alone and no new
      // one begins, because the person's answer already decides how the work goes on.
      const bool waits = task->run && task->run->is_running() && task->run->running_step_of_kind("wait_for_user") != nullptr;
      if (!waits) {
        std::fprintf(stderr, "steward: %s's review was answered before it could be sent back\n", task_id.c_str());
        return;
      }
      // The service may not be set, so it is tested before it is called.
      if (!services.cancel_run) return failed("the circuit runner is not ready");
      if (auto cancelled = services.cancel_run(project_id, task_id, "sent back by the Steward before its review");
          !cancelled) {
        return failed(cancelled.error().display());
      }
    }
    // Begun only after the cancelling succeeded, so the new Run is not started next to one that
    // still waits for its review.
    if (auto begun = steward->begin_unattended_run(project_id, task_id, circuit); !begun) {
      return failed(begun.error().display());
    }
  }();
  steward->changed(project_id);
  initiative::drive_initiative(app, project_id, initiative_id);
}

std::mutex g_resumer_mutex;  // guards installed_resumer()
Resumer& installed_resumer() {
  // Allocated once and not freed, so a detached thread that is still running while the process
  // ends does not find it destroyed.
  static auto* r = new Resumer();
  return *r;
}

// Hands the Resume to a thread and returns at once, so the Steward's call does not wait for the
// member's Run to begin. Without an app no thread is started.
void restart(App* app, McpState& state, const std::string& project_id, const std::string& initiative_id, Resume resume) {
  if (app == nullptr) return;
  Resumer resumer;
  {
    std::lock_guard lock(g_resumer_mutex);
    // Copied under the lock and called outside it, so a resume that takes long does not block
    // `set_resumer`.
    resumer = installed_resumer();
  }
  // The services are copied: the thread outlives the call, never the process's tool server.
  std::thread([app, resumer = std::move(resumer), services = state.services(), project_id, initiative_id,
               resume = std::move(resume)] {
    // An installed resumer replaces `resume_member` as a whole, including the withdrawal of the
    // review and the driver's next step.
    if (resumer) return resumer(*app, project_id, initiative_id, resume.task_id, resume.circuit, resume.withdraw);
    resume_member(*app, services, project_id, initiative_id, resume.task_id, resume.circuit, resume.withdraw);
  }).detach();
}

// Runs one criterion, or all the objective ones when `index` is empty, on a thread of its own. The
// ids are captured as copies because the caller's strings may be gone before the run ends.
void run_criteria_later(App* app, const std::string& project_id, const std::string& initiative_id,
                        std::optional<std::size_t> index) {
  if (app == nullptr) return;
  std::thread([app, project_id, initiative_id, index] {
    // The answer has already been returned, so a failure can only be logged.
    if (auto ran = commands::run_initiative_criteria(*app, project_id, initiative_id, index); !ran) {
      std::fprintf(stderr, "steward: could not run the criteria of %s: %s\n", initiative_id.c_str(),
                   ran.error().display().c_str());
    }
  }).detach();
}

}  // namespace

// Gives back the resumer that was installed before, so the caller can restore it later. Installing
// an empty one brings back `resume_member`.
Resumer set_resumer(Resumer resumer) {
  std::lock_guard lock(g_resumer_mutex);
  return std::exchange(installed_resumer(), std::move(resumer));
}

bool handles(std::string_view name) {
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// An empty optional says that the name is none of these tools. A refusal is a filled one that
// holds an error, so the two must not be taken for each other.
std::optional<Answer> call(App* app, McpState& state, const TaskScope& scope, std::string_view name,
                           const json::Value& arguments) {
  if (!handles(name)) return std::nullopt;
  // The connection is closed before any thread starts, so the thread never waits on this call.
  std::optional<Connection> conn;
  {
    auto opened = machine_tools::ledger(state, scope);
    if (!opened) return std::unexpected(std::move(opened).error());
    // Held in an optional so that it can be closed by `reset` in the middle of the function,
    // before a thread starts.
    conn.emplace(std::move(*opened));
  }
  auto found = admitted(*conn, scope, name);
  if (!found) return std::unexpected(std::move(found).error());
  const Initiative initiative = std::move(*found);
  const domain::Actor actor = domain::steward_actor(initiative.id);
  const std::string key = initiatives::project_key(state, scope);
  const Call c{state, scope, *conn, actor, initiative, key, arguments};
  // This tool and the next do all their work within the call and start no thread, so the
  // connection may stay open until the return.
  if (name == "record_verdict") return verdict_tool(c);
  if (name == "claim_goal") return claim_tool(c);
  if (name == "run_criteria") {
    auto run = criteria_run(c);
    if (!run) return std::unexpected(std::move(run).error());
    // From here on the connection that `c` refers to is gone, so `c` must not be used again. What
    // follows needs only the ids and the values in `run`.
    conn.reset();
    run_criteria_later(app, scope.project_id, initiative.id, run->second);
    return std::move(run->first);
  }
  // The other three names have returned by now, so only `fix_checks` and `send_back` are left.
  auto resume = name == "fix_checks" ? fix_checks_tool(c) : send_back_tool(c);
  if (!resume) return std::unexpected(std::move(resume).error());
  conn.reset();
  // Taken out first, because the Resume is moved into `restart` on the next step.
  std::string answer = resume->answer;
  restart(app, state, scope.project_id, initiative.id, std::move(*resume));
  return answer;
}

// Accepts a task id or a number written as `12`, `#12` or `AB-12`. The whole text is tried as an
// id first, and only when that finds nothing is it read as a number.
std::expected<Task, StoreError> named_task(Connection& conn, std::string_view text) {
  const std::string given(text);
  if (auto by_id = events::get_task(conn, given)) return std::move(*by_id);
  // Takes what follows the last dash, or the whole text without one. In `AB-12` the dash is at
  // position 2, so the rest starts at 3 and is `12`.
  std::string tail = given.substr(given.rfind('-') == std::string::npos ? 0 : given.rfind('-') + 1);
  if (!tail.empty() && tail.front() == '#') tail.erase(0, 1);
  std::int64_t number = 0;
  // At most 18 digits are let through. The largest signed 64-bit number has 19, so the conversion
  // below cannot overflow and throw.
  const bool digits = !tail.empty() && tail.size() < 19 &&
                      std::all_of(tail.begin(), tail.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
  if (digits) {
    number = std::stoll(tail);
    auto by_number = events::find_task_by_number(conn, number);
    if (!by_number) return std::unexpected(std::move(by_number).error());
    // A number that no task has falls through to the same refusal as unreadable text, while a
    // ledger error is returned as itself.
    if (*by_number) return std::move(**by_number);
  }
  return refuse("no task '" + given + "' in this project");
}

// Turns the number the Steward uses, which starts at 1, into a position in the list, and gives a
// copy of the criterion with it.
std::expected<std::pair<std::size_t, SuccessCriterion>, StoreError> criterion_at(const Initiative& initiative,
                                                                                  std::optional<std::int64_t> number) {
  if (!number) return refuse("missing required argument: criterion");
  const auto count = static_cast<std::int64_t>(initiative.success_criteria.size());
  // With 4 criteria the numbers 1 to 4 pass, and 4 gives index 3. Without criteria every number is
  // refused. The test comes before the cast, so a negative number cannot become a huge index.
  if (*number < 1 || *number > count) {
    return refuse(in_quotes(initiative.name) + " has " + std::to_string(count) + " criteria; there is no " +
                  std::to_string(*number));
  }
  const auto index = static_cast<std::size_t>(*number - 1);
  return std::pair{index, initiative.success_criteria[index]};
}

// Serves both the limit and the wording: the round about to start is this count plus one.
std::uint32_t check_fixes(Connection& conn, const std::string& task_id) {
  return count_runs(conn, task_id, &builtin::is_check_fix);
}

std::uint32_t send_backs(Connection& conn, const std::string& task_id) {
  return count_runs(conn, task_id, &builtin::is_send_back);
}

// A check without an exit code counts as failed, so one that could not be run keeps the work from
// passing as good.
bool check_failed(const domain::CheckRecord& check) {
  return check.timed_out || !check.exit_code || *check.exit_code != 0;
}

// Writes one failed check for the prompt its session reads: what ran, how it ended, and at most
// the last 30 lines of its output in a fenced block.
std::string check_failure(const domain::CheckRecord& check) {
  const std::string outcome = check.timed_out   ? std::string("timed out")
                              : check.exit_code ? "exit " + std::to_string(*check.exit_code)
                                                : std::string("could not be run");
  std::vector<std::string> lines;
  std::size_t start = 0;
  const std::string& tail = check.output_tail;
  while (start <= tail.size()) {
    const std::size_t end = tail.find('\n', start);
    std::string line = tail.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Output with Windows line ends leaves a carriage return before each break, which is removed
    // here so that it does not count towards the 300 characters.
    if (end != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    // A line break ends a line: nothing after the last one is no line.
    if (end == std::string::npos && line.empty()) break;
    lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const std::size_t first = lines.size() > 30 ? lines.size() - 30 : 0;
  std::string output;
  for (std::size_t k = first; k < lines.size(); ++k) {
    std::string line = calvorine_core::util::cut_chars(lines[k], 300);
    // The line is shorter than before only when it was cut, so the ellipsis marks just the lines
    // that go on.
    if (line.size() < lines[k].size()) line += "\u2026";
    output += (k == first ? "" : "\n") + line;
  }
  // Drops blanks and line breaks at the end, so the closing fence follows the last line that has
  // text.
  while (!output.empty() && (output.back() == ' ' || output.back() == '\n' || output.back() == '\t' ||
                             output.back() == '\r')) {
    output.pop_back();
  }
  return "- `" + check.name + "` in " + check.repo + " (`" + check.command + "`): " + outcome + "\n\n```\n" + output +
         "\n```\n";
}

// Joins the opening, the output of the failing checks, the Steward's notes and the instructions
// into one text. Checks that passed are left out, so the session reads only what it has to fix.
std::string fix_prompt(std::string_view key, const Task& task, const Initiative& initiative, std::string_view notes) {
  std::string failed;
  bool first = true;
  for (const auto& check : task.checks) {
    if (!check_failed(check)) continue;
    // Each block ends with a line break of its own, so one more between two blocks leaves a blank
    // line.
    failed += (first ? "" : "\n") + check_failure(check);
    first = false;
  }
  // The text goes on with a comma straight after the opening, so that constant has to end in the
  // middle of a sentence, without a full stop.
  return std::string(builtin::kCheckFixOpening) + ", so your work on " + std::string(key) + "-" + number_of(task) + " (" +
         in_quotes(task.title) + ") was not merged. The Steward of the initiative " + in_quotes(initiative.name) +
         " sent it back to you to fix. If you need the task's brief again, read it with `get_task`.\n\n## What "
         "failed\n\n" +
         failed + "\n## The Steward's notes\n\n" + trim(notes) +
         "\n\n## What to do\n\nMake these checks pass by fixing the work, not by weakening, skipping or deleting the "
         "checks or the tests they run. Run the failing commands yourself in this worktree to confirm they pass. Then "
         "commit your work and end your turn: the checks run again automatically, and the work merges when they pass. "
         "If they cannot pass for a reason outside this task, say so with `add_comment` before you end.";
}

// Only one sentence depends on the situation: it tells the session how far its work had come. The
// rest is the same for all three.
std::string send_back_prompt(std::string_view key, const Task& task, const Initiative& initiative,
                             std::string_view notes, SendBackCase situation) {
  std::string sentence;
  switch (situation) {
    case SendBackCase::BeforeReview:
      sentence =
          "Your work was waiting for a person to review it before it merged, and the Steward read it first and wants "
          "a change before it goes on.";
      break;
    case SendBackCase::HandedOver:
      sentence =
          "You handed your work over as finished, but it has not landed, and the Steward read it first and wants a "
          "change before it goes on.";
      break;
    case SendBackCase::Stopped:
      // Tested before the attention reason, so a member whose changes a person requested is told
      // that, even if a reason is recorded too.
      if (task.state == TaskState::ChangesRequested) {
        sentence = "A person requested changes on your work, so it was not merged.";
      } else if (task.attention_reason) {
        // The recorded reason ends the sentence just as it stands; no full stop is added.
        sentence = "Your work stopped without merging: " + *task.attention_reason;
      } else {
        sentence = "Your work stopped without merging.";
      }
      break;
  }
  // As in `fix_prompt`, the opening constant is continued by a comma and must not end its
  // sentence.
  return std::string(builtin::kSendBackOpening) + ", on " + std::string(key) + "-" + number_of(task) + " (" +
         in_quotes(task.title) + "), with notes. " + sentence + " The Steward is the agent that works the initiative " +
         in_quotes(initiative.name) +
         " toward its goal. If you need the task's brief again, read it with `get_task`, and read its comments there "
         "too.\n\n## The Steward's notes\n\n" +
         trim(notes) +
         "\n\n## What to do\n\nMake the change the notes ask for in this worktree, run what you need to confirm it "
         "works, commit it, file your Case again with `submit_case` (pass only the fields the change affects, usually "
         "`evidence`; `need` and `approach` stay about the whole task and carry over), and say on the task with "
         "`add_comment` what you changed. Then call `update_status` with 'in_review': the project's checks run again, "
         "and the work goes on to its review or merge as before. If you think a note is wrong, or it cannot be done "
         "within this task, say why with `add_comment`, then hand back what you have with `update_status` "
         "('in_review'), or call `report_needs_attention` if a person has to decide.";
}

}  // namespace calvorine_lib::mcp::steward_checks
