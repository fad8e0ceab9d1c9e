// Choosing a task's circuit, beginning a run, ending and cancelling it.
#include <cstdio>
#include <iostream>

#include "agent/session/headless.h"
#include "agent/session/session_manager.h"
#include "circuit/tree/inline.h"
#include "circuit_engine/tree/validate.h"
#include "domain/event.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "runner/circuit_runner.h"
#include "runner/claims.h"
#include "runner/handoff.h"
#include "runner/review_lane.h"
#include "circuit/builtin.h"
#include "store/settings.h"
#include "util/text.h"

namespace calvorine_machine::circuit::runner {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::TaskState;

namespace {

// Chooses the circuit a task runs, records the start of a run in the project's ledger, and later
// ends or cancels that run. Both begin and start inline the circuits a tree uses, commit the claim
// together with RunStarted, then call tick and return the task as it reads afterwards. end_run is
// the shared ending: it writes RunFinished and releases the claim in one ledger call. cancel
// builds on it and also stops nested work, the agent session and headless agents, revoking their
// tokens. Errors and refusals travel back as unexpected results, so callers must check each one.
constexpr std::string_view kNotShared = "circuits aren't shared between members";
constexpr std::string_view kBuiltinDefault = "builtin:default";

enum class Source { Caller, Task, Project };

// One possible choice of circuit and where it came from, which decides the wording if it is
// missing. default_name is filled only for a project default whose shared record carries the same
// id.
struct Candidate {
  std::string id;
  Source source;
  std::optional<std::string> default_name;
};

// The caller and task cases return inside the switch, while the project case breaks out to the
// longer text below it. With default_name set to Review the text says circuit "Review"; without a
// name it shows the id in parentheses.
std::string missing_refusal(const Candidate& c) {
  switch (c.source) {
    case Source::Caller:
      return texts::fill("that circuit ({}) isn't on this machine — {}.", {c.id, std::string(kNotShared)});
    case Source::Task:
      return texts::fill(
          "this task is set to run a circuit this machine doesn't have ({}) — {}. Pick one you have in the task's "
          "properties, or clear the choice to use the project's default.",
          {c.id, std::string(kNotShared)});
    case Source::Project:
      break;
  }
  const std::string named = c.default_name ? "\"" + *c.default_name + "\"" : "(" + c.id + ")";
  return texts::fill(
      "this project's default circuit {} isn't on this machine — {}. Recreate it here, or choose a different default "
      "in the project's settings. Starting anyway would quietly run a different graph.",
      {named, std::string(kNotShared)});
}

// Searches the built-ins in order and returns a copy of the first whose id matches, or nothing.
// Having no match is not an error here, so each caller decides what it means.
std::optional<Circuit> builtin_by_id(std::string_view id) {
  for (auto& c : calvorine_core::circuit::builtin::all()) {
    if (c.id == id) return c;
  }
  return std::nullopt;
}

}  // namespace

// Candidates are tried in the order caller, task, project default. The first one that can be read
// settles the matter: if it isn't stored the start is refused, and a lower choice is not tried in
// its place. Only a read error moves on to the next candidate. For example, a requested circuit
// that can't be read gives way to the task's own, but a requested circuit that is absent ends in a
// refusal.
Result<Circuit> resolve_circuit(Replica& replica, const std::string& project_id, const Task& task,
                                const std::optional<std::string>& requested) {
  std::vector<Candidate> candidates;
  if (requested) candidates.push_back({*requested, Source::Caller, std::nullopt});
  if (task.circuit_id) candidates.push_back({*task.circuit_id, Source::Task, std::nullopt});
  auto project_default = replica.default_circuit_id(project_id);
  // The project default is read before any candidate is tried, so a failure here ends the call
  // even when the caller named a circuit.
  if (!project_default) return std::unexpected(std::move(project_default).error());
  if (*project_default) {
    Candidate c{**project_default, Source::Project, std::nullopt};
    auto shared = ledger<std::optional<calvorine_core::domain::DefaultCircuitRef>>(
        replica, project_id, [](Connection& conn) { return events::default_circuit(conn); });
    // The shared name is used only when it belongs to the id this replica holds as default;
    // otherwise the message would name a different circuit. A failed ledger read is ignored,
    // because the name serves only the refusal text and the id can stand in for it.
    if (shared && *shared && (*shared)->circuit_id == c.id) c.default_name = (*shared)->name;
    candidates.push_back(std::move(c));
  }
  for (const auto& c : candidates) {
    auto stored = replica.stored_circuit(c.id);
    // Two layers are unpacked here: an error means the read itself failed, and an empty optional
    // after a good read means the circuit isn't stored.
    if (!stored) {
      std::cerr << "circuit " << c.id << " could not be read (" << stored.error().display() << "); falling back\n";
      continue;
    }
    if (!*stored) return std::unexpected(refusal(missing_refusal(c)));
    return inline_used_circuits(replica, **stored);
  }
  // Reached when there were no candidates or when each of them failed to read.
  auto fallback = builtin_by_id(kBuiltinDefault);
  if (!fallback) return std::unexpected(refusal("the built-in default circuit is not part of this build"));
  return *fallback;
}

// Replaces the circuits a tree refers to with their contents, so the run records one
// self-contained graph. A circuit that isn't a tree is returned unchanged. The lookup passed to
// the inliner also notes what it couldn't find, which lets the refusal name the absent circuit.
Result<Circuit> inline_used_circuits(Replica& replica, const Circuit& circuit) {
  if (!circuit.is_tree()) return circuit;
  std::optional<std::string> missing;
  auto lookup = [&](const std::string& id) -> std::optional<Circuit> {
    auto stored = replica.stored_circuit(id);
    if (!stored) std::cerr << "circuit " << id << " could not be read (" << stored.error().display() << ")\n";
    // A stored circuit wins over a built-in with the same id. One that can't be read is logged and
    // then treated as absent, unless a built-in matches.
    if (stored && *stored) return **stored;
    if (auto b = builtin_by_id(id)) return b;
    // Only the first id not found is kept. If "a" and then "b" fail to resolve, the refusal names
    // "a".
    if (!missing) missing = id;
    return std::nullopt;
  };
  auto inlined = calvorine_core::circuit::tree::inline_circuit(circuit, lookup);
  if (inlined) return std::move(*inlined);
  // A missing circuit is reported ahead of the inliner's own error, since the person can act on it
  // directly. Other failures pass on the inliner's text.
  if (missing) {
    return std::unexpected(refusal(texts::fill(
        "the circuit \"{}\" uses a circuit that isn't on this machine ({}) — circuits aren't shared between members. "
        "Recreate it here, or change the step that uses it.",
        {circuit.name, *missing})));
  }
  return std::unexpected(refusal(texts::fill("the circuit \"{}\" can't be run — {}.", {circuit.name, inlined.error()})));
}

// Gathers the messages of all blocking issues into one refusal, so a person sees them together.
// Two blocking issues "A" and "B" read as "A; B", while issues that don't block are passed over
// and can't stop a run.
Result<void> ensure_runnable(const Circuit& circuit, const calvorine_core::circuit_engine::HarnessCatalog& catalog) {
  std::string joined;
  for (const auto& issue : calvorine_core::circuit_engine::tree::validate(circuit, catalog, nullptr)) {
    if (!issue.blocking) continue;
    if (!joined.empty()) joined += "; ";
    joined += issue.message;
  }
  if (joined.empty()) return {};
  return std::unexpected(refusal(texts::fill("the circuit \"{}\" can't be run yet — {}", {circuit.name, joined})));
}

// Starts a run and also moves the task to Planning or InProgress and gives it an assignee when it
// has none. Inlining happens before the ledger is touched, so a circuit that can't be inlined
// leaves the task as it was.
Result<Task> begin(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                   bool plan_first, const Circuit& circuit, const std::optional<std::string>& started_by) {
  auto inlined = inline_used_circuits(*replica, circuit);
  if (!inlined) return std::unexpected(std::move(inlined).error());
  const auto label = replica->replica_label();
  const auto at = now_millis(*replica);
  const auto run_id = calvorine_core::domain::Event::new_id();
  // The state, the starter, the claim and the run's start are one commit: a start is on the way to
  // the agent's first output, and each commit is a sync of its own.
  auto began = ledger<void>(*replica, project_id, [&](Connection& c) -> Result<void> {
    // The appends below belong to this group and count only once commit is reached, so a failure
    // in any of them must return before that call.
    auto group = events::AppendGroup::begin(c);
    if (!group) return std::unexpected(std::move(group).error());
    const auto state = plan_first ? TaskState::Planning : TaskState::InProgress;
    CV_TRY_VOID(append(c, task_id, payload::StateChanged{state, std::nullopt}, at));
    CV_TRY_VOID(assign_to_starter(c, task_id, started_by, at));
    // The clock is read again, so the claim and RunStarted share one time of their own, while the
    // state and assignee changes keep the earlier one.
    const auto started_at = now_millis(*replica);
    CV_TRY_VOID(claims::claim(c, task_id, label, started_at));
    CV_TRY_VOID(append(c, task_id, payload::RunStarted{run_id, inlined->id, *inlined}, started_at));
    return group->commit();
  });
  if (!began) return std::unexpected(std::move(began).error());
  // The tick needs the committed run to work on, so it comes after the ledger call. An error from
  // it or from the final read reaches the caller with the start already recorded.
  auto ticked = tick(replica, project_id, task_id);
  if (!ticked) return std::unexpected(std::move(ticked).error());
  return read_task(*replica, project_id, task_id);
}

// Begins a run without changing the task's state or assignee; apart from that it follows the same
// path as begin. The claim and RunStarted carry the same time.
Result<Task> start(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                   const Circuit& circuit) {
  auto inlined = inline_used_circuits(*replica, circuit);
  if (!inlined) return std::unexpected(std::move(inlined).error());
  const auto at = now_millis(*replica);
  const auto run_id = calvorine_core::domain::Event::new_id();
  const auto label = replica->replica_label();
  auto started = ledger<void>(*replica, project_id, [&](Connection& c) -> Result<void> {
    // The claim comes first, so a claim that fails returns before RunStarted is appended.
    CV_TRY_VOID(claims::claim(c, task_id, label, at));
    return append(c, task_id, payload::RunStarted{run_id, inlined->id, *inlined}, at);
  });
  if (!started) return std::unexpected(std::move(started).error());
  auto ticked = tick(replica, project_id, task_id);
  if (!ticked) return std::unexpected(std::move(ticked).error());
  return read_task(*replica, project_id, task_id);
}

// Takes the caller's open connection, so the change joins the group begin has opened. An existing
// assignee is kept. Otherwise started_by wins if it isn't blank, then the signed-in user; with
// neither, no event is written. For example, a started_by of two spaces with "u7" signed in
// assigns "u7".
Result<void> assign_to_starter(Connection& c, const std::string& task_id, const std::optional<std::string>& started_by,
                               std::int64_t at) {
  auto task = events::get_task(c, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  if (task->assignee) return {};
  auto signed_in = events::author_user_id(c);
  if (!signed_in) return std::unexpected(std::move(signed_in).error());
  std::optional<std::string> who;
  if (started_by) {
    auto trimmed = calvorine_core::util::trim(*started_by);
    if (!trimmed.empty()) who = std::string(trimmed);
  }
  if (!who && *signed_in) {
    auto trimmed = calvorine_core::util::trim(**signed_in);
    if (!trimmed.empty()) who = std::string(trimmed);
  }
  if (!who) return {};
  return append(c, task_id, payload::AssigneeChanged{who}, at);
}

// Returns true when this call ended a run and false when none was running, which is not an error.
// cancel relies on that difference to decide whether there is anything further to stop.
Result<bool> end_run(Replica& replica, const std::string& project_id, const std::string& task_id, bool failed,
                     const std::string& reason) {
  auto task = read_task(replica, project_id, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  if (!task->run || !task->run->is_running()) return false;
  const auto run_id = task->run->run_id;
  const auto at = now_millis(replica);
  auto ended = ledger<void>(replica, project_id, [&](Connection& c) -> Result<void> {
    const auto outcome = failed ? calvorine_core::circuit::RunOutcome::Failure : calvorine_core::circuit::RunOutcome::Success;
    CV_TRY_VOID(append(c, task_id, payload::RunFinished{run_id, outcome, reason}, at));
    // Released in the same ledger call as RunFinished, so the end of the run and the giving up of
    // its claim are handled together.
    auto released = claims::release(c, task_id, reason, at);
    if (!released) return std::unexpected(std::move(released).error());
    return {};
  });
  if (!ended) return std::unexpected(std::move(ended).error());
  return true;
}

// Ends the run with the Success outcome, unlike cancel, which records Failure. It stops no session
// and no agents.
Result<bool> end_early(Replica& replica, const std::string& project_id, const std::string& task_id,
                       const std::string& reason) {
  return end_run(replica, project_id, task_id, false, reason);
}

// Nested work is cancelled first, even when this task has no running run. The run is then recorded
// as failed before its agents are stopped. If end_run found nothing to end, the steps after it are
// skipped.
Result<void> cancel(Replica& replica, const std::string& project_id, const std::string& task_id,
                    const std::string& reason) {
  replica.cancel_subgraph(project_id, task_id);
  auto ended = end_run(replica, project_id, task_id, true, reason);
  if (!ended) return std::unexpected(std::move(ended).error());
  if (!*ended) return {};
  auto stopped = stop_agent_session(replica, project_id, task_id, reason);
  if (!stopped) return stopped;
  auto* headless = replica.headless();
  // Does nothing when there is no headless manager. Otherwise it stops this task's agents of one
  // kind and revokes the tokens that the stop hands back.
  auto stop_kind = [&](const char* kind) {
    if (headless == nullptr) return;
    for (const auto& token : headless->stop(task_id, kind).tokens) replica.revoke_token(token);
  };
  stop_kind("eval");
  // Pending requests hold tokens apart from those of the headless agents, so these loops revoke
  // them even when headless() is null.
  for (const auto& token : replica.runner().take_pending_task(PendingKind::CreateTask, task_id)) {
    replica.revoke_token(token);
  }
  stop_kind("fill");
  for (const auto& token : replica.runner().take_pending_task(PendingKind::Ask, task_id)) replica.revoke_token(token);
  stop_kind("ask_agent");
  for (const auto& token : replica.runner().take_pending_task(PendingKind::Propose, task_id)) {
    replica.revoke_token(token);
  }
  stop_kind("propose_tasks");
  return {};
}

// Sends the cancel to the lane it is meant for. The review lane has its own cancel, and cancelling
// it does not go through end_run here.
Result<void> cancel_lane(Replica& replica, const std::string& project_id, const std::string& task_id, bool review,
                         const std::string& reason) {
  if (review) return review_lane::cancel_locked(replica, project_id, task_id, reason);
  return cancel(replica, project_id, task_id, reason);
}

// The standby is closed before the running check, so it goes even when no session is active.
// Having no session manager or no running session counts as success.
Result<void> stop_agent_session(Replica& replica, const std::string& project_id, const std::string& task_id,
                                const std::string& reason) {
  session::close_standby(replica, project_id, task_id);
  auto* sessions = replica.sessions();
  if (sessions == nullptr || !sessions->is_running(task_id)) return {};
  auto killed = sessions->kill(task_id);
  // A failed kill still revokes the task's tokens and returns success, but no SessionStopped is
  // written because there is no session id to put in it.
  if (!killed) {
    replica.revoke_task(task_id);
    return {};
  }
  // The span is finalized before the event is appended, because the event carries the cursor this
  // returns.
  auto cursor = replica.finalize_span(project_id, task_id, *killed);
  auto recorded = ledger<void>(replica, project_id, [&](Connection& c) {
    return append(c, task_id, payload::SessionStopped{*killed, reason, cursor}, now_millis(replica));
  });
  if (!recorded) return recorded;
  replica.revoke_task(task_id);
  return {};
}

// Returns a copy of the step, so the result stays valid after the task it came from is gone. A
// task without a running run gives nothing.
std::optional<StepRun> running_step_of_kind(const Task& task, std::string_view kind) {
  if (!task.run || !task.run->is_running()) return std::nullopt;
  const auto* step = task.run->running_step_of_kind(kind);
  if (step == nullptr) return std::nullopt;
  return *step;
}

}  // namespace calvorine_machine::circuit::runner
