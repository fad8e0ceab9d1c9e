// The records of the seams a change crosses, with their JSON: each seam's two sides and their ends,
// the contract change of an end and the changed data-model types the seam carries; and the working
// records of one seams query (declarations, found and placed ends, a file's changed lines). Plain
// values; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "contract/compare.h"
#include "data_model/data_model.h"
#include "graph/graph.h"

namespace calvorine_index::seams {

using data_model::ModelLine;

// One seam declaration: an edge rule with a seam description, or a one-sided seam rule.
struct Declared {
  std::string id;  // "{pack}/{rule}"
  std::string kind;
  std::optional<std::string> from, to;  // the words for the two sides
  std::optional<std::string> outside;   // a seam rule's description of the side outside the repository
  bool operator==(const Declared&) const = default;
};

// One found end: the match with its key settled, its declaration's position and its side.
struct Found {
  graph::RuleMatch rule_match;
  std::size_t seam = 0;
  bool from = true;
  bool operator==(const Found&) const = default;
};

// Where a found end sits in its revision's graph.
struct Placed {
  std::optional<graph::NodeIndex> definition;
  std::uint64_t line = 0, end_line = 0;
  std::size_t start_byte = 0, end_byte = 0;  // 0 and 0 unless whole
  bool whole = false;
  bool operator==(const Placed&) const = default;
};

struct Half {
  Found found;
  Placed placed;
  std::uint64_t shape_end = 0;
};

// A file's outermost body and excluded byte ranges, and where each of its lines starts.
struct Bodies {
  std::vector<std::pair<std::size_t, std::size_t>> bodies, excluded;
  std::vector<std::size_t> line_starts;
};

// A file's changed lines: the head numbers of added lines, and each removed line (its base number
// and text) filed under the head line that follows it.
struct FileDiff {
  std::unordered_set<std::uint64_t> added;
  std::map<std::uint64_t, std::vector<std::pair<std::uint64_t, std::string>>> removed;
  // Non-blank added and removed lines of [first, last]; removed lines filed under `first` count
  // only when `first` itself is added.
  std::pair<std::uint32_t, std::uint32_t> touched(const std::vector<std::string>& lines, std::uint64_t first,
                                                  std::uint64_t last) const;
};

struct SeamContract {
  contract::ContractChange change = contract::ContractChange::Changed;
  std::vector<contract::ContractMember> members;
  bool operator==(const SeamContract&) const = default;
};

struct SeamEnd {
  std::string path;
  std::uint32_t line = 0, end_line = 0;
  std::optional<std::string> name;
  bool definition = false, named = false, test = false;
  std::string label, rule, status;
  std::vector<ModelLine> lines;
  std::uint32_t clipped = 0, body_added = 0, body_removed = 0;
  std::optional<SeamContract> contract;
  bool operator==(const SeamEnd&) const = default;
};

struct SeamHalf {
  std::vector<std::string> labels;
  std::vector<SeamEnd> ends;
  std::uint32_t more = 0;
  std::optional<std::string> outside;
  bool operator==(const SeamHalf&) const = default;
};

struct SeamType {
  std::string id, path, name, kind;
  std::uint32_t line = 0;
  std::string status;
  std::uint32_t added = 0, removed = 0;
  std::vector<std::string> via;
  bool from = false, to = false;
  std::vector<ModelLine> lines;
  std::uint32_t clipped = 0;
  bool operator==(const SeamType&) const = default;
};

struct Seam {
  std::string id, kind, key, status;
  SeamHalf from, to;
  std::vector<SeamType> carries;
  bool operator==(const Seam&) const = default;
};

struct Seams {
  std::string base, head;
  std::vector<Seam> seams;
  std::uint32_t more = 0;
  std::vector<std::string> kinds, problems;
  bool operator==(const Seams&) const = default;
};

// Compact JSON, every key always written in the records' order; absent values as null.
std::string to_json(const SeamContract& c);
std::string to_json(const SeamEnd& e);
std::string to_json(const SeamHalf& h);
std::string to_json(const SeamType& t);
std::string to_json(const Seam& s);
std::string to_json(const Seams& s);

}  // namespace calvorine_index::seams
