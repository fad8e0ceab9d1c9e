/*
 * Brings the causes of a fire together: a person's click, the schedule, a finished action run and
 * a Run now request from the project's shared ledger. They all go through fire_by_id, which
 * reloads the trigger, fires it and hands the record to keep, where it is stored and announced.
 * The scheduler thread runs tick, whose hooks answer waiting requests, publish boards and fire due
 * triggers. Two process-wide locks put fires and answers in single file, and an answer takes its
 * own lock before the one for firing.
 */
#include "triggers/service.h"

#include <iostream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "state/common.h"
#include "lib/replica.h"
#include "shell/shell.h"
#include "registry/members.h"
#include "registry/projects.h"
#include "registry/registry.h"
#include "trigger/companion.h"
#include "triggers/commands.h"
#include "triggers/fire.h"
#include "triggers/publishing.h"
#include "triggers/registry_ops.h"
#include "util/log.h"

namespace calvorine_lib::triggers {

namespace {

namespace trig = calvorine_machine::trigger;
namespace json = calvorine_core::json;
using calvorine_core::store::StoreError;

// Not recursive, so nothing that fire_by_id calls may fire another trigger on the same thread.
// Order of locks: HONOURING, FIRING, then a task's start lock.
std::mutex FIRING;      // one fire at a time in the process
std::mutex HONOURING;   // one "Run now" answer at a time

Emit emitter(App& app) {
  // The returned function keeps a reference to `app`, which must outlive it.
  return [&app](const std::string& event, const json::Value& payload) { app.shell().emit_all(event, payload); };
}

json::Value ids(const std::string& project_id, const std::string& trigger_id) {
  json::Object o;
  o.emplace_back("projectId", json::Value(project_id));
  o.emplace_back("triggerId", json::Value(trigger_id));
  return json::Value::object(std::move(o));
}

// Whether the request's author is a current member of the project's cloud project.
Result<bool> current_member(commands::AppState& state, const std::string& project_id,
                            const std::optional<std::string>& user_id) {
  // A request that names no user is refused without a lookup, as is one for a project with no
  // cloud binding.
  if (!user_id || user_id->empty()) return false;
  return state.with_registry([&](store::Registry& reg) -> Result<bool> {
    const auto binding = CV_TRY(store::registry::get_cloud_binding(reg.connection(), project_id));
    if (!binding) return false;
    const auto member = CV_TRY(store::members::resolve(reg.connection(), binding->first, *user_id));
    // The registry can still know someone who has left, so being known is not enough.
    return member.known && !member.former;
  });
}

}  // namespace

void notify(App& app, const std::string& project_id) { notify(emitter(app), project_id); }

Result<void> keep(App& app, commands::AppState& state, const TriggerFire& fire) {
  // Stored before it is announced, so a listener that reloads on the event finds the new fire. If
  // storing fails, no event goes out.
  CV_TRY_VOID(keep_fire(state, fire));
  if (fire.status != trig::FireStatus::Started) {
    calvorine_core::util::log_line("trigger \"" + fire.trigger_name + "\" " + std::string(to_string(fire.status)) +
                                   ": " + fire.reason.value_or(""));
  }
  app.shell().emit_all("triggers://fired", ids(fire.project_id, fire.trigger_id));
  notify(app, fire.project_id);
  return {};
}

// `arguments` go to the fire as given, while `values` are laid over the clock values. `due` is set
// for a scheduled fire and empty for the other causes. A paused trigger or a missing project
// yields a kept record; a trigger that no longer exists yields an error and leaves no record.
Result<TriggerFire> fire_by_id(App& app, commands::AppState& state, const std::string& trigger_id, FireCause cause,
                               const json::StringMap& arguments, const json::StringMap& values,
                               const std::optional<trig::schedule::Due>& due) {
  // Held until the record is kept, so of two quick fires the second sees the task the first one
  // started as the last task.
  std::lock_guard firing(FIRING);
  auto stored = CV_TRY(trigger(state, trigger_id));
  if (!stored) return std::unexpected(StoreError::other("that trigger no longer exists"));
  const trig::Trigger& t = stored->trigger;
  const std::int64_t now = commands::now_millis();

  // Manual fires go ahead during a pause. A companion's request is not stopped here either,
  // because honor_trigger_run_request checks the pause first and answers with a refusal.
  if (cause == FireCause::Schedule || cause == FireCause::Action) {
    if (CV_TRY(triggers_paused(state))) {
      auto record = fire::paused(t, cause, now);
      CV_TRY_VOID(keep(app, state, record));
      return record;
    }
  }
  // Stays empty both for a standing task and for a template that was deleted; the fire receives it
  // either way.
  std::optional<store::templates::TaskTemplate> tmpl;
  if (const auto* make = std::get_if<trig::TriggerTarget::MakeTask>(&t.target.v)) {
    tmpl = CV_TRY(make_task_template(state, make->template_id));
  }
  auto project = state.with_registry(
      [&](store::Registry& reg) { return store::registry::get_project(reg.connection(), t.project_id); });
  if (!project) {
    // Only a project that is gone says so; a registry that could not answer is an error like any other.
    if (project.error().kind() != StoreError::Kind::ProjectNotFound) return std::unexpected(std::move(project).error());
    // The paused record serves as a filled-in start; its status and reason are replaced below.
    auto record = fire::paused(t, cause, now);
    record.status = trig::FireStatus::Failed;
    record.reason = "its Project is no longer on this machine";
    CV_TRY_VOID(keep(app, state, record));
    return record;
  }
  const auto last = CV_TRY(last_started_task(state, t.id));

  const auto zone = trig::time_zone_of(t, trig::system_time_zone());
  // A scheduled fire takes its clock values from the slot, not from the moment it runs: a 09:00
  // slot fired at 09:03 gives the values of 09:00, while `fired_at` stays 09:03.
  auto fire_values = trig::clock_values(t.name, due ? due->slot : now, zone);
  for (const auto& [name, value] : values) fire_values[name] = value;

  // Declared before the lock on it, so it is destroyed after that lock and the mutex still exists
  // when it is released. The lock covers the fire and the keeping of its record, and is taken only
  // for a standing task.
  std::shared_ptr<std::mutex> start_lock;
  std::unique_lock<std::mutex> started;
  if (const auto* start = std::get_if<trig::TriggerTarget::StartTask>(&t.target.v)) {
    start_lock = state.start_lock(start->task_id);
    started = std::unique_lock(*start_lock);
  }
  fire::FireInput input;
  input.due = due;
  input.last_task = last;
  input.repo_paths = project->repo_paths;
  input.trigger = t;
  input.values = std::move(fire_values);
  input.arguments = arguments;
  input.template_ = std::move(tmpl);
  input.fired_at = now;
  input.provisional = project->is_cloud;
  input.cause = cause;
  auto record = fire::fire(replica::of(app), input);
  CV_TRY_VOID(keep(app, state, record));
  if (record.task_id) commands::notify_local_change(t.project_id);
  return record;
}

Result<TriggerFire> run_trigger_now(App& app, const std::string& trigger_id,
                                    const std::optional<json::StringMap>& arguments) {
  return fire_by_id(app, app.state(), trigger_id, FireCause::Manual, arguments.value_or(json::StringMap{}), {},
                    std::nullopt);
}

trig::ActionRunFacts facts_of(const store::actions::ActionRun& run) {
  trig::ActionRunFacts f;
  f.run_id = run.id;
  f.action_id = run.action_id;
  f.action_name = run.action_name;
  f.commit = run.commit;
  f.branch = run.branch;
  f.exit_code = run.exit_code;
  f.timed_out = run.timed_out;
  f.stopped = run.stopped;
  // Exit code 0 alone is not success: a run that ended with 0 but timed out or was stopped has not
  // succeeded, nor has one without an exit code.
  f.succeeded = run.finished_at && run.exit_code && *run.exit_code == 0 && !run.timed_out && !run.stopped;
  return f;
}

// Exit code 1 fires triggers set to Failure or Either. A stopped run fires Either alone, although
// it did not succeed, so it is not taken for a failure.
bool fires_on(const trig::ActionRunFacts& facts, trig::ActionOutcome on) {
  if (on == trig::ActionOutcome::Either) return true;
  if (facts.stopped) return false;
  return facts.succeeded ? on == trig::ActionOutcome::Success : on == trig::ActionOutcome::Failure;
}

void fire_action_triggers(App& app, const std::string& project_id, const trig::ActionRunFacts& facts) {
  auto& state = app.state();
  auto stored = project_triggers(state, project_id);
  if (!stored) return;
  for (const auto& s : *stored) {
    if (!s.trigger.enabled) continue;
    const auto* source = std::get_if<trig::TriggerSource::Action>(&s.trigger.source.v);
    if (source == nullptr || source->action_id != facts.action_id || !fires_on(facts, source->on)) continue;
    // The id is passed rather than the listed copy, so a trigger deleted since the listing gives
    // an error. That error is logged and the remaining triggers still get their turn.
    auto fired = fire_by_id(app, state, s.trigger.id, FireCause::Action, {}, facts.values(), std::nullopt);
    if (!fired) calvorine_core::util::log_line("trigger \"" + s.trigger.name + "\": " + fired.error().display());
  }
}

void action_run_finished(App& app, const std::string& project_id, const store::actions::ActionRun& run) {
  auto facts = facts_of(run);
  try {
    // Runs on its own thread, so whoever finished the run does not wait for fires in progress. The
    // facts and the project id are copied in, so `run` may go away, but nothing joins the thread
    // and `app` must outlive it.
    std::thread([&app, project_id, facts = std::move(facts)] { fire_action_triggers(app, project_id, facts); }).detach();
  } catch (const std::system_error& e) {
    calvorine_core::util::log_line(std::string("fatal: could not start an action run's triggers: ") + e.what());
    std::abort();
  }
}

Result<void> honor_trigger_run_request(App& app, commands::AppState& state, const std::string& project_id,
                                       const std::string& request_id) {
  // Taken before the request is looked up, so a second call for the same request waits, then finds
  // it no longer pending and returns without firing.
  std::lock_guard honouring(HONOURING);
  const std::int64_t now = commands::now_millis();
  std::optional<trig::companion::TriggerRunRequest> request;
  {
    auto ledger = CV_TRY(store::open_ledger(project_id));
    request = CV_TRY(trig::companion::pending(ledger, request_id, now));
  }
  if (!request) return {};
  const auto stored = CV_TRY(trigger(state, request->trigger_id));
  std::optional<std::string> refusal;
  // A trigger that belongs to another project is answered as if it were missing, in the name the
  // request itself gave. Later checks may rely on `stored` being filled.
  if (!stored || stored->trigger.project_id != project_id) {
    refusal = machine_name() + " no longer has the Trigger \u201c" + request->trigger_name + "\u201d";
  } else if (!CV_TRY(current_member(state, project_id, request->requested_by))) {
    // Anyone who can write to the shared stream could otherwise start agent work on this machine.
    refusal = machine_name() + " runs Triggers only for current members of this Project";
  } else if (!stored->trigger.enabled) {
    refusal = "the Trigger \u201c" + stored->trigger.name + "\u201d is switched off on " + machine_name();
  } else if (CV_TRY(triggers_paused(state))) {
    refusal = "Triggers are paused on " + machine_name();
  }
  // A refusal is written to the ledger as the answer, so the person who asked learns why nothing
  // ran.
  if (refusal) {
    auto ledger = CV_TRY(store::open_ledger(project_id));
    CV_TRY_VOID(trig::companion::refuse(ledger, *request, *refusal, now));
  } else {
    const auto record = CV_TRY(fire_by_id(app, state, stored->trigger.id, FireCause::Companion, {}, {}, std::nullopt));
    auto ledger = CV_TRY(store::open_ledger(project_id));
    // The time is read again because the fire may have taken a while since `now`.
    CV_TRY_VOID(trig::companion::answer(ledger, *request, record, commands::now_millis()));
  }
  commands::notify_local_change(project_id);
  // The request already has its answer, so a board that cannot be published is logged and does not
  // turn the call into a failure.
  if (auto published = publish_boards(state, commands::now_millis()); !published) {
    calvorine_core::util::log_line("could not publish the triggers after a Run now request: " +
                                   published.error().display());
  }
  return {};
}

Result<void> tick(App& app, commands::AppState& state, std::int64_t now) {
  // The hooks refer to this call's parameters, so they must not be kept after it returns.
  TickHooks hooks;
  hooks.honour_requests = [&](std::int64_t at) {
    auto projects = state.with_registry([](store::Registry& reg) { return store::registry::list_projects(reg.connection()); });
    if (!projects) {
      calvorine_core::util::log_area("trigger scheduler", "could not honour Run now requests: " + projects.error().display());
      return;
    }
    for (const auto& project : *projects) {
      if (!project.is_cloud || project.archived) continue;
      // Collected first and the ledger closed, since honor_trigger_run_request opens the same
      // ledger itself for each request.
      std::vector<trig::companion::TriggerRunRequest> waiting;
      {
        auto ledger = store::open_ledger(project.id);
        if (!ledger) continue;
        auto found = trig::companion::waiting(*ledger, at);
        if (!found) {
          calvorine_core::util::log_area("trigger scheduler", "could not honour Run now requests: " + found.error().display());
          return;
        }
        waiting = std::move(*found);
      }
      for (const auto& r : waiting) {
        // One request that fails is logged and the next is still tried.
        if (auto done = honor_trigger_run_request(app, state, project.id, r.request_id); !done) {
          calvorine_core::util::log_line("could not honour the Run now request for \"" + r.trigger_name +
                                         "\": " + done.error().display());
        }
      }
    }
  };
  hooks.publish_boards = [&](std::int64_t at) { return publish_boards(state, at); };
  hooks.fire = [&](const calvorine_machine::trigger::scheduler::TickEntry& s, const trig::schedule::Due& due) -> Result<void> {
    // The entry may come from a kept copy, so just its id is used and the trigger is read afresh.
    // The record is dropped: a fire recorded as failed counts as done for the scheduler, and only
    // an error is passed back.
    CV_TRY_VOID(fire_by_id(app, state, s.trigger.id, FireCause::Schedule, {}, {}, due));
    return {};
  };
  return triggers::tick(state, hooks, now);
}

namespace {

std::mutex g_scheduler_mu;  // guards g_scheduler
std::unique_ptr<Scheduler> g_scheduler;

}  // namespace

void spawn_scheduler(App& app, SchedulerClock& clock) {
  std::lock_guard lock(g_scheduler_mu);
  // Starting twice is harmless: while a scheduler is held, a further call changes nothing.
  if (g_scheduler) return;
  try {
    g_scheduler = std::make_unique<Scheduler>(
        [&app](std::int64_t now) {
          // An error ends this pass alone; it is logged here and not passed on to the scheduler.
          if (auto ticked = tick(app, app.state(), now); !ticked) {
            calvorine_core::util::log_area("trigger scheduler", ticked.error().display());
          }
        },
        clock);
  } catch (const std::system_error&) {
    calvorine_core::util::log_line("fatal: spawn the trigger scheduler");
    std::abort();
  }
}

void stop_scheduler() {
  std::unique_ptr<Scheduler> scheduler;
  {
    std::lock_guard lock(g_scheduler_mu);
    // Leaves g_scheduler empty at once, so a second stop finds nothing to join and a later spawn
    // can start a new scheduler.
    scheduler = std::move(g_scheduler);
  }
  // Joined outside the lock, so a concurrent spawn or stop never waits on the thread.
  scheduler.reset();
}

}  // namespace calvorine_lib::triggers
