// The one runner of user-written shell command lines (setup, cleanup, checks, criteria, actions):
// /bin/sh -c as a piped job or in a terminal, a deadline, a stop flag, live output and a bounded tail.
// Any thread; a run blocks its caller, which alone sees the callbacks. Each sink guards itself with its own mutex.
//
// The room `machine/src/checks` as a whole owns the rules that tidy and check a repository's
// provisioning and environment before they are stored (`checks/normalize.h`), the one runner of
// user-written shell command lines (`checks/shell.h`: /bin/sh -c as a piped job or in a terminal,
// the login shell's environment, deadline, stop flag, live output in chunks at most every 100 ms,
// the bounded tail and the log file, and the outcome of one run) provisioning a freshly cut
// worktree from its repository's settings, and the gate that lets a command text from stored
// settings run only once the person allowed that exact text here (`checks/command_gate.h`, its
// lookup installed by the application).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "json/codec.h"

namespace calvorine_machine::checks {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// The result of one shell command; it succeeded exactly when it exited with 0 and was neither
// killed at its deadline nor stopped.
struct CommandOutcome {
  std::optional<std::int32_t> exit_code;  // none when killed, ended by a signal or never started
  bool timed_out = false;
  bool stopped = false;
  std::uint64_t duration_ms = 0;
  std::string output_tail;  // the last 8192 bytes of output, with the runner's notes
  bool succeeded() const { return exit_code == 0 && !timed_out && !stopped; }
  bool operator==(const CommandOutcome&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(CommandOutcome)

inline constexpr std::size_t kTailLimit = 8192;
inline constexpr std::size_t kPendingLimit = 65536;

// The last bytes of output; `truncated` once bytes were dropped from the front.
class TailBuffer {
 public:
  explicit TailBuffer(std::size_t limit = kTailLimit) : limit_(limit) {}
  void push(std::string_view bytes);
  // Lossy UTF-8; a truncated tail starts at its first whole line behind the truncation marker;
  // no trailing white space.
  std::string render() const;
  bool truncated() const { return truncated_; }

 private:
  std::string bytes_;
  std::size_t limit_;
  bool truncated_ = false;
};

// Takes the longest decodable prefix out of `buffer` (an invalid sequence of known length goes with
// it, as U+FFFD); a trailing incomplete character stays for the next call.
std::string take_utf8(std::string& buffer);

// Where each chunk a reader thread reads goes. Each sink has its own mutex; reader threads that
// outlive a run keep the sinks alive through their shared hold.
struct OutputSinks {
  std::mutex tail_mutex;  // guards tail
  TailBuffer tail;
  std::mutex log_mutex;  // guards log_fd
  int log_fd = -1;       // owned; closed when the sinks go
  std::mutex pending_mutex;  // guards pending
  std::optional<std::string> pending;  // present only when someone watches live output
  void push(std::string_view bytes);
  ~OutputSinks();
};

// A reader thread with the flag it raises when it has finished.
struct Reader {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};
// Waits up to 2 s for the readers, joining the finished; true when none is left. The rest are
// detached and read on until their stream closes.
bool drain_readers(std::vector<Reader>& readers);

using OutputCallback = std::function<void(std::string_view chunk)>;
using StopFlag = std::shared_ptr<std::atomic<bool>>;
// The terminal's input side, handed over once the command runs; the receiver owns the descriptor.
using InputCallback = std::function<void(int input_fd)>;

// The command line through "/bin/sh" "-c" in `cwd`, input from the empty device, output on two
// pipes, in a process group of its own, with the login shell's environment and then `env`.
// `log_fd` (taken over) receives every byte printed. Never fails: the outcome says what happened.
CommandOutcome run_shell_command_job(const std::filesystem::path& cwd, const std::string& command,
                                     std::chrono::nanoseconds deadline, const EnvPairs& env,
                                     std::optional<int> log_fd, OutputCallback on_output, StopFlag stop);

// The same in a 40 × 120 terminal (TERM and COLORTERM set) for commands that want one; `on_input`
// receives the terminal's input writer once the command runs.
CommandOutcome run_shell_command_pty(const std::filesystem::path& cwd, const std::string& command,
                                     std::chrono::nanoseconds deadline, const EnvPairs& env,
                                     std::optional<int> log_fd, InputCallback on_input, OutputCallback on_output,
                                     StopFlag stop);

// The job form with no environment additions and no log file.
CommandOutcome run_shell_command_watched(const std::filesystem::path& cwd, const std::string& command,
                                         std::chrono::nanoseconds deadline, OutputCallback on_output,
                                         StopFlag stop);

}  // namespace calvorine_machine::checks
