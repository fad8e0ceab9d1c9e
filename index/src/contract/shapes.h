// The contract shapes of one file: each contract item's identity, the text a person is shown, the
// normalised texts two revisions are compared by, and its members; with the cutting, nesting and
// layout folding they are built with. Pure functions; any thread.
//
// The room `index/src/contract` as a whole owns a pack's contract query compiled under its capture
// convention and run over one file into its raw captures (items and their visibility, names,
// members, bodies, dropped, ignored and opaque ranges), and the contract shapes of a file
// (display, signature and skeleton texts, members) with their cutting and layout folding, their
// pairing and comparison across revisions, the untouched callers of a changed item and the
// contract delta of a change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contract/contract_query.h"
#include "tags/tags.h"

namespace calvorine_index::contract {

enum class Cut : std::uint8_t { Body, Drop, Member };

struct ShapeMember {
  std::string name, kind, text;
  bool optional = false;
  bool operator==(const ShapeMember&) const = default;
};

struct Shape {
  std::string name, kind, text, signature, skeleton;
  std::vector<ShapeMember> members;
  std::uint64_t name_line = 0, start = 0, end = 0, line = 0, end_line = 0;
  Visibility visibility = Visibility::Public;
  bool operator==(const Shape&) const = default;
};

std::vector<Range> outermost(std::vector<Range> ranges);
std::string render(std::string_view text, std::size_t start, std::size_t end, const std::vector<std::pair<Range, Cut>>& cuts);
std::string normalize(std::string_view text);
std::vector<Shape> shapes(std::string_view text, const std::vector<tags::Symbol>& symbols, const Captures& captures);
// The body ranges, and the ignored then dropped ranges: what a file does not promise.
std::pair<std::vector<Range>, std::vector<Range>> not_promised(const ContractQuery& query, tags::Parser& parser,
                                                               std::string_view text);

}  // namespace calvorine_index::contract
