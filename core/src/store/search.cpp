#include "store/search.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "domain/task.h"
#include "json/record.h"
#include "json/write.h"
#include "store/read_snapshot.h"
#include "util/text.h"

namespace calvorine_core::store::search {
namespace {
// The members of a task's stored data that a hit shows or looks for matches in: decoding all of
// the task's members for each hit of the page took an eighth of a search without a model.
struct HitTask {
  std::string id;
  std::int64_t number = 0;
  std::string title;
  std::string description;
  domain::TaskState state = domain::TaskState::Backlog;
  std::optional<std::string> parent_id;
  std::vector<std::string> labels;
  std::vector<domain::CodeRef> code_refs;
  std::vector<domain::Comment> comments;
  std::vector<domain::CommitRecord> commits;
};
}  // namespace
}  // namespace calvorine_core::store::search

namespace calvorine_core::json {
namespace s = store::search;
// The same keys and the same rules for a missing key as the task's own table.
template <>
constexpr auto record<s::HitTask> = record_def(
    "HitTask", field("id", &s::HitTask::id), field("number", &s::HitTask::number),
    field("title", &s::HitTask::title), field("description", &s::HitTask::description),
    field("state", &s::HitTask::state), field("parentId", &s::HitTask::parent_id),
    field("labels", &s::HitTask::labels), field("codeRefs", &s::HitTask::code_refs),
    field("comments", &s::HitTask::comments), field("commits", &s::HitTask::commits).or_default());
template <>
constexpr auto record<s::Span> = record_def("Span", field("text", &s::Span::text), field("hit", &s::Span::hit));
template <>
constexpr auto record<s::FieldMatch> =
    record_def("FieldMatch", field("field", &s::FieldMatch::field), field("spans", &s::FieldMatch::spans));
template <>
constexpr auto record<s::TermMatch> =
    record_def("TermMatch", field("term", &s::TermMatch::term), field("found", &s::TermMatch::found));
template <>
constexpr auto record<s::SearchHit> = record_def(
    "SearchHit", field("taskId", &s::SearchHit::task_id), field("number", &s::SearchHit::number),
    field("numberPending", &s::SearchHit::number_pending), field("title", &s::SearchHit::title),
    field("state", &s::SearchHit::state), field("parentId", &s::SearchHit::parent_id),
    field("updatedAt", &s::SearchHit::updated_at), field("field", &s::SearchHit::field),
    field("snippet", &s::SearchHit::snippet),
    field("score", &s::SearchHit::score), field("exact", &s::SearchHit::exact),
    field("matches", &s::SearchHit::matches), field("terms", &s::SearchHit::terms),
    field("semantic", &s::SearchHit::semantic), field("identifier", &s::SearchHit::identifier));
}  // namespace calvorine_core::json

namespace calvorine_core::store::search {

CALVORINE_JSON_RECORD_IMPL(Span)
CALVORINE_JSON_RECORD_IMPL(FieldMatch)
CALVORINE_JSON_RECORD_IMPL(TermMatch)
CALVORINE_JSON_RECORD_IMPL(SearchHit)

namespace {
json::Result<void> read_json(json::Source& src, HitTask& v) { return json::read_record(src, v, json::record<HitTask>); }
}  // namespace

bool touches_indexed_text(std::string_view kind) {
  static constexpr std::array<std::string_view, 10> kKinds = {
      "task_created",  "title_changed",  "description_changed", "label_added",      "label_removed",
      "comment_added", "comment_deleted", "code_ref_added",     "code_ref_removed", "commit_recorded"};
  for (auto k : kKinds) {
    if (k == kind) return true;
  }
  return false;
}

sqlite::Result<void> mark_dirty(sqlite::Connection& conn, std::string_view task_id, std::int64_t queued_at) {
  // A queue time that stays is not written again: a pull queues each task it touches on every
  // page, and rewriting the row each time put its page in every page's log.
  auto stmt = CV_TRY(conn.prepare(
      "INSERT INTO search_dirty (task_id, queued_at) VALUES (?1, ?2) "
      "ON CONFLICT(task_id) DO UPDATE SET queued_at = excluded.queued_at "
      "WHERE excluded.queued_at < search_dirty.queued_at"));
  CV_TRY_VOID(stmt.bind(1, task_id));
  CV_TRY_VOID(stmt.bind(2, queued_at));
  CV_TRY_VOID(stmt.step());
  return {};
}

Result<void> rebuild(sqlite::Connection& conn, std::int64_t queued_at) {
  CV_TRY_VOID(conn.exec("DELETE FROM task_fts; DELETE FROM task_fts_rows; DELETE FROM search_dirty; "
                        "DELETE FROM task_vectors; DELETE FROM meta WHERE key = 'search.vector_model'"));
  auto stmt = CV_TRY(conn.prepare(
      "INSERT INTO search_dirty (task_id, queued_at) SELECT id, ?1 FROM task_state WHERE true "
      "ON CONFLICT(task_id) DO UPDATE SET queued_at = MIN(queued_at, excluded.queued_at)"));
  CV_TRY_VOID(stmt.bind(1, queued_at));
  CV_TRY_VOID(stmt.step());
  return {};
}

namespace {

std::string sql(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
  std::string s(a);
  s += b;
  s += c;
  return s;
}

// The four indexed texts of a task: every text the queued kinds can change.
struct Document {
  std::string title;
  std::string description;
  std::string comments;  // live comment bodies, blank-line separated
  std::string meta;      // labels, then "repo/path[ symbol]" per code reference, then commit messages, one per line

  static Document of(const domain::Task& task) {
    Document d{task.title, task.description, {}, {}};
    for (const auto& c : task.comments) {
      if (c.deleted_at) continue;
      if (!d.comments.empty()) d.comments += "\n\n";
      d.comments += c.body;
    }
    std::vector<std::string> lines(task.labels.begin(), task.labels.end());
    for (const auto& ref : task.code_refs) {
      lines.push_back(ref.repo + "/" + ref.path + (ref.symbol ? " " + *ref.symbol : std::string()));
    }
    for (const auto& c : task.commits) lines.push_back(c.message);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) d.meta += '\n';
      d.meta += lines[i];
    }
    return d;
  }
};

