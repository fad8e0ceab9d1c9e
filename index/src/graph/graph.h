// The symbol graph of one revision: file and definition nodes, their defines, reference, test,
// co-change and rule edges with confidences, and per-file reference sites. Built and extended on
// one thread (the build spreads its reference walk over workers it joins before returning, which
// call a `SymbolSource` at once); once frozen, read by any number of threads without locks.
//
// The room `index/src/graph` as a whole owns the symbol graph of a revision: file and definition
// nodes, defines, reference, test, rule and co-change edges with confidences, reference sites, its
// lookups, its construction with name resolution through file scopes, imports, Rust paths and Rust
// receiver types (its Rust world answers the type inference), the reference walk spread over
// threads, each with memos of its own over the setup's, and the join of edge-rule matches into
// rule edges.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "language/language.h"
#include "tags/tags.h"
#include "tests_of/tests_of.h"

namespace calvorine_index::scope {
struct RepoLayout;
}

namespace calvorine_index::graph {

using NodeIndex = std::uint32_t;
inline constexpr NodeIndex kNoNode = std::numeric_limits<NodeIndex>::max();

enum class Resolution : std::uint8_t { Local, Imported, Scoped, Unscoped };
// "local", "imported", "scoped", "unscoped".
std::string_view resolution_name(Resolution r);
// "same file", "imported", "in scope", "by name only".
std::string_view resolution_wording(Resolution r);
// 0.95, 0.9, 0.7, 0.5: the confidence of a lone candidate of the tier.
double tier_base(Resolution r);

struct Definition {
  std::string path;
  std::string name;
  std::string kind;
  std::optional<std::string> owner;
  tags::Span span;
  bool test = false;
};

struct FileNode {
  std::string path;
  bool test = false;
};

struct Node {
  std::variant<FileNode, Definition> v;
  const Definition* definition() const { return std::get_if<Definition>(&v); }
  const FileNode* file() const { return std::get_if<FileNode>(&v); }
  const std::string& path() const { return file() ? file()->path : definition()->path; }
  bool test() const { return file() ? file()->test : definition()->test; }
};

// What a rule edge carries: the rule's id, its edge label and the joined key.
struct RuleLabel {
  std::string rule, edge, key;
};

struct EdgeKind {
  enum class Tag : std::uint8_t { Defines, Reference, Test, CoChange, Rule } tag = Tag::Defines;
  Resolution via = Resolution::Local;   // Reference, Test
  std::uint32_t count = 0;              // Reference, Test, CoChange
  // Rule only; held apart so that the millions of reference edges stay small.
  std::shared_ptr<const RuleLabel> label;
  const std::string& rule() const;
  const std::string& edge() const;
  const std::string& key() const;
  // "reference", "test", "rule"; empty for the kinds never shown.
  std::string_view text() const;
};

struct Edge {
  EdgeKind kind;
  double confidence = 1.0;
};

// Which of the two reference kinds a merged edge becomes.
enum class EdgeTag : std::uint8_t { Reference, Test };

// A revision holds millions of sites: a file under the size limit has lines and columns that fit
// 32 bits, and the widest field comes first, so that one takes 32 bytes.
struct Site {
  double confidence = 0;
  std::uint32_t line = 0, col = 0, end_col = 0;
  NodeIndex from = kNoNode, to = kNoNode;
  Resolution via = Resolution::Local;
  bool member = false;
  bool by_name = false;
};

struct LocalSite {
  std::uint64_t line = 0, col = 0, end_col = 0;
  std::uint64_t binding[3] = {0, 0, 0};
};

struct ModuleFile {
  std::string name;
  std::string file;
  tags::Span span;
};

enum class Family : std::uint8_t { Rust = 0, TypeScript = 1, Clojure = 2 };
Family family_of(language::Language language);

// One indexed file as the graph reads it.
struct FileTags {
  std::string path;
  std::vector<tags::Symbol> symbols;
  std::vector<tags::Import> imports;
  bool parse_error = false;  // carried along, not read by the graph
  std::vector<tests_of::Region> test_regions;
  bool has_imports = false;
  language::Language language = language::Language::Rust;
};

// Where the reference walk reads a file's whole symbols when the files handed to the build hold
// only their outlines (`outline_of`): a revision's references, most of its symbols, are then held
// one file per walker at a time instead of all at once. Called from the walker threads at once.
class SymbolSource {
 public:
  virtual ~SymbolSource() = default;
  // The symbols of the build's file `file` (its place in the list), in the order the outline keeps,
  // handed that file's outline (none when the build gave the outlines back before its walk): a
  // source that can tell its outline rows from the rest may take those from it instead of reading
  // them again.
  virtual std::vector<tags::Symbol> symbols(std::size_t file, std::vector<tags::Symbol> outline) const = 0;
};

// What the build reads of a file's symbols outside its reference walk: its definitions and the
// references that name impl blocks; the rest are read through a `SymbolSource`.
bool in_outline(const tags::Symbol& s);
// Keeps only the symbols `in_outline`, in their order, and gives back the memory of the rest.
void outline_of(FileTags& file);

// A directed graph whose nodes and edges are never removed; each node's edges are walked most
// recently added first.
class DiGraph {
 public:
  NodeIndex add_node(Node n);
  std::uint32_t add_edge(NodeIndex from, NodeIndex to, Edge e);
  // Room for `more` nodes or edges besides those there are.
  void reserve_nodes(std::size_t more) { nodes_.reserve(nodes_.size() + more); }
  void reserve_edges(std::size_t more) { edges_.reserve(edges_.size() + more); }
  std::size_t node_count() const { return nodes_.size(); }
  std::size_t edge_count() const { return edges_.size(); }
  const Node& node(NodeIndex ix) const { return nodes_[ix].weight; }
  Node& node_mut(NodeIndex ix) { return nodes_[ix].weight; }

