// The end of a declared check's output as its `CheckRecord` keeps it ("outputTail").
// A pure function of its arguments; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace calvorine_core::domain {

// How many bytes of output a check record keeps.
inline constexpr std::size_t kCheckTailBytes = 8192;

// The last 8,192 bytes of `output`, decoded as UTF-8 with invalid bytes replaced; when earlier
// output was dropped, cut at the first line break and headed "… (earlier output truncated)"; trailing
// white space removed; a closing line when the command was killed after `killed_after_secs`. Every
// string of `masked` is replaced by "***" in the whole output before anything is cut, so a secret
// that straddles the window's start is not left half visible.
std::string check_output_tail(std::string_view output, std::optional<std::uint64_t> killed_after_secs,
                              std::span<const std::string> masked);

}  // namespace calvorine_core::domain
