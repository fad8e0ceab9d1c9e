/*
 * Carries one answer to the thread blocked on it through a shared slot, whose mutex settles races
 * between answering, dropping and giving up. Both ends own the slot, so either may go first. The
 * first answer stands, and a wait that ends without one yields none.
 */
#include "tool_server/decision_channel.h"

namespace calvorine_machine::mcp {

DecisionSender& DecisionSender::operator=(DecisionSender&& other) noexcept {
  if (this != &other) {
    // Closing first wakes the old slot's waiter now instead of at its deadline.
    close();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

bool DecisionSender::send(ApprovalDecision decision) {
  if (!slot_) return false;
  std::lock_guard lock(slot_->mu);
  // After Allow, a later Deny is refused and Allow stands.
  if (slot_->receiver_gone || slot_->value) return false;
  slot_->value = decision;
  slot_->cv.notify_all();
  return true;
}

void DecisionSender::close() {
  if (!slot_) return;
  {
    std::lock_guard lock(slot_->mu);
    slot_->sender_gone = true;
    slot_->cv.notify_all();
  }
  slot_.reset();
}

DecisionReceiver::~DecisionReceiver() {
  if (!slot_) return;
  std::lock_guard lock(slot_->mu);
  slot_->receiver_gone = true;
}

std::optional<ApprovalDecision> DecisionReceiver::wait(WaitClock& clock, WaitClock::Duration timeout) {
  if (!slot_) return std::nullopt;
  const auto deadline = clock.now() + timeout;
  std::unique_lock lock(slot_->mu);
  clock.wait_until(slot_->cv, lock, deadline, [&] { return slot_->value.has_value() || slot_->sender_gone; });
  // Read whatever ended the wait, so an answer sent just before the sender was dropped still
  // counts.
  std::optional<ApprovalDecision> out = slot_->value;
  // From now on a late answer finds nobody waiting.
  slot_->receiver_gone = true;
  return out;
}

std::pair<DecisionSender, DecisionReceiver> decision_channel() {
  auto slot = std::make_shared<detail::DecisionSlot>();
  return {DecisionSender(slot), DecisionReceiver(slot)};
}

}  // namespace calvorine_machine::mcp
