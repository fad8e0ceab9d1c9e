/*
 * Launches programs with posix_spawn and gives each child a thread that blocks in waitpid, then
 * sets the child's done flag under mu_. running reports the children whose flag is still unset,
 * and stop_all polls it between SIGTERM and SIGKILL before joining the threads.
 */
#include "shell/children.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <expected>

extern char** environ;

namespace calvorine_lib::shell {

std::optional<std::string> find_program(const std::string& name) {
  if (name.empty()) return std::nullopt;
  // A name with a slash is taken as a path and PATH is not searched, as a shell does.
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), X_OK) == 0) return name;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    // An empty PATH entry means the current directory: "/bin::/usr/bin" tries /bin, then ".", then
    // /usr/bin.
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Children::~Children() { stop_all(); }

std::expected<pid_t, std::string> Children::spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(std::string("no program given"));
  const auto program = find_program(argv[0]);
  if (!program) return std::unexpected(argv[0] + " is not installed");

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers borrow the strings of argv, which outlive the spawn call; the null pushed last
  // ends the list.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  // The server's sockets are not close-on-exec; a child must not keep them.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  // A blocked signal mask and ignored signals survive exec. Without this reset a child could
  // inherit them and not react to the SIGTERM that stop_all sends.
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program->c_str(), &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) return std::unexpected(argv[0] + ": " + std::strerror(rc));

  auto child = std::make_unique<Child>();
  child->pid = pid;
  Child* raw = child.get();
  {
    // The lock is held until the reaper is assigned, so stop_all cannot take the child while its
    // thread member is still being set. A child that exits at once only makes its reaper wait for
    // mu_.
    std::lock_guard lock(mu_);
    children_.push_back(std::move(child));
    raw->reaper = std::thread([this, raw] {
      int status = 0;
      while (::waitpid(raw->pid, &status, 0) < 0 && errno == EINTR) {
      }
      std::lock_guard inner(mu_);
      raw->done = true;
    });
  }
  return pid;
}

std::vector<pid_t> Children::running() const {
  std::lock_guard lock(mu_);
  std::vector<pid_t> out;
  for (const auto& c : children_) {
    if (!c->done) out.push_back(c->pid);
  }
  return out;
}

void Children::stop_all(std::chrono::milliseconds grace) {
  for (pid_t pid : running()) ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (!running().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (pid_t pid : running()) ::kill(pid, SIGKILL);
  std::vector<std::unique_ptr<Child>> all;
  {
    // The list is emptied under the lock but joined outside it: a reaper needs mu_ to set done, so
    // joining while holding it would deadlock.
    std::lock_guard lock(mu_);
    all.swap(children_);
  }
  for (auto& c : all) {
    if (c->reaper.joinable()) c->reaper.join();
  }
}

}  // namespace calvorine_lib::shell