  struct EdgeRecord {
    NodeIndex from, to;
    Edge weight;
    std::uint32_t next_out, next_in;
  };
  const EdgeRecord& edge(std::uint32_t e) const { return edges_[e]; }
  static constexpr std::uint32_t kEnd = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t first_out(NodeIndex n) const { return nodes_[n].out; }
  std::uint32_t first_in(NodeIndex n) const { return nodes_[n].in; }

 private:
  struct NodeRecord {
    Node weight;
    std::uint32_t out = kEnd, in = kEnd;
  };
  std::vector<NodeRecord> nodes_;
  std::vector<EdgeRecord> edges_;
};

// A node's neighbour through one edge, as the edge walks hand it out.
struct Neighbour {
  NodeIndex node;
  const Edge* edge;
};

// One end of a pack edge rule's joined pair.
struct RuleMatch {
  std::string path;
  std::string name;
  std::size_t start_byte = 0, end_byte = 0, start_line = 0, end_line = 0;
  bool operator==(const RuleMatch&) const = default;
};
struct RuleEdge {
  std::string rule;
  std::string edge;
  RuleMatch from, to;
  double confidence = 0.85;
  bool operator==(const RuleEdge&) const = default;
};

// A pair of files mined as changing together, with the number of commits that changed each.
struct CoChangePair {
  std::string a, b;
  std::uint32_t count = 0;
};
// What the co-change miner hands the graph: its pairs and the commits per file.
struct CoChangeStats {
  std::vector<CoChangePair> pairs;
  std::unordered_map<std::string, std::uint32_t> commits;
  // Shared commits of x and y over x's commits; 0 when x has none.
  double confidence(const std::string& x, const std::string& y, std::uint32_t shared) const;
};

class SymbolGraph {
 public:
  DiGraph graph;
  std::unordered_map<std::string, NodeIndex> files;
  std::unordered_map<std::string, std::vector<NodeIndex>> defs_by_file;
  std::unordered_map<std::string, std::vector<Site>> sites;
  std::unordered_map<std::string, std::vector<ModuleFile>> module_files;
  std::unordered_map<NodeIndex, std::vector<std::pair<NodeIndex, Edge>>> users_of;
  std::unordered_map<std::string, std::vector<LocalSite>> local_sites;

