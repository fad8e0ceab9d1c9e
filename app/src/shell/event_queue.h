// The events waiting to go out on one page's event stream, in order, with a live terminal's output
// that piles up while the page reads slowly joined into fewer, larger events.
// Not synchronised: its stream guards it with its own mutex (Stream::mu in http_shell.cpp).
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "json/value.h"

namespace calvorine_lib::shell {

// What one stream still has to send. A "session://output" event whose payload is exactly
// {"data", "taskId"} joins the output queued just before it when that is the same task's and
// nothing else came between: the page gets the same bytes in the same order, in fewer events.
class EventQueue {
 public:
  // The most output one joined event carries; more starts a new one.
  static constexpr std::size_t kMostJoined = 64 * 1024;

  void push(std::string_view event, const calvorine_core::json::Value& payload);
  // A message already framed for the stream (never joined).
  void push_framed(std::string message);
  bool empty() const { return queue_.empty(); }
  // Everything queued, framed, in order; the queue is left empty.
  std::string take();

 private:
  struct Entry {
    std::string framed;  // a whole message, or empty for terminal output
    std::string task;
    std::string data;
  };
  std::deque<Entry> queue_;
};

// One Server-Sent Events message: `data: {"event":…,"payload":…}` and a blank line.
std::string sse_message(std::string_view event, const calvorine_core::json::Value& payload);

}  // namespace calvorine_lib::shell
