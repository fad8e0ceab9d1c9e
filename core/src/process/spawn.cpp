#include "process/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

extern char** environ;

namespace calvorine_core::process {

namespace {

using Clock = std::chrono::steady_clock;

RunError os_error(const std::string& what, int err) { return RunError(what + ": " + std::strerror(err), err); }

// The environment of this process with the additions applied (an addition replaces a variable of its name).
std::vector<std::string> child_environment(const Command& command) {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    const std::string_view name = entry.substr(0, eq);
    bool replaced = false;
    for (const auto& [key, value] : command.env) replaced = replaced || key == name;
    for (const auto& key : command.unset) replaced = replaced || key == name;
    if (!replaced) out.emplace_back(entry);
  }
  // A name given twice takes its later value, as layered environments (project, configuration,
  // guard) expect: a child reads the first copy, so only one may reach it.
  for (std::size_t i = 0; i < command.env.size(); ++i) {
    const auto& [key, value] = command.env[i];
    bool later = false;
    for (std::size_t j = i + 1; j < command.env.size() && !later; ++j) later = command.env[j].first == key;
    bool unset = false;
    for (const auto& name : command.unset) unset = unset || name == key;
    if (!later && !unset) out.push_back(key + "=" + value);
  }
  return out;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    close_fd(read);
    close_fd(write);
  }
};

struct SpawnAttrs {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnAttrs() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnAttrs() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

void append_capped(std::string& to, const char* data, std::size_t n, std::size_t cap) {
  if (to.size() >= cap) return;
  to.append(data, std::min(n, cap - to.size()));
}

ExitStatus decode(int status) {
  ExitStatus s;
  if (WIFEXITED(status)) s.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) s.signal = WTERMSIG(status);
  return s;
}

