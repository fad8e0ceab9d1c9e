/*
 * Builds a task from its creation event, then goes over the remaining events once, giving each to
 * the run folds and to the task fold side by side. The settled runs are assigned only after the
 * loop, so they replace whatever the task fold left in those two fields. A stream that may not
 * begin with its creation has to go through `put_creation_first` before `fold_task`.
 */
#include "task_stream/fold.h"

#include <algorithm>
#include <utility>

#include "circuit_engine/run_fold.h"
#include "domain/task_fold.h"

namespace calvorine_core::task_stream {

using domain::Event;
using domain::Task;
namespace payload = domain::payload;
namespace task_fold = domain::task_fold;

namespace {

Task initial_task(const Event& first, const payload::TaskCreated& created) {
  Task t;
  t.id = first.task_id;
  t.number = created.number;
  t.title = created.title;
  t.parent_id = created.parent_id;
  t.base_branch = created.base_branch;
  t.created_at = first.timestamp;
  t.updated_at = first.timestamp;
  return t;
}

}  // namespace

std::optional<Task> fold_task(std::span<const Event> events) {
  if (events.empty()) return std::nullopt;
  const auto* created = events.front().payload.get_if<payload::TaskCreated>();
  if (!created) return std::nullopt;

  Task task = initial_task(events.front(), *created);
  circuit_engine::RunFold runs;
  task_fold::FoldIndex index(events);
  task.comments.reserve(index.expected_comments);
  task.commits.reserve(index.expected_commits);
  for (const Event& e : events.subspan(1)) {
    runs.observe(e.payload, e.timestamp, e.replica_id);
    task_fold::apply_event(task, e, &index);
  }
  task.run = std::move(runs.run).settle();
  task.review_run = std::move(runs.review).settle();
  return task;
}

std::size_t put_creation_first(std::vector<Event>& events) {
  const auto created =
      std::ranges::find_if(events, [](const Event& e) { return e.payload.get_if<payload::TaskCreated>() != nullptr; });
  if (created == events.end()) return 0;
  const auto moved = static_cast<std::size_t>(created - events.begin());
  // Rotating brings the one creation to the front and shifts the skipped events back by one: [a,
  // b, created, c] becomes [created, a, b, c], and the answer is 2.
  std::rotate(events.begin(), created, std::next(created));
  return moved;
}

}  // namespace calvorine_core::task_stream
