// The code map of a change between two revisions: changed files and definitions with their own
// patches, the lines outside every definition, the definitions one hop around them with their
// source, the edges between them and the review probes. Computed start to finish on the calling
// thread (the index's graph builder may use threads of its own); nothing is kept between calls.
//
// The room `index/src/code_map_change` as a whole owns the code map of a change between two
// revisions (changed files and definitions with their own patches, lines outside every definition,
// the definitions one hop around them with their source and the edges between them) and its review
// probes (new and grown module dependencies, forgotten co-changed files, removed names still
// written, contract changes, untested changed functions, what the probes saw).
#pragma once

#include <string>

#include "code_map_change/change_records.h"
#include "facade/index.h"

namespace calvorine_index::code_map {

inline constexpr std::size_t kNeighboursWithSource = 30;
inline constexpr std::size_t kSourceLines = 200;
inline constexpr std::size_t kSignatureChars = 140;

// "from" and "to" in any form git reads; the answer names both commits in full.
Result<CodeMapChange> code_map_change(const Index& index, const std::string& from, const std::string& to);

}  // namespace calvorine_index::code_map
