/*
 * Runs a command through /bin/sh, on pipes or on a terminal, and returns how it ended with the
 * tail of its output. Reader threads push the output into shared sinks (tail, log and pending live
 * text, each under its own mutex). Meanwhile the calling thread polls for exit, stop or deadline
 * and hands the pending text to the callback. Once the command has ended, the readers are drained,
 * the last text is flushed and the tail is rendered, in that order. The log descriptor passed in
 * is owned here: early returns close it, otherwise the sinks do.
 */
#include "checks/shell.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "agent/cloud_review.h"
#include "agent/session/pty.h"
#include "discovery/discovery.h"
#include "git/names.h"
#include "json/record.h"
#include "process_groups/process_group.h"
#include "process/spawn.h"
#include "util/text.h"
#include "util/utf8.h"

namespace calvorine_core::json {
using calvorine_machine::checks::CommandOutcome;
template <>
constexpr auto record<CommandOutcome> = record_def(
    "CommandOutcome", field("exitCode", &CommandOutcome::exit_code), field("timedOut", &CommandOutcome::timed_out),
    field("stopped", &CommandOutcome::stopped), field("durationMs", &CommandOutcome::duration_ms),
    field("outputTail", &CommandOutcome::output_tail));
}  // namespace calvorine_core::json

namespace calvorine_machine::checks {

CALVORINE_JSON_RECORD_IMPL(CommandOutcome)

namespace {

namespace process = calvorine_core::process;
namespace pty = calvorine_machine::agent::session;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTruncated = "\u2026 (earlier output truncated)\n";
constexpr std::string_view kLingering =
    "(the command left something running that still holds its output; the run is recorded as ended, because it has)";
// The wait loops sleep this long between checks, so an exit, a stop or a passed deadline may be
// noticed about 100 ms late, plus any time spent in the output callback.
constexpr auto kPoll = std::chrono::milliseconds(100);
// A piped job's reads, and the pipe it asks for: a command printing fast is copied in few large
// pieces, with few switches between it and its reader, rather than in 4 KiB steps.
constexpr std::size_t kPipeRead = 256 * 1024;
constexpr int kPipeBytes = 1024 * 1024;
// How long a reap may take after the kill signal; the child is gone long before.
constexpr auto kReapBound = std::chrono::milliseconds(std::chrono::hours(24));

bool is_space(char c) { return std::string_view(" \t\r\n\v\f").find(c) != std::string_view::npos; }

void add_note(std::string& text, std::string_view note) {
  if (!text.empty()) text += '\n';
  text += note;
}

std::uint64_t elapsed_ms(Clock::time_point started) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
}

// The system's words behind the spawn's "could not start /bin/sh: " lead-in.
std::string start_error(std::string why) {
  // Dropping the lead-in keeps the message from saying "could not start" twice; a text without it
  // is kept whole.
  if (constexpr std::string_view kPrefix = "could not start /bin/sh: "; why.starts_with(kPrefix)) {
    why.erase(0, kPrefix.size());
  }
  return "could not start the command: " + why;
}

// This process's environment is the child's base; the login shell's comes over it, then the
// extras (a later name wins inside the spawn).
EnvPairs command_env(const EnvPairs& extra, bool terminal) {
  EnvPairs env = calvorine_machine::discovery::login_shell_env();
  if (terminal) {
    // Placed after the login shell's variables, so these win over them, but before the caller's
    // extras, which can still override both.
    env.emplace_back("TERM", "xterm-256color");
    env.emplace_back("COLORTERM", "truecolor");
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::string deadline_note(std::chrono::nanoseconds deadline, bool terminal) {
  // The cast rounds down to whole seconds, so a deadline of 1500 ms is reported as 1s.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(deadline).count();
  std::string note = "(killed after " + std::to_string(secs) + "s: the command outlived its deadline";
  if (terminal) note += " \u2014 an interactive command waiting for an answer nobody gave ends this way";
  return note + ")";
}

// The live-output side of a run: only the runner's thread calls it.
struct Live {
  std::shared_ptr<OutputSinks> sinks;
  OutputCallback callback;
  bool cap_chunk = true;  // the job form hands over at most the last 8192 bytes per flush

  void flush() const {
    if (!callback) return;
    std::string text;
    {
      // The lock covers only the taking of the text. The callback runs after it is released, so a
      // slow callback does not hold up the readers in OutputSinks::push.
      std::lock_guard lock(sinks->pending_mutex);
      if (!sinks->pending) return;
      text = take_utf8(*sinks->pending);
    }
    if (cap_chunk && text.size() > kTailLimit) {
      // The cut moves forward past UTF-8 continuation bytes so that the text starts on a whole
      // character. With 9000 bytes and a limit of 8192 it starts at 808, and moves on to 810 if
      // bytes 808 and 809 are continuations. What is cut here still went to the tail and the log.
      std::size_t cut = text.size() - kTailLimit;
      while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
      text.erase(0, cut);
    }
    if (!text.empty()) callback(text);
  }
};

std::shared_ptr<OutputSinks> make_sinks(std::optional<int>& log_fd, bool live) {
  auto sinks = std::make_shared<OutputSinks>();
  // Taking the descriptor out of the caller's optional makes a later close_log do nothing, so it
  // cannot be closed twice.
  if (log_fd) sinks->log_fd = *std::exchange(log_fd, std::nullopt);
  // Pending text is collected only when someone listens; otherwise it stays unset and push skips
  // it.
  if (live) sinks->pending.emplace();
  return sinks;
}

void close_log(std::optional<int>& log_fd) {
  if (log_fd) ::close(*std::exchange(log_fd, std::nullopt));
}

// Reads `fd` (owned) into the sinks until its end or an error.
Reader start_reader(int fd, std::shared_ptr<OutputSinks> sinks, std::size_t chunk, bool terminal) {
  Reader r;
  r.done = std::make_shared<std::atomic<bool>>(false);
  // The thread holds its own reference to the sinks and the `done` flag and captures nothing by
  // reference, because drain_readers may detach it and let it outlive the run.
  r.thread = std::thread([fd, sinks = std::move(sinks), done = r.done, chunk, terminal] {
    std::vector<char> buffer(chunk);
    while (true) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n > 0) {
        sinks->push(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // On a terminal these errors mean no data yet, so the read is tried again after a short
      // sleep. Other errors end the reading, such as the EIO that Linux gives once the other side
      // of the terminal is closed.
      if (n < 0 && terminal && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      break;
    }
    ::close(fd);
    // Set as the thread's last step, so a join made after seeing it hardly waits.
    done->store(true);
  });
  return r;
}

CommandOutcome finish(CommandOutcome outcome, Clock::time_point started, std::vector<Reader>& readers,
                      const Live& live, std::chrono::nanoseconds deadline, bool terminal) {
  const bool drained = drain_readers(readers);
  // Hands over what the readers pushed after the last poll; flushing before the drain would miss
  // it.
  live.flush();
  {
    // Still needed after the drain, since a detached reader may go on pushing into the tail.
    std::lock_guard lock(live.sinks->tail_mutex);
    outcome.output_tail = live.sinks->tail.render();
  }
  if (outcome.timed_out) add_note(outcome.output_tail, deadline_note(deadline, terminal));
  if (outcome.stopped) add_note(outcome.output_tail, "(stopped)");
  if (!drained) add_note(outcome.output_tail, kLingering);
  // Taken last, so the duration includes the drain, which may wait up to about 2 seconds.
  outcome.duration_ms = elapsed_ms(started);
  return outcome;
}

// Why a run should end now: the stop flag first, then the deadline.
enum class End { none, stop, deadline };
End should_end(const StopFlag& stop, Clock::time_point deadline_at) {
  // A null stop flag means that the run cannot be stopped from outside. When both reasons hold in
  // the same check, the run is recorded as stopped and not as timed out.
  if (stop && stop->load()) return End::stop;
  if (Clock::now() >= deadline_at) return End::deadline;
  return End::none;
}

// The deadline is compared with the time the clock has left before it is added, because adding
// first could overflow and give a moment in the past.
Clock::time_point deadline_from(Clock::time_point started, std::chrono::nanoseconds deadline) {
  // A deadline beyond what the clock can hold is no deadline.
  if (deadline > std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::time_point::max() - started)) {
    return Clock::time_point::max();
  }
  return started + std::chrono::duration_cast<Clock::duration>(deadline);
}

void mark(CommandOutcome& outcome, End end) {
  outcome.stopped = end == End::stop;
  outcome.timed_out = end == End::deadline;
}

}  // namespace

void TailBuffer::push(std::string_view bytes) {
  // Once bytes have been dropped the flag stays set, so render keeps announcing the truncation.
  if (calvorine_core::util::append_tail(bytes_, bytes, limit_)) truncated_ = true;
}

std::string TailBuffer::render() const {
  std::string text = calvorine_machine::git::lossy_utf8(bytes_);
  if (truncated_) {
    // The first line left after a cut may have lost its beginning, so it goes: "lo\nworld" becomes
    // the notice followed by "world". Without a newline the fragment is all there is, and it is
    // kept.
    if (const auto nl = text.find('\n'); nl != std::string::npos) text.erase(0, nl + 1);
    text.insert(0, kTruncated);
  }
  while (!text.empty() && is_space(text.back())) text.pop_back();
  return text;
}

// Moves the complete characters out of `buffer` and leaves an unfinished last one in it. For "a"
// followed by E2 82 it returns "a" and keeps the two bytes; when the next read adds AC, the
// following call returns the euro sign.
std::string take_utf8(std::string& buffer) {
  std::size_t i = 0;
  std::string out;
  while (i < buffer.size()) {
    const std::size_t n = calvorine_core::util::utf8_sequence_at(buffer, i);
    if (n > 0) {
      i += n;
      continue;
    }
    // A character cut short at the end waits for its remaining bytes.
    const auto c = static_cast<unsigned char>(buffer[i]);
    // The first byte tells how long the character should be: E2 gives 3, while a stray
    // continuation byte gives 1 and is never waited for.
    const std::size_t want = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
    bool prefix_of_valid = want > 1 && i + want > buffer.size();
    for (std::size_t k = i + 1; prefix_of_valid && k < buffer.size(); ++k) {
      prefix_of_valid = (static_cast<unsigned char>(buffer[k]) & 0xC0) == 0x80;
    }
    if (prefix_of_valid) break;
    // An invalid sequence goes out as one replacement character.
    out.append(buffer, 0, i);
    out += "\uFFFD";
    // Only the one byte is dropped and the scan starts again at the next, so valid text after it
    // survives: E2 41 yields a replacement character and then "A".
    buffer.erase(0, i + 1);
    i = 0;
  }
  out.append(buffer, 0, i);
  buffer.erase(0, i);
  return out;
}

void OutputSinks::push(std::string_view bytes) {
  {
    std::lock_guard lock(tail_mutex);
    tail.push(bytes);
  }
  {
    std::lock_guard lock(log_mutex);
    std::size_t written = 0;
    // A write may accept only part of the bytes: if 4 of 10 are taken, the next turn writes the
    // other 6. A negative descriptor means there is no log.
    while (log_fd >= 0 && written < bytes.size()) {
      const ssize_t n = ::write(log_fd, bytes.data() + written, bytes.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // a log that cannot be written is not the command's failure
      written += static_cast<std::size_t>(n);
    }
  }
  std::lock_guard lock(pending_mutex);
  if (!pending) return;
  // Bounds the memory used while the callback is slow: beyond the limit the oldest pending text is
  // lost to the live view, but not to the log.
  calvorine_core::util::append_tail(*pending, bytes, kPendingLimit);
}

OutputSinks::~OutputSinks() {
  // Runs when the last holder lets go, which may be a detached reader, so the log is not closed
  // while a reader can still write to it.
  if (log_fd >= 0) ::close(log_fd);
}

// Joins the readers that have finished and waits about 2 seconds in all for the rest. After "sleep
// 60 & exit 0" the shell is gone at once, but the sleep still holds the pipe open, so the result
// is false and the run gets the lingering note.
bool drain_readers(std::vector<Reader>& readers) {
  const auto until = Clock::now() + std::chrono::seconds(2);
  while (true) {
    for (auto it = readers.begin(); it != readers.end();) {
      if (!it->done->load()) {
        ++it;
        continue;
      }
      it->thread.join();
      it = readers.erase(it);
    }
    if (readers.empty()) return true;
    if (Clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Destroying a joinable std::thread ends the whole process, so the remaining readers are
  // detached before the list is cleared. Each still closes its own descriptor when its input ends.
  for (Reader& r : readers) r.thread.detach();
  readers.clear();
  return false;
}

CommandOutcome run_shell_command_job(const std::filesystem::path& cwd, const std::string& command,
                                     std::chrono::nanoseconds deadline, const EnvPairs& env,
                                     std::optional<int> log_fd, OutputCallback on_output, StopFlag stop) {
  const auto started = Clock::now();
  CommandOutcome outcome;
  if (auto refusal = calvorine_machine::agent::cloud_review::refusal_in(cwd)) {
    close_log(log_fd);
    outcome.output_tail = std::move(*refusal);
    return outcome;
  }
  process::Command cmd;
  cmd.argv = {"/bin/sh", "-c", command};
  cmd.cwd = cwd.string();
  cmd.env = command_env(env, false);
  cmd.stdin_mode = process::Stdin::null;
  // The child leads its own process group, which lets kill_group reach by its pid the processes
  // the command started as well.
  cmd.new_group = true;
  cmd.stderr_mode = process::Stderr::pipe;
  auto child = process::Child::start(cmd);
  if (!child) {
    close_log(log_fd);
    outcome.output_tail = start_error(child.error().message());
    outcome.duration_ms = elapsed_ms(started);
    return outcome;
  }
  // Braced initialisers run from left to right, so make_sinks sees whether a callback exists
  // before `on_output` is moved from. Swapping the two would lose the live output.
  const Live live{make_sinks(log_fd, static_cast<bool>(on_output)), std::move(on_output), true};
  std::vector<Reader> readers;
  // Both descriptors are released from the child object because each reader thread closes its own.
  // With two pipes and two threads, the order between standard output and standard error is only
  // approximate.
  for (const int fd : {child->release_stdout(), child->release_stderr()}) {
    // Best effort: past the system's limit the pipe keeps its size.
    (void)::fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
    readers.push_back(start_reader(fd, live.sinks, kPipeRead, false));
  }
  const auto deadline_at = deadline_from(started, deadline);
  while (true) {
    auto exited = child->try_wait();
    if (!exited) {
      (void)child->wait_for(kReapBound);
      break;
    }
    // Exit is checked before stop and deadline, so a command that has already ended keeps its exit
    // code even if its deadline passed during the sleep.
    if (*exited) {
      outcome.exit_code = (*exited)->exit_code;
      break;
    }
    if (const End end = should_end(stop, deadline_at); end != End::none) {
      mark(outcome, end);
      // The group is killed before the child is reaped, while its pid cannot yet have been given
      // to another process. The exit code stays unset for a run ended this way.
      calvorine_machine::process::kill_group(static_cast<std::uint32_t>(child->pid()));
      (void)child->signal(SIGKILL);
      (void)child->wait_for(kReapBound);
      break;
    }
    live.flush();
    std::this_thread::sleep_for(kPoll);
  }
  return finish(std::move(outcome), started, readers, live, deadline, false);
}

CommandOutcome run_shell_command_pty(const std::filesystem::path& cwd, const std::string& command,
                                     std::chrono::nanoseconds deadline, const EnvPairs& env,
                                     std::optional<int> log_fd, InputCallback on_input, OutputCallback on_output,
                                     StopFlag stop) {
  const auto started = Clock::now();
  CommandOutcome outcome;
  // Used only before make_sinks takes the log descriptor, so closing the log here is still this
  // function's task.
  auto fail = [&](std::string text) {
    close_log(log_fd);
    outcome.output_tail = std::move(text);
    outcome.duration_ms = elapsed_ms(started);
    return outcome;
  };
  if (auto refusal = calvorine_machine::agent::cloud_review::refusal_in(cwd)) return fail(std::move(*refusal));
  auto opened = pty::Pty::open(40, 120);
  if (!opened) return fail("could not open a terminal to run in: " + opened.error());
  auto& [terminal, subordinate] = *opened;
  auto pid = pty::Pty::spawn(pty::PtyCommand{"/bin/sh", {"-c", command}, command_env(env, true), cwd.string()},
                             std::move(subordinate));
  if (!pid) return fail("could not start the command: " + pid.error());
  pty::PtyChild child(*pid);
  // From here on the shell is already running, so a setup failure must also kill its group and
  // reap it before returning.
  auto abandon = [&](std::string text) {
    calvorine_machine::process::kill_group(static_cast<std::uint32_t>(*pid));
    child.wait();
    return fail(std::move(text));
  };
  auto reader_fd = terminal.clone_fd();
  if (!reader_fd) return abandon("could not read the command's terminal: " + reader_fd.error());
  auto input_fd = terminal.clone_fd();
  if (!input_fd) return abandon("could not open the command's terminal for input: " + input_fd.error());
  // With the cap off, terminal text goes to the callback whole, bounded only by the limit on
  // pending text.
  const Live live{make_sinks(log_fd, static_cast<bool>(on_output)), std::move(on_output), false};
  std::vector<Reader> readers;
  // The reader owns its descriptor from here on.
  readers.push_back(start_reader(::dup(reader_fd->get()), live.sinks, 8192, true));
  reader_fd->reset();
  // The callback gets a descriptor of its own that is not closed here, so whoever receives it must
  // close it.
  if (on_input) on_input(::dup(input_fd->get()));
  input_fd->reset();
  const auto deadline_at = deadline_from(started, deadline);
  while (true) {
    if (auto exited = child.try_wait()) {
      outcome.exit_code = exited->exit_code;
      break;
    }
    if (const End end = should_end(stop, deadline_at); end != End::none) {
      mark(outcome, end);
      // As in the piped form, the group goes first and the child is reaped last, leaving the exit
      // code unset.
      calvorine_machine::process::kill_group(static_cast<std::uint32_t>(*pid));
      child.kill();
      child.wait();
      break;
    }
    live.flush();
    std::this_thread::sleep_for(kPoll);
  }
  // The controlling side stays open until the readers are done, so the terminal reads to its end.
  return finish(std::move(outcome), started, readers, live, deadline, true);
}

CommandOutcome run_shell_command_watched(const std::filesystem::path& cwd, const std::string& command,
                                         std::chrono::nanoseconds deadline, OutputCallback on_output,
                                         StopFlag stop) {
  // The piped form without extra variables or a log, so the callback sees at most the last 8192
  // bytes per flush.
  return run_shell_command_job(cwd, command, deadline, {}, std::nullopt, std::move(on_output), std::move(stop));
}

}  // namespace calvorine_machine::checks
