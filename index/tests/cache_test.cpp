/*
 * Checks the SQLite-backed parse cache by writing parses and reading them back, and the
 * packed-symbol and blame-run forms by round trip. A test that needs a database makes its own
 * TempDir and opens a Cache inside it, so no state passes from one test to the next. Parses go in
 * through store under a blob and an analyzer text, and come out through has, load or load_outline
 * under the same two. The tests of older or damaged files prepare the file, close it and then open
 * it through Cache, because opening is where the cache decides what to keep.
 */
#include <gtest/gtest.h>

#include <limits>

#include "cache/cache.h"
#include "graph/graph.h"
#include "support.h"

namespace calvorine_index {
namespace {

using cache::Cache;
namespace fs = std::filesystem;
namespace sqlite = calvorine_core::store::sqlite;

// Owns a fresh directory for the length of a test. Declare it before the Cache that uses it:
// locals are destroyed in reverse order, so the database is closed before its folder is removed.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "ix-cache-XXXXXX").string();
    // mkdtemp writes the chosen characters over the trailing XXXXXX in place, so the template
    // needs a writable buffer of its own.
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// Builds n symbols, alternating definition and reference from a definition on, plus two fixed
// imports. For n = 5 the names run n5, n4, n3, n2, n1, and Z is imported before A, so a load
// sorted by name would not compare equal. The lone hint sits at index 2 and needs n of at least 3;
// the error flag is set for odd n.
tags::Extracted sample(std::size_t n) {
  tags::Extracted e;
  for (std::size_t i = 0; i < n; ++i) {
    tags::Symbol s;
    s.role = i % 2 ? tags::Role::Reference : tags::Role::Definition;
    s.kind = i % 2 ? "call" : "function";
    s.name = "n" + std::to_string(n - i);  // stored order differs from name order
    s.span = {i, i + 10, i + 1, 2, i + 2, 3};
    s.name_span = {i + 1, i + 3, i + 1, 4, i + 1, 6};
    // Only references get a qualifier, so present and absent optional texts alternate from row to
    // row.
    if (i % 2) s.qualifier = "q" + std::to_string(i);
    if (i == 2) s.hint = "fn() -> u8";
    e.symbols.push_back(s);
  }
  e.imports.push_back({"Z", "a::Z", {1, 2, 1, 0, 1, 1}});
  e.imports.push_back({"A", "a::A", {5, 6, 2, 0, 2, 1}});
  e.has_error = n % 2 == 1;
  return e;
}

// The table name is joined into the SQL because a bound parameter cannot stand for an identifier.
sqlite::Result<std::int64_t> count(Cache& c, const std::string& table) {
  auto st = c.connection().prepare("SELECT count(*) FROM " + table);
  if (!st) return std::unexpected(st.error());
  // An aggregate without GROUP BY gives exactly one row even over an empty table, so only a failed
  // step needs handling here.
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  return st->column_i64(0);
}

// Neither a nor a/b exists beforehand, so a successful open shows that missing parent folders are
// made too.
TEST(ParseCache, OpeningCreatesTheFolderAndTheSchema) {
  TempDir dir;
  auto path = (dir.path / "a/b/index.sqlite3").string();
  auto c = Cache::open(path);
  ASSERT_TRUE(c) << c.error().display();
  EXPECT_TRUE(fs::exists(path));
  auto st = c->connection().prepare("SELECT value FROM meta WHERE key = 'schema'");
  ASSERT_TRUE(st);
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(*st->column_text(0), "3");
  auto mode = c->connection().prepare("PRAGMA journal_mode");
  ASSERT_TRUE(*mode->step());
  EXPECT_EQ(*mode->column_text(0), "wal");
}

// The first parse stored under a blob and analyzer text wins, within one batch and across batches.
// The two samples differ in size to show which was kept: 5 symbols means the first, 3 would mean
// it was replaced, and 8 that both were written.
TEST(ParseCache, StoresOnceAndLoadsInStoredOrder) {
  TempDir dir;
  auto c = Cache::open((dir.path / "i.sqlite3").string());
  ASSERT_TRUE(c);
  const std::string blob = "b1", fp = "f1", other_fp = "f2", pack = "rust";
  auto first = sample(5);
  auto second = sample(3);
  ASSERT_TRUE(c->store({{blob, fp, pack, language::Language::Rust, first}, {blob, fp, pack, language::Language::Rust, second}}));
  EXPECT_EQ(*count(*c, "symbols"), 5);  // the same blob twice in one batch is written once
  ASSERT_TRUE(c->store({{blob, fp, pack, language::Language::Rust, second}}));
  EXPECT_EQ(*count(*c, "symbols"), 5);
  EXPECT_EQ(*count(*c, "imports"), 2);
  // The outer result tells whether the read worked, the inner optional whether such a parse is
  // stored. A miss is therefore a success holding nullopt, as the lookups with another analyzer
  // text and an unknown blob expect.
  auto loaded = c->load(blob, fp);
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(*loaded);
  EXPECT_EQ(**loaded, first);
  EXPECT_TRUE(*c->has(blob, fp));
  EXPECT_FALSE(*c->has(blob, other_fp));
  EXPECT_EQ(*c->load(blob, other_fp), std::nullopt);
  EXPECT_EQ(*c->load("unknown", fp), std::nullopt);
  // A parse with nothing in it is present, with its error flag.
  tags::Extracted nothing;
  nothing.has_error = true;
  ASSERT_TRUE(c->store({{std::string("b2"), fp, pack, language::Language::Rust, nothing}}));
  EXPECT_EQ(*c->load("b2", fp), nothing);
  // An empty batch is a success, so callers need no check of their own before storing.
  ASSERT_TRUE(c->store({}));
}

// Rows go in several to a statement: counts around that size, in one batch, must load back whole,
// in order and each under its own blob.
TEST(ParseCache, ParsesOfEverySizeLoadBackWholeAndInOrder) {
  TempDir dir;
  auto c = Cache::open((dir.path / "i.sqlite3").string());
  ASSERT_TRUE(c);
  const std::vector<std::size_t> sizes = {0, 1, 31, 32, 33, 63, 64, 65, 100};
  std::vector<std::string> blobs;
  std::vector<tags::Extracted> parses;
  for (std::size_t n : sizes) {
    tags::Extracted e = sample(n);
    e.imports.clear();
    // Each parse gets three more imports than symbols, so the two kinds of row fill their
    // statements at different points: 31 symbols go with 34 imports, 64 with 67. The parse of size
    // 0 still has three imports and no symbols.
    for (std::size_t i = 0; i < n + 3; ++i) {
      e.imports.push_back({"I" + std::to_string(n + 3 - i), "m" + std::to_string(i), {i, i + 1, i + 1, 0, i + 1, 1}});
    }
    blobs.push_back("blob" + std::to_string(n));
    parses.push_back(std::move(e));
  }
  const std::string fp = "f", pack = "rust";
  std::vector<cache::Parsed> batch;
  for (std::size_t i = 0; i < sizes.size(); ++i) batch.push_back({blobs[i], fp, pack, language::Language::Rust, parses[i]});
  ASSERT_TRUE(c->store(batch));
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    auto loaded = c->load(blobs[i], fp);
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(*loaded) << blobs[i];
    EXPECT_EQ(**loaded, parses[i]) << blobs[i];
  }
}

// The graph reads every file's outline from the cache at once: it must be what cutting the whole
// load down leaves, in order, with the file's imports and flags, for each role and kind mixed.
TEST(ParseCache, AnOutlineLoadIsTheWholeLoadCutToItsOutline) {
  TempDir dir;
  auto c = Cache::open((dir.path / "i.sqlite3").string());
  ASSERT_TRUE(c);
  struct Row {
    tags::Role role;
    const char* kind;
  };
  // The near misses matter: references of kind "implementations" and "Implementation" must be left
  // out, so the kind is matched whole and by case. A definition stays whatever its kind, which is
  // why "implementation" appears under both roles.
  const std::vector<Row> rows = {
      {tags::Role::Reference, "call"},           {tags::Role::Definition, "function"},
      {tags::Role::Reference, "implementation"}, {tags::Role::Reference, "type"},
      {tags::Role::Definition, "implementation"}, {tags::Role::Reference, "implementations"},
      {tags::Role::Definition, "class"},         {tags::Role::Reference, "Implementation"},
      {tags::Role::Reference, "implementation"},
  };
  tags::Extracted whole = sample(0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    tags::Symbol s;
    s.role = rows[i].role;
    s.kind = rows[i].kind;
    s.name = "s" + std::to_string(rows.size() - i);
    s.span = {i, i + 4, i + 1, 0, i + 1, 4};
    s.name_span = s.span;
    if (i % 3 == 0) s.hint = "h" + std::to_string(i);
    whole.symbols.push_back(s);
  }
  // sample(0) leaves the flag false, so it is raised here; an outline load that dropped it would
  // otherwise still compare equal.
  whole.has_error = true;
  const std::string blob = "b", fp = "f", pack = "rust";
  ASSERT_TRUE(c->store({{blob, fp, pack, language::Language::Rust, whole}}));

  auto outline = c->load_outline(blob, fp);
  ASSERT_TRUE(outline) << outline.error().display();
  ASSERT_TRUE(*outline);
  graph::FileTags cut;
  cut.symbols = whole.symbols;
  // The expected outline comes from the graph's own cutting function, which ties the cache's
  // selection of rows to the graph's rule. The fixed count below keeps the two from agreeing on a
  // wrong cut.
  graph::outline_of(cut);
  ASSERT_EQ(cut.symbols.size(), 5u);  // three definitions and the two impl-block references
  tags::Extracted expected = whole;
  expected.symbols = cut.symbols;
  EXPECT_EQ(**outline, expected);
  EXPECT_EQ(*c->load_outline(blob, "other"), std::nullopt);
  EXPECT_EQ(*c->load_outline("unknown", fp), std::nullopt);
}

// The graph reads each file's rows once: its outline, and every symbol packed in the same pass,
// which the walk unpacks. The outline is the one read without the pack, and the pack gives back the
// whole load in stored order, outline rows among the rest.
TEST(ParseCache, AnOutlineWithItsFilePackedGivesBackTheWholeLoad) {
  // Of the eight rows, four belong to the outline: the "implementation" reference and the three
  // definitions. They lie between other references, so a pack that put outline rows first or left
  // them out would fail the comparison with stored order.
  TempDir dir;
  auto c = Cache::open((dir.path / "i.sqlite3").string());
  ASSERT_TRUE(c);
  tags::Extracted whole = sample(0);
  const std::vector<std::pair<tags::Role, const char*>> rows = {
      {tags::Role::Reference, "call"},           {tags::Role::Reference, "implementation"},
      {tags::Role::Definition, "function"},      {tags::Role::Reference, "Implementation"},
      {tags::Role::Reference, "type"},           {tags::Role::Definition, "implementation"},
      {tags::Role::Definition, "class"},         {tags::Role::Reference, "call"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    tags::Symbol s;
    s.role = rows[i].first;
    s.kind = rows[i].second;
    s.name = "s" + std::to_string(rows.size() - i);
    s.span = {i, i + 4, i + 1, 0, i + 1, 4};
    s.name_span = {i + 1, i + 2, i + 1, 1, i + 1, 2};
    // The two conditions give every mix of optional texts: both at 0 and 6, a qualifier alone at 2
    // and 4, a hint alone at 3, neither at 1, 5 and 7.
    if (i % 2 == 0) s.qualifier = "q" + std::to_string(i);
    if (i % 3 == 0) s.hint = "h" + std::to_string(i);
    whole.symbols.push_back(s);
  }
  const std::string blob = "b", fp = "f";
  ASSERT_TRUE(c->store({{blob, fp, "rust", language::Language::Rust, whole}}));
  cache::PackedSymbols packed;
  auto outline = c->load_outline(blob, fp, &packed);
  ASSERT_TRUE(outline) << outline.error().display();
  ASSERT_TRUE(*outline);
  EXPECT_EQ(**outline, **c->load_outline(blob, fp));
  EXPECT_EQ((*outline)->symbols.size(), 4u);
  auto got = packed.unpack();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, whole.symbols);

  // A miss, by blob or by analyzer text, must add nothing to the caller's pack.
  cache::PackedSymbols untouched;
  EXPECT_EQ(*c->load_outline("unknown", fp, &untouched), std::nullopt);
  EXPECT_EQ(*c->load_outline(blob, "other", &untouched), std::nullopt);
  EXPECT_EQ(untouched.bytes(), 0u);
}

// A pack gives back every symbol exactly whatever its values: positions far apart, going backwards
// or at the ends of their range, empty texts beside absent ones, definitions among references, and
// more kinds than it numbers (past the 255th a kind is packed as text each time).
TEST(ParseCache, APackGivesBackEverySymbolExactly) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  auto symbol = [](tags::Role role, std::string kind, std::string name, tags::Span span, tags::Span name_span) {
    tags::Symbol s;
    s.role = role;
    s.kind = std::move(kind);
    s.name = std::move(name);
    s.span = span;
    s.name_span = name_span;
    return s;
  };
  // The order is part of the test: the second symbol starts at 3 after one at 1,000,000, so the
  // step between neighbours is negative. The third has its starts and ends at opposite ends of the
  // range, where a difference only fits if it wraps, and the fourth has a name that begins before
  // its span.
  std::vector<tags::Symbol> wild = {
      symbol(tags::Role::Reference, "call", "far", {1'000'000, 1'000'010, 90'000, 7, 90'000, 17}, {1'000'001, 1'000'004, 90'000, 8, 90'000, 11}),
      symbol(tags::Role::Reference, "call", "back", {3, 9, 1, 3, 1, 9}, {3, 7, 1, 3, 1, 7}),
      symbol(tags::Role::Definition, "", "", {kMax, 0, kMax, kMax, 0, kMax}, {0, kMax, 0, 0, kMax, 0}),
      symbol(tags::Role::Reference, "type", "name before its span", {50, 60, 5, 0, 4, 0}, {40, 45, 6, 1, 6, 6}),
  };
  // An empty qualifier must come back present, unlike the absent one of the symbol before it. The
  // 300-character one below is longer than a single length byte could express.
  wild[1].qualifier = "";
  wild[1].hint = "fn(&self) -> Option<&str>";
  wild[3].qualifier = std::string(300, 'q');
  // Every kind twice, so that the last ones numbered and the first ones past the numbers both recur.
  std::vector<tags::Symbol> many_kinds;
  // Symbols i and i + 260 share a kind. As 260 is not a multiple of 3, many kinds return under the
  // other role: kind0 is a definition at 0 and a reference at 260.
  for (std::size_t i = 0; i < 2 * 260; ++i) {
    many_kinds.push_back(symbol(i % 3 ? tags::Role::Reference : tags::Role::Definition, "kind" + std::to_string(i % 260),
                                "n" + std::to_string(i), {i * 7, i * 7 + 3, i, 1, i, 4}, {i * 7, i * 7 + 1, i, 1, i, 2}));
  }
  for (const auto* symbols : {&wild, &many_kinds}) {
    // Symbols are packed directly rather than through a database, whose signed 64-bit integers
    // could not hold the largest positions. Finishing consumes the packer, so each list gets a new
    // one.
    cache::PackedSymbols::Packer packer;
    for (const auto& s : *symbols) packer.add(s);
    const cache::PackedSymbols packed = std::move(packer).done();
    auto got = packed.unpack();
    ASSERT_TRUE(got) << symbols->size() << " symbols";
    EXPECT_EQ(*got, *symbols) << symbols->size() << " symbols";
  }
  EXPECT_EQ(cache::PackedSymbols().unpack(), std::vector<tags::Symbol>{});
}

