// The exclusive hold on one task id that keeps two reconciles (or a reconcile and a session-start
// announcement) off the same task at once; the second taker skips instead of waiting. Any thread:
// the process-wide set of held ids is guarded by its own mutex, held only for one insert or erase.
#pragma once

#include <optional>
#include <string>

namespace calvorine_lib::tracker::service {

class Claim {
 public:
  // None when the id is held already, whatever the project.
  static std::optional<Claim> take(std::string task_id);

  Claim(Claim&& other) noexcept : task_id_(std::move(other.task_id_)), held_(other.held_) { other.held_ = false; }
  Claim& operator=(Claim&&) = delete;
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;
  ~Claim();

  const std::string& task_id() const { return task_id_; }

 private:
  explicit Claim(std::string task_id) : task_id_(std::move(task_id)) {}
  std::string task_id_;
  bool held_ = true;
};

}  // namespace calvorine_lib::tracker::service
