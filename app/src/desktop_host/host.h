// The desktop's answer to the machine layer's host services: events to every window of the
// application, the agent programs' quota readings kept in the registry, and desktop notifications.
// Holds only the application handle; any thread (session readers call it on their own threads).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/services.h"
#include "json/value.h"
#include "lib/app.h"

namespace calvorine_lib::host {

class Desktop final : public calvorine_machine::host::Host {
 public:
  explicit Desktop(App& app) : app_(&app) {}

  // Sends the named event to every window; a failed send is dropped without a word.
  void emit(std::string_view event, const calvorine_core::json::Value& payload) override;
  void emit_text(std::string_view event, std::string_view payload) override;
  // Into the registry's quota cache, under the driver's name and the configuration; dropped on failure.
  void record_quota(calvorine_machine::harness::HarnessId harness, const std::optional<std::string>& account,
                    const calvorine_machine::harness::quota::Quota& reading) override;
  // Shows a desktop notification; a refusal is one line on standard error, nothing more.
  void notify(const std::string& title, const std::string& body) override;

 private:
  App* app_;
};

std::shared_ptr<Desktop> of(App& app);

}  // namespace calvorine_lib::host
