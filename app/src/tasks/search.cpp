/*
 * Searches one project's tasks in two steps: the registry gives the project's key, then the ledger
 * runs the ranked query built around it. The registry step ends before the ledger step starts, so
 * the two are not one atomic read.
 */
#include "tasks/search.h"

#include "registry/projects.h"

namespace calvorine_lib::commands {

namespace search = calvorine_core::store::search;

CmdResult<std::vector<SearchHit>> search_tasks(AppState& state, std::string project_id, std::string query,
                                               std::optional<std::vector<calvorine_core::domain::TaskState>> states,
                                               std::optional<std::uint32_t> limit) {
  auto project = state.with_registry(
      [&](store::Registry& reg) { return store::registry::get_project(reg, project_id); });
  // An unknown project or a registry error ends here, before the ledger is opened.
  if (!project) return std::unexpected(std::move(project).error());
  search::Query q;
  q.limit = limit;
  q.text = std::move(query);
  if (states) q.states = std::move(*states);
  q.project_key = std::move(project->key);
  q.mode = search::SearchMode::RankedPage;
  const std::int64_t now = now_millis();
  // Taken once, before the ledger lock: a model that finishes loading meanwhile is not used.
  const std::shared_ptr<Embedder> embedder = state.embedder();
  // The local shared_ptr keeps the model alive while the search uses the bare pointer.
  return with_checked_ledger(state, project_id, [&](sqlite::Connection& conn) {
    return search::search_with(conn, q, now, embedder.get());
  });
}

}  // namespace calvorine_lib::commands
