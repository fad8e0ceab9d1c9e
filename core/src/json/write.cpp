/*
 * Turns values into JSON text by appending to a caller's string. The value printers walk the tree
 * recursively, with an indent of zero meaning compact output, and hand each scalar to the same
 * public writers that callers can use directly. Strings go through a fast scan for bytes that need
 * escaping, and doubles are laid out from their shortest digits.
 */
#include "json/write.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace calvorine_core::json {

namespace {

// Which bytes need an escape: 0 = none, otherwise the short escape letter or 'u'.
constexpr auto kEscape = [] {
  struct Table { char v[256]; } t{};
  for (int c = 0; c < 0x20; ++c) t.v[c] = 'u';
  // These short forms replace the 'u' set by the loop above, so they must come after it.
  t.v[0x08] = 'b';
  t.v[0x09] = 't';
  t.v[0x0a] = 'n';
  t.v[0x0c] = 'f';
  t.v[0x0d] = 'r';
  t.v[static_cast<unsigned char>('"')] = '"';
  t.v[static_cast<unsigned char>('\\')] = '\\';
  return t;
}();

void write_members(std::string& out, const Value& v, int indent, int depth);

// A key that needs no escape can be written with its quotes and colon in one append.
bool plain_key(std::string_view key) {
  // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
  for (char c : key)
    if (kEscape.v[static_cast<unsigned char>(c)]) return false;
  return true;
}

void newline(std::string& out, int indent, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(indent * depth), ' ');
}

void write_any(std::string& out, const Value& v, int indent, int depth) {
  switch (v.kind()) {
    case Kind::Null: out += "null"; return;
    case Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
    case Kind::U64: write_u64(out, v.as_u64()); return;
    case Kind::I64: write_i64(out, v.as_i64()); return;
    case Kind::F64: write_f64(out, v.as_f64()); return;
    case Kind::String: write_string(out, v.as_string()); return;
    case Kind::Array: {
      const Array& a = v.as_array();
      out += '[';
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i) out += ',';
        if (indent) newline(out, indent, depth + 1);
        write_any(out, a[i], indent, depth + 1);
      }
      // An empty array skips the line break, so it prints as [] in indented output too.
      if (indent && !a.empty()) newline(out, indent, depth);
      out += ']';
      return;
    }
    case Kind::Object: write_members(out, v, indent, depth); return;
  }
}

void write_members(std::string& out, const Value& v, int indent, int depth) {
  const Object& o = v.as_object();
  out += '{';
  for (std::size_t i = 0; i < o.size(); ++i) {
    // write_key neither escapes nor puts a space after the colon, so it serves only compact output
    // with a plain key.
    if (!indent && plain_key(o[i].first)) {
      write_key(out, o[i].first, i != 0);
    } else {
      if (i) out += ',';
      if (indent) newline(out, indent, depth + 1);
      write_string(out, o[i].first);
      out += indent ? ": " : ":";
    }
    write_any(out, o[i].second, indent, depth + 1);
  }
  if (indent && !o.empty()) newline(out, indent, depth);
  out += '}';
}

}  // namespace

namespace {

// True when any of the eight bytes needs an escape: below 0x20, a quote or a backslash.
inline bool needs_escape(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t high = 0x8080808080808080ULL;
  // Subtracting one from a zero byte borrows into its top bit, while ~v rules out bytes that had
  // that bit set already. XOR with a repeated quote or backslash turns a match into such a zero. A
  // borrow can also mark the byte above a real match, which is harmless because only the yes or no
  // for the whole word is used.
  auto has_zero = [&](std::uint64_t v) { return (v - ones) & ~v & high; };
  const std::uint64_t below_space = (w - ones * 0x20) & ~w & high;
  return (below_space | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\'))) != 0;
}

}  // namespace

// `s` must not point into `out`, because growing `out` may move its buffer before `s` is copied.
void write_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* p = s.data();
  const char* end = p + s.size();
  // Most text needs no escape: find the first byte that does, eight bytes at a time.
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    // The word test does not say which byte matched; the byte loop below finds it, and also covers
    // a tail shorter than eight.
    if (needs_escape(w)) break;
    p += 8;
  }
  while (p != end && !kEscape.v[static_cast<unsigned char>(*p)]) ++p;
  if (p == end) {
    // The common case: one copy between the quotes.
    const std::size_t n = out.size();
    const std::size_t total = n + s.size() + 2;
    // libstdc++ 12 hands the grown capacity, not `total`, to the callback: count for ourselves.
    out.resize_and_overwrite(total, [&](char* d, std::size_t) {
      d[n] = '"';
      std::memcpy(d + n + 1, s.data(), s.size());
      d[total - 1] = '"';
      return total;
    });
    return;
  }
  out += '"';
  const char* run = s.data();
  for (; p != end; ++p) {
    const char e = kEscape.v[static_cast<unsigned char>(*p)];
    if (!e) continue;
    // Unescaped bytes since the last escape go out in one append. For a, quote, b this writes a,
    // then the escaped quote, and leaves run at b for the append after the loop.
    out.append(run, p);
    if (e == 'u') {
      const auto c = static_cast<unsigned char>(*p);
      const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
      out.append(esc, 6);
    } else {
      const char esc[2] = {'\\', e};
      out.append(esc, 2);
    }
    run = p + 1;
  }
  out.append(run, end);
  out += '"';
}

