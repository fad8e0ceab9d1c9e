// The process's one circuit runner object: where background step work runs (an executor), what
// time it is (a clock), the one timer thread with its heap of wake times, the armed-watch tables
// and the lane-lock order checks. Any thread; each table names its mutex.
//
// The room `machine/src/runner` as a whole owns the circuit runner: lanes, ticks, steps, claims,
// the workspace and its cuts ahead, the Case check before an agent's work goes to review, merge
// and clean-up, spend, asks, reviews and the run driver the session work calls; it reaches the
// application only through `Replica` and `Host`.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <queue>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace calvorine_machine::circuit::runner {

using Job = std::function<void()>;

// Where background work runs. `post` answers false when the work could not be given a thread.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual bool post(Job job) = 0;
};

// Jobs wait in a queue until the test pumps them, so nothing runs inside the tick that posted it.
class ManualExecutor : public Executor {
 public:
  bool post(Job job) override;
  // Runs queued jobs (and the jobs they queue) until the queue is empty; the number run.
  std::size_t pump();
  // Runs the first queued job alone, leaving what it queues; the number run (0 or 1).
  std::size_t pump_one();
  std::size_t queued() const;
  // Drops every queued job unrun, as a program that stops does.
  void discard();
  // The next post answers false, as when the system refuses a thread.
  void refuse_next() { refuse_next_ = true; }

 private:
  mutable std::mutex mutex_;  // guards jobs_
  std::queue<Job> jobs_;
  bool refuse_next_ = false;
};

// An elastic pool: a job finds an idle thread or gets a new one, so a long merge never waits behind
// another task's checks; idle threads leave after a while.
class PoolExecutor : public Executor {
 public:
  PoolExecutor() = default;
  PoolExecutor(const PoolExecutor&) = delete;
  PoolExecutor& operator=(const PoolExecutor&) = delete;
  ~PoolExecutor() override;
  bool post(Job job) override;
  // Jobs waiting or running now.
  std::size_t busy();

 private:
  void work();
  std::mutex mutex_;  // guards jobs_, idle_, threads_, stopping_
  std::condition_variable wake_;
  std::queue<Job> jobs_;
  std::size_t idle_ = 0;
  std::size_t threads_ = 0;
  bool stopping_ = false;
  std::condition_variable gone_;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch; 0 before it.
  virtual std::int64_t now_ms() const = 0;
};

class SystemClock : public Clock {
 public:
  std::int64_t now_ms() const override;
};

class ManualClock : public Clock {
 public:
  explicit ManualClock(std::int64_t start) : now_(start) {}
  std::int64_t now_ms() const override;
  void set(std::int64_t ms);
  void advance(std::int64_t ms);

 private:
  mutable std::mutex mutex_;  // guards now_
  std::int64_t now_;
};

// A request an asking step's agent answers through the tool server: its task, its step run and
// the token its agent holds.
// What a kind keeps beside the request: its inputs and the result its agent submitted.
struct PendingData {
  virtual ~PendingData() = default;
};
struct PendingRequest {
  std::string task_id;
  std::string step_run_id;
  std::string token;
  std::shared_ptr<PendingData> data;  // the kind's own part; none for a bare request
  bool operator==(const PendingRequest&) const = default;
};
enum class PendingKind : std::uint8_t { CreateTask, Ask, Propose };

// A time-out watch: (task id, run id, node id, attempt).
using TimeoutKey = std::tuple<std::string, std::string, std::string, std::uint32_t>;
// A budget reading: (task id, run id).
using BudgetKey = std::pair<std::string, std::string>;

class Runner {
 public:
  // The program's runner: a pool, the system clock and a timer thread.
  static std::shared_ptr<Runner> for_process();
  // A test's runner: jobs and timer firings wait for `pump` / `fire_due`.
  static std::shared_ptr<Runner> manual(std::int64_t start_ms);

  Runner(std::unique_ptr<Executor> executor, std::shared_ptr<Clock> clock, bool timer_thread);
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;
  ~Runner();

  Executor& executor() { return *executor_; }
  std::int64_t now_ms() const { return clock_->now_ms(); }
  // Present only on a manual runner.
  ManualExecutor* manual_executor() { return manual_; }
  ManualClock* manual_clock() { return manual_clock_.get(); }

