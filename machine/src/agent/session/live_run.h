// The record in which interactive sessions, headless runs and conversation turns describe their
// live processes, the shared millisecond clock, and the terminal output helpers. Any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace calvorine_machine::agent::session {

// One live agent process as the Agents page sees it.
struct LiveRun {
  std::string key;
  std::string kind;
  std::optional<std::string> session_id;
  std::optional<std::uint32_t> pid;
  std::uint64_t started_at = 0;
  bool operator==(const LiveRun&) const = default;
};

// Milliseconds since the Unix epoch; 0 when the clock stands before it.
std::uint64_t now_ms();

// The process-wide source of interactive session generations, 1 at start, shared by every manager.
std::atomic<std::uint64_t>& next_generation();

// The most a session keeps of its output, and how far past the cut a line start is looked for.
inline constexpr std::size_t kOutputCap = 262'144;
inline constexpr std::size_t kLineSearch = 32'768;

// Appends `chunk` and, past the cap, drops the oldest bytes so that the rest starts at a line
// start when a line feed lies within the search window after the cut, else exactly at the cut.
void append_output(std::string& buffer, std::string_view chunk);

// The same bounded output without moving the kept bytes on every append: the dropped front is
// only skipped, and squeezed out once it has grown past the cap. Guarded by its owner's mutex.
class OutputTail {
 public:
  void append(std::string_view chunk);
  std::string_view view() const { return std::string_view(data_).substr(start_); }

 private:
  std::string data_;
  std::size_t start_ = 0;
};

// True when `bytes` is well-formed UTF-8 (so it can be handed on as it is).
bool valid_utf8(std::string_view bytes);

// How many leading bytes of `pending` can be handed on: all but an incomplete multi-byte UTF-8
// character at the very end (at most three bytes).
std::size_t complete_utf8_prefix(std::string_view pending);

}  // namespace calvorine_machine::agent::session
