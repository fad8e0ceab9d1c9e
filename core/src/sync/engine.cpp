#include "sync/engine.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <tuple>

#include "domain/actor.h"
#include "domain/event_payload.h"
#include "json/source.h"
#include "json/value.h"
#include "store/ledger_open.h"
#include "store/sync.h"
#include "sync/notify.h"
#include "sync/server_url.h"
#include "util/log.h"

namespace calvorine_core::sync::engine {

namespace {

using store::sync::SyncCursor;

// The signed-in account's stored JSON read as an object; none when absent or not an object.
std::optional<json::Value> account_object(const Ctx& ctx) {
  auto text = ctx.host->signed_in_account_json();
  if (!text) return std::nullopt;
  auto value = json::parse(*text);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

std::optional<std::string> account_text(const json::Value& account, std::string_view key) {
  const json::Value* v = account.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

domain::Actor actor_from_wire(std::string_view kind, const std::optional<std::string>& id) {
  if (kind == "system") return domain::Actor::system();
  if (kind == "agent") return domain::Actor::agent(id.value_or(""));
  if (kind == "tracker") return domain::Actor::tracker(id.value_or(""));
  return domain::Actor::user();
}

}  // namespace

SyncError transport_err_to_sync_err(const transport::TransportError& error, std::string_view step) {
  const std::string text = error.display();
  const std::string plain = std::string(step) + ": " + text;
  if (error.is_status(401)) return {SyncError::Kind::Unauthorized, plain};
  if (error.is_status(403)) return {SyncError::Kind::Forbidden, plain};
  const bool passing = error.kind == transport::TransportError::Kind::Network || error.is_status(408) ||
                       error.is_status(429) || error.is_status(502) || error.is_status(503) || error.is_status(504);
  if (passing) return {SyncError::Kind::Transient, plain};
  return {SyncError::Kind::Failed, std::string(step) + " failed: " + text};
}

std::int64_t now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

store::Result<store::sqlite::Connection> Ctx::ledger() const { return store::events::open_existing_in(data_dir, project_id); }

void record_ledger_author(const Ctx& ctx) {
  const auto account = account_object(ctx);
  if (!account) return;
  const auto user_id = account_text(*account, "userId");
  const auto server = account_text(*account, "serverUrl");
  if (!user_id || !server) return;
  // An account of another server never becomes the author of this ledger.
  if (!same_server(*server, ctx.server)) return;
  auto conn = ctx.ledger();
  if (!conn) return;
  if (auto set = store::events::meta_set(*conn, "author_user_id", *user_id); !set)
    util::log_line("recording the ledger author failed (best-effort): " + set.error().display());
}

std::optional<std::string> signed_in_account_email(const Ctx& ctx) {
  const auto account = account_object(ctx);
  if (!account) return std::nullopt;
  return account_text(*account, "email");
}

transport::PushEvent event_to_push_event(const domain::Event& e) {
  return transport::push_event_from(store::sync::event_to_push_event(e));
}

store::events::RawEvent pulled_event_to_raw(const transport::PulledEvent& e) {
  store::events::RawEvent raw;
  raw.id = e.id;
  raw.task_id = e.task_id;
  raw.seq = e.seq;
  raw.type = e.event_type;
  domain::write_json(raw.actor, actor_from_wire(e.actor_kind, e.actor_id));
  raw.timestamp = e.timestamp;
  raw.payload = e.payload;
  raw.hlc_wall = e.hlc_wall;
  raw.hlc_counter = e.hlc_counter;
  raw.replica_id = e.replica_id;
  raw.author_user_id = e.author_user_id;
  return raw;
}

store::Result<std::vector<domain::Event>> load_events_after_cursor(const Ctx& ctx, const SyncCursor& cursor,
                                                                   std::int64_t limit) {
  auto conn = ctx.ledger();
  if (!conn) return std::unexpected(std::move(conn).error());
  return store::events::events_after_cursor(*conn, cursor, limit);
}

store::Result<std::vector<std::string>> insert_remote_raw_and_rebuild(const Ctx& ctx,
                                                                      const std::vector<store::events::RawEvent>& rows) {
  auto conn = ctx.ledger();
  if (!conn) return std::unexpected(std::move(conn).error());
  store::events::PulledTasks folded;
  return insert_remote_raw_and_rebuild(*conn, rows, folded);
}

store::Result<std::vector<std::string>> insert_remote_raw_and_rebuild(store::sqlite::Connection& conn,
                                                                      const std::vector<store::events::RawEvent>& rows,
                                                                      store::events::PulledTasks& folded) {
  auto inserted = store::events::insert_remote_raw(conn, rows, folded);
  if (!inserted) return std::unexpected(std::move(inserted).error());
  return std::move(inserted->touched);
}

store::Result<std::vector<std::pair<std::string, std::int64_t>>> load_pending_numbers(const Ctx& ctx) {
  auto conn = ctx.ledger();
  if (!conn) return std::unexpected(std::move(conn).error());
  return store::events::list_pending_numbers(*conn);
}

store::Result<void> append_number_assigned(const Ctx& ctx, const std::string& task_id, std::int64_t number) {
  auto conn = ctx.ledger();
  if (!conn) return std::unexpected(std::move(conn).error());
  auto appended = store::events::append_event(*conn, task_id, domain::Actor::system(),
                                              domain::payload::NumberAssigned{number}, now_millis());
  if (!appended) return std::unexpected(std::move(appended).error());
  return {};
}

store::Result<std::optional<std::int64_t>> load_local_max_task_number(const Ctx& ctx) {
  auto conn = ctx.ledger();
  if (!conn) return std::unexpected(std::move(conn).error());
  return store::events::max_task_number(*conn);
}

// ---- Push -----------------------------------------------------------------------------------

CycleResult<void> push_events(const transport::SyncTransport& client, const Ctx& ctx) {
  auto cursor = ctx.host->push_cursor(ctx.project_id);
  if (!cursor) return std::unexpected(SyncError::store(cursor.error()));
  SyncCursor at = *cursor;
  // One connection for every batch: opening the ledger costs more than reading a batch from it.
  // It only reads, and holds nothing between two batches.
  auto conn = ctx.ledger();
  if (!conn) return std::unexpected(SyncError::store(conn.error()));
  for (;;) {
    auto batch = store::events::events_after_cursor(*conn, at, kPushBatch);
    if (!batch) return std::unexpected(SyncError::store(batch.error()));
    if (batch->empty()) return {};
    std::vector<transport::PushEvent> wire;
    wire.reserve(batch->size());
    for (const domain::Event& e : *batch) wire.push_back(event_to_push_event(e));
    if (auto sent = client.push_events(ctx.cloud_project_id, wire); !sent)
      return std::unexpected(transport_err_to_sync_err(sent.error(), "push"));
    const domain::Event& last = batch->back();
    at = SyncCursor{last.hlc.wall, static_cast<std::int64_t>(last.hlc.counter), last.replica_id, last.id};
    if (auto stored = ctx.host->set_push_cursor(ctx.project_id, at); !stored)
      return std::unexpected(SyncError::store(stored.error()));
    if (static_cast<std::int64_t>(batch->size()) < kPushBatch) return {};
  }
}

// ---- Notices --------------------------------------------------------------------------------

void tracing_notices(const transport::PostNoticesResponse& answer, std::size_t posted) {
  if (answer.delivered <= 0 && answer.skipped <= 0) return;
  util::log_line("notices: " + std::to_string(answer.delivered) + " delivered, " + std::to_string(answer.skipped) +
                 " skipped, " + std::to_string(answer.duplicate) + " already known (of " + std::to_string(posted) + ")");
}

void notify_members(const transport::SyncTransport& client, const Ctx& ctx) {
  auto conn = ctx.ledger();
  if (!conn) return;
  auto replica = store::events::ensure_replica_id(*conn);
  if (!replica) return;
  auto author = store::events::author_user_id(*conn);
  auto batch = notify::compose(*conn, *replica, author ? *author : std::nullopt);
  if (!batch) {
    util::log_line("composing notices failed (best-effort): " + batch.error().display());
    return;
  }
  const auto store_cursor = [&] {
    if (!batch->cursor) return;
    if (auto set = store::events::set_notice_cursor(*conn, *batch->cursor); !set)
      util::log_line("recording the notice cursor failed (best-effort): " + set.error().display());
  };
  if (batch->notices.empty()) {
    store_cursor();
    return;
  }
  auto posted = client.post_notices(ctx.cloud_project_id, batch->notices);
  if (!posted) {
    // A passing fault says nothing: the same notices are composed again next cycle.
    if (transport_err_to_sync_err(posted.error(), "notices").kind != SyncError::Kind::Transient)
      util::log_line("posting notices failed: " + posted.error().display());
    return;
  }
  tracing_notices(*posted, batch->notices.size());
  store_cursor();
}

// ---- Pull -----------------------------------------------------------------------------------

namespace {

// A page rewrites rows all over the ledger's indexes. Within SQLite's default 2 MB cache a large
// pull spilled pages to the log in mid-transaction and read them back; and with a checkpoint after
// every page's commit (the log passes 1,000 pages each time) every page was written twice and
// synced twice. The pull's own connection keeps up to 64 MB and lets the log grow to 64 MB
// between checkpoints; every commit still syncs the log, so a page that committed stays.
void tune_for_pull(store::sqlite::Connection& ledger) {
  if (auto set = ledger.exec("PRAGMA cache_size = -65536"); !set)
    util::log_line("sync: could not enlarge the pull's cache (best-effort): " + set.error().display());
  if (auto set = ledger.exec("PRAGMA wal_autocheckpoint = 16384"); !set)
    util::log_line("sync: could not space the pull's checkpoints (best-effort): " + set.error().display());
}

// Moves what the pages left in the log into the ledger once they are done, so that the next
// writer's commit does not pay for it; waits for no reader (a reader's pages stay in the log).
// A pull that stored nothing leaves the log to the usual checkpoints.
struct CheckpointAfterPull {
  std::optional<store::sqlite::Connection>& ledger;
  const std::uint64_t& stored;
  ~CheckpointAfterPull() {
    if (!ledger || stored == 0) return;
    if (auto done = ledger->exec("PRAGMA wal_checkpoint(PASSIVE)"); !done)
      util::log_line("sync: checkpoint after the pull failed (best-effort): " + done.error().display());
  }
};

// The pull's one connection for all its pages: a fresh one per page started each page's reads from
// a cold cache. Each page is still its own transaction.
struct PullLedger {
  std::optional<store::sqlite::Connection> conn;
  std::uint64_t stored = 0;  // events the pages brought, for the checkpoint after them
  store::events::PulledTasks folded;
  // Declared after what it reads, so it runs first as the pages end, on every path.
  CheckpointAfterPull checkpoint{conn, stored};

  store::Result<store::sqlite::Connection*> open(const Ctx& ctx) {
    if (!conn) {
      auto opened = ctx.ledger();
      if (!opened) return std::unexpected(std::move(opened).error());
      conn.emplace(std::move(*opened));
      tune_for_pull(*conn);
    }
    return &*conn;
  }
};

void add_authors(const transport::PulledEvent& e, PullOutcome& outcome) {
  if (e.author_user_id &&
      std::find(outcome.authors.begin(), outcome.authors.end(), *e.author_user_id) == outcome.authors.end())
    outcome.authors.push_back(*e.author_user_id);
}

// Touched streams apart: whether the project's own is among them, and the tasks' (moved out).
std::pair<bool, std::vector<std::string>> split_touched(std::vector<std::string>& streams) {
  std::pair<bool, std::vector<std::string>> out{false, {}};
  for (std::string& stream : streams) {
    if (stream == domain::kProjectStream) out.first = true;
    else out.second.push_back(std::move(stream));
  }
  return out;
}

// Inserts one page's rows and tells the application what they touched; true when the page brought
// an event the ledger did not hold.
CycleResult<bool> take_in(const transport::SyncTransport& client, const Ctx& ctx, PullLedger& ledger,
                          const std::vector<store::events::RawEvent>& rows, PullOutcome& outcome) {
  auto conn = ledger.open(ctx);
  if (!conn) return std::unexpected(SyncError::store(conn.error()));
  auto touched = insert_remote_raw_and_rebuild(**conn, rows, ledger.folded);
  if (!touched) return std::unexpected(SyncError::store(touched.error()));
  const bool brought = !touched->empty();
  if (brought) outcome.brought_any = true;
  auto [project_touched, tasks] = split_touched(*touched);
  if (project_touched) {
    if (auto mirrored = ctx.host->project_stream_pulled(ctx.project_id); !mirrored)
      util::log_line("sync: could not mirror the project stream: " + mirrored.error().display());
    ctx.observer->project_config_updated(ctx.project_id);
    if (ctx.driver) {
      // The owner of a Trigger refuses a Run now from anyone its members directory does not
      // list, so the directory learns this page's authors before the requests go out: a new
      // member's first request would otherwise be refused.
      sync_members(ctx, client, outcome.authors);
      outcome.members_checked = outcome.authors.size();
      honor_pulled_trigger_requests(ctx);
      drive_pulled_initiatives(ctx);
    }
  }
  ctx.observer->tasks_updated(ctx.project_id, tasks);
  outcome.touched.insert(outcome.touched.end(), tasks.begin(), tasks.end());
  return brought;
}

// Positions in the service's page order, which is the ledger's replay order.
bool before_or_at(const SyncCursor& a, const SyncCursor& b) {
  return std::tie(a.hlc_wall, a.hlc_counter, a.replica_id, a.event_id) <=
         std::tie(b.hlc_wall, b.hlc_counter, b.replica_id, b.event_id);
}

// Whether a page that says more follows leaves the pull where it was: its last position is not
// after the one asked and it brought nothing new (two pages answered in turn, a cursor moved back).
// A page that brings new events stays good, as a late edit paged in arrival order does.
bool stuck(const transport::PullResponse& page, const SyncCursor& asked, const SyncCursor& next, bool brought) {
  return page.has_more && !brought && before_or_at(next, asked);
}

// One pull's pages are bounded: a service that pages on for ever ends it here, and the next
// cycle goes on from the cursor the last page left.
void log_page_bound(std::string_view what) {
  util::log_line("sync: the " + std::string(what) + " stopped after " + std::to_string(kMaxPullPages) +
                 " pages; the next cycle goes on from there");
}

}  // namespace

CycleResult<void> pull_pages(const transport::SyncTransport& client, const Ctx& ctx, PullOutcome& outcome) {
  auto cursor = ctx.host->pull_cursor(ctx.project_id);
  if (!cursor) return std::unexpected(SyncError::store(cursor.error()));
  SyncCursor at = *cursor;
  const bool first_pull = at.is_zero();
  outcome.first_pull = first_pull;
  std::uint64_t total = 0;
  PullLedger ledger;
  if (auto opened = ledger.open(ctx)) {
    // Rows an older build kept aside, of kinds this one knows, join the ledger before the pages.
    auto released = store::events::release_held_events(**opened);
    if (!released) {
      util::log_line("releasing held events failed (best-effort): " + released.error().display());
    } else {
      auto [project_touched, tasks] = split_touched(released->touched);
      if (project_touched) {
        if (auto mirrored = ctx.host->project_stream_pulled(ctx.project_id); !mirrored)
          util::log_line("sync: could not mirror the project stream: " + mirrored.error().display());
        ctx.observer->project_config_updated(ctx.project_id);
      }
      if (!tasks.empty()) ctx.observer->tasks_updated(ctx.project_id, tasks);
      outcome.touched.insert(outcome.touched.end(), tasks.begin(), tasks.end());
    }
  }
  for (std::size_t pages = 0;; ++pages) {
    if (pages == kMaxPullPages) {
      log_page_bound("pull");
      if (total > 0) ctx.observer->pull_progress(ctx.project_id, total, first_pull, false);
      return {};
    }
    auto page = client.pull_events(ctx.cloud_project_id, at, kPullPage);
    if (!page) return std::unexpected(transport_err_to_sync_err(page.error(), "pull"));
    if (page->events.empty()) {
      if (total > 0) ctx.observer->pull_progress(ctx.project_id, total, first_pull, false);
      return {};
    }
    std::vector<store::events::RawEvent> rows;
    rows.reserve(page->events.size());
    for (const transport::PulledEvent& e : page->events) {
      add_authors(e, outcome);
      rows.push_back(pulled_event_to_raw(e));
    }
    auto taken = take_in(client, ctx, ledger, rows, outcome);
    if (!taken) return std::unexpected(std::move(taken).error());
    ledger.stored += page->events.size();
    const transport::PulledEvent& last = page->events.back();
    const SyncCursor next{last.hlc_wall, last.hlc_counter, last.replica_id, last.id};
    // A service that answers the same pages again would keep this loop asking for ever.
    if (stuck(*page, at, next, *taken)) return std::unexpected(SyncError::failed(std::string(kPullStuck)));
    at = next;
    if (auto stored = ctx.host->set_pull_cursor(ctx.project_id, at); !stored)
      return std::unexpected(SyncError::store(stored.error()));
    total += page->events.size();
    ctx.observer->pull_progress(ctx.project_id, total, first_pull, page->has_more);
    if (!page->has_more) return {};
  }
}

CycleResult<void> catch_up_pages(const transport::SyncTransport& client, const Ctx& ctx, PullOutcome& outcome,
                                 std::int64_t window_ms) {
  auto cursor = ctx.host->pull_cursor(ctx.project_id);
  if (!cursor) return std::unexpected(SyncError::store(cursor.error()));
  if (cursor->is_zero()) return {};
  // Before every event stamped in the window; a window reaching back past the epoch is the start.
  SyncCursor at;
  if (cursor->hlc_wall > window_ms) at.hlc_wall = cursor->hlc_wall - window_ms;
  PullLedger ledger;
  for (std::size_t pages = 0;; ++pages) {
    if (pages == kMaxPullPages) {
      log_page_bound("catch-up");
      return {};
    }
    auto page = client.pull_events(ctx.cloud_project_id, at, kPullPage);
    if (!page) return std::unexpected(transport_err_to_sync_err(page.error(), "pull"));
    if (page->events.empty()) return {};
    auto conn = ledger.open(ctx);
    if (!conn) return std::unexpected(SyncError::store(conn.error()));
    std::vector<std::string> ids;
    ids.reserve(page->events.size());
    for (const transport::PulledEvent& e : page->events) ids.push_back(e.id);
    auto held = store::events::held_event_ids(**conn, ids);
    if (!held) return std::unexpected(SyncError::store(held.error()));
    std::vector<store::events::RawEvent> rows;
    for (const transport::PulledEvent& e : page->events) {
      if (held->contains(e.id)) continue;
      add_authors(e, outcome);
      rows.push_back(pulled_event_to_raw(e));
    }
    bool brought = false;
    if (!rows.empty()) {
      auto taken = take_in(client, ctx, ledger, rows, outcome);
      if (!taken) return std::unexpected(std::move(taken).error());
      brought = *taken;
      ledger.stored += rows.size();
    }
    const transport::PulledEvent& last = page->events.back();
    const SyncCursor next{last.hlc_wall, last.hlc_counter, last.replica_id, last.id};
    if (stuck(*page, at, next, brought)) return std::unexpected(SyncError::failed(std::string(kPullStuck)));
    at = next;
    if (!page->has_more) return {};
  }
}

// ---- Members and numbers --------------------------------------------------------------------

bool members_refresh_due(std::optional<std::int64_t> last, std::int64_t now,
                         const std::function<store::Result<std::vector<std::string>>()>& cached,
                         const std::vector<std::string>& authors) {
  if (!last) return true;
  std::int64_t elapsed = 0;
  if (__builtin_sub_overflow(now, *last, &elapsed))
    elapsed = now < *last ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  if (elapsed >= kMembersRefreshMs) return true;
  auto known = cached();
  if (!known) return false;
  for (const std::string& author : authors)
    if (std::find(known->begin(), known->end(), author) == known->end()) return true;
  return false;
}

void sync_members(const Ctx& ctx, const transport::SyncTransport& client, const std::vector<std::string>& authors) {
  const std::int64_t now = now_millis();
  auto last = ctx.host->members_last_refreshed_at(ctx.cloud_project_id);
  if (!last) {
    util::log_line("reading the members directory failed (best-effort): " + last.error().display());
    return;
  }
  const auto cached = [&] { return ctx.host->cached_member_ids(ctx.cloud_project_id, authors); };
  if (!members_refresh_due(*last, now, cached, authors)) return;
  auto members = client.list_members(ctx.cloud_project_id);
  if (!members) {
    util::log_line("refreshing the members directory failed (best-effort): " + members.error().display());
    return;
  }
  if (auto stored = ctx.host->cache_members(ctx.cloud_project_id, *members, now); !stored) {
    util::log_line("caching the members directory failed (best-effort): " + stored.error().display());
    return;
  }
  ctx.observer->members_updated(ctx.project_id);
}

CycleResult<void> reconcile_numbers(const Ctx& ctx, const transport::SyncTransport& client) {
  auto pending = load_pending_numbers(ctx);
  if (!pending) return std::unexpected(SyncError::store(pending.error()));
  for (const auto& [task_id, provisional] : *pending) {
    auto answer = client.allocate_number(ctx.cloud_project_id, task_id, provisional);
    if (!answer) return std::unexpected(transport_err_to_sync_err(answer.error(), "allocate_number"));
    // The number goes on the task as the ledger named it, whatever task id the answer echoes.
    if (auto recorded = append_number_assigned(ctx, task_id, answer->permanent_number); !recorded)
      return std::unexpected(SyncError::store(recorded.error()));
    ctx.observer->tasks_updated(ctx.project_id, {task_id});
  }
  return {};
}

void seed_project_number(const Ctx& ctx, const transport::SyncTransport& client) {
  auto highest = load_local_max_task_number(ctx);
  if (!highest || !*highest) return;
  if (auto seeded = client.seed_project_number(ctx.cloud_project_id, **highest); !seeded)
    util::log_line("seed_project_number on engine start failed (best-effort): " + seeded.error().display());
}

// ---- The cycle ------------------------------------------------------------------------------

CycleResult<std::int64_t> run_sync_cycle(const transport::SyncTransport& client, const Ctx& ctx,
                                         BlobCache* blob_cache, CatchUpAsk* catch_up) {
  if (auto pushed = push_events(client, ctx); !pushed) return std::unexpected(std::move(pushed).error());
  notify_members(client, ctx);
  PullOutcome pulled;
  auto pages = pull_pages(client, ctx, pulled);
  bool caught_up = false;
  if (pages && catch_up != nullptr) {
    // A first pull brought everything there was; the next catch-up counts from it.
    if (pulled.first_pull) {
      catch_up->ran = true;
    } else if (catch_up->due || (catch_up->if_pull_quiet && !pulled.brought_any)) {
      pages = catch_up_pages(client, ctx, pulled);
      catch_up->ran = pages.has_value();
      caught_up = true;
    }
  }
  if (pages && !pulled.first_pull && !caught_up) pages = catch_up_pages(client, ctx, pulled, kPullOverlapMs);
  // The pages before a failure are in the ledger: their work is handed on all the same.
  if (ctx.driver) drive_pulled_runs(ctx, pulled.touched);
  if (!pages) return std::unexpected(std::move(pages).error());
  if (!pulled.members_checked || *pulled.members_checked < pulled.authors.size())
    sync_members(ctx, client, pulled.authors);
  if (auto numbers = reconcile_numbers(ctx, client); !numbers) return std::unexpected(std::move(numbers).error());
  if (ctx.blobs && blob_cache != nullptr) sync_attachments(client, ctx, *blob_cache);
  const std::int64_t end = now_millis();
  (void)ctx.host->record_synced_at(ctx.project_id, end);
  return end;
}

}  // namespace calvorine_core::sync::engine
