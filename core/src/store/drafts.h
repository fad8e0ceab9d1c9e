// A quick-capture draft and its filing as a task, as the drafts side store keeps them and the
// cloud service exchanges them. Plain values with their JSON codecs; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/codec.h"

namespace calvorine_core::store::drafts {

// Every key is written; an absent task label as null.
struct Filed {
  std::int64_t at = 0;
  std::string task_id;
  std::optional<std::string> task_label;
  bool operator==(const Filed&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Filed)

// All nine keys are written, absent values as null; a missing "body" reads as empty.
struct Draft {
  std::string id;
  std::string title;
  std::string body;
  std::int64_t captured_at = 0;
  std::optional<std::string> captured_on;
  std::int64_t updated_at = 0;
  std::string updated_by;
  std::optional<Filed> filed;
  std::optional<std::int64_t> discarded_at;
  bool operator==(const Draft&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Draft)

}  // namespace calvorine_core::store::drafts
