// The terminals of interactive action runs, by run id: the input side of each run's terminal and
// the bounded scrollback its output fills. Any thread: the table has its own mutex
// (`terminals_mu` in the .cpp), each scrollback another, taken inside it or alone, never around I/O waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "store/error.h"

namespace calvorine_lib::actions {

// The most output an interactive run keeps for a window that opens late.
inline constexpr std::size_t kScrollbackLimit = 262144;

inline constexpr std::string_view kNoTerminal =
    "that run has no terminal \u2014 it has finished, or it is not an interactive action";

// Output bytes shared between a run's output callback and its terminal entry.
struct Scrollback {
  std::mutex mu;  // guards bytes
  std::string bytes;
  // Appends and keeps only the newest kScrollbackLimit bytes.
  void push(std::string_view chunk);
};

namespace run_terminals {
// The run's terminal is live: `input_fd` (taken over) is the terminal's input side, through which
// it is also resized.
void add(const std::string& run_id, int input_fd, std::shared_ptr<Scrollback> scrollback);
// The run's command ended; its input side closes.
void remove(const std::string& run_id);
}  // namespace run_terminals

// The run's scrollback as text (invalid UTF-8 as U+FFFD); empty when it has no terminal.
std::string scrollback(const std::string& run_id);
// Writes the data to the run's terminal exactly as given.
calvorine_core::store::Result<void> send_input(const std::string& run_id, const std::string& data);
// Resizes the run's terminal; nothing when it has none or the resize fails.
void resize_terminal(const std::string& run_id, std::uint16_t rows, std::uint16_t cols);

}  // namespace calvorine_lib::actions
