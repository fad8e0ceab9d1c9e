// A project's sync engine: the handle (`SyncEngine`) the sync manager keeps and calls from any
// thread, and the loop (`SyncLoop::run`) that runs the project's cycles on one thread the caller
// gives it: one at start, then one every 10 seconds or at once when woken, with a catch-up pull at
// start, hourly and after a nudge (at once when its pull brought nothing, else at most once a
// minute); paused after the service refuses the token (401) or the account (403) until a new token
// or a forced sync, the renewal of a refused token being asked again after a growing back-off.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "sync/engine.h"
#include "sync/state.h"

namespace calvorine_core::sync::engine {

inline constexpr std::chrono::seconds kSyncInterval{10};
inline constexpr std::chrono::hours kCatchUpEvery{1};
// How often a nudge whose pull brought news may look back as the catch-up does: an edit that
// travelled with a fresh one reaches this machine within a minute, and a service that nudges all
// the time costs one look-back a minute.
inline constexpr std::chrono::minutes kLookBackEvery{1};
// The first wait before the renewal of a refused token is asked again: past the renewal's
// 30-second guard, so that renewal is not skipped as too recent. Each further round doubles it, up
// to the cap.
inline constexpr std::chrono::seconds kRenewalBackoff{35};
inline constexpr std::chrono::minutes kRenewalBackoffCap{15};

// The wait of a refused token's `round`-th round (the refusal's own is 1; each renewal asked again
// after a wait begins the next): `first`, doubled each round, never past kRenewalBackoffCap.
std::chrono::milliseconds renewal_wait(int round, std::chrono::milliseconds first = kRenewalBackoff);

struct SyncEngineConfig {
  std::string project_id;
  std::string cloud_project_id;
  std::string server;
  std::string token;
  store::paths::DataDir data_dir;
  std::shared_ptr<host::SyncHost> host;
  std::shared_ptr<host::SyncObserver> observer;
  std::shared_ptr<const transport::HttpWire> wire;  // the application's HTTP client
  std::shared_ptr<const store::blobs::BlobStore> blobs{};  // attachment files; none exchanged without
  std::shared_ptr<host::CircuitDriver> driver{};           // pulled work; none handed on without
  std::chrono::milliseconds catch_up_every = kCatchUpEvery;
  std::chrono::milliseconds renewal_backoff = kRenewalBackoff;
  std::chrono::milliseconds look_back_every = kLookBackEvery;
};

// What the handle and the loop share.
struct SyncEngineState {
  std::mutex mu;  // guards status, token and the copies of the binding
  state::SyncStatus status = state::SyncStatus::syncing();
  std::string project_id, cloud_project_id, server;
  std::string token;

  std::mutex signal_mu;  // guards wake_pending and stop; signal_cv waits on it
  std::condition_variable signal_cv;
  bool wake_pending = false;  // at most one wake-up kept while nobody waits
  bool stop = false;
  bool loop_ended = false;

  std::atomic<bool> force{false};
  std::atomic<bool> nudged{false};  // the live socket told of new events since the last pass
  std::atomic<bool> renewal_impossible{false};  // the refused token cannot be renewed: no round is asked again
};

class SyncLoop;

class SyncEngine {
 public:
  // The handle and its loop; nothing runs until the caller runs the loop.
  static std::pair<SyncEngine, SyncLoop> make(SyncEngineConfig config);

  // Sets the force flag and wakes the loop; a paused loop resumes.
  void force_sync() const;
  // Wakes the loop without the force flag; a paused loop stays paused.
  void notify_remote_change() const;
  // The live socket heard of new events: a wake-up, and a look back as the catch-up does, since
  // what was pushed may lie behind the pull cursor: at once when the pull brings nothing, else
  // once a minute has passed since the last catch-up.
  void events_nudged() const;
  // The loop hands the new token to its client at its next pass, which runs at once.
  void update_token(std::string token) const;
  // The refused token cannot be renewed (nobody signed in, or the service refused the renewal):
  // the status loses its time of the next renewal and none is asked again until a new token or a
  // forced sync.
  void renewal_impossible() const;
  // The loop ends after the cycle it may be running; nothing when it has ended already.
  void stop() const;
  state::SyncStatus status() const;
  std::string server() const;

 private:
  explicit SyncEngine(std::shared_ptr<SyncEngineState> state) : state_(std::move(state)) {}
  void wake() const;
  std::shared_ptr<SyncEngineState> state_;
};

class SyncLoop {
 public:
  SyncLoop(SyncLoop&&) = default;
  // Runs passes on the calling thread until the stop signal.
  void run();

 private:
  friend class SyncEngine;
  enum class Pause { None, Unauthorized, Forbidden };
  using Clock = std::chrono::steady_clock;
  SyncLoop(Ctx ctx, std::string token, std::shared_ptr<const transport::HttpWire> wire,
           std::shared_ptr<SyncEngineState> state, std::chrono::milliseconds catch_up_every,
           std::chrono::milliseconds renewal_backoff, std::chrono::milliseconds look_back_every)
      : ctx_(std::move(ctx)),
        token_(std::move(token)),
        wire_(std::move(wire)),
        state_(std::move(state)),
        catch_up_every_(catch_up_every),
        renewal_backoff_(renewal_backoff),
        look_back_every_(look_back_every) {}
  // One pass after the stop check: token, force flag, the cycle unless paused.
  void pass(transport::SyncTransport& client, Pause& pause);
  // Says when the renewal is asked again, by the round's wait; under the state's lock.
  void schedule_renewal(const std::string& reason);
  // How long the loop may sleep before the next catch-up or renewal falls due.
  Clock::duration sleep_for(const Pause& pause) const;

  Ctx ctx_;
  std::string token_;
  std::shared_ptr<const transport::HttpWire> wire_;
  std::shared_ptr<SyncEngineState> state_;
  BlobCache blob_cache_;  // the loop's own: used by one cycle at a time, so no lock
  std::chrono::milliseconds catch_up_every_;
  std::chrono::milliseconds renewal_backoff_;
  std::chrono::milliseconds look_back_every_;
  // The loop's own, like the blob cache.
  std::optional<Clock::time_point> caught_up_at_;  // the last catch-up's end; none before the first
  bool look_back_owed_ = false;  // a nudge came since the last catch-up
  // Rounds of a refused token: the refusal begins the first, each renewal asked again after its wait
  // the next; a renewed token refused within a round keeps it. A cycle not refused starts over.
  int rounds_ = 0;
  std::optional<Clock::time_point> renew_at_;  // when the renewal of a refused token is asked again
};

}  // namespace calvorine_core::sync::engine
