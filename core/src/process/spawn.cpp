#include "process/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace calvorine_core::process {

namespace {

std::string os_error(const std::string& what, int err) { return what + ": " + std::strerror(err); }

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
    if (!later) out.push_back(key + "=" + value);
  }
  return out;
}

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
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

}  // namespace

Result<Output> run(const Command& command) {
  if (command.argv.empty()) return std::unexpected(RunError("no program to run"));
  const std::string& program = command.argv.front();

  Pipe out_pipe, err_pipe;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(RunError(os_error("could not start " + program, errno)));
  out_pipe.read = fds[0];
  out_pipe.write = fds[1];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(RunError(os_error("could not start " + program, errno)));
  err_pipe.read = fds[0];
  err_pipe.write = fds[1];

  SpawnAttrs spawn;
  posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&spawn.actions, out_pipe.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&spawn.actions, err_pipe.write, STDERR_FILENO);
  if (!command.cwd.empty()) posix_spawn_file_actions_addchdir_np(&spawn.actions, command.cwd.c_str());
  // Sockets the HTTP libraries accept are not close-on-exec; a child must not inherit them (it would
  // hold a page's or an agent's connection open after this process answered it).
  posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3);
  // A process group of its own, so a time-out also ends whatever the program started; default
  // signal handling and an empty mask whatever this process uses.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setflags(&spawn.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&spawn.attr, 0);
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
  if (rc != 0) return std::unexpected(RunError(os_error("could not start " + program, rc)));
  ::close(out_pipe.write);
  out_pipe.write = -1;
  ::close(err_pipe.write);
  err_pipe.write = -1;

  Output output;
  const auto deadline = std::chrono::steady_clock::now() + command.timeout;
  pollfd polled[2] = {{out_pipe.read, POLLIN, 0}, {err_pipe.read, POLLIN, 0}};
  int open_streams = 2;
  char buf[8192];
  while (open_streams > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      output.timed_out = true;
      break;
    }
    const int ready = ::poll(polled, 2, static_cast<int>(std::min<long long>(left.count(), 1'000'000)));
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
        append_capped(i == 0 ? output.out : output.err, buf, static_cast<std::size_t>(n), command.max_output);
        continue;
      }
      polled[i].fd = -1;  // end of stream (or a read error): stop watching it
      --open_streams;
    }
  }
  if (output.timed_out) ::kill(-pid, SIGKILL);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(RunError(os_error("could not wait for " + program, errno)));
  }
  if (WIFEXITED(status)) output.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) output.signal = WTERMSIG(status);
  return output;
}

}  // namespace calvorine_core::process
