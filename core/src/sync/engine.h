// The sync engine's cycle: one exchange between a project's ledger and the cloud service (push
// the ledger's new events, post notices for them, pull the others' page by page in clock order, refresh the members
// directory when due, make provisional task numbers permanent, exchange attachment files, hand
// the pulled work to the application's driver), its error with the rule that
// classifies the client's failures, and the conversions between a ledger event and its wire form.
// A cycle runs on one thread at a time per project; every step opens its own ledger connection.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/event.h"
#include "store/blobs.h"
#include "store/error.h"
#include "store/events.h"
#include "store/paths.h"
#include "sync/host.h"
#include "sync/transport.h"

namespace calvorine_core::sync::engine {

// The error of one cycle; the loop turns it into the project's status.
struct SyncError {
  enum class Kind { Transient, Unauthorized, Forbidden, Failed };
  Kind kind = Kind::Failed;
  std::string message;

  static SyncError failed(std::string message) { return {Kind::Failed, std::move(message)}; }
  static SyncError store(const store::StoreError& e) { return {Kind::Failed, e.display()}; }
};

template <class T>
using CycleResult = std::expected<T, SyncError>;

// 401 and 403 as themselves, a network failure and 408/429/502/503/504 as transient (each
// "{step}: {client text}"), any other status as "{step} failed: {client text}".
SyncError transport_err_to_sync_err(const transport::TransportError& error, std::string_view step);

// Milliseconds since the Unix epoch by the system clock; 0 before the epoch.
std::int64_t now_millis();

// What every step of a cycle receives; owned by the loop.
struct Ctx {
  std::string project_id;
  std::string cloud_project_id;
  std::string server;
  store::paths::DataDir data_dir;
  std::shared_ptr<host::SyncHost> host;
  std::shared_ptr<host::SyncObserver> observer;
  // Without a blob store no attachment is exchanged; without a driver no pulled work is handed on.
  std::shared_ptr<const store::blobs::BlobStore> blobs{};
  std::shared_ptr<host::CircuitDriver> driver{};

