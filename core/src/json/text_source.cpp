// The streaming reader of JSON text. It stops at the first fault and words its own faults as
// "<what> at line L column C", the column counting the bytes read on the line. Values read are
// checked in full; skipped values only for their form (no nesting limit, number range,
// surrogate pairing or UTF-8 checks), unless the source checks them in full too, still without
// building them.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/source.h"
#include "util/utf8.h"

namespace calvorine_core::json {

namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofString = "EOF while parsing a string";

// Bytes a string may hold as they are: printable ASCII other than the quote and the backslash.
constexpr auto kPlain = [] {
  struct Table { bool v[256]; } t{};
  for (int c = 0x20; c < 0x80; ++c) t.v[c] = true;
  t.v[static_cast<unsigned char>('"')] = false;
  t.v[static_cast<unsigned char>('\\')] = false;
  return t;
}();

#if defined(__SSE2__)
// Of the sixteen bytes at `p`, those that end a plain run, as bits: the quote, the backslash, the
// control characters and every byte of 0x80 and up (a signed compare below the space finds both).
inline unsigned stops16(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                                    _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
  return static_cast<unsigned>(_mm_movemask_epi8(stop));
}
#endif

// Plain ASCII runs are the bulk of every document: sixteen bytes at a time where the processor
// has the vector instructions, then one table look-up a byte. Kept to locals, so the position is
// not stored back at each byte.
inline const char* skip_plain(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    const unsigned mask = stops16(p);
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (p != end && kPlain.v[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// Copies a short run with a few fixed-size moves that overlap, writing nothing outside
// [dst, dst + n): runs between escapes are a few bytes, where a call into memcpy costs more.
inline void copy_bytes(char* dst, const char* src, std::size_t n) {
  if (n >= 16) {
    for (std::size_t i = 0; i + 16 <= n; i += 16) std::memcpy(dst + i, src + i, 16);
    std::memcpy(dst + n - 16, src + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(dst, src, 8);
    std::memcpy(dst + n - 8, src + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(dst, src, 4);
    std::memcpy(dst + n - 4, src + n - 4, 4);
  } else if (n > 0) {
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
  }
}

inline bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Where a checked value's text goes when nobody keeps it: validating a string needs no copy of it.
struct Discard {
  void append(const char*, std::size_t) {}
  Discard& operator+=(char) { return *this; }
  void finish(const char*, std::size_t) {}
};

// A key read as a view (next_key_view): into the text, or into the scratch string it was decoded into.
struct KeyOut {
  std::string& scratch;
  std::string_view& key;
};

// Decoded text on its way into a std::string: the runs between escapes and the escaped characters
// gather in a small buffer and go into the string in one append, not one call each. A string
// without escapes is appended straight from the text.
class StringOut {
 public:
  explicit StringOut(std::string& s) : s_(s) {}

  void append(const char* p, std::size_t n) {
    if (n > kRoom - n_) {
      flush();
      if (n > kRoom) {
        s_.append(p, n);
        return;
      }
    }
    copy_bytes(buf_ + n_, p, n);
    n_ += n;
  }
  StringOut& operator+=(char c) {
    if (n_ == kRoom) flush();
    buf_[n_++] = c;
    return *this;
  }
  // The last run, up to the closing quote.
  void finish(const char* p, std::size_t n) {
    if (n_ == 0) {
      s_.append(p, n);
      return;
    }
    append(p, n);
    flush();
  }

 private:
  static constexpr std::size_t kRoom = 128;
  void flush() {
    s_.append(buf_, n_);
    n_ = 0;
  }
  std::string& s_;
  std::size_t n_ = 0;
  char buf_[kRoom];
};

template <class Out>
void append_utf8(Out& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

class TextSource final : public Source {
 public:
  explicit TextSource(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  Setting setting() const override { return Setting::Text; }

  Result<Next> peek() override {
    CV_TRY_VOID(value_start());
    if (p_ == end_) return std::unexpected(peek_error(kEofValue));
    switch (*p_) {
      case 'n': return Next::Null;
      case 't':
      case 'f': return Next::Bool;
      case '"': return Next::String;
      case '[': return Next::Array;
      case '{': return Next::Object;
      case '-': return Next::Number;
      default:
        if (*p_ >= '0' && *p_ <= '9') return Next::Number;
        return std::unexpected(peek_error("expected value"));
    }
  }

  Result<void> null() override {
    CV_TRY_VOID(value_start());
    return ident("null");
  }

  Result<bool> boolean() override {
    CV_TRY_VOID(value_start());
    if (p_ != end_ && *p_ == 't') {
      CV_TRY_VOID(ident("true"));
      return true;
    }
    CV_TRY_VOID(ident("false"));
    return false;
  }

  Result<Number> number() override {
    CV_TRY_VOID(value_start());
    return parse_number();
  }

  Result<std::string> string() override {
    CV_TRY_VOID(value_start());
    std::string s;
    ++p_;  // the opening quote, checked by peek()
    CV_TRY_VOID(read_string_body(s));
    return s;
  }

  Result<bool> string_into(std::string& out) override {
    CV_TRY_VOID(value_start());
    if (p_ == end_ || *p_ != '"') return false;
    ++p_;
    CV_TRY_VOID(read_string_body(out));
    return true;
  }

  Result<void> begin_array() override {
    CV_TRY_VOID(value_start());
    CV_TRY_VOID(enter());
    ++p_;
    first_[depth_] = true;
    return {};
  }

  Result<bool> next_element() override {
    skip_ws();
    const bool first = first_[depth_];
    first_[depth_] = false;
    if (p_ == end_) return std::unexpected(peek_error(kEofList));
    if (*p_ == ']') {
      ++p_;
      leave();
      return false;
    }
    if (first) return true;
    if (*p_ != ',') return std::unexpected(peek_error("expected `,` or `]`"));
    ++p_;
    skip_ws();
    if (p_ != end_ && *p_ == ']') return std::unexpected(peek_error("trailing comma"));
    return true;
  }

  Result<void> begin_object() override {
    CV_TRY_VOID(value_start());
    CV_TRY_VOID(enter());
    ++p_;
    first_[depth_] = true;
    return {};
  }

  Result<bool> next_key(std::string& key) override { return next_key_into(key); }

  Result<bool> next_key_view(std::string& scratch, std::string_view& key) override {
    KeyOut out{scratch, key};
    return next_key_into(out);
  }

  template <class Out>
  Result<bool> next_key_into(Out& key) {
    skip_ws();
    const bool first = first_[depth_];
    first_[depth_] = false;
    if (p_ == end_) return std::unexpected(peek_error(kEofObject));
    if (*p_ == '}') {
      ++p_;
      leave();
      return false;
    }
    if (!first) {
      if (*p_ != ',') return std::unexpected(peek_error("expected `,` or `}`"));
      ++p_;
      skip_ws();
      if (p_ == end_) return std::unexpected(peek_error(kEofValue));
      if (*p_ == '}') return std::unexpected(peek_error("trailing comma"));
    }
    if (*p_ != '"') return std::unexpected(peek_error("key must be a string"));
    ++p_;
    if constexpr (std::is_same_v<Out, std::string>) {
      CV_TRY_VOID(read_string_body(key));
    } else if constexpr (std::is_same_v<Out, KeyOut>) {
      // A key without escapes is viewed where it stands in the text.
      const char* start = p_;
      const char* stop = skip_plain(p_, end_);
      if (stop != end_ && *stop == '"') {
        p_ = stop + 1;
        key.key = std::string_view(start, static_cast<std::size_t>(stop - start));
      } else {
        CV_TRY_VOID(read_string_body(key.scratch));
        key.key = key.scratch;
      }
    } else {
      CV_TRY_VOID(parse_string_body(key));
    }
    colon_pending_ = true;
    return true;
  }

  Result<void> skip() override {
    CV_TRY_VOID(value_start());
    if (!full_skip_) return skip_any();
    return check_any();
  }

  // Skipped values are read in full, as held content would read them.
  void read_skipped_values_in_full() { full_skip_ = true; }
  bool strict() const { return full_skip_; }

  TextMark mark() const { return TextMark{p_, depth_, colon_pending_, first_[depth_]}; }
  // Containers opened after the mark are forgotten; their flags are set again when re-entered.
  void reset(const TextMark& m) {
    p_ = m.at;
    depth_ = m.depth;
    colon_pending_ = m.colon_pending;
    first_[depth_] = m.first;
  }

  Result<Value> take_value() override {
    CV_TRY_VOID(value_start());
    Value v;
    CV_TRY_VOID(parse_any(v, true));
    return v;
  }

  Result<Value> hold() override {
    CV_TRY_VOID(value_start());
    Value v;
    CV_TRY_VOID(parse_any(v, false));
    return v;
  }

  Error error(std::string message) const override { return Error(std::move(message), position_of(p_)); }

  void locate(Error& e) const override {
    if (!e.position()) e.set_position(position_of(p_));
  }

  Error too_many(std::size_t) const override { return peek_error("trailing characters"); }

  Result<void> end_array(std::size_t) override {
    skip_ws();
    if (p_ == end_) return std::unexpected(peek_error(kEofList));
    if (*p_ == ']') {
      ++p_;
      leave();
      return {};
    }
    if (*p_ == ',') {
      ++p_;
      skip_ws();
      if (p_ != end_ && *p_ == ']') return std::unexpected(peek_error("trailing comma"));
    }
    return std::unexpected(peek_error("trailing characters"));
  }

  Result<void> end_variant_object() override {
    skip_ws();
    if (p_ == end_) return std::unexpected(here_error(kEofObject));
    if (*p_ != '}') return std::unexpected(here_error("expected value"));
    ++p_;
    leave();
    return {};
  }
  Error expected_value() const override { return peek_error("expected value"); }

  // The next value's text, checked as parse_any checks it.
  Result<std::string_view> value_text() {
    CV_TRY_VOID(value_start());
    const char* start = p_;
    CV_TRY_VOID(check_any());
    return std::string_view(start, static_cast<std::size_t>(p_ - start));
  }

  Result<void> finish_text() {
    skip_ws();
    if (p_ != end_) return std::unexpected(peek_error("trailing characters"));
    return {};
  }

 private:
  Position position_of(const char* at) const {
    Position pos;
    const char* line_start = begin_;
    for (const char* q = begin_; q < at; ++q) {
      if (*q == '\n') {
        ++pos.line;
        line_start = q + 1;
      }
    }
    pos.column = static_cast<std::uint32_t>(at - line_start);
    return pos;
  }

  Error peek_error(std::string_view message) const {
    return Error(std::string(message), position_of(p_ == end_ ? p_ : p_ + 1));
  }
  Error here_error(std::string_view message) const { return Error(std::string(message), position_of(p_)); }

  void skip_ws() {
    while (p_ != end_ && is_ws(*p_)) ++p_;
  }

  Result<void> value_start() {
    skip_ws();
    if (!colon_pending_) return {};
    colon_pending_ = false;
    if (p_ == end_) return std::unexpected(peek_error(kEofObject));
    if (*p_ != ':') return std::unexpected(peek_error("expected `:`"));
    ++p_;
    skip_ws();
    return {};
  }

  Result<void> enter() {
    if (++depth_ > kMaxDepth) return std::unexpected(peek_error("recursion limit exceeded"));
    return {};
  }
  void leave() {
    --depth_;
  }

  Result<void> ident(std::string_view word) {
    for (char c : word) {
      if (p_ == end_) return std::unexpected(peek_error(kEofValue));
      if (*p_++ != c) return std::unexpected(here_error("expected ident"));
    }
    return {};
  }

  Result<Number> parse_number() {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_) return std::unexpected(peek_error(kEofValue));
    std::uint64_t mantissa = 0;
    bool overflow = false;
    if (*p_ == '0') {
      ++p_;
      if (p_ != end_ && *p_ >= '0' && *p_ <= '9') return std::unexpected(peek_error("invalid number"));
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
        const auto d = static_cast<std::uint64_t>(*p_ - '0');
        if (mantissa > (UINT64_MAX - d) / 10) overflow = true;
        else mantissa = mantissa * 10 + d;
        ++p_;
      }
    } else {
      ++p_;
      return std::unexpected(here_error("invalid number"));
    }
    bool is_float = overflow;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_) return std::unexpected(peek_error(kEofValue));
      if (*p_ < '0' || *p_ > '9') return std::unexpected(peek_error("invalid number"));
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      is_float = true;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_) return std::unexpected(peek_error(kEofValue));
      if (*p_ < '0' || *p_ > '9') return std::unexpected(peek_error("invalid number"));
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      is_float = true;
    }
    Number n;
    if (!is_float) {
      if (!negative) {
        n.kind = Kind::U64;
        n.u = mantissa;
        return n;
      }
      // -0 is not an integer: it reads as the float -0.0.
      if (mantissa != 0 && mantissa <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
        n.kind = Kind::I64;
        n.i = static_cast<std::int64_t>(0 - mantissa);
        return n;
      }
    }
    n.kind = Kind::F64;
    auto r = std::from_chars(start, p_, n.f);
    if (r.ec == std::errc::result_out_of_range) {
      // Overflow is refused; underflow reads as the nearest value, as strtod gives it.
      std::string copy(start, p_);
      n.f = std::strtod(copy.c_str(), nullptr);
      if (std::isinf(n.f)) return std::unexpected(here_error("number out of range"));
    }
    return n;
  }

  // A string's body (after its opening quote) into `out`, replacing what it held.
  Result<void> read_string_body(std::string& out) {
    out.clear();
    StringOut w(out);
    return parse_string_body(w);
  }

  // Sixteen bytes are classified at once and every byte that ends a plain run in them is taken
  // from that one mask, so that a string with an accented letter and a few escapes costs one
  // pass over its bytes, not one vector search per stop. The position is kept in a local and
  // stored back where the loop stops.
  template <class Out>
  Result<void> parse_string_body(Out& out) {
    const char* p = p_;
    const char* run = p;
    // Invalid UTF-8 is reported only once the string has ended, after its closing quote; other
    // faults met first win.
    bool invalid_utf8 = false;
    for (;;) {
      const char* base = p;
      unsigned mask = 0;
      // Up to where the bytes after the last stop handled are known to be plain.
      const char* known = p;
#if defined(__SSE2__)
      if (end_ - p >= 16) {
        mask = stops16(p);
        if (mask == 0) {
          p += 16;
          continue;
        }
        known = p + 16;
      }
#endif
      if (mask == 0) {
        while (p != end_ && kPlain.v[static_cast<unsigned char>(*p)]) ++p;
        if (p == end_) {
          p_ = p;
          return std::unexpected(peek_error(kEofString));
        }
        base = p;
        known = p;
        mask = 1;
      }
      do {
        const char* q = base + __builtin_ctz(mask);
        const auto c = static_cast<unsigned char>(*q);
        if (c == '"') {
          out.finish(run, static_cast<std::size_t>(q - run));
          p_ = q + 1;
          if (invalid_utf8) return std::unexpected(here_error("invalid unicode code point"));
          return {};
        }
        if (c == '\\') {
          out.append(run, static_cast<std::size_t>(q - run));
          p_ = q + 1;
          CV_TRY_VOID(parse_escape(out));
          p = run = p_;
        } else if (c < 0x20) {
          p_ = q + 1;
          return std::unexpected(here_error("control character (\\u0000-\\u001F) found while parsing a string"));
        } else if (c >= 0xC2 && c <= 0xDF && end_ - q >= 2 && (static_cast<unsigned char>(q[1]) & 0xC0) == 0x80) {
          // Two-byte sequences (accented letters) are the common case, checked here in line.
          p = q + 2;
        } else {
          const std::size_t n = calvorine_core::util::utf8_sequence_at(std::string_view(q, static_cast<std::size_t>(end_ - q)), 0);
          if (n == 0) invalid_utf8 = true;
          p = q + (n == 0 ? 1 : n);
        }
        const auto consumed = static_cast<std::size_t>(p - base);
        // Stops inside what was just consumed (an escape's digits, a sequence's later bytes) are
        // not stops of their own.
        mask = consumed >= 16 ? 0 : mask & (~0u << consumed);
      } while (mask != 0);
      if (p < known) p = known;
    }
  }

  // Four hex digits, all consumed before they are judged; fewer than four left is the end of input.
  Result<std::uint32_t> hex4() {
    if (end_ - p_ < 4) {
      p_ = end_;
      return std::unexpected(here_error(kEofString));
    }
    std::uint32_t v = 0;
    bool valid = true;
    for (int i = 0; i < 4; ++i) {
      const int d = hex_digit(p_[i]);
      if (d < 0) valid = false;
      v = v * 16 + static_cast<std::uint32_t>(d < 0 ? 0 : d);
    }
    p_ += 4;
    if (!valid) return std::unexpected(here_error("invalid escape"));
    return v;
  }

  // The escape after a backslash. A lone trailing surrogate gets the "lone leading surrogate"
  // message too: one message for every unpaired surrogate.
  template <class Out>
  Result<void> parse_escape(Out& out) {
    if (p_ == end_) return std::unexpected(peek_error(kEofString));
    switch (*p_++) {
      case '"': out += '"'; return {};
      case '\\': out += '\\'; return {};
      case '/': out += '/'; return {};
      case 'b': out += '\b'; return {};
      case 'f': out += '\f'; return {};
      case 'n': out += '\n'; return {};
      case 'r': out += '\r'; return {};
      case 't': out += '\t'; return {};
      case 'u': break;
      default: return std::unexpected(here_error("invalid escape"));
    }
    std::uint32_t cp = CV_TRY(hex4());
    if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(here_error("lone leading surrogate in hex escape"));
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A leading surrogate needs "\u" next; the character that breaks this is consumed.
      for (const char want : {'\\', 'u'}) {
        if (p_ == end_) return std::unexpected(here_error(kEofString));
        if (*p_++ != want) return std::unexpected(here_error("unexpected end of hex escape"));
      }
      const std::uint32_t lo = CV_TRY(hex4());
      if (lo < 0xDC00 || lo > 0xDFFF) return std::unexpected(here_error("lone leading surrogate in hex escape"));
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
    }
    append_utf8(out, cp);
    return {};
  }

  // Reads one whole value (the source standing at its first character).
  Result<void> parse_any(Value& out, bool sorted) {
    if (p_ == end_) return std::unexpected(peek_error(kEofValue));
    switch (*p_) {
      case 'n': CV_TRY_VOID(ident("null")); out = Value(); return {};
      case 't': CV_TRY_VOID(ident("true")); out = Value(true); return {};
      case 'f': CV_TRY_VOID(ident("false")); out = Value(false); return {};
      case '"': {
        ++p_;
        std::string s;
        CV_TRY_VOID(read_string_body(s));
        out = Value(std::move(s));
        return {};
      }
      case '[': {
        CV_TRY_VOID(enter());
        ++p_;
        first_[depth_] = true;
        Array a;
        for (;;) {
          if (!CV_TRY(next_element())) break;
          a.emplace_back();
          CV_TRY_VOID(parse_any(a.back(), sorted));
        }
        out = Value(std::move(a));
        return {};
      }
      case '{': {
        CV_TRY_VOID(enter());
        ++p_;
        first_[depth_] = true;
        Object o;
        std::string key;
        for (;;) {
          if (!CV_TRY(next_key(key))) break;
          CV_TRY_VOID(value_start());
          o.emplace_back(std::move(key), Value());
          CV_TRY_VOID(parse_any(o.back().second, sorted));
        }
        out = sorted ? Value::object(std::move(o)) : Value(std::move(o));
        return {};
      }
      default: {
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
          const Number n = CV_TRY(parse_number());
          if (n.kind == Kind::U64) out = Value(n.u);
          else if (n.kind == Kind::I64) out = Value(n.i);
          else out = Value(n.f);
          return {};
        }
        return std::unexpected(peek_error("expected value"));
      }
    }
  }

  // Everything parse_any refuses, refused at the same place with the same words, with nothing
  // built: no value, no copy of a string.
  Result<void> check_any() {
    if (p_ == end_) return std::unexpected(peek_error(kEofValue));
    Discard discard;
    switch (*p_) {
      case 'n': return ident("null");
      case 't': return ident("true");
      case 'f': return ident("false");
      case '"':
        ++p_;
        return parse_string_body(discard);
      case '[':
        CV_TRY_VOID(enter());
        ++p_;
        first_[depth_] = true;
        while (CV_TRY(next_element())) CV_TRY_VOID(check_any());
        return {};
      case '{':
        CV_TRY_VOID(enter());
        ++p_;
        first_[depth_] = true;
        while (CV_TRY(next_key_into(discard))) {
          CV_TRY_VOID(value_start());
          CV_TRY_VOID(check_any());
        }
        return {};
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
          CV_TRY_VOID(parse_number());
          return {};
        }
        return std::unexpected(peek_error("expected value"));
    }
  }

