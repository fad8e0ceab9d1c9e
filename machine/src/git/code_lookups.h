// Point questions about one repository answered from its code index: where a code reference's
// symbol stands now, a file's definitions, a window of a file's lines with a callee's call sites,
// and the direct callers of one definition (through the walk cache, behind its own mutex held only
// to look up or store). Blocking; any thread, the commands' blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/codec.h"
#include "store/error.h"

namespace calvorine_machine::git {

// One definition of a file: {"name","kind","line"}, the line its name starts on.
struct FileSymbol {
  std::string name;
  std::string kind;
  std::uint32_t line = 0;
  bool operator==(const FileSymbol&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(FileSymbol)

// A window of a file's lines: {"start","lines","sites","clipped"}.
struct SourcePeek {
  std::uint64_t start = 1;
  std::vector<std::string> lines;
  std::vector<std::uint64_t> sites;  // lines calling the callee asked about
  bool clipped = false;              // the last line shown lies before the last one asked for
  bool operator==(const SourcePeek&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(SourcePeek)

// The definition a call stands in: {"name","kind","line","endLine"}.
struct WalkSymbol {
  std::string name;
  std::string kind;
  std::uint64_t line = 0;
  std::uint64_t end_line = 0;
  bool operator==(const WalkSymbol&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(WalkSymbol)

// One direct caller: {"path","symbol","confidence","rule"}, an absent symbol or rule written as null.
struct WalkCaller {
  std::string path;
  std::optional<WalkSymbol> symbol;
  double confidence = 0;
  std::optional<std::string> rule;
  bool operator==(const WalkCaller&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(WalkCaller)

// Where a symbol of a code reference stands at HEAD. The cases have a namespace of their own:
// the git room has another `Moved` (a rebase's), and one name in one namespace must mean one type.
namespace whereabouts {
struct Found {
  std::uint32_t line = 0;
  bool operator==(const Found&) const = default;
};
struct Moved {
  std::string path;
  std::uint32_t line = 0;
  bool operator==(const Moved&) const = default;
};
struct Gone {
  bool operator==(const Gone&) const = default;
};
struct CannotTell {
  bool operator==(const CannotTell&) const = default;
};
}  // namespace whereabouts
using SymbolWhereabouts =
    std::variant<whereabouts::Found, whereabouts::Moved, whereabouts::Gone, whereabouts::CannotTell>;

// The leaf of "Store::open", "Store.open" or "Store#open" is "open"; a text of separators only is itself.
std::string symbol_leaf(const std::string& symbol);
// Never fails: trouble of any kind answers CannotTell.
SymbolWhereabouts resolve_symbol(const std::string& repo, const std::string& path, const std::string& symbol,
                                 std::optional<std::uint32_t> line_hint);
// The file's definitions at HEAD by the offset of their names, each name once; empty on any trouble.
std::vector<FileSymbol> file_symbols(const std::string& repo, const std::string& path);

// At most this many lines of one window are read.
inline constexpr std::uint64_t kPeekLines = 1500;
// "repo index: {}" when the index or its lines cannot be read; "`{}` is not in {}" for a file the
// revision does not hold (the revision cut to 8 characters).
calvorine_core::store::Result<SourcePeek> source_peek(const std::string& repo, const std::string& revision,
                                                      const std::string& path, std::uint64_t from, std::uint64_t to,
                                                      const std::optional<std::string>& callee);

// The graphs of this many (repository, commit) pairs are kept, the newest built first.
inline constexpr std::size_t kWalkGraphs = 3;
// "`{}` names no commit in this repo" for a revision that names none, "repo index: {}" when the
// graph cannot be built; no such definition answers an empty list.
calvorine_core::store::Result<std::vector<WalkCaller>> caller_walk(const std::string& repo, const std::string& revision,
                                                                   const std::string& path, const std::string& name,
                                                                   std::uint64_t line);
// How many graphs the walk cache holds, and whether it holds one for the pair.
std::size_t walk_graphs_held();
bool walk_graph_held(const std::string& repo, const std::string& commit);
void clear_walk_graphs_for_tests();

}  // namespace calvorine_machine::git
