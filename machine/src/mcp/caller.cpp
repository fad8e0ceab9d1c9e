#include "mcp/caller.h"

#include <utility>

#include "net/loopback_server.h"

namespace calvorine_machine::mcp::caller {

namespace {
// The line of the request this thread answers; none outside one.
thread_local std::shared_ptr<net::Hangup> current;
}  // namespace

Answering::Answering(std::shared_ptr<net::Hangup> hangup) : previous_(std::exchange(current, std::move(hangup))) {}

Answering::~Answering() { current = std::move(previous_); }

OnHangup::OnHangup(std::function<void()> f) : hangup_(current) {
  if (hangup_) id_ = hangup_->subscribe(std::move(f));
}

OnHangup::~OnHangup() {
  if (hangup_ && id_ != 0) hangup_->unsubscribe(id_);
}

}  // namespace calvorine_machine::mcp::caller
