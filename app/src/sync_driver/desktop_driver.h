// The desktop's hand for the work a project's sync engine finds after a pull: runs to advance,
// start, session and plan-decision requests, "Run now" requests, initiatives and lost claims,
// each batch on a thread of its own through the same commands a person's act goes through.
// The engines call it from their loops; start-up installs it in the sync manager. Any thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/app.h"
#include "sync/host.h"

namespace calvorine_lib::sync_driver {

class DesktopDriver final : public calvorine_core::sync::host::CircuitDriver {
 public:
  // Without an application every call does nothing.
  explicit DesktopDriver(App* app) : app_(app) {}

  void drive(const std::string& project_id, const std::vector<std::string>& task_ids) override;
  void honor_start_requests(const std::string& project_id, const std::vector<std::string>& task_ids) override;
  void honor_session_requests(
      const std::string& project_id,
      const std::vector<std::pair<std::string, calvorine_core::domain::SessionRequestAction>>& requests) override;
  void honor_plan_decisions(const std::string& project_id, const std::vector<std::string>& task_ids) override;
  void honor_trigger_run_requests(const std::string& project_id, const std::vector<std::string>& request_ids) override;
  void drive_initiatives(const std::string& project_id, const std::vector<std::string>& initiative_ids) override;
  void claims_lost(const std::string& project_id, const std::vector<std::string>& task_ids) override;

 private:
  App* app_;
};

// What the sync manager builds for each engine it starts.
std::shared_ptr<calvorine_core::sync::host::CircuitDriver> make_driver(App* app);

// Waits until every batch handed on so far has ended, or `within` has passed; true when none is
// left. The exit path calls it before the application goes, since the batches work through it.
bool wait_for_batches(std::chrono::milliseconds within);

}  // namespace calvorine_lib::sync_driver
