#include "runner/cuts_ahead.h"

#include <map>
#include <mutex>

#include "circuit_engine/run_fold.h"

namespace calvorine_machine::circuit::steps {

using calvorine_core::circuit::Circuit;
using calvorine_core::domain::Task;

namespace {

// A cut in flight: ready when it ended, and the checkouts it made, written before then.
struct Cut {
  std::shared_future<void> ended;
  std::shared_ptr<std::vector<std::filesystem::path>> made;
};

struct Cuts {
  std::mutex mutex;  // guards running
  std::map<std::string, Cut, std::less<>> running;
};

Cuts& cuts() {
  static Cuts c;
  return c;
}

}  // namespace

bool cuts_worktrees_ahead(const Circuit& circuit, const Task& task) {
  if (task.parent_id || task.initiative) return false;
  const auto run = calvorine_core::circuit_engine::replay_run("ahead", circuit, {}, 0, "");
  if (run.ready.empty()) return false;
  const auto* first = circuit.step(run.ready.front().step_id);
  return first != nullptr && first->kind.is<calvorine_core::circuit::StepKind::PrepareWorkspace>();
}

std::optional<CutAhead> claim_cut_ahead(const std::string& task_id) {
  CutAhead cut{std::make_shared<std::promise<void>>(), std::make_shared<std::vector<std::filesystem::path>>()};
  auto& c = cuts();
  std::lock_guard lock(c.mutex);
  if (!c.running.emplace(task_id, Cut{cut.done->get_future().share(), cut.made}).second) return std::nullopt;
  return cut;
}

std::vector<std::filesystem::path> await_worktrees_ahead(const std::string& task_id) {
  Cut running;
  {
    auto& c = cuts();
    std::lock_guard lock(c.mutex);
    auto it = c.running.find(task_id);
    if (it == c.running.end()) return {};
    running = std::move(it->second);
    c.running.erase(it);
  }
  // A cut dropped unrun ends the wait too (its promise broken) and made nothing.
  running.ended.wait();
  return std::move(*running.made);
}

}  // namespace calvorine_machine::circuit::steps
