// The task search queue, full-text index and search of a ledger: which kinds change indexed text,
// queueing, rebuilding, draining, and the ranked search over them. Free functions over a ledger connection; the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "store/embed.h"
#include "store/error.h"
#include "store/sqlite.h"
#include "task_values/workflow.h"

namespace calvorine_core::store::search {

using Embedder = embed::Embedder;

// True for the kinds that change text the index holds.
bool touches_indexed_text(std::string_view kind);
// Queues the task, keeping an earlier queue time; inside the caller's transaction.
sqlite::Result<void> mark_dirty(sqlite::Connection& conn, std::string_view task_id, std::int64_t queued_at);
// Empties the search tables and queues every task; inside the caller's transaction.
Result<void> rebuild(sqlite::Connection& conn, std::int64_t queued_at);
// Indexes every queued task with queued_at <= limit (all without one) in a transaction of its own.
Result<void> drain_inner(sqlite::Connection& conn, std::optional<std::int64_t> limit, const Embedder* embedder);
// Queues every task (keeping earlier times) in a transaction of its own, then drains the queue.
Result<void> backfill(sqlite::Connection& conn, std::int64_t queued_at);
// Derives task_fts_rows from task_fts in a transaction of its own, keeping only the newest row of
// a task indexed more than once; for a ledger a program without the map may have written last.
Result<void> map_fts_rows(sqlite::Connection& conn);

// ---- Task vectors ---------------------------------------------------------------------------

// The meta key naming the fingerprint whose vectors task_vectors holds.
inline constexpr std::string_view kVectorModelKey = "search.vector_model";
// A component as one signed byte: x × 127 rounded half away from zero, clamped to −127..127.
std::int8_t quantize(float x);
// Embeds the task's chunks in one call and inserts one row per chunk; the caller has removed the
// task's old rows. An embedder answering another number of vectors than chunks writes nothing.
Result<void> write_vectors(sqlite::Connection& conn, std::string_view task_id, const domain::Task& task,
                           const Embedder& embedder);
// Tasks of task_state without a row in task_vectors.
Result<std::int64_t> vector_gap(sqlite::Connection& conn);
// Makes task_vectors the embedder's (emptying it under another fingerprint), then embeds the tasks
// without vectors in batches of 32, each its own immediate transaction; stops when a batch embeds
// nothing. Answers how many tasks gained vectors; batches committed before a failure stay.
Result<std::int64_t> backfill_vectors(sqlite::Connection& conn, const Embedder& embedder);

// ---- Searching ----------------------------------------------------------------------------

// RankedPage (the page's) fuses and re-sorts the legs into one page; Pooled (the agents') interleaves
// the legs' lists; VectorOnly is the embedding leg alone, with no identifier lookup.
enum class SearchMode : std::uint8_t { RankedPage = 0, Pooled = 1, VectorOnly = 2 };

struct Query {
  std::optional<std::uint32_t> limit;  // absent or 0: 30
  std::string text;
  std::vector<domain::TaskState> states;  // empty: every state
  std::optional<std::string> project_key;
  SearchMode mode = SearchMode::RankedPage;
};

// Where a hit's text was found; declaration order ranks equally good fields.
enum class MatchField : std::uint8_t { Title, Description, Comment, Label, CodeRef, Commit };
CALVORINE_JSON_ENUM(MatchField, "title", "description", "comment", "label", "codeRef", "commit")

struct Span {
  std::string text;
  bool hit = false;
  bool operator==(const Span&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Span)

struct FieldMatch {
  MatchField field = MatchField::Title;
  std::vector<Span> spans;
  bool operator==(const FieldMatch&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(FieldMatch)

struct TermMatch {
  std::string term;
  bool found = false;
  bool operator==(const TermMatch&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(TermMatch)

struct SearchHit {
  std::string task_id;
  std::int64_t number = 0;
  bool number_pending = false;
  std::string title;
  domain::TaskState state = domain::TaskState::Backlog;
  std::optional<std::string> parent_id;
  std::int64_t updated_at = 0;
  MatchField field = MatchField::Title;  // where the snippet comes from
  std::string snippet;
  double score = 0;
  bool exact = false;  // the query text occurs literally in the task
  std::vector<FieldMatch> matches;
  std::vector<TermMatch> terms;
  bool semantic = false;    // found by meaning alone
  bool identifier = false;  // the task the query named as KEY-number
  bool operator==(const SearchHit&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(SearchHit)

// The longest query text, in characters after trimming, that a search takes on.
inline constexpr std::size_t kMaxQueryChars = 500;
// "the search is too long: at most 500 characters"
std::string search_too_long();
// A query SQLite refuses to evaluate (a pattern or expression beyond its limits).
inline constexpr std::string_view kSearchTooComplex = "the search is too complex: use fewer or shorter words";

// Indexes everything queued, then searches. The query text reaches SQLite only as bound
// parameters, its words as quoted full-text strings, so no query syntax of the user's applies.
// A text over kMaxQueryChars is refused with search_too_long() before anything runs; SQLite's
// refusals of an over-complex pattern are answered with kSearchTooComplex.
Result<std::vector<SearchHit>> search_with(sqlite::Connection& conn, const Query& query, std::int64_t now_ms,
                                           const Embedder* embedder);

}  // namespace calvorine_core::store::search
