/*
 * Obtains a quota reading either from what the driver finds at rest or by running the program and
 * reading its output line by line. probe_quota looks up the program and the driver's probe, then
 * hands both to probe_with. There the calling thread reads the pipes while a second thread kills
 * the program if the limit passes first. The driver interprets each parsed line, and the last
 * reading it recognises is the answer.
 */
#include "harness/quota_run.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include "discovery/discovery.h"
#include "harness/preflight.h"
#include "json/codec.h"
#include "process/spawn.h"
#include "util/text.h"

namespace calvorine_machine::harness {

namespace json = calvorine_core::json;
namespace process = calvorine_core::process;
using calvorine_core::store::Result;
using calvorine_core::store::StoreError;

std::optional<quota::Quota> free_quota(const Harness& harness, const RunConfig& run, std::int64_t now_ms) {
  if (!harness.cli_path()) return std::nullopt;
  // Readings at rest come from the program's default home only.
  if (run.home) return std::nullopt;
  return harness.quota_at_rest(now_ms);
}

Result<quota::Quota> probe_quota(const Harness& harness, const RunConfig& run, std::int64_t now_ms) {
  const auto program = harness.cli_path();
  if (!program) return std::unexpected(StoreError::other(not_found_message(harness)));
  const auto probe = harness.quota_probe();
  if (!probe) {
    return std::unexpected(
        StoreError::other(std::string(harness.display_name()) + " has no way to report its quota on request."));
  }
  return probe_with(harness, *program, *probe, run, now_ms, kProbeLimit);
}

Result<quota::Quota> probe_with(const Harness& harness, const std::filesystem::path& program,
                                const quota::QuotaProbe& probe, const RunConfig& run, std::int64_t now_ms,
                                std::chrono::milliseconds limit) {
  process::Command cmd;
  cmd.argv.push_back(program.string());
  cmd.argv.insert(cmd.argv.end(), probe.args.begin(), probe.args.end());
  std::error_code ec;
  // If no temporary directory can be found this does not throw; the path, and so cwd, is then
  // empty.
  cmd.cwd = std::filesystem::temp_directory_path(ec).string();
  cmd.stdin_mode = probe.stdin_text ? process::Stdin::pipe : process::Stdin::null;
  cmd.env = discovery::login_shell_env();
  // Appended after the login shell's variables, so the program reports on the account in the
  // configuration's home.
  for (auto& pair : config_env(harness, run)) cmd.env.push_back(std::move(pair));
  // Its own process group, so a grandchild holding the pipe open is ended with it.
  cmd.new_group = true;
  auto started = process::Child::start(cmd);
  if (!started) {
    const int code = started.error().code();
    return std::unexpected(StoreError::other("Couldn't run " + std::string(harness.cli_name()) + ": " +
                                             (code != 0 ? std::generic_category().message(code)
                                                        : started.error().message())));
  }
  process::Child& child = *started;
  if (child.stdout_fd() < 0) return std::unexpected(StoreError::other("the probe produced no output stream"));
  // A write error is the program's business: it ends, and its output tells the rest.
  if (probe.stdin_text) (void)child.write_stdin(*probe.stdin_text);
  if (!probe.done) child.close_stdin();

  std::mutex mu;  // guards `child` between the reader and the watchdog, and `finished`
  std::condition_variable cv;
  bool finished = false;
  // The poll below has no timeout of its own, so this thread is what bounds the reading. Killing
  // the program closes its end of the pipes, which ends the loop. The predicate also covers a
  // finish that happens before the wait begins.
  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    if (cv.wait_for(lock, limit, [&] { return finished; })) return;
    (void)child.signal(SIGKILL);
  });

  std::optional<quota::Quota> reading;
  bool refused = false;
  std::string pending;
  auto take_line = [&](std::string_view raw) {
    const std::string line = calvorine_core::util::trim(raw);
    auto parsed = json::from_text<json::Value>(line);
    // Lines that are not JSON, such as banners or blank lines, are skipped and do not end the
    // probe.
    if (!parsed) return;
    if (probe.refused && probe.refused(*parsed)) refused = true;
    // Each new reading replaces the one before, so a program that reports in steps is judged by
    // its latest line.
    if (auto q = harness.read_quota(*parsed, now_ms)) reading = std::move(*q);
    // The stdin_fd check keeps a later line that also satisfies done from closing the input again.
    if (probe.done && child.stdin_fd() >= 0 && probe.done(*parsed)) child.close_stdin();
  };
  int out_fd = child.stdout_fd();
  int err_fd = child.stderr_fd();
  char buf[8192];
  while (out_fd >= 0) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    const int n = ::poll(fds, err_fd >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    // Hang-up and error are included so that read is called and reports the end of the stream.
    // Setting err_fd to -1 then takes it out of the poll, which would otherwise wake at once on
    // every pass; it closes nothing.
    if (err_fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      // Standard error is not looked at, only drained so the program never blocks on it.
      const ssize_t got = ::read(err_fd, buf, sizeof buf);
      if (got <= 0 && !(got < 0 && errno == EINTR)) err_fd = -1;
    }
    // Only standard error woke the poll, and reading standard output now could block.
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t got = ::read(out_fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(buf, static_cast<std::size_t>(got));
    std::size_t start = 0;
    // A read may end in the middle of a line, so only complete lines are taken and the rest waits.
    // With "a\nb\nc", lines a and b are taken, start ends at 4, and "c" stays in pending.
    for (std::size_t nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n', start)) {
      take_line(std::string_view(pending).substr(start, nl - start));
      start = nl + 1;
    }
    pending.erase(0, start);
  }
  // The last line may have arrived without a newline.
  if (!pending.empty()) take_line(pending);
  child.close_stdin();
  {
    // Set under the mutex so the watchdog cannot miss it between testing the flag and going to
    // sleep. The thread uses this function's locals by reference, so it must be joined before they
    // go; after the join only this thread touches child.
    std::lock_guard lock(mu);
    finished = true;
  }
  cv.notify_all();
  watchdog.join();
  (void)child.wait_for(std::chrono::milliseconds(5'000));

  // A reading counts even if the program was then killed or exited with an error; a refusal
  // matters only when there is none.
  if (reading) {
    reading->source = quota::QuotaSource::Probe;
    return *reading;
  }
  if (probe.refused && refused) return std::unexpected(StoreError::other(std::string(probe.refusal)));
  return std::unexpected(StoreError::other(std::string(harness.display_name()) +
                                           " ran but never said what was left \u2014 it may be signed out, or on an "
                                           "account with no subscription limits."));
}

}  // namespace calvorine_machine::harness
