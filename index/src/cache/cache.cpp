/*
 * Keeps the parse results of source blobs in an SQLite file, keyed by blob and analyzer, with
 * symbol and import rows tied to a parse by its row id. Opening a cache settles its schema and
 * replaces a damaged file; batches are then stored in one transaction and loaded whole or as an
 * outline. Symbols can also be packed into a compact byte string in memory and unpacked later. A
 * checkpointer moves WAL checkpoints from the writing connection to a thread with its own
 * connection. Author runs are kept beside the parses as lines of text.
 */
#include "cache/cache.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <limits>
#include <system_error>

namespace calvorine_index::cache {
namespace {

// Runs at every open through init, so each statement must tolerate tables that exist already. The
// symbols and imports tables have no unique key: what keeps their rows from doubling is the
// primary key of parses, tested in store. Their parse column holds the implicit rowid of parses,
// which SQLite's VACUUM may renumber, so vacuuming this file would break the link.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS parses (blob TEXT NOT NULL, analyzer TEXT NOT NULL, language TEXT NOT NULL,
  pack TEXT NOT NULL, has_error INTEGER NOT NULL, parsed_at INTEGER NOT NULL, PRIMARY KEY (blob, analyzer));
CREATE TABLE IF NOT EXISTS symbols (parse INTEGER NOT NULL, role TEXT NOT NULL, kind TEXT NOT NULL,
  name TEXT NOT NULL, start_byte INTEGER NOT NULL, end_byte INTEGER NOT NULL, start_line INTEGER NOT NULL,
  start_col INTEGER NOT NULL, end_line INTEGER NOT NULL, end_col INTEGER NOT NULL, name_start_byte INTEGER NOT NULL,
  name_end_byte INTEGER NOT NULL, name_start_line INTEGER NOT NULL, name_start_col INTEGER NOT NULL,
  name_end_line INTEGER NOT NULL, name_end_col INTEGER NOT NULL, qualifier TEXT, hint TEXT);
CREATE INDEX IF NOT EXISTS symbols_by_parse ON symbols (parse);
DROP INDEX IF EXISTS symbols_by_name;
CREATE TABLE IF NOT EXISTS imports (parse INTEGER NOT NULL, name TEXT NOT NULL, source TEXT NOT NULL,
  start_byte INTEGER NOT NULL, end_byte INTEGER NOT NULL, start_line INTEGER NOT NULL, start_col INTEGER NOT NULL,
  end_line INTEGER NOT NULL, end_col INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS imports_by_parse ON imports (parse);
CREATE TABLE IF NOT EXISTS author_runs (path TEXT NOT NULL, changed_in TEXT NOT NULL, runs TEXT NOT NULL,
  PRIMARY KEY (path, changed_in));
)sql";

constexpr const char* kHas = "SELECT 1 FROM parses WHERE blob = ?1 AND analyzer = ?2";
// OR IGNORE turns a second insert of the same blob and analyzer into no change at all, which store
// detects through changes().
constexpr const char* kInsertParse =
    "INSERT OR IGNORE INTO parses (blob, analyzer, language, pack, has_error, parsed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
// Symbol and import rows go in several to a statement, each statement sharing the parse's row id as
// ?1: a batch inserts tens of thousands of rows. They name their parse by its row id rather than by
// blob and analyzer, which would repeat some 60 bytes in every row and in its index entry.
constexpr std::size_t kRowsPerInsert = 32;
constexpr int kSymbolValues = 17;  // per row, after the blob and the analyzer
// The name, the source and the six numbers of a span; must agree with kImportHead and bind_import.
constexpr int kImportValues = 8;

// Builds an insert whose rows share ?1 and number their other values onward from ?2. With 8 values
// per row, the first row takes ?2 to ?9 and the second ?10 to ?17, which is where insert_rows
// binds them. A full symbol statement has 1 + 32 * 17 = 545 parameters, to be weighed against
// SQLite's limit before kRowsPerInsert is raised.
std::string multi_row_insert(std::string_view head, int per_row, std::size_t rows) {
  std::string sql(head);
  sql += " VALUES ";
  int next = 2;
  for (std::size_t r = 0; r < rows; ++r) {
    sql += r == 0 ? "(?1" : ", (?1";
    for (int i = 0; i < per_row; ++i) sql += ", ?" + std::to_string(next++);
    sql += ')';
  }
  return sql;
}

// The columns after parse stand in the order in which bind_symbol binds them; change both
// together.
constexpr std::string_view kSymbolHead =
    "INSERT INTO symbols (parse, role, kind, name, start_byte, end_byte, start_line, start_col, end_line, "
    "end_col, name_start_byte, name_end_byte, name_start_line, name_start_col, name_end_line, name_end_col, qualifier, "
    "hint)";
constexpr std::string_view kImportHead =
    "INSERT INTO imports (parse, name, source, start_byte, end_byte, start_line, start_col, end_line, end_col)";

// has_error of a file whose extraction gave up at its bound (1: parsed with errors).
constexpr std::int64_t kGaveUp = 2;
constexpr const char* kLoadParse = "SELECT rowid, has_error FROM parses WHERE blob = ?1 AND analyzer = ?2";
// Ordering by rowid gives the symbols back in the order store inserted them. column_symbol reads
// the columns by position, so the three symbol queries must keep the same first 17.
constexpr const char* kLoadSymbols =
    "SELECT role, kind, name, start_byte, end_byte, start_line, start_col, end_line, end_col, name_start_byte, "
    "name_end_byte, name_start_line, name_start_col, name_end_line, name_end_col, qualifier, hint FROM symbols "
    "WHERE parse = ?1 ORDER BY rowid";
// An implementation belongs to the outline even when its role is not definition.
constexpr const char* kLoadOutlineSymbols =
    "SELECT role, kind, name, start_byte, end_byte, start_line, start_col, end_line, end_col, name_start_byte, "
    "name_end_byte, name_start_line, name_start_col, name_end_line, name_end_col, qualifier, hint FROM symbols "
    "WHERE parse = ?1 AND (role = 'definition' OR kind = 'implementation') ORDER BY rowid";
// Every row, the outline's told apart by the same test as the outline query's.
constexpr const char* kLoadMarkedSymbols =
    "SELECT role, kind, name, start_byte, end_byte, start_line, start_col, end_line, end_col, name_start_byte, "
    "name_end_byte, name_start_line, name_start_col, name_end_line, name_end_col, qualifier, hint, "
    "(role = 'definition' OR kind = 'implementation') FROM symbols WHERE parse = ?1 ORDER BY rowid";
// The outline mark follows the 17 symbol columns, which are numbered 0 to 16.
constexpr int kOutlineColumn = 17;
constexpr const char* kLoadImports =
    "SELECT name, source, start_byte, end_byte, start_line, start_col, end_line, end_col FROM imports "
    "WHERE parse = ?1 ORDER BY rowid";

// Passes an error on from a result of one type to a function returning another. The result must
// hold an error.
template <class T>
std::unexpected<sqlite::Error> fail(const sqlite::Result<T>& r) {
  return std::unexpected(r.error());
}

// SQLite integers are signed, so a stored -1 is refused here instead of turning into a huge
// position.
sqlite::Result<std::size_t> column_size(const sqlite::Statement& st, int col) {
  auto v = st.column_i64(col);
  if (!v) return std::unexpected(v.error());
  if (*v < 0 || static_cast<std::uint64_t>(*v) > std::numeric_limits<std::size_t>::max()) {
    return std::unexpected(sqlite::Error("a stored position is out of range"));
  }
  return static_cast<std::size_t>(*v);
}

// Reads six adjacent columns in the order bind_span writes them: start byte, end byte, start line,
// start column, end line, end column.
sqlite::Result<tags::Span> column_span(const sqlite::Statement& st, int first) {
  std::size_t v[6];
  for (int i = 0; i < 6; ++i) {
    auto x = column_size(st, first + i);
    if (!x) return std::unexpected(x.error());
    v[i] = *x;
  }
  return tags::Span{v[0], v[1], v[2], v[3], v[4], v[5]};
}

// A symbol row of the columns the symbol queries select, in their order.
sqlite::Result<tags::Symbol> column_symbol(const sqlite::Statement& st) {
  tags::Symbol s;
  auto role = st.column_text(0);
  auto kind = st.column_text(1);
  auto name = st.column_text(2);
  if (!role) return fail(role);
  if (!kind) return fail(kind);
  if (!name) return fail(name);
  // Text other than "definition" is read as a reference, without an error.
  s.role = *role == "definition" ? tags::Role::Definition : tags::Role::Reference;
  s.kind = std::move(*kind);
  s.name = std::move(*name);
  // The span fills columns 3 to 8 and the name's span 9 to 14, which puts the qualifier at 15 and
  // the hint at 16.
  auto span = column_span(st, 3);
  if (!span) return fail(span);
  auto name_span = column_span(st, 9);
  if (!name_span) return fail(name_span);
  s.span = *span;
  s.name_span = *name_span;
  auto q = st.column_optional_text(15);
  if (!q) return fail(q);
  auto h = st.column_optional_text(16);
  if (!h) return fail(h);
  s.qualifier = std::move(*q);
  s.hint = std::move(*h);
  return s;
}

sqlite::Result<void> bind_span(sqlite::Statement& st, int first, const tags::Span& s) {
  const std::size_t v[6] = {s.start_byte, s.end_byte, s.start_line, s.start_col, s.end_line, s.end_col};
  for (int i = 0; i < 6; ++i) {
    auto r = st.bind(first + i, static_cast<std::int64_t>(v[i]));
    if (!r) return r;
  }
  return {};
}

// A clock set before 1970 gives 0 rather than a negative time.
std::int64_t now_ms() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : ms;
}

