#include "shell/invocation.h"

#include <thread>
#include <utility>

#include "json/write.h"

namespace calvorine_lib::shell {

bool AnswerSlot::deliver(Answer answer) {
  {
    std::lock_guard lock(mu_);
    if (answer_ || released_) return false;
    answer_ = std::move(answer);
    settled_ = true;
  }
  cv_.notify_all();
  return true;
}

void AnswerSlot::released() {
  {
    std::lock_guard lock(mu_);
    released_ = true;
    if (handled_) settled_ = true;
  }
  cv_.notify_all();
}

void AnswerSlot::dispatched(bool handled) {
  {
    std::lock_guard lock(mu_);
    handled_ = handled;
    if (released_) settled_ = true;
  }
  cv_.notify_all();
}

AnswerSlot::Outcome AnswerSlot::wait() {
  // Most answers of quick commands arrive within microseconds; a short spin saves a sleep and a
  // wake-up on the way back.
  for (int i = 0; i < 2000 && !settled_.load(std::memory_order_acquire); ++i) std::this_thread::yield();
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return answer_.has_value() || (released_ && handled_.has_value()); });
  return Outcome{answer_, handled_.value_or(true)};
}

bool AnswerSlot::answered() const {
  std::lock_guard lock(mu_);
  return answer_.has_value();
}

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
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  std::string reason = "command ";
  reason += command;
  reason += " missing required key ";
  reason += key;
  return invalid_args_text(command, key, reason);
}

}  // namespace calvorine_lib::shell
