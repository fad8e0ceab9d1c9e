// The caller of the request the calling thread answers, as the transport sets it for the length of
// one answer: a wait for a person ends through it when the caller hangs up. Each guard is made and
// dropped on one request thread; the hang-up callback runs on the server's watch thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace calvorine_machine::net {
class Hangup;
}

namespace calvorine_machine::mcp::caller {

// Set by the transport around one answer; nests (the previous caller comes back when it ends).
class Answering {
 public:
  explicit Answering(std::shared_ptr<net::Hangup> hangup);
  ~Answering();
  Answering(const Answering&) = delete;
  Answering& operator=(const Answering&) = delete;

 private:
  std::shared_ptr<net::Hangup> previous_;
};

// Runs `f` once if the caller of this thread's request hangs up while the guard lives (at once when
// it has already); does nothing outside a request, such as a call made directly by a test.
class OnHangup {
 public:
  explicit OnHangup(std::function<void()> f);
  ~OnHangup();
  OnHangup(const OnHangup&) = delete;
  OnHangup& operator=(const OnHangup&) = delete;

 private:
  std::shared_ptr<net::Hangup> hangup_;
  std::uint64_t id_ = 0;
};

}  // namespace calvorine_machine::mcp::caller
