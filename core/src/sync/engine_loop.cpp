/*
 * Runs a project's sync cycles on one thread while other threads steer it through a shared state
 * object. The handle's calls set flags or a new token there and signal a condition variable; the
 * loop takes them up at its next pass, runs a cycle unless paused, and publishes the result as the
 * status. One mutex guards status and token, another the wake and stop signals. Pause, renewal and
 * catch-up bookkeeping belongs to the loop's thread alone and needs no lock.
 */
#include "sync/engine_loop.h"

#include <algorithm>

#include "util/log.h"

namespace calvorine_core::sync::engine {

std::pair<SyncEngine, SyncLoop> SyncEngine::make(SyncEngineConfig config) {
  auto state = std::make_shared<SyncEngineState>();
  // The binding and token are copied here because the moves below empty the config's strings.
  state->project_id = config.project_id;
  state->cloud_project_id = config.cloud_project_id;
  state->server = config.server;
  state->token = config.token;
  Ctx ctx{std::move(config.project_id), std::move(config.cloud_project_id), std::move(config.server),
          std::move(config.data_dir),   std::move(config.host),             std::move(config.observer),
          std::move(config.blobs),      std::move(config.driver)};
  return {SyncEngine(state), SyncLoop(std::move(ctx), std::move(config.token), std::move(config.wire), state,
                                      config.catch_up_every, config.renewal_backoff, config.look_back_every)};
}

void SyncEngine::wake() const {
  {
    // The flag is set under the mutex the loop waits on, so a wake-up arriving between its check
    // and its sleep is not lost. Several wake-ups before the next wait collapse into one pass.
    std::lock_guard lock(state_->signal_mu);
    state_->wake_pending = true;
  }
  state_->signal_cv.notify_all();
}

void SyncEngine::force_sync() const {
  state_->force.store(true);
  wake();
}

void SyncEngine::notify_remote_change() const { wake(); }

void SyncEngine::events_nudged() const {
  state_->nudged.store(true);
  wake();
}

// The token is stored before the force flag and the wake-up, so the pass they cause already finds
// it.
void SyncEngine::update_token(std::string token) const {
  {
    std::lock_guard lock(state_->mu);
    state_->token = std::move(token);
  }
  force_sync();
}

void SyncEngine::renewal_impossible() const {
  {
    std::lock_guard lock(state_->mu);
    // Only a refused token's status carries a renewal time to drop. The loop's own deadline is
    // cleared by its next pass, through the flag below.
    if (state_->status.kind == state::SyncStatus::Kind::Unauthorized) state_->status.retry_at.reset();
  }
  state_->renewal_impossible.store(true);
  wake();
}

void SyncEngine::stop() const {
  {
    std::lock_guard lock(state_->signal_mu);
    if (state_->loop_ended) return;
    state_->stop = true;
  }
  state_->signal_cv.notify_all();
}

state::SyncStatus SyncEngine::status() const {
  std::lock_guard lock(state_->mu);
  return state_->status;
}

std::string SyncEngine::server() const {
  std::lock_guard lock(state_->mu);
  return state_->server;
}

std::chrono::milliseconds renewal_wait(int round, std::chrono::milliseconds first) {
  const auto cap = std::chrono::duration_cast<std::chrono::milliseconds>(kRenewalBackoffCap);
  auto wait = std::min(first, cap);
  // With the 35-second default, rounds 1 to 5 wait 35, 70, 140, 280 and 560 seconds; round 6 would
  // be 1120 and is held at 900. The loop stops at the cap, so a high round cannot overflow.
  for (int i = 1; i < round && wait < cap; ++i) wait = std::min(wait * 2, cap);
  return wait;
}

void SyncLoop::schedule_renewal(const std::string& reason) {
  const auto wait = renewal_wait(rounds_, renewal_backoff_);
  // The deadline uses the steady clock, so changes to the system time don't move it; the status
  // gets the same moment in epoch milliseconds.
  renew_at_ = Clock::now() + wait;
  state_->status = state::SyncStatus::unauthorized(reason, now_millis() + wait.count());
}

SyncLoop::Clock::duration SyncLoop::sleep_for(const Pause& pause) const {
  Clock::duration wait = kSyncInterval;
  const auto now = Clock::now();
  // A moment already past gives zero, not a negative wait.
  const auto until = [&](Clock::time_point at) { return at <= now ? Clock::duration::zero() : at - now; };
  // With a look back owed, a one-minute spacing and a catch-up that ended 55 seconds ago, the loop
  // sleeps 5 seconds instead of 10.
  if (pause == Pause::None && caught_up_at_) {
    wait = std::min(wait, until(*caught_up_at_ + catch_up_every_));
    if (look_back_owed_) wait = std::min(wait, until(*caught_up_at_ + look_back_every_));
  }
  if (pause == Pause::Unauthorized && renew_at_) wait = std::min(wait, until(*renew_at_));
  return wait;
}

void SyncLoop::pass(transport::SyncTransport& client, Pause& pause) {
  bool token_changed = false;
  {
    std::lock_guard lock(state_->mu);
    if (state_->token != client.access_token()) {
      client.update_token(state_->token);
      pause = Pause::None;
      token_changed = true;
    }
  }
  if (token_changed) record_ledger_author(ctx_);
  if (state_->force.exchange(false)) pause = Pause::None;
  // A nudge heard while paused is not kept: the cycle that ends the pause catches up anyway when due.
  const bool nudged = state_->nudged.exchange(false);
  // Cleared before the deadline is tested, so a renewal known to be impossible is not asked for
  // again in this same pass.
  if (state_->renewal_impossible.exchange(false)) renew_at_.reset();
  if (pause == Pause::Unauthorized && renew_at_ && Clock::now() >= *renew_at_) {
    // The renewal after the refusal may have been skipped as too recent, or may have failed: ask
    // for another rather than wait for the token's expiry. This begins the next round.
    {
      std::lock_guard lock(state_->mu);
      ++rounds_;
      schedule_renewal(state_->status.message);
    }
    ctx_.observer->renewal_due(ctx_.project_id, ctx_.server);
    return;
  }
  if (pause != Pause::None) return;
  if (nudged) look_back_owed_ = true;

  {
    std::lock_guard lock(state_->mu);
    state_->status = state::SyncStatus::syncing();
  }
  CatchUpAsk catch_up;
  // True before the first catch-up, so the first cycle asks for one.
  const auto since = [&](Clock::duration every) { return !caught_up_at_ || Clock::now() - *caught_up_at_ >= every; };
  // After a nudge the pull may bring a fresh edit while one stamped long before it, pushed with it,
  // lies behind the cursor: the look back goes whatever the pull brings, at most once a minute.
  catch_up.due = since(catch_up_every_) || (look_back_owed_ && since(look_back_every_));
  catch_up.if_pull_quiet = look_back_owed_;
  auto outcome = run_sync_cycle(client, ctx_, &blob_cache_, &catch_up);
  // A catch-up that did not finish leaves both fields alone, so it stays due for the next cycle.
  if (catch_up.ran) {
    caught_up_at_ = Clock::now();
    look_back_owed_ = false;
  }
  // Looked up before the lock is taken, so callers of the status don't wait on the account read.
  std::optional<std::string> email;
  if (!outcome && outcome.error().kind == SyncError::Kind::Forbidden) email = signed_in_account_email(ctx_);
  {
    std::lock_guard lock(state_->mu);
    if (!outcome && outcome.error().kind == SyncError::Kind::Unauthorized) {
      const SyncError& e = outcome.error();
      util::log_line("sync paused, server rejected our token: " + e.message);
      // A renewed token refused again belongs to the round that asked for it.
      if (rounds_ == 0) rounds_ = 1;
      schedule_renewal(e.message);
      pause = Pause::Unauthorized;
    } else {
      // Any other result, even being offline, ends the run of refusals; the next one starts again
      // at the shortest wait.
      rounds_ = 0;
      renew_at_.reset();
    }
    if (outcome) {
      state_->status = state::SyncStatus::synced(*outcome);
    } else {
      const SyncError& e = outcome.error();
      switch (e.kind) {
        // Neither this nor a plain failure pauses the loop: the next pass tries again.
        case SyncError::Kind::Transient: state_->status = state::SyncStatus::offline(); break;
        case SyncError::Kind::Failed: state_->status = state::SyncStatus::error(e.message); break;
        case SyncError::Kind::Unauthorized: break;
        case SyncError::Kind::Forbidden:
          util::log_line("sync paused, " + email.value_or("this account") + " is not a member of cloud project " +
                         ctx_.cloud_project_id + ": " + e.message);
          state_->status = state::SyncStatus::forbidden(email);
          pause = Pause::Forbidden;
          break;
      }
    }
  }
  // Told once, after the cycle that caused the pause, outside the state's lock.
  if (!outcome && pause == Pause::Unauthorized) ctx_.observer->unauthorized(ctx_.project_id, ctx_.server);
  if (!outcome && pause == Pause::Forbidden) ctx_.observer->forbidden(ctx_.project_id, ctx_.server, email);
}

void SyncLoop::run() {
  transport::SyncTransport client(ctx_.server, token_, wire_);
  record_ledger_author(ctx_);
  seed_project_number(ctx_, client);
  Pause pause = Pause::None;
  for (;;) {
    {
      std::lock_guard lock(state_->signal_mu);
      if (state_->stop) {
        // Set under the same lock as the stop check, so a later stop call sees that the loop has
        // ended and returns at once.
        state_->loop_ended = true;
        return;
      }
    }
    pass(client, pause);
    std::unique_lock lock(state_->signal_mu);
    // The condition is tested before sleeping, so a wake-up or stop that came during the pass ends
    // the wait immediately.
    state_->signal_cv.wait_for(lock, sleep_for(pause), [&] { return state_->wake_pending || state_->stop; });
    state_->wake_pending = false;
  }
}

}  // namespace calvorine_core::sync::engine