  // Skipping checks only the form of the value. Open containers are kept on a stack of their
  // brackets instead of the call stack, so skipped values have no nesting limit.
  Result<void> skip_any() {
    std::string& open = skip_stack_;
    open.clear();
    char enclosing = 0;  // the container whose next member or element comes, if any
    for (;;) {
      skip_ws();
      if (p_ == end_) return std::unexpected(peek_error(kEofValue));
      char frame = 0;  // the container just opened, if any
      switch (*p_) {
        case 'n': CV_TRY_VOID(ident("null")); break;
        case 't': CV_TRY_VOID(ident("true")); break;
        case 'f': CV_TRY_VOID(ident("false")); break;
        case '"':
          ++p_;
          CV_TRY_VOID(skip_string_body());
          break;
        case '[':
        case '{':
          if (enclosing) open += enclosing;
          enclosing = 0;
          frame = *p_++;
          break;
        default:
          if (*p_ != '-' && (*p_ < '0' || *p_ > '9')) return std::unexpected(peek_error("expected value"));
          CV_TRY_VOID(skip_number());
      }
      bool after_value = true;  // a comma may follow (not right after an opening bracket)
      if (frame) {
        after_value = false;
      } else if (enclosing) {
        frame = enclosing;
        enclosing = 0;
      } else if (!open.empty()) {
        frame = open.back();
        open.pop_back();
      } else {
        return {};
      }
      // Close containers until a comma or the first member of a new one.
      for (;;) {
        skip_ws();
        if (p_ == end_) return std::unexpected(peek_error(frame == '[' ? kEofList : kEofObject));
        if (*p_ == ',' && after_value) {
          ++p_;
          break;
        }
        const bool closes = (*p_ == ']' && frame == '[') || (*p_ == '}' && frame == '{');
        if (!closes) {
          if (after_value) return std::unexpected(peek_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
          break;
        }
        ++p_;
        if (open.empty()) return {};
        frame = open.back();
        open.pop_back();
        after_value = true;
      }
      if (frame == '{') {
        skip_ws();
        if (p_ == end_) return std::unexpected(peek_error(kEofObject));
        if (*p_ != '"') return std::unexpected(peek_error("key must be a string"));
        ++p_;
        CV_TRY_VOID(skip_string_body());
        skip_ws();
        if (p_ == end_) return std::unexpected(peek_error(kEofObject));
        if (*p_ != ':') return std::unexpected(peek_error("expected `:`"));
        ++p_;
      }
      if (enclosing) open += enclosing;
      enclosing = frame;
    }
  }

  // A skipped string: escapes checked for their form only, bytes not checked as UTF-8; a control
  // character is reported before it is consumed.
  Result<void> skip_string_body() {
    for (;;) {
      if (p_ == end_) return std::unexpected(here_error(kEofString));
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return {};
      }
      if (c < 0x20) return std::unexpected(here_error("control character (\\u0000-\\u001F) found while parsing a string"));
      ++p_;
      if (c != '\\') continue;
      if (p_ == end_) return std::unexpected(here_error(kEofString));
      switch (*p_++) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u': CV_TRY_VOID(hex4()); break;
        default: return std::unexpected(here_error("invalid escape"));
      }
    }
  }

  // A skipped number: its form only; a missing digit is "invalid number" even at the end of input.
  Result<void> skip_number() {
    const auto digit = [this] { return p_ != end_ && *p_ >= '0' && *p_ <= '9'; };
    // Takes the next byte, or NUL at the end of input.
    const auto take = [this] { return p_ == end_ ? '\0' : *p_++; };
    if (*p_ == '-') ++p_;
    const char first = take();
    if (first == '0') {
      if (digit()) return std::unexpected(peek_error("invalid number"));
    } else if (first >= '1' && first <= '9') {
      while (digit()) ++p_;
    } else {
      return std::unexpected(here_error("invalid number"));
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (!digit()) return std::unexpected(peek_error("invalid number"));
      while (digit()) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      const char d = take();
      if (d < '0' || d > '9') return std::unexpected(here_error("invalid number"));
      while (digit()) ++p_;
    }
    return {};
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  bool colon_pending_ = false;
  bool full_skip_ = false;
  // Per open container, by depth: no member read yet. Opening one past kMaxDepth fails first.
  bool first_[kMaxDepth + 1] = {};
  std::string skip_stack_;
};

}  // namespace