void write_key(std::string& out, std::string_view key, bool comma) {
  const std::size_t n = out.size();
  // Three bytes cover two quotes and the colon. For an 'id' key with a comma, 2 + 3 + 1 adds six
  // bytes.
  const std::size_t total = n + key.size() + 3 + (comma ? 1 : 0);
  out.resize_and_overwrite(total, [&](char* d, std::size_t) {
    char* q = d + n;
    if (comma) *q++ = ',';
    *q++ = '"';
    std::memcpy(q, key.data(), key.size());
    q += key.size();
    *q++ = '"';
    *q = ':';
    return total;
  });
}

void write_u64(std::string& out, std::uint64_t v) {
  // The largest value has 20 digits, so to_chars cannot run out of room and its error code needs
  // no check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write_i64(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// `v` must be finite: the text for infinity or NaN has no 'e' for the search below to find. For
// 123.45 the digits are 12345 and the exponent 2, so three digits go before the point.
void format_f64(std::string& out, double v, bool exponent_plus) {
  // Shortest digits in scientific form, e.g. "1.2345e+02"; then laid out by the decimal exponent.
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  const char* e = static_cast<const char*>(std::memchr(p, 'e', static_cast<std::size_t>(r.ptr - p)));
  char digits[24];
  std::size_t nd = 0;
  for (const char* q = p; q != e; ++q)
    if (*q != '.') digits[nd++] = *q;
  int exp = 0;
  // Starts past the sign because from_chars does not accept a plus; the sign is put back on the
  // next line.
  std::from_chars(e + 2, r.ptr, exp);  // to_chars always writes the exponent's sign
  if (e[1] == '-') exp = -exp;

  if (exp >= -5 && exp <= 15) {
    if (exp < 0) {
      out += "0.";
      // 0.00012 is 1.2e-04, so three zeros follow the point before the digits 12.
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out.append(digits, nd);
      return;
    }
    const auto int_len = static_cast<std::size_t>(exp) + 1;
    // Too few digits to reach the point: 1500 has digits 15 and int_len 4, so two zeros are added,
    // giving 1500.0.
    if (nd <= int_len) {
      out.append(digits, nd);
      out.append(int_len - nd, '0');
      out += ".0";
      return;
    }
    out.append(digits, int_len);
    out += '.';
    out.append(digits + int_len, nd - int_len);
    return;
  }
  out += digits[0];
  if (nd > 1) {
    out += '.';
    out.append(digits + 1, nd - 1);
  }
  out += 'e';
  if (exp < 0) out += '-';
  else if (exponent_plus) out += '+';
  // Printing the parsed number drops the zero padding of to_chars, so 1.5e-07 comes out as 1.5e-7.
  write_i64(out, exp < 0 ? -exp : exp);
}

void write_f64(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  format_f64(out, v, true);
}

void write_value(std::string& out, const Value& v) { write_any(out, v, 0, 0); }
void write_value_pretty(std::string& out, const Value& v) { write_any(out, v, 2, 0); }

std::string to_string(const Value& v) {
  std::string s;
  write_value(s, v);
  return s;
}

std::string to_string_pretty(const Value& v) {
  std::string s;
  write_value_pretty(s, v);
  return s;
}

}  // namespace calvorine_core::json
