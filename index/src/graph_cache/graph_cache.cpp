/*
 * Reads and writes derived results as text rows in SQLite, keyed by the inputs they depend on.
 * Each lookup prepares a statement, binds the key and takes the first row through read_text; all
 * but the code map's tree are then decoded from JSON. Results have two layers: the outer one
 * carries a database error, and an empty inner optional means a miss. Storing replaces the row
 * under the same key, and only the code map's trees are also pruned. The tables must exist before
 * any of these calls, which ensure_schema sees to.
 */
#include "graph_cache/graph_cache.h"

#include <limits>

#include "json/source.h"
#include "json/value.h"

namespace calvorine_index::graph_cache {

namespace json = calvorine_core::json;

// Each primary key holds what its payload varies with, so a changed input misses instead of
// finding an old result, and INSERT OR REPLACE relies on these keys to find the row to replace. IF
// NOT EXISTS leaves a table that is already there as it is, so an edit to the columns here does
// not alter existing databases.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS test_regions (blob TEXT NOT NULL, version INTEGER NOT NULL, regions TEXT NOT NULL, "
    "PRIMARY KEY (blob, version));"
    "CREATE TABLE IF NOT EXISTS rule_matches (blob TEXT NOT NULL, rules TEXT NOT NULL, matches TEXT NOT NULL, "
    "PRIMARY KEY (blob, rules));"
    "CREATE TABLE IF NOT EXISTS file_facets (blob TEXT NOT NULL, path TEXT NOT NULL, rules TEXT NOT NULL, "
    "facets TEXT NOT NULL, PRIMARY KEY (blob, path, rules));"
    "CREATE TABLE IF NOT EXISTS code_map_trees (revision TEXT NOT NULL, key TEXT NOT NULL, tree TEXT NOT NULL, "
    "PRIMARY KEY (revision, key));";

sqlite::Result<void> ensure_schema(sqlite::Connection& conn) { return conn.exec(kSchema); }

// Regions (3, 9) and (12, 20) become [[3,9],[12,20]]. No regions become [], which reads back as an
// empty list, so a blob known to have none is still a hit.
std::string regions_json(const std::vector<tests_of::Region>& regions) {
  std::string out = "[";
  for (std::size_t i = 0; i < regions.size(); ++i) {
    if (i) out += ',';
    out += "[" + std::to_string(regions[i].first) + "," + std::to_string(regions[i].second) + "]";
  }
  return out + "]";
}

// One malformed entry rejects the whole text: [[3,9],[12]] gives nothing rather than the first
// region alone, so a partial list is never taken for a full one.
std::optional<std::vector<tests_of::Region>> regions_from_json(std::string_view text) {
  auto v = json::parse(text);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<tests_of::Region> out;
  for (const auto& r : v->as_array()) {
    if (!r.is_array() || r.as_array().size() != 2) return std::nullopt;
    const auto& a = r.as_array()[0];
    const auto& b = r.as_array()[1];
    // The kind is checked before as_u64 is called, so a negative number, a fraction or a string
    // ends as a miss.
    if (a.kind() != json::Kind::U64 || b.kind() != json::Kind::U64) return std::nullopt;
    out.emplace_back(static_cast<std::size_t>(a.as_u64()), static_cast<std::size_t>(b.as_u64()));
  }
  return out;
}

namespace {

// The payload text of the first row, or none.
sqlite::Result<std::optional<std::string>> read_text(sqlite::Statement& st) {
  // The step has three outcomes to keep apart: a failure, no row, and a row whose first column is
  // read. Callers must have bound their parameters already, and their SELECT must put the payload
  // in column 0.
  auto row = st.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  auto t = st.column_text(0);
  if (!t) return std::unexpected(t.error());
  return std::optional<std::string>(std::move(*t));
}

}  // namespace

sqlite::Result<std::optional<std::vector<tests_of::Region>>> test_regions(sqlite::Connection& conn, const std::string& blob) {
  auto st = conn.prepare("SELECT regions FROM test_regions WHERE blob = ?1 AND version = ?2");
  if (!st) return std::unexpected(st.error());
  // Binding the version makes rows written under another kTestRegionsVersion invisible. Raise that
  // constant when the way regions are computed or encoded changes.
  if (auto b = st->bind_all(std::string_view(blob), kTestRegionsVersion); !b) return std::unexpected(b.error());
  auto text = read_text(*st);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<std::vector<tests_of::Region>>{};
  // Unreadable text comes out as an empty optional, just like a missing row, and a later store
  // under the same key replaces it.
  return regions_from_json(**text);
}

sqlite::Result<void> store_test_regions(sqlite::Connection& conn, const std::string& blob,
                                        const std::vector<tests_of::Region>& regions) {
  auto st = conn.prepare("INSERT OR REPLACE INTO test_regions (blob, version, regions) VALUES (?1, ?2, ?3)");
  if (!st) return std::unexpected(st.error());
  // The payload is bound as a view, so it stays in a named local that outlives the step.
  std::string payload = regions_json(regions);
  if (auto b = st->bind_all(std::string_view(blob), kTestRegionsVersion, std::string_view(payload)); !b) {
    return std::unexpected(b.error());
  }
  // The insert runs only at this step; preparing and binding write nothing.
  if (auto s = st->step(); !s) return std::unexpected(s.error());
  return {};
}

sqlite::Result<std::optional<std::vector<rules::EndMatch>>> rule_matches(sqlite::Connection& conn, const std::string& blob,
                                                                         const std::string& rules) {
  auto st = conn.prepare("SELECT matches FROM rule_matches WHERE blob = ?1 AND rules = ?2");
  if (!st) return std::unexpected(st.error());
  // The rule text is part of the key, so one blob can hold a separate row for each rule set.
  if (auto b = st->bind_all(std::string_view(blob), std::string_view(rules)); !b) return std::unexpected(b.error());
  auto text = read_text(*st);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<std::vector<rules::EndMatch>>{};
  return rules::matches_from_json(**text);
}

sqlite::Result<void> store_rule_matches(sqlite::Connection& conn, const std::string& blob, const std::string& rules,
                                        const std::vector<rules::EndMatch>& matches) {
  auto st = conn.prepare("INSERT OR REPLACE INTO rule_matches (blob, rules, matches) VALUES (?1, ?2, ?3)");
  if (!st) return std::unexpected(st.error());
  std::string payload = rules::to_json(matches);
  if (auto b = st->bind_all(std::string_view(blob), std::string_view(rules), std::string_view(payload)); !b) {
    return std::unexpected(b.error());
  }
  if (auto s = st->step(); !s) return std::unexpected(s.error());
  return {};
}

sqlite::Result<std::optional<overview::FileFacetLines>> file_facets(sqlite::Connection& conn, const std::string& blob,
                                                                     const std::string& path, const std::string& rules) {
  auto st = conn.prepare("SELECT facets FROM file_facets WHERE blob = ?1 AND path = ?2 AND rules = ?3");
  if (!st) return std::unexpected(st.error());
  // The path is bound as well as the blob, so two files with identical content keep separate
  // facets.
  if (auto b = st->bind_all(std::string_view(blob), std::string_view(path), std::string_view(rules)); !b) {
    return std::unexpected(b.error());
  }
  auto text = read_text(*st);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<overview::FileFacetLines>{};
  return overview::FileFacetLines::from_json(**text);
}

sqlite::Result<void> store_file_facets(sqlite::Connection& conn, const std::string& blob, const std::string& path,
                                       const std::string& rules, const overview::FileFacetLines& facets) {
  auto st = conn.prepare("INSERT OR REPLACE INTO file_facets (blob, path, rules, facets) VALUES (?1, ?2, ?3, ?4)");
  if (!st) return std::unexpected(st.error());
  std::string payload = facets.json();
  if (auto b = st->bind_all(std::string_view(blob), std::string_view(path), std::string_view(rules), std::string_view(payload)); !b) {
    return std::unexpected(b.error());
  }
  if (auto s = st->step(); !s) return std::unexpected(s.error());
  return {};
}

sqlite::Result<std::optional<std::string>> code_map_tree(sqlite::Connection& conn, const std::string& revision,
                                                        const std::string& key) {
  auto st = conn.prepare("SELECT tree FROM code_map_trees WHERE revision = ?1 AND key = ?2");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(std::string_view(revision), std::string_view(key)); !b) return std::unexpected(b.error());
  // The tree is handed back exactly as stored, without parsing, so unlike the other lookups this
  // one cannot turn malformed text into a miss.
  return read_text(*st);
}

