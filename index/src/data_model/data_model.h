// The data-model view's records with their JSON, and the lookups it asks of a revision's symbol
// graph: the outermost data type of a definition, type-to-type reference counts, the same
// definition in the other revision, neighbour order and the line cap. A Types memo serves one
// query on one thread; the graph it reads is shared read-only.
//
// The room `index/src/data_model` as a whole owns the data-model view of a change (each changed
// line placed on its data type, the touched and vanished types with their nearest neighbours,
// relations and interleaved lines), its records with their JSON, and its lookups on a symbol
// graph: the outermost data type of a definition, type-to-type reference counts, the same
// definition in the other revision, neighbour order and the line cap.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "graph/graph.h"

namespace calvorine_index::data_model {

// One displayed source line: " " unchanged, "+" added, "-" removed.
struct ModelLine {
  char mark = ' ';
  std::string text;
  std::optional<std::uint32_t> line;  // in the head revision
  std::optional<std::uint32_t> old;   // in the base revision
  bool operator==(const ModelLine&) const = default;
};

struct ModelType {
  std::string id, path, name, kind;
  std::uint32_t line = 0, end_line = 0;
  std::string module = ".";
  bool test = false;
  std::string status;  // "added", "changed", "unchanged", "removed"
  std::uint32_t added = 0, removed = 0;
  std::vector<ModelLine> lines;
  std::uint32_t clipped = 0, hidden = 0;
  bool operator==(const ModelType&) const = default;
};

struct ModelEdge {
  std::string from, to;
  std::uint32_t count = 0;
  std::string status;  // "added", "unchanged", "removed"
  bool operator==(const ModelEdge&) const = default;
};

struct DataModel {
  std::string base, head;
  std::vector<ModelType> types;
  std::vector<ModelEdge> edges;
};

std::string to_json(const ModelLine& l);
std::string to_json(const ModelType& t);
std::string to_json(const ModelEdge& e);
std::string to_json(const DataModel& m);
// The command answer's writer.
inline void write_json(std::string& out, const DataModel& m) { out += to_json(m); }

// The outermost "type", "class" or "interface" around a definition; fields and variants belong to
// it, every other kind to none. Remembers every answer, none included.
class Types {
 public:
  explicit Types(const graph::SymbolGraph& g) : g_(g) {}
  std::optional<graph::NodeIndex> of(graph::NodeIndex node);
  // Reference counts between different types over confident, scoped reference and test edges.
  std::map<std::pair<graph::NodeIndex, graph::NodeIndex>, std::uint32_t> edges();

 private:
  const graph::SymbolGraph& g_;
  std::unordered_map<graph::NodeIndex, std::optional<graph::NodeIndex>> memo_;
};

// The definition of graph `b` in file `path` that is `node` of graph `a`: same name and kind, the
// start line nearest the hint (or the node's own start line), the first listed on a tie.
std::optional<graph::NodeIndex> twin(const graph::SymbolGraph& a, graph::NodeIndex node, const graph::SymbolGraph& b,
                                     const std::string& path, std::optional<std::uint64_t> hint);
// The nodes, most referenced first; equal counts in ascending node order.
std::vector<graph::NodeIndex> nearest(const std::map<graph::NodeIndex, std::uint32_t>& counts);
// At most 160 lines: the first 8 and those within 3 of a changed line; the rest counted.
std::pair<std::vector<ModelLine>, std::uint32_t> cap(std::vector<ModelLine> lines);
const graph::Definition* symbol(const graph::SymbolGraph& g, graph::NodeIndex node);

inline constexpr std::size_t kLineCap = 160;

}  // namespace calvorine_index::data_model
