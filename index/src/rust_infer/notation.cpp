/*
 * Turns hint texts into TyExpr and Te trees by recursive descent, and turns such trees back into
 * text. parse_type and parse_value each put a Reader over one text, start it at ty or te, and
 * accept the result if the whole text was used. te calls itself for operands and ty for embedded
 * types, while ty and list call each other for nested arguments. These calls share one cursor and
 * one nesting counter, and a failure passes up as an absent result without rewinding the cursor.
 * The print functions mirror the same grammar, so a change to the notation has to be made on both
 * sides.
 */
#include "rust_infer/notation.h"

#include <limits>

namespace calvorine_index::rust_infer {

namespace {

// Deeper than any hint of at most 360 bytes can nest.
constexpr std::size_t kMaxNest = 1000;

// Counts one active ty or te call for as long as it lives. The destructor lowers the count on
// every early return, so siblings do not add up; only true nesting does.
struct Nest {
  std::size_t& n;
  explicit Nest(std::size_t& d) : n(d) { ++n; }
  ~Nest() { --n; }
  bool too_deep() const { return n > kMaxNest; }
};

// Compares ASCII ranges directly, so the answer does not depend on the locale and bytes of
// multi-byte characters end a word.
bool word_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}


}  // namespace

// Leading zeros are accepted, so "007" gives 7; a sign or a space makes the whole word fail.
std::optional<std::size_t> decimal(std::string_view w) {
  if (w.empty()) return std::nullopt;
  std::size_t v = 0;
  for (char c : w) {
    if (c < '0' || c > '9') return std::nullopt;
    std::size_t d = static_cast<std::size_t>(c - '0');
    // Tests before multiplying, because unsigned overflow would wrap silently. With a 64-bit
    // size_t and v = 1844674407370955161, the digit 5 still fits and gives the maximum, while 6
    // lowers the limit to 1844674407370955160 and is rejected.
    if (v > (std::numeric_limits<std::size_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// The result is a view into the hint text, so callers copy it into a string before storing it.
// Passing ":" lets a path such as a::B come back as one word.
std::string_view Reader::word(std::string_view extra) {
  std::size_t start = pos_;
  while (pos_ < s_.size() && (word_byte(s_[pos_]) || (!extra.empty() && s_[pos_] == extra[0]))) ++pos_;
  return s_.substr(start, pos_ - start);
}

std::optional<TyExpr> Reader::ty() {
  Nest nest(nest_);
  // The end check must come before the switch, which reads the byte at the cursor.
  if (nest.too_deep() || at_end()) return std::nullopt;
  switch (s_[pos_]) {
    case '$': {
      ++pos_;
      // The word takes letters too, so "$1x" fails as a whole instead of being read as $1 with a
      // rest.
      auto n = decimal(word(""));
      if (!n) return std::nullopt;
      return TyExpr::param(*n);
    }
    // Parentheses always make a tuple, never mere grouping: "()" has no items and "(A)" has one.
    case '(': {
      ++pos_;
      auto items = list(')');
      if (!items) return std::nullopt;
      return TyExpr::tuple(std::move(*items));
    }
    case '[': {
      ++pos_;
      auto element = ty();
      if (!element || !eat(']')) return std::nullopt;
      return TyExpr::slice(std::move(*element));
    }
    // Bounds carry plain paths without arguments: "~A+b::C" gives the names A and b::C, and a '<'
    // after a name is left unread.
    case '~': {
      ++pos_;
      std::vector<std::string> names{std::string(word(":"))};
      while (eat('+')) names.emplace_back(word(":"));
      return TyExpr::bounds(std::move(names));
    }
    default: break;
  }
  std::string_view name = word(":");
  if (name.empty()) return std::nullopt;
  // Only the lone underscore means unknown; a name such as _x is an ordinary path.
  if (name == "_") return TyExpr::unknown();
  std::vector<TyExpr> args;
  // "A<>" and "A" both end with no arguments and so give equal trees.
  if (eat('<')) {
    auto got = list('>');
    if (!got) return std::nullopt;
    args = std::move(*got);
  }
  return TyExpr::path(std::string(name), std::move(args));
}

std::optional<std::vector<TyExpr>> Reader::list(char close) {
  std::vector<TyExpr> out;
  if (eat(close)) return out;
  while (true) {
    auto item = ty();
    if (!item) return std::nullopt;
    out.push_back(std::move(*item));
    if (at_end()) return std::nullopt;
    if (eat(',')) {
      // Looks for the close right after a comma, so "(A,)" has one item. Without this, ty would be
      // asked to read the bracket and fail.
      if (eat(close)) return out;
      continue;
    }
    if (eat(close)) return out;
    return std::nullopt;
  }
}

std::optional<Te> Reader::te() {
  Nest nest(nest_);
  if (nest.too_deep() || at_end()) return std::nullopt;
  // An operator is one letter directly followed by '('. Anything else can only be the unknown
  // value "_", and the size test keeps the look-ahead inside the text.
  if (pos_ + 1 >= s_.size() || s_[pos_ + 1] != '(') {
    if (!eat('_')) return std::nullopt;
    return Te{};
  }
  const char letter = s_[pos_];
  pos_ += 2;
  Te out;
  // Operands are appended in reading order, which is what inner() and argument() rely on when they
  // take the first and second entry.
  auto sub = [&]() -> bool {
    auto t = te();
    if (!t) return false;
    out.subs.push_back(std::move(*t));
    return true;
  };
  switch (letter) {
    case 'T':
    case 'S': {
      out.kind = letter == 'T' ? Te::Kind::Typed : Te::Kind::Struct;
      auto t = ty();
      if (!t) return std::nullopt;
      out.ty = std::move(*t);
      break;
    }
    case 'K':
    case 'C':
      out.kind = letter == 'K' ? Te::Kind::Value : Te::Kind::Call;
      out.text = std::string(word(":"));
      break;
    case 'M':
    case 'F':
      out.kind = letter == 'M' ? Te::Kind::Method : Te::Kind::Field;
      if (!sub() || !eat(',')) return std::nullopt;
      out.text = std::string(word(""));
      // Only a method may have a third part: M(_,map,K(x)) sets has_argument, while a field's
      // second comma stays unread and fails at the closing parenthesis below.
      if (letter == 'M' && eat(',')) {
        if (!sub()) return std::nullopt;
        out.has_argument = true;
      }
      break;
    case 'U': out.kind = Te::Kind::Unwrap; if (!sub()) return std::nullopt; break;
    case 'E': out.kind = Te::Kind::Element; if (!sub()) return std::nullopt; break;
    case 'I': out.kind = Te::Kind::Index; if (!sub()) return std::nullopt; break;
    case 'O': out.kind = Te::Kind::Optional; if (!sub()) return std::nullopt; break;
    case 'L': out.kind = Te::Kind::List; if (!sub()) return std::nullopt; break;
    case 'P':
      out.kind = Te::Kind::Tuple;
      // Peeks instead of eating, because the shared check after the switch consumes the
      // parenthesis. "P()" is thus an empty tuple, and "P(_,)" has one item.
      if (peek(')')) break;
      while (true) {
        if (!sub()) return std::nullopt;
        if (!eat(',')) break;
        if (peek(')')) break;
      }
      break;
    case 'H': {
      out.kind = Te::Kind::Annotated;
      auto t = ty();
      if (!t || !eat(',')) return std::nullopt;
      out.ty = std::move(*t);
      if (!sub()) return std::nullopt;
      break;
    }
    // Reads a value, a path and a number: X(_,a::B,1) gives text a::B and n = 1.
    case 'X': {
      out.kind = Te::Kind::Positional;
      if (!sub() || !eat(',')) return std::nullopt;
      out.text = std::string(word(":"));
      if (!eat(',')) return std::nullopt;
      auto n = decimal(word(""));
      if (!n) return std::nullopt;
      out.n = *n;
      break;
    }
    default: return std::nullopt;
  }
  if (!eat(')')) return std::nullopt;
  return out;
}

std::optional<TyExpr> parse_type(std::string_view text) {
  Reader r(text);
  auto t = r.ty();
  // ty stops at the first byte it cannot use, so leftover text, as in "A B", has to be rejected
  // here.
  if (!t || !r.at_end()) return std::nullopt;
  return t;
}

std::optional<Te> parse_value(std::string_view text) {
  Reader r(text);
  auto t = r.te();
  if (!t || !r.at_end()) return std::nullopt;
  return t;
}

namespace {

void print_list(std::string& out, const std::vector<TyExpr>& items);

void print_to(std::string& out, const TyExpr& t) {
  switch (t.kind) {
    case TyExpr::Kind::Unknown: out += '_'; return;
    case TyExpr::Kind::Param: out += '$'; out += std::to_string(t.index); return;
    case TyExpr::Kind::Tuple: out += '('; print_list(out, t.items); out += ')'; return;
    case TyExpr::Kind::Slice: out += '['; print_to(out, t.element()); out += ']'; return;
    case TyExpr::Kind::Bounds:
      out += '~';
      for (std::size_t i = 0; i < t.traits.size(); ++i) {
        if (i) out += '+';
        out += t.traits[i];
      }
      return;
    case TyExpr::Kind::Path:
      out += t.name;
      // Leaves out the brackets when there are no arguments, the short form that reads back to the
      // same tree.
      if (!t.items.empty()) {
        out += '<';
        print_list(out, t.items);
        out += '>';
      }
      return;
  }
}

void print_list(std::string& out, const std::vector<TyExpr>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    print_to(out, items[i]);
  }
}

void print_to(std::string& out, const Te& t) {
  auto open = [&](char c) { out += c; out += '('; };
  switch (t.kind) {
    // Returns instead of breaking, since "_" has no parentheses and must not get the closing one
    // added after the switch.
    case Te::Kind::Unknown: out += '_'; return;
    case Te::Kind::Typed: open('T'); print_to(out, t.ty); break;
    case Te::Kind::Struct: open('S'); print_to(out, t.ty); break;
    case Te::Kind::Value: open('K'); out += t.text; break;
    case Te::Kind::Call: open('C'); out += t.text; break;
    case Te::Kind::Method:
    case Te::Kind::Field:
      open(t.kind == Te::Kind::Method ? 'M' : 'F');
      print_to(out, t.inner());
      out += ',';
      out += t.text;
      if (t.argument()) {
        out += ',';
        print_to(out, *t.argument());
      }
      break;
    case Te::Kind::Unwrap: open('U'); print_to(out, t.inner()); break;
    case Te::Kind::Element: open('E'); print_to(out, t.inner()); break;
    case Te::Kind::Index: open('I'); print_to(out, t.inner()); break;
    case Te::Kind::Optional: open('O'); print_to(out, t.inner()); break;
    case Te::Kind::List: open('L'); print_to(out, t.inner()); break;
    case Te::Kind::Tuple:
      open('P');
      for (std::size_t i = 0; i < t.subs.size(); ++i) {
        if (i) out += ',';
        print_to(out, t.subs[i]);
      }
      break;
    case Te::Kind::Annotated: open('H'); print_to(out, t.ty); out += ','; print_to(out, t.inner()); break;
    case Te::Kind::Positional:
      open('X');
      print_to(out, t.inner());
      out += ',';
      out += t.text;
      out += ',';
      out += std::to_string(t.n);
      break;
  }
  out += ')';
}

}  // namespace

std::string print(const TyExpr& t) {
  std::string out;
  print_to(out, t);
  return out;
}

std::string print(const Te& t) {
  std::string out;
  print_to(out, t);
  return out;
}

}  // namespace calvorine_index::rust_infer
