// Runs that move although no step ended: a person's retry, deadlines and budget readings, and the
// start-up sweep of step work a stopped program left behind.
#include <iostream>

#include "agent/session/session_manager.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "git/merge_journal.h"
#include "runner/circuit_runner.h"
#include "runner/claims.h"
#include "runner/steps.h"

namespace calvorine_machine::circuit::runner {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
namespace cc = calvorine_core::circuit;
using calvorine_core::domain::TaskState;

std::optional<StoreError> retry_refusal(Replica& replica, const std::string& project_id, const Task& task,
                                        const std::string& node_id) {
  if (!task.run) return refusal(std::string(texts::kRetryNoRun));
  if (task.state == TaskState::Done || task.state == TaskState::Canceled) {
    return refusal(texts::fill(
        "this task is {} — its workspace has been torn down, so there is nothing for a retry to run in. Reopen it first.",
        {task.state == TaskState::Done ? "done" : "canceled"}));
  }
  const auto& run = *task.run;
  if (!run.can_retry_from(node_id)) {
    if (run.is_running()) return refusal(std::string(texts::kRetryStillRunning));
    std::string named = "that step";
    if (run.circuit.tree) {
      if (const auto* node = run.circuit.tree->find(node_id)) named = "\"" + node->name() + "\"";
    }
    return refusal(named + " did not fail in this run, so there is nothing to retry from it");
  }
  auto me = ledger<std::string>(replica, project_id, [](Connection& c) { return events::ensure_replica_id(c); });
  if (!me) return std::move(me).error();
  if (!run.started_by.empty() && run.started_by != *me) return refusal(std::string(texts::kRetryOtherMachine));
  return std::nullopt;
}

Result<Task> retry_from(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                        const std::string& node_id, TaskState state) {
  auto task = read_task(*replica, project_id, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  if (auto refused = retry_refusal(*replica, project_id, *task, node_id)) return std::unexpected(std::move(*refused));
  auto* sessions = replica->sessions();
  if ((sessions != nullptr && sessions->is_running(task_id)) || (task->session && task->session->running)) {
    return std::unexpected(refusal(std::string(texts::kRetrySessionRunning)));
  }
  const auto at = now_millis(*replica);
  const auto label = replica->replica_label();
  const auto run_id = task->run ? task->run->run_id : std::string();
  auto reentered = ledger<void>(*replica, project_id, [&](Connection& c) -> Result<void> {
    CV_TRY_VOID(claims::claim(c, task_id, label, at));
    if (task->state != state) CV_TRY_VOID(append(c, task_id, payload::StateChanged{state, std::nullopt}, at));
    return append(c, task_id, payload::NodeReentered{run_id, node_id}, at);
  });
  if (!reentered) return std::unexpected(std::move(reentered).error());
  auto ticked = tick_lane_for(replica, project_id, task_id, false, std::nullopt);
  if (!ticked) return std::unexpected(std::move(ticked).error());
  return read_task(*replica, project_id, task_id);
}

void arm_timeout(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id, bool review,
                 const std::string& run_id, const cc::Deadline& deadline) {
  auto& runner = replica->runner();
  const TimeoutKey key{task_id, run_id, deadline.node_id, deadline.attempt};
  if (!runner.arm_timeout_key(key)) return;
  // The wake is posted to the executor at the deadline; the tick runs there, never on the timer.
  runner.wake_at(deadline.at, [replica, project_id, task_id, review, run_id, key] {
    replica->runner().disarm_timeout_key(key);
    auto ticked = tick_lane_for(replica, project_id, task_id, review, run_id);
    if (!ticked) {
      std::cerr << "circuit: a timeout could not advance task " << task_id << ": " << ticked.error().display() << "\n";
    }
  });
}

void arm_budget_reading(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                        bool review, const std::string& run_id) {
  auto& runner = replica->runner();
  const BudgetKey key{task_id, run_id};
  if (!runner.arm_budget_key(key)) return;
  runner.wake_at(runner.now_ms() + kBudgetReadingMs, [replica, project_id, task_id, review, run_id, key] {
    replica->runner().disarm_budget_key(key);
    auto ticked = tick_lane_for(replica, project_id, task_id, review, run_id);
    if (!ticked) {
      std::cerr << "circuit: a budget reading could not advance task " << task_id << ": " << ticked.error().display()
                << "\n";
    }
  });
}

namespace {

// What goes with a step's end when its task is to ask for attention: the state, with why.
std::function<Result<bool>(Connection&)> asking_attention(const ReplicaHandle& replica, const std::string& task_id,
                                                          const std::string& reason) {
  return [replica, task_id, reason](Connection& c) -> Result<bool> {
    CV_TRY_VOID(append(c, task_id, payload::StateChanged{TaskState::NeedsAttention, reason}, now_millis(*replica)));
    return true;
  };
}

void try_ending_unsaved(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                        const std::string& step_run_id, const std::string& why, std::int64_t wait_ms) {
  auto again = [&] {
    const auto next = std::min(wait_ms * 2, kUnsavedLongestRetryMs);
    replica->runner().wake_at(replica->runner().now_ms() + wait_ms, [replica, project_id, task_id, step_run_id, why, next] {
      try_ending_unsaved(replica, project_id, task_id, step_run_id, why, next);
    });
  };
  auto task = read_task(*replica, project_id, task_id);
  if (!task) return again();
  const StepRun* open = steps::open_step_run(*task, step_run_id);
  if (open == nullptr) return;
  auto lane = task->lane_of_step_run(step_run_id);
  const auto* step = lane->run->circuit.step(open->step_id);
  if (step == nullptr) return;
  // A merge whose finish was lost may have landed all the same: the ledger says what git did.
  if (step->kind.is<cc::StepKind::Merge>()) {
    auto landed = steps::merge_landed_unseen(*replica, project_id, task_id);
    if (!landed) return again();
    if (*landed) {
      if (!complete_step(replica, project_id, task_id, step_run_id, (*landed)->port, (*landed)->output)) return again();
      task_updated(*replica, project_id, task_id);
      return;
    }
  }
  const auto reason = texts::fill(texts::kStepEndNotSaved, {why});
  calvorine_core::json::Object o;
  o.emplace_back("error", calvorine_core::json::Value(reason));
  const bool review = lane->lane == calvorine_core::domain::RunLane::ReviewRun;
  auto done = complete_step(replica, project_id, task_id, step_run_id, std::string(failure_port(step->kind.tag())),
                            calvorine_core::json::Value::object(std::move(o)),
                            review ? std::function<Result<bool>(Connection&)>() : asking_attention(replica, task_id, reason));
  // The step's end is in the ledger even when the pass after it failed; that pass has its own report.
  if (!done && steps::still_open(*replica, project_id, task_id, step_run_id)) return again();
  std::cerr << "circuit: the end of a step of " << task_id << " is saved now, as failed\n";
  task_updated(*replica, project_id, task_id);
}

// The kinds whose work runs on a job of this process: after a restart nothing works for them.
bool background_kind(const cc::StepKind& kind) {
  if (const auto* c = kind.get_if<cc::StepKind::CreateTask>()) return !c->fill;
  return kind.is<cc::StepKind::PrepareWorkspace>() || kind.is<cc::StepKind::Check>() ||
         kind.is<cc::StepKind::Merge>() || kind.is<cc::StepKind::Cleanup>() || kind.is<cc::StepKind::FileProposal>() ||
         kind.is<cc::StepKind::StartTask>();
}

// Whether a session of the task was recorded (started, resumed or forked) after the step run
// began: the task may still hold the session of an earlier agent step, which is not this one's.
Result<bool> session_since_step(Replica& replica, const std::string& project_id, const std::string& task_id,
                                const std::string& step_run_id) {
  return ledger<bool>(replica, project_id, [&](Connection& c) -> Result<bool> {
    auto stream = events::load_task_events(c, task_id);
    if (!stream) return std::unexpected(std::move(stream).error());
    bool began = false;
    for (const auto& e : *stream) {
      if (const auto* started = e.payload.get_if<payload::StepStarted>()) {
        began = began || started->step_run_id == step_run_id;
        continue;
      }
      const auto kind = e.payload.index();
      const bool session = kind == payload::SessionStarted::kIndex || kind == payload::SessionResumed::kIndex ||
                           kind == payload::SessionForked::kIndex;
      if (began && session) return true;
    }
    return false;
  });
}

}  // namespace

void end_unsaved_step(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                      const std::string& step_run_id, std::string why) {
  std::cerr << "circuit: the end of a step of " << task_id << " could not be saved; it is tried again until a write "
            << "succeeds\n";
  replica->runner().wake_at(replica->runner().now_ms() + kUnsavedFirstRetryMs,
                            [replica, project_id, task_id, step_run_id, why = std::move(why)] {
                              try_ending_unsaved(replica, project_id, task_id, step_run_id, why, kUnsavedFirstRetryMs * 2);
                            });
}

Result<std::size_t> sweep_interrupted_steps(const ReplicaHandle& replica, const std::string& project_id,
                                            const std::vector<Task>* listed) {
  Result<std::vector<Task>> tasks = std::vector<Task>{};
  if (!listed) {
    tasks = ledger<std::vector<Task>>(*replica, project_id, [](Connection& c) { return events::list_tasks(c); });
    if (!tasks) return std::unexpected(std::move(tasks).error());
  } else {
    // What ran when the program stopped is in the listing; the sweeps before this one may have
    // moved a task since, so each is read again.
    for (const auto& t : *listed) {
      if (t.parent_id || !t.run || !t.run->is_running()) continue;
      auto fresh = read_task(*replica, project_id, t.id);
      if (!fresh) return std::unexpected(std::move(fresh).error());
      tasks->push_back(std::move(*fresh));
    }
  }
  std::size_t ended = 0;
  bool merges_settled = false;
  for (const auto& task : *tasks) {
    if (!task.run || !task.run->is_running()) continue;
    struct Cut {
      std::string step_run_id;
      std::string port;
      calvorine_core::json::Value output;
      bool attention = false;
    };
    std::vector<Cut> cut;
    for (const auto& s : task.run->steps) {
      if (s.status != cc::StepStatus::Running) continue;
      const auto* step = task.run->circuit.step(s.step_id);
      if (step == nullptr) continue;
      // An action step that waits for consent has no job yet; one that was running has lost it.
      bool lost = background_kind(step->kind);
      if (const auto* action = step->kind.get_if<cc::StepKind::Action>()) {
        auto consent = replica->action_step_needs_consent(project_id, action->actions);
        lost = consent && !*consent;
      }
      // An agent step whose session was never recorded (the program stopped, or could not save,
      // between the step's start and its session's) has nothing to resume: it would wait for ever.
      bool agent_unrecorded = false;
      if (step->kind.is<cc::StepKind::AgentSession>()) {
        auto since = task.session ? session_since_step(*replica, project_id, task.id, s.id) : Result<bool>(false);
        if (!since) {
          std::cerr << "circuit: could not tell whether the agent step of " << task.id
                    << " has its session recorded: " << since.error().display() << "\n";
        }
        agent_unrecorded = since && !*since;
      }
      if (agent_unrecorded) {
        calvorine_core::json::Object o;
        o.emplace_back("error", calvorine_core::json::Value(std::string(texts::kAgentNeverRecorded)));
        cut.push_back(
            {s.id, std::string(failure_port(step->kind.tag())), calvorine_core::json::Value::object(std::move(o)), true});
        continue;
      }
      if (!lost) continue;
      if (step->kind.is<cc::StepKind::Merge>()) {
        // git may have finished the merge after the program died: once the cut-off merges are
        // settled, work already in the base ends the step as merged, not as a block to resolve.
        if (!merges_settled) (void)calvorine_machine::git::settle_interrupted_merges();
        merges_settled = true;
        auto landed = steps::merge_landed_unseen(*replica, project_id, task.id);
        if (!landed) {
          std::cerr << "circuit: could not tell whether the cut-off merge of " << task.id
                    << " landed: " << landed.error().display() << "\n";
        } else if (*landed) {
          cut.push_back({s.id, (*landed)->port, std::move((*landed)->output)});
          continue;
        }
      }
      calvorine_core::json::Object o;
      o.emplace_back("error", calvorine_core::json::Value(std::string(texts::kStoppedMidStep)));
      // A merge cut short is run again, not taken for a conflict to rebase away.
      if (step->kind.is<cc::StepKind::Merge>()) {
        o.emplace_back("blockCode", calvorine_core::json::Value(std::string("interrupted")));
      }
      cut.push_back({s.id, std::string(failure_port(step->kind.tag())), calvorine_core::json::Value::object(std::move(o))});
    }
    for (const auto& [step_run_id, port, output, attention] : cut) {
      // The task asks for attention with the reason in the same commit as the step's end, before
      // the circuit moves on: whatever the circuit does next, the person learns why.
      const auto ask = attention ? asking_attention(replica, task.id, std::string(texts::kAgentNeverRecorded))
                                 : std::function<Result<bool>(Connection&)>();
      auto done = complete_step(replica, project_id, task.id, step_run_id, port, output, ask);
      if (!done) {
        std::cerr << "circuit: could not end an interrupted step of " << task.id << ": " << done.error().display()
                  << "\n";
        continue;
      }
      ++ended;
    }
    if (!cut.empty()) task_updated(*replica, project_id, task.id);
  }
  return ended;
}

}  // namespace calvorine_machine::circuit::runner