// The low byte of an extended SQLite code is its primary code: 261, busy during recovery, masks to
// 5 and counts as busy too.
bool is_busy(const sqlite::Error& e) { return (e.code() & 0xff) == 5 /* SQLITE_BUSY */; }

bool is_damaged_file(const sqlite::Error& e) {
  int primary = e.code() & 0xff;
  return primary == 26 /* SQLITE_NOTADB */ || primary == 11 /* SQLITE_CORRUPT */;
}

// Shared by the cache, its readers and the checkpointer's connection; a reader changes the WAL and
// read-only settings afterwards.
sqlite::OpenOptions cache_options() {
  sqlite::OpenOptions opt;
  opt.wal = true;
  opt.busy_timeout_ms = 10'000;
  opt.foreign_keys = false;
  // A cache holds nothing that cannot be parsed again: NORMAL keeps the file sound in WAL mode and
  // spares a sync per batch.
  opt.synchronous = sqlite::Synchronous::Normal;
  return opt;
}

// One attempt at opening, from connection to schema, so that Cache::open can repeat it from the
// start. A negative cache_size counts KiB: 65536 of them make 64 MiB.
sqlite::Result<Cache> open_once(const std::string& path) {
  auto conn = sqlite::Connection::open(path, cache_options());
  if (!conn) return std::unexpected(conn.error());
  // A batch inserts thousands of symbol rows into two indexes; a larger page cache keeps their
  // pages in memory across the batch.
  if (auto r = conn->exec("PRAGMA cache_size = -65536;"); !r) return std::unexpected(r.error());
  return Cache::init(std::move(*conn));
}

}  // namespace

