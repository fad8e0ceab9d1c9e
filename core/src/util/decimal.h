// A whole signed decimal number read from text, strictly: no blanks, no other characters.
// Pure functions; any thread.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace calvorine_core::util {

// An optional "+" or "-", then digits only, within the range of a 64-bit integer.
inline std::optional<std::int64_t> parse_decimal_i64(std::string_view text) {
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  const std::size_t digits_from = !text.empty() && text.front() == '-' ? 1 : 0;
  if ((plus && digits_from == 1) || text.size() == digits_from) return std::nullopt;
  for (std::size_t i = digits_from; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace calvorine_core::util
