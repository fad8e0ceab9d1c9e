/*
 * Carries one fire of a trigger from request to record: it checks whether the fire may go ahead,
 * finds or makes the task, notes on it where it came from, and begins its run. The record starts
 * out as failed, so an early way out only adds its status and reason, and only a run that began
 * turns it to started. Ledger work goes through separate closures, one after another, so an
 * earlier write stays when a later step fails. That is why a made task whose run cannot begin is
 * parked for a person instead of being taken back.
 */
#include "trigger/fire.h"

#include <iostream>
#include <variant>

#include "circuit/step_kind.h"
#include "domain/actor.h"
#include "domain/event.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/task_fields.h"
#include "agent/session/session_manager.h"
#include "harness/harness.h"
#include "harness/preflight.h"
#include "runner/driver.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "templates/fill.h"
#include "trigger/fire_values.h"

namespace calvorine_machine::trigger::fire {

namespace {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
namespace trig = calvorine_machine::trigger;
using calvorine_core::domain::Actor;
using calvorine_core::domain::Task;
using calvorine_core::domain::TaskState;
using calvorine_core::store::StoreError;
using calvorine_machine::replica::Connection;
using calvorine_machine::replica::Replica;
using calvorine_machine::replica::with_ledger;
template <class T>
using Result = calvorine_core::store::Result<T>;
using ReplicaHandle = std::shared_ptr<Replica>;

TriggerFire refuse(TriggerFire record, trig::FireStatus status, std::string reason) {
  record.status = status;
  record.reason = std::move(reason);
  return record;
}

TriggerFire fresh(const Trigger& trigger, FireCause cause, std::int64_t at) {
  TriggerFire r;
  r.id = calvorine_core::domain::Event::new_id();
  r.trigger_id = trigger.id;
  r.project_id = trigger.project_id;
  r.trigger_name = trigger.name;
  r.cause = cause;
  r.fired_at = at;
  r.slots = 1;
  r.status = trig::FireStatus::Failed;
  return r;
}

Result<Task> read_task(Replica& replica, const std::string& project_id, const std::string& task_id) {
  return with_ledger<Task>(replica, project_id, [&](Connection& c) { return events::get_task(c, task_id); });
}

bool has_agent_steps(const calvorine_core::circuit::Circuit& circuit) {
  using calvorine_core::circuit::StepKind;
  for (const auto* step : circuit.all_steps()) {
    if (step->kind.get_if<StepKind::AgentSession>() != nullptr || step->kind.get_if<StepKind::AgentEval>() != nullptr) {
      return true;
    }
  }
  return false;
}

// The circuit, the agent program when the circuit has agent steps, and the run's start.
Result<void> begin_run(const ReplicaHandle& replica, const FireInput& input, const Task& task) {
  const auto& project_id = input.trigger.project_id;
  // The checks come before begin(), and the first that fails returns its error, so a refused start
  // has not begun a run.
  auto driver = CV_TRY(calvorine_machine::circuit::runner::require_run_driver());
  auto circuit = CV_TRY(driver->resolve_circuit(replica, project_id, task, input.trigger.circuit_id));
  CV_TRY_VOID(driver->ensure_runnable(circuit));
  // The preflight is left out for a circuit without agent steps, so a problem with the agent
  // program cannot hold up a run that does not use it.
  if (has_agent_steps(circuit)) {
    const auto defaults = CV_TRY(replica->agent_defaults(project_id));
    const auto& harness = calvorine_machine::harness::resolve_harness(std::nullopt, task.harness, defaults.harness);
    CV_TRY_VOID(calvorine_machine::harness::preflight_for(harness));
  }
  CV_TRY_VOID(driver->begin(replica, project_id, task.id, false, std::move(circuit), std::nullopt));
  return {};
}

// A task the trigger made whose run cannot begin waits for a person, saying why.
void park(Replica& replica, const FireInput& input, const std::string& task_id, const std::string& reason) {
  payload::StateChanged moved;
  moved.state = TaskState::NeedsAttention;
  // The reason continues the sentence, so it has to start with a verb: "couldn't start it: no
  // circuit" reads as "made this task but couldn't start it: no circuit".
  moved.reason = "The Trigger \"" + input.trigger.name + "\" made this task but " + reason;
  auto parked = with_ledger<bool>(replica, input.trigger.project_id, [&](Connection& c) -> Result<bool> {
    CV_TRY_VOID(events::append_event(c, task_id, Actor::system(), moved, input.fired_at));
    return true;
  });
  if (!parked) std::cerr << "trigger: could not park task " << task_id << ": " << parked.error().display() << "\n";
}

struct Standing {
  Task task;
  std::string replica_id;
};

}  // namespace

// Exactly 120,000 ms late with one slot is still on time; 120,001 ms, or two slots with no delay
// at all, is late. provenance() repeats this test for its sentence, so the two have to change
// together.
bool is_late(const trig::schedule::Due& due) { return due.late_by > 120'000 || due.slots >= 2; }

TriggerFire paused(const Trigger& trigger, FireCause cause, std::int64_t at) {
  return refuse(fresh(trigger, cause, at), trig::FireStatus::Skipped, "Triggers are paused");
}

TriggerFire fire(const ReplicaHandle& replica, const FireInput& input) {
  const Trigger& trigger = input.trigger;
  const std::string& project_id = trigger.project_id;
  TriggerFire record = fresh(trigger, input.cause, input.fired_at);
  if (input.due) {
    record.slot = input.due->slot;
    record.slots = input.due->slots;
    // A delay within the limit is left out of the record, so late_by is set just on fires that
    // is_late() calls late.
    if (is_late(*input.due)) record.late_by = input.due->late_by;
  }
  std::string key;
  if (auto project = replica->project(project_id)) key = project->key;
  const auto reference = [&](const Task& t) { return key + "-" + std::to_string(t.number); };

  const auto* make_target = std::get_if<trig::TriggerTarget::MakeTask>(&trigger.target.v);
  if (input.last_task) {
    // A last task that cannot be read does not hold the fire back; the checks below decide.
    if (auto last = read_task(*replica, project_id, *input.last_task)) {
      // allow_overlap counts only for a trigger that makes tasks: a second task can run beside the
      // first, but a standing task cannot run twice, so its fire is skipped whatever the flag
      // says.
      if (last->run && last->run->is_running() && (make_target == nullptr || !trigger.allow_overlap)) {
        return refuse(std::move(record), trig::FireStatus::Skipped,
                      reference(*last) + " from the last fire is still running");
      }
    }
  }

  Task task;
  if (const auto* start = std::get_if<trig::TriggerTarget::StartTask>(&trigger.target.v)) {
    auto standing = with_ledger<Standing>(*replica, project_id, [&](Connection& c) -> Result<Standing> {
      auto t = CV_TRY(events::get_task(c, start->task_id));
      auto me = CV_TRY(events::ensure_replica_id(c));
      return Standing{std::move(t), std::move(me)};
    });
    if (!standing) return refuse(std::move(record), trig::FireStatus::Failed, "the Task it starts no longer exists");
    const Task& t = standing->task;
    if (t.state == TaskState::Done || t.state == TaskState::Canceled) {
      return refuse(std::move(record), trig::FireStatus::Failed,
                    reference(t) + " is " + (t.state == TaskState::Done ? "Done" : "Canceled") +
                        " \u2014 a Trigger starts a standing Task again, not a finished one");
    }
    const auto* sessions = replica->sessions();
    // This also catches work that no fire of this trigger began, which the last_task check above
    // cannot see. sessions() may give null, hence the test before is_running().
    if ((t.run && t.run->is_running()) || (sessions != nullptr && sessions->is_running(t.id))) {
      return refuse(std::move(record), trig::FireStatus::Skipped, reference(t) + " is still running");
    }
    if (t.claimed_elsewhere(standing->replica_id) != nullptr) {
      return refuse(std::move(record), trig::FireStatus::Failed,
                    "another machine holds " + reference(t) + ", so this one won't start it");
    }
    task = standing->task;
  } else {
    if (!input.template_) {
      return refuse(std::move(record), trig::FireStatus::Failed, "the template it makes Tasks from has been deleted");
    }
    // Every argument is filled from the fire's values once; what it then says is never read again.
    calvorine_core::json::StringMap arguments;
    // Stored arguments go first and fire-time ones second, so a name in both ends with the
    // fire-time text: a stored branch "main" and a fire-time branch "dev" leave "dev".
    for (const auto& [name, value] : trigger.arguments) arguments[name] = calvorine_core::templates::interpolate(value, input.values);
    for (const auto& [name, value] : input.arguments) arguments[name] = calvorine_core::templates::interpolate(value, input.values);
    record.values = input.values;
    for (auto& [name, value] : calvorine_core::templates::resolve(*input.template_, arguments)) record.values[name] = std::move(value);
    auto made = with_ledger<Task>(*replica, project_id, [&](Connection& c) -> Result<Task> {
      const auto id = CV_TRY(calvorine_core::templates::create_task_from_with(c, *input.template_, arguments, input.values, std::nullopt,
                                                             input.repo_paths, input.provisional, input.fired_at));
      return events::get_task(c, id);
    });
    if (!made) return refuse(std::move(record), trig::FireStatus::Failed, "couldn't make the Task: " + made.error().display());
    task = std::move(*made);
  }

  // Filled before the run is tried, so a fire that fails from here on still points at its task.
  record.task_id = task.id;
  record.task_number = task.number;
  record.task_title = task.title;

  // The sentence goes on the task before its run is tried, so a task that cannot start still says where it came from.
  payload::CommentAdded comment;
  comment.comment_id = calvorine_core::domain::Event::new_id();
  // A comment that cannot be written does not stop the run: the result of the append below is
  // dropped.
  comment.body = trig::provenance(trigger, input.cause, input.due);
  (void)with_ledger<bool>(*replica, project_id, [&](Connection& c) -> Result<bool> {
    CV_TRY_VOID(events::append_event(c, task.id, Actor::system(), comment, input.fired_at));
    return true;
  });

  if (auto begun = begin_run(replica, input, task); begun) {
    record.status = trig::FireStatus::Started;
  } else {
    record.reason = "couldn't start it: " + begun.error().display();
    // Only a task made by this fire is parked; a standing task keeps its state, and the record
    // alone tells of the failed start.
    if (make_target != nullptr) park(*replica, input, task.id, *record.reason);
  }
  // Told in both outcomes, as the task may have gained a comment or a new state even when its run
  // did not begin.
  replica->task_updated(project_id, task.id);
  replica->local_change(project_id);
  return record;
}

}  // namespace calvorine_machine::trigger::fire
