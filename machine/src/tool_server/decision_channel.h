// One pending question's answer channel: the tool server keeps the sending end under the request
// id, the waiting request thread holds the receiving end. Dropping the sending end (cancel,
// revoke) wakes the waiter as closed; a waiter that gave up makes a late send answer false.
// Each end is owned by one thread at a time; the shared slot guards itself with its own mutex.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "tool_server/wait_clock.h"

namespace calvorine_machine::mcp {

// The answer to a pending request: Allow with its two flags, or Deny.
struct ApprovalDecision {
  enum class Kind : std::uint8_t { Allow, Deny };
  Kind kind = Kind::Deny;
  // Allow always: keep the approval as a rule for the rest of the session.
  bool rule = false;
  // The interface accepted the request by itself rather than a person.
  bool auto_accept = false;

  static ApprovalDecision allow(bool rule = false, bool auto_accept = false) {
    return ApprovalDecision{Kind::Allow, rule, auto_accept};
  }
  static ApprovalDecision deny() { return ApprovalDecision{Kind::Deny, false, false}; }
  bool allowed() const { return kind == Kind::Allow; }
  bool operator==(const ApprovalDecision&) const = default;
};

// Which Allow flags a request admits.
enum class DecisionOptions : std::uint8_t { RuleAndAuto, RuleOnly, Neither };

namespace detail {
struct DecisionSlot {
  std::mutex mu;  // guards the fields below
  std::condition_variable cv;
  std::optional<ApprovalDecision> value;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

class DecisionSender {
 public:
  explicit DecisionSender(std::shared_ptr<detail::DecisionSlot> slot) : slot_(std::move(slot)) {}
  DecisionSender(DecisionSender&&) noexcept = default;
  DecisionSender& operator=(DecisionSender&& other) noexcept;
  DecisionSender(const DecisionSender&) = delete;
  DecisionSender& operator=(const DecisionSender&) = delete;
  ~DecisionSender() { close(); }
  // False when the waiting side has gone.
  bool send(ApprovalDecision decision);

 private:
  void close();
  std::shared_ptr<detail::DecisionSlot> slot_;
};

class DecisionReceiver {
 public:
  explicit DecisionReceiver(std::shared_ptr<detail::DecisionSlot> slot) : slot_(std::move(slot)) {}
  DecisionReceiver(DecisionReceiver&&) noexcept = default;
  DecisionReceiver(const DecisionReceiver&) = delete;
  DecisionReceiver& operator=(const DecisionReceiver&) = delete;
  ~DecisionReceiver();
  // The decision, or none when the time ran out or the sending end was dropped.
  std::optional<ApprovalDecision> wait(WaitClock& clock, WaitClock::Duration timeout);

 private:
  std::shared_ptr<detail::DecisionSlot> slot_;
};

std::pair<DecisionSender, DecisionReceiver> decision_channel();

}  // namespace calvorine_machine::mcp
