// The one UTF-8 sequence check of the program, shared by the JSON reader and the code index's text
// decoding. A pure function; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace calvorine_core::util {

// The byte length of the well-formed UTF-8 sequence at byte `i` of `text` (1 for ASCII), or 0 when
// the bytes there are ill-formed, an overlong form, a surrogate, beyond U+10FFFF or cut short.
// Inline: the JSON reader asks it for every character outside ASCII.
inline std::size_t utf8_sequence_at(std::string_view text, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  std::uint8_t c = b(i);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c == 0xE0) { n = 3; lo = 0xA0; }
  else if (c >= 0xE1 && c <= 0xEC) n = 3;
  else if (c == 0xED) { n = 3; hi = 0x9F; }
  else if (c >= 0xEE && c <= 0xEF) n = 3;
  else if (c == 0xF0) { n = 4; lo = 0x90; }
  else if (c >= 0xF1 && c <= 0xF3) n = 4;
  else if (c == 0xF4) { n = 4; hi = 0x8F; }
  else return 0;
  if (i + n > text.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return n;
}

// Whether all of `text` is well-formed UTF-8.
inline bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8_sequence_at(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace calvorine_core::util
