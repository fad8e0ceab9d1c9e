// The events waiting to go out on one page's event stream, in order, with a live terminal's output
// that piles up while the page reads slowly joined into fewer, larger events, and thinned to the
// session's own kept tail once more of it waits than the page could usefully draw.
// Not synchronised: its stream guards it with its own mutex (Stream::mu in http_shell.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <string>
#include <string_view>

#include "json/value.h"

namespace calvorine_lib::shell {

// What one stream still has to send. A "session://output" event whose payload is exactly
// {"data", "taskId"} joins the output queued just before it when that is the same task's and
// nothing else came between: the page gets the same bytes in the same order, in fewer events.
// When more than kWindow bytes of one task's output wait, its oldest waiting output is dropped
// down to the last kOutputCap bytes (the same tail the session itself keeps, starting at a line
// start as the session's does), and the first event kept says in "gap" how many bytes of that
// task were dropped before it: the page then clears the terminal and draws the tail. Nothing
// kept changes its place.
class EventQueue {
 public:
  // The most output one joined event carries; more starts a new one.
  static constexpr std::size_t kMostJoined = 64 * 1024;
  // The most of one task's output that may wait before its oldest is dropped.
  static constexpr std::size_t kWindow = 1024 * 1024;

  void push(std::string_view event, const calvorine_core::json::Value& payload);
  // A message already framed for the stream (never joined).
  void push_framed(std::string message);
  bool empty() const { return queue_.empty(); }
  // The queued messages, framed, in order, from the front until at least `most` bytes of them
  // (always at least one); the rest stays queued, where it can still be thinned.
  std::string take(std::size_t most = std::numeric_limits<std::size_t>::max());
  // The bytes of terminal output dropped so far (for the stream's diagnostics).
  std::uint64_t thinned() const { return thinned_; }

 private:
  struct Entry {
    std::string framed;  // a whole message, or empty for terminal output
    std::string task;
    std::string data;
    std::uint64_t gap = 0;  // output of the task dropped just before this event
  };
  void thin(const std::string& task);

  std::deque<Entry> queue_;
  std::map<std::string, std::size_t, std::less<>> waiting_;  // per task, the bytes of its queued output
  std::uint64_t thinned_ = 0;
};

// One Server-Sent Events message: `data: {"event":…,"payload":…}` and a blank line.
std::string sse_message(std::string_view event, const calvorine_core::json::Value& payload);
// The same with the payload already written as JSON text (one line: the writer escapes line feeds).
std::string sse_message_text(std::string_view event, std::string_view payload);

}  // namespace calvorine_lib::shell
