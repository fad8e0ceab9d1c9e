/*
 * Reads a task's events through one shared query and offers them to two callers that have no use
 * for an error. task_events keeps a failure in its result, while the other two print it to stderr
 * and return an empty vector, so their callers can't tell a failed read from a task without
 * events.
 */
#include "handover/ledger_ops.h"

#include <cstdio>

#include "state/common.h"
#include "store/events.h"

namespace calvorine_lib::handover {

OpResult<std::vector<calvorine_core::domain::Event>> task_events(AppState& state, const std::string& project_id,
                                                                const std::string& task_id) {
  return commands::with_checked_ledger(state, project_id, [&](commands::sqlite::Connection& c) {
    return calvorine_core::store::events::list_events(c, task_id);
  });
}

std::vector<calvorine_core::domain::Event> closing_words_events(AppState& state, const std::string& project_id,
                                                                const std::string& task_id) {
  auto events = task_events(state, project_id, task_id);
  // The dereferenced result is not a plain local, so without the move the whole vector would be
  // copied.
  if (events) return std::move(*events);
  std::fprintf(stderr, "closing words unavailable for %s: %s\n", task_id.c_str(), events.error().display().c_str());
  return {};
}

std::vector<calvorine_core::domain::Event> prompt_section_events(AppState& state, const std::string& project_id,
                                                                 const calvorine_core::domain::Task& task) {
  auto events = task_events(state, project_id, task.id);
  if (events) return std::move(*events);
  std::fprintf(stderr, "handover unavailable for this prompt: %s\n", events.error().display().c_str());
  return {};
}

}  // namespace calvorine_lib::handover
