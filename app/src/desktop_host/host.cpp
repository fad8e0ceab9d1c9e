/*
 * Carries the machine layer's events, quota readings and notifications to the shell and the
 * registry. None of these paths reports a failure to its caller, so a session reader is never
 * stopped by one.
 */
#include "desktop_host/host.h"

#include <string>

#include "state/state.h"
#include "json/write.h"
#include "registry/registry_settings.h"
#include "util/log.h"

namespace calvorine_lib::host {

void Desktop::emit(std::string_view event, const calvorine_core::json::Value& payload) {
  app_->shell().emit_all(event, payload);
}

void Desktop::emit_text(std::string_view event, std::string_view payload) {
  app_->shell().emit_all_text(event, payload);
}

void Desktop::record_quota(calvorine_machine::harness::HarnessId harness, const std::optional<std::string>& account,
                           const calvorine_machine::harness::quota::Quota& reading) {
  // A reading that arrives while no state is registered is dropped.
  auto* state = app_->try_state();
  if (state == nullptr) return;
  // Serialised before the registry is entered, so the callback only has to write.
  std::string text;
  calvorine_machine::harness::quota::write_json(text, reading);
  const std::string name(calvorine_machine::harness::to_string(harness));
  (void)state->with_registry(
      [&](store::Registry& reg) { return store::registry::set_quota_cache(reg, name, account, text); });
}

void Desktop::notify(const std::string& title, const std::string& body) {
  auto shown = app_->shell().notify(title, body);
  if (!shown) calvorine_core::util::log_line("could not show a notification (" + shown.error().message() + ")");
}

// The result keeps a bare pointer to the application, which must outlive it.
std::shared_ptr<Desktop> of(App& app) { return std::make_shared<Desktop>(app); }

}  // namespace calvorine_lib::host
