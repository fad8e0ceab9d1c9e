#include "shell/invocation.h"

#include <chrono>
#include <utility>

#include "json/write.h"
#include "shell/futex.h"

namespace calvorine_lib::shell {

void AnswerSlot::set(std::uint32_t bits) {
  const std::uint32_t before = state_.fetch_or(bits, std::memory_order_acq_rel);
  if ((before & kWaiting) != 0) futex_wake_all(state_);
}

bool AnswerSlot::deliver(Answer answer) {
  std::uint32_t s = state_.load(std::memory_order_acquire);
  do {
    if ((s & (kClaimed | kReleased)) != 0) return false;
  } while (!state_.compare_exchange_weak(s, s | kClaimed, std::memory_order_acq_rel, std::memory_order_acquire));
  answer_ = std::move(answer);
  set(kAnswered);
  return true;
}

void AnswerSlot::released() { set(kReleased); }

void AnswerSlot::dispatched(bool handled) { set(handled ? (kDispatched | kHandled) : kDispatched); }

AnswerSlot::Outcome AnswerSlot::wait() {
  // A quick command answers within microseconds: spinning that long saves a sleep and a wake-up
  // on the way back; anything slower sleeps on the word.
  constexpr std::chrono::microseconds kSpin{100};
  spin_until([&] { return settled(state_.load(std::memory_order_acquire)); }, kSpin);
  for (;;) {
    std::uint32_t s = state_.load(std::memory_order_acquire);
    if (settled(s)) break;
    s = state_.fetch_or(kWaiting, std::memory_order_acq_rel) | kWaiting;
    if (settled(s)) break;
    futex_wait(state_, s);
  }
  const std::uint32_t s = state_.load(std::memory_order_acquire);
  Outcome out;
  if ((s & kAnswered) != 0) out.answer = std::move(answer_);
  // An answer may come before the dispatcher returns; a call that was answered was handled.
  out.handled = (s & kAnswered) != 0 || (s & kHandled) != 0;
  return out;
}

bool AnswerSlot::answered() const { return (state_.load(std::memory_order_acquire) & kAnswered) != 0; }

Invocation::Invocation(std::string command, calvorine_core::domain::CommandArgs args, std::string window,
                       std::shared_ptr<AnswerSlot> slot)
    : command_(std::move(command)), args_(std::move(args)), window_(std::move(window)), slot_(std::move(slot)) {}

Invocation::~Invocation() {
  if (slot_) slot_->released();
}

bool Invocation::resolve(std::string json) {
  if (!slot_) return false;
  return slot_->deliver(Answer{true, std::move(json)});
}

bool Invocation::reject(std::string_view text) {
  std::string out;
  calvorine_core::json::write_string(out, text);
  return reject_json(std::move(out));
}

bool Invocation::reject_json(std::string json) {
  if (!slot_) return false;
  return slot_->deliver(Answer{false, std::move(json)});
}

bool Invocation::answered() const { return slot_ && slot_->answered(); }

std::string not_found_text(std::string_view command) {
  std::string s = "command ";
  s += command;
  s += " not found";
  return s;
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  return calvorine_core::domain::invalid_args_text(command, key, reason);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  std::string reason = "command ";
  reason += command;
  reason += " missing required key ";
  reason += key;
  return invalid_args_text(command, key, reason);
}

}  // namespace calvorine_lib::shell