// A recorded version that differs, is empty or has no row at all must each empty the parses. The
// same file serves all three rounds, so every round also starts from one that was already rebuilt.
TEST(ParseCache, AnotherSchemaEmptiesTheParsesButKeepsBlameAndOtherTables) {
  TempDir dir;
  auto path = (dir.path / "i.sqlite3").string();
  for (std::string version : {"1", "", "none"}) {
    {
      // The inner scope closes this connection, so the open that follows meets the altered version
      // as a new process would.
      auto c = Cache::open(path);
      ASSERT_TRUE(c);
      auto e = sample(2);
      ASSERT_TRUE(c->store({{std::string("b"), std::string("f"), std::string("p"), language::Language::Rust, e}}));
      ASSERT_TRUE(c->store_author_runs("a.rs", "c1", {{1, 2, "x"}}));
      ASSERT_TRUE(c->connection().exec("CREATE TABLE IF NOT EXISTS rule_matches (blob TEXT); INSERT INTO rule_matches VALUES ('k');"));
      if (version == "none") ASSERT_TRUE(c->connection().exec("DELETE FROM meta"));
      else ASSERT_TRUE(c->connection().exec("UPDATE meta SET value = '" + version + "'"));
    }
    auto c = Cache::open(path);
    ASSERT_TRUE(c);
    EXPECT_FALSE(*c->has("b", "f")) << version;
    EXPECT_EQ(*count(*c, "symbols"), 0);
    EXPECT_TRUE(*c->author_runs("a.rs", "c1"));
    // The foreign table is kept from round to round and gains a row in each, so its count grows
    // and only a lower bound is checked.
    EXPECT_GE(*count(*c, "rule_matches"), 1);
    auto st = c->connection().prepare("SELECT value FROM meta WHERE key = 'schema'");
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(*st->column_text(0), "3");
  }
}

