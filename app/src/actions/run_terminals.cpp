/*
 * Lets windows type into, resize and read back interactive runs while they last. A run is entered
 * with its terminal's descriptor and a shared Scrollback, which its output fills, and is removed
 * when its command ends. Where both locks are needed, the table's is taken before the buffer's.
 */
#include "actions/run_terminals.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <system_error>

#include "agent/session/pty.h"
#include "text/utf8.h"
#include "util/text.h"

namespace calvorine_lib::actions {

namespace {

struct RunTerminal {
  calvorine_machine::agent::session::UniqueFd input;
  std::shared_ptr<Scrollback> scrollback;
};

std::mutex terminals_mu;  // guards terminals()
// Allocated once and never freed, so threads still running while the process exits do not meet a
// destroyed table.
std::map<std::string, RunTerminal>& terminals() {
  static auto* table = new std::map<std::string, RunTerminal>();
  return *table;
}

}  // namespace

void Scrollback::push(std::string_view chunk) {
  // Takes only the buffer's lock, so output keeps flowing while send_input waits with the table
  // locked.
  std::lock_guard lock(mu);
  calvorine_core::util::append_tail(bytes, chunk, kScrollbackLimit);
}

namespace run_terminals {

void add(const std::string& run_id, int input_fd, std::shared_ptr<Scrollback> scrollback) {
  std::lock_guard lock(terminals_mu);
  terminals()[run_id] = RunTerminal{calvorine_machine::agent::session::UniqueFd(input_fd), std::move(scrollback)};
}

void remove(const std::string& run_id) {
  std::lock_guard lock(terminals_mu);
  terminals().erase(run_id);
}

}  // namespace run_terminals

std::string scrollback(const std::string& run_id) {
  std::lock_guard lock(terminals_mu);
  auto it = terminals().find(run_id);
  if (it == terminals().end()) return {};
  std::lock_guard buffer(it->second.scrollback->mu);
  // The buffer holds raw bytes, and trimming may cut a character in half at its start; converting
  // on reading turns such a remnant into U+FFFD.
  return calvorine_index::text::lossy_utf8(it->second.scrollback->bytes);
}

calvorine_core::store::Result<void> send_input(const std::string& run_id, const std::string& data) {
  // The table stays locked while writing: a run that ends meanwhile cannot close the descriptor
  // under the write. A command that reads nothing can hold this until its terminal buffer drains.
  std::lock_guard lock(terminals_mu);
  auto it = terminals().find(run_id);
  if (it == terminals().end()) {
    return std::unexpected(calvorine_core::store::StoreError::other(std::string(kNoTerminal)));
  }
  if (auto written = calvorine_machine::agent::session::write_all(it->second.input.get(), data); !written) {
    return std::unexpected(calvorine_core::store::StoreError::io(std::error_code(written.error(), std::generic_category())));
  }
  return {};
}

void resize_terminal(const std::string& run_id, std::uint16_t rows, std::uint16_t cols) {
  std::lock_guard lock(terminals_mu);
  auto it = terminals().find(run_id);
  if (it == terminals().end()) return;
  winsize ws{};
  ws.ws_row = rows;
  ws.ws_col = cols;
  (void)::ioctl(it->second.input.get(), TIOCSWINSZ, &ws);
}

}  // namespace calvorine_lib::actions
