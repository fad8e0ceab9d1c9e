// Per-blob results derived from a parse (test regions, edge-rule matches, facet labels) and the code
// map's tree of a revision, kept as JSON beside the parse cache so each is computed once per blob
// (or revision) and rule set. Runs on the thread that owns the cache's connection.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "overview/file_facets.h"
#include "rules/end_match.h"
#include "store/sqlite.h"
#include "tests_of/tests_of.h"

namespace calvorine_index::graph_cache {

namespace sqlite = calvorine_core::store::sqlite;

// The derived tables; run once before a query reads or writes them.
extern const char* const kSchema;
inline constexpr int kTestRegionsVersion = 1;

sqlite::Result<void> ensure_schema(sqlite::Connection& conn);

// Absent when no row holds a usable payload (a text that does not read is a miss).
sqlite::Result<std::optional<std::vector<tests_of::Region>>> test_regions(sqlite::Connection& conn, const std::string& blob);
sqlite::Result<void> store_test_regions(sqlite::Connection& conn, const std::string& blob,
                                        const std::vector<tests_of::Region>& regions);
sqlite::Result<std::optional<std::vector<rules::EndMatch>>> rule_matches(sqlite::Connection& conn, const std::string& blob,
                                                                         const std::string& rules);
sqlite::Result<void> store_rule_matches(sqlite::Connection& conn, const std::string& blob, const std::string& rules,
                                        const std::vector<rules::EndMatch>& matches);

// A file's facet labels under its blob, path and facet-rule fingerprint.
sqlite::Result<std::optional<overview::FileFacetLines>> file_facets(sqlite::Connection& conn, const std::string& blob,
                                                                     const std::string& path, const std::string& rules);
sqlite::Result<void> store_file_facets(sqlite::Connection& conn, const std::string& blob, const std::string& path,
                                       const std::string& rules, const overview::FileFacetLines& facets);

// The code map's tree of a revision as the text it was stored as, under the key of what built it;
// only the kTreesKept stored last are kept, since one tree of a large repository takes megabytes.
inline constexpr std::size_t kTreesKept = 8;
sqlite::Result<std::optional<std::string>> code_map_tree(sqlite::Connection& conn, const std::string& revision,
                                                        const std::string& key);
// One transaction that also drops what is past the kept number.
sqlite::Result<void> store_code_map_tree(sqlite::Connection& conn, const std::string& revision, const std::string& key,
                                         std::string_view tree);

std::string regions_json(const std::vector<tests_of::Region>& regions);
std::optional<std::vector<tests_of::Region>> regions_from_json(std::string_view text);

}  // namespace calvorine_index::graph_cache
