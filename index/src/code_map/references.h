// Moving through the code the map shows: the links from a stretch of a file's lines to the
// definitions, files and local names they denote, and who uses a definition or a file and what it
// uses. Read-only over a built graph and a source reader of the same revision; the calling thread
// owns the reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "code_map/records.h"
#include "facade/repo_graph.h"

namespace calvorine_index::query {
class Source;
}

namespace calvorine_index::code_map {

struct CodeMapReferences {
  std::string commit;
  std::string id;
  Defs defs;
  std::vector<MapEdge> edges;
  std::vector<std::string> also;  // left out of the JSON when empty
  bool operator==(const CodeMapReferences&) const = default;
  void write(std::string& out) const;
  std::string json() const;
};
// The command answer's writer.
inline void write_json(std::string& out, const CodeMapReferences& v) { v.write(out); }

// The UTF-16 columns (start, exclusive end) of `name` standing at bytes [start, end) of the line;
// none unless exactly those bytes, on character boundaries, spell it.
std::optional<std::pair<std::uint32_t, std::uint32_t>> utf16_columns(query::Source& source, const std::string& path,
                                                                     std::size_t line, std::size_t start,
                                                                     std::size_t end, const std::string& name);
// The same on a line already read.
std::optional<std::pair<std::uint32_t, std::uint32_t>> utf16_columns_in(std::string_view line, std::size_t start,
                                                                        std::size_t end, std::string_view name);

// Links of lines first..last of a file, ordered by line and start byte, with the definitions they
// lead to.
std::pair<std::vector<MapLink>, Defs> links_in(const RepoGraph& rg, query::Source& source, const std::string& path,
                                               std::size_t first, std::size_t last);

CodeMapReferences references_of(const RepoGraph& rg, query::Source& source, const std::string& commit,
                                const std::string& id, const std::vector<graph::NodeIndex>& seeds);
// One definition by file, name and first line (the one covering the line when none starts
// there); "(top level)" at line 0 is the whole file node.
CodeMapReferences references_in(const RepoGraph& rg, query::Source& source, const std::string& commit,
                                const std::string& path, const std::string& name, std::uint32_t line);
CodeMapReferences file_references_in(const RepoGraph& rg, query::Source& source, const std::string& commit,
                                     const std::string& path);

}  // namespace calvorine_index::code_map