  // At `at_ms` the job is posted to the executor (never run on the timer thread).
  void wake_at(std::int64_t at_ms, Job job);
  // Manual runners: posts every wake whose time has come; the number posted.
  std::size_t fire_due();
  std::size_t pending_wakes() const;
  // Drops every wake not yet posted, as a program that stops does.
  void discard_wakes();

  // Armed watches; true when the key was newly armed.
  bool arm_timeout_key(const TimeoutKey& key);
  void disarm_timeout_key(const TimeoutKey& key);
  bool timeout_armed(const TimeoutKey& key) const;
  bool arm_budget_key(const BudgetKey& key);
  void disarm_budget_key(const BudgetKey& key);
  bool budget_armed(const BudgetKey& key) const;

  // Pending requests of the asking steps, one table per kind.
  void put_pending(PendingKind kind, PendingRequest request);
  std::optional<PendingRequest> take_pending(PendingKind kind, const std::string& step_run_id);
  // Removes every request of the task; their tokens.
  std::vector<std::string> take_pending_task(PendingKind kind, const std::string& task_id);
  // Runs `work` on the step run's request under the table's lock; false when none is pending.
  bool with_pending(PendingKind kind, const std::string& step_run_id, const std::function<void(PendingRequest&)>& work);
  // The tokens of running evaluation agents, by step run, with their task, run and lane.
  void put_eval_token(const std::string& step_run_id, std::string token, std::string task_id = {},
                      std::string run_id = {}, bool review = false);
  std::optional<std::string> take_eval_token(const std::string& step_run_id);
  // The run ids of the review runs of the task whose evaluations still hold tokens.
  std::vector<std::string> review_runs_held(const std::string& task_id) const;
  // Takes out the tokens of the review run's evaluations.
  std::vector<std::string> take_review_run_tokens(const std::string& run_id);

 private:
  struct Wake {
    std::int64_t at;
    std::uint64_t order;
    Job job;
    bool operator>(const Wake& o) const { return at != o.at ? at > o.at : order > o.order; }
  };
  void timer_loop();

  std::unique_ptr<Executor> executor_;
  ManualExecutor* manual_ = nullptr;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<ManualClock> manual_clock_;

  mutable std::mutex wakes_mutex_;  // guards wakes_, next_order_, stopping_
  std::condition_variable wakes_changed_;
  std::priority_queue<Wake, std::vector<Wake>, std::greater<Wake>> wakes_;
  std::uint64_t next_order_ = 0;
  bool stopping_ = false;
  std::thread timer_;

  mutable std::mutex timeouts_mutex_;  // guards timeouts_
  std::set<TimeoutKey> timeouts_;
  mutable std::mutex budgets_mutex_;  // guards budgets_
  std::set<BudgetKey> budgets_;
  mutable std::mutex pending_mutex_;  // guards pending_
  std::map<std::pair<PendingKind, std::string>, PendingRequest> pending_;  // by (kind, step run id)
  struct HeldEval {
    std::string token;
    std::string task_id;
    std::string run_id;
    bool review = false;
  };
  mutable std::mutex eval_mutex_;  // guards eval_tokens_
  std::map<std::string, HeldEval> eval_tokens_;
};

// Holds a lane's mutex for its scope. A thread never holds two lane locks at once; debug builds
// assert it, and that no ledger closure is open on the thread when the lock is taken.
class LaneLock {
 public:
  explicit LaneLock(std::shared_ptr<std::mutex> mutex);
  LaneLock(const LaneLock&) = delete;
  LaneLock& operator=(const LaneLock&) = delete;
  ~LaneLock();
  // Whether this thread holds a lane lock now.
  static bool held();

 private:
  std::shared_ptr<std::mutex> mutex_;
};

// Marks a ledger closure open on this thread, so debug builds can assert that nothing calls the
// runner, the session manager or the host from inside one.
class LedgerScope {
 public:
  LedgerScope();
  LedgerScope(const LedgerScope&) = delete;
  LedgerScope& operator=(const LedgerScope&) = delete;
  ~LedgerScope();
  static bool open();
};

}  // namespace calvorine_machine::circuit::runner
