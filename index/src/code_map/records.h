// The code map's records as the interface receives them: tree nodes, definitions, edges, links and
// module dependencies, each with its compact JSON. Plain values; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calvorine_index::code_map {

enum class MapNodeKind : std::uint8_t { Repo, Package, Module, Dir, File };
// "repo", "package", "module", "dir", "file".
const char* kind_name(MapNodeKind k);

struct OutlineEntry {
  std::string name, kind;
  std::uint32_t line = 0, end_line = 0;
  bool operator==(const OutlineEntry&) const = default;
};

// How widely one definition of a file (or its top level, "(top level)" at line 0) is used.
struct UserEntry {
  std::string name;
  std::uint32_t line = 0;
  std::uint32_t users = 0, outside_users = 0, outside_modules = 0;
  bool operator==(const UserEntry&) const = default;
};

struct MapNode {
  std::string name;
  std::string path;
  MapNodeKind kind = MapNodeKind::File;
  std::optional<std::string> module;
  std::optional<std::string> label;
  std::optional<std::uint32_t> lines;
  std::optional<std::vector<OutlineEntry>> outline;
  std::optional<std::uint32_t> used_by;
  std::optional<std::vector<UserEntry>> users;
  std::vector<MapNode> children;
  bool operator==(const MapNode&) const = default;
  void write(std::string& out) const;
};

struct MapModuleEdge {
  std::string from, to;
  std::uint32_t weight = 0;
  bool operator==(const MapModuleEdge&) const = default;
  void write(std::string& out) const;
};

struct CodeMapTree {
  std::string commit;
  MapNode tree;
  std::vector<MapModuleEdge> module_edges;
  std::string json() const;
  // The tree back from what json() wrote; none for any other text.
  static std::optional<CodeMapTree> read(std::string_view json);
};
// The command answer's writer.
inline void write_json(std::string& out, const CodeMapTree& v) { out += v.json(); }

struct MapDef {
  std::string path, name, kind;
  std::uint32_t line = 0, end_line = 0;
  bool test = false;
  std::string module;
  std::optional<std::string> container;
  std::string sig;
  std::string src;
  bool operator==(const MapDef&) const = default;
  void write(std::string& out) const;
};

struct MapEdge {
  std::string from, to, kind;
  std::optional<std::string> via;
  std::uint32_t count = 0;
  double confidence = 0;
  std::optional<std::string> rule;
  std::optional<std::string> key;
  bool operator==(const MapEdge&) const = default;
  void write(std::string& out) const;
};

struct MapPlace {
  std::uint32_t line = 0, col = 0, end = 0;
  bool operator==(const MapPlace&) const = default;
  void write(std::string& out) const;
};

// Columns count UTF-16 code units from 0, the end exclusive.
struct MapLink {
  std::uint32_t line = 0, col = 0, end = 0;
  std::string to;
  bool file = false;
  std::optional<std::string> name;
  std::optional<MapPlace> at;
  bool operator==(const MapLink&) const = default;
  void write(std::string& out) const;
};

// Ordered by key bytes, as the interface expects the "defs" object.
using Defs = std::map<std::string, MapDef>;
void write_defs(std::string& out, const Defs& defs);

template <class T>
std::string to_json(const T& record) {
  std::string out;
  record.write(out);
  return out;
}

}  // namespace calvorine_index::code_map
