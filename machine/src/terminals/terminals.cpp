#include "terminals/terminals.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "agent/session/live_run.h"
#include "agent/session/pty.h"
#include "discovery/discovery.h"
#include "domain/event.h"
#include "json/record.h"
#include "json/value.h"
#include "text/utf8.h"
#include "util/text.h"

namespace calvorine_core::json {
using calvorine_machine::terminals::ShellHandle;
template <>
constexpr auto record<ShellHandle> = record_def("ShellHandle", field("id", &ShellHandle::id),
                                                field("cwd", &ShellHandle::cwd), field("label", &ShellHandle::label));
}  // namespace calvorine_core::json

namespace calvorine_machine::terminals {

CALVORINE_JSON_RECORD_IMPL(ShellHandle)

namespace {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;
namespace session = calvorine_machine::agent::session;
using calvorine_core::store::StoreError;

// A terminal's output, shared by its record and its reader, which goes on after the record left.
struct Output {
  std::mutex mu;  // guards bytes
  std::string bytes;
  void push(std::string_view piece) {
    std::lock_guard lock(mu);
    calvorine_core::util::append_tail(bytes, piece, kOutputLimit);
  }
  std::string copy() {
    std::lock_guard lock(mu);
    return bytes;
  }
};

// The input side: one write at a time per terminal, so typing into one never waits for another.
struct Writer {
  std::mutex mu;  // guards writes to fd
  session::UniqueFd fd;
};

struct Terminal {
  std::string cwd;
  std::string label;
  std::optional<std::uint32_t> pid;
  std::shared_ptr<Writer> writer;
  session::Pty pty;  // kept for resizing; dropping it closes the controlling side
  std::shared_ptr<Output> output;
};

std::mutex shells_mu;  // guards shells(); taken before an Output's or dead_mu, never after
std::map<std::string, Terminal>& shells() {
  static auto* table = new std::map<std::string, Terminal>();
  return *table;
}

std::mutex dead_mu;  // guards dead()
// Oldest first; an id at most once.
std::deque<std::pair<std::string, std::string>>& dead() {
  static auto* queue = new std::deque<std::pair<std::string, std::string>>();
  return *queue;
}

void keep_dead(const std::string& id, std::string bytes) {
  std::lock_guard lock(dead_mu);
  auto& q = dead();
  std::erase_if(q, [&](const auto& kept) { return kept.first == id; });
  q.emplace_back(id, std::move(bytes));
  while (q.size() > kKeptEnded) q.pop_front();
}

std::string lossy(std::string_view bytes) { return calvorine_index::text::lossy_utf8(bytes); }

StoreError refusal(std::string text) { return StoreError::other(std::move(text)); }

// The login environment's SHELL first, even blank (then /bin/sh): it is what the person's own
// terminal would start, whatever this program was started with.
std::string shell_program(const calvorine_machine::discovery::EnvPairs& login) {
  std::optional<std::string> chosen;
  for (const auto& [name, value] : login) {
    if (name != "SHELL") continue;
    chosen = value;
    break;
  }
  if (!chosen) {
    const char* own = std::getenv("SHELL");
    if (own != nullptr && calvorine_index::text::valid_utf8(own)) chosen = own;
  }
  if (!chosen || calvorine_core::util::trim(*chosen).empty()) return "/bin/sh";
  return *chosen;
}

// Ends a shell that started when the rest of the opening failed, so no stray shell is left.
void stop_started(pid_t pid) {
  session::PtyChild child(pid);
  child.kill();
  (void)child.wait();
}

// Reads the terminal to its end, then files its output and tells the sink; owns the child's reaping.
void read_terminal(std::shared_ptr<const Sink> sink, std::string id, session::UniqueFd fd,
                   std::shared_ptr<Output> output, pid_t pid) {
  std::string carry;
  char buf[8192];
  std::string reason = "exited";
  for (;;) {
    // The descriptor is non-blocking for the writers' sake (they share it), so the wait is here.
    pollfd ready{fd.get(), POLLIN, 0};
    (void)::poll(&ready, 1, -1);
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      const int err = errno;
      if (err == EAGAIN || err == ETIMEDOUT) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (err == EINTR) continue;
      // Once the shell and everything holding its terminal are gone, Linux reports EIO on the
      // controlling side: that is the end of the output, not a broken terminal.
      if (err == EIO) break;
      reason = "terminal disconnected: " + std::string(std::strerror(err));
      break;
    }
    if (n == 0) break;
    carry.append(buf, static_cast<std::size_t>(n));
    // A character split between reads waits whole for the next one.
    const std::size_t cut = session::complete_utf8_prefix(carry);
    if (cut == 0) continue;
    const std::string_view piece(carry.data(), cut);
    output->push(piece);
    if (sink->output) sink->output(id, lossy(piece));
    carry.erase(0, cut);
  }
  session::PtyChild(pid).wait();
  {
    // Filed under the table's lock, so a read of the scrollback finds it in one place or the other.
    std::lock_guard lock(shells_mu);
    if (auto it = shells().find(id); it != shells().end()) {
      keep_dead(id, it->second.output->copy());
      shells().erase(it);
    }
  }
  if (sink->exit) sink->exit(id, reason);
}

// Writes all of `bytes`, waiting for a full input queue to drain until the deadline.
Result<void> write_until(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN) return std::unexpected(StoreError::io(std::error_code(err, std::generic_category())));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(StoreError::io(std::error_code(EAGAIN, std::generic_category())));
    pollfd room{fd, POLLOUT, 0};
    (void)::poll(&room, 1, static_cast<int>(left.count()));
  }
  return {};
}

std::uint16_t at_least_one(std::uint16_t n) { return std::max<std::uint16_t>(n, 1); }

}  // namespace

