// The records of a change's code map: changed files, changed definitions with their own patches,
// lines outside every definition, the review probes and the seams, each with its compact JSON. Plain values
// that own their texts; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "code_map/records.h"
#include "seams/records.h"

namespace calvorine_index::code_map {

using LineRanges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

struct MapModuleAt {
  std::string name, dir;
  bool operator==(const MapModuleAt&) const = default;
};

struct MapChangedFile {
  std::string path;
  // Counts of plus and minus lines in the parsed diff. They stay 0 for a file without hunks, such
  // as a pure rename.
  std::uint32_t added = 0, removed = 0;
  // The change set's one status letter as a string, for example D for a deleted file.
  std::string status;
  std::optional<MapModuleAt> was_in;  // deleted files only
  bool operator==(const MapChangedFile&) const = default;
  void write(std::string& out) const;
};

struct MapChangedDef {
  std::string id, path, name, kind;
  std::uint32_t line = 0, end_line = 0;
  // Only lines owned by this definition count, so the sum over a file's definitions can be lower
  // than the file's own totals.
  std::uint32_t added = 0, removed = 0;
  // Made from the added lines and the places of removals, both in head line numbers.
  LineRanges ranges;
  std::string patch;
  bool operator==(const MapChangedDef&) const = default;
  void write(std::string& out) const;
};

struct MapFileOnly {
  std::string path;
  std::uint32_t added = 0, removed = 0;
  LineRanges ranges;
  std::string patch;
  bool operator==(const MapFileOnly&) const = default;
  void write(std::string& out) const;
};

struct Witness {
  std::string from, to, kind;
  bool operator==(const Witness&) const = default;
};

struct ModuleEdgeChange {
  std::string from, to;
  // Numbers of qualifying edges between the two modules at base and at head. An added pair has 0
  // at base, a removed pair 0 at head.
  std::uint32_t weight_base = 0, weight_head = 0;
  // Sample edges, capped at kWitnesses, so there can be fewer than the weights suggest.
  std::vector<Witness> via;
  bool operator==(const ModuleEdgeChange&) const = default;
};

struct ArchitectureProbe {
  std::vector<ModuleEdgeChange> added, removed, grown;
  bool operator==(const ArchitectureProbe&) const = default;
};

struct ForgottenFile {
  std::string path;
  std::vector<std::string> partners;
  std::uint32_t support = 0;
  // Both are keyed by the paths in partners: shared has the support of each pairing, of has the
  // history's commit count for that changed file.
  std::map<std::string, std::uint32_t> shared, of;
  bool operator==(const ForgottenFile&) const = default;
};

struct DeletedStillNamed {
  std::string name, kind, path;
  // Counted in the base revision, while path is the file's head path, so after a rename the line
  // belongs to a file of another name.
  std::uint32_t line_at_base = 0;
  std::vector<std::string> still_named_in;
  bool operator==(const DeletedStillNamed&) const = default;
};

struct ContractProbeItem {
  std::optional<std::string> id;  // null for a removed item
  std::string name, path, kind, klass;
  std::vector<std::string> untouched_refs;
  bool operator==(const ContractProbeItem&) const = default;
};

struct ProbesChecked {
  std::map<std::string, std::uint32_t> languages;
  std::vector<std::string> no_analyzer;
  // module_edges counts ordered module pairs joined by at least one edge, not the edges
  // themselves.
  std::uint32_t modules = 0, module_edges = 0;
  bool operator==(const ProbesChecked&) const = default;
};

// Every key is always written.
struct MapProbes {
  ArchitectureProbe architecture;
  std::vector<ForgottenFile> forgotten;
  std::vector<DeletedStillNamed> deleted_still_referenced;
  std::vector<ContractProbeItem> contract;
  std::vector<std::string> untested;
  ProbesChecked checked;
  bool operator==(const MapProbes&) const = default;
  void write(std::string& out) const;
};

struct CodeMapChange {
  std::string base, head;
  std::vector<MapChangedFile> files;
  std::vector<MapChangedDef> changed;
  std::vector<MapFileOnly> file_only;
  Defs defs;
  std::vector<MapEdge> edges;
  MapProbes probes;
  seams::Seams seams;
  bool operator==(const CodeMapChange&) const = default;
  void write(std::string& out) const;
  std::string json() const;
};
// The command answer's writer.
inline void write_json(std::string& out, const CodeMapChange& v) { v.write(out); }

}  // namespace calvorine_index::code_map
