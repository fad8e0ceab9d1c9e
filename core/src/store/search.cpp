#include "store/search.h"

#include <array>
#include <cstring>

namespace calvorine_core::store::search {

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
  auto stmt = CV_TRY(conn.prepare(
      "INSERT INTO search_dirty (task_id, queued_at) VALUES (?1, ?2) "
      "ON CONFLICT(task_id) DO UPDATE SET queued_at = MIN(queued_at, excluded.queued_at)"));
  CV_TRY_VOID(stmt.bind(1, task_id));
  CV_TRY_VOID(stmt.bind(2, queued_at));
  CV_TRY_VOID(stmt.step());
  return {};
}

Result<void> rebuild(sqlite::Connection& conn, std::int64_t queued_at) {
  CV_TRY_VOID(conn.exec("DELETE FROM task_fts; DELETE FROM search_dirty; DELETE FROM task_vectors; "
                        "DELETE FROM meta WHERE key = 'search.vector_model'"));
  auto stmt = CV_TRY(conn.prepare(
      "INSERT INTO search_dirty (task_id, queued_at) SELECT id, ?1 FROM task_state WHERE true "
      "ON CONFLICT(task_id) DO UPDATE SET queued_at = MIN(queued_at, excluded.queued_at)"));
  CV_TRY_VOID(stmt.bind(1, queued_at));
  CV_TRY_VOID(stmt.step());
  return {};
}

namespace {

Result<void> index_one(sqlite::Connection& conn, const std::string& task_id, Embedder* embedder) {
  {
    auto del = CV_TRY(conn.prepare("DELETE FROM task_fts WHERE task_id = ?1"));
    CV_TRY_VOID(del.bind(1, task_id));
    CV_TRY_VOID(del.step());
  }
  auto read = CV_TRY(conn.prepare("SELECT title, description FROM task_state WHERE id = ?1"));
  CV_TRY_VOID(read.bind(1, task_id));
  if (!CV_TRY(read.step())) {
    // The task has no row (any more): nothing to index, only the stale entries to drop.
    auto vec = CV_TRY(conn.prepare("DELETE FROM task_vectors WHERE task_id = ?1"));
    CV_TRY_VOID(vec.bind(1, task_id));
    CV_TRY_VOID(vec.step());
    return {};
  }
  const std::string title = CV_TRY(read.column_text(0));
  const std::string description = CV_TRY(read.column_text(1));
  read.reset();
  auto ins = CV_TRY(conn.prepare(
      "INSERT INTO task_fts (task_id, title, description, comments, meta) VALUES (?1, ?2, ?3, '', '')"));
  CV_TRY_VOID(ins.bind(1, task_id));
  CV_TRY_VOID(ins.bind(2, title));
  CV_TRY_VOID(ins.bind(3, description));
  CV_TRY_VOID(ins.step());
  if (embedder == nullptr) return {};
  auto vector = CV_TRY(embedder->embed(title + "\n\n" + description));
  std::vector<std::uint8_t> blob(vector.size() * sizeof(float));
  if (!vector.empty()) std::memcpy(blob.data(), vector.data(), blob.size());
  auto vec = CV_TRY(conn.prepare(
      "INSERT INTO task_vectors (task_id, chunk_ix, kind, vec) VALUES (?1, 0, 'task', ?2) "
      "ON CONFLICT(task_id, chunk_ix) DO UPDATE SET kind = excluded.kind, vec = excluded.vec"));
  CV_TRY_VOID(vec.bind(1, task_id));
  CV_TRY_VOID(vec.bind(2, sqlite::Blob(blob)));
  CV_TRY_VOID(vec.step());
  return {};
}

}  // namespace

Result<void> drain_inner(sqlite::Connection& conn, std::optional<std::int64_t> limit, Embedder* embedder) {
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

}  // namespace calvorine_core::store::search
