// The machine-wide switch of stored transcripts, as the settings page reads it. Any thread; each runs its database work under the application state's lock.
#pragma once

#include <expected>

#include "lib/app.h"
#include "store/error.h"

namespace calvorine_lib::switch_bindings {

using calvorine_core::store::StoreError;

// On exactly when the stored value is "true"; off before anything was set.
std::expected<bool, StoreError> get_store_transcripts(App& app);

}  // namespace calvorine_lib::switch_bindings
