// What a person's free text points at: a code reference written "@repo/path#symbol" and the task
// numbers written as the project key, "-" and digits ("VOQ-42"). Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calvorine_core::domain {

struct WrittenCodeRef {
  std::string repo;
  std::string path;
  std::optional<std::string> symbol;
  bool operator==(const WrittenCodeRef&) const = default;
};

// One leading "@" dropped, then the repository name up to the first "/" (not empty, no white
// space), the path up to the first "#" (not empty, no ".." segment) and the symbol after it (none
// when empty). None when any part fails.
std::optional<WrittenCodeRef> parse_code_ref(std::string_view text);

// The numbers written as `key` (ASCII case ignored) "-" digits, where the key does not follow a
// letter, digit or underscore and the digits are not followed by one; each once, in the order of
// its first occurrence. A number past the 64-bit range is left out; an empty key finds nothing.
std::vector<std::int64_t> referenced_numbers(std::string_view key, std::string_view text);

}  // namespace calvorine_core::domain
