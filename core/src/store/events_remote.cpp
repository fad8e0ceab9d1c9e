// Events from other machines and issue trackers, the sync engine's cursors, and repository counts.
#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>

#include "domain/payloads/commits_checks.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/task_fields.h"
#include "json/codec.h"
#include "json/source.h"
#include "json/value.h"
#include "store/commit_mark.h"
#include "store/commit_observer.h"
#include "store/events.h"
#include "store/events_internal.h"
#include "store/events_tasks.h"
#include "store/schema.h"
#include "store/search.h"
#include "task_stream/fold.h"
#include "util/log.h"
#include "util/text.h"

namespace calvorine_core::store::events {

namespace {

using sync::SyncCursor;

constexpr char kUnitSeparator = '\x1f';

const std::string& select_after_sql() {
  static const std::string sql = "SELECT " + std::string(kEventColumns) +
                                 " FROM events WHERE (hlc_wall, hlc_counter, replica_id, id) > (?1, ?2, ?3, ?4) "
                                 "ORDER BY hlc_wall, hlc_counter, replica_id, id LIMIT ?5";
  return sql;
}

const std::string& select_first_sql() {
  static const std::string sql =
      "SELECT " + std::string(kEventColumns) + " FROM events ORDER BY hlc_wall, hlc_counter, replica_id, id LIMIT ?1";
  return sql;
}

// A row that passed its checks, with the event it reads as.
struct CheckedRow {
  const RawEvent* raw;
  domain::Event event;
};

using StreamEnd = std::tuple<std::int64_t, std::int64_t, std::string, std::string>;

StreamEnd end_of(const domain::Event& e) {
  return {e.hlc.wall, static_cast<std::int64_t>(e.hlc.counter), e.replica_id, e.id};
}

// The stream's last stored event in replay order, none for a stream with no events.
Result<std::optional<StreamEnd>> stored_stream_end(Connection& conn, const std::string& stream) {
  auto stmt = CV_TRY(conn.prepare(
      "SELECT hlc_wall, hlc_counter, replica_id, id FROM events WHERE task_id = ?1 "
      "ORDER BY hlc_wall DESC, hlc_counter DESC, replica_id DESC, id DESC LIMIT 1"));
  CV_TRY_VOID(stmt.bind(1, stream));
  if (!CV_TRY(stmt.step())) return std::optional<StreamEnd>();
  StreamEnd end{CV_TRY(stmt.column_i64(0)), CV_TRY(stmt.column_i64(1)), CV_TRY(stmt.column_text(2)),
                CV_TRY(stmt.column_text(3))};
  stmt.reset();
  return std::optional<StreamEnd>(std::move(end));
}

}  // namespace

// One task a pull folded: as folded, the text its row was given (before any padding), where its
// stream ended once the page was stored, and the number of that page (set when kept).
struct PulledTask {
  domain::Task task;
  std::string text;
  StreamEnd end;
  std::uint64_t page = 0;
};

struct PulledTasks::Entries {
  std::unordered_map<std::string, PulledTask> tasks;
  std::size_t bytes = 0;  // the texts' sizes: a task in memory takes a few times its text
  // Set after each commit of the pull, cleared while a page is in progress. While the ledger still
  // reads as the last commit left it, a task remembered by a page since the last time it did not
  // (since `trusted_from`) is its row and ends its stream where it says: neither is read back. A
  // rolled-back page's tasks are older than the page after it, which finds no mark.
  std::optional<sqlite::CommitMark> committed;
  std::uint64_t page = 0;
  std::uint64_t trusted_from = 0;

  // Numbers the page and tells whether the ledger is as the pull's last commit left it.
  Result<void> begin_page(Connection& conn);
  bool trusted(const PulledTask& task) const { return task.page >= trusted_from; }
  const PulledTask* trusted_entry(const std::string& stream) const {
    auto it = tasks.find(stream);
    return it == tasks.end() || !trusted(it->second) ? nullptr : &it->second;
  }