sqlite::Result<Cache> Cache::open(const std::string& path) {
  std::error_code ec;
  auto parent = std::filesystem::path(path).parent_path();
  // The error code is dropped on purpose: if the directory could not be made, opening the file
  // fails next and reports it.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  auto cache = open_once(path);
  // Another program setting up or checkpointing the same cache can refuse the schema check at once,
  // without waiting through the busy timeout; it is over within moments, so try again for a while.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Only a busy error is retried; success or another error ends the loop at once. The deadline is
  // tested before an attempt, so the last one may run past it by its own busy timeout.
  while (!cache && is_busy(cache.error()) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cache = open_once(path);
  }
  if (!cache && is_damaged_file(cache.error())) {
    // Set the damaged file aside rather than fail every query of the repository on it.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix, ec);
    cache = open_once(path);
  }
  // Set here and not in init, so a Cache made through init alone has an empty path, for which
  // reader() and Checkpointer::beside return nothing.
  if (cache) cache->path_ = path;
  return cache;
}

sqlite::Result<Cache> Cache::init(sqlite::Connection conn) {
  // One transaction from the version check to the version written: two programs opening a new cache
  // at once would otherwise see no version both, and the second would drop the tables the first just
  // made and is about to fill.
  auto tx = sqlite::ImmediateTransaction::begin(conn);
  if (!tx) return fail(tx);
  // The meta table has to exist before the version can be looked up, since a new file has no
  // tables yet.
  if (auto r = conn.exec("CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"); !r) return fail(r);
  std::optional<std::string> version;
  {
    // The enclosing block ends this statement before the tables are dropped; SQLite refuses to
    // drop a table while a read is still open on the same connection.
    auto st = conn.prepare("SELECT value FROM meta WHERE key = 'schema'");
    if (!st) return fail(st);
    auto row = st->step();
    if (!row) return fail(row);
    if (*row) {
      auto v = st->column_text(0);
      if (!v) return fail(v);
      version = *v;
    }
  }
  // An empty optional differs from the version text too, so a new file takes this path and the
  // drops find nothing. On a version change the parses go with their symbols and imports, because
  // row ids link the three; author_runs is kept.
  if (version != kSchemaVersion) {
    if (auto r = conn.exec("DROP TABLE IF EXISTS parses; DROP TABLE IF EXISTS symbols; DROP TABLE IF EXISTS imports;"); !r) {
      return fail(r);
    }
  }
  if (auto r = conn.exec(kSchema); !r) return fail(r);
  {
    // CREATE TABLE IF NOT EXISTS leaves an older symbols table as it is. One that carries the
    // current version but has no hint column gets it added here, keeping its rows, while a table
    // made just above already has it.
    auto st = conn.prepare("SELECT 1 FROM pragma_table_info('symbols') WHERE name = 'hint'");
    if (!st) return fail(st);
    auto row = st->step();
    if (!row) return fail(row);
    bool has_hint = *row;
    // The statement is still in scope, so its read is ended by hand before the table is altered.
    st->reset();
    if (!has_hint) {
      if (auto r = conn.exec("ALTER TABLE symbols ADD COLUMN hint TEXT;"); !r) return fail(r);
    }
  }
  {
    // Written after the tables are in shape and inside the same transaction, so the version is not
    // recorded for a schema that failed halfway.
    auto st = conn.prepare("INSERT OR REPLACE INTO meta (key, value) VALUES ('schema', ?1)");
    if (!st) return fail(st);
    if (auto b = st->bind(1, std::string_view(kSchemaVersion)); !b) return fail(b);
    if (auto s = st->step(); !s) return fail(s);
  }
  if (auto c = tx->commit(); !c) return fail(c);
  return Cache(std::move(conn));
}

