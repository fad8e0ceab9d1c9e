/*
 * Reads one named on/off setting from the registry database through the application state and
 * returns either its value or the store's error.
 */
#include "bindings/switch_bindings.h"

#include "state/state.h"
#include "registry/registry.h"
#include "registry/registry_settings.h"

namespace calvorine_lib::switch_bindings {

namespace {

// The key is a borrowed pointer, so it must outlive the call; a string literal does.
std::expected<bool, StoreError> flag(App& app, const char* key) {
  return app.state().with_registry([key](store::Registry& reg) { return store::registry::get_app_flag(reg.connection(), key); });
}

}  // namespace

std::expected<bool, StoreError> get_store_transcripts(App& app) { return flag(app, "store_transcripts"); }

}  // namespace calvorine_lib::switch_bindings
