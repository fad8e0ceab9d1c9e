// The facets of a change's hunks: lines a hunk adds are labelled at the head, hunks that only
// remove lines at the base. Also the reading of the changed files and hunks between two commits
// that it labels. Blocking calls on the caller's thread, which owns the index for their length.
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

// The full commit id a revision names; a text that could read as an option is refused before git
// sees it.
Result<std::string> commit_of(const std::string& repo, const std::string& revision);
// The changed files between two commits with their renames and hunks, from one zero-context patch.
Result<impact::ChangeSet> change_between(const std::string& repo, const std::string& base, const std::string& head);
// The files and hunks of a zero-context patch as git prints it.
std::vector<impact::ChangedFile> parse_patch(std::string_view patch);

}  // namespace calvorine_index::facets
