// What the initiative commands share in small: a refusal in words, an initiative's quoted name,
// whether it has ended and a trimmed optional text. Internal to initiative: its .cpp files only.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "state/common.h"
#include "domain/initiative_fold.h"
#include "domain/initiative_values.h"
#include "util/text.h"

namespace calvorine_lib::initiative {

inline std::unexpected<commands::StoreError> refuse(std::string text) {
  return std::unexpected(commands::StoreError::other(std::move(text)));
}

inline std::string quoted(const calvorine_core::domain::Initiative& i) { return "\"" + i.name + "\""; }

inline bool has_ended(calvorine_core::domain::InitiativeState s) {
  using calvorine_core::domain::InitiativeState;
  return s == InitiativeState::Reached || s == InitiativeState::Abandoned;
}

using calvorine_core::util::trimmed_or_none;

}  // namespace calvorine_lib::initiative
