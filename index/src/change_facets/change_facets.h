// The facets of a change's hunks: lines a hunk adds are labelled at the head, hunks that only
// remove lines at the base (the change itself read by `impact::between`). Blocking calls on the caller's thread, which owns the index for their length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "facade/index.h"
#include "facets/facets.h"
#include "impact/change_set.h"

namespace calvorine_index::facets {

struct LabelCount {
  FacetLabel label;
  std::uint64_t lines = 0;
  bool operator==(const LabelCount&) const = default;
};

struct ChangeHunkFacets {
  std::string path;
  std::uint64_t old_start = 0, old_lines = 0, new_start = 0, new_lines = 0;
  std::optional<FacetLabel> label;  // when every counted line carries the same one
  std::vector<LabelCount> lines;
  std::vector<std::string> rules;  // ids of the rules whose labels touch the hunk, sorted, once each
  bool operator==(const ChangeHunkFacets&) const = default;
};

struct ChangeFacets {
  std::vector<ChangeHunkFacets> hunks;  // the head's hunks in change order, then the base's
  std::vector<std::string> problems;    // each rule problem once
  // {"hunks":[{"path":…,"oldStart":…,"oldLines":…,"newStart":…,"newLines":…,"facet"?,"framework"?,
  // "lines":[{"facet":…,"framework"?,"lines":n}],"rules":[…]}],"problems":[…]}
  calvorine_core::json::Value json() const;
};

Result<ChangeFacets> facets_of_change(const Index& index, const impact::ChangeSet& change);

}  // namespace calvorine_index::facets