Result<void> index_one(sqlite::Connection& conn, const std::string& task_id, const Embedder* embedder) {
  auto read = CV_TRY(conn.prepare("SELECT data FROM task_state WHERE id = ?1"));
  CV_TRY_VOID(read.bind(1, task_id));
  std::optional<std::string> data;
  if (CV_TRY(read.step())) data = CV_TRY(read.column_text(0));
  read.reset();
  // task_id is not indexed inside task_fts, so a delete by it alone scans every row of the table;
  // task_fts_rows names the row, and the delete still matches the task id.
  {
    auto where = CV_TRY(conn.prepare("SELECT fts_rowid FROM task_fts_rows WHERE task_id = ?1"));
    CV_TRY_VOID(where.bind(1, task_id));
    if (CV_TRY(where.step())) {
      const std::int64_t rowid = CV_TRY(where.column_i64(0));
      auto del = CV_TRY(conn.prepare("DELETE FROM task_fts WHERE rowid = ?1 AND task_id = ?2"));
      CV_TRY_VOID(del.bind_all(rowid, task_id));
      CV_TRY_VOID(del.step());
    }
  }
  {
    auto vec = CV_TRY(conn.prepare("DELETE FROM task_vectors WHERE task_id = ?1"));
    CV_TRY_VOID(vec.bind(1, task_id));
    CV_TRY_VOID(vec.step());
  }
  // The task has no row (any more): only the stale entries were to go.
  if (!data) {
    auto unmap = CV_TRY(conn.prepare("DELETE FROM task_fts_rows WHERE task_id = ?1"));
    CV_TRY_VOID(unmap.bind(1, task_id));
    CV_TRY_VOID(unmap.step());
    return {};
  }
  const auto task = CV_TRY(json::from_text<domain::Task>(*data));
  const Document doc = Document::of(task);
  {
    auto ins = CV_TRY(conn.prepare(
        "INSERT INTO task_fts (task_id, title, description, comments, meta) VALUES (?1, ?2, ?3, ?4, ?5)"));
    CV_TRY_VOID(ins.bind_all(task_id, doc.title, doc.description, doc.comments, doc.meta));
    CV_TRY_VOID(ins.step());
  }
  {
    auto map = CV_TRY(conn.prepare(
        "INSERT INTO task_fts_rows (task_id, fts_rowid) VALUES (?1, ?2) "
        "ON CONFLICT(task_id) DO UPDATE SET fts_rowid = excluded.fts_rowid"));
    CV_TRY_VOID(map.bind_all(task_id, conn.last_insert_rowid()));
    CV_TRY_VOID(map.step());
  }
  if (embedder != nullptr) CV_TRY_VOID(write_vectors(conn, task_id, task, *embedder));
  return {};
}

}  // namespace

Result<void> drain_inner(sqlite::Connection& conn, std::optional<std::int64_t> limit, const Embedder* embedder) {
  {
    // Nothing queued: no write transaction, so a search of an idle ledger takes no write lock.
    auto count = CV_TRY(conn.prepare("SELECT EXISTS(SELECT 1 FROM search_dirty)"));
    if (!CV_TRY(count.step()) || CV_TRY(count.column_i64(0)) == 0) return {};
  }
  auto tx = CV_TRY(sqlite::ImmediateTransaction::begin(conn));
  std::vector<std::string> queued;
  {
    auto stmt = CV_TRY(conn.prepare("SELECT task_id FROM search_dirty WHERE ?1 IS NULL OR queued_at <= ?1"));
    CV_TRY_VOID(stmt.bind(1, limit));
    while (CV_TRY(stmt.step())) queued.push_back(CV_TRY(stmt.column_text(0)));
  }
  for (const auto& id : queued) {
    CV_TRY_VOID(index_one(conn, id, embedder));
    auto del = CV_TRY(conn.prepare("DELETE FROM search_dirty WHERE task_id = ?1"));
    CV_TRY_VOID(del.bind(1, id));
    CV_TRY_VOID(del.step());
  }
  CV_TRY_VOID(tx.commit());
  return {};
}

Result<void> backfill(sqlite::Connection& conn, std::int64_t queued_at) {
  {
    auto tx = CV_TRY(sqlite::ImmediateTransaction::begin(conn));
    auto stmt = CV_TRY(conn.prepare(
        "INSERT INTO search_dirty (task_id, queued_at) SELECT id, ?1 FROM task_state WHERE true "
        "ON CONFLICT(task_id) DO UPDATE SET queued_at = MIN(queued_at, excluded.queued_at)"));
    CV_TRY_VOID(stmt.bind(1, queued_at));
    CV_TRY_VOID(stmt.step());
    CV_TRY_VOID(tx.commit());
  }
  return drain_inner(conn, std::nullopt, nullptr);
}

Result<void> map_fts_rows(sqlite::Connection& conn) {
  auto tx = CV_TRY(sqlite::ImmediateTransaction::begin(conn));
  CV_TRY_VOID(conn.exec(
      "DELETE FROM task_fts_rows; "
      "INSERT INTO task_fts_rows (task_id, fts_rowid) SELECT task_id, MAX(rowid) FROM task_fts GROUP BY task_id; "
      "DELETE FROM task_fts WHERE rowid NOT IN (SELECT fts_rowid FROM task_fts_rows)"));
  CV_TRY_VOID(tx.commit());
  return {};
}

// ---- Task vectors ---------------------------------------------------------------------------

namespace {

constexpr std::string_view kNoVectors =
    " WHERE NOT EXISTS (SELECT 1 FROM task_vectors v WHERE v.task_id = ts.id)";
constexpr std::int64_t kVectorBatch = 32;

}  // namespace

std::int8_t quantize(float x) {
  if (std::isnan(x)) return 0;  // no direction at all rather than an undefined conversion
  const float scaled = std::round(x * 127.0f);  // std::round takes halves away from zero
  return static_cast<std::int8_t>(std::clamp(scaled, -127.0f, 127.0f));
}

