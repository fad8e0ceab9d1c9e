// The start_task step: another task of the project set going on its circuit.
#include <charconv>

#include "agent/session/session_manager.h"
#include "runner/circuit_runner.h"
#include "runner/propose.h"
#include "runner/run_driver.h"
#include "util/text.h"

namespace calvorine_machine::circuit::propose {

namespace events = calvorine_core::store::events;
using calvorine_core::domain::Task;
using calvorine_core::json::Object;
using calvorine_core::json::Value;

namespace {

// from_chars takes no leading plus, so one is removed first. The whole text must be used up: "+12"
// gives 12, while "12a", an empty text and a number too large for 64 bits give nothing.
std::optional<std::int64_t> whole_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t n = 0;
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, n);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return n;
}

// Key "ABC" and number 12 make "ABC-12", a form that find takes back.
std::string label_of(const std::string& key, const Task& task) { return key + "-" + std::to_string(task.number); }

}  // namespace

// Tries the reference as a task id first, since an id may itself contain dashes. Then the text
// after the last dash, or the whole text without one, is read as a number: "ABC-12" and "12" both
// look up task 12. No match is an empty optional, not an error.
Result<std::optional<Task>> find(Connection& c, const std::string& reference) {
  if (auto by_id = events::get_task(c, reference)) return std::optional<Task>(std::move(*by_id));
  const auto dash = reference.rfind('-');
  const std::string tail = dash == std::string::npos ? reference : reference.substr(dash + 1);
  const auto number = whole_number(calvorine_core::util::trim(tail));
  if (!number) return std::optional<Task>();
  return events::find_task_by_number(c, *number);
}

Result<steps::Finish> start(const ReplicaHandle& replica, const std::string& project_id,
                            const std::string& running_task_id, const std::string& target,
                            const std::optional<std::string>& circuit) {
  const std::string wanted(calvorine_core::util::trim(target));
  if (wanted.empty()) return std::unexpected(refusal("no task to start — the step that should have made one made none"));
  auto project = replica->project(project_id);
  if (!project) return std::unexpected(std::move(project).error());
  auto found = ledger<std::optional<Task>>(*replica, project_id, [&](Connection& c) { return find(c, wanted); });
  if (!found) return std::unexpected(std::move(found).error());
  if (!*found) {
    return std::unexpected(
        refusal(runner::texts::fill("there is no task \"{}\" in {} to start", {wanted, project->key})));
  }
  const auto task_id = (*found)->id;
  const auto label = label_of(project->key, **found);
  if (task_id == running_task_id) {
    return std::unexpected(
        refusal(label + " is the task this run is working; a run cannot start its own task"));
  }
  // The checks and the begin under one holding of the target's start lock: a person's start or a
  // second run starting the same task waits here and then sees this run.
  auto start_mutex = replica->start_lock(task_id);
  // start_mutex is declared before the guard and so outlives it, which the unlock on return needs.
  std::lock_guard start_lock(*start_mutex);
  // The task is read again because `found` dates from before the lock, and another start may have
  // gone through while this one waited.
  auto current = read_task(*replica, project_id, task_id);
  if (!current) return std::unexpected(std::move(current).error());
  auto* sessions = replica->sessions();
  // Either sign is enough to refuse: a run marked running, or a live session on the task. The
  // session manager may be null, and then the run alone decides.
  if ((current->run && current->run->is_running()) || (sessions != nullptr && sessions->is_running(task_id))) {
    return std::unexpected(refusal(label + " is already running"));
  }
  std::optional<std::string> requested;
  if (circuit) {
    auto trimmed = calvorine_core::util::trim(*circuit);
    // A blank name counts as no request, leaving the choice to resolve_circuit.
    if (!trimmed.empty()) requested = std::string(trimmed);
  }
  auto chosen = runner::resolve_circuit(*replica, project_id, *current, requested);
  if (!chosen) return std::unexpected(std::move(chosen).error());
  static const runner::AgentPrograms programs;
  // Checked before begin, so a circuit that cannot run is refused without a run having been begun.
  auto runnable = runner::ensure_runnable(*chosen, programs);
  if (!runnable) return std::unexpected(std::move(runnable).error());
  auto began = runner::begin(replica, project_id, task_id, false, *chosen, std::nullopt);
  if (!began) return std::unexpected(std::move(began).error());
  Object o;
  o.emplace_back("taskId", Value(task_id));
  o.emplace_back("task", Value(label));
  // Reports the circuit that was resolved, which matters when the step named none.
  o.emplace_back("circuit", Value(chosen->name));
  return steps::Finish{"started", Value::object(std::move(o))};
}

}  // namespace calvorine_machine::circuit::propose
