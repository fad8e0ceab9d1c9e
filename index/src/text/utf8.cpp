/*
 * Decodes, trims, counts and quotes UTF-8 text. The lossy decoder returns valid input as it is;
 * otherwise it copies whole sequences and puts one replacement character for each broken prefix.
 * The trimming and cutting functions copy nothing: they return views into the caller's bytes,
 * which must outlive the result.
 */
#include "text/utf8.h"

#include <algorithm>
#include <cstdint>

#include "util/utf8.h"

namespace calvorine_index::text {
namespace {

using calvorine_core::util::utf8_sequence_at;

// How many bytes of a broken sequence at `i` make up its maximal prefix (at least 1).
std::size_t broken_prefix(std::string_view s, std::size_t i) {
  // Starting at 1 makes the caller move past any bad byte. For E2 82 41, 82 may follow E2 but 41
  // may not, so the result is 2 and decoding resumes at the "A".
  std::size_t k = 1;
  while (k < 4 && i + k < s.size()) {
    std::uint8_t c = static_cast<std::uint8_t>(s[i + k]);
    if (c < 0x80 || c > 0xBF) break;
    // Only continue while the lead byte could still start a valid sequence of that length.
    std::uint8_t lead = static_cast<std::uint8_t>(s[i]);
    if (lead < 0xC2 || lead > 0xF4) break;
    // After these four lead bytes the second byte has a narrower range: E0 80 would be overlong
    // and ED A0 a surrogate. The lead byte is then replaced alone.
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

bool valid_utf8(std::string_view bytes) { return calvorine_core::util::valid_utf8(bytes); }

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

namespace {

// The length of a UTF-8 white space character at the front of `s`, or 0.
std::size_t space_at_front(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  // Reads 0 past the end, which equals none of the bytes compared below, so a character cut off by
  // the end is not white space.
  auto at = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0; };
  if (c == 0xc2 && (at(1) == 0x85 || at(1) == 0xa0)) return 2;
  if (c == 0xe1 && at(1) == 0x9a && at(2) == 0x80) return 3;
  if (c == 0xe2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8a) || at(2) == 0xa8 || at(2) == 0xa9 || at(2) == 0xaf))
    return 3;
  if (c == 0xe2 && at(1) == 0x81 && at(2) == 0x9f) return 3;
  if (c == 0xe3 && at(1) == 0x80 && at(2) == 0x80) return 3;
  return 0;
}

std::size_t space_at_back(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    // The match must fill the whole tail. For a text ending in E2 80 83, tails of one and two
    // bytes give 0 and the tail of three gives 3.
    std::size_t k = space_at_front(s.substr(s.size() - n));
    if (k == n) return n;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  while (std::size_t n = space_at_front(text)) text.remove_prefix(n);
  while (std::size_t n = space_at_back(text)) text.remove_suffix(n);
  return text;
}

std::string_view trim_unicode_start(std::string_view text) {
  while (std::size_t n = space_at_front(text)) text.remove_prefix(n);
  return text;
}

std::string_view trim_unicode_end(std::string_view text) {
  while (std::size_t n = space_at_back(text)) text.remove_suffix(n);
  return text;
}

// Counts each byte that is not a continuation byte (10xxxxxx), so "é", two bytes, adds one.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return n;
}

std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < text.size()) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) {
      // Checked only where a character starts, so the cut cannot split one: "aéb" with n = 2 stops
      // at byte 3 and gives "aé".
      if (count == n) break;
      ++count;
    }
    ++i;
  }
  return text.substr(0, i);
}

std::string_view without_bom(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

std::string one_line_path(std::string_view path) {
  // Bytes from 0x80 up are plain, so non-ASCII names stay readable. A backslash alone does not
  // cause quoting, but is doubled once something else does.
  auto plain = [](unsigned char c) { return c >= 0x20 && c != 0x7F && c != '"'; };
  if (std::all_of(path.begin(), path.end(), [&](char c) { return plain(static_cast<unsigned char>(c)); })) {
    return std::string(path);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (plain(c)) {
          out += ch;
        } else {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        }
    }
  }
  return out + "\"";
}

}  // namespace calvorine_index::text