Result<void> write_vectors(sqlite::Connection& conn, std::string_view task_id, const domain::Task& task,
                           const Embedder& embedder) {
  const std::vector<embed::Chunk> chunks = embed::chunks_of(task);
  std::vector<std::string> texts;
  texts.reserve(chunks.size());
  for (const auto& c : chunks) texts.push_back(c.text);
  const auto vectors = embedder.embed(texts);
  if (vectors.size() != chunks.size()) return {};
  auto ins = CV_TRY(conn.prepare("INSERT INTO task_vectors (task_id, chunk_ix, kind, vec) VALUES (?1, ?2, ?3, ?4)"));
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    bytes.clear();
    for (float x : vectors[i]) bytes.push_back(static_cast<std::uint8_t>(quantize(x)));
    CV_TRY_VOID(ins.bind(1, task_id));
    CV_TRY_VOID(ins.bind(2, static_cast<std::int64_t>(i)));
    CV_TRY_VOID(ins.bind(3, embed::to_string(chunks[i].kind)));
    CV_TRY_VOID(ins.bind(4, sqlite::Blob(bytes)));
    CV_TRY_VOID(ins.step());
    ins.reset();
  }
  return {};
}

Result<std::int64_t> vector_gap(sqlite::Connection& conn) {
  auto stmt = CV_TRY(conn.prepare(sql("SELECT COUNT(*) FROM task_state ts", kNoVectors)));
  if (!CV_TRY(stmt.step())) return 0;
  return CV_TRY(stmt.column_i64(0));
}

Result<std::int64_t> backfill_vectors(sqlite::Connection& conn, const Embedder& embedder) {
  const std::string fingerprint = embedder.fingerprint();
  std::optional<std::string> stored;
  {
    auto stmt = CV_TRY(conn.prepare("SELECT value FROM meta WHERE key = ?1"));
    CV_TRY_VOID(stmt.bind(1, kVectorModelKey));
    if (CV_TRY(stmt.step())) stored = CV_TRY(stmt.column_text(0));
  }
  if (stored != fingerprint) {
    // Vectors of another model do not compare with this one's: all of them go.
    auto tx = CV_TRY(sqlite::ImmediateTransaction::begin(conn));
    CV_TRY_VOID(conn.exec("DELETE FROM task_vectors"));
    auto put = CV_TRY(conn.prepare("INSERT INTO meta (key, value) VALUES (?1, ?2) "
                                   "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
    CV_TRY_VOID(put.bind_all(kVectorModelKey, fingerprint));
    CV_TRY_VOID(put.step());
    CV_TRY_VOID(tx.commit());
  }
  std::int64_t gap = CV_TRY(vector_gap(conn));
  std::int64_t embedded = 0;
  while (gap > 0) {
    auto tx = CV_TRY(sqlite::ImmediateTransaction::begin(conn));
    std::vector<std::pair<std::string, std::string>> batch;
    {
      auto stmt = CV_TRY(conn.prepare(sql("SELECT ts.id, ts.data FROM task_state ts", kNoVectors, " LIMIT ?1")));
      CV_TRY_VOID(stmt.bind(1, kVectorBatch));
      while (CV_TRY(stmt.step())) batch.emplace_back(CV_TRY(stmt.column_text(0)), CV_TRY(stmt.column_text(1)));
    }
    if (batch.empty()) {
      CV_TRY_VOID(tx.commit());
      break;
    }
    for (const auto& [id, data] : batch) {
      const auto task = CV_TRY(json::from_text<domain::Task>(data));
      CV_TRY_VOID(write_vectors(conn, id, task, embedder));
    }
    CV_TRY_VOID(tx.commit());
    const std::int64_t now_gap = CV_TRY(vector_gap(conn));
    // A batch that embedded nothing (the embedder answers no vectors for these tasks) ends it.
    if (now_gap >= gap) break;
    embedded += gap - now_gap;
    gap = now_gap;
  }
  return embedded;
}

// ---- Searching ------------------------------------------------------------------------------

namespace {

constexpr std::uint32_t kDefaultPage = 30;
constexpr std::size_t kMaxTerms = 32;
constexpr std::size_t kFusedRows = 200;
constexpr std::size_t kWindow = 70;
constexpr std::size_t kMaxMatches = 4;
constexpr double kDayMs = 86'400'000.0;

// One candidate task of a leg.
struct Row {
  std::string task_id;
  std::int64_t updated_at = 0;
  double score = 0;
  bool exact = false;
  bool semantic = false;
};

// The parsed query.
struct Asked {
  std::vector<std::string> terms;
  std::string text;  // without the surrounding quotes, trimmed
  bool quoted = false;
};

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool is_alnum_char(UChar32 c) { return c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0; }

bool is_white(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

using util::ascii_lower;

// Calls f(code point, start, end) for each character of s; ill-formed bytes come as negative code points.
template <class F>
void each_char(std::string_view s, F&& f) {
  const auto len = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  while (i < len) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s.data(), i, len, c);
    if (!f(c, static_cast<std::size_t>(start), static_cast<std::size_t>(i))) return;
  }
}

bool all_alnum(std::string_view s) {
  bool ok = true;
  each_char(s, [&](UChar32 c, std::size_t, std::size_t) { return ok = is_alnum_char(c); });
  return ok;
}

// Maximal runs of letters and numbers of at least `min_chars` characters, fully lower-cased.
std::vector<std::string> fts_terms(std::string_view text, std::size_t min_chars) {
  std::vector<std::string> out;
  std::size_t run_start = std::string_view::npos;
  std::size_t chars = 0;
  auto flush = [&](std::size_t end) {
    if (run_start != std::string_view::npos && chars >= min_chars) {
      out.push_back(util::lower_full(text.substr(run_start, end - run_start)));
    }
    run_start = std::string_view::npos;
  };
  each_char(text, [&](UChar32 c, std::size_t start, std::size_t) {
    if (is_alnum_char(c)) {
      if (run_start == std::string_view::npos) {
        run_start = start;
        chars = 0;
      }
      ++chars;
    } else {
      flush(start);
    }
    return out.size() < kMaxTerms;
  });
  if (out.size() < kMaxTerms) flush(text.size());
  return out;
}

Asked parse_query(const std::string& trimmed) {
  Asked a;
  a.text = trimmed;
  if (trimmed.size() >= 2 && trimmed.front() == '"' && trimmed.back() == '"') {
    a.text = util::trim(std::string_view(trimmed).substr(1, trimmed.size() - 2));
    a.quoted = true;
  }
  a.terms = fts_terms(a.text, a.quoted ? 1 : 3);
  return a;
}

// An FTS5 string token: the text in double quotes, inner quotes doubled. Inside one, FTS5 sees
// no operators, prefixes, column filters or groups.
std::string fts_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string match_expression(const Asked& a) {
  if (a.quoted) {
    std::string phrase;
    for (const auto& t : a.terms) {
      if (!phrase.empty()) phrase += ' ';
      phrase += t;
    }
    return fts_string(phrase);
  }
  std::string out;
  std::vector<std::string_view> seen;
  for (const auto& t : a.terms) {
    if (std::find(seen.begin(), seen.end(), t) != seen.end()) continue;
    seen.push_back(t);
    if (!out.empty()) out += " OR ";
    out += fts_string(t);
  }
  return out;
}

// The state filter as a bound JSON array of state names (?1); none for every state.
std::optional<std::string> states_param(const std::vector<domain::TaskState>& states) {
  if (states.empty()) return std::nullopt;
  std::string out = "[";
  for (auto s : states) {
    if (out.size() > 1) out += ',';
    json::write_string(out, to_string(s));
  }
  out += ']';
  return out;
}

constexpr std::string_view kStateFilter = "(?1 IS NULL OR ts.state IN (SELECT value FROM json_each(?1)))";

bool holds(const std::vector<Row>& rows, std::string_view id) {
  return std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return r.task_id == id; });
}

