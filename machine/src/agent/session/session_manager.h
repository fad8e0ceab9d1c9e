// Interactive agent programs in pseudo-terminals, one per key: starting, output streaming and
// buffering, typing, resizing, stand-by and wake, ending. Shared by all application threads; the
// live map (`sessions_mutex_`), the stand-by map (`standby_mutex_`), the exit and screen hooks (`hook_mutex_`)
// and each session's output buffer have mutexes of their own.
//
// The room `machine/src/agent` as a whole owns agent sessions (pseudo-terminals, headless runs,
// conversation turns, ending what a killed earlier run left working, what a session's terminal
// shows it waits for: a question or the model server's error), the fleet of live agents, the
// activity trail and the guard rails (command words, git policy, push guard, read-only hooks).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/session/driver.h"
#include "agent/session/live_run.h"
#include "agent/session/pty.h"
#include "agent/session/screen_wait.h"
#include "agent/session_spawn.h"
#include "harness/run_config.h"
#include "host/services.h"
#include "store/error.h"

namespace calvorine_machine::agent::session {

// Why a session whose program must not write below some places does not start: the fence that
// keeps it from writing cannot be had here.
inline constexpr std::string_view kNoWriteFence =
    "this agent may not change the work it reads, but /usr/bin/bwrap (the bubblewrap package) cannot start on "
    "this machine to keep it from writing. Install bubblewrap, or allow unprivileged user namespaces, to start it.";

struct SessionLaunch {
  harness::RunConfig run;
  std::optional<std::string> mcp_url;
  std::optional<std::string> mcp_token;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::string key;
  const AgentDriver* harness = nullptr;  // lives as long as the program
  std::string session_id;
  std::filesystem::path cwd;
  std::vector<std::string> add_dirs;
  std::vector<std::string> read_only_dirs;
  std::string prompt;
  std::optional<std::string> fork_from;
  bool resume = false;
  bool plan = false;
  // The agent reads someone else's work: it may change no file and make no commit.
  bool read_only = false;
  // Places this session's program is started unable to write below, beside the run's read-only
  // repositories, and places below them it may still write (its own worktree's git records).
  std::vector<std::string> deny_writes{};
  std::vector<std::string> keep_writable{};
};

// One running agent program; owned by the map that holds it.
struct Session {
  std::string session_id;
  std::filesystem::path cwd;
  SpawnedReadOnly read_only;
  UniqueFd writer;
  Pty master;
  std::shared_ptr<PtyChild> child;
  struct Output {
    std::mutex mutex;  // guards bytes
    OutputTail bytes;
  };
  std::shared_ptr<Output> output;
  std::uint64_t generation = 0;
  std::uint64_t started_at = 0;
  bool reviews_own_approvals = false;
  // Serialises one caller's whole write and flush.
  std::shared_ptr<std::mutex> input_mutex = std::make_shared<std::mutex>();
};

using ExitHook = std::function<void(const std::string& key, const std::string& reason, std::uint64_t generation)>;
// Told what a session's terminal shows it waits for, and told none once the person typed into it.
// Called on the session's reader thread and on the typing caller's thread.
using ScreenHook = std::function<void(const std::string& key, const std::optional<ScreenWait>& wait)>;

// The exit reason of a program whose terminal reached its end without this side ending it:
// "process exited" when it ended with status 0 or its end could not be read, "process exited with status {}" for any other status, and
// "process ended by signal {} ({})" with the signal's number and name.
std::string ended_reason(const std::optional<PtyExit>& exit);
// Whether an exit reason says that the program failed: a non-zero status or a signal.
bool ended_in_error(std::string_view reason);

class SessionManager {
 public:
  // A manager that sends "session://output" and "session://exit".
  SessionManager();
  SessionManager(std::string output_event, std::string exit_event);
  static std::unique_ptr<SessionManager> with_events(std::string output_event, std::string exit_event);
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;
  ~SessionManager();

  void set_exit_hook(ExitHook hook);
  // Sessions spawned afterwards report to it.
  void set_screen_hook(ScreenHook hook);

  calvorine_core::store::Result<void> spawn(std::shared_ptr<host::Host> host, SessionLaunch launch);

  bool is_running(const std::string& key) const;
  bool is_on_standby(const std::string& key) const;
  bool is_current(const std::string& key, std::optional<std::uint64_t> generation) const;
  std::optional<std::uint32_t> pid(const std::string& key) const;
  std::optional<std::pair<std::string, std::filesystem::path>> live(const std::string& key) const;
  std::optional<std::pair<std::string, std::filesystem::path>> standby_session(const std::string& key) const;
  std::optional<SpawnedReadOnly> spawned_read_only(const std::string& key) const;
  bool reviews_own_approvals(const std::string& key) const;
  std::vector<LiveRun> list() const;
  void assign_session_id(const std::string& key, const std::string& session_id);
  std::string buffered_output(const std::string& key) const;
  calvorine_core::store::Result<void> send_input(const std::string& key, std::string_view bytes);
  calvorine_core::store::Result<void> resize(const std::string& key, std::uint16_t rows, std::uint16_t cols);
  std::optional<std::string> stand_by(const std::string& key);
  std::optional<std::string> wake(const std::string& key);
  bool close_standby(const std::string& key);
  bool forget_standby(const std::string& key, std::optional<std::uint64_t> generation);
  std::optional<std::string> forget(const std::string& key, std::optional<std::uint64_t> generation);
  std::optional<std::string> kill(const std::string& key);
  std::vector<std::pair<std::string, std::string>> kill_all();

  const std::string& output_event() const { return output_event_; }
  const std::string& exit_event() const { return exit_event_; }

 private:
  using Map = std::map<std::string, std::unique_ptr<Session>>;

  std::string output_event_;
  std::string exit_event_;
  mutable std::mutex sessions_mutex_;  // guards sessions_
  Map sessions_;
  mutable std::mutex standby_mutex_;  // guards standby_
  Map standby_;
  mutable std::mutex hook_mutex_;  // guards exit_hook_
  std::shared_ptr<ExitHook> exit_hook_;
  std::shared_ptr<ScreenHook> screen_hook_;  // guarded by hook_mutex_
};

// Ends a session's program (kill, then wait), ignoring what either reports.
void end_program(Session& session);

}  // namespace calvorine_machine::agent::session
