// Who last changed a task's title or description, and when, with its JSON form.
// Plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "domain/event.h"
#include "domain/hlc.h"
#include "json/codec.h"

namespace calvorine_core::domain {

// Stamped from the event that made the edit.
struct FieldEdit {
  Hlc hlc{};
  std::string replica_id{};                    // the machine that wrote the event
  std::optional<std::string> author_user_id{};  // the signed-in user, when known; written as null otherwise
  std::int64_t at = 0;                         // the event's timestamp, milliseconds since the epoch

  // The stamp of the event that made the edit.
  static FieldEdit from(const Event& event);

  bool operator==(const FieldEdit&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(FieldEdit)

}  // namespace calvorine_core::domain