Row* find_row(std::vector<Row>& rows, std::string_view id) {
  for (auto& r : rows) {
    if (r.task_id == id) return &r;
  }
  return nullptr;
}

// Without a state filter the index alone ranks the pool, and only the pool's rows are looked up
// in task_state: joining every match to its task row before ranking cost twice the match itself.
// The ranking reads row numbers only: reading each match's task id out of the index's stored
// columns cost a third of the match, and only the pool's ids are needed. Both orders come from
// the same ranking over the same matches, ties in the index's order, so the pool is the joined
// query's; only when an indexed row has no task any more and the pool was full could the joined
// query reach further down, and then it runs as it is.
Result<std::optional<std::vector<Row>>> bm25_pool_alone(sqlite::Connection& conn, const std::string& expression,
                                                        std::size_t pool) {
  std::vector<std::pair<std::int64_t, double>> ranked;
  {
    auto stmt = CV_TRY(conn.prepare(
        "SELECT rowid, bm25(task_fts, 0, 4, 1, 0.5, 0.5) AS relevance FROM task_fts WHERE task_fts MATCH ?1 "
        "ORDER BY relevance LIMIT ?2"));
    CV_TRY_VOID(stmt.bind_all(expression, static_cast<std::int64_t>(pool)));
    while (CV_TRY(stmt.step())) ranked.emplace_back(CV_TRY(stmt.column_i64(0)), CV_TRY(stmt.column_f64(1)));
  }
  // One statement for the whole pool: stepping and resetting a lookup per row cost more than its
  // two index probes. updated_at comes from idx_task_state_updated alone (the planner would pick
  // the primary key and then read each row scattered over task_state's pages).
  std::string list = "[";
  for (const auto& [rowid, relevance] : ranked) {
    if (list.size() > 1) list += ',';
    list += std::to_string(rowid);
  }
  list += ']';
  std::vector<std::optional<Row>> placed(ranked.size());
  auto task_of = CV_TRY(conn.prepare(
      "SELECT j.key, r.task_id, ts.updated_at FROM json_each(?1) j "
      "JOIN task_fts_rows r INDEXED BY idx_task_fts_rows_rowid ON r.fts_rowid = j.value "
      "JOIN task_state ts INDEXED BY idx_task_state_updated ON ts.id = r.task_id"));
  CV_TRY_VOID(task_of.bind(1, std::string_view(list)));
  while (CV_TRY(task_of.step())) {
    const auto at = static_cast<std::size_t>(CV_TRY(task_of.column_i64(0)));
    if (at >= ranked.size() || placed[at]) continue;
    placed[at] = Row{CV_TRY(task_of.column_text(1)), CV_TRY(task_of.column_i64(2)), -ranked[at].second, false, false};
  }
  std::vector<Row> rows;
  rows.reserve(ranked.size());
  for (auto& p : placed) {
    if (p) rows.push_back(std::move(*p));
  }
  if (rows.size() < ranked.size() && ranked.size() == pool) return std::nullopt;
  return std::optional(std::move(rows));
}

Result<std::vector<Row>> bm25_leg(sqlite::Connection& conn, const Asked& a, const std::optional<std::string>& states,
                                  std::size_t pool) {
  std::vector<Row> rows;
  if (a.terms.empty()) return rows;
  if (!states) {
    if (auto alone = CV_TRY(bm25_pool_alone(conn, match_expression(a), pool))) return std::move(*alone);
  }
  auto stmt = CV_TRY(conn.prepare(sql(
      "SELECT task_fts.task_id, ts.updated_at, bm25(task_fts, 0, 4, 1, 0.5, 0.5) AS relevance FROM task_fts "
      "JOIN task_state ts ON ts.id = task_fts.task_id WHERE task_fts MATCH ?2 AND ",
      kStateFilter, " ORDER BY relevance LIMIT ?3")));
  CV_TRY_VOID(stmt.bind_all(states, match_expression(a), static_cast<std::int64_t>(pool)));
  while (CV_TRY(stmt.step())) {
    rows.push_back(Row{CV_TRY(stmt.column_text(0)), CV_TRY(stmt.column_i64(1)), -CV_TRY(stmt.column_f64(2)), false,
                       false});
  }
  return rows;
}