sqlite::Result<void> store_code_map_tree(sqlite::Connection& conn, const std::string& revision, const std::string& key,
                                         std::string_view tree) {
  // The insert and the pruning share one transaction, and every failure returns before the commit,
  // so a new tree is not committed without its pruning.
  auto tx = sqlite::ImmediateTransaction::begin(conn);
  if (!tx) return std::unexpected(tx.error());
  {
    // The inner blocks end each statement's lifetime before the commit.
    auto st = conn.prepare("INSERT OR REPLACE INTO code_map_trees (revision, key, tree) VALUES (?1, ?2, ?3)");
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all(std::string_view(revision), std::string_view(key), tree); !b) return std::unexpected(b.error());
    if (auto s = st->step(); !s) return std::unexpected(s.error());
  }
  {
    // A replaced row takes a new rowid, so the highest rowids are the trees stored last.
    auto st = conn.prepare(
        "DELETE FROM code_map_trees WHERE rowid NOT IN (SELECT rowid FROM code_map_trees ORDER BY rowid DESC LIMIT ?1)");
    if (!st) return std::unexpected(st.error());
    // The limit counts rows across all revisions and keys. With 8 kept, storing a ninth tree
    // deletes the one with the lowest rowid, while storing again under an existing key leaves 8
    // rows and deletes none. Reading a tree does not renew its place.
    if (auto b = st->bind_all(static_cast<std::int64_t>(kTreesKept)); !b) return std::unexpected(b.error());
    if (auto s = st->step(); !s) return std::unexpected(s.error());
  }
  return tx->commit();
}

}  // namespace calvorine_index::graph_cache
