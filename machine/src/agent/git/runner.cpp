#include "agent/git/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "agent/git/names.h"
#include "util/text.h"

extern char** environ;

namespace calvorine_machine::agent::git {

namespace {

struct Fd {
  int fd = -1;
  ~Fd() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct Spawn {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  Spawn() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~Spawn() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

StoreError os_error(int err) { return StoreError::io(std::error_code(err, std::generic_category())); }

struct Ran {
  int status = 0;
  std::string out;
  std::string err;
};

Result<Ran> run_git(const std::vector<std::string>& argv, const std::optional<std::string>& index_file) {
  int fds[2];
  Fd out_r, out_w, err_r, err_w;
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
  out_r.fd = fds[0];
  out_w.fd = fds[1];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
  err_r.fd = fds[0];
  err_w.fd = fds[1];

  Spawn spawn;
  posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&spawn.actions, out_w.fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&spawn.actions, err_w.fd, STDERR_FILENO);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setflags(&spawn.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setsigmask(&spawn.attr, &none);
  posix_spawnattr_setsigdefault(&spawn.attr, &all);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The application's environment unchanged, but for a private index given to this child only.
  std::vector<std::string> env_text;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (index_file && std::string_view(*e).starts_with("GIT_INDEX_FILE=")) continue;
    env_text.emplace_back(*e);
  }
  if (index_file) env_text.push_back("GIT_INDEX_FILE=" + *index_file);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "git", &spawn.actions, &spawn.attr, args.data(), envp.data());
  if (rc != 0) return std::unexpected(os_error(rc));
  out_w.close();
  err_w.close();

  Ran ran;
  pollfd polled[2] = {{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}};
  int open_streams = 2;
  char buf[8192];
  while (open_streams > 0) {
    if (::poll(polled, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (polled[i].fd < 0 || polled[i].revents == 0) continue;
      const ssize_t n = ::read(polled[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        (i == 0 ? ran.out : ran.err).append(buf, static_cast<std::size_t>(n));
        continue;
      }
      polled[i].fd = -1;
      --open_streams;
    }
  }
  while (::waitpid(pid, &ran.status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(os_error(errno));
  }
  return ran;
}

}  // namespace

Result<std::string> git_indexed(const std::string& dir, const std::vector<std::string>& args,
                                const std::optional<std::string>& index_file) {
  std::vector<std::string> argv{"git", "-C", dir};
  argv.insert(argv.end(), args.begin(), args.end());
  auto ran = run_git(argv, index_file);
  if (!ran) return std::unexpected(std::move(ran).error());
  if (WIFEXITED(ran->status) && WEXITSTATUS(ran->status) == 0) return calvorine_core::util::trim(lossy_utf8(ran->out));
  std::string words;
  for (const auto& a : args) words += (words.empty() ? "" : " ") + a;
  return std::unexpected(StoreError::other("git " + words + " failed: " + calvorine_core::util::trim(lossy_utf8(ran->err))));
}

std::optional<std::string> rev_parse(const std::string& dir, const std::string& revision) {
  // A revision git could read as an option names nothing here.
  if (revision.empty() || revision.front() == '-') return std::nullopt;
  auto out = git_indexed(dir, {"rev-parse", "--verify", "--quiet", revision + "^{commit}"});
  if (!out || out->empty()) return std::nullopt;
  return std::move(*out);
}

std::optional<std::string> resolve_rev(const std::string& dir, const std::string& name) {
  if (rev_parse(dir, name)) return name;
  const std::string remote = "origin/" + name;
  if (rev_parse(dir, remote)) return remote;
  return std::nullopt;
}

}  // namespace calvorine_machine::agent::git
