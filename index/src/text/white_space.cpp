#include "text/white_space.h"

#include <utility>

namespace calvorine_index::text {
namespace {

// The code point starting at `i` and its length; a broken sequence reads as its first byte alone.
std::pair<char32_t, std::size_t> code_point(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  std::size_t n = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
  if (n == 1 || i + n > s.size()) return {b, 1};
  char32_t c = b & (0x3f >> (n - 1));
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  return {c, n};
}

bool white(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

}  // namespace

std::string_view trim_unicode_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto [c, n] = code_point(text, i);
    if (!white(c)) break;
    i += n;
  }
  return text.substr(i);
}

std::string_view trim_unicode(std::string_view text) {
  text = trim_unicode_start(text);
  // Forward, remembering where the last non-white code point ended: stray bytes make a backward
  // decoding unsafe.
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto [c, n] = code_point(text, i);
    i += n;
    if (!white(c)) end = i;
  }
  return text.substr(0, end);
}

}  // namespace calvorine_index::text
