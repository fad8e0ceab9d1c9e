/*
 * Moves a parent task's run forward through its sub-tasks while the run sits at a `run_subtasks`
 * step. Each pass reads the sub-tasks' standings afresh, has the decision code choose, and then
 * waits, starts some of them, or finishes the step on port "done" or "stuck". A finished sub-task
 * comes in through `wake_parent` and a restart through `resume`; both end in `advance`, which lets
 * one thread at a time work a given parent. `cancel_children` goes the other way, stopping the
 * sub-tasks still working under a parent.
 */
#include "wake/subgraph.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "circuit/builtin.h"
#include "circuit_ledger/initiative_ledger.h"
#include "circuit_ledger/ledger_ops.h"
#include "task_notes/notes.h"
#include "state/state.h"
#include "json/value.h"
#include "lib/app.h"
#include "lib/replica.h"
#include "runner/circuit_runner.h"
#include "session/start.h"
#include "steward/decide.h"
#include "steward/fill.h"
#include "store/events_tasks.h"
#include "util/log.h"
#include "wake/wake.h"

namespace calvorine_lib::wake::subgraph {

namespace {

namespace cc = calvorine_core::circuit;
namespace ini = circuit::initiatives;
namespace json = calvorine_core::json;
namespace runner = calvorine_machine::circuit::runner;
namespace sqlite = calvorine_core::store::sqlite;
namespace decision = calvorine_machine::steward;
using calvorine_core::domain::SubtaskBase;
using calvorine_core::domain::Task;
using calvorine_machine::replica::Standing;
using decision::fill;

// A step says 0 for "no limit of its own": twenty in all.
constexpr std::uint32_t kDefaultMaxSubtasks = 20;

void say(std::string_view text) { calvorine_core::util::log_area("subgraph", text); }

// A project that cannot be read yields "TASK", so a message can still name a task, as in
// "TASK-12".
std::string project_key(AppState& state, const std::string& project_id) {
  auto project = circuit::wake::project(state, project_id);
  return project ? project->key : std::string("TASK");
}

// A step's finish as the runner records it; the lane moves on from it.
CmdResult<void> complete(App& app, const std::string& project_id, const std::string& parent_id,
                         const std::string& step_run_id, const std::string& port, std::size_t landed,
                         std::size_t total, const std::optional<std::string>& reason) {
  // The `reason` key is left out altogether when there is none, as on the "done" port.
  json::Object out;
  out.emplace_back("landed", json::Value(static_cast<std::uint64_t>(landed)));
  out.emplace_back("total", json::Value(static_cast<std::uint64_t>(total)));
  if (reason) out.emplace_back("reason", json::Value(*reason));
  return runner::complete_step(replica::of(app), project_id, parent_id, step_run_id, port,
                               json::Value::object(std::move(out)));
}

// The parents this thread is advancing. A sub-task's run that ends while it is being started (a
// circuit with nothing to wait for) wakes its parent on the same thread, under the lock it holds:
// that advance is asked again once the one under way is through, rather than locking twice.
// Each advance is a frame on the thread's own stack, the innermost named here: a pool thread keeps
// no memory of its own between jobs.
struct Advancing;
thread_local Advancing* innermost_advance = nullptr;

// Frames form a chain through `outer` and must end in the reverse order of their making, which
// scoped locals guarantee. Copying is off because a second destructor would reset the chain at the
// wrong moment.
struct Advancing {
  explicit Advancing(const std::string& id) : id(id), outer(innermost_advance) { innermost_advance = this; }
  ~Advancing() { innermost_advance = outer; }
  Advancing(const Advancing&) = delete;
  Advancing& operator=(const Advancing&) = delete;

  // The frame advancing `parent_id` on this thread, if any.
  static Advancing* of(const std::string& parent_id) {
    // The search goes outward past the innermost frame because advances of different parents can
    // nest: with A under way and B begun inside it, a request for A is found one step out from B.
    for (Advancing* a = innermost_advance; a != nullptr; a = a->outer)
      if (a->id == parent_id) return a;
    return nullptr;
  }

