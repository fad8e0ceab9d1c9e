// Task numbers: the final counter, the provisional counter of cloud-bound projects, and the
// tasks that still wait for their final number.
#include <algorithm>

#include "domain/payloads/task_fields.h"
#include "store/events.h"
#include "store/settle_numbers.h"

namespace calvorine_core::store::events {

namespace {

// Seeds the counter at the highest number in task_state (never lowering it), bumps it and reads
// it back, so a number is never handed out twice and never below one already in use.
Result<std::int64_t> bump_counter(Connection& conn, std::string_view name) {
  std::int64_t highest = 0;
  {
    auto stmt = CV_TRY(conn.prepare("SELECT COALESCE(MAX(number), 0) FROM task_state"));
    if (CV_TRY(stmt.step())) highest = CV_TRY(stmt.column_i64(0));
  }
  {
    auto seed = CV_TRY(conn.prepare(
        "INSERT INTO counters (name, value) VALUES (?2, ?1) ON CONFLICT(name) DO UPDATE SET value = MAX(value, ?1)"));
    CV_TRY_VOID(seed.bind(1, highest));
    CV_TRY_VOID(seed.bind(2, name));
    CV_TRY_VOID(seed.step());
  }
  {
    auto bump = CV_TRY(conn.prepare("UPDATE counters SET value = value + 1 WHERE name = ?1"));
    CV_TRY_VOID(bump.bind(1, name));
    CV_TRY_VOID(bump.step());
  }
  auto read = CV_TRY(conn.prepare("SELECT value FROM counters WHERE name = ?1"));
  CV_TRY_VOID(read.bind(1, name));
  if (!CV_TRY(read.step())) return std::unexpected(sqlite::Error("counter row missing: " + std::string(name)));
  return CV_TRY(read.column_i64(0));
}

}  // namespace

Result<std::int64_t> next_task_number(Connection& conn) { return bump_counter(conn, "task_number"); }

Result<std::int64_t> next_provisional_number(Connection& conn) { return bump_counter(conn, "pending_number"); }

Result<std::vector<std::pair<std::string, std::int64_t>>> list_pending_numbers(Connection& conn) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  auto stmt = CV_TRY(conn.prepare("SELECT task_id, provisional FROM pending_numbers"));
  while (CV_TRY(stmt.step())) out.emplace_back(CV_TRY(stmt.column_text(0)), CV_TRY(stmt.column_i64(1)));
  return out;
}

Result<bool> is_number_pending(Connection& conn, std::string_view task_id) {
  auto stmt = CV_TRY(conn.prepare("SELECT EXISTS(SELECT 1 FROM pending_numbers WHERE task_id = ?1)"));
  CV_TRY_VOID(stmt.bind(1, task_id));
  if (!CV_TRY(stmt.step())) return false;
  return CV_TRY(stmt.column_i64(0)) != 0;
}

Result<std::optional<std::int64_t>> max_task_number(Connection& conn) {
  auto stmt = CV_TRY(conn.prepare("SELECT MAX(number) FROM task_state"));
  if (!CV_TRY(stmt.step())) return std::optional<std::int64_t>();
  return stmt.column_optional_i64(0);
}

Result<std::vector<std::string>> settle_pending_numbers(Connection& conn, std::int64_t now) {
  auto pending = CV_TRY(list_pending_numbers(conn));
  std::sort(pending.begin(), pending.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::vector<std::string> numbered;
  if (pending.empty()) return numbered;
  auto group = CV_TRY(AppendGroup::begin(conn));
  for (const auto& [task_id, shown] : pending) {
    // A task pulled from another machine may hold the same number already, given by the cloud.
    bool held = false;
    {
      auto stmt = CV_TRY(conn.prepare("SELECT EXISTS(SELECT 1 FROM task_state WHERE number = ?1 AND id <> ?2)"));
      CV_TRY_VOID(stmt.bind_all(shown, task_id));
      held = CV_TRY(stmt.step()) && CV_TRY(stmt.column_i64(0)) != 0;
    }
    const std::int64_t number = held ? CV_TRY(next_task_number(conn)) : shown;
    CV_TRY(append_event(conn, task_id, domain::Actor::system(), domain::payload::NumberAssigned{number}, now));
    numbered.push_back(task_id);
  }
  CV_TRY_VOID(group.commit());
  return numbered;
}

}  // namespace calvorine_core::store::events
