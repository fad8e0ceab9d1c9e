// The review probes of a change's code map: new and grown module dependencies, co-changed files
// left out, removed names still written in the head revision, contract changes pointed at map
// nodes, untested changed functions and what the probes could see. Run by the change view on its
// own thread; `still_named` starts one git process, the forgotten-files probe reads the index cache.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "code_map_change/change_records.h"
#include "cochange/cochange.h"
#include "contract/delta.h"
#include "facade/repo_graph.h"
#include "impact/change_set.h"

namespace calvorine_index::code_map {

struct WitnessTriple {
  graph::NodeIndex from = graph::kNoNode, to = graph::kNoNode;
  std::string_view kind;  // the edge kind's own text
};
// Cross-module edges per (from module, to module), each pair's in the graph's edge order.
using ModulePairs = std::map<std::pair<std::string, std::string>, std::vector<WitnessTriple>>;
using TouchedNodes = std::unordered_set<graph::NodeIndex>;

inline constexpr std::size_t kWitnesses = 10;
inline constexpr std::size_t kDeletedCandidates = 200;
inline constexpr std::size_t kMinNameChars = 3;
inline constexpr std::uint32_t kCoChangeMinSupport = 3;
inline constexpr double kCoChangeMinConfidence = 0.25;
inline constexpr std::size_t kCoChangeCommits = 5000;
inline constexpr std::size_t kCoChangeMaxFiles = 30;
inline constexpr std::size_t kUntestedDepth = 5;

ModulePairs module_pairs(const graph::SymbolGraph& g, const modules::Modules& modules);

// Where each name still stands as a whole word at the revision: one `git grep -w -F` for all
// names; an empty map when there are none or git finds nothing.
std::unordered_map<std::string, std::set<std::string>> still_named(const std::string& repo, const std::string& rev,
                                                                   const std::set<std::string>& names);
// The reading of that command's NUL-separated output, the revision's "rev:" prefix taken off.
std::unordered_map<std::string, std::set<std::string>> parse_still_named(std::string_view output, std::string_view rev,
                                                                         const std::set<std::string>& names);

// `head_pairs` are the head graph's module pairs, also counted by `checked`.
ArchitectureProbe architecture_probe(const RepoGraph& head, const ModulePairs& head_pairs, const RepoGraph& base,
                                     const TouchedNodes& touched);
// The partners of the change's files that history says usually change with them.
std::vector<ForgottenFile> forgotten_files(const cochange::CoChange& history, const impact::ChangeSet& set,
                                           const modules::Modules& head_modules);
std::vector<DeletedStillNamed> deleted_still_named(const std::string& repo, const impact::ChangeSet& set,
                                                   const RepoGraph& head, const RepoGraph& base);
std::vector<ContractProbeItem> contract_probe(const contract::ContractDelta& delta, const graph::SymbolGraph& head,
                                              const graph::SymbolGraph& base);
std::vector<std::string> untested(const graph::SymbolGraph& head, const std::vector<MapChangedDef>& changed);
ProbesChecked checked(const Index& index, const impact::ChangeSet& set, const RepoGraph& head,
                      const ModulePairs& head_pairs);

}  // namespace calvorine_index::code_map