// A write to a pipe whose reader has gone must fail with EPIPE, not end this process: SIGPIPE is
// blocked on this thread for the write and a signal it raised is taken back before unblocking.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t n) {
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  const ssize_t written = ::write(fd, data, n);
  const int saved = errno;
  // A write that got part of its bytes through before the reader went answers that count and
  // raises SIGPIPE all the same, so what is pending decides, not the answer.
  sigemptyset(&pending);
  ::sigpending(&pending);
  if (!was_pending && sigismember(&pending, SIGPIPE) == 1) {
    const timespec zero{0, 0};
    while (::sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return written;
}

// The children with a group of their own that are not reaped yet, by id: what the exit still has
// to end. `mutex` is held across each reap of one of them, so a group is never signalled once its
// leader's id is free for another process to take.
struct LiveGroups {
  std::mutex mutex;
  std::set<pid_t> pids;  // guarded by mutex
};

LiveGroups& live_groups() {
  static auto* groups = new LiveGroups();  // children may be reaped while statics go
  return *groups;
}

void forget_group(pid_t pid) {
  auto& live = live_groups();
  std::lock_guard lock(live.mutex);
  live.pids.erase(pid);
}

bool any_live_group() {
  auto& live = live_groups();
  std::lock_guard lock(live.mutex);
  return !live.pids.empty();
}

std::size_t signal_live_groups(int sig) {
  auto& live = live_groups();
  std::lock_guard lock(live.mutex);
  for (const pid_t pid : live.pids) (void)::kill(-pid, sig);
  return live.pids.size();
}

bool wait_until_no_live_group(std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  for (;;) {
    if (!any_live_group()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::size_t end_all_children(std::chrono::milliseconds grace) {
  const std::size_t signalled = signal_live_groups(SIGTERM);
  if (signalled == 0 || wait_until_no_live_group(grace)) return signalled;
  (void)signal_live_groups(SIGKILL);
  (void)wait_until_no_live_group(std::chrono::seconds(1));
  return signalled;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    if (fd < 0) return false;
    const ssize_t n = write_without_sigpipe(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool Child::write_stdin(std::string_view input) { return write_all(in_, input); }

Result<void> kill_group(pid_t group, int sig) {
  if (group <= 1) return std::unexpected(RunError("refusing to signal process group " + std::to_string(group)));
  if (::kill(-group, sig) != 0 && errno != ESRCH) return std::unexpected(os_error("could not signal process group " + std::to_string(group), errno));
  return {};
}

Result<Child> Child::start(const Command& command) {
  if (command.argv.empty()) return std::unexpected(RunError("no program to run"));
  const std::string& program = command.argv.front();
  const std::string what = "could not start " + program;

  Pipe in_pipe, out_pipe, err_pipe;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error(what, errno));
  out_pipe.read = fds[0];
  out_pipe.write = fds[1];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error(what, errno));
  err_pipe.read = fds[0];
  err_pipe.write = fds[1];
  if (command.stdin_mode == Stdin::pipe) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error(what, errno));
    in_pipe.read = fds[0];
    in_pipe.write = fds[1];
  }

  // posix_spawn runs nothing of ours between fork and exec, so the child only ever does what is
  // safe there: these file actions and the attributes below.
  SpawnAttrs spawn;
  switch (command.stdin_mode) {
    case Stdin::null:
      posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
      break;
    case Stdin::pipe:
      posix_spawn_file_actions_adddup2(&spawn.actions, in_pipe.read, STDIN_FILENO);
      break;
    case Stdin::closed:
      posix_spawn_file_actions_addclose(&spawn.actions, STDIN_FILENO);
      break;
  }
  if (command.capture) {
    posix_spawn_file_actions_adddup2(&spawn.actions, out_pipe.write, STDOUT_FILENO);
    switch (command.stderr_mode) {
      case Stderr::pipe:
        posix_spawn_file_actions_adddup2(&spawn.actions, err_pipe.write, STDERR_FILENO);
        break;
      case Stderr::null:
        posix_spawn_file_actions_addopen(&spawn.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        break;
      case Stderr::to_stdout:
        posix_spawn_file_actions_adddup2(&spawn.actions, out_pipe.write, STDERR_FILENO);
        break;
    }
  } else {
    posix_spawn_file_actions_addopen(&spawn.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&spawn.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (!command.cwd.empty()) posix_spawn_file_actions_addchdir_np(&spawn.actions, command.cwd.c_str());
  // Sockets the HTTP libraries accept are not close-on-exec; a child must not inherit them (it would
  // hold a page's or an agent's connection open after this process answered it).
  posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3);
  // Default handling of every signal (SIGPIPE included) and an empty mask, whatever this process uses.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (command.new_group) flags |= POSIX_SPAWN_SETPGROUP;
  posix_spawnattr_setflags(&spawn.attr, flags);
  if (command.new_group) posix_spawnattr_setpgroup(&spawn.attr, 0);
  posix_spawnattr_setsigmask(&spawn.attr, &none);
  posix_spawnattr_setsigdefault(&spawn.attr, &all);

  std::vector<char*> argv;
  for (const auto& a : command.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_text = child_environment(command);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &spawn.actions, &spawn.attr, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(os_error(what, rc));
  if (command.new_group) {
    auto& live = live_groups();
    std::lock_guard lock(live.mutex);
    live.pids.insert(pid);
  }

  Child child;
  child.pid_ = pid;
  child.own_group_ = command.new_group;
  child.program_ = program;
  if (command.capture) {
    child.out_ = std::exchange(out_pipe.read, -1);
    child.err_ = std::exchange(err_pipe.read, -1);
  }
  child.in_ = std::exchange(in_pipe.write, -1);
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      own_group_(other.own_group_),
      reaped_(std::exchange(other.reaped_, true)),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)),
      program_(std::move(other.program_)) {}

Child::~Child() {
  close_all();
  if (pid_ <= 0 || reaped_) return;
  (void)signal(SIGKILL);
  // Killed already: the sweep has nothing left to do for it.
  if (own_group_) forget_group(pid_);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

void Child::close_all() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
}

void Child::close_stdin() { close_fd(in_); }

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (reaped_) return std::unexpected(RunError(program_ + " was already waited for"));
  int status = 0;
  std::unique_lock live_lock(live_groups().mutex, std::defer_lock);
  if (own_group_) live_lock.lock();
  for (;;) {
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == 0) return std::optional<ExitStatus>();
    if (got == pid_) break;
    if (errno == EINTR) continue;
    // Not ours to wait for any more: nothing is left for the exit to end either.
    if (own_group_) live_groups().pids.erase(pid_);
    return std::unexpected(os_error("could not wait for " + program_, errno));
  }
  if (own_group_) live_groups().pids.erase(pid_);
  reaped_ = true;
  return std::optional<ExitStatus>(decode(status));
}

Result<std::optional<ExitStatus>> Child::wait_for(std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    auto done = try_wait();
    if (!done || *done) return done;
    const auto now = Clock::now();
    if (now >= deadline) return std::optional<ExitStatus>();
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(25));
  }
}