std::unique_ptr<Source> text_source(std::string_view text) { return std::make_unique<TextSource>(text); }

std::unique_ptr<Source> strict_text_source(std::string_view text) {
  auto src = std::make_unique<TextSource>(text);
  src->read_skipped_values_in_full();
  return src;
}

void with_strict_text_source(std::string_view text, void* context, void (*read)(void* context, Source& src)) {
  TextSource src(text);
  src.read_skipped_values_in_full();
  read(context, src);
}

Result<void> finish(Source& src) {
  if (src.setting() != Setting::Text) return {};
  return static_cast<TextSource&>(src).finish_text();
}

std::optional<TextMark> strict_text_mark(const Source& src) {
  if (src.setting() != Setting::Text) return std::nullopt;
  const auto& text = static_cast<const TextSource&>(src);
  if (!text.strict()) return std::nullopt;
  return text.mark();
}

void return_to(Source& src, const TextMark& mark) { static_cast<TextSource&>(src).reset(mark); }

Result<std::optional<std::string_view>> next_value_text(Source& src) {
  if (src.setting() != Setting::Text) return std::optional<std::string_view>{};
  return std::optional<std::string_view>(CV_TRY(static_cast<TextSource&>(src).value_text()));
}

namespace {
Result<Value> parse_whole(std::string_view text, bool sorted) {
  TextSource src(text);
  Value v = CV_TRY(sorted ? src.take_value() : src.hold());
  CV_TRY_VOID(src.finish_text());
  return v;
}
}  // namespace

Result<Value> parse(std::string_view text) { return parse_whole(text, true); }
Result<Value> parse_held(std::string_view text) { return parse_whole(text, false); }

}  // namespace calvorine_core::json