Result<std::vector<Row>> literal_leg(sqlite::Connection& conn, std::string_view text,
                                     const std::optional<std::string>& states, std::size_t pool) {
  std::vector<Row> rows;
  if (text.empty()) return rows;
  std::string pattern = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  auto stmt = CV_TRY(conn.prepare(sql(
      "SELECT task_fts.task_id, ts.updated_at FROM task_fts JOIN task_state ts ON ts.id = task_fts.task_id "
      "WHERE (task_fts.title LIKE ?2 ESCAPE '\\' OR task_fts.description LIKE ?2 ESCAPE '\\' "
      "OR task_fts.comments LIKE ?2 ESCAPE '\\' OR task_fts.meta LIKE ?2 ESCAPE '\\') AND ",
      kStateFilter, " ORDER BY ts.updated_at DESC LIMIT ?3")));
  CV_TRY_VOID(stmt.bind_all(states, pattern, static_cast<std::int64_t>(pool)));
  while (CV_TRY(stmt.step())) {
    rows.push_back(Row{CV_TRY(stmt.column_text(0)), CV_TRY(stmt.column_i64(1)), 0, true, false});
  }
  return rows;
}

// The dot product of the unit query with each stored chunk (one signed byte per component, read
// as byte / 127); a chunk of another length scores 0. Best chunk per task, a later chunk replacing
// it only when strictly better.
Result<std::vector<Row>> vector_leg(sqlite::Connection& conn, const std::vector<float>& query,
                                    const std::optional<std::string>& states, std::size_t pool) {
  auto stmt = CV_TRY(conn.prepare(sql(
      "SELECT v.task_id, ts.updated_at, v.vec FROM task_vectors v JOIN task_state ts ON ts.id = v.task_id WHERE ",
      kStateFilter)));
  CV_TRY_VOID(stmt.bind(1, states));
  std::vector<Row> rows;
  std::unordered_map<std::string, std::size_t> at;
  while (CV_TRY(stmt.step())) {
    std::string id = CV_TRY(stmt.column_text(0));
    const std::int64_t updated = CV_TRY(stmt.column_i64(1));
    const std::vector<std::uint8_t> blob = CV_TRY(stmt.column_blob(2));
    double similarity = 0;
    if (!query.empty() && blob.size() == query.size()) {
      float dot = 0;
      for (std::size_t i = 0; i < query.size(); ++i) {
        dot += static_cast<float>(static_cast<std::int8_t>(blob[i])) * query[i];
      }
      similarity = dot / 127.0f;
    }
    auto [it, fresh] = at.try_emplace(id, rows.size());
    if (fresh) {
      rows.push_back(Row{std::move(id), updated, similarity, false, true});
    } else if (similarity > rows[it->second].score) {
      rows[it->second].score = similarity;
      rows[it->second].updated_at = updated;
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
    return a.task_id < b.task_id;
  });
  if (rows.size() > pool) rows.resize(pool);
  return rows;
}

// The query's vector at unit length; empty (no embedding leg) without an embedder, for a quoted
// query, or when the embedder answers nothing usable.
std::vector<float> query_vector(const Embedder* embedder, const Asked& a) {
  if (embedder == nullptr || a.quoted) return {};
  auto vectors = embedder->embed({a.text});
  if (vectors.empty()) return {};
  std::vector<float> v = std::move(vectors.front());
  embed::scale_to_unit(v);
  return v;
}

void recency_boost(std::vector<Row>& rows, std::int64_t now_ms) {
  if (rows.empty()) return;
  double hi = -std::numeric_limits<double>::infinity();
  double lo = std::numeric_limits<double>::infinity();
  for (const auto& r : rows) {
    if (std::isnan(r.score)) continue;
    hi = std::max(hi, r.score);
    lo = std::min(lo, r.score);
  }
  const double spread = hi >= lo ? std::max(hi - lo, 0.01) : 0.01;
  for (auto& r : rows) {
    const double age_days = static_cast<double>(std::max<std::int64_t>(now_ms - r.updated_at, 0)) / kDayMs;
    r.score += 0.15 * spread * std::exp2(-age_days / 90.0);
  }
}

// Plain words (letters, numbers, blanks, apostrophes) that the full-text leg already fills a page
// with need no literal pass.
bool literal_needed(const Asked& a, std::size_t full_text_rows, std::size_t page) {
  if (a.terms.empty() || a.quoted || full_text_rows < page) return true;
  bool plain = true;
  each_char(a.text, [&](UChar32 c, std::size_t, std::size_t) {
    return plain = is_alnum_char(c) || is_white(c) || c == '\'' || c == 0x2019;
  });
  return !plain;
}

Result<std::vector<Row>> ranked_page(sqlite::Connection& conn, const Asked& a, const std::optional<std::string>& states,
                                     std::size_t page, std::int64_t now_ms, const std::vector<float>& qv) {
  const std::size_t pool = std::max<std::size_t>(4 * page, 50);
  std::vector<Row> rows = CV_TRY(bm25_leg(conn, a, states, pool));
  if (!qv.empty()) {
    std::vector<Row> similar = CV_TRY(vector_leg(conn, qv, states, pool));
    if (!similar.empty()) {
      std::unordered_map<std::string, double> fused;
      for (std::size_t i = 0; i < std::min(rows.size(), kFusedRows); ++i) {
        fused[rows[i].task_id] += 1.0 / (60.0 + static_cast<double>(i + 1));
      }
      for (std::size_t j = 0; j < std::min(similar.size(), kFusedRows); ++j) {
        fused[similar[j].task_id] += 2.0 / (60.0 + static_cast<double>(j + 1));
      }
      std::vector<Row> merged;
      for (auto& r : rows) {
        r.semantic = false;
        merged.push_back(std::move(r));
      }
      for (auto& s : similar) {
        if (!holds(merged, s.task_id)) merged.push_back(std::move(s));
      }
      for (auto& r : merged) {
        auto f = fused.find(r.task_id);
        r.score = f == fused.end() ? 0 : f->second;
      }
      rows = std::move(merged);
    }
  }
  if (literal_needed(a, rows.size(), page)) {
    for (auto& lit : CV_TRY(literal_leg(conn, a.text, states, pool))) {
      if (Row* r = find_row(rows, lit.task_id)) {
        r->exact = true;
      } else {
        rows.push_back(std::move(lit));
      }
    }
  }
  if (a.quoted) std::erase_if(rows, [](const Row& r) { return !r.exact; });
  recency_boost(rows, now_ms);
  std::stable_sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) {
    if (x.exact != y.exact) return x.exact;
    if (x.score != y.score) return x.score > y.score;
    return x.updated_at > y.updated_at;
  });
  if (rows.size() > page) rows.resize(page);
  return rows;
}

