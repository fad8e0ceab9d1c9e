// The desktop as the machine layer's host for agent sessions: what the session managers and
// conversation turns emit ("session://output", "session://exit", …) goes to every window, and the
// quota readings of their programs go into the registry.
// Holds only the application handle; any thread (session readers call it on their own threads).
#pragma once

#include <memory>

#include "host/services.h"
#include "lib/app.h"

namespace calvorine_lib::host {

class SessionHost final : public calvorine_machine::host::Host {
 public:
  explicit SessionHost(App& app) : app_(&app) {}
  void emit(std::string_view event, const calvorine_core::json::Value& payload) override;
  // Into the registry's quota cache, under the driver's name and the configuration; dropped on failure.
  void record_quota(calvorine_machine::harness::HarnessId harness, const std::optional<std::string>& account,
                    const calvorine_machine::harness::quota::Quota& reading) override;

 private:
  App* app_;
};

std::shared_ptr<calvorine_machine::host::Host> session_host(App& app);

}  // namespace calvorine_lib::host
