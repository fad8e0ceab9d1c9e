#include "agent/session/pty.h"

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>
#include <thread>

#include "agent/session/proc_table.h"
#include "process/spawn.h"

extern char** environ;

namespace calvorine_machine::agent::session {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

std::string os_text(int err) { return std::strerror(err); }

PtyExit exit_of(int status) {
  PtyExit e;
  if (WIFEXITED(status)) e.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
  return e;
}

// The program's path: as given when it has a slash, else the first executable on PATH.
std::string locate(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    auto end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return program;
}

}  // namespace

void PtyChild::note(int status) { exit_ = exit_of(status); }

std::optional<PtyExit> PtyChild::try_wait() {
  std::lock_guard lock(mutex_);
  if (exit_) return exit_;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) note(status);
  else if (r < 0 && errno == ECHILD) exit_ = PtyExit{};
  return exit_;
}

PtyExit PtyChild::wait() {
  {
    std::lock_guard lock(mutex_);
    if (exit_) return *exit_;
  }
  // Waited without the lock so a kill can run meanwhile; whichever wait reaps records the status.
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  std::lock_guard lock(mutex_);
  if (!exit_) {
    if (r == pid_) note(status);
    else exit_ = PtyExit{};
  }
  return *exit_;
}

namespace {

// Every live descendant of `root` with its process group, from the process table. An agent's shell tool may start its
// commands in a session of their own, out of reach of the agent's process group.
std::vector<std::pair<pid_t, pid_t>> descendants(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const ProcEntry& e : read_process_table()) children.emplace(e.parent, e.pid);
  std::vector<std::pair<pid_t, pid_t>> out;
  std::vector<pid_t> todo{root};
  while (!todo.empty() && out.size() < 4096) {
    const pid_t at = todo.back();
    todo.pop_back();
    auto [first, last] = children.equal_range(at);
    for (auto it = first; it != last; ++it) {
      out.emplace_back(it->second, ::getpgid(it->second));
      todo.push_back(it->second);
    }
  }
  return out;
}

// Every process still running in the session `leader` leads, but the leader. An interactive shell
// puts each job in a group of its own, and a job's process whose parent has ended is nobody's
// descendant any more; all of them stay in the session.
std::vector<pid_t> session_members(pid_t leader) {
  std::vector<pid_t> out;
  for (const ProcEntry& e : read_process_table()) {
    if (e.session == leader && e.pid != leader && !e.ended) out.push_back(e.pid);
  }
  return out;
}

}  // namespace

bool PtyChild::was_killed() {
  std::lock_guard lock(mutex_);
  return killed_;
}

void PtyChild::kill() {
  {
    std::lock_guard lock(mutex_);
    if (exit_) return;
    killed_ = true;
  }
  // Taken before anything ends: once the agent is gone its children belong to init.
  const auto below = descendants(pid_);
  (void)calvorine_core::process::kill_group(pid_, SIGHUP);
  // The leader's exit is checked without reaping it: a zombie leader keeps the group's id
  // reserved, so the kill signal below cannot reach a stranger that got the id.
  auto ended = [this] {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
    return info.si_pid == pid_;
  };
  bool gone = ended();
  for (int i = 0; i < 4 && !gone; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gone = ended();
  }
  (void)calvorine_core::process::kill_group(pid_, SIGKILL);
  // Their groups too: a shell of theirs may have started more since the table was read.
  for (const auto& [p, group] : below) {
    if (group > 1 && group != pid_) (void)::kill(-group, SIGKILL);
    if (p > 1) (void)::kill(p, SIGKILL);
  }
  // Then the rest of the session, again while any is left: one may have started another meanwhile.
  for (int pass = 0; pass < 4 && pid_ > 1; ++pass) {
    const auto members = session_members(pid_);
    if (members.empty()) break;
    for (const pid_t p : members) (void)::kill(p, SIGKILL);
  }
}

