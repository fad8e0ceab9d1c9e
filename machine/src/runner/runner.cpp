/*
 * Runs background jobs, fires timed wakes and keeps the in-memory tables of armed watches, pending
 * requests and evaluation tokens. A wake waits in a heap ordered by time; the timer thread, or
 * fire_due on a manual runner, takes it out when due and posts it to the executor, which runs it
 * on a pool thread or keeps it until it is pumped. Each table has its own mutex, held only for
 * short work, and jobs are run and posted with the wake and queue locks released. Lane locks and
 * ledger scopes are counted per thread so that asserts can check their order.
 */
#include "runner/runner.h"

#include <cassert>
#include <chrono>
#include <system_error>

namespace calvorine_machine::circuit::runner {

namespace {

// How long an idle pool thread waits for more work before it leaves.
constexpr auto kIdleLinger = std::chrono::seconds(30);

// Counted per thread, so a lane lock held by one thread does not trip the asserts of another.
thread_local int lane_locks_held = 0;
thread_local int ledger_scopes_open = 0;

}  // namespace

bool ManualExecutor::post(Job job) {
  std::lock_guard lock(mutex_);
  if (refuse_next_) {
    refuse_next_ = false;
    return false;
  }
  jobs_.push(std::move(job));
  return true;
}

// The lock is dropped before each job runs, because a job may post to this same executor and the
// mutex is not recursive. Jobs posted that way are run by the same call.
std::size_t ManualExecutor::pump() {
  std::size_t ran = 0;
  for (;;) {
    Job job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) return ran;
      job = std::move(jobs_.front());
      jobs_.pop();
    }
    job();
    ++ran;
  }
}

std::size_t ManualExecutor::pump_one() {
  Job job;
  {
    std::lock_guard lock(mutex_);
    if (jobs_.empty()) return 0;
    job = std::move(jobs_.front());
    jobs_.pop();
  }
  job();
  return 1;
}

void ManualExecutor::discard() {
  // Declared outside the locked block so that the jobs are destroyed after the mutex is released;
  // a destructor among their captures may then call back into the executor.
  std::queue<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(jobs_);
  }
}

std::size_t ManualExecutor::queued() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

// Refuses new posts, then waits until the last worker has left. Workers look at stopping_ only
// when the queue is empty, so jobs already queued still run first. Destroying the pool from one of
// its own jobs would wait forever.
PoolExecutor::~PoolExecutor() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  gone_.wait(lock, [&] { return threads_ == 0; });
}

bool PoolExecutor::post(Job job) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  jobs_.push(std::move(job));
  // A woken thread still counts as idle until it regains the mutex, so the whole queue is
  // compared, not just the new job. With one idle thread and one job it has not yet taken, a
  // second post finds 1 >= 2 false and starts a thread.
  if (idle_ >= jobs_.size()) {
    wake_.notify_one();
    return true;
  }
  try {
    // The new thread first needs mutex_, which is held here, so it cannot lower threads_ before it
    // has been counted. It is detached; the destructor waits on the count instead of joining.
    std::thread(&PoolExecutor::work, this).detach();
    ++threads_;
  } catch (const std::system_error&) {
    // No new thread: an idle one may still take it; otherwise the job is given back.
    if (idle_ == 0) {
      jobs_.pop();
      return false;
    }
    wake_.notify_one();
  }
  return true;
}

std::size_t PoolExecutor::busy() {
  std::lock_guard lock(mutex_);
  return jobs_.size() + (threads_ - idle_);
}

void PoolExecutor::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (jobs_.empty()) {
      if (stopping_) break;
      ++idle_;
      // False means the linger time passed with no work and no stop, and the thread leaves.
      // Otherwise the loop starts over and checks the queue again, since another worker may have
      // taken the job.
      const bool got = wake_.wait_for(lock, kIdleLinger, [&] { return !jobs_.empty() || stopping_; });
      --idle_;
      if (!got) break;
      continue;
    }
    Job job = std::move(jobs_.front());
    jobs_.pop();
    lock.unlock();
    job();
    lock.lock();
  }
  --threads_;
  // Notified with the mutex still held, so the destructor cannot return and destroy gone_ during
  // this call.
  gone_.notify_all();
}