// Opens a second, read-only connection to the same file. It skips init, which writes, and so
// relies on this cache having set up the schema. A cache without a path gives an empty optional,
// not an error.
sqlite::Result<std::optional<Cache>> Cache::reader() const {
  if (path_.empty()) return std::optional<Cache>{};
  sqlite::OpenOptions opt = cache_options();
  // The file is in WAL mode already; a reader neither sets the mode nor writes.
  opt.wal = false;
  opt.read_only = true;
  auto conn = sqlite::Connection::open(path_, opt);
  if (!conn) return fail(conn);
  // Each blob's rows are read once, in listing order, by one of a pool of readers as large as the
  // machine: a big page cache per reader would hold pages nobody reads again, times the pool.
  if (auto r = conn->exec("PRAGMA cache_size = -1024;"); !r) return fail(r);
  Cache out(std::move(*conn));
  out.path_ = path_;
  return std::optional<Cache>(std::move(out));
}

// A parse that gave up has a row as well, so it counts as present and need not be tried again.
sqlite::Result<bool> Cache::has(const std::string& blob, const std::string& analyzer) {
  auto st = conn_.prepare(kHas);
  if (!st) return fail(st);
  if (auto b = st->bind_all(std::string_view(blob), std::string_view(analyzer)); !b) return fail(b);
  return st->step();
}

namespace {

// Texts of a batch are bound unowned: the batch outlives every step of the statements.
sqlite::Result<void> bind_text(sqlite::Statement& st, int index, const std::optional<std::string>& text) {
  // NULL keeps an absent text apart from an empty one when the row is loaded.
  if (!text) return st.bind(index, nullptr);
  return st.bind(index, sqlite::Unowned{*text});
}

// Fills kSymbolValues parameters from first: three texts at 0 to 2, the span at 3 to 8, the name's
// span at 9 to 14, then qualifier and hint at 15 and 16.
sqlite::Result<void> bind_symbol(sqlite::Statement& st, int first, const tags::Symbol& s) {
  if (auto r = st.bind_all_from(first, sqlite::Unowned{tags::role_name(s.role)}, sqlite::Unowned{s.kind},
                                sqlite::Unowned{s.name});
      !r) {
    return r;
  }
  if (auto r = bind_span(st, first + 3, s.span); !r) return r;
  if (auto r = bind_span(st, first + 9, s.name_span); !r) return r;
  if (auto r = bind_text(st, first + 15, s.qualifier); !r) return r;
  return bind_text(st, first + 16, s.hint);
}

// Two texts at offsets 0 and 1 and the span at 2 to 7, kImportValues in all.
sqlite::Result<void> bind_import(sqlite::Statement& st, int first, const tags::Import& imp) {
  if (auto r = st.bind_all_from(first, sqlite::Unowned{imp.name}, sqlite::Unowned{imp.source}); !r) return r;
  return bind_span(st, first + 2, imp.span);
}

// Inserts the rows in order: full statements of kRowsPerInsert rows, then the rest one by one.
template <class Row, class Bind>
sqlite::Result<void> insert_rows(sqlite::Statement& many, sqlite::Statement& one, int per_row, std::int64_t parse,
                                 const std::vector<Row>& rows, Bind bind_row) {
  // Counts the rows already inserted, across both loops: 70 rows go in as two statements of 32 and
  // then 6 single ones.
  std::size_t at = 0;
  if (rows.size() >= kRowsPerInsert) {
    // Bound once for all the statements of this parse, because an SQLite reset keeps the bindings.
    // The row values, in contrast, are bound anew before each step.
    if (auto r = many.bind(1, parse); !r) return r;
    for (; at + kRowsPerInsert <= rows.size(); at += kRowsPerInsert) {
      for (std::size_t i = 0; i < kRowsPerInsert; ++i) {
        // Row i of a statement starts at parameter 2 + i * per_row; for symbols, row 3 starts at
        // ?53.
        if (auto r = bind_row(many, 2 + static_cast<int>(i) * per_row, rows[at + i]); !r) return r;
      }
      if (auto r = many.step(); !r) return std::unexpected(r.error());
      many.reset();
    }
  }
  if (at == rows.size()) return {};
  if (auto r = one.bind(1, parse); !r) return r;
  for (; at < rows.size(); ++at) {
    if (auto r = bind_row(one, 2, rows[at]); !r) return r;
    if (auto r = one.step(); !r) return std::unexpected(r.error());
    one.reset();
  }
  return {};
}

}  // namespace

