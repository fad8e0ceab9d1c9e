// The people mapping of a tracker connection: local assignees paired with remote handles, and the
// lookups between the two. Plain values and pure functions; any thread, several at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/codec.h"
#include "json/value.h"

namespace calvorine_lib::tracker::people {

namespace json = calvorine_core::json;

// What a task's assignee is on the tracker.
struct HandleLookup {
  enum class Case : std::uint8_t {
    Nobody,   // the task has no assignee: the issue is to have none
    Handle,   // `handle` is the assignee's handle
    Unknown,  // the assignee has no handle: the assignees stay as they are
  };
  Case kind = Case::Nobody;
  std::string handle;  // only for Case::Handle

  static HandleLookup nobody() { return {}; }
  static HandleLookup of(std::string handle) { return {Case::Handle, std::move(handle)}; }
  static HandleLookup unknown() { return {Case::Unknown, {}}; }
  bool operator==(const HandleLookup&) const = default;
};

// {"entries":{"<local person>":"<handle>",…}}, both sides as the user typed them. Several locals
// may share a handle; the map keeps keys in byte order, which decides which of them a handle finds.
struct PeopleMapping {
  json::StringMap entries;

  // A connection's stored mapping; a value that does not read as one is the empty mapping.
  static PeopleMapping from_stored(const json::Value& stored);

  // The entry of the trimmed assignee (exact bytes), else the assignee itself when it can be a
  // handle, else unknown. An absent or blank assignee is nobody.
  HandleLookup handle_for(const std::optional<std::string>& assignee) const;
  // The local person of one handle: the first key (in key order) whose value equals the trimmed
  // handle ignoring ASCII case, else the trimmed handle itself. None for a blank handle.
  std::optional<std::string> local_for(std::string_view handle) const;
  // One local person for an issue's handles: the first handle that has an entry wins over unmapped
  // ones before it; with none mapped, the first non-blank handle trimmed; none when all are blank.
  std::optional<std::string> local_for_any(const std::vector<std::string>& handles) const;

  bool operator==(const PeopleMapping&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(PeopleMapping)

// Exactly 36 characters, '-' at 8, 13, 18 and 23, a hexadecimal digit of either case elsewhere.
bool is_uuid_form(std::string_view text);
// What a local name must look like to be used as a handle unmapped: 1 to 39 ASCII letters, digits
// or '-', and not in UUID form (local ids must never be sent as someone's login).
bool is_handle_form(std::string_view text);

}  // namespace calvorine_lib::tracker::people