// The agents' wide pool: the newest literal match, the best full-text match, the most similar
// task, and again in that order, each task once; no further sort, so every leg gets its say.
Result<std::vector<Row>> pooled(sqlite::Connection& conn, const Asked& a, const std::optional<std::string>& states,
                                std::size_t page, std::int64_t now_ms, const std::vector<float>& qv) {
  const std::size_t pool = std::max<std::size_t>(4 * page, 50);
  std::vector<Row> full = CV_TRY(bm25_leg(conn, a, states, pool));
  if (!full.empty()) {
    recency_boost(full, now_ms);
    std::stable_sort(full.begin(), full.end(), [](const Row& x, const Row& y) {
      if (x.score != y.score) return x.score > y.score;
      return x.updated_at > y.updated_at;
    });
  }
  std::vector<Row> literal = CV_TRY(literal_leg(conn, a.text, states, pool));
  std::vector<Row> similar;
  if (!qv.empty()) similar = CV_TRY(vector_leg(conn, qv, states, pool));
  for (auto& lit : literal) {
    if (Row* r = find_row(full, lit.task_id)) {
      r->exact = true;
      lit.score = r->score;
    }
    if (Row* s = find_row(similar, lit.task_id)) s->exact = true;
  }
  for (auto& s : similar) {
    if (holds(full, s.task_id)) s.semantic = false;
  }
  if (a.quoted) std::erase_if(full, [](const Row& r) { return !r.exact; });

  std::vector<Row> out;
  std::unordered_set<std::string> taken;
  std::array<std::pair<std::vector<Row>*, std::size_t>, 3> legs{{{&literal, 0}, {&full, 0}, {&similar, 0}}};
  while (out.size() < page) {
    bool added = false;
    for (auto& [rows, next] : legs) {
      if (out.size() >= page) break;
      while (next < rows->size() && taken.contains((*rows)[next].task_id)) ++next;
      if (next == rows->size()) continue;
      taken.insert((*rows)[next].task_id);
      out.push_back(std::move((*rows)[next++]));
      added = true;
    }
    if (!added) break;
  }
  return out;
}

// The task named "KEY-123" (key without regard to ASCII case) when it has a settled number and passes the filter.
Result<std::optional<Row>> identified_row(sqlite::Connection& conn, std::string_view text, std::string_view key,
                                          const std::optional<std::string>& states) {
  if (key.empty() || text.size() < key.size() + 2) return std::nullopt;
  if (ascii_lower(text.substr(0, key.size())) != ascii_lower(key) || text[key.size()] != '-') return std::nullopt;
  const std::string_view digits = text.substr(key.size() + 1);
  std::int64_t number = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.front() < '0' || digits.front() > '9') {
    return std::nullopt;
  }
  auto stmt = CV_TRY(conn.prepare(sql(
      "SELECT ts.id, ts.updated_at, EXISTS(SELECT 1 FROM pending_numbers p WHERE p.task_id = ts.id) "
      "FROM task_state ts WHERE ts.number = ?2 AND ",
      kStateFilter)));
  CV_TRY_VOID(stmt.bind_all(states, number));
  while (CV_TRY(stmt.step())) {
    if (CV_TRY(stmt.column_i64(2)) != 0) continue;
    return std::optional<Row>(Row{CV_TRY(stmt.column_text(0)), CV_TRY(stmt.column_i64(1)), 0, false, false});
  }
  return std::nullopt;
}

SearchHit base_hit(const HitTask& task, std::int64_t updated_at, bool pending) {
  SearchHit h;
  h.task_id = task.id;
  h.number = static_cast<std::int64_t>(task.number);
  h.number_pending = pending;
  h.title = task.title;
  h.state = task.state;
  h.parent_id = task.parent_id;
  h.updated_at = updated_at;
  h.snippet = task.title;
  return h;
}

Result<std::vector<SearchHit>> browse(sqlite::Connection& conn, const std::optional<std::string>& states,
                                      std::size_t page) {
  auto stmt = CV_TRY(conn.prepare(sql(
      "SELECT ts.data, ts.updated_at, EXISTS(SELECT 1 FROM pending_numbers p WHERE p.task_id = ts.id) "
      "FROM task_state ts WHERE ",
      kStateFilter, " ORDER BY ts.updated_at DESC LIMIT ?2")));
  CV_TRY_VOID(stmt.bind_all(states, static_cast<std::int64_t>(page)));
  std::vector<SearchHit> hits;
  while (CV_TRY(stmt.step())) {
    const auto task = CV_TRY(json::from_text<HitTask>(CV_TRY(stmt.column_text(0))));
    hits.push_back(base_hit(task, CV_TRY(stmt.column_i64(1)), CV_TRY(stmt.column_i64(2)) != 0));
  }
  return hits;
}

// ---- Hits -----------------------------------------------------------------------------------

struct Found {
  std::size_t pos = std::string_view::npos;
  std::size_t len = 0;
};