  std::optional<PulledTask> take(const std::string& stream) {
    auto node = tasks.extract(stream);
    if (node.empty()) return std::nullopt;
    bytes -= node.mapped().text.size();
    return std::optional<PulledTask>(std::move(node.mapped()));
  }
  void forget(const std::string& stream) { take(stream); }
  void keep(const std::string& stream, PulledTask task);
};

PulledTasks::PulledTasks() : entries(std::make_unique<Entries>()) {}
PulledTasks::~PulledTasks() = default;
PulledTasks::PulledTasks(PulledTasks&&) noexcept = default;
PulledTasks& PulledTasks::operator=(PulledTasks&&) noexcept = default;

// A pull remembers tasks whose texts add up to at most this; past it the memory starts over and
// the tasks it forgot are read back from their rows once more.
constexpr std::size_t kPulledTextKept = 16 * 1024 * 1024;

void PulledTasks::Entries::keep(const std::string& stream, PulledTask task) {
  forget(stream);
  if (bytes + task.text.size() > kPulledTextKept) {
    tasks.clear();
    bytes = 0;
  }
  bytes += task.text.size();
  task.page = page;
  tasks.emplace(stream, std::move(task));
}

Result<void> PulledTasks::Entries::begin_page(Connection& conn) {
  ++page;
  const bool quiet = committed && *committed == CV_TRY(sqlite::commit_mark(conn));
  committed.reset();
  if (!quiet) trusted_from = page;
  return {};
}

namespace {

// The remembered task, taken out of `memo`, when the task's row still holds the text written from
// it (known without a read for a trusted one); none (and forgotten) otherwise.
Result<std::optional<PulledTask>> take_remembered(Connection& conn, PulledTasks::Entries& memo,
                                                  const std::string& stream) {
  auto known = memo.take(stream);
  if (!known || memo.trusted(*known)) return known;
  auto stmt = CV_TRY(conn.prepare("SELECT data FROM task_state WHERE id = ?1"));
  CV_TRY_VOID(stmt.bind(1, stream));
  if (!CV_TRY(stmt.step())) return std::optional<PulledTask>();
  std::string data = CV_TRY(stmt.column_text(0));
  stmt.reset();
  // A long task's row carries trailing blanks; the text itself never ends in one.
  const std::size_t last = data.find_last_not_of(' ');
  data.resize(last == std::string::npos ? 0 : last + 1);
  if (data != known->text) return std::optional<PulledTask>();
  return known;
}

// Writes the task's row and, with a memo, remembers the task with the text written and where its
// stream now ends. `edges_kept`: the task's stored dependency edges are known to be its own.
Result<void> store_pulled(Connection& conn, PulledTasks::Entries* memo, const std::string& stream, domain::Task task,
                          const StreamEnd& end, bool edges_kept = false) {
  std::string text = json::to_text(task);
  CV_TRY_VOID(upsert_task_projection(conn, task, text, edges_kept));
  if (memo != nullptr) memo->keep(stream, PulledTask{std::move(task), std::move(text), end});
  return {};
}

// Brings one touched task's read model up to date. Refolding the whole stream for every batch
// made a long first pull quadratic in a task's length; when every new event sorts after all the
// task had, folding just them onto the stored state gives the same task, and a stream the batch
// began folds from its new events alone. With a memo the stored state is the task as the pull's
// previous page folded it, instead of its row read back and parsed (a tenth of a first pull).
Result<void> project_pulled(Connection& conn, const std::string& stream, const std::optional<StreamEnd>& had,
                            std::vector<domain::Event>& added, PulledTasks::Entries* memo) {
  std::sort(added.begin(), added.end(), domain::event_before);
  // The sort puts the newest event last; creation_first only moves events within the stream.
  StreamEnd end = end_of(added.back());
  if (had && end < *had) end = *had;
  if (!had) {
    if (memo != nullptr) memo->forget(stream);
    detail::creation_first(added, stream);
    if (auto task = task_stream::fold_task(added)) return store_pulled(conn, memo, stream, std::move(*task), end);
    return {};
  }
  if (*had < end_of(added.front())) {
    // Run events go through the run folds project_appended keeps.
    if (memo != nullptr && !takes_run_fold(added)) {
      if (auto known = CV_TRY(take_remembered(conn, *memo, stream))) {
        // A trusted task's edges are the stored ones; a verified row's edges may not be.
        const bool was_trusted = memo->trusted(*known);
        const std::vector<std::string> edges = known->task.depends_on;
        for (const auto& event : added) known->task.apply(event);
        const bool edges_kept = was_trusted && known->task.depends_on == edges;
        return store_pulled(conn, memo, stream, std::move(known->task), end, edges_kept);
      }
    }
    if (memo != nullptr) memo->forget(stream);
    return project_appended(conn, stream, added);
  }
  if (memo != nullptr) memo->forget(stream);
  auto events = CV_TRY(load_task_events(conn, stream));
  detail::creation_first(events, stream);
  if (auto task = task_stream::fold_task(events)) return store_pulled(conn, memo, stream, std::move(*task), end);
  return {};
}

void add_once(std::vector<std::string>& list, std::set<std::string>& seen, const std::string& id) {
  if (seen.insert(id).second) list.push_back(id);
}

// Outside text in a warning, on one line and at most `limit` bytes: a row's reason can quote a
// whole payload, which would otherwise flood standard error.
std::string one_line(std::string_view text, std::size_t limit = 160) {
  std::string out;
  for (char c : text.substr(0, limit)) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
  if (text.size() > limit) out += "…";
  return out;
}

void refuse(RemoteInsert& result, const RawEvent& raw, std::string reason) {
  result.refused.push_back(RefusedEvent{raw.id, raw.task_id, std::move(reason)});
}

// One warning line for a batch's refused rows and one for those kept aside, each with its count and
// the first of them: a service that sends the same bad page again and again must not fill the log
// one line per row.
void warn_once_per_batch(const RemoteInsert& result) {
  if (!result.refused.empty()) {
    const RefusedEvent& first = result.refused.front();
    util::warn("refusing " + std::to_string(result.refused.size()) + " pulled event" +
               (result.refused.size() == 1 ? "" : "s") + " of a page; the first, " + one_line(first.id, 64) +
               " for task " + one_line(first.task_id, 64) + ": " + one_line(first.reason));
  }
  if (!result.held.empty()) {
    const RefusedEvent& first = result.held.front();
    util::warn("keeping " + std::to_string(result.held.size()) + " pulled event" + (result.held.size() == 1 ? "" : "s") +
               " of a page aside, of kinds this build does not know; the first, " + one_line(first.id, 64) + ": " +
               one_line(first.reason, 80));
  }
}

// A kind this build does not know, written by a newer one: its payload is an object tagged with
// the row's type, whatever its fields.
bool of_unknown_kind(const RawEvent& raw) {
  const auto tags = domain::payload_tags();
  if (std::find(tags.begin(), tags.end(), raw.type) != tags.end()) return false;
  auto value = json::parse(raw.payload);
  if (!value || !value->is_object()) return false;
  const json::Value* tag = value->find("type");
  return tag != nullptr && tag->is_string() && tag->as_string() == raw.type;
}

constexpr std::string_view kHeldTable = "held_events";
// The number of kinds of the build that last held or released rows: a build that knows more
// kinds offers the held rows to the ledger again.
constexpr std::string_view kHeldKindsKey = "held_events_kinds";

Result<void> hold_rows(Connection& conn, const std::vector<const RawEvent*>& held) {
  CV_TRY_VOID(conn.exec("CREATE TABLE IF NOT EXISTS " + std::string(kHeldTable) + " (" +
                        std::string(schema::kEventsColumns) + ")"));
  for (const RawEvent* e : held) {
    auto ins = CV_TRY(conn.prepare(
        "INSERT OR IGNORE INTO held_events (id, task_id, seq, type, actor, timestamp, payload, hlc_wall, hlc_counter, "
        "replica_id, author_user_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"));
    CV_TRY_VOID(ins.bind_all(e->id, e->task_id, e->seq, e->type, e->actor, e->timestamp, e->payload, e->hlc_wall,
                             e->hlc_counter, e->replica_id, e->author_user_id));
    CV_TRY_VOID(ins.step());
  }
  return meta_set(conn, kHeldKindsKey, std::to_string(domain::EventPayload::kKinds));
}

// One transaction: insert (ignoring stored ids), then fold every touched task from its whole
// stream, so events older than those stored land in their place.
// Rows in `held` are kept aside in the same transaction; with `releasing`, every checked row
// leaves the held table as it enters the ledger.
Result<void> insert_checked(Connection& conn, const std::vector<CheckedRow>& rows, bool fill_missing_author,
                            RemoteInsert& result, const std::vector<const RawEvent*>& held = {},
                            bool releasing = false, PulledTasks::Entries* memo = nullptr) {
  auto tx = CV_TRY(sqlite::ImmediateTransaction::begin(conn));
  if (!held.empty() || releasing) CV_TRY_VOID(hold_rows(conn, held));
  if (releasing) {
    for (const auto& row : rows) {
      auto del = CV_TRY(conn.prepare("DELETE FROM held_events WHERE id = ?1"));
      CV_TRY_VOID(del.bind(1, row.raw->id));
      CV_TRY_VOID(del.step());
    }
  }
  // Inside the transaction, so no other writer can come between the look and this page's writes.
  if (memo != nullptr) CV_TRY_VOID(memo->begin_page(conn));
  std::set<std::string> touched_seen, dirty_seen;
  std::vector<std::string> dirty;
  // Where each task stream ended before this batch, read before anything of it is stored.
  std::map<std::string, std::optional<StreamEnd>> had;
  for (const auto& row : rows) {
    const std::string& stream = row.raw->task_id;
    if (stream == domain::kProjectStream || had.contains(stream)) continue;
    if (const PulledTask* known = memo != nullptr ? memo->trusted_entry(stream) : nullptr) {
      had.emplace(stream, known->end);
      continue;
    }
    had.emplace(stream, CV_TRY(stored_stream_end(conn, stream)));
  }
  std::map<std::string, std::vector<domain::Event>> added;
  for (const auto& row : rows) {
    const RawEvent& e = *row.raw;
    {
      auto ins = CV_TRY(conn.prepare(
          "INSERT OR IGNORE INTO events (id, task_id, seq, type, actor, timestamp, payload, hlc_wall, hlc_counter, "
          "replica_id, author_user_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"));
      CV_TRY_VOID(ins.bind_all(e.id, e.task_id, e.seq, e.type, e.actor, e.timestamp, e.payload, e.hlc_wall,
                               e.hlc_counter, e.replica_id, e.author_user_id));
      CV_TRY_VOID(ins.step());
    }
    if (conn.changes() > 0) {
      add_once(result.touched, touched_seen, e.task_id);
      if (e.task_id != domain::kProjectStream) added[e.task_id].push_back(row.event);
      if (search::touches_indexed_text(e.type)) add_once(dirty, dirty_seen, e.task_id);
      if (row.event.payload.get_if<domain::payload::NumberAssigned>() != nullptr) {
        auto del = CV_TRY(conn.prepare("DELETE FROM pending_numbers WHERE task_id = ?1"));
        CV_TRY_VOID(del.bind(1, e.task_id));
        CV_TRY_VOID(del.step());
      }
      continue;
    }
    if (fill_missing_author && e.author_user_id) {
      auto upd = CV_TRY(conn.prepare("UPDATE events SET author_user_id = ?2 WHERE id = ?1 AND author_user_id IS NULL"));
      CV_TRY_VOID(upd.bind(1, e.id));
      CV_TRY_VOID(upd.bind(2, *e.author_user_id));
      CV_TRY_VOID(upd.step());
    }
  }
  for (const auto& stream : result.touched) {
    if (stream == domain::kProjectStream) continue;
    CV_TRY_VOID(project_pulled(conn, stream, had[stream], added[stream], memo));
  }
  for (const auto& id : dirty) CV_TRY_VOID(search::mark_dirty(conn, id, 0));
  CV_TRY_VOID(tx.commit());
  if (memo != nullptr) {
    // A failed read only costs the next page its reads of the rows.
    if (auto mark = sqlite::commit_mark(conn)) memo->committed = *mark;
  }
  commit_observer::committed(conn, result.touched);
  return {};
}

RawEvent to_raw(const domain::Event& e) {
  RawEvent raw;
  raw.id = e.id;
  raw.task_id = e.task_id;
  raw.seq = e.seq;
  raw.type = std::string(e.payload.type_name());
  raw.actor = json::to_text(e.actor);
  raw.timestamp = e.timestamp;
  raw.payload = domain::write_payload(e.payload);
  raw.hlc_wall = e.hlc.wall;
  raw.hlc_counter = e.hlc.counter;
  raw.replica_id = e.replica_id;
  raw.author_user_id = e.author_user_id;
  return raw;
}

void bind_cursor(sqlite::Statement& stmt, int first, const SyncCursor& c, Result<void>& status) {
  auto r = stmt.bind(first, c.hlc_wall);
  if (r) r = stmt.bind(first + 1, c.hlc_counter);
  if (r) r = stmt.bind(first + 2, c.replica_id);
  if (r) r = stmt.bind(first + 3, c.event_id);
  if (!r) status = std::unexpected(StoreError(r.error()));
}

}  // namespace

Result<std::vector<domain::Event>> events_after_cursor(Connection& conn, const SyncCursor& cursor, std::int64_t limit) {
  const bool zero = cursor.is_zero();
  auto stmt = CV_TRY(conn.prepare(zero ? select_first_sql() : select_after_sql()));
  if (zero) {
    CV_TRY_VOID(stmt.bind(1, limit));
  } else {
    Result<void> status;
    bind_cursor(stmt, 1, cursor, status);
    CV_TRY_VOID(status);
    CV_TRY_VOID(stmt.bind(5, limit));
  }
  std::vector<domain::Event> out;
  while (CV_TRY(stmt.step())) {
    auto event = row_to_event(stmt);
    if (!event) return std::unexpected(std::move(event.error().error));
    out.push_back(std::move(*event));
  }
  return out;
}

Result<std::int64_t> count_local_events_after_cursor(Connection& conn, const SyncCursor& cursor,
                                                     std::string_view replica_id) {
  const bool zero = cursor.is_zero();
  auto stmt = CV_TRY(conn.prepare(zero ? "SELECT COUNT(*) FROM events WHERE replica_id = ?1"
                                       : "SELECT COUNT(*) FROM events WHERE replica_id = ?1 AND "
                                         "(hlc_wall, hlc_counter, replica_id, id) > (?2, ?3, ?4, ?5)"));
  CV_TRY_VOID(stmt.bind(1, replica_id));
  if (!zero) {
    Result<void> status;
    bind_cursor(stmt, 2, cursor, status);
    CV_TRY_VOID(status);
  }
  if (!CV_TRY(stmt.step())) return std::int64_t{0};
  return CV_TRY(stmt.column_i64(0));
}

Result<std::optional<SyncCursor>> notice_cursor(Connection& conn) {
  auto stored = CV_TRY(meta_get(conn, "notice_cursor"));
  if (!stored) return std::optional<SyncCursor>();
  std::vector<std::string> parts;
  std::string current;
  for (char c : *stored) {
    if (c == kUnitSeparator) {
      parts.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  parts.push_back(std::move(current));
  if (parts.size() != 4) return std::optional<SyncCursor>();
  SyncCursor cursor;
  cursor.hlc_wall = detail::parse_signed_decimal(parts[0]).value_or(0);
  cursor.hlc_counter = detail::parse_signed_decimal(parts[1]).value_or(0);
  cursor.replica_id = std::move(parts[2]);
  cursor.event_id = std::move(parts[3]);
  return std::optional<SyncCursor>(std::move(cursor));
}

Result<void> set_notice_cursor(Connection& conn, const SyncCursor& cursor) {
  std::string value = std::to_string(cursor.hlc_wall);
  value += kUnitSeparator;
  value += std::to_string(cursor.hlc_counter);
  value += kUnitSeparator;
  value += cursor.replica_id;
  value += kUnitSeparator;
  value += cursor.event_id;
  return meta_set(conn, "notice_cursor", value);
}

namespace {

// The checks of a pulled row, then the event it reads as; a row of a kind this build does not
// know goes to `held` instead.
void check_raw_rows(const std::vector<RawEvent>& events, RemoteInsert& result, std::vector<CheckedRow>& rows,
                    std::vector<const RawEvent*>& held) {
  rows.reserve(events.size());
  for (const auto& raw : events) {
    if (raw.hlc_counter < 0 || raw.hlc_counter > std::numeric_limits<std::uint32_t>::max()) {
      refuse(result, raw, "clock counter " + std::to_string(raw.hlc_counter) + " does not fit 32 bits");
      continue;
    }
    auto payload = domain::read_payload(raw.payload);
    if (!payload && of_unknown_kind(raw)) {
      result.held.push_back(RefusedEvent{raw.id, raw.task_id, "unknown kind " + raw.type});
      held.push_back(&raw);
      continue;
    }
    if (!payload) {
      refuse(result, raw, "payload does not read: " + payload.error().display());
      continue;
    }
    if (payload->type_name() != raw.type) {
      refuse(result, raw, "type " + raw.type + " differs from the payload's tag " + std::string(payload->type_name()));
      continue;
    }
    if (auto stream = detail::check_stream(raw.task_id, *payload); !stream) {
      refuse(result, raw, stream.error().display());
      continue;
    }
    auto actor = json::from_text<domain::Actor>(raw.actor);
    if (!actor) {
      refuse(result, raw, "actor does not read: " + actor.error().display());
      continue;
    }
    // The event as the ledger will read the row back.
    domain::Event event;
    event.id = raw.id;
    event.task_id = raw.task_id;
    event.seq = raw.seq;
    event.hlc = domain::Hlc{raw.hlc_wall, static_cast<std::uint32_t>(raw.hlc_counter)};
    event.replica_id = raw.replica_id;
    event.actor = std::move(*actor);
    event.timestamp = raw.timestamp;
    event.payload = std::move(*payload);
    event.author_user_id = raw.author_user_id;
    rows.push_back(CheckedRow{&raw, std::move(event)});
  }
  warn_once_per_batch(result);
}

}  // namespace

Result<RemoteInsert> insert_remote_raw(Connection& conn, const std::vector<RawEvent>& events) {
  RemoteInsert result;
  std::vector<CheckedRow> rows;
  std::vector<const RawEvent*> held;
  check_raw_rows(events, result, rows, held);
  CV_TRY_VOID(insert_checked(conn, rows, true, result, held));
  return result;
}

Result<RemoteInsert> insert_remote_raw(Connection& conn, const std::vector<RawEvent>& events, PulledTasks& folded) {
  RemoteInsert result;
  std::vector<CheckedRow> rows;
  std::vector<const RawEvent*> held;
  check_raw_rows(events, result, rows, held);
  CV_TRY_VOID(insert_checked(conn, rows, true, result, held, false, folded.entries.get()));
  return result;
}

Result<RemoteInsert> release_held_events(Connection& conn) {
  {
    auto exists = CV_TRY(conn.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1"));
    CV_TRY_VOID(exists.bind(1, kHeldTable));
    if (!CV_TRY(exists.step())) return RemoteInsert{};
  }
  const auto marker = CV_TRY(meta_get(conn, kHeldKindsKey));
  if (marker == std::to_string(domain::EventPayload::kKinds)) return RemoteInsert{};
  std::vector<RawEvent> stored;
  {
    auto stmt = CV_TRY(conn.prepare(
        "SELECT id, task_id, seq, type, actor, timestamp, payload, hlc_wall, hlc_counter, replica_id, author_user_id "
        "FROM held_events ORDER BY hlc_wall, hlc_counter, replica_id, id"));
    while (CV_TRY(stmt.step())) {
      RawEvent e;
      e.id = CV_TRY(stmt.column_text(0));
      e.task_id = CV_TRY(stmt.column_text(1));
      e.seq = CV_TRY(stmt.column_i64(2));
      e.type = CV_TRY(stmt.column_text(3));
      e.actor = CV_TRY(stmt.column_text(4));
      e.timestamp = CV_TRY(stmt.column_i64(5));
      e.payload = CV_TRY(stmt.column_text(6));
      e.hlc_wall = CV_TRY(stmt.column_i64(7));
      e.hlc_counter = CV_TRY(stmt.column_i64(8));
      e.replica_id = CV_TRY(stmt.column_text(9));
      e.author_user_id = CV_TRY(stmt.column_optional_text(10));
      stored.push_back(std::move(e));
    }
  }
  RemoteInsert result;
  std::vector<CheckedRow> rows;
  std::vector<const RawEvent*> held;
  check_raw_rows(stored, result, rows, held);
  // Rows refused now stay held: a later build may read them still.
  CV_TRY_VOID(insert_checked(conn, rows, true, result, {}, true));
  return result;
}

Result<RemoteInsert> insert_remote_events(Connection& conn, const std::vector<domain::Event>& events) {
  RemoteInsert result;
  std::vector<RawEvent> raws;
  raws.reserve(events.size());
  for (const auto& e : events) raws.push_back(to_raw(e));
  std::vector<CheckedRow> rows;
  rows.reserve(raws.size());
  for (std::size_t i = 0; i < raws.size(); ++i) {
    if (auto stream = detail::check_stream(raws[i].task_id, events[i].payload); !stream) {
      refuse(result, raws[i], stream.error().display());
      continue;
    }
    rows.push_back(CheckedRow{&raws[i], events[i]});
  }
  warn_once_per_batch(result);
  CV_TRY_VOID(insert_checked(conn, rows, false, result));
  return result;
}

Result<RemoteInsert> append_tracker_events(
    Connection& conn, std::string_view task_id, std::string_view replica_id, const domain::Actor& actor,
    const std::vector<std::tuple<std::string, domain::Hlc, domain::EventPayload>>& events) {
  if (events.empty()) return RemoteInsert{};
  const auto author = CV_TRY(author_user_id(conn));
  std::int64_t highest = 0;
  {
    auto stmt = CV_TRY(conn.prepare("SELECT COALESCE(MAX(seq), 0) FROM events WHERE task_id = ?1"));
    CV_TRY_VOID(stmt.bind(1, task_id));
    if (CV_TRY(stmt.step())) highest = CV_TRY(stmt.column_i64(0));
  }
  std::vector<domain::Event> built;
  built.reserve(events.size());
  for (const auto& [id, hlc, payload] : events) {
    domain::Event e;
    e.id = id;
    e.task_id = std::string(task_id);
    e.seq = ++highest;
    e.hlc = hlc;
    e.timestamp = hlc.wall;
    e.replica_id = std::string(replica_id);
    e.actor = actor;
    e.author_user_id = author;
    e.payload = payload;
    built.push_back(std::move(e));
  }
  return insert_remote_events(conn, built);
}

Result<std::vector<std::pair<std::string, std::uint64_t>>> referenced_repos(Connection& conn) {
  std::map<std::string, std::uint64_t> counts;
  auto count = [&](std::string_view repo) {
    std::string name = util::trim(repo);
    if (!name.empty()) ++counts[name];
  };
  auto stmt = CV_TRY(conn.prepare(
      "SELECT payload FROM events WHERE type IN ('code_ref_added', 'code_ref_removed', 'commit_recorded', "
      "'check_recorded', 'merged', 'subtask_merged')"));
  while (CV_TRY(stmt.step())) {
    auto payload = domain::read_payload(CV_TRY(stmt.column_text(0)));
    if (!payload) continue;
    using namespace domain::payload;
    if (const auto* p = payload->get_if<CodeRefAdded>()) count(p->code_ref.repo);
    else if (const auto* p = payload->get_if<CodeRefRemoved>()) count(p->repo);
    else if (const auto* p = payload->get_if<CommitRecorded>()) count(p->repo);
    else if (const auto* p = payload->get_if<CheckRecorded>()) count(p->repo);
    else if (const auto* p = payload->get_if<Merged>()) for (const auto& r : p->commits) count(r.repo);
    else if (const auto* p = payload->get_if<SubtaskMerged>()) for (const auto& r : p->commits) count(r.repo);
  }
  std::vector<std::pair<std::string, std::uint64_t>> out(counts.begin(), counts.end());
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

}  // namespace calvorine_core::store::events
