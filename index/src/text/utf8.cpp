#include "text/utf8.h"

#include <cstdint>

#include "util/utf8.h"

namespace calvorine_index::text {
namespace {

using calvorine_core::util::utf8_sequence_at;

// How many bytes of a broken sequence at `i` make up its maximal prefix (at least 1).
std::size_t broken_prefix(std::string_view s, std::size_t i) {
  std::size_t k = 1;
  while (k < 4 && i + k < s.size()) {
    std::uint8_t c = static_cast<std::uint8_t>(s[i + k]);
    if (c < 0x80 || c > 0xBF) break;
    // Only continue while the lead byte could still start a valid sequence of that length.
    std::uint8_t lead = static_cast<std::uint8_t>(s[i]);
    if (lead < 0xC2 || lead > 0xF4) break;
    if (k == 1 && ((lead == 0xE0 && c < 0xA0) || (lead == 0xED && c > 0x9F) || (lead == 0xF0 && c < 0x90) ||
                   (lead == 0xF4 && c > 0x8F))) {
      break;
    }
    std::size_t need = lead <= 0xDF ? 2 : lead <= 0xEF ? 3 : 4;
    if (k + 1 >= need) break;
    ++k;
  }
  return k;
}

}  // namespace

bool valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = utf8_sequence_at(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  if (valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = utf8_sequence_at(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    out.append("\xEF\xBF\xBD");
    i += broken_prefix(bytes, i);
  }
  return out;
}

std::string_view trim_ascii(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace calvorine_index::text