// The needle itself, else for a word of letters and numbers longer than 4 bytes its longest
// prefix (down to max(n - 5, 4) bytes, whole characters) that occurs: so "configuration" finds
// "configure". Returns the needle that stands in (possibly a prefix).
std::string_view effective_needle(std::string_view hay, std::string_view needle) {
  if (needle.empty() || hay.find(needle) != std::string_view::npos) return needle;
  if (needle.size() <= 4 || !all_alnum(needle)) return needle;
  const std::size_t shortest = std::max<std::size_t>(needle.size() - 5, 4);
  // A prefix occurs only where every shorter one does: without the shortest whole-character
  // prefix there is none to try, and most texts of a page miss most needles.
  std::size_t least = shortest;
  while (least < needle.size() && is_continuation(needle[least])) ++least;
  if (least == needle.size() || hay.find(needle.substr(0, least)) == std::string_view::npos) return needle;
  for (std::size_t n = needle.size() - 1; n >= shortest; --n) {
    if (is_continuation(needle[n])) continue;
    if (hay.find(needle.substr(0, n)) != std::string_view::npos) return needle.substr(0, n);
  }
  return needle;
}

Found find_needle(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return {};
  const std::string_view n = effective_needle(hay, needle);
  const std::size_t at = hay.find(n);
  if (at == std::string_view::npos) return {};
  return Found{at, n.size()};
}

void add_span(std::vector<Span>& spans, std::string_view text, bool hit) {
  if (text.empty()) return;
  if (!spans.empty() && spans.back().hit == hit) {
    spans.back().text += text;
    return;
  }
  spans.push_back(Span{std::string(text), hit});
}

std::vector<Span> excerpt(std::string_view text, Found at, const std::vector<std::string>& needles, bool window) {
  std::size_t ws = 0;
  std::size_t we = text.size();
  if (window) {
    ws = at.pos > kWindow ? at.pos - kWindow : 0;
    while (ws > 0 && is_continuation(text[ws])) --ws;
    we = at.pos + at.len + kWindow;
    if (we >= text.size()) {
      we = text.size();
    } else {
      while (we < text.size() && is_continuation(text[we])) ++we;
    }
  }
  std::size_t s = we;
  std::size_t e = ws;
  bool leading = true;
  // From the window's start on: ws starts a character (or ends an ill-formed run, which never
  // takes the byte after it), so the characters read are those a walk from the text's start meets.
  each_char(text.substr(ws, we - ws), [&](UChar32 c, std::size_t start, std::size_t end) {
    if (!is_white(c)) {
      if (leading) s = ws + start;
      leading = false;
      e = ws + end;
    }
    return true;
  });
  if (leading) s = e = ws;
  const std::string_view w = text.substr(s, e - s);
  const std::string lower = ascii_lower(w);
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (const auto& needle : needles) {
    if (needle.empty()) continue;
    const std::string_view n = effective_needle(lower, needle);
    for (std::size_t p = lower.find(n); p != std::string::npos; p = lower.find(n, p + n.size())) {
      ranges.emplace_back(p, p + n.size());
    }
  }
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<std::size_t, std::size_t>> merged;
  for (const auto& r : ranges) {
    if (!merged.empty() && r.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, r.second);
    } else {
      merged.push_back(r);
    }
  }
  std::vector<Span> spans;
  if (s > 0) add_span(spans, "\u2026", false);
  std::size_t cursor = 0;
  for (const auto& [from, to] : merged) {
    add_span(spans, w.substr(cursor, from - cursor), false);
    add_span(spans, w.substr(from, to - from), true);
    cursor = to;
  }
  add_span(spans, w.substr(cursor), false);
  if (e < text.size()) add_span(spans, "\u2026", false);
  return spans;
}

struct Evidence {
  std::string_view text;
  std::size_t hits = 0;
  Found at;
  MatchField field = MatchField::Title;
};

SearchHit hydrate_one(const HitTask& task, const Row& row, bool pending, const Asked& a) {
  SearchHit hit = base_hit(task, row.updated_at, pending);
  hit.score = row.score;
  hit.exact = row.exact;
  std::vector<std::string> code_refs;
  for (const auto& ref : task.code_refs) {
    std::string t = ref.repo + "/" + ref.path;
    if (ref.symbol) t += " " + *ref.symbol;
    code_refs.push_back(std::move(t));
  }
  std::vector<std::pair<MatchField, std::string_view>> fields;
  fields.emplace_back(MatchField::Title, task.title);
  fields.emplace_back(MatchField::Description, task.description);
  for (const auto& c : task.comments) {
    if (!c.deleted_at) fields.emplace_back(MatchField::Comment, c.body);
  }
  for (const auto& l : task.labels) fields.emplace_back(MatchField::Label, l);
  for (const auto& r : code_refs) fields.emplace_back(MatchField::CodeRef, r);
  for (const auto& c : task.commits) fields.emplace_back(MatchField::Commit, c.message);

  std::vector<std::string> term_needles;
  std::vector<std::string> distinct;
  for (const auto& t : a.terms) {
    term_needles.push_back(ascii_lower(t));
    if (std::find(distinct.begin(), distinct.end(), term_needles.back()) == distinct.end()) {
      distinct.push_back(term_needles.back());
    }
  }
  std::vector<std::string> needles{ascii_lower(a.text)};
  if (!row.exact) needles.insert(needles.end(), term_needles.begin(), term_needles.end());

  // Each text is searched once per different needle: the terms are needles too unless the row is exact.
  std::vector<std::string_view> probes;
  auto probe_of = [&probes](std::string_view needle) {
    auto it = std::find(probes.begin(), probes.end(), needle);
    if (it != probes.end()) return static_cast<std::size_t>(it - probes.begin());
    probes.push_back(needle);
    return probes.size() - 1;
  };
  std::vector<std::size_t> distinct_probe;
  for (const auto& d : distinct) distinct_probe.push_back(probe_of(d));
  std::vector<std::size_t> needle_probe;
  for (const auto& n : needles) needle_probe.push_back(probe_of(n));

  std::vector<bool> found(distinct.size(), false);
  std::vector<Evidence> evidence;
  std::vector<std::optional<Found>> located(probes.size());
  for (const auto& [field, text] : fields) {
    const std::string lower = ascii_lower(text);
    std::fill(located.begin(), located.end(), std::nullopt);
    auto locate = [&](std::size_t p) {
      if (!located[p]) located[p] = find_needle(lower, probes[p]);
      return *located[p];
    };
    for (std::size_t i = 0; i < distinct.size(); ++i) {
      if (!found[i] && locate(distinct_probe[i]).pos != std::string_view::npos) found[i] = true;
    }
    Evidence ev{text, 0, {}, field};
    for (const std::size_t p : needle_probe) {
      const Found f = locate(p);
      if (f.pos == std::string_view::npos) continue;
      ++ev.hits;
      if (f.pos < ev.at.pos) ev.at = f;
    }
    if (ev.hits > 0) evidence.push_back(ev);
  }
  std::stable_sort(evidence.begin(), evidence.end(), [](const Evidence& x, const Evidence& y) {
    if (x.hits != y.hits) return x.hits > y.hits;
    return x.field < y.field;
  });
  if (evidence.size() > kMaxMatches) evidence.resize(kMaxMatches);
  for (const auto& ev : evidence) {
    hit.matches.push_back(FieldMatch{ev.field, excerpt(ev.text, ev.at, needles, ev.field != MatchField::Title)});
  }
  for (std::size_t i = 0; i < distinct.size(); ++i) hit.terms.push_back(TermMatch{distinct[i], found[i]});
  hit.semantic = row.semantic && hit.matches.empty();
  if (!hit.matches.empty()) {
    hit.field = hit.matches.front().field;
    hit.snippet.clear();
    for (const auto& span : hit.matches.front().spans) hit.snippet += span.text;
  }
  return hit;
}

