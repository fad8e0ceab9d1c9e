// Helpers of the tests that need a desktop of their own: a private session bus (dbus-daemon) and a
// private X display (Xvfb), each started from its argument list and ended with its `Child`.
// Test thread only.
#pragma once

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "process/spawn.h"

namespace calvorine_test {

// A program that prints one line on standard output once it is ready, and that line. It is asked
// to end (SIGTERM) before it is killed, so that a daemon removes what it made: a bus killed at
// once leaves its socket file in /tmp.
struct ReadyChild {
  std::optional<calvorine_core::process::Child> child;
  std::string line;  // without its newline
  std::string why;   // empty when it started

  ReadyChild() = default;
  ReadyChild(ReadyChild&& other) noexcept
      : child(std::exchange(other.child, std::nullopt)), line(std::move(other.line)), why(std::move(other.why)) {}
  ReadyChild& operator=(ReadyChild&& other) noexcept {
    end();
    if (other.child) child.emplace(std::move(*other.child));
    other.child.reset();
    line = std::move(other.line);
    why = std::move(other.why);
    return *this;
  }
  ~ReadyChild() { end(); }

  // Asks the program to end, waits a while for it, then kills and reaps what is left.
  void end() {
    if (!child) return;
    if (child->signal(SIGTERM)) (void)child->wait_for(std::chrono::seconds(5));
    child.reset();
  }
};

// Starts `argv` and waits up to `bound` for the first line it prints; `package` names what to
// install when the program is missing.
inline ReadyChild start_with_ready_line(const std::vector<std::string>& argv, const std::string& package,
                                        std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  namespace process = calvorine_core::process;
  ReadyChild out;
  process::Command c;
  c.argv = argv;
  c.stderr_mode = process::Stderr::null;
  auto started = process::Child::start(c);
  if (!started) {
    out.why = argv.front() + " did not start: " + started.error().message() + " (Debian package " + package + ")";
    return out;
  }
  out.child.emplace(std::move(*started));
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out.child->stdout_fd(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(out.child->stdout_fd(), buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (text.find('\n') == std::string::npos) {
    out.why = argv.front() + " printed nothing in time";
    return out;
  }
  out.line = text.substr(0, text.find('\n'));
  return out;
}

// A session bus of the test's own; `line` is its address.
inline ReadyChild start_session_bus() {
  return start_with_ready_line({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, "dbus");
}

// An X display of the test's own on the first free number; `line` is that number.
inline ReadyChild start_x_display() {
  return start_with_ready_line({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"}, "xvfb");
}

}  // namespace calvorine_test