// Writes the whole batch in one transaction, and the commit is reached only when every insert
// succeeded. A parse and its rows thus become visible to other connections together.
sqlite::Result<void> Cache::store(const std::vector<Parsed>& batch) {
  static const std::string kSymbols1 = multi_row_insert(kSymbolHead, kSymbolValues, 1);
  static const std::string kSymbolsN = multi_row_insert(kSymbolHead, kSymbolValues, kRowsPerInsert);
  static const std::string kImports1 = multi_row_insert(kImportHead, kImportValues, 1);
  static const std::string kImportsN = multi_row_insert(kImportHead, kImportValues, kRowsPerInsert);
  const std::int64_t at = now_ms();
  auto tx = sqlite::ImmediateTransaction::begin(conn_);
  if (!tx) return fail(tx);
  // One statement of each kind for the whole batch, reset between rows.
  auto parse_st = conn_.prepare(kInsertParse);
  if (!parse_st) return fail(parse_st);
  auto symbol_one = conn_.prepare(kSymbols1);
  if (!symbol_one) return fail(symbol_one);
  auto symbol_many = conn_.prepare(kSymbolsN);
  if (!symbol_many) return fail(symbol_many);
  auto import_one = conn_.prepare(kImports1);
  if (!import_one) return fail(import_one);
  auto import_many = conn_.prepare(kImportsN);
  if (!import_many) return fail(import_many);
  for (const Parsed& p : batch) {
    // Giving up takes precedence over parse errors in the stored number: 2 for a file that gave
    // up, 1 for one parsed with errors, 0 otherwise. load_with turns it back into two flags.
    auto b = parse_st->bind_all(sqlite::Unowned{p.blob}, sqlite::Unowned{p.analyzer},
                                sqlite::Unowned{language::name(p.language)}, sqlite::Unowned{p.pack},
                                std::int64_t{p.extracted.unparsed ? kGaveUp : p.extracted.has_error ? 1 : 0}, at);
    if (!b) return fail(b);
    if (auto s = parse_st->step(); !s) return fail(s);
    parse_st->reset();
    // Another run (or an earlier entry of this batch) stored it: its rows are already there.
    if (conn_.changes() == 0) continue;
    // Taken now because the next insert moves it. After an ignored insert it would still be the id
    // of an earlier row, hence the test above.
    const std::int64_t parse = conn_.last_insert_rowid();
    if (auto r = insert_rows(*symbol_many, *symbol_one, kSymbolValues, parse, p.extracted.symbols, bind_symbol); !r) {
      return r;
    }
    if (auto r = insert_rows(*import_many, *import_one, kImportValues, parse, p.extracted.imports, bind_import); !r) {
      return r;
    }
  }
  return tx->commit();
}

sqlite::Result<std::optional<tags::Extracted>> Cache::load(const std::string& blob, const std::string& analyzer) {
  return load_with(blob, analyzer, kLoadSymbols);
}

// Without whole, SQLite filters the rows and just the outline is read. With whole, one pass reads
// every symbol row, returns the outline and packs the full list into *whole, which saves a second
// query. On an error or an unknown blob *whole is left as it was.
sqlite::Result<std::optional<tags::Extracted>> Cache::load_outline(const std::string& blob, const std::string& analyzer,
                                                                   PackedSymbols* whole) {
  return load_with(blob, analyzer, whole ? kLoadMarkedSymbols : kLoadOutlineSymbols, whole);
}

// Returns the row id and the stored has_error number, or an empty optional when the blob was not
// stored for this analyzer.
sqlite::Result<std::optional<std::pair<std::int64_t, std::int64_t>>> Cache::parse_row(const std::string& blob,
                                                                                       const std::string& analyzer) {
  using Row = std::pair<std::int64_t, std::int64_t>;
  auto st = conn_.prepare(kLoadParse);
  if (!st) return fail(st);
  if (auto b = st->bind_all(std::string_view(blob), std::string_view(analyzer)); !b) return fail(b);
  auto row = st->step();
  if (!row) return fail(row);
  if (!*row) return std::optional<Row>{};
  auto id = st->column_i64(0);
  if (!id) return fail(id);
  auto e = st->column_i64(1);
  if (!e) return fail(e);
  return std::optional<Row>(Row{*id, *e});
}

sqlite::Result<std::optional<tags::Extracted>> Cache::load_with(const std::string& blob, const std::string& analyzer,
                                                               const char* symbols_sql, PackedSymbols* whole) {
  tags::Extracted out;
  auto parse_at = parse_row(blob, analyzer);
  if (!parse_at) return fail(parse_at);
  // An empty optional means not cached, which a caller must tell apart from a cached file that has
  // no symbols.
  if (!*parse_at) return std::optional<tags::Extracted>{};
  const std::int64_t parse = (*parse_at)->first;
  // A file that gave up sets both flags, since its stored 2 is also different from 0.
  out.has_error = (*parse_at)->second != 0;
  out.unparsed = (*parse_at)->second == kGaveUp;
  std::optional<PackedSymbols::Packer> packer;
  if (whole) packer.emplace();
  {
    auto st = conn_.prepare(symbols_sql);
    if (!st) return fail(st);
    if (auto b = st->bind(1, parse); !b) return fail(b);
    for (;;) {
      auto row = st->step();
      if (!row) return fail(row);
      if (!*row) break;
      auto s = column_symbol(*st);
      if (!s) return fail(s);
      if (packer) {
        // Packs the symbol before the outline test can skip it and before the push below moves its
        // texts away.
        packer->add(*s);
        auto in_outline = st->column_i64(kOutlineColumn);
        if (!in_outline) return fail(in_outline);
        if (*in_outline == 0) continue;
      }
      out.symbols.push_back(std::move(*s));
    }
  }
  {
    // Imports are loaded in full for an outline too; the choice of query affects the symbols
    // alone.
    auto st = conn_.prepare(kLoadImports);
    if (!st) return fail(st);
    if (auto b = st->bind(1, parse); !b) return fail(b);
    for (;;) {
      auto row = st->step();
      if (!row) return fail(row);
      if (!*row) break;
      auto name = st->column_text(0);
      auto source = st->column_text(1);
      if (!name) return fail(name);
      if (!source) return fail(source);
      auto span = column_span(*st, 2);
      if (!span) return fail(span);
      out.imports.push_back(tags::Import{std::move(*name), std::move(*source), *span});
    }
  }
  // Assigned last, after the reads that can fail. A packer exists only if whole was given, so the
  // pointer is not null here.
  if (packer) *whole = std::move(*packer).done();
  return std::optional<tags::Extracted>(std::move(out));
}

