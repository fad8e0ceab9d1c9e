// How the tracker's commands refuse: a store error carrying the words the caller reads.
// Internal to the tracker rooms: their command .cpp files include it, nothing else.
#pragma once

#include <string>
#include <string_view>

#include "store/error.h"

namespace calvorine_lib::commands {

inline calvorine_core::store::StoreError refusal(std::string_view text) {
  return calvorine_core::store::StoreError::other(std::string(text));
}

}  // namespace calvorine_lib::commands
