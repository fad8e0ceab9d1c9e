// The questions agents and the application ask of a revision's symbol graph (definitions by name,
// their references and callers, the definition a name at a line denotes) and the lines of files
// at a revision. The queries only read the graph and run on any thread; a Source serves one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "git_reads/git.h"
#include "graph/graph.h"

namespace calvorine_index::query {

using graph::NodeIndex;
using graph::SymbolGraph;

struct Found {
  std::string path, name, kind;
  std::size_t line = 0, end_line = 0;
  std::size_t references = 0;  // reference and rule edges in
  std::size_t tests = 0;       // test edges in
  bool test = false;
  bool operator==(const Found&) const = default;
};

struct FindResult {
  std::vector<Found> found;
  std::size_t more = 0;
  bool exact = false;
};

// The other end of a definition, as the change-impact views name it.
struct SymbolRef {
  std::string name, kind;
  std::size_t line = 0, end_line = 0;
  bool operator==(const SymbolRef&) const = default;
};

struct RefKind {
  enum class Tag : std::uint8_t { Reference, Test, Rule } tag = Tag::Reference;
  std::uint32_t count = 0;
  graph::Resolution via = graph::Resolution::Local;
  std::string rule, edge;
  bool operator==(const RefKind&) const = default;
};

struct Reference {
  std::string path;
  std::optional<SymbolRef> symbol;
  RefKind kind;
  double confidence = 0;
  bool test = false;
  bool operator==(const Reference&) const = default;
};

struct References {
  Found found;
  std::vector<Reference> referenced_by;
  std::vector<Reference> refers_to;
};

FindResult find(const SymbolGraph& g, std::string_view name, std::optional<std::string_view> under_dir,
                std::optional<std::string_view> kind, std::size_t limit);
// `def` must be a definition's node.
Found found(const SymbolGraph& g, NodeIndex def);
References references(const SymbolGraph& g, NodeIndex def);
std::vector<Reference> callers(const SymbolGraph& g, NodeIndex def);
std::optional<NodeIndex> definition_named(const SymbolGraph& g, const std::string& path, std::string_view name, std::size_t line);
bool under(std::string_view path, std::string_view dir);
bool names_word(std::string_view text, std::string_view word);

// Lines of the files of one revision, read through one blob reader and kept once read.
class Source {
 public:
  static git::Result<Source> at(const std::string& repo, const std::string& revision);
  std::optional<std::string> line(const std::string& path, std::size_t n);

 private:
  Source(std::string repo, std::unordered_map<std::string, std::string> blobs, git::BlobReader reader)
      : repo_(std::move(repo)), blobs_(std::move(blobs)), reader_(std::move(reader)) {}
  std::string repo_;
  std::unordered_map<std::string, std::string> blobs_;
  git::BlobReader reader_;
  std::unordered_map<std::string, std::vector<std::string>> lines_;
};

}  // namespace calvorine_index::query