std::int64_t SystemClock::now_ms() const {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::int64_t ManualClock::now_ms() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualClock::set(std::int64_t ms) {
  std::lock_guard lock(mutex_);
  now_ = ms;
}

void ManualClock::advance(std::int64_t ms) {
  std::lock_guard lock(mutex_);
  now_ += ms;
}

std::shared_ptr<Runner> Runner::for_process() {
  return std::make_shared<Runner>(std::make_unique<PoolExecutor>(), std::make_shared<SystemClock>(), true);
}

std::shared_ptr<Runner> Runner::manual(std::int64_t start_ms) {
  auto clock = std::make_shared<ManualClock>(start_ms);
  auto runner = std::make_shared<Runner>(std::make_unique<ManualExecutor>(), clock, false);
  // The clock is kept under its own type as well, so a test can move the same clock the runner
  // reads. Moving it fires nothing by itself; fire_due has to be called.
  runner->manual_clock_ = clock;
  return runner;
}

Runner::Runner(std::unique_ptr<Executor> executor, std::shared_ptr<Clock> clock, bool timer_thread)
    : executor_(std::move(executor)), clock_(std::move(clock)) {
  manual_ = dynamic_cast<ManualExecutor*>(executor_.get());
  // Started in the constructor's body, when all members are built, because the loop uses the
  // mutex, the heap and the clock at once.
  if (timer_thread) timer_ = std::thread(&Runner::timer_loop, this);
}

// The timer thread must be joined before the members it uses go away. Wakes still in the heap are
// dropped without being posted.
Runner::~Runner() {
  {
    std::lock_guard lock(wakes_mutex_);
    stopping_ = true;
  }
  wakes_changed_.notify_all();
  if (timer_.joinable()) timer_.join();
}

void Runner::wake_at(std::int64_t at_ms, Job job) {
  {
    std::lock_guard lock(wakes_mutex_);
    wakes_.push(Wake{at_ms, next_order_++, std::move(job)});
  }
  wakes_changed_.notify_all();
}

std::size_t Runner::fire_due() {
  std::vector<Job> due;
  {
    std::lock_guard lock(wakes_mutex_);
    const auto now = clock_->now_ms();
    // The heap gives the earliest time first and, for equal times, the order in which wake_at was
    // called. A wake set for exactly now is due.
    while (!wakes_.empty() && wakes_.top().at <= now) {
      due.push_back(wakes_.top().job);
      wakes_.pop();
    }
  }
  for (auto& job : due) executor_->post(std::move(job));
  return due.size();
}

std::size_t Runner::pending_wakes() const {
  std::lock_guard lock(wakes_mutex_);
  return wakes_.size();
}

void Runner::discard_wakes() {
  decltype(wakes_) dropped;
  {
    std::lock_guard lock(wakes_mutex_);
    dropped.swap(wakes_);
  }
}

void Runner::timer_loop() {
  std::unique_lock lock(wakes_mutex_);
  while (!stopping_) {
    if (wakes_.empty()) {
      wakes_changed_.wait(lock);
      continue;
    }
    // Worked out afresh after every wake-up. With the top at 5000 and the clock at 2000 it waits
    // 3000 ms; if a wake for 2500 is then added, the notice ends that wait and the next one is
    // about 500 ms.
    const auto wait = wakes_.top().at - clock_->now_ms();
    if (wait > 0) {
      wakes_changed_.wait_for(lock, std::chrono::milliseconds(wait));
      continue;
    }
    // Copied rather than moved, because the top of a priority queue is read-only.
    Job job = wakes_.top().job;
    wakes_.pop();
    lock.unlock();
    executor_->post(std::move(job));
    lock.lock();
  }
}

bool Runner::arm_timeout_key(const TimeoutKey& key) {
  std::lock_guard lock(timeouts_mutex_);
  // Testing and adding are one step under the lock, so of two threads arming the same key only one
  // gets true. The attempt is part of the key, so a retry can be armed beside the earlier attempt.
  return timeouts_.insert(key).second;
}

void Runner::disarm_timeout_key(const TimeoutKey& key) {
  std::lock_guard lock(timeouts_mutex_);
  timeouts_.erase(key);
}

bool Runner::timeout_armed(const TimeoutKey& key) const {
  std::lock_guard lock(timeouts_mutex_);
  return timeouts_.contains(key);
}

bool Runner::arm_budget_key(const BudgetKey& key) {
  std::lock_guard lock(budgets_mutex_);
  return budgets_.insert(key).second;
}

void Runner::disarm_budget_key(const BudgetKey& key) {
  std::lock_guard lock(budgets_mutex_);
  budgets_.erase(key);
}

bool Runner::budget_armed(const BudgetKey& key) const {
  std::lock_guard lock(budgets_mutex_);
  return budgets_.contains(key);
}

void Runner::put_pending(PendingKind kind, PendingRequest request) {
  std::lock_guard lock(pending_mutex_);
  // The key is built before the request is moved from. A request already held for the same kind
  // and step run is replaced.
  auto key = std::make_pair(kind, request.step_run_id);
  pending_[key] = std::move(request);
}

std::optional<PendingRequest> Runner::take_pending(PendingKind kind, const std::string& step_run_id) {
  std::lock_guard lock(pending_mutex_);
  auto it = pending_.find({kind, step_run_id});
  if (it == pending_.end()) return std::nullopt;
  // Taken out under the lock, so only one of several callers can get a given request.
  auto out = std::move(it->second);
  pending_.erase(it);
  return out;
}

std::vector<std::string> Runner::take_pending_task(PendingKind kind, const std::string& task_id) {
  std::lock_guard lock(pending_mutex_);
  std::vector<std::string> tokens;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->first.first == kind && it->second.task_id == task_id) {
      tokens.push_back(it->second.token);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  return tokens;
}

bool Runner::with_pending(PendingKind kind, const std::string& step_run_id,
                          const std::function<void(PendingRequest&)>& work) {
  std::lock_guard lock(pending_mutex_);
  auto it = pending_.find({kind, step_run_id});
  if (it == pending_.end()) return false;
  // Runs with the table's mutex held, so the work must not call any of the pending-request methods
  // of this runner; that would deadlock.
  work(it->second);
  return true;
}

void Runner::put_eval_token(const std::string& step_run_id, std::string token, std::string task_id,
                            std::string run_id, bool review) {
  std::lock_guard lock(eval_mutex_);
  eval_tokens_[step_run_id] = HeldEval{std::move(token), std::move(task_id), std::move(run_id), review};
}

std::optional<std::string> Runner::take_eval_token(const std::string& step_run_id) {
  std::lock_guard lock(eval_mutex_);
  auto it = eval_tokens_.find(step_run_id);
  if (it == eval_tokens_.end()) return std::nullopt;
  auto out = std::move(it->second.token);
  eval_tokens_.erase(it);
  return out;
}

std::vector<std::string> Runner::review_runs_held(const std::string& task_id) const {
  std::lock_guard lock(eval_mutex_);
  std::vector<std::string> out;
  for (const auto& [id, held] : eval_tokens_) {
    // A run id is listed once for each evaluation that holds a token, so a run with three
    // reviewers at work appears three times.
    if (held.review && held.task_id == task_id) out.push_back(held.run_id);
  }
  return out;
}

std::vector<std::string> Runner::take_review_run_tokens(const std::string& run_id) {
  std::lock_guard lock(eval_mutex_);
  std::vector<std::string> out;
  for (auto it = eval_tokens_.begin(); it != eval_tokens_.end();) {
    if (it->second.review && it->second.run_id == run_id) {
      out.push_back(std::move(it->second.token));
      it = eval_tokens_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

LaneLock::LaneLock(std::shared_ptr<std::mutex> mutex) : mutex_(std::move(mutex)) {
  // Both checks come before locking, so a wrong order is reported instead of hanging. They vanish
  // when NDEBUG is defined, but the counts are still kept and held() still answers.
  assert(lane_locks_held == 0 && "a thread never holds two lane locks");
  assert(ledger_scopes_open == 0 && "a lane lock is never taken inside a ledger closure");
  mutex_->lock();
  ++lane_locks_held;
}

LaneLock::~LaneLock() {
  --lane_locks_held;
  mutex_->unlock();
}

bool LaneLock::held() { return lane_locks_held > 0; }

LedgerScope::LedgerScope() { ++ledger_scopes_open; }
LedgerScope::~LedgerScope() { --ledger_scopes_open; }
bool LedgerScope::open() { return ledger_scopes_open > 0; }

}  // namespace calvorine_machine::circuit::runner
