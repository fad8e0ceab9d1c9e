/*
 * Fetches and pushes through git, reads the time of the last fetch from FETCH_HEAD, and compares
 * or names remotes by the text of their URLs. The fetch with a limit starts git itself and polls
 * it, so that the caller can leave at the deadline while a detached thread ends the process. The
 * other git calls go through the shared runner. The URL functions work on text alone and run no
 * git.
 */
#include "git/remotes.h"

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <limits>
#include <thread>

#include "git/repository_command.h"
#include "git/small_reads.h"
#include "process/spawn.h"
#include "util/text.h"

namespace calvorine_machine::git {

namespace fs = std::filesystem;
namespace process = calvorine_core::process;
using calvorine_core::util::trim;

namespace {

// Pushes talk to a remote that may stall; a person is waiting, so they are bounded.
constexpr auto kPushLimit = std::chrono::minutes(10);

// Gives milliseconds since the epoch: 1700 s and 250,000,000 ns make 1,700,250. A relative folder
// is taken from dir, because git may print the common folder as just ".git".
std::optional<std::int64_t> fetch_time(const std::string& dir, const std::string& git_folder) {
  fs::path folder(git_folder);
  if (folder.is_relative()) folder = fs::path(dir) / folder;
  struct stat st {};
  if (::stat((folder / "FETCH_HEAD").c_str(), &st) != 0) return std::nullopt;
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  const auto secs = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  // Keeps the multiplication by 1000 and the added milliseconds from overflowing.
  if (secs > std::numeric_limits<std::int64_t>::max() / 1000 - 1) return std::nullopt;
  return secs * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

GitOptions pushing() {
  GitOptions options;
  options.network = true;
  options.timeout = kPushLimit;
  return options;
}

}  // namespace

bool fetch_remotes(const std::string& dir) {
  GitOptions options;
  options.network = true;
  return git_with(dir, {"fetch", "--all", "--prune", "--quiet"}, options).has_value();
}

bool fetch_remotes_within(const std::string& dir, std::chrono::nanoseconds limit, const FetchTiming& timing) {
  process::Command cmd = repository_command("git");
  cmd.argv.insert(cmd.argv.end(), {"-C", dir, "fetch", "--all", "--prune", "--quiet"});
  // Without this git could ask for credentials on the terminal and sit there until the deadline.
  cmd.env = {{"GIT_TERMINAL_PROMPT", "0"}};
  cmd.new_group = true;
  cmd.capture = false;
  auto started = process::Child::start(cmd);
  if (!started) return false;
  auto child = std::make_unique<process::Child>(std::move(*started));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The outer value is missing when the wait itself failed, the inner one while git still runs.
    auto done = child->try_wait();
    if (!done) return false;
    if (*done) return (*done)->exit_code == 0;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(timing.poll);
  }
  // The child moves into the thread so the caller need not wait out the grace period; grace is
  // copied because timing may be gone by then.
  std::thread([child = std::move(child), grace = timing.grace]() mutable {
    (void)child->signal(SIGTERM);
    auto ended = child->wait_for(grace);
    if (ended && *ended) return;
    (void)child->signal(SIGKILL);
    child.reset();  // kills what is left and reaps it
  }).detach();
  return false;
}

void fetch_all_within(const std::vector<std::string>& dirs, std::chrono::nanoseconds limit, const FetchTiming& timing) {
  std::vector<std::thread> threads;
  threads.reserve(dirs.size());
  // The captured references hold because every thread is joined before the return. The fetches run
  // side by side, so the waits overlap instead of adding up.
  for (const auto& dir : dirs) threads.emplace_back([&dir, limit, &timing] { (void)fetch_remotes_within(dir, limit, timing); });
  for (auto& t : threads) t.join();
}

// A linked worktree can have its own FETCH_HEAD besides the common one, so the later of the two
// counts; with no time from its own, the common one decides.
std::optional<std::int64_t> last_fetch_at(const std::string& dir) {
  if (auto own = git_indexed(dir, {"rev-parse", "--absolute-git-dir"})) {
    if (auto t1 = fetch_time(dir, *own)) {
      if (auto common = git_indexed(dir, {"rev-parse", "--git-common-dir"})) {
        if (auto t2 = fetch_time(dir, *common)) return std::max(*t1, *t2);
      }
      return t1;
    }
  }
  auto common = git_indexed(dir, {"rev-parse", "--git-common-dir"});
  if (!common) return std::nullopt;
  return fetch_time(dir, *common);
}

std::string normalized_remote(std::string_view url) {
  std::string s = trim(url);
  if (const auto scheme = s.find("://"); scheme != std::string::npos) s.erase(0, scheme + 3);
  if (const auto at = s.find('@'); at != std::string::npos) s.erase(0, at + 1);
  if (const auto colon = s.find(':'); colon != std::string::npos) s[colon] = '/';
  while (s.ends_with('/')) s.pop_back();
  if (s.size() >= 4 && s.ends_with(".git")) s.resize(s.size() - 4);
  while (s.ends_with('/')) s.pop_back();
  return calvorine_core::util::lower_full(s);
}

bool same_remote(std::string_view a, std::string_view b) { return normalized_remote(a) == normalized_remote(b); }

std::optional<std::string> remote_repo_name(std::string_view url) {
  std::string s = trim(url);
  while (s.ends_with('/')) s.pop_back();
  std::string last;
  std::size_t start = 0;
  while (start <= s.size()) {
    // Splitting at colons too lets "host:app.git" give "app". Case is kept, unlike in
    // normalized_remote.
    const auto end = std::min(s.find_first_of("/:", start), s.size());
    if (end > start) last = s.substr(start, end - start);
    start = end + 1;
  }
  if (last.empty()) return std::nullopt;
  if (last.ends_with(".git")) {
    if (last == ".git") return std::nullopt;
    last.resize(last.size() - 4);
  }
  return last;
}

Result<void> push_branch(const std::string& dir, const std::string& branch) {
  CV_TRY_VOID(refuse_bad_branch(branch));
  CV_TRY_VOID(git_with(dir, {"push", "-u", "origin", branch}, pushing()));
  return {};
}

// The remote's ref may differ from the local name: "work" with "refs/heads/topic" is pushed as
// "work:refs/heads/topic". Unlike push_branch, this asks git to set no upstream.
Result<void> push_tracked(const std::string& dir, const std::string& branch, const std::string& remote,
                          const std::string& remote_ref) {
  CV_TRY_VOID(refuse_bad_branch(branch));
  CV_TRY_VOID(plain_word(remote, "remote name"));
  CV_TRY_VOID(git_with(dir, {"push", "--quiet", remote, branch + ":" + remote_ref}, pushing()));
  return {};
}

}  // namespace calvorine_machine::git