  // A fresh connection to the project's ledger.
  store::Result<store::sqlite::Connection> ledger() const;
};

// The signed-in account's "userId" stored as the ledger's author, when the account belongs to
// this engine's server; best-effort.
void record_ledger_author(const Ctx& ctx);
// The signed-in account's "email", none when no account reads.
std::optional<std::string> signed_in_account_email(const Ctx& ctx);

// ---- Wire forms -----------------------------------------------------------------------------

transport::PushEvent event_to_push_event(const domain::Event& e);
store::events::RawEvent pulled_event_to_raw(const transport::PulledEvent& e);

// ---- Ledger reads and writes of a cycle -----------------------------------------------------

store::Result<std::vector<domain::Event>> load_events_after_cursor(const Ctx& ctx, const store::sync::SyncCursor& cursor,
                                                                   std::int64_t limit);
// The distinct streams that received a new event, in the order first seen.
store::Result<std::vector<std::string>> insert_remote_raw_and_rebuild(const Ctx& ctx,
                                                                      const std::vector<store::events::RawEvent>& rows);
// The same on a connection the caller keeps open across pages, folding onto the tasks the pull's
// earlier pages folded.
store::Result<std::vector<std::string>> insert_remote_raw_and_rebuild(store::sqlite::Connection& conn,
                                                                      const std::vector<store::events::RawEvent>& rows,
                                                                      store::events::PulledTasks& folded);
store::Result<std::vector<std::pair<std::string, std::int64_t>>> load_pending_numbers(const Ctx& ctx);
store::Result<void> append_number_assigned(const Ctx& ctx, const std::string& task_id, std::int64_t number);
store::Result<std::optional<std::int64_t>> load_local_max_task_number(const Ctx& ctx);

// ---- The steps ------------------------------------------------------------------------------

inline constexpr std::int64_t kPushBatch = 500;
inline constexpr std::int64_t kPullPage = 1000;
// The most pages one pull (or catch-up) takes; the next cycle goes on from where it stopped.
inline constexpr std::size_t kMaxPullPages = 500;
// A page that says more follows but brings nothing new and leaves the cursor where it was or
// before it ends the pull (and the catch-up) with this; the next cycle asks again.
inline constexpr std::string_view kPullStuck =
    "pull failed: the service answered the same page again, so nothing more could be fetched";
inline constexpr std::int64_t kMembersRefreshMs = 300'000;
// How far before the pull cursor a catch-up pulls again: an edit made on a machine that was
// offline (or whose clock ran behind) for up to a week still arrives once it is pushed.
inline constexpr std::int64_t kCatchUpWindowMs = 7LL * 24 * 3600 * 1000;
// How far behind the pull cursor every later pull looks again: an event another machine stamped a
// moment before it pushed still arrives at the next cycle, not at the next catch-up.
inline constexpr std::int64_t kPullOverlapMs = 5LL * 60 * 1000;

CycleResult<void> push_events(const transport::SyncTransport& client, const Ctx& ctx);

// Posts notices for this machine's own new events to the members they concern; best-effort.
void notify_members(const transport::SyncTransport& client, const Ctx& ctx);
// "notices: {} delivered, {} skipped, {} already known (of {})" when anything was delivered or skipped.
void tracing_notices(const transport::PostNoticesResponse& answer, std::size_t posted);

// What the pull hands to the steps after it.
struct PullOutcome {
  std::vector<std::string> touched;  // task streams that received new events, first seen first
  std::vector<std::string> authors;  // distinct "authorUserId" values, first seen first
  // How many of `authors` the members step was given during the pages; none when it has not run.
  std::optional<std::size_t> members_checked;
  bool first_pull = false;   // the pull began at the zero cursor
  bool brought_any = false;  // some page held an event the ledger did not have
};
// The pages; `outcome` keeps what the pages before a failure brought in.
CycleResult<void> pull_pages(const transport::SyncTransport& client, const Ctx& ctx, PullOutcome& outcome);
// The pages again from kCatchUpWindowMs before the pull cursor to the end, for events that reached
// the service after the cursor had passed their stamps (a service that pages by clock stamp never
// shows them after the cursor). Ids the ledger holds cost one read a page, no write; the new rows go
// in as a pull's do, and the pull cursor stays. Nothing to do before a first pull.
CycleResult<void> catch_up_pages(const transport::SyncTransport& client, const Ctx& ctx, PullOutcome& outcome,
                                 std::int64_t window_ms = kCatchUpWindowMs);

// Due when never refreshed, when 300,000 ms or more have passed, or when an author is not cached.
// `cached` answers which of the authors the directory holds; its failure reads as not due.
bool members_refresh_due(std::optional<std::int64_t> last, std::int64_t now,
                         const std::function<store::Result<std::vector<std::string>>()>& cached,
                         const std::vector<std::string>& authors);
void sync_members(const Ctx& ctx, const transport::SyncTransport& client, const std::vector<std::string>& authors);
CycleResult<void> reconcile_numbers(const Ctx& ctx, const transport::SyncTransport& client);
// At engine start: the highest local task number told to the service; best-effort.
void seed_project_number(const Ctx& ctx, const transport::SyncTransport& client);

// ---- Attachments ----------------------------------------------------------------------------

// (task id, file name) -> the local file's metadata when this engine last saw it safely at the
// service; owned by the loop, empty at its start.
using BlobCache = std::map<std::pair<std::string, std::string>, store::blobs::BlobMetadata>;

// Uploads the attachment files the service lacks and downloads the ones this machine lacks, each
// download checked against the task's record (and the service's digest) before it is kept; a
// refused or failed file is said on standard error and tried again next pass. Never fails.
void sync_attachments(const transport::SyncTransport& client, const Ctx& ctx, BlobCache& cache);

// ---- The hand-off of pulled work ------------------------------------------------------------

// The runs, start, session and plan-decision requests and lost claims of the touched tasks that
// fall to this machine, handed to the driver; each query's failure is a line and ends only itself.
void drive_pulled_runs(const Ctx& ctx, const std::vector<std::string>& touched);
// The initiatives this machine drives that may move (draft or active, not parked for budget).
void drive_pulled_initiatives(const Ctx& ctx);
// The open "Run now" requests addressed to this machine.
void honor_pulled_trigger_requests(const Ctx& ctx);

// What the loop asks of a cycle's catch-up, and what became of it.
struct CatchUpAsk {
  bool due = false;            // after the pull, whatever it brought
  bool if_pull_quiet = false;  // after a pull that brought nothing new
  bool ran = false;            // out: ran to its end, or was not needed after a first pull
};

// One cycle: push, notices, pull (with the catch-up asked for) and the hand-off, members, numbers,
// attachments (when a cache is lent); answers the time recorded at its end.
CycleResult<std::int64_t> run_sync_cycle(const transport::SyncTransport& client, const Ctx& ctx,
                                         BlobCache* blob_cache = nullptr, CatchUpAsk* catch_up = nullptr);

}  // namespace calvorine_core::sync::engine