// Version 2 keyed every symbol and import row by its blob and analyzer texts; such a file, rows and
// all, is emptied and takes the rows of the new layout.
TEST(ParseCache, AVersionTwoFileWithRowsKeyedByBlobIsRebuilt) {
  // The old file is written through a bare connection, since Cache would create the current
  // layout. Its rows use the same keys, b and f, that are looked up afterwards, so a hit would
  // mean that an old row survived.
  TempDir dir;
  auto path = (dir.path / "i.sqlite3").string();
  {
    sqlite::OpenOptions opt;
    auto conn = sqlite::Connection::open(path, opt);
    ASSERT_TRUE(conn) << conn.error().display();
    ASSERT_TRUE(conn->exec(R"sql(
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO meta VALUES ('schema', '2');
CREATE TABLE parses (blob TEXT NOT NULL, analyzer TEXT NOT NULL, language TEXT NOT NULL, pack TEXT NOT NULL,
  has_error INTEGER NOT NULL, parsed_at INTEGER NOT NULL, PRIMARY KEY (blob, analyzer));
CREATE TABLE symbols (blob TEXT NOT NULL, analyzer TEXT NOT NULL, role TEXT NOT NULL, kind TEXT NOT NULL,
  name TEXT NOT NULL, start_byte INTEGER NOT NULL, end_byte INTEGER NOT NULL, start_line INTEGER NOT NULL,
  start_col INTEGER NOT NULL, end_line INTEGER NOT NULL, end_col INTEGER NOT NULL, name_start_byte INTEGER NOT NULL,
  name_end_byte INTEGER NOT NULL, name_start_line INTEGER NOT NULL, name_start_col INTEGER NOT NULL,
  name_end_line INTEGER NOT NULL, name_end_col INTEGER NOT NULL, qualifier TEXT, hint TEXT);
CREATE INDEX symbols_by_parse ON symbols (blob, analyzer);
CREATE TABLE imports (blob TEXT NOT NULL, analyzer TEXT NOT NULL, name TEXT NOT NULL, source TEXT NOT NULL,
  start_byte INTEGER NOT NULL, end_byte INTEGER NOT NULL, start_line INTEGER NOT NULL, start_col INTEGER NOT NULL,
  end_line INTEGER NOT NULL, end_col INTEGER NOT NULL);
INSERT INTO parses VALUES ('b', 'f', 'rust', 'p', 0, 1);
INSERT INTO symbols VALUES ('b', 'f', 'definition', 'function', 'old', 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, NULL, NULL);
INSERT INTO imports VALUES ('b', 'f', 'X', 'a::X', 0, 1, 1, 0, 1, 1);
)sql"));
  }
  auto c = Cache::open(path);
  ASSERT_TRUE(c) << c.error().display();
  EXPECT_FALSE(*c->has("b", "f"));
  EXPECT_EQ(*count(*c, "symbols"), 0);
  EXPECT_EQ(*count(*c, "imports"), 0);
  auto e = sample(4);
  ASSERT_TRUE(c->store({{std::string("b"), std::string("f"), std::string("p"), language::Language::Rust, e}}));
  EXPECT_EQ(*c->load("b", "f"), e);
}

// Dropping the column leaves the recorded schema version as it was, so the version alone does not
// show that anything is missing. Opening has to restore the column for the store below to keep its
// hint.
TEST(ParseCache, AnOlderVersionTwoFileGainsTheHintColumn) {
  TempDir dir;
  auto path = (dir.path / "i.sqlite3").string();
  {
    auto c = Cache::open(path);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->connection().exec("ALTER TABLE symbols DROP COLUMN hint;"));
  }
  auto c = Cache::open(path);
  ASSERT_TRUE(c) << c.error().display();
  // Three is the smallest size for which sample sets a hint, at index 2.
  auto e = sample(3);
  ASSERT_TRUE(c->store({{std::string("b"), std::string("f"), std::string("p"), language::Language::Rust, e}}));
  EXPECT_EQ((*c->load("b", "f"))->symbols[2].hint, "fn() -> u8");
}