std::expected<std::pair<Pty, UniqueFd>, std::string> Pty::open(std::uint16_t rows, std::uint16_t cols) {
  int master = -1;
  int subordinate = -1;
  winsize ws{};
  ws.ws_row = rows;
  ws.ws_col = cols;
  if (::openpty(&master, &subordinate, nullptr, nullptr, &ws) != 0) return std::unexpected(os_text(errno));
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(subordinate, F_SETFD, FD_CLOEXEC);
  Pty pty;
  pty.master_ = UniqueFd(master);
  return std::pair<Pty, UniqueFd>(std::move(pty), UniqueFd(subordinate));
}

std::expected<pid_t, std::string> Pty::spawn(const PtyCommand& command, UniqueFd subordinate) {
  std::map<std::string, std::string> env_map;
  std::vector<std::string> order;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name(kv.substr(0, eq));
    if (env_map.emplace(name, std::string(kv.substr(eq + 1))).second) order.push_back(name);
  }
  for (const auto& [name, value] : command.env) {
    if (env_map.insert_or_assign(name, value).second) order.push_back(name);
  }
  std::vector<std::string> env_text;
  env_text.reserve(order.size());
  for (const auto& name : order) env_text.push_back(name + "=" + env_map[name]);
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string path = locate(command.program);
  std::vector<std::string> argv_text;
  argv_text.push_back(command.program);
  for (const auto& a : command.args) argv_text.push_back(a);
  std::vector<char*> argv;
  for (auto& s : argv_text) argv.push_back(s.data());
  argv.push_back(nullptr);

  // The terminal is opened again by its path in the child: a session leader without a controlling
  // terminal takes the first terminal it opens without O_NOCTTY as its own.
  char tty[256];
  if (int err = ::ttyname_r(subordinate.get(), tty, sizeof tty); err != 0) return std::unexpected(os_text(err));

  // A vfork-style start: the child borrows this process's memory until it execs, so starting costs
  // nothing for the size of this process, and what fails in it (opening, chdir, exec) comes back as
  // posix_spawn's result, the child already reaped.
  posix_spawnattr_t attr;
  if (int err = ::posix_spawnattr_init(&attr); err != 0) return std::unexpected(os_text(err));
  posix_spawn_file_actions_t actions;
  if (int err = ::posix_spawn_file_actions_init(&actions); err != 0) {
    ::posix_spawnattr_destroy(&attr);
    return std::unexpected(os_text(err));
  }
  // Every bit, not sigfillset: that leaves out the C library's own signals, which the child would
  // then keep ignored into the program.
  sigset_t all;
  std::memset(&all, 0xff, sizeof all);
  sigset_t none;
  sigemptyset(&none);
  const char* cwd = command.cwd.empty() ? nullptr : command.cwd.c_str();
  int err = ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (err == 0) err = ::posix_spawnattr_setsigdefault(&attr, &all);
  if (err == 0) err = ::posix_spawnattr_setsigmask(&attr, &none);
  if (err == 0) err = ::posix_spawn_file_actions_addopen(&actions, 0, tty, O_RDWR, 0);
  if (err == 0) err = ::posix_spawn_file_actions_adddup2(&actions, 0, 1);
  if (err == 0) err = ::posix_spawn_file_actions_adddup2(&actions, 0, 2);
  if (err == 0 && cwd) err = ::posix_spawn_file_actions_addchdir_np(&actions, cwd);
  // Descriptors other threads opened without close-on-exec never reach the program.
  if (err == 0) err = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  if (err == 0) err = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  subordinate.reset();
  if (err != 0) return std::unexpected(os_text(err));
  return pid;
}

std::expected<UniqueFd, std::string> Pty::clone_fd() const {
  int fd = ::fcntl(master_.get(), F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return std::unexpected(os_text(errno));
  return UniqueFd(fd);
}

std::expected<void, std::string> Pty::resize(std::uint16_t rows, std::uint16_t cols) const {
  winsize ws{};
  ws.ws_row = rows;
  ws.ws_col = cols;
  if (::ioctl(master_.get(), TIOCSWINSZ, &ws) != 0) return std::unexpected(os_text(errno));
  return {};
}

std::expected<void, int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      return std::unexpected(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace calvorine_machine::agent::session
