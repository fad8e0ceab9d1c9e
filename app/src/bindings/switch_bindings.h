// The machine-wide switches of stored transcripts and the read-only sandbox, as the settings page
// reads and sets them. Any thread; each runs its database work under the application state's lock.
#pragma once

#include <expected>

#include "lib/app.h"
#include "store/error.h"

namespace calvorine_lib::switch_bindings {

using calvorine_core::store::StoreError;

// On exactly when the stored value is "true"; off before anything was set.
std::expected<bool, StoreError> get_store_transcripts(App& app);
std::expected<bool, StoreError> get_read_only_sandbox(App& app);
// Fences the project's read-only repositories for agents started from now on.
std::expected<void, StoreError> set_read_only_sandbox(App& app, bool enabled);

}  // namespace calvorine_lib::switch_bindings
