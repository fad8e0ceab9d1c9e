// The seams a change crosses: the seam declarations of the packs in force compiled into ends, their
// matches over a revision (kept in the derived-result cache), the found ends placed in the graph
// with their shapes, their changed lines, the changed data-model types they carry, and the query
// that pairs head and base ends and assembles the seams. Blocking; on the thread that owns the Index.
//
// The room `index/src/seams` as a whole owns the seams a change crosses: the seam declarations of
// the packs in force compiled into ends, their matches over a revision, the found ends placed in
// the graph with their shapes, changed lines and carried data-model types, their pairing across
// revisions and the seams record with its JSON.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "contract/delta.h"
#include "data_model/data_model.h"
#include "facade/index.h"
#include "impact/change_set.h"
#include "rules/edge_rules.h"
#include "seams/records.h"

namespace calvorine_index {
struct RepoGraph;
}

namespace calvorine_index::seams {

// The seam declarations of one revision: position i of `declared` is compiled rule i of `ends`.
struct Declarations {
  std::vector<Declared> declared;
  rules::EdgeRules ends;
  std::vector<std::string> problems;
};

// Per pack in order: its edge rules that carry a seam description, then its seam rules. A
// declaration whose ends do not compile is left out and its problem text kept.
Declarations declare(const std::vector<const pack::Analyzer*>& packs);

using FileMatches = std::vector<std::pair<std::string, std::vector<rules::EndMatch>>>;
// The ends' matches in every file of the revision, in listing order, files without one left out.
Result<FileMatches> seam_matches(const Index& index, const std::string& revision, const rules::EdgeRules& ends);
// The found ends in declaration order, from side before to side, then file and match order; a
// match of the same kind, key, side, file and first byte as an earlier one is dropped.
std::vector<Found> found(const std::vector<Declared>& declared, const rules::EdgeRules& ends, const FileMatches& matches);

// The whole definition a match covers (one taking at least half of it), else the definition
// around its first line.
Placed place(const graph::SymbolGraph& g, const Found& found);
// Line starts, and the outermost body and excluded ranges of a file's contract.
Bodies bodies_of(const contract::ContractQuery& query, tags::Parser& parser, std::string_view bytes);
// The line where the first body inside a whole placement begins, within its lines; its last line
// without one.
std::uint64_t shape_end(const Placed& placed, const Bodies* bodies);

// The marked lines of [first, last] (removed lines filed under `first` only when it replaced
// them), capped.
std::pair<std::vector<ModelLine>, std::uint32_t> marked(const std::vector<std::string>& lines, const FileDiff* diff,
                                                        std::uint64_t first, std::uint64_t last);
// At most 14 lines: the first 3 and each changed line with its two neighbours; the rest counted.
std::pair<std::vector<ModelLine>, std::uint32_t> cap(std::vector<ModelLine> lines);

// A changed data-model type an end carries, with the names of the types passed on the way.
using CarriedType = std::pair<std::string, std::vector<std::string>>;
struct CarryContext {
  data_model::Types& types;  // over the head graph
  const graph::SymbolGraph& graph;
  const std::unordered_map<std::string, data_model::ModelType>& changed;  // added or changed, by id
  const std::map<graph::NodeIndex, std::vector<graph::NodeIndex>>& adjacency;
  std::unordered_map<graph::NodeIndex, std::vector<CarriedType>>& cache;  // per root, for one query
};
// The changed types the shape's confident scoped reference sites reach within two type references.
std::vector<CarriedType> carried(CarryContext& ctx, const Bodies* bodies, const std::string& path, std::uint64_t first,
                                 std::uint64_t last);

// The seams the change crosses or burdens, from the change set, both revisions' graphs and the
// items of the same change's contract delta.
Result<Seams> seams_in(const Index& index, const impact::ChangeSet& change, const RepoGraph& head, const RepoGraph& base,
                       const std::vector<contract::ContractItem>& items);

inline constexpr std::size_t kEndsPerSide = 6;
inline constexpr std::size_t kCarriedLines = 8;
inline constexpr std::size_t kCarriesSeams = 40;
inline constexpr std::size_t kSeamsCap = 200;
inline constexpr std::size_t kEndLineCap = 14;

}  // namespace calvorine_index::seams