void Child::outlive_program() {
  if (own_group_ && !reaped_ && pid_ > 0) forget_group(pid_);
}

Result<void> Child::signal(int sig) {
  if (reaped_ || pid_ <= 0) return {};
  if (own_group_) return kill_group(pid_, sig);
  if (::kill(pid_, sig) != 0 && errno != ESRCH) return std::unexpected(os_error("could not signal " + program_, errno));
  return {};
}

Result<Output> Child::communicate(std::string_view input, std::chrono::milliseconds timeout, std::size_t max_output) {
  Output output;
  const auto deadline = Clock::now() + timeout;
  if (in_ >= 0) {
    if (input.empty()) {
      close_stdin();
    } else {
      ::fcntl(in_, F_SETFL, ::fcntl(in_, F_GETFL) | O_NONBLOCK);
    }
  }
  std::size_t sent = 0;
  pollfd polled[3] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}, {in_, POLLOUT, 0}};
  char buf[65536];
  auto open_fds = [&] { return (polled[0].fd >= 0) + (polled[1].fd >= 0) + (polled[2].fd >= 0); };
  while (open_fds() > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      output.timed_out = true;
      break;
    }
    const int ready = ::poll(polled, 3, static_cast<int>(std::min<long long>(left.count(), 1'000'000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      output.timed_out = true;  // cannot watch it any more: end it rather than wait blindly
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (polled[i].fd < 0 || polled[i].revents == 0) continue;
      const ssize_t n = ::read(polled[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        append_capped(i == 0 ? output.out : output.err, buf, static_cast<std::size_t>(n), max_output);
        continue;
      }
      polled[i].fd = -1;  // end of stream (or a read error): stop watching it
    }
    if (polled[2].fd >= 0 && polled[2].revents != 0) {
      const ssize_t n = write_without_sigpipe(in_, input.data() + sent, input.size() - sent);
      if (n > 0) sent += static_cast<std::size_t>(n);
      // Everything written, or the child stopped reading: its input ends here.
      if (sent >= input.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        close_stdin();
        polled[2].fd = -1;
      }
    }
  }
  close_all();
  if (!output.timed_out) {
    // The streams ended; a child that keeps running without them still gets only what is left.
    const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                               std::chrono::milliseconds(0));
    auto done = wait_for(left);
    if (!done) return std::unexpected(done.error());
    if (*done) {
      output.exit_code = (*done)->exit_code;
      output.signal = (*done)->signal;
      return output;
    }
    output.timed_out = true;
  }
  (void)signal(SIGKILL);
  if (own_group_) forget_group(pid_);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(os_error("could not wait for " + program_, errno));
  }
  reaped_ = true;
  const ExitStatus s = decode(status);
  output.exit_code = s.exit_code;
  output.signal = s.signal;
  return output;
}

Result<Output> run(const Command& command) {
  auto child = Child::start(command);
  if (!child) return std::unexpected(child.error());
  return child->communicate(command.stdin_mode == Stdin::pipe ? std::string_view(command.input) : std::string_view(),
                            command.timeout, command.max_output);
}

}  // namespace calvorine_core::process
