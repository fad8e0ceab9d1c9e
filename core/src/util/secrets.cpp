#include "util/secrets.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "util/text.h"

namespace calvorine_core::util {

namespace {

constexpr std::string_view kHidden = "(hidden)";
// The longest form of one character: a surrogate pair of escapes.
constexpr std::size_t kLongestForm = 12;

// One character of a text: its code point, or for a byte of no well-formed sequence that byte as
// -(byte + 1), and how many bytes it took.
struct Unit {
  std::int32_t value = 0;
  std::size_t size = 0;
};

Unit raw_unit(std::string_view text, std::size_t at) {
  std::size_t next = at;
  const std::int32_t c = next_code_point(text, next);
  if (c < 0) return {-(static_cast<std::int32_t>(static_cast<unsigned char>(text[at])) + 1), 1};
  return {c, next - at};
}

std::optional<std::uint32_t> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
    else return std::nullopt;
  }
  return v;
}

// The character a JSON escape at `at` stands for; none when no escape starts there.
std::optional<Unit> escaped_unit(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size() || text[at] != '\\') return std::nullopt;
  switch (text[at + 1]) {
    case '"': return Unit{'"', 2};
    case '\\': return Unit{'\\', 2};
    case '/': return Unit{'/', 2};
    case 'b': return Unit{'\b', 2};
    case 'f': return Unit{'\f', 2};
    case 'n': return Unit{'\n', 2};
    case 'r': return Unit{'\r', 2};
    case 't': return Unit{'\t', 2};
    case 'u': break;
    default: return std::nullopt;
  }
  const auto high = hex4(text, at + 2);
  if (!high) return std::nullopt;
  if (*high >= 0xD800 && *high <= 0xDBFF && at + 8 <= text.size() && text[at + 6] == '\\' && text[at + 7] == 'u') {
    if (const auto low = hex4(text, at + 8); low && *low >= 0xDC00 && *low <= 0xDFFF) {
      return Unit{static_cast<std::int32_t>(0x10000 + ((*high - 0xD800) << 10) + (*low - 0xDC00)), 12};
    }
  }
  return Unit{static_cast<std::int32_t>(*high), 6};
}

std::vector<std::int32_t> units_of(std::string_view secret) {
  std::vector<std::int32_t> out;
  for (std::size_t at = 0; at < secret.size();) {
    const Unit u = raw_unit(secret, at);
    out.push_back(u.value);
    at += u.size;
  }
  return out;
}

// The end of the longest form of `secret` that starts at `at`, or none. A backslash can stand for
// itself or open an escape, so every reading is followed, as a set of positions.
std::optional<std::size_t> match_end(std::string_view text, std::size_t at, const std::vector<std::int32_t>& secret) {
  std::vector<std::size_t> positions{at};
  std::vector<std::size_t> next;
  for (const std::int32_t want : secret) {
    next.clear();
    for (const std::size_t p : positions) {
      if (p >= text.size()) continue;
      if (const Unit raw = raw_unit(text, p); raw.value == want) next.push_back(p + raw.size);
      if (const auto esc = escaped_unit(text, p); esc && esc->value == want) next.push_back(p + esc->size);
    }
    if (next.empty()) return std::nullopt;
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    positions.swap(next);
  }
  return positions.back();
}

void hide_all(std::string& text, std::string_view secret) {
  const std::vector<std::int32_t> units = units_of(secret);
  const char first = secret.front();
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] == first || text[at] == '\\') {
      if (const auto end = match_end(text, at, units)) {
        out.append(text, copied, at - copied).append(kHidden);
        copied = at = *end;
        continue;
      }
    }
    ++at;
  }
  if (copied == 0) return;
  out.append(text, copied, std::string::npos);
  text = std::move(out);
}

// The secrets this program keeps, newest last; at most kKeptSecrets of them.
constexpr std::size_t kKeptSecrets = 64;
std::mutex g_kept_mutex;  // guards g_kept
std::vector<std::string> g_kept;

std::vector<std::string> kept_secrets() {
  std::lock_guard lock(g_kept_mutex);
  return g_kept;
}

}  // namespace

void cut_from_every_error(std::string_view secret) {
  if (secret.empty()) return;
  std::lock_guard lock(g_kept_mutex);
  if (std::find(g_kept.begin(), g_kept.end(), secret) != g_kept.end()) return;
  if (g_kept.size() == kKeptSecrets) g_kept.erase(g_kept.begin());
  g_kept.emplace_back(secret);
}

std::string without_secrets(std::string text, std::initializer_list<std::string_view> secrets) {
  for (const std::string_view secret : secrets) {
    if (!secret.empty()) hide_all(text, secret);
  }
  return text;
}

std::string server_error_text(std::string_view text, std::initializer_list<std::string_view> secrets) {
  // Past what can be shown only a secret that begins inside it matters: the rest is never read.
  const std::vector<std::string> kept = kept_secrets();
  std::vector<std::string_view> all(secrets.begin(), secrets.end());
  all.insert(all.end(), kept.begin(), kept.end());
  // The longest first: a kept secret may begin with another one (a token renewed with more to it).
  std::stable_sort(all.begin(), all.end(), [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  const std::size_t longest = all.empty() ? 0 : all.front().size();
  const std::size_t window = kServerErrorChars * 4 + longest * kLongestForm;
  std::string hidden(text.substr(0, window));
  for (const std::string_view secret : all) {
    if (!secret.empty()) hide_all(hidden, secret);
  }
  std::string shown = cut_chars(hidden, kServerErrorChars);
  if (shown.size() < hidden.size() || text.size() > window) shown += "\u2026";
  return shown;
}

}  // namespace calvorine_core::util
