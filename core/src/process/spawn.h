// Runs programs from argument lists (never through a shell): started children with their pipes,
// bounded waits, process-group signals, `run`, which captures what a program prints, and ending
// at exit the children still running. Any thread; each call or `Child` owns its child process and
// pipes; the one shared table, of the groups not yet reaped, has its own mutex.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace calvorine_core::process {

// What the child's standard input is: the empty device (reads meet end of input), a pipe this
// process writes, or no descriptor at all.
enum class Stdin : std::uint8_t { null, pipe, closed };
enum class Stderr : std::uint8_t { pipe, null, to_stdout };

struct Command {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH when it has no slash
  std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing in) this process's environment; a later pair wins
  std::vector<std::string> unset;  // names taken out of this process's environment for the child
  std::string cwd;                                        // empty: this process's directory
  Stdin stdin_mode = Stdin::null;
  std::string input;  // `run` with Stdin::pipe writes this, then closes the pipe
  // A process group of its own (the child's id), so ending it also ends what it started. Off, the
  // child stays in this process's group and only the child itself is signalled.
  bool new_group = true;
  // Off, standard output and standard error go to the empty device: for children nobody reads.
  bool capture = true;
  // With `capture`: standard error to its own pipe, to the empty device (chatter nobody reads must
  // never block on a full pipe), or into standard output's pipe (a program that prints its answer there).
  Stderr stderr_mode = Stderr::pipe;
  std::chrono::milliseconds timeout{30'000};
  std::size_t max_output = 16 * 1024 * 1024;  // per stream; what comes after is dropped
};

// How a child ended: its exit code, or the signal that ended it.
struct ExitStatus {
  std::optional<int> exit_code;
  std::optional<int> signal;
  bool operator==(const ExitStatus&) const = default;
};

struct Output {
  std::optional<int> exit_code;  // absent when the program was ended by a signal
  std::optional<int> signal;
  bool timed_out = false;  // killed (with its process group) when the time-out passed
  std::string out;         // the bytes as printed; callers decode
  std::string err;
  bool success() const { return exit_code == 0 && !timed_out; }
};

// The program could not be started or watched ("could not start git: No such file or directory"),
// with the operating-system error number when there is one.
class RunError {
 public:
  explicit RunError(std::string message, int code = 0) : message_(std::move(message)), code_(code) {}
  const std::string& message() const { return message_; }
  std::string display() const { return message_; }
  int code() const { return code_; }

 private:
  std::string message_;
  int code_;
};

template <class T>
using Result = std::expected<T, RunError>;

// Sends `sig` to every process of the group `group` with kill(2) on the negative id. Ids of 1 or
// less are refused: kill(-1) would signal every process of the user, kill(0) this program's own group.
Result<void> kill_group(pid_t group, int sig);

// Ends every child started with a group of its own that is neither reaped nor let go
// (`Child::outlive_program`), whoever owns it: terminate to each group, up to `grace` for them to
// end, then kill to what is left, and up to one second more for their owners to reap them. For
// the program's exit, when a thread that still holds such a child will not outlive the process
// to end it. Answers how many groups were signalled.
std::size_t end_all_children(std::chrono::milliseconds grace);

// A started program. Its standard output and standard error are pipes this object reads; standard
// input is a pipe too when asked. Destroying a child that has not been waited for kills it (its group
// when it has one) and reaps it, so no child outlives its owner unwaited.
class Child {
 public:
  static Result<Child> start(const Command& command);
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  bool own_group() const { return own_group_; }
  int stdin_fd() const { return in_; }  // -1 unless Stdin::pipe and not yet closed
  int stdout_fd() const { return out_; }  // -1 when not captured
  int stderr_fd() const { return err_; }
  void close_stdin();
  // Hands a stream's pipe over to the caller, who then owns (and closes) it.
  int release_stdin() { return std::exchange(in_, -1); }
  int release_stdout() { return std::exchange(out_, -1); }
  int release_stderr() { return std::exchange(err_, -1); }
  // Writes all of `input` to the child's standard input (a pipe); false when the pipe is gone or
  // fails. A child that stopped reading never raises SIGPIPE in this process.
  bool write_stdin(std::string_view input);

  // Non-blocking: how the child ended, or none while it still runs.
  Result<std::optional<ExitStatus>> try_wait();
  // Waits at most `bound`; none when the child still runs then (it is left running).
  Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds bound);
  // Ends the child (its whole group when it has one) with `sig`.
  Result<void> signal(int sig);
  // The program's exit leaves this child running (one the person asked to open, not one that
  // works for the program).
  void outlive_program();
  // Writes `input` (then closes standard input) while reading both output streams to their end,
  // then waits for the exit, all within `timeout`; past it the child is killed and reaped and the
  // answer says it timed out. Neither stream can block the other.
  Result<Output> communicate(std::string_view input, std::chrono::milliseconds timeout, std::size_t max_output);

 private:
  Child() = default;
  void close_all();

  pid_t pid_ = -1;
  bool own_group_ = false;
  bool reaped_ = false;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string program_;
};

// Writes all of `data` to a descriptor this process holds (a released pipe); false when the write
// fails or the reader has gone, which never raises SIGPIPE in this process.
bool write_all(int fd, std::string_view data);

// Starts the command, writes its input, captures both streams and waits, within its time-out.
Result<Output> run(const Command& command);

}  // namespace calvorine_core::process
