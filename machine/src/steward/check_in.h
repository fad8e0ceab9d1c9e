// The Steward's check-in: every minute, each project's driven initiatives are checked in on when
// their period has passed and then advanced one driver step. The loop owns one thread; a pass
// runs on it, so passes never overlap. `stop` may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "replica/replica.h"

namespace calvorine_machine::steward {

using replica::Initiative;
using replica::MemberStanding;

// 20 minutes with a judgement key, 60 without; an initiative's own minutes never below 5.
std::int64_t check_in_period(const Initiative& initiative, bool key_set);
// Due once the period has passed since the later of the driver's claim and the last check-in.
bool check_in_due(const Initiative& initiative, bool key_set, std::int64_t now);

// The check-in's sentence: what has landed, each group of members, and the spend.
std::string summarize(const std::vector<MemberStanding>& standings, const std::vector<std::string>& asking,
                      const std::string& project_key, std::uint64_t spent_cents,
                      std::optional<std::uint64_t> budget_cents);

// Checks in on one initiative now: the sentence, the judgement when a key is set, the record.
void check_in(const std::shared_ptr<replica::Replica>& replica, const std::string& project_id,
              const Initiative& initiative, const std::string& project_key, const std::optional<std::string>& key,
              std::int64_t now);
// One project's pass: due check-ins, a driver step for each driven initiative, then due wakes.
void check_in_project(const std::shared_ptr<replica::Replica>& replica, const std::string& project_id);
// Every project that is not archived, in registry order.
void check_in_pass(const std::shared_ptr<replica::Replica>& replica);

class CheckInLoop {
 public:
  static constexpr std::chrono::milliseconds kEvery{60000};

  // The first pass comes one period after the start.
  CheckInLoop(std::shared_ptr<replica::Replica> replica, std::chrono::milliseconds every = kEvery);
  ~CheckInLoop();
  CheckInLoop(const CheckInLoop&) = delete;
  CheckInLoop& operator=(const CheckInLoop&) = delete;

  // Ends the wait at once; a pass under way finishes first. Idempotent.
  void stop();
  std::uint64_t passes() const;

 private:
  void run();

  std::shared_ptr<replica::Replica> replica_;
  std::chrono::milliseconds every_;
  mutable std::mutex mutex_;  // guards stopping_, passes_
  std::condition_variable wake_;
  bool stopping_ = false;
  std::uint64_t passes_ = 0;
  std::thread thread_;
};

}  // namespace calvorine_machine::steward
