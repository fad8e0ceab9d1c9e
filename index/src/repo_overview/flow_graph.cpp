/*
 * Gathers what backward traces need at one commit: the symbol graph, the entry points drawn from
 * facet labels, and the problems met. A failing step returns its error with no partial graph,
 * while rules that fail to compile are only listed as problems.
 */
#include "repo_overview/flow_graph.h"

#include "facade/repo_graph.h"
#include "facets/facets.h"
#include "overview/file_facets.h"
#include "repo_overview/overview.h"

namespace calvorine_index::trace {

Result<FlowGraph> flow_graph_with_progress(const Index& index, const std::string& revision, const ProgressFn& progress) {
  // Later steps take this resolved id, so a branch moving meanwhile cannot mix two commits.
  auto commit = git::commit_id(index.repo(), revision);
  if (!commit) return std::unexpected(Error(commit.error()));
  auto built = index.graph_with_progress(*commit, progress);
  if (!built) return std::unexpected(built.error());
  FlowGraph out;
  out.commit = std::move(*commit);
  out.problems = std::move(built->problems);
  auto packs = index.packs_in_force(out.commit);
  if (!packs) return std::unexpected(packs.error());
  const auto rules = facets::FacetRules::compile(*packs);
  for (const auto& e : rules.errors()) out.problems.push_back(e.display());
  auto labelled = index.file_facets(out.commit, rules, progress);
  if (!labelled) return std::unexpected(labelled.error());
  // A node listed twice keeps its last reason.
  for (auto& [node, kind] : overview::entry_points(built->graph, labelled->files)) out.entries.insert_or_assign(node, kind);
  // Moved only after entry_points has read it; the nodes in entries index this graph.
  out.graph = std::move(built->graph);
  return out;
}

Result<FlowGraph> flow_graph(const Index& index, const std::string& revision) {
  return flow_graph_with_progress(index, revision, [](const Progress&) {});
}

}  // namespace calvorine_index::trace