// One hit per row still in task_state, in page order.
Result<std::vector<SearchHit>> hydrate(sqlite::Connection& conn, const std::vector<Row>& rows, const Asked& a) {
  std::vector<SearchHit> hits;
  for (const auto& row : rows) {
    auto stmt = CV_TRY(conn.prepare(
        "SELECT data, EXISTS(SELECT 1 FROM pending_numbers p WHERE p.task_id = ?1) FROM task_state WHERE id = ?1"));
    CV_TRY_VOID(stmt.bind(1, std::string_view(row.task_id)));
    if (!CV_TRY(stmt.step())) continue;
    const auto task = CV_TRY(json::from_text<HitTask>(CV_TRY(stmt.column_text(0))));
    hits.push_back(hydrate_one(task, row, CV_TRY(stmt.column_i64(1)) != 0, a));
  }
  return hits;
}

}  // namespace

namespace {

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  each_char(s, [&](UChar32, std::size_t, std::size_t) {
    ++n;
    return true;
  });
  return n;
}

// SQLite's refusals of a pattern or expression it will not evaluate (LIKE pattern length, FTS5
// expression depth, oversized values) become the search's own text; other errors pass as they are.
StoreError plain_refusal(StoreError e) {
  const sqlite::Error* cause = e.sqlite_cause();
  if (cause == nullptr) return e;
  constexpr int kTooBig = 18;  // SQLITE_TOOBIG
  const std::string message = ascii_lower(cause->message());
  if ((cause->code() & 0xff) == kTooBig || message.find("too complex") != std::string::npos ||
      message.find("too large") != std::string::npos) {
    return StoreError::other(std::string(kSearchTooComplex));
  }
  return e;
}

Result<std::vector<SearchHit>> search_text(sqlite::Connection& conn, const Query& query, const std::string& text,
                                           std::int64_t now_ms, const Embedder* embedder) {
  const std::size_t page = (query.limit && *query.limit != 0) ? *query.limit : kDefaultPage;
  const std::optional<std::string> states = states_param(query.states);
  // Nothing asked and nothing to narrow by: no task is a hit. A state filter alone browses.
  if (text.empty()) {
    if (!states) return std::vector<SearchHit>{};
    return browse(conn, states, page);
  }

  const Asked asked = parse_query(text);
  const std::vector<float> qv = query_vector(embedder, asked);
  std::vector<Row> rows;
  if (query.mode == SearchMode::VectorOnly) {
    if (!qv.empty()) rows = CV_TRY(vector_leg(conn, qv, states, page));
    return hydrate(conn, rows, asked);
  }
  rows = query.mode == SearchMode::Pooled ? CV_TRY(pooled(conn, asked, states, page, now_ms, qv))
                                          : CV_TRY(ranked_page(conn, asked, states, page, now_ms, qv));

  std::optional<std::string> promoted;
  if (query.project_key) {
    auto named = CV_TRY(identified_row(conn, asked.text, *query.project_key, states));
    if (named) {
      auto it = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.task_id == named->task_id; });
      if (it != rows.end()) {
        named->score = it->score;
        named->exact = it->exact;
        rows.erase(it);
      }
      promoted = named->task_id;
      rows.insert(rows.begin(), std::move(*named));
      if (rows.size() > page) rows.resize(page);
    }
  }
  auto hits = CV_TRY(hydrate(conn, rows, asked));
  if (promoted && !hits.empty() && hits.front().task_id == *promoted) hits.front().identifier = true;
  return hits;
}

}  // namespace

std::string search_too_long() {
  return "the search is too long: at most " + std::to_string(kMaxQueryChars) + " characters";
}

Result<std::vector<SearchHit>> search_with(sqlite::Connection& conn, const Query& query, std::int64_t now_ms,
                                           const Embedder* embedder) {
  const std::string text = util::trim(query.text);
  // Matching costs grow with the query's length times each task's text: bounded before any work.
  if (char_count(text) > kMaxQueryChars) return std::unexpected(StoreError::other(search_too_long()));
  CV_TRY_VOID(drain_inner(conn, std::nullopt, embedder));
  // The legs and the hits in one snapshot: outside a transaction each of the page's lookups would
  // take and let go of the ledger's read lock on its own, which cost more than the lookups.
  const sqlite::ReadSnapshot snapshot(conn);
  auto hits = search_text(conn, query, text, now_ms, embedder);
  if (!hits) return std::unexpected(plain_refusal(std::move(hits).error()));
  return hits;
}

}  // namespace calvorine_core::store::search
