// The in-app terminals' processes: the person's login shell in a pseudo-terminal, the one table of
// open terminals (`shells_mu`), each one's bounded output and reader thread, and the output kept of
// the last ended ones (`dead_mu`). Any thread; the opening runs the shell and blocks its caller,
// typing waits at most kInputWait; a terminal's sink runs on its reader thread.
//
// The room `machine/src/terminals` as a whole owns the in-app terminals' processes (namespace
// `terminals`): the person's login shell in a pseudo-terminal through the agent sessions' terminal
// code, the one table of open terminals, each one's reader thread and last 256 KiB of output, the
// output of the sixteen that ended last, typing with a bounded wait, size, the shell's working
// directory and closing, which ends every process of the shell's session (its jobs run in groups
// of their own) in the background; a terminal's output and end go to the sink its opener gave.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "store/error.h"

namespace calvorine_machine::terminals {

using calvorine_core::store::Result;

// The most output a terminal keeps; the oldest goes first.
inline constexpr std::size_t kOutputLimit = 262144;
// How many ended terminals keep their output for a late read.
inline constexpr std::size_t kKeptEnded = 16;
// How long typing waits for a shell that reads nothing before it gives up.
inline constexpr std::chrono::seconds kInputWait{5};

inline constexpr std::string_view kClosed = "that shell has closed";

// An open terminal as the page knows it: `cwd` is where it opened, not where its shell is now.
struct ShellHandle {
  std::string id;
  std::string cwd;
  std::string label;
  bool operator==(const ShellHandle&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ShellHandle)

// Where a terminal's output (as text, whole characters) and its end (the reason) go.
struct Sink {
  std::function<void(const std::string& id, std::string text)> output;
  std::function<void(const std::string& id, const std::string& reason)> exit;
};

// Starts the login shell in `dir` and enters it in the table; its output and its end go to `sink`.
Result<ShellHandle> open(const std::filesystem::path& dir, const std::string& label, std::uint16_t rows,
                         std::uint16_t cols, Sink sink);
// The terminal's kept output as text, open or ended; empty when it is neither.
std::string scrollback(const std::string& id);
// Writes the bytes unchanged into the terminal.
Result<void> send_input(const std::string& id, std::string_view bytes);
// Nothing for a terminal that is not open; a failed resize is dropped.
void resize(const std::string& id, std::uint16_t rows, std::uint16_t cols);
// Where the terminal's shell is now; none when it is not open.
std::optional<std::string> current_dir(const std::string& id);
// Every open terminal, by label and then id.
std::vector<ShellHandle> list();
// Forgets the terminal and its kept output at once; its shell and everything else of the shell's
// session are stopped in the background.
void close(const std::string& id);

}  // namespace calvorine_machine::terminals
