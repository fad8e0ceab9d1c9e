/*
 * Lets the machine layer reach the application: events go out through a Desktop made for the call,
 * and quota readings are stored as JSON text in the registry's settings.
 */
#include "host/session_host.h"

#include "commands/state.h"
#include "host/host.h"
#include "json/write.h"
#include "store/registry_settings.h"

namespace calvorine_lib::host {

void SessionHost::emit(std::string_view event, const calvorine_core::json::Value& payload) {
  Desktop(*app_).emit(event, payload);
}

void SessionHost::record_quota(calvorine_machine::harness::HarnessId harness, const std::optional<std::string>& account,
                               const calvorine_machine::harness::quota::Quota& reading) {
  auto* state = app_->try_state();
  // Without application state there is no registry to write to, so the reading is dropped.
  if (state == nullptr) return;
  std::string text;
  // Written to text first, so the registry is held only for storing it.
  calvorine_machine::harness::quota::write_json(text, reading);
  const std::string name(calvorine_machine::harness::to_string(harness));
  (void)state->with_registry(
      [&](store::Registry& reg) { return store::registry::set_quota_cache(reg, name, account, text); });
}

std::shared_ptr<calvorine_machine::host::Host> session_host(App& app) { return std::make_shared<SessionHost>(app); }

}  // namespace calvorine_lib::host