namespace {

// A pack's numbers are LEB128 varints; a position is kept as its difference from one near it, so
// that most take a byte or two. The differences wrap around and are folded to small unsigned
// numbers (zigzag), which gives every value back exactly, a wild one included.
static_assert(sizeof(std::size_t) == sizeof(std::uint64_t));

// Writes seven bits at a time, lowest first, with the high bit set while more bytes follow: 300
// becomes 0xAC 0x02. A 64-bit value takes at most ten bytes.
void put_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

// Zigzag puts the sign in the lowest bit. Near 100, the value 97 differs by -3 and is written as
// 5, while 103 is written as 6. Differences from -64 to 63 fit in one byte.
void put_difference(std::string& out, std::uint64_t value, std::uint64_t near) {
  const auto d = static_cast<std::int64_t>(value - near);
  put_varint(out, (static_cast<std::uint64_t>(d) << 1) ^ static_cast<std::uint64_t>(d >> 63));
}

// The length goes first, so the text may contain bytes of every value, zero included.
void put_text(std::string& out, std::string_view text) {
  put_varint(out, text.size());
  out += text;
}

// Reads a pack back; every read checks its bounds and an overrun fails the rest.
class Unpacker {
 public:
  // Keeps a view of the bytes, so the pack must outlive the reader.
  explicit Unpacker(std::string_view bytes) : rest_(bytes) {}
  bool ok() const { return ok_; }
  // Also true after a failure, because fail empties the rest; a loop that ends on this needs ok()
  // to tell the two apart.
  bool done() const { return rest_.empty(); }
  std::uint8_t byte() {
    if (rest_.empty()) return fail(), 0;
    auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  // Undoes put_varint. The shifts run from 0 to 63 in steps of 7, so a tenth byte that still
  // announces another one fails the read instead of shifting out of range.
  std::uint64_t varint() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      const std::uint8_t b = byte();
      // Without this test the 0 returned by a failed byte() would look like a proper last byte.
      if (!ok_) return 0;
      v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) return v;
    }
    return fail(), 0;
  }
  // Undoes put_difference: for 5, the half is 2 and the low bit gives a mask of all ones, so the
  // exclusive or makes -3; near 100 that wraps around to 97.
  std::uint64_t difference(std::uint64_t near) {
    const std::uint64_t z = varint();
    return near + ((z >> 1) ^ (~(z & 1) + 1));
  }
  std::string text() {
    const std::uint64_t n = varint();
    // The length is compared with what is left before the string is built, so a wild length cannot
    // cause a huge allocation.
    if (!ok_ || n > rest_.size()) return fail(), std::string();
    std::string out(rest_.substr(0, n));
    rest_.remove_prefix(n);
    return out;
  }

 private:
  // Emptying the rest makes later reads fail as well, which lets a caller read a whole symbol and
  // test ok() once.
  void fail() {
    ok_ = false;
    rest_ = {};
  }
  std::string_view rest_;
  bool ok_ = true;
};

// The first byte of a packed symbol: its kind follows as text, or it is the (byte - kKnownKind)th
// kind met before.
constexpr std::uint8_t kNewKind = 0, kKnownKind = 1;
// Known kinds have indexes 0 to 254, which become head bytes 1 to 255; one more would not fit in
// the byte.
constexpr std::size_t kMaxKnownKinds = 256 - kKnownKind;
// The second byte of a symbol's: which of its optional parts are there.
constexpr std::uint8_t kDefinition = 1, kHasQualifier = 2, kHasHint = 4;

}  // namespace

// Appends one symbol. The order of the fields, and the neighbour each position is measured from,
// must match PackedSymbols::unpack exactly, since the bytes carry no field names.
void PackedSymbols::Packer::add(const tags::Symbol& s) {
  std::string& out = out_.bytes_;
  auto known = std::find(kinds_.begin(), kinds_.end(), s.kind);
  if (known != kinds_.end()) {
    out += static_cast<char>(kKnownKind + (known - kinds_.begin()));
  } else {
    out += static_cast<char>(kNewKind);
    put_text(out, s.kind);
    // Once the table is full, a further new kind is written out as text each time it occurs.
    // unpack stops adding at the same size, which keeps the indexes equal on both sides.
    if (kinds_.size() < kMaxKnownKinds) kinds_.push_back(s.kind);
  }
  out += static_cast<char>((s.role == tags::Role::Definition ? kDefinition : 0) | (s.qualifier ? kHasQualifier : 0) |
                              (s.hint ? kHasHint : 0));
  put_text(out, s.name);
  const tags::Span& a = s.span;
  const tags::Span& n = s.name_span;
  // Measured from the previous symbol's start: with symbols at 1000 and 1040 the second stores 40,
  // folded to 80, in one byte. Ends and names are measured within the symbol, and columns are
  // stored as they are.
  put_difference(out, a.start_byte, last_start_byte_);
  put_difference(out, a.end_byte, a.start_byte);
  put_difference(out, a.start_line, last_start_line_);
  put_varint(out, a.start_col);
  put_difference(out, a.end_line, a.start_line);
  put_varint(out, a.end_col);
  put_difference(out, n.start_byte, a.start_byte);
  put_difference(out, n.end_byte, n.start_byte);
  put_difference(out, n.start_line, a.start_line);
  put_varint(out, n.start_col);
  put_difference(out, n.end_line, n.start_line);
  put_varint(out, n.end_col);
  // The optional texts come last and without a marker of their own; the flags in the second byte
  // tell unpack whether to read them.
  if (s.qualifier) put_text(out, *s.qualifier);
  if (s.hint) put_text(out, *s.hint);
  last_start_byte_ = a.start_byte;
  last_start_line_ = a.start_line;
  ++out_.count_;
}

