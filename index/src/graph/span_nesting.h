// Whether one tagged span lies within another, as the graph's build and its lookups both ask.
// Internal to graph/: build.cpp and graph.cpp include it, nothing outside the folder.
#pragma once

#include "tags/tags.h"

namespace calvorine_index::graph {

inline bool contains(const tags::Span& outer, const tags::Span& inner) {
  return outer.start_byte <= inner.start_byte && inner.end_byte <= outer.end_byte;
}

}  // namespace calvorine_index::graph