  // The reference walk runs on `threads` threads, 0 for as many as the input and the machine
  // warrant; the graph is the same for every count.
  static SymbolGraph build(const std::vector<FileTags>& files, const scope::RepoLayout& layout, unsigned threads = 0);
  // The same graph from files cut to their outlines, each file's whole symbols read from `source`
  // while it is walked.
  static SymbolGraph build(const std::vector<FileTags>& outlines, const SymbolSource& source, const scope::RepoLayout& layout,
                           unsigned threads = 0);
  // The same again, from a source that gives each file's whole symbols on its own: every outline's
  // symbols are given back once the setup has read them, before the walk (their paths, imports and
  // regions stay), and the source is handed none; the caller drops the rest.
  static SymbolGraph build(std::vector<FileTags>&& outlines, const SymbolSource& source, const scope::RepoLayout& layout,
                           unsigned threads = 0);

  NodeIndex add_file(const std::string& path, bool test);
  void add_rule_edges(const std::vector<RuleEdge>& edges);
  NodeIndex rule_end(const RuleMatch& m);
  void add_co_change(const CoChangeStats& stats, std::uint32_t min_support);

  // ---- lookups ----
  const Node& node(NodeIndex ix) const { return graph.node(ix); }
  const Definition* definition_of(NodeIndex ix) const { return graph.node(ix).definition(); }
  const std::vector<NodeIndex>& definitions_in(const std::string& path) const;
  std::vector<NodeIndex> definition(const std::string& path, std::string_view name) const;
  std::vector<NodeIndex> definitions_named(std::string_view name) const;
  std::optional<NodeIndex> definition_at(const std::string& path, std::size_t line) const;
  std::optional<NodeIndex> enclosing_definition(const std::string& path, std::size_t start_byte, std::size_t end_byte) const;
  std::vector<const Site*> sites_in(const std::string& path, std::uint64_t first, std::uint64_t last) const;
  struct CoChanged {
    std::string path;
    std::uint32_t count;
    double confidence;
  };
  std::vector<CoChanged> co_changed_with(const std::string& path) const;
  std::vector<Neighbour> incoming(NodeIndex ix) const;
  std::vector<Neighbour> outgoing(NodeIndex ix) const;
  std::vector<Neighbour> users(NodeIndex ix) const;
  // The span of the narrowest function, method or test around a definition.
  std::optional<tags::Span> local_to(NodeIndex ix) const;
  // The narrowest class or variant around a definition.
  std::optional<NodeIndex> part_owner(NodeIndex ix) const;
  std::vector<LocalSite> local_sites_in(const std::string& path, std::uint64_t first, std::uint64_t last) const;
  // The file of a Rust module definition declared without a body.
  std::optional<std::string> module_file_of(NodeIndex ix) const;
};

// Which definition of one file holds a byte range: its definitions (fields and variants left out)
// sorted by start, each with the innermost earlier one that encloses it.
class Enclosing {
 public:
  struct Entry {
    std::size_t start_byte, end_byte;
    NodeIndex node;
    std::optional<std::size_t> parent;
  };
  static Enclosing of(const SymbolGraph& g, const std::string& path);
  std::optional<NodeIndex> at(std::size_t start_byte, std::size_t end_byte) const;
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// Rule metadata the join reads, in the compiled order a match's `rule` number indexes.
struct RuleInfo {
  std::string id;
  std::string edge;
  bool broadcast = false;
};

// The Rust prelude names that link nowhere unless a file defines or imports them.
bool is_rust_prelude(std::string_view name);
// Not empty, and only letters, digits and '_'.
bool is_ident(std::string_view text);

}  // namespace calvorine_index::graph