// Callable only on a packer that is being given up, since the pack is moved out. Spare capacity is
// released first because no more symbols will be added.
PackedSymbols PackedSymbols::Packer::done() && {
  out_.bytes_.shrink_to_fit();
  return std::move(out_);
}

// Rebuilds the symbols in the order they were added, or returns nothing if the bytes do not read
// as a complete pack. It grows the same table of kinds as the packer and starts both running
// positions from 0.
std::optional<std::vector<tags::Symbol>> PackedSymbols::unpack() const {
  std::vector<tags::Symbol> out;
  out.reserve(count_);
  std::vector<std::string> kinds;
  std::uint64_t last_start_byte = 0, last_start_line = 0;
  Unpacker in(bytes_);
  while (!in.done()) {
    const std::uint8_t head = in.byte();
    tags::Symbol s;
    if (head == kNewKind) {
      s.kind = in.text();
      if (kinds.size() < kMaxKnownKinds) kinds.push_back(s.kind);
    } else if (static_cast<std::size_t>(head - kKnownKind) < kinds.size()) {
      // Head 3 means the third kind met, kinds[2]. A head beyond the kinds met so far makes the
      // whole pack unreadable.
      s.kind = kinds[head - kKnownKind];
    } else {
      return std::nullopt;
    }
    const std::uint8_t parts = in.byte();
    s.role = parts & kDefinition ? tags::Role::Definition : tags::Role::Reference;
    s.name = in.text();
    tags::Span& a = s.span;
    tags::Span& n = s.name_span;
    a.start_byte = in.difference(last_start_byte);
    a.end_byte = in.difference(a.start_byte);
    a.start_line = in.difference(last_start_line);
    a.start_col = in.varint();
    a.end_line = in.difference(a.start_line);
    a.end_col = in.varint();
    n.start_byte = in.difference(a.start_byte);
    n.end_byte = in.difference(n.start_byte);
    n.start_line = in.difference(a.start_line);
    n.start_col = in.varint();
    n.end_line = in.difference(n.start_line);
    n.end_col = in.varint();
    if (parts & kHasQualifier) s.qualifier = in.text();
    if (parts & kHasHint) s.hint = in.text();
    // One test per symbol is enough: a failed read yields 0 or an empty text and the failure
    // sticks, so a half-read symbol is not kept.
    if (!in.ok()) return std::nullopt;
    last_start_byte = a.start_byte;
    last_start_line = a.start_line;
    out.push_back(std::move(s));
  }
  // Bytes cut off exactly between two symbols read without an error; the count reveals the loss.
  if (out.size() != count_) return std::nullopt;
  return out;
}

// Lives on the heap so that its address holds while the Checkpointer that owns it is moved: the
// thread keeps a plain pointer to it. The thread is declared last, to be started after and
// destroyed before the members it uses.
struct Checkpointer::State {
  Cache* cache = nullptr;
  sqlite::Connection conn;
  std::int64_t restore = 1000;  // the cache's own wal_autocheckpoint before
  std::mutex mu;                // guards pending and stop
  std::condition_variable cv;
  // A flag and not a count: several pokes during one checkpoint lead to a single further one.
  bool pending = false;
  bool stop = false;
  std::jthread thread;

  State(Cache* c, sqlite::Connection k, std::int64_t r) : cache(c), conn(std::move(k)), restore(r) {}

  void run() {
    for (;;) {
      {
        // The lock covers just the flags and is released before the checkpoint runs, so poke does
        // not wait for disk work. Clearing pending beforehand means that a poke arriving during
        // the checkpoint is kept for the next round.
        std::unique_lock lock(mu);
        cv.wait(lock, [this] { return pending || stop; });
        // Stop wins over a pending poke, so closing down does not start another checkpoint.
        if (stop) return;
        pending = false;
      }
      // PASSIVE never waits for the writer; what it cannot copy now is copied at the next poke, or
      // by the cache's own commits once this is gone.
      (void)conn.exec("PRAGMA wal_checkpoint(PASSIVE);");
    }
  }
};