Result<ShellHandle> open(const fs::path& dir, const std::string& label, std::uint16_t rows, std::uint16_t cols,
                         Sink sink) {
  const auto login = calvorine_machine::discovery::login_shell_env();
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(refusal(dir.string() + " is not on this machine"));

  auto pair = session::Pty::open(at_least_one(rows), at_least_one(cols));
  if (!pair) return std::unexpected(refusal("could not open a terminal: " + pair.error()));
  auto [pty, subordinate] = std::move(*pair);

  session::PtyCommand command{shell_program(login), {"-l"}, login, dir.string()};
  command.env.emplace_back("TERM", "xterm-256color");
  command.env.emplace_back("COLORTERM", "truecolor");
  auto pid = session::Pty::spawn(command, std::move(subordinate));
  if (!pid) return std::unexpected(refusal("could not start a shell: " + pid.error()));

  auto reader = pty.clone_fd();
  if (!reader) {
    stop_started(*pid);
    return std::unexpected(refusal("could not read the shell: " + reader.error()));
  }
  auto writer = pty.clone_fd();
  if (!writer) {
    stop_started(*pid);
    return std::unexpected(refusal("could not type into the shell: " + writer.error()));
  }
  // One open file under all three descriptors: non-blocking for all, so a shell that reads no
  // input cannot hold a typist (the main loop) longer than kInputWait.
  if (const int flags = ::fcntl(writer->get(), F_GETFL); flags >= 0) {
    (void)::fcntl(writer->get(), F_SETFL, flags | O_NONBLOCK);
  }

  const std::string id = calvorine_core::domain::Event::new_id();
  const std::string cwd = lossy(dir.string());
  auto output = std::make_shared<Output>();
  auto input = std::make_shared<Writer>();
  input->fd = std::move(*writer);
  {
    std::lock_guard lock(shells_mu);
    shells().emplace(id, Terminal{cwd, label, static_cast<std::uint32_t>(*pid), std::move(input), std::move(pty), output});
  }
  try {
    std::thread(read_terminal, std::make_shared<const Sink>(std::move(sink)), id, std::move(*reader), std::move(output),
                *pid)
        .detach();
  } catch (const std::system_error& e) {
    {
      std::lock_guard lock(shells_mu);
      shells().erase(id);
    }
    stop_started(*pid);
    return std::unexpected(refusal(std::string("could not read the shell: ") + e.what()));
  }
  return ShellHandle{id, cwd, label};
}

std::string scrollback(const std::string& id) {
  {
    std::lock_guard lock(shells_mu);
    if (auto it = shells().find(id); it != shells().end()) return lossy(it->second.output->copy());
  }
  std::lock_guard lock(dead_mu);
  for (const auto& [kept_id, bytes] : dead()) {
    if (kept_id == id) return lossy(bytes);
  }
  return {};
}

Result<void> send_input(const std::string& id, std::string_view bytes) {
  std::shared_ptr<Writer> writer;
  {
    std::lock_guard lock(shells_mu);
    auto it = shells().find(id);
    if (it == shells().end()) return std::unexpected(refusal(std::string(kClosed)));
    writer = it->second.writer;
  }
  const auto deadline = std::chrono::steady_clock::now() + kInputWait;
  std::lock_guard lock(writer->mu);
  return write_until(writer->fd.get(), bytes, deadline);
}

void resize(const std::string& id, std::uint16_t rows, std::uint16_t cols) {
  std::lock_guard lock(shells_mu);
  auto it = shells().find(id);
  if (it == shells().end()) return;
  (void)it->second.pty.resize(at_least_one(rows), at_least_one(cols));
}

std::optional<std::string> current_dir(const std::string& id) {
  std::optional<std::uint32_t> pid;
  std::string cwd;
  {
    std::lock_guard lock(shells_mu);
    auto it = shells().find(id);
    if (it == shells().end()) return std::nullopt;
    pid = it->second.pid;
    cwd = it->second.cwd;
  }
  if (!pid) return cwd;
  // The process table's own record of the shell's working directory.
  std::error_code ec;
  const fs::path now = fs::read_symlink("/proc/" + std::to_string(*pid) + "/cwd", ec);
  if (ec || now.empty() || !fs::is_directory(now, ec)) return cwd;
  return lossy(now.string());
}

std::vector<ShellHandle> list() {
  std::vector<ShellHandle> out;
  {
    std::lock_guard lock(shells_mu);
    out.reserve(shells().size());
    for (const auto& [id, t] : shells()) out.push_back(ShellHandle{id, t.cwd, t.label});
  }
  std::ranges::stable_sort(out, [](const ShellHandle& a, const ShellHandle& b) {
    return a.label != b.label ? a.label < b.label : a.id < b.id;
  });
  return out;
}

void close(const std::string& id) {
  std::optional<Terminal> closed;
  {
    std::lock_guard lock(shells_mu);
    if (auto node = shells().extract(id)) closed = std::move(node.mapped());
  }
  {
    std::lock_guard lock(dead_mu);
    std::erase_if(dead(), [&](const auto& kept) { return kept.first == id; });
  }
  if (!closed) return;
  const auto pid = closed->pid;
  // The shell's jobs run in groups of their own: the whole session ends, as an agent program's
  // does. The stop waits between its signals; the caller does not. The record goes with the
  // thread and is released after the stop.
  auto stop = [pid] {
    if (pid) session::PtyChild(static_cast<pid_t>(*pid)).kill();
  };
  try {
    std::thread([stop, t = std::move(*closed)] { stop(); }).detach();
  } catch (const std::system_error&) {
    stop();
  }
}

}  // namespace calvorine_machine::terminals
