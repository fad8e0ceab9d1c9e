// The facet labels of whole files as the overview shows and the parse cache keeps them: each
// file's labels and its count of non-blank lines per winning label. label_all spreads a batch of
// files over scoped threads that all end before it returns.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "facets/facets.h"

namespace calvorine_index::overview {

struct FileFacetLines {
  std::vector<facets::Applied> applied;
  // Absent when the file was labelled without its text.
  std::optional<std::vector<std::pair<facets::FacetLabel, std::uint64_t>>> lines;
  bool operator==(const FileFacetLines&) const = default;

  static FileFacetLines label(std::optional<std::string_view> text, std::vector<facets::Applied> applied);
  // The label with the most lines (the stronger at equal counts, the later at equal strength);
  // without lines, the strongest whole-file label; else unknown.
  facets::FacetLabel dominant() const;
  // {"applied":[...],"lines":null or [[label, count], ...]}
  std::string json() const;
  // None when the text is not such a record.
  static std::optional<FileFacetLines> from_json(std::string_view text);
};

// The labels of a whole revision: every file's record by path, how many were labelled by this call
// and how many came from the cache.
struct FacetReport {
  std::map<std::string, FileFacetLines> files;
  std::size_t labelled = 0;
  std::size_t cached = 0;
};

// One record per (path, text) pair, in input order.
std::vector<FileFacetLines> label_all(const facets::FacetRules& rules,
                                      const std::vector<std::pair<std::string, std::optional<std::string>>>& files);

}  // namespace calvorine_index::overview
