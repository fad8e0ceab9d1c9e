// When each task's agent last reported progress, to decide when it is reminded to report again.
// The tool server's state owns one; any thread (one lock, held for one lookup or update).
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace calvorine_machine::mcp::hooks {

class ProgressPulse {
 public:
  using Clock = std::chrono::steady_clock;
  // How long an agent may go without reporting before a reminder is due.
  static constexpr std::chrono::seconds kInterval{300};

  // True when the task's last progress lies at least the interval back; the clock then restarts.
  // The first ask only starts the clock.
  bool due(std::string_view task_id, Clock::time_point now = Clock::now());
  // The agent reported progress now.
  void note(std::string_view task_id, Clock::time_point now = Clock::now());
  void forget(std::string_view task_id);

 private:
  std::mutex mu_;  // guards last_
  std::unordered_map<std::string, Clock::time_point> last_;
};

}  // namespace calvorine_machine::mcp::hooks
