/*
 * Sends each cloud project's trigger board to that project's ledger, with two checks that avoid
 * needless work. A registry mark lets a whole pass be skipped, and a per-project copy of the last
 * board lets a single project be skipped. Both are updated only after a ledger took its board, so
 * a failed project is tried again on the next pass.
 */
#include "triggers/publishing.h"

#include <map>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include "state/common.h"
#include "state/machine_label.h"
#include "registry/registry.h"
#include "registry/registry_settings.h"
#include "trigger_board/board.h"
#include "triggers/board.h"
#include "triggers/registry_ops.h"
#include "triggers/tick_cache.h"
#include "util/log.h"

namespace calvorine_lib::triggers {

namespace {

using calvorine_core::domain::TriggerSummary;

// What this process last published per project: the paused flag and the summaries.
struct Published {
  std::mutex mu;  // guards boards
  // Keyed by project id. It starts empty with the process, so the first pass offers each board to
  // its ledger again.
  std::map<std::string, std::pair<bool, std::vector<TriggerSummary>>> boards;
};

Published& published() {
  static Published p;
  return p;
}

}  // namespace

const std::string& machine_name() {
  static const std::string name = commands::machine_label().value_or("This machine");
  return name;
}

calvorine_core::store::Result<void> publish_boards(commands::AppState& state, std::int64_t now) {
  // Boards are made from the registry alone unless a trigger starts a task (its label is read from
  // the ledger); when nothing in the registry changed since a pass that published them all, they
  // are what was published.
  const auto mark = CV_TRY(state.with_registry([](store::Registry& reg) { return registry_mark(reg.connection()); }));
  // The mark is read before any board, so a registry change made during the pass is not covered by
  // the mark stored at the end.
  if (boards_published_at(mark)) return {};
  bool all_published = true;
  bool read_a_ledger = false;
  const auto projects = CV_TRY(state.with_registry([](store::Registry& reg) {
    return store::registry::list_projects(reg.connection());
  }));
  const bool paused = CV_TRY(triggers_paused(state));
  for (const auto& project : projects) {
    if (!project.is_cloud || project.archived) continue;
    const auto stored = CV_TRY(project_triggers(state, project.id));
    for (const auto& s : stored) {
      read_a_ledger = read_a_ledger || std::holds_alternative<calvorine_machine::trigger::TriggerTarget::StartTask>(
                                           s.trigger.target.v);
    }
    auto summaries = CV_TRY(board_of_project(state, project, stored));
    auto& cache = published();
    // Held from the comparison until the board is remembered, so two passes cannot both find the
    // same board new. It is released before the next project's registry reads.
    std::lock_guard lock(cache.mu);
    auto known = cache.boards.find(project.id);
    // The paused flag is compared too: pausing with the same summaries still publishes.
    if (known != cache.boards.end() && known->second.first == paused && known->second.second == summaries) continue;
    auto ledger = store::open_ledger(project.id);
    if (!ledger) {
      calvorine_core::util::log_line("could not publish the triggers of " + project.name + ": " + ledger.error().display());
      all_published = false;
      continue;
    }
    auto appended = calvorine_core::trigger_board::publish(*ledger, machine_name(), paused, summaries, now);
    if (!appended) {
      calvorine_core::util::log_line("could not publish the triggers of " + project.name + ": " +
                                     appended.error().display());
      all_published = false;
      continue;
    }
    cache.boards[project.id] = {paused, std::move(summaries)};
    // The ledger may report that it added nothing, and then no change is announced.
    if (*appended) commands::notify_local_change(project.id);
  }
  if (all_published && !read_a_ledger) set_boards_published_at(mark);
  return {};
}

}  // namespace calvorine_lib::triggers
