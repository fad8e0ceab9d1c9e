// How many questions may wait for the person at once, each holding a tool-server connection: a
// few per session (its tool calls ask one each) and, in all, half the server's connections, so
// that waits never crowd out the other sessions' calls. One table for the process, which runs one
// tool server; any request thread (guarded by its own mutex).
#pragma once

#include <cstddef>
#include <string>

namespace calvorine_machine::mcp {

inline constexpr std::size_t kMaxWaitsPerSession = 8;
inline constexpr std::size_t kMaxWaits = 1024;

// A place among the waiting questions, held for one wait; empty when the session, or the server,
// has as many waiting as it may.
class WaitSlot {
 public:
  // `session`: the scope's project and task ids, which name one agent session.
  static WaitSlot take(const std::string& project_id, const std::string& task_id);
  WaitSlot(WaitSlot&& other) noexcept;
  WaitSlot& operator=(WaitSlot&&) = delete;
  WaitSlot(const WaitSlot&) = delete;
  ~WaitSlot();
  explicit operator bool() const { return !session_.empty(); }

 private:
  explicit WaitSlot(std::string session) : session_(std::move(session)) {}
  std::string session_;
};

// Tests lower the bounds; the defaults come back with `kMaxWaitsPerSession`, `kMaxWaits`.
void set_wait_limits(std::size_t per_session, std::size_t overall);

}  // namespace calvorine_machine::mcp
