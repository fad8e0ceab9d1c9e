/*
 * Checks the tables that keep results derived from a blob or a revision, so that they need not be
 * computed again. Each database test opens a fresh cache through Db, stores a value and reads it
 * back under the same and under different keys. A read has two layers: the outer result says
 * whether the query worked, the inner optional whether there was a usable entry. Stored text that
 * cannot be parsed counts as a miss, while a stored empty list is a real answer.
 */
#include <gtest/gtest.h>

#include "cache/cache.h"
#include "graph_cache/graph_cache.h"
#include "support.h"

namespace calvorine_index {
namespace {

namespace fs = std::filesystem;
namespace sqlite = calvorine_core::store::sqlite;
using rules::EndMatch;

// Owns a temporary directory with a cache database in it, with the derived tables already created.
struct Db {
  fs::path dir;
  std::optional<cache::Cache> cache;
  Db() {
    std::string t = (fs::temp_directory_path() / "ix-gc-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, which is why it gets a writable string; the path is
    // copied into dir before that string goes away.
    dir = ::mkdtemp(t.data());
    auto c = cache::Cache::open((dir / "index.sqlite3").string());
    EXPECT_TRUE(c);
    cache.emplace(std::move(*c));
    EXPECT_TRUE(graph_cache::ensure_schema(conn()));
  }
  ~Db() {
    // Closes the database before its directory is deleted.
    cache.reset();
    fs::remove_all(dir);
  }
  sqlite::Connection& conn() { return cache->connection(); }
};

TEST(DerivedCache, TestRegionsReadBackWhatWasWritten) {
  Db db;
  // The star unwraps the query result; what is compared is the inner optional, empty for a blob
  // with no row.
  EXPECT_EQ(*graph_cache::test_regions(db.conn(), "b"), std::nullopt);
  std::vector<tests_of::Region> regions = {{3, 10}, {12, 20}};
  EXPECT_EQ(graph_cache::regions_json(regions), "[[3,10],[12,20]]");
  ASSERT_TRUE(graph_cache::store_test_regions(db.conn(), "b", regions));
  EXPECT_EQ(*graph_cache::test_regions(db.conn(), "b"), regions);
  // Storing for the same blob replaces the row. The empty list reads back as an empty list, so a
  // file known to have no test regions is not examined again.
  ASSERT_TRUE(graph_cache::store_test_regions(db.conn(), "b", {}));
  EXPECT_EQ(*graph_cache::test_regions(db.conn(), "b"), std::vector<tests_of::Region>{});
  // Running the schema again changes nothing.
  ASSERT_TRUE(graph_cache::ensure_schema(db.conn()));
  EXPECT_EQ(*graph_cache::test_regions(db.conn(), "b"), std::vector<tests_of::Region>{});
  // Another format version is never returned.
  ASSERT_TRUE(db.conn().exec("INSERT INTO test_regions VALUES ('old', 2, '[[1,2]]')"));
  EXPECT_EQ(*graph_cache::test_regions(db.conn(), "old"), std::nullopt);
}

TEST(DerivedCache, PayloadsThatDoNotReadAreMisses) {
  Db db;
  // One bad pair spoils the whole payload: "[[1,2],[3]]" gives nothing, not the first region.
  // Negative and fractional numbers and text after the array are refused too.
  const std::vector<std::string> bad = {"[[1,2]] x", "[[1]]", "[[1,-2]]", "[[1,2.5]]", "{}", "not json", "[[1,2],[3]]"};
  for (const auto& text : bad) {
    // Written with format version 1, the one the reader accepts, so that the payload decides the
    // outcome.
    auto st = db.conn().prepare("INSERT OR REPLACE INTO test_regions VALUES ('b', 1, ?1)");
    ASSERT_TRUE(st->bind(1, std::string_view(text)));
    ASSERT_TRUE(st->step());
    auto got = graph_cache::test_regions(db.conn(), "b");
    // Damaged text must not look like a database failure, or callers would stop instead of
    // computing the value afresh.
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, std::nullopt) << text;
  }
  EXPECT_EQ(graph_cache::regions_from_json("[[1,2]] \n"), (std::vector<tests_of::Region>{{1, 2}}));
  // In turn: an unknown end, no key, and a second document after the first.
  const std::vector<std::string> bad_matches = {
      "[{\"rule\":0,\"end\":\"sideways\",\"key\":\"k\",\"start_byte\":0,\"end_byte\":1,\"start_line\":1,\"end_line\":1}]",
      "[{\"rule\":0,\"end\":\"from\",\"start_byte\":0,\"end_byte\":1,\"start_line\":1,\"end_line\":1}]",
      "[{\"rule\":0,\"end\":\"from\",\"key\":\"k\",\"start_byte\":0,\"end_byte\":1,\"start_line\":1,\"end_line\":1}] []",
  };
  for (const auto& text : bad_matches) EXPECT_EQ(rules::matches_from_json(text), std::nullopt) << text;
}

TEST(DerivedCache, RuleMatchesReadInAnyKeyOrderOrAsNineValues) {
  const EndMatch want{2, EndMatch::End::To, "k", true, "v", 3, 9, 1, 2};
  // The same match three ways: keys in reverse order, keys with an unknown one ("later") that is
  // skipped, and a bare array whose nine values go by position.
  const std::vector<std::string> same = {
      R"([{"end_line":2,"start_line":1,"end_byte":9,"start_byte":3,"defines":"v","named":true,"key":"k","end":"to","rule":2}])",
      R"([{"rule":2,"end":"to","key":"k","named":true,"defines":"v","start_byte":3,"end_byte":9,"start_line":1,"end_line":2,"later":[1]}])",
      R"([[2,"to","k",true,"v",3,9,1,2]])",
  };
  for (const auto& text : same) EXPECT_EQ(rules::matches_from_json(text), std::vector<EndMatch>{want}) << text;
  // "named" and "defines" may be left out and then read as false and absent.
  EXPECT_EQ(rules::matches_from_json(R"([{"rule":0,"end":"from","key":"k","start_byte":0,"end_byte":1,"start_line":1,"end_line":1}])"),
            (std::vector<EndMatch>{{0, EndMatch::End::From, "k", false, std::nullopt, 0, 1, 1, 1}}));
  // A repeated key, eight values in place of nine, and an element that is neither object nor
  // array.
  const std::vector<std::string> refused = {
      R"([{"rule":0,"rule":1,"end":"from","key":"k","start_byte":0,"end_byte":1,"start_line":1,"end_line":1}])",
      R"([[2,"to","k",true,"v",3,9,1]])",
      R"([7])",
  };
  for (const auto& text : refused) EXPECT_EQ(rules::matches_from_json(text), std::nullopt) << text;
}

TEST(DerivedCache, RuleMatchesAreKeyedByBlobAndRuleSet) {
  Db db;
  std::vector<EndMatch> matches = {{0, EndMatch::End::From, "invoke:\"x\"", true, "cmd", 1, 5, 1, 1},
                                   {3, EndMatch::End::To, "k", false, std::nullopt, 10, 20, 2, 4}};
  // Writing leaves out "named" when false and "defines" when absent, matching the defaults the
  // reader fills in.
  EXPECT_EQ(rules::to_json({matches[1]}),
            "[{\"rule\":3,\"end\":\"to\",\"key\":\"k\",\"start_byte\":10,\"end_byte\":20,\"start_line\":2,\"end_line\":4}]");
  ASSERT_TRUE(graph_cache::store_rule_matches(db.conn(), "b", "r1", matches));
  EXPECT_EQ(*graph_cache::rule_matches(db.conn(), "b", "r1"), matches);
  // The rule set is part of the key, so changed rules miss here instead of getting matches made by
  // the old ones.
  EXPECT_EQ(*graph_cache::rule_matches(db.conn(), "b", "r2"), std::nullopt);
  ASSERT_TRUE(graph_cache::store_rule_matches(db.conn(), "b", "r1", {}));
  EXPECT_EQ(*graph_cache::rule_matches(db.conn(), "b", "r1"), std::vector<EndMatch>{});
}

// Trees are kept per revision and key, and only the ones stored last: an old revision's tree goes
// once kTreesKept newer ones are in, while storing a tree again keeps it.
TEST(DerivedCache, CodeMapTreesAreKeyedAndOnlyTheLastStoredAreKept) {
  Db db;
  EXPECT_EQ(*graph_cache::code_map_tree(db.conn(), "c0", "k"), std::nullopt);
  ASSERT_TRUE(graph_cache::store_code_map_tree(db.conn(), "c0", "k", "{\"a\":0}"));
  EXPECT_EQ(*graph_cache::code_map_tree(db.conn(), "c0", "k"), "{\"a\":0}");
  EXPECT_EQ(*graph_cache::code_map_tree(db.conn(), "c0", "other"), std::nullopt);
  ASSERT_TRUE(graph_cache::store_code_map_tree(db.conn(), "c0", "k", "{\"a\":1}"));
  EXPECT_EQ(*graph_cache::code_map_tree(db.conn(), "c0", "k"), "{\"a\":1}");

  // Starts at 1 because c0 is already stored: together they make exactly kTreesKept trees, so
  // nothing is dropped yet.
  for (std::size_t i = 1; i < graph_cache::kTreesKept; ++i)
    ASSERT_TRUE(graph_cache::store_code_map_tree(db.conn(), "c" + std::to_string(i), "k", "{}"));
  // c0 is still among the last kTreesKept stored; storing c0 again makes it the newest.
  EXPECT_TRUE(*graph_cache::code_map_tree(db.conn(), "c0", "k"));
  // Storing c0 again moves it behind the others and leaves c1 the oldest. "new" then goes one over
  // the limit and pushes out c1; had c0 kept its old place, it would have gone instead.
  ASSERT_TRUE(graph_cache::store_code_map_tree(db.conn(), "c0", "k", "{}"));
  ASSERT_TRUE(graph_cache::store_code_map_tree(db.conn(), "new", "k", "{}"));
  EXPECT_TRUE(*graph_cache::code_map_tree(db.conn(), "c0", "k"));
  EXPECT_EQ(*graph_cache::code_map_tree(db.conn(), "c1", "k"), std::nullopt);
  EXPECT_TRUE(*graph_cache::code_map_tree(db.conn(), "c2", "k"));
  EXPECT_TRUE(*graph_cache::code_map_tree(db.conn(), "new", "k"));
}

}  // namespace
}  // namespace calvorine_index