// Turns off the cache connection's automatic checkpoints and starts the thread that does them
// instead. The state keeps a pointer to the cache, so the cache must stay at its address and
// outlive the checkpointer. Without a path there is no file to share, and the result is empty.
sqlite::Result<std::optional<Checkpointer>> Checkpointer::beside(Cache& cache) {
  if (cache.path().empty()) return std::optional<Checkpointer>{};
  std::int64_t restore = 1000;
  {
    auto st = cache.connection().prepare("PRAGMA wal_autocheckpoint");
    if (!st) return fail(st);
    auto row = st->step();
    if (!row) return fail(row);
    if (*row) {
      auto v = st->column_i64(0);
      if (!v) return fail(v);
      restore = *v;
    }
  }
  // Opened before the automatic checkpoints are turned off, so a failure here leaves the cache's
  // setting untouched.
  auto conn = sqlite::Connection::open(cache.path(), cache_options());
  if (!conn) return fail(conn);
  if (auto r = cache.connection().exec("PRAGMA wal_autocheckpoint = 0;"); !r) return fail(r);
  auto state = std::make_unique<State>(&cache, std::move(*conn), restore);
  State* s = state.get();
  // Captures the heap address, not the local unique_ptr, which is moved away on the next line.
  state->thread = std::jthread([s] { s->run(); });
  return std::optional<Checkpointer>(Checkpointer(std::move(state)));
}

Checkpointer::Checkpointer(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moved-from object is left with a null state, which the destructor tests for; poke does not,
// so it must not be called on one.
Checkpointer::Checkpointer(Checkpointer&&) noexcept = default;

// The order matters: the flag is set under the lock so that the wait cannot miss it, the thread is
// woken and joined, and then the cache gets its earlier automatic checkpoints back.
Checkpointer::~Checkpointer() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mu);
    state_->stop = true;
  }
  state_->cv.notify_one();
  state_->thread.join();
  (void)state_->cache->connection().exec("PRAGMA wal_autocheckpoint = " + std::to_string(state_->restore) + ";");
}

// Asks for a checkpoint and returns without waiting for it; meant to follow a write to the cache.
void Checkpointer::poke() {
  {
    std::lock_guard lock(state_->mu);
    state_->pending = true;
  }
  state_->cv.notify_one();
}

// Writes one line per run, such as "3 7 abc". The commit must contain no space or line break,
// because parse_runs splits at both.
std::string format_runs(const std::vector<AuthorRun>& runs) {
  std::string out;
  for (const auto& r : runs) out += std::to_string(r.first) + " " + std::to_string(r.last) + " " + r.commit + "\n";
  return out;
}

namespace {
// Reads a decimal number and gives nothing for empty text, a lone plus sign, a stray character or
// a value above 4294967295. The bound is tested after every digit, so the 64-bit sum cannot
// overflow however long the text is.
std::optional<std::uint32_t> u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}
}  // namespace

// Reverses format_runs and skips lines it cannot read instead of failing. A last line without a
// line break is still read.
std::vector<AuthorRun> parse_runs(const std::string& text) {
  std::vector<AuthorRun> out;
  std::string_view rest(text);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
      auto sp = line.find(' ', start);
      // Two spaces in a row give an empty piece, so "3  7 abc" has an empty second number and is
      // skipped.
      pieces.push_back(line.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start));
      if (sp == std::string_view::npos) break;
      start = sp + 1;
    }
    // Pieces after the third are ignored.
    if (pieces.size() < 3) continue;
    auto a = u32(pieces[0]), b = u32(pieces[1]);
    if (!a || !b) continue;
    out.push_back(AuthorRun{*a, *b, std::string(pieces[2])});
  }
  return out;
}

// Separates three outcomes: an error, an empty optional when nothing is stored for this path and
// commit, and a list. The list may be empty, since storing no runs still makes a row.
sqlite::Result<std::optional<std::vector<AuthorRun>>> Cache::author_runs(const std::string& path, const std::string& commit) {
  auto st = conn_.prepare("SELECT runs FROM author_runs WHERE path = ?1 AND changed_in = ?2");
  if (!st) return fail(st);
  if (auto b = st->bind_all(std::string_view(path), std::string_view(commit)); !b) return fail(b);
  auto row = st->step();
  if (!row) return fail(row);
  if (!*row) return std::optional<std::vector<AuthorRun>>{};
  auto t = st->column_text(0);
  if (!t) return fail(t);
  return std::optional<std::vector<AuthorRun>>(parse_runs(*t));
}

// Replaces the runs stored earlier for the same path and commit. It is a single statement and
// opens no transaction of its own.
sqlite::Result<void> Cache::store_author_runs(const std::string& path, const std::string& commit,
                                              const std::vector<AuthorRun>& runs) {
  auto st = conn_.prepare("INSERT OR REPLACE INTO author_runs (path, changed_in, runs) VALUES (?1, ?2, ?3)");
  if (!st) return fail(st);
  std::string text = format_runs(runs);
  if (auto b = st->bind_all(std::string_view(path), std::string_view(commit), std::string_view(text)); !b) return fail(b);
  if (auto s = st->step(); !s) return fail(s);
  return {};
}

}  // namespace calvorine_index::cache