  // Only a reference, so the string passed in must outlive the frame.
  const std::string& id;
  Advancing* const outer;
  bool asked_again = false;
};

// One pass over the parent. An empty success means either that there was nothing to do here or
// that sub-tasks were started; in both cases the step stays as it is for a later pass. The caller
// holds the parent's lock.
CmdResult<void> advance_once(App& app, AppState& state, const std::string& project_id, const std::string& parent_id) {
  auto read = circuit::subgraph::parent(state, project_id, parent_id);
  if (!read) return std::unexpected(std::move(read).error());
  const auto& [parent, me] = *read;
  // A run another machine started is worked there.
  if (!parent.run || !parent.run->is_running()) return {};
  // A run with no recorded starter is worked here too.
  if (!parent.run->started_by.empty() && parent.run->started_by != me) return {};
  const auto* step_run = parent.run->running_step_of_kind("run_subtasks");
  if (step_run == nullptr) return {};
  const auto* step = parent.run->circuit.step(step_run->step_id);
  const auto* fields = step == nullptr ? nullptr : step->kind.get_if<cc::StepKind::RunSubtasks>();
  if (fields == nullptr) return {};
  const std::string step_run_id = step_run->id;
  decision::Pending pending;
  // A width of 0 counts as 1, while 3 stays 3.
  pending.width = std::max<std::uint32_t>(fields->width, 1);
  pending.max_subtasks = fields->max_subtasks == 0 ? kDefaultMaxSubtasks : fields->max_subtasks;
  const std::optional<std::string> pinned = fields->circuit;

  // Read once per pass: the positions chosen below are indexes into this very list, so it must not
  // be reread or reordered before they are used.
  auto all = standings(state, project_id, parent_id);
  if (!all) return std::unexpected(std::move(all).error());
  const std::string key = project_key(state, project_id);
  const auto decided = decision::decide(pending, *all, parent.subtask_base == SubtaskBase::ParentBranch, key);

  if (std::holds_alternative<decision::Wait>(decided)) return {};
  if (const auto* done = std::get_if<decision::Done>(&decided)) {
    return complete(app, project_id, parent_id, step_run_id, "done", done->total, done->total, std::nullopt);
  }
  if (const auto* stuck = std::get_if<decision::Stuck>(&decided)) {
    return complete(app, project_id, parent_id, step_run_id, "stuck", stuck->landed, stuck->total, stuck->reason);
  }
  // Wait, Done and Stuck have all returned by now, so Start is what remains.
  const auto& positions = std::get<decision::Start>(decided).positions;
  std::size_t started = 0;
  std::vector<std::string> failures;
  for (const std::size_t at : positions) {
    if (at >= all->size()) continue;
    const MemberStanding& child = (*all)[at];
    auto circuit = child_circuit(state, project_id, child.task_id, child.has_subtasks, pinned);
    // Begins as success and is overwritten only by a failure, so `circuit` holds a value wherever
    // `began` is still good.
    CmdResult<void> began;
    if (circuit) {
      auto run = calvorine_machine::session::begin_unattended_run(state, project_id, child.task_id, *circuit);
      if (!run) began = std::unexpected(std::move(run).error());
    } else {
      began = std::unexpected(std::move(circuit).error());
    }
    if (began) {
      commands::add_comment_as_system(
          state, project_id, child.task_id,
          fill("Started automatically by {}-{} (\"{}\"), which is working its sub-tasks unattended on the \"{}\" "
               "circuit. Its work merges into {}-{}'s branch, not the base branch.",
               key, parent.number, parent.title, circuit->name, key, parent.number),
          commands::now_millis());
      ++started;
      continue;
    }
    const std::string error = began.error().display();
    say(fill("could not start task {} for {}: {}", child.task_id, parent_id, error));
    // One sub-task that fails to start is parked with its error and the loop goes on to the next.
    calvorine_machine::session::park_task(state, project_id, child.task_id,
                                          fill("This sub-task could not be started: {}", error));
    failures.push_back(fill("{}-{}: {}", key, child.number, error));
  }
  // A single start is enough to keep the step open: that sub-task's end wakes the parent for
  // another pass. The failures have already been logged and parked.
  if (started > 0) return {};

  std::size_t landed = 0;
  for (const auto& s : *all) {
    if (s.standing == Standing::Landed) ++landed;
  }
  std::string listed;
  for (const auto& f : failures) listed += (listed.empty() ? "" : "; ") + f;
  // Counts the sub-tasks chosen: one reads "a sub-task", three read "3 sub-tasks", followed by the
  // failures joined with "; ".
  const std::string which = positions.size() == 1 ? std::string("a sub-task") : fill("{} sub-tasks", positions.size());
  const std::string reason = fill("{} could not be started, so nothing is running. {} {}", which, listed,
                                  decision::landed_note(landed, all->size()));
  return complete(app, project_id, parent_id, step_run_id, "stuck", landed, all->size(), reason);
}

}  // namespace

// The first sub-task that cannot be read fails the whole call, so a caller never decides on a
// partial list.
CmdResult<std::vector<MemberStanding>> standings(AppState& state, const std::string& project_id,
                                                 const std::string& parent_id) {
  return commands::with_checked_ledger(
      state, project_id, [&](sqlite::Connection& c) -> CmdResult<std::vector<MemberStanding>> {
        std::vector<MemberStanding> out;
        for (const auto& task : CV_TRY(calvorine_core::store::events::list_subtasks(c, parent_id))) {
          MemberStanding s = CV_TRY(ini::member_standing(c, task));
          out.push_back(std::move(s));
        }
        return out;
      });
}

// Picks in order: the task's own circuit, the built-in one for tasks with sub-tasks, the circuit
// pinned by the parent's step, and last the built-in unattended one. A stored circuit that is gone
// or unreadable is logged and passed over; only failing to read the task itself is an error.
CmdResult<Circuit> child_circuit(AppState& state, const std::string& project_id, const std::string& task_id,
                                 bool has_subtasks, const std::optional<std::string>& pinned) {
  auto task = circuit::steward::member_task(state, project_id, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  if (task->circuit_id) {
    const std::string& id = *task->circuit_id;
    auto stored = circuit::subgraph::child_circuit(state, id);
    if (stored && *stored) return std::move((*stored)->circuit);
    if (stored) {
      say(fill("circuit {} on task {} is gone; falling back", id, task_id));
    } else {
      say(fill("circuit {} could not be read ({}); falling back", id, stored.error().display()));
    }
  }
  // A task with sub-tasks of its own works them, so the graph nests.
  if (has_subtasks || task->child_count > 0) return cc::builtin::work_subtasks_circuit();
  // Reached only by a task without sub-tasks, so a pin never replaces the circuit that works a
  // nested graph.
  if (pinned) {
    auto stored = circuit::subgraph::child_circuit(state, *pinned);
    if (stored && *stored) return std::move((*stored)->circuit);
    if (stored) {
      say(fill("pinned circuit {} is gone; falling back", *pinned));
    } else {
      say(fill("pinned circuit {} could not be read ({})", *pinned, stored.error().display()));
    }
  }
  return cc::builtin::unattended_circuit();
}

CmdResult<void> advance(App& app, AppState& state, const std::string& project_id, const std::string& parent_id) {
  // Must come before the lock below, which this same thread already holds when a frame is found.
  // The request is left as a flag for the loop further out.
  if (Advancing* under_way = Advancing::of(parent_id)) {
    under_way->asked_again = true;
    return {};
  }
  const auto lock = state.subgraph_lock(parent_id);
  std::lock_guard held(*lock);
  // Made after the lock is taken and gone before it is released, so a frame exists only while its
  // parent is locked.
  Advancing here(parent_id);
  for (;;) {
    auto r = advance_once(app, state, project_id, parent_id);
    if (!r || !here.asked_again) return r;
    // Cleared before the next pass so that a request made during that pass counts again. For
    // example, pass one starts a sub-task that ends at once and sets the flag, pass two sees it
    // finished, and with no new request the loop ends. An error ends it even when the flag is set.
    here.asked_again = false;
  }
}

// The task's own wake goes first and happens whether or not it has a parent. Nothing is returned,
// so a failed advance is only logged.
void wake_parent(App& app, AppState& state, const std::string& project_id, const std::string& task_id) {
  wake_for_task(app, project_id, task_id);
  auto task = circuit::steward::member_task(state, project_id, task_id);
  if (!task || !task->parent_id) return;
  const std::string parent_id = *task->parent_id;
  if (auto r = advance(app, state, project_id, parent_id); !r) {
    say(fill("could not advance task {} after {} finished: {}", parent_id, task_id, r.error().display()));
  }
}

void cancel_children(App& app, const std::string& project_id, const std::string& parent_id) {
  auto& state = app.state();
  auto parent = circuit::steward::member_task(state, project_id, parent_id);
  if (!parent || !parent->run) return;
  // Looks through the circuit's steps rather than for a running one, so it also works once the
  // parent's run is no longer running.
  for (const auto* step : parent->run->circuit.all_steps()) {
    if (!step->kind.is<cc::StepKind::RunSubtasks>()) continue;
    auto all = standings(state, project_id, parent_id);
    if (!all) return;
    const std::string key = project_key(state, project_id);
    const std::string reason =
        fill("{}-{} was stopped while this sub-task was running, so this was stopped with it.", key, parent->number);
    for (const auto& s : *all) {
      // Sub-tasks in any other standing are left untouched, and one that cannot be stopped does
      // not keep the rest from being tried.
      if (s.standing != Standing::Working) continue;
      if (auto r = runner::cancel(*replica::of(app), project_id, s.task_id, reason); !r) {
        say(fill("could not stop task {} with its parent: {}", s.task_id, r.error().display()));
      }
    }
  }
}

// Goes depth first: with A over B over C, each having sub-tasks and B and C working, the order is
// C, B, A. A nested failure is logged and does not hold back the parent; the result is that of
// this task's own advance.
CmdResult<void> resume(App& app, AppState& state, const std::string& project_id, const std::string& task_id) {
  auto all = standings(state, project_id, task_id);
  // Unreadable standings count as an empty list here; the advance below reads them again if it
  // needs them and reports its own error.
  for (const auto& s : all ? *all : std::vector<MemberStanding>{}) {
    if (s.standing != Standing::Working || !s.has_subtasks) continue;
    if (auto r = resume(app, state, project_id, s.task_id); !r) {
      say(fill("could not resume nested sub-graph {}: {}", s.task_id, r.error().display()));
    }
  }
  return advance(app, state, project_id, task_id);
}

}  // namespace calvorine_lib::wake::subgraph
