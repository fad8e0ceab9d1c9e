#include "bindings/switch_bindings.h"

#include "commands/state.h"
#include "store/registry.h"
#include "store/registry_settings.h"

namespace calvorine_lib::switch_bindings {

namespace {

std::expected<bool, StoreError> flag(App& app, const char* key) {
  return app.state().with_registry([key](store::Registry& reg) { return store::registry::get_app_flag(reg.connection(), key); });
}

}  // namespace

std::expected<bool, StoreError> get_store_transcripts(App& app) { return flag(app, "store_transcripts"); }

std::expected<bool, StoreError> get_read_only_sandbox(App& app) { return flag(app, "read_only_sandbox"); }

std::expected<void, StoreError> set_read_only_sandbox(App& app, bool enabled) {
  return app.state().with_registry(
      [enabled](store::Registry& reg) { return store::registry::set_read_only_sandbox(reg.connection(), enabled); });
}

}  // namespace calvorine_lib::switch_bindings
