// Headless agent runs (stream-JSON on a pipe, no terminal) and the registry of the running ones,
// by run id, with their stops and their end at exit. Shared by reference counting; the registry's
// map and its closing are guarded by `HeadlessRegistry::mutex_`, each started child by its own
// mutex, always taken after the map's.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/session/driver.h"
#include "agent/session/live_run.h"
#include "harness/run_config.h"
#include "host/services.h"
#include "process/spawn.h"
#include "store/error.h"

namespace calvorine_machine::agent::session {

// A started child behind its own mutex, shared by its run, the registry and kill threads.
struct SharedChild {
  explicit SharedChild(calvorine_core::process::Child c) : child(std::move(c)), pid(child.pid()) {}
  std::mutex mutex;  // guards child
  calvorine_core::process::Child child;
  const pid_t pid;
};

struct HeadlessRun {
  std::string key;
  std::string kind;
  std::optional<std::string> token;
  std::shared_ptr<std::atomic<bool>> stop;
  std::uint64_t started_at = 0;
  std::shared_ptr<SharedChild> child;
};

struct HeadlessOutcome {
  std::optional<double> cost_usd;
  bool stopped = false;
  // The last few KiB the program wrote to its error output (or why it could not start), for the
  // caller's failure message.
  std::string error_tail;
};

struct StopReport {
  std::vector<std::string> tokens;
  std::size_t count = 0;
};

// The most of a run's error output kept for its failure message.
inline constexpr std::size_t kErrorTail = 4096;

class HeadlessRegistry {
 public:
  bool is_running(const std::string& key, const std::string& kind) const;
  std::vector<LiveRun> list() const;
  StopReport stop(const std::string& key, const std::string& kind);
  StopReport stop_token(const std::string& key, const std::string& kind, const std::string& token);
  static StopReport kill_victims(std::vector<HeadlessRun> victims);
  // For the application's exit: stops every run, refuses every later one, and returns once their
  // programs have ended (terminate, up to `grace`, then kill).
  StopReport end_all(std::chrono::milliseconds grace);
  bool closed() const;

  // The run threads' side: register a run, attach its started child (false when the run was
  // stopped meanwhile), and remove it at its end.
  std::uint64_t insert(HeadlessRun run);
  bool attach(std::uint64_t id, const std::shared_ptr<SharedChild>& child);
  void remove(std::uint64_t id);
  // A run's thread begins, and ends: its last touch of the registry, after its done notice.
  void thread_began();
  void thread_ended();
  // For whoever owns the registry and what the runs' done notices reach: true once every run's
  // thread has ended, false when some still run after `limit`.
  bool wait_for_threads(std::chrono::milliseconds limit);

 private:
  template <class Match>
  StopReport stop_matching(Match match);

  mutable std::mutex mutex_;  // guards runs_, closed_ and threads_
  std::map<std::uint64_t, HeadlessRun> runs_;
  bool closed_ = false;
  std::size_t threads_ = 0;  // run threads begun and not yet ended
  std::condition_variable threads_idle_;
  std::atomic<std::uint64_t> next_id_{0};
};

using OnHeadlessDone = std::function<void(HeadlessOutcome)>;
using OnSessionId = std::function<void(std::string)>;

// Checks what can be checked at once, registers the run and starts its thread; everything after
// that is reported through "session://headless-activity", "session://headless-done" and `on_done`.
calvorine_core::store::Result<void> run_headless(std::shared_ptr<host::Host> host, const AgentDriver& harness,
                                                 std::shared_ptr<HeadlessRegistry> registry, const std::string& key,
                                                 const std::string& dir, const std::vector<std::string>& add_dirs,
                                                 const std::string& prompt, const std::optional<std::string>& mcp_url,
                                                 const std::optional<std::string>& mcp_token, const std::string& kind,
                                                 const std::optional<std::string>& model,
                                                 const std::optional<std::string>& effort,
                                                 const harness::RunConfig& run_config, bool allow_web,
                                                 OnHeadlessDone on_done, OnSessionId on_session_id);

// The first cost a run's reader sends, waited for by the run's thread.
class CostChannel {
 public:
  void send(double usd);
  // The reader is done: a waiting receiver stops waiting.
  void close();
  std::optional<double> receive_for(std::chrono::milliseconds bound);

 private:
  std::mutex mutex_;  // guards first_ and closed_
  std::condition_variable cv_;
  std::optional<double> first_;
  bool closed_ = false;
};

// Starts the reader thread of one run over `stdout_fd` (which it owns and closes) and returns.
void stream_headless_activity(const std::string& key, const std::string& kind, std::shared_ptr<host::Host> host,
                              const AgentDriver& harness, int stdout_fd, std::shared_ptr<CostChannel> cost,
                              OnSessionId on_session_id);

// Ends these children's programs and waits for it: terminate to each group, up to `grace` for
// them to end, then kill. Blocks its caller; a child already reaped by its run counts as ended.
void end_children(const std::vector<std::shared_ptr<SharedChild>>& children, std::chrono::milliseconds grace);

// Reads one line-oriented stream to its end or its first read error; a line that is not valid
// UTF-8 counts as one. Each line is handed on without its line feed.
void read_lines(int fd, const std::function<void(std::string_view)>& on_line);

}  // namespace calvorine_machine::agent::session
