// Routing a started step to its work, the five kinds that finish inside the tick, and the
// background jobs that finish a step later.
#include "runner/steps.h"

#include <iostream>

#include "circuit_engine/eval.h"
#include "circuit_engine/harness_ref_resolve.h"
#include "domain/payloads/task_fields.h"
#include "harness/harness.h"
#include "runner/asking.h"
#include "runner/case_check.h"
#include "runner/circuit_runner.h"
#include "runner/create_task.h"
#include "runner/eval_step.h"
#include "runner/propose.h"
#include "util/text.h"

namespace calvorine_machine::circuit::steps {

namespace cc = calvorine_core::circuit;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::json::Object;

namespace {

// Members keep the order they are given in, and a repeated key is not merged. The elements of an
// initializer_list are const, so each value is copied into the object.
Value object_of(std::initializer_list<std::pair<const char*, Value>> members) {
  Object o;
  for (const auto& [k, v] : members) o.emplace_back(k, v);
  return Value::object(std::move(o));
}

// The text goes under "error", the key led_here_detail looks for first, so a set_state step
// reached from a failure can repeat it as its reason.
Value error_output(const std::string& text) { return object_of({{"error", Value(text)}}); }

// A missing member, a value that is not a string and a blank string all come back as none, so
// callers can pass the result of find() straight in. For example "  no tests  " gives "no tests",
// and "   " gives none.
std::optional<std::string> trimmed_text(const Value* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  auto t = calvorine_core::util::trim(v->as_string());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The detail a set_state step takes from the step that led to it over an edge.
std::optional<std::string> led_here_detail(const Step& step, const RunState& run) {
  // Without an earlier step or an edge nothing can have led here, so the set_state step keeps only
  // its own reason.
  if (run.steps.empty() || run.circuit.edges.empty()) return std::nullopt;
  // Newest first: when a loop has run a step several times, the latest run that leads here
  // supplies the detail, not an older one.
  for (auto it = run.steps.rbegin(); it != run.steps.rend(); ++it) {
    // A step run still open, or ended without a port, has followed no edge yet and is passed over.
    if (it->status != cc::StepStatus::Succeeded || !it->port) continue;
    bool leads = false;
    for (const auto& e : run.circuit.edges) {
      // The port has to match as well as both ends. A gate that finished on "false" did not lead
      // here if its edge to this step leaves from "true".
      if (e.from == it->step_id && e.port == *it->port && e.to == step.id) {
        leads = true;
        break;
      }
    }
    if (!leads) continue;
    // The first step run found to lead here settles the answer. The search does not go on to older
    // ones, even when this one has no detail to give.
    if (!it->output.is_object()) return std::nullopt;
    // An "error" member takes precedence over "reason". When it is present but blank or not a
    // string the result is none, and "reason" is not tried.
    if (const auto* error = it->output.find("error")) return trimmed_text(error);
    return trimmed_text(it->output.find("reason"));
  }
  return std::nullopt;
}

}  // namespace

// This list has to agree with the branches of run_synchronous: a kind named here without a branch
// there would end in that function's closing refusal.
bool is_synchronous(const Step& step) {
  return step.kind.is<cc::StepKind::Start>() || step.kind.is<cc::StepKind::Gate>() ||
         step.kind.is<cc::StepKind::SetState>() || step.kind.is<cc::StepKind::Notify>() ||
         step.kind.is<cc::StepKind::End>();
}

// set_state is left out because it appends to the ledger, and notify because it calls the host.
// Adding a kind with effects here would break the promise that its result depends on the run
// alone.
bool runs_without_effects(const Step& step) {
  return step.kind.is<cc::StepKind::Start>() || step.kind.is<cc::StepKind::Gate>() || step.kind.is<cc::StepKind::End>();
}

// The Finish is only returned, not recorded; storing it is left to the caller. An error means the
// step has no finish at all, rather than a finish on a failure port.
Result<Finish> run_synchronous(Replica& replica, const std::string& project_id, const std::string& task_id,
                               const Step& step, const RunState& run) {
  if (step.kind.is<cc::StepKind::Start>()) return Finish{"out", Value()};
  if (const auto* gate = step.kind.get_if<cc::StepKind::Gate>()) {
    const bool passed = calvorine_core::circuit_engine::eval(gate->expr, run);
    // Both results are ordinary finishes. The port is the text "true" or "false" because edges are
    // matched by port name, while the output carries the real boolean.
    return Finish{passed ? "true" : "false", object_of({{"passed", Value(passed)}})};
  }
  if (const auto* notify = step.kind.get_if<cc::StepKind::Notify>()) {
    replica.host()->notify(step.name, notify->message);
    return Finish{"out", Value()};
  }
  if (const auto* end = step.kind.get_if<cc::StepKind::End>()) {
    // Every outcome other than Success is reported as "failure". The port is "out" either way, so
    // the difference shows only in the output.
    const bool ok = end->outcome == cc::RunOutcome::Success;
    return Finish{"out", object_of({{"outcome", Value(ok ? "success" : "failure")}})};
  }
  if (const auto* set = step.kind.get_if<cc::StepKind::SetState>()) {
    // The time is taken before the review check, so the state change is stamped with the moment
    // the step ran, however long that check takes.
    const auto at = now_millis(replica);
    const auto detail = led_here_detail(step, run);
    std::optional<std::string> reason;
    // The step's own reason comes first, then the detail, with one space between. "Checks failed."
    // and "exit code 2" become "Checks failed. exit code 2"; with only one of them present, that
    // one is used alone.
    if (set->reason && detail) reason = *set->reason + " " + *detail;
    else if (set->reason) reason = set->reason;
    else reason = detail;
    // A copy, because the review check below may replace it; set->state stays as the wanted state
    // for the comparison at the end.
    auto state = set->state;
    // An agent's work goes to review with a Case for its tips, as its own hand-in would; without
    // one the person is told why, and the run goes on to whatever asks them next.
    if (state == calvorine_core::domain::TaskState::InReview) {
      // There are two layers to read: an error means the check itself failed and nothing is
      // written, while a text inside a good result says why the task cannot go to review. No text
      // lets the review go ahead.
      auto attention = review_attention(replica, project_id, task_id, run);
      if (!attention) return std::unexpected(std::move(attention).error());
      if (*attention) {
        state = calvorine_core::domain::TaskState::NeedsAttention;
        // The explanation replaces the reason put together above instead of being added to it.
        reason = std::move(*attention);
      }
    }
    auto done = ledger<void>(replica, project_id, [&](Connection& c) {
      return append(c, task_id, payload::StateChanged{state, reason}, at);
    });
    // Leaving here, before task_updated, keeps listeners from being told of a change that was not
    // stored.
    if (!done) return std::unexpected(std::move(done).error());
    task_updated(replica, project_id, task_id);
    const auto name = Value(std::string(calvorine_core::domain::to_string(state)));
    // The output names the state really set. The reason is added only when the task was diverted,
    // under the key led_here_detail reads, so a later set_state step reached from this one can
    // carry it on.
    if (state != set->state && reason) return Finish{"out", object_of({{"state", name}, {"reason", Value(*reason)}})};
    return Finish{"out", object_of({{"state", name}})};
  }
  return std::unexpected(refusal("step kind " + std::string(step.kind.tag()) + " cannot run synchronously"));
}

namespace {

// No thread for the work: the step ends now rather than waiting for ever. The caller's tick holds
// the lane lock, so the finish is appended and the tick's next pass reads it.
Result<void> finish_without_thread(Replica& replica, const std::string& project_id, const std::string& task_id,
                                   const std::string& step_run_id, const std::string& failure_port) {
  // The task is read and the finish appended inside one ledger call, so the run id written belongs
  // to the lane as it stands at that moment.
  auto finished = ledger<void>(replica, project_id, [&](Connection& c) -> Result<void> {
    auto task = calvorine_core::store::events::get_task(c, task_id);
    if (!task) return std::unexpected(std::move(task).error());
    auto lane = task->lane_of_step_run(step_run_id);
    // No lane holds this step run any more, so there is nothing to finish. This counts as success,
    // which keeps the caller from starting a retry.
    if (!lane) return {};
    return append(c, task_id,
                  payload::StepFinished{lane->run->run_id, step_run_id, failure_port,
                                        error_output(std::string(runner::texts::kNoThread))},
                  now_millis(replica));
  });
  if (!finished) {
    std::cerr << "circuit: could not record step failure for " << task_id << ": " << finished.error().display()
              << "\n";
  }
  // The error is handed back as well as logged, because the callers pass it to retry_unsaved.
  return finished;
}

}  // namespace

// The result points into the run held by the task, so the task must outlive every use of it. Null
// means either that no lane has the step run or that it is already finished; the two cannot be
// told apart.
const StepRun* open_step_run(const Task& task, const std::string& step_run_id) {
  auto lane = task.lane_of_step_run(step_run_id);
  if (!lane) return nullptr;
  for (const auto& s : lane->run->steps) {
    if (s.id == step_run_id) return s.finished_at ? nullptr : &s;
  }
  return nullptr;
}

bool still_open(Replica& replica, const std::string& project_id, const std::string& task_id,
                const std::string& step_run_id) {
  auto task = read_task(replica, project_id, task_id);
  // The pointer is only compared with null here, since the task it points into ends with this
  // function.
  return task && open_step_run(*task, step_run_id) != nullptr;
}

namespace {

// The step's end was not saved: it is saved, as failed and asking for attention, once a write
// succeeds again. A read that fails here leaves the retry to find out.
void retry_unsaved(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                   const std::string& step_run_id, const StoreError& error) {
  auto task = read_task(*replica, project_id, task_id);
  // Only a successful read showing the step finished or gone stops the retry. Without this test, a
  // step that was ended some other way in the meantime would be ended again.
  if (task && open_step_run(*task, step_run_id) == nullptr) return;
  runner::end_unsaved_step(replica, project_id, task_id, step_run_id, error.display());
}

}  // namespace

void in_background(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                   const std::string& step_run_id, std::string failure_port, Work work) {
  // The job outlives this call, so it holds its own copies of the ids and the port, and its copy
  // of the handle keeps the replica alive until the work is done.
  auto job = [replica, project_id, task_id, step_run_id, failure_port, work = std::move(work)] {
    auto result = work(*replica);
    // An error from the work becomes an ordinary finish on the failure port, so success and
    // failure are recorded by the same call below. Such a finish has an empty with_finish.
    Finish finish = result ? std::move(*result) : Finish{failure_port, error_output(result.error().display())};
    auto done =
        runner::complete_step(replica, project_id, task_id, step_run_id, finish.port, finish.output, finish.with_finish);
    // What had to go with the finish could not be stored: the step fails with that error, as if
    // its work had failed.
    if (!done && finish.with_finish && still_open(*replica, project_id, task_id, step_run_id)) {
      // This second attempt passes no with_finish, since that is what may have made the first one
      // fail. The still_open test before it avoids finishing a step whose end is already recorded.
      done = runner::complete_step(replica, project_id, task_id, step_run_id, failure_port,
                                   error_output(done.error().display()));
    }
    if (!done) {
      std::cerr << "circuit: could not record step completion for " << task_id << ": " << done.error().display()
                << "\n";
      retry_unsaved(replica, project_id, task_id, step_run_id, done.error());
    }
    // Sent after every attempt to record, whatever came of it, so that listeners read the task as
    // it then stands.
    task_updated(*replica, project_id, task_id);
  };
  // When the executor refuses the job, the work never runs. The failure is recorded on the calling
  // thread, and if that write fails too, the retry takes over.
  if (!replica->runner().executor().post(std::move(job))) {
    auto done = finish_without_thread(*replica, project_id, task_id, step_run_id, failure_port);
    if (!done) retry_unsaved(replica, project_id, task_id, step_run_id, done.error());
  }
}

// Unlike in_background, work that succeeds leaves the step open: its finish has to come from
// elsewhere later. Only an error from the work, or a job the executor refuses, finishes the step
// here.
void in_background_open(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                        const std::string& step_run_id, std::string failure_port, OpenWork work) {
  auto job = [replica, project_id, task_id, step_run_id, failure_port, work = std::move(work)] {
    auto result = work(*replica);
    if (!result) {
      const auto text = result.error().display();
      std::cerr << "circuit: step work for " << task_id << " failed: " << text << "\n";
      auto done = runner::complete_step(replica, project_id, task_id, step_run_id, failure_port, error_output(text));
      if (!done) {
        std::cerr << "circuit: could not record step failure for " << task_id << ": " << done.error().display()
                  << "\n";
        retry_unsaved(replica, project_id, task_id, step_run_id, done.error());
      }
    }
    // Reached after success as well, because the work may have changed the task although the step
    // is still open.
    task_updated(*replica, project_id, task_id);
  };
  if (!replica->runner().executor().post(std::move(job))) {
    auto done = finish_without_thread(*replica, project_id, task_id, step_run_id, failure_port);
    if (!done) retry_unsaved(replica, project_id, task_id, step_run_id, done.error());
  }
}

namespace {

// When the actions ran, the host's own port is passed through, even one that stands for failure.
// Only an error of the call itself is turned into the failure port by in_background.
Result<Finish> run_actions(Replica& r, const std::string& project_id, const std::string& task_id,
                           const std::vector<std::string>& actions) {
  auto ran = r.run_action_step(project_id, task_id, actions);
  if (!ran) return std::unexpected(std::move(ran).error());
  return Finish{ran->port, ran->output};
}

}  // namespace

void run_approved_action_step(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                              const std::string& step_run_id, const std::vector<std::string>& actions) {
  // The consent question in dispatch is not asked again here; going back through dispatch could
  // leave the step waiting for a person a second time.
  in_background(replica, project_id, task_id, step_run_id, "failed",
                [project_id, task_id, actions](Replica& r) { return run_actions(r, project_id, task_id, actions); });
}

// Success means the step was handed on or is now waiting for a person, not that it has finished.
// An error means this call did not get the step under way, and the caller has to deal with it.
Result<void> dispatch(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id,
                      const Step& step, const std::string& step_run_id, bool review, const std::string& run_id) {
  const auto kind = step.kind.tag();
  // Checked before any branch, so a review run cannot reach a merge, a cleanup or an action
  // through this function.
  if (review && !step.kind.is<cc::StepKind::AgentEval>()) {
    return std::unexpected(refusal("a " + std::string(kind) + " step is not allowed in a review run"));
  }
  const std::string fail(runner::failure_port(kind));
  if (step.kind.is<cc::StepKind::PrepareWorkspace>()) {
    in_background(replica, project_id, task_id, step_run_id, fail,
                  [project_id, task_id](Replica& r) { return prepare_workspace(r, project_id, task_id); });
    return {};
  }
  if (step.kind.is<cc::StepKind::Merge>()) {
    in_background(replica, project_id, task_id, step_run_id, fail,
                  [project_id, task_id](Replica& r) { return merge(r, project_id, task_id); });
    return {};
  }
  if (const auto* c = step.kind.get_if<cc::StepKind::Cleanup>()) {
    // Copied out because `c` points into the step, which the background job may outlive. The other
    // branches copy their fields for the same reason.
    const bool delete_branch = c->delete_branch;
    in_background(replica, project_id, task_id, step_run_id, fail, [project_id, task_id, delete_branch](Replica& r) {
      return cleanup(r, project_id, task_id, delete_branch);
    });
    return {};
  }
  if (const auto* wait = step.kind.get_if<cc::StepKind::WaitForUser>()) {
    // No job is posted, so the step stays open until a person's decision finishes it. A step
    // without a body gets the standard text.
    replica->host()->notify(wait->title, wait->body.value_or(std::string(runner::texts::kDecisionBody)));
    task_updated(*replica, project_id, task_id);
    return {};
  }
  if (const auto* action = step.kind.get_if<cc::StepKind::Action>()) {
    // Asked before any action is posted. If the question itself fails, the error is returned and
    // nothing runs, rather than the actions going ahead without an answer.
    auto consent = replica->action_step_needs_consent(project_id, action->actions);
    if (!consent) return std::unexpected(std::move(consent).error());
    if (*consent) {
      replica->host()->notify(step.name, std::string(runner::texts::kGatedActionBody));
      task_updated(*replica, project_id, task_id);
      // The step is left open with none of its actions run; run_approved_action_step carries on
      // from here once a person agrees.
      return {};
    }
    const auto actions = action->actions;
    in_background(replica, project_id, task_id, step_run_id, fail,
                  [project_id, task_id, actions](Replica& r) { return run_actions(r, project_id, task_id, actions); });
    return {};
  }
  if (step.kind.is<cc::StepKind::RunSubtasks>()) {
    // The open variant is used because advancing the subtasks once does not mean they are done;
    // the step must outlast this job.
    in_background_open(replica, project_id, task_id, step_run_id, fail,
                       [project_id, task_id](Replica& r) { return r.advance_subgraph(project_id, task_id); });
    return {};
  }
  if (step.kind.is<cc::StepKind::AgentSession>()) {
    return spawn_agent_session(replica, project_id, task_id, step, step_run_id);
  }
  if (const auto* check = step.kind.get_if<cc::StepKind::Check>()) {
    const auto names = check->checks;
    in_background(replica, project_id, task_id, step_run_id, fail, [project_id, task_id, names](Replica& r) {
      return run_checks(r, project_id, task_id, names);
    });
    return {};
  }
  if (const auto* make = step.kind.get_if<cc::StepKind::CreateTask>()) {
    // With `fill` set, an agent is launched for the step; otherwise the task is created directly
    // from its template in the background.
    if (make->fill) return spawn_task_filler(replica, project_id, task_id, step, step_run_id);
    auto spec = *create_task::Spec::of(step);
    in_background(replica, project_id, task_id, step_run_id, fail,
                  [project_id, task_id, spec, name = step.name](Replica& r) -> Result<Finish> {
                    // The template is looked up inside the job, so a lookup that fails finishes
                    // the step on its failure port instead of coming back as an error of dispatch.
                    auto tmpl = create_task::template_of(r, project_id, spec);
                    if (!tmpl) return std::unexpected(std::move(tmpl).error());
                    return create_task::create(r, project_id, task_id, name, spec, *tmpl, std::nullopt);
                  });
    return {};
  }
  if (const auto* start = step.kind.get_if<cc::StepKind::StartTask>()) {
    const auto target = start->task;
    const auto circuit = start->circuit;
    // The work holds the shared handle: the started task's tick hands its own steps on.
    auto handle = replica;
    in_background(replica, project_id, task_id, step_run_id, fail,
                  [handle, project_id, task_id, target, circuit](Replica&) {
                    return propose::start(handle, project_id, task_id, target, circuit);
                  });
    return {};
  }
  if (step.kind.is<cc::StepKind::AskAgent>()) return spawn_asker(replica, project_id, task_id, step, step_run_id);
  if (step.kind.is<cc::StepKind::ProposeTasks>()) {
    return spawn_proposer(replica, project_id, task_id, step, step_run_id);
  }
  if (const auto* f = step.kind.get_if<cc::StepKind::FileProposal>()) {
    in_background(replica, project_id, task_id, step_run_id, fail,
                  [project_id, task_id, name = step.name, from = f->from, subtask = f->subtask](Replica& r) {
                    return propose::file(r, project_id, task_id, name, from, subtask);
                  });
    return {};
  }
  if (step.kind.is<cc::StepKind::AgentEval>()) {
    // The one kind allowed in a review run, and so the one that is told whether this is a review
    // and which run it belongs to.
    return spawn_agent_eval(replica, project_id, task_id, step, step_run_id, review, run_id);
  }
  // The kinds is_synchronous accepts end up here too: they have no branch above and belong to
  // run_synchronous.
  return std::unexpected(refusal("step kind " + std::string(kind) + " has no executor yet"));
}

Result<std::optional<std::pair<Step, std::string>>> resolve_harness(Replica& replica, const std::string& project_id,
                                                                     const Task& task, const Step& step,
                                                                     const RunState& run) {
  if (!calvorine_core::circuit_engine::harness_ref::is_agent_step(step))
    return std::optional<std::pair<Step, std::string>>();
  auto defaults = replica.agent_defaults(project_id);
  // Defaults that cannot be read count as no default, so the step can still be resolved from the
  // task's own choice.
  const auto default_harness = defaults ? defaults->harness : std::nullopt;
  calvorine_core::circuit_engine::harness_ref::Context context;
  context.base = std::string(harness::to_string(harness::resolve(task.harness, default_harness, std::nullopt)));
  context.opposite = [](std::string_view h) {
    return calvorine_core::circuit_engine::harness_ref::standard_opposite(h);
  };
  // The order differs from `base`: the given name comes first, then the task's harness, then the
  // project's default. Both are captured by value, so the callback does not depend on these
  // locals.
  context.named = [task_harness = task.harness, default_harness](const std::optional<std::string>& name) {
    return std::string(harness::to_string(harness::resolve(name, task_harness, default_harness)));
  };
  if (task.session) {
    const auto& h = task.session->harness;
    // A session with no harness recorded, or with any name other than "codex" and "pi", counts as
    // "claude". So "pi" stays "pi", and an unset one gives "claude". Without a session the field
    // is left as it was.
    context.conversation_harness = h && (*h == "codex" || *h == "pi") ? *h : std::string("claude");
  }
  auto resolved = calvorine_core::circuit_engine::harness_ref::resolve_step(step, run, context);
  // Two layers again: an empty result means there is nothing to resolve and gives none, as for a
  // step that is not an agent's, while a result holding an error becomes a refusal with its text.
  if (!resolved) return std::optional<std::pair<Step, std::string>>();
  if (!*resolved) return std::unexpected(refusal(resolved->error()));
  return std::optional(std::make_pair((*resolved)->step, (*resolved)->harness));
}

std::string task_harness(Replica& replica, const std::string& project_id, const Task& task) {
  auto defaults = replica.agent_defaults(project_id);
  const auto default_harness = defaults ? defaults->harness : std::nullopt;
  // The same choice as `base` in resolve_harness, made from the same arguments; change the two
  // together, or a step and its task could disagree about the harness.
  return std::string(harness::to_string(harness::resolve(task.harness, default_harness, std::nullopt)));
}

}  // namespace calvorine_machine::circuit::steps