TEST(ParseCache, ADamagedFileIsSetAsideAndRebuilt) {
  TempDir dir;
  auto path = (dir.path / "i.sqlite3").string();
  // The stream is a temporary, so its bytes are flushed and the file closed at the end of this
  // statement, before the cache opens it. Such content lacks the header of an SQLite database.
  std::ofstream(path) << std::string(8192, 'x');
  auto c = Cache::open(path);
  ASSERT_TRUE(c) << c.error().display();
  EXPECT_FALSE(*c->has("b", "f"));
}

TEST(ParseCache, AFailedBatchLeavesNothingBehind) {
  TempDir dir;
  auto c = Cache::open((dir.path / "i.sqlite3").string());
  ASSERT_TRUE(c);
  // A trigger that refuses the third symbol makes the store fail in the middle of the batch.
  ASSERT_TRUE(c->connection().exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON symbols WHEN NEW.name = 'n2' BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  // The good parse holds only n1 and passes the trigger; the bad one runs n4, n3, n2 and is
  // refused at n2, after rows of the same batch have been accepted.
  auto ok = sample(1);
  auto bad = sample(4);
  auto r = c->store({{std::string("good"), std::string("f"), std::string("p"), language::Language::Rust, ok},
                     {std::string("bad"), std::string("f"), std::string("p"), language::Language::Rust, bad}});
  ASSERT_FALSE(r);
  // ABORT undoes only the statement that failed and leaves the transaction open, so the earlier
  // parse disappears only if store rolls the whole batch back. The last check confirms that the
  // connection is free for the next batch.
  EXPECT_FALSE(*c->has("good", "f"));
  EXPECT_EQ(*count(*c, "symbols"), 0);
  EXPECT_FALSE(c->connection().in_transaction());
}

TEST(BlameRuns, TextFormRoundTripsAndSkipsWhatDoesNotRead) {
  std::vector<cache::AuthorRun> runs = {{1, 4, "a1"}, {5, 9, "b2"}};
  EXPECT_EQ(cache::format_runs(runs), "1 4 a1\n5 9 b2\n");
  EXPECT_EQ(cache::parse_runs(cache::format_runs(runs)), runs);
  EXPECT_EQ(cache::format_runs({}), "");
  // Lines are judged one by one, and a bad one is skipped without losing its neighbours. A line
  // needs two numbers and a space after the second; the author is what follows up to the next
  // space, possibly nothing. A leading plus is accepted but not alone, a minus is refused, and
  // 4294967296 is one past the 32-bit limit. Start and end are not compared, so 4294967295 to 1 is
  // kept.
  const std::vector<std::pair<std::string, std::vector<cache::AuthorRun>>> cases = {
      {"\n1 2\nx 2 c\n-1 2 c\n", {}},
      {"1 2 c d\n", {{1, 2, "c"}}},
      {"+3 4 c\n", {{3, 4, "c"}}},
      {"1 2 \n", {{1, 2, ""}}},
      {"5 6 e\r\n7 8 f", {{5, 6, "e"}, {7, 8, "f"}}},
      {"4294967296 1 c\n4294967295 1 c\n", {{4294967295u, 1, "c"}}},
      {"+ 1 c\n", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(cache::parse_runs(text), want) << text;
  TempDir dir;
  auto c = Cache::open((dir.path / "i.sqlite3").string());
  ASSERT_TRUE(c);
  EXPECT_EQ(*c->author_runs("p", "c"), std::nullopt);
  // An empty list is stored as a known answer, distinct from the nullopt of a pair never stored.
  // Storing again for the same pair replaces it, whereas a repeated parse keeps the first.
  ASSERT_TRUE(c->store_author_runs("p", "c", {}));
  EXPECT_EQ(*c->author_runs("p", "c"), std::vector<cache::AuthorRun>{});
  ASSERT_TRUE(c->store_author_runs("p", "c", runs));
  EXPECT_EQ(*c->author_runs("p", "c"), runs);
}

}  // namespace
}  // namespace calvorine_index
