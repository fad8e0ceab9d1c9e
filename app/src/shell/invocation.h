// One call of a named command from a page: its name, arguments, calling window and the answer
// channel that carries exactly one answer back. Move-only; it may travel to any thread, and the
// answer may be given from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "task_values/workflow.h"

namespace calvorine_lib::shell {

// The answer of one call: a JSON text, which is the result on success and the error value
// (usually a JSON string) on failure.
struct Answer {
  bool ok = true;
  std::string json;
  bool operator==(const Answer&) const = default;
};

// Where the one answer of a call lands. The shell keeps one handle and waits on it; the
// invocation holds the other. Thread-safe; one waiter.
class AnswerSlot {
 public:
  // Stores the answer unless one is there already; true when this one was stored.
  bool deliver(Answer answer);
  // The invocation let go of the call without answering.
  void released();
  // The dispatcher said whether the name was a command.
  void dispatched(bool handled);
  // Blocks until an answer was stored, or the invocation was released without one and the
  // dispatcher has returned. No answer and not handled: the name was no command. The answer is
  // handed over, so this is called once.
  struct Outcome {
    std::optional<Answer> answer;
    bool handled = false;
  };
  Outcome wait();
  bool answered() const;

 private:
  // One word carries the whole state, so waiting is a futex on it and no lock is taken.
  static constexpr std::uint32_t kClaimed = 1u << 0;     // a deliver() won; the answer follows
  static constexpr std::uint32_t kAnswered = 1u << 1;    // answer_ is written
  static constexpr std::uint32_t kReleased = 1u << 2;
  static constexpr std::uint32_t kDispatched = 1u << 3;
  static constexpr std::uint32_t kHandled = 1u << 4;
  static constexpr std::uint32_t kWaiting = 1u << 5;     // the waiter sleeps on the word
  static bool settled(std::uint32_t s) {
    return (s & kAnswered) != 0 || ((s & kClaimed) == 0 && (s & kReleased) != 0 && (s & kDispatched) != 0);
  }
  void set(std::uint32_t bits);

  std::atomic<std::uint32_t> state_{0};
  std::optional<Answer> answer_;
};

class Invocation {
 public:
  Invocation(std::string command, calvorine_core::domain::CommandArgs args, std::string window,
             std::shared_ptr<AnswerSlot> slot);
  Invocation(Invocation&&) noexcept = default;
  Invocation& operator=(Invocation&&) noexcept = default;
  Invocation(const Invocation&) = delete;
  Invocation& operator=(const Invocation&) = delete;
  // Releasing an unanswered invocation tells the slot, so the shell never waits forever.
  ~Invocation();

  const std::string& command() const { return command_; }
  const calvorine_core::domain::CommandArgs& args() const { return args_; }
  // The arguments' JSON text as the page sent it; empty when they came as a value. For the readers
  // that must see what a value cannot hold, such as a member given twice.
  const std::string& args_text() const { return args_text_; }
  void keep_args_text(std::string text) { args_text_ = std::move(text); }
  // The label of the window whose page made the call.
  const std::string& window() const { return window_; }

  // Answers once; later answers are dropped (false).
  bool resolve(std::string json);
  // Answers the error value: a JSON string of the text.
  bool reject(std::string_view text);
  bool reject_json(std::string json);
  bool answered() const;

 private:
  std::string command_;
  calvorine_core::domain::CommandArgs args_;
  std::string args_text_;
  std::string window_;
  std::shared_ptr<AnswerSlot> slot_;
};

// The shell's answers of its own: a name that is no command, and an argument that is missing
// or cannot be decoded.
std::string not_found_text(std::string_view command);
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);
std::string missing_key_text(std::string_view command, std::string_view key);

}  // namespace calvorine_lib::shell
