/*
 * Builds a WordPiece tokenizer from a JSON definition and turns text into token ids with it.
 * Tokenizer::parse flattens the normalizer and pre-tokenizer objects into two lists of variant
 * steps and fills the vocabulary, the unknown id and the sorted special ids, all held in Impl.
 * encode then runs one way: normalize repairs the UTF-8 and applies the normalizer steps in order,
 * pre_tokenize cuts the result into words, and word_piece turns each word into ids. Offsets passed
 * between the helpers count bytes, not characters. Faults in the definition come back as sentences
 * built by refusal.
 */
#include "static_model/tokenizer.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <variant>

#include "json/source.h"
#include "json/value.h"
#include "static_model/pattern.h"
#include "util/text.h"

namespace calvorine_core::static_model {

namespace {

using json::Value;

constexpr std::string_view kFile = "tokenizer.json";

std::string refusal(const std::string& why) { return std::string(kFile) + " " + why; }

// ---- UTF-8 helpers -----------------------------------------------------------------------------

// Calls f(code point, start, end) for each character; ill-formed bytes come as U+FFFD.
template <class F>
void each_char(std::string_view s, F&& f) {
  const auto len = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  while (i < len) {
    const std::int32_t start = i;
    UChar32 c = 0;
    // U8_NEXT moves i past at least one byte and sets c negative for an ill-formed sequence, so
    // the loop ends on any input and f never sees a negative code point.
    U8_NEXT(s.data(), i, len, c);
    if (c < 0) c = 0xFFFD;
    f(c, static_cast<std::size_t>(start), static_cast<std::size_t>(i));
  }
}

void append_char(std::string& out, UChar32 c) {
  char buf[U8_MAX_LENGTH];
  std::int32_t n = 0;
  UBool error = false;
  // The error flag is set for a code point that UTF-8 cannot encode, such as a surrogate; nothing
  // is appended then.
  U8_APPEND(buf, n, U8_MAX_LENGTH, c, error);
  if (!error) out.append(buf, static_cast<std::size_t>(n));
}

// Well-formed UTF-8: every ill-formed byte becomes U+FFFD, so the patterns only see valid text.
std::string well_formed(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  each_char(s, [&](UChar32 c, std::size_t, std::size_t) { append_char(out, c); });
  return out;
}

// Converts to UTF-16, normalizes and converts back. Each stage runs twice, first without a buffer
// to learn the length, then into a buffer of just that size. The getter passed in returns a
// normalizer that belongs to ICU, so it is not freed here. Where a checked call fails, the text
// comes back as it was, with no error to the caller.
std::string icu_normalize(std::string_view text, const UNormalizer2* (*instance)(UErrorCode*)) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* norm = instance(&status);
  if (U_FAILURE(status)) return std::string(text);
  std::int32_t len16 = 0;
  status = U_ZERO_ERROR;
  u_strFromUTF8(nullptr, 0, &len16, text.data(), static_cast<std::int32_t>(text.size()), &status);
  std::u16string src(static_cast<std::size_t>(len16), u'\0');
  // A sizing call reports a buffer overflow even though it measured well, and ICU functions do
  // nothing when entered with a failure status. Without this reset the real call would be skipped;
  // the later pairs reset for the same reason.
  status = U_ZERO_ERROR;
  u_strFromUTF8(src.data(), len16, nullptr, text.data(), static_cast<std::int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::string(text);
  status = U_ZERO_ERROR;
  const std::int32_t need = unorm2_normalize(norm, src.data(), len16, nullptr, 0, &status);
  std::u16string dst(static_cast<std::size_t>(need), u'\0');
  status = U_ZERO_ERROR;
  unorm2_normalize(norm, src.data(), len16, dst.data(), need, &status);
  if (U_FAILURE(status)) return std::string(text);
  std::int32_t len8 = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &len8, dst.data(), need, &status);
  std::string out(static_cast<std::size_t>(len8), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), len8, nullptr, dst.data(), need, &status);
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

// The space separators take in signs such as the no-break space U+00A0, but not the line separator
// U+2028, which is of another category.
bool is_bert_whitespace(UChar32 c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || u_charType(c) == U_SPACE_SEPARATOR;
}

// Tab, line feed and carriage return are control characters to Unicode. They are let through
// because apply_bert drops controls before it looks for whitespace, and dropping them would join
// the words on either side.
bool is_bert_control(UChar32 c) {
  if (c == '\t' || c == '\n' || c == '\r') return false;
  const auto mask = U_GET_GC_MASK(c);
  return (mask & (U_GC_CC_MASK | U_GC_CF_MASK | U_GC_CN_MASK | U_GC_CO_MASK | U_GC_CS_MASK)) != 0;
}

// The ASCII ranges are listed because Unicode files some of their signs, such as $, + and ^, under
// symbols and not punctuation. Beyond ASCII only the punctuation categories count.
bool is_punctuation(UChar32 c) {
  if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126)) return true;
  return (U_GET_GC_MASK(c) & U_GC_P_MASK) != 0;
}

// Ideographs only: kana and Hangul lie outside these ranges, so their words are not broken into
// single characters.
bool is_cjk(UChar32 c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B820 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// Drops only marks that stand as code points of their own. A precomposed é passes unchanged, so
// the text has to be decomposed first for its accent to go.
std::string strip_marks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  each_char(text, [&](UChar32 c, std::size_t s, std::size_t e) {
    if (u_charType(c) != U_NON_SPACING_MARK) out.append(text.substr(s, e - s));
  });
  return out;
}

// ---- JSON reading helpers ----------------------------------------------------------------------

bool flag(const Value& obj, std::string_view key, bool fallback) {
  const Value* v = obj.find(key);
  // A missing key, a null and a value of another kind all give the fallback; none of them is
  // refused.
  if (!v || v->kind() != json::Kind::Bool) return fallback;
  return v->as_bool();
}

std::optional<std::string> text_of(const Value& obj, std::string_view key) {
  const Value* v = obj.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

// ---- Normalizer --------------------------------------------------------------------------------

}  // namespace

// What Tokenizer::Impl holds has linkage, unlike the helpers around it: a class with linkage may
// not hold a type of the anonymous namespace once files share a unit.
namespace tokenizer_state {

struct Bert {
  bool clean_text = true;
  bool chinese = true;
  bool strip_accents = true;
  bool lowercase = true;
};
struct Lowercase {};
struct Unicode {
  const UNormalizer2* (*instance)(UErrorCode*) = nullptr;
};
struct StripAccents {};
struct Strip {
  bool left = true;
  bool right = true;
};
// A pattern (literal or compiled) and what each of its matches becomes.
struct Replace {
  // find_all uses the regex when it is set and the literal otherwise, so the two are never
  // combined.
  std::string literal;
  std::shared_ptr<Pattern> regex;
  std::string content;
};
using NormStep = std::variant<Bert, Lowercase, Unicode, StripAccents, Strip, Replace>;

}  // namespace tokenizer_state

namespace {

using tokenizer_state::Bert;
using tokenizer_state::Lowercase;
using tokenizer_state::NormStep;
using tokenizer_state::Replace;
using tokenizer_state::Strip;
using tokenizer_state::StripAccents;
using tokenizer_state::Unicode;

// A "pattern" object: {"String": "..."} or {"Regex": "..."}; literals are matched byte for byte.
std::expected<std::pair<std::string, std::shared_ptr<Pattern>>, std::string> read_pattern(const Value& step,
                                                                                           std::string_view kind) {
  const Value* p = step.find("pattern");
  if (!p || !p->is_object()) return std::unexpected(refusal("gives its " + std::string(kind) + " no pattern"));
  // The null regex is what marks the literal case later on. String is looked up first and wins if
  // both keys are present.
  if (auto s = text_of(*p, "String")) return std::pair{*s, std::shared_ptr<Pattern>()};
  if (auto r = text_of(*p, "Regex")) {
    auto compiled = Pattern::compile(*r);
    if (!compiled) {
      return std::unexpected(refusal("holds the " + std::string(kind) + " pattern " + *r +
                                     " that does not compile: " + compiled.error()));
    }
    return std::pair{std::string(), std::make_shared<Pattern>(std::move(*compiled))};
  }
  return std::unexpected(refusal("gives its " + std::string(kind) + " a pattern that is neither a string nor a regex"));
}

// Byte ranges of the matches, start inclusive and end exclusive. Literal matches come in ascending
// order and do not overlap: "aa" in "aaa" gives only [0, 2), as the search resumes at the end of
// each match.
std::vector<std::pair<std::size_t, std::size_t>> find_all(std::string_view text, const std::string& literal,
                                                          const std::shared_ptr<Pattern>& regex) {
  if (regex) return regex->matches(text);
  std::vector<std::pair<std::size_t, std::size_t>> out;
  // An empty literal would be found again at the same offset without end, since the search
  // advances by its length.
  if (literal.empty()) return out;
  for (std::size_t at = text.find(literal); at != std::string_view::npos; at = text.find(literal, at + literal.size())) {
    out.emplace_back(at, at + literal.size());
  }
  return out;
}

// Appends the steps of one normalizer object to the list. A Sequence is flattened by recursion, so
// nested lists end up as one run in reading order, and null adds nothing. On a refusal the list
// may already hold earlier steps; parse then discards it with the whole Impl.
std::expected<void, std::string> read_normalizer(const Value& step, std::vector<NormStep>& out) {
  if (step.is_null()) return {};
  const auto type = step.is_object() ? text_of(step, "type") : std::nullopt;
  if (!type) return std::unexpected(refusal("has a normalizer without a type"));
  if (*type == "Sequence") {
    const Value* list = step.find("normalizers");
    if (!list || !list->is_array()) return std::unexpected(refusal("has a normalizer sequence without its list"));
    for (const auto& inner : list->as_array()) {
      auto r = read_normalizer(inner, out);
      if (!r) return r;
    }
    return {};
  }
  if (*type == "BertNormalizer") {
    Bert b;
    b.clean_text = flag(step, "clean_text", true);
    b.chinese = flag(step, "handle_chinese_chars", true);
    b.lowercase = flag(step, "lowercase", true);
    // Accents follow lower-casing unless the definition says otherwise.
    b.strip_accents = flag(step, "strip_accents", b.lowercase);
    out.emplace_back(b);
  } else if (*type == "Lowercase") {
    out.emplace_back(Lowercase{});
  } else if (*type == "NFD") {
    out.emplace_back(Unicode{&unorm2_getNFDInstance});
  } else if (*type == "NFKD") {
    out.emplace_back(Unicode{&unorm2_getNFKDInstance});
  } else if (*type == "NFC") {
    out.emplace_back(Unicode{&unorm2_getNFCInstance});
  } else if (*type == "NFKC") {
    out.emplace_back(Unicode{&unorm2_getNFKCInstance});
  } else if (*type == "StripAccents") {
    out.emplace_back(StripAccents{});
  } else if (*type == "Strip") {
    out.emplace_back(Strip{flag(step, "strip_left", true), flag(step, "strip_right", true)});
  } else if (*type == "Replace") {
    auto p = read_pattern(step, "replace normalizer");
    if (!p) return std::unexpected(p.error());
    out.emplace_back(Replace{p->first, p->second, text_of(step, "content").value_or("")});
  } else {
    return std::unexpected(refusal("names the unknown normalizer " + *type));
  }
  return {};
}

// Works in a fixed order: cleaning and ideograph spacing per character, then accents, then case.
// With all options on, "É" is decomposed to E and U+0301, loses the mark and ends as "e".
std::string apply_bert(const Bert& b, std::string_view text) {
  std::string out;
  out.reserve(text.size());
  each_char(text, [&](UChar32 c, std::size_t s, std::size_t e) {
    if (b.clean_text) {
      // This also drops the U+FFFD that well_formed put in place of ill-formed bytes, so they
      // vanish without leaving a gap.
      if (c == 0 || c == 0xFFFD || is_bert_control(c)) return;
      if (is_bert_whitespace(c)) {
        out += ' ';
        return;
      }
    }
    // The spaces on both sides make each ideograph a word of its own once the pre-tokenizer cuts
    // at whitespace.
    if (b.chinese && is_cjk(c)) {
      out += ' ';
      out.append(text.substr(s, e - s));
      out += ' ';
      return;
    }
    out.append(text.substr(s, e - s));
  });
  // Decomposition has to come first, or precomposed letters would keep their accents. The text is
  // not composed again afterwards.
  if (b.strip_accents) out = strip_marks(icu_normalize(out, &unorm2_getNFDInstance));
  if (b.lowercase) out = util::lower_full(out);
  return out;
}

std::string apply(const NormStep& step, std::string text) {
  if (const auto* b = std::get_if<Bert>(&step)) return apply_bert(*b, text);
  if (std::holds_alternative<Lowercase>(step)) return util::lower_full(text);
  if (const auto* u = std::get_if<Unicode>(&step)) return icu_normalize(text, u->instance);
  if (std::holds_alternative<StripAccents>(step)) return strip_marks(text);
  if (const auto* s = std::get_if<Strip>(&step)) {
    // b and e bound the part that is kept. For "  ab " with both sides on, b becomes 2, the last
    // non-space character ends at 4, and bytes 2 to 4 remain.
    std::size_t b = 0;
    std::size_t e = text.size();
    if (s->left) {
      bool done = false;
      each_char(text, [&](UChar32 c, std::size_t start, std::size_t) {
        // each_char cannot be stopped early, so the flag makes the rest of the walk do nothing.
        if (done) return;
        if (u_isUWhiteSpace(c)) return;
        b = start;
        done = true;
      });
      // No character but whitespace was found, so the start moves to the end and the result is
      // empty.
      if (!done) b = text.size();
    }
    if (s->right) {
      std::size_t last = b;
      // The walk covers only what is left after b, so its offsets are relative and b is added
      // back.
      each_char(std::string_view(text).substr(b), [&](UChar32 c, std::size_t, std::size_t end) {
        if (!u_isUWhiteSpace(c)) last = b + end;
      });
      e = last;
    }
    return text.substr(b, e > b ? e - b : 0);
  }
  const auto& r = std::get<Replace>(step);
  std::string out;
  std::size_t cursor = 0;
  // Copies the text between matches and puts the content in place of each match. This needs the
  // ranges in ascending order without overlap, as from - cursor is unsigned. Empty content deletes
  // the matches.
  for (const auto& [from, to] : find_all(text, r.literal, r.regex)) {
    out.append(text, cursor, from - cursor);
    out += r.content;
    cursor = to;
  }
  out.append(text, cursor, std::string::npos);
  return out;
}

// ---- Pre-tokenizer -----------------------------------------------------------------------------

}  // namespace

namespace tokenizer_state {

// What becomes of the delimiters. Splitting "a--b" at "-" gives a, b for Removed; a, -, -, b for
// Isolated; and a, --, b for Contiguous. Splitting "a-b" gives "a-", "b" for MergedWithPrevious
// and "a", "-b" for MergedWithNext.
enum class Behavior : std::uint8_t { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };

// Cuts each piece at its delimiters: the matches of a pattern, or the characters a test picks.
struct SplitStep {
  std::string literal;
  std::shared_ptr<Pattern> regex;
  // When set, this test decides and the pattern fields are ignored; null means the literal or
  // regex is used.
  bool (*is_delimiter)(UChar32) = nullptr;
  Behavior behavior = Behavior::Removed;
  // Swaps the roles, so that the matches are the content and the gaps between them the delimiters.
  // With the pattern \w+ and Removed, "a-b" then keeps a and b.
  bool invert = false;
};
// Keeps only the matches of a pattern (the "Whitespace" rule: words and runs of other signs).
struct KeepMatches {
  std::shared_ptr<Pattern> regex;
};
using PreStep = std::variant<SplitStep, KeepMatches>;

}  // namespace tokenizer_state

namespace {

using tokenizer_state::Behavior;
using tokenizer_state::KeepMatches;
using tokenizer_state::PreStep;
using tokenizer_state::SplitStep;

bool is_unicode_space(UChar32 c) { return u_isUWhiteSpace(c); }
// Decimal digits of any script count; number signs such as ½ are of another category and do not.
bool is_digit(UChar32 c) { return u_charType(c) == U_DECIMAL_DIGIT_NUMBER; }

std::expected<Behavior, std::string> read_behavior(const Value& step, Behavior fallback) {
  const auto name = text_of(step, "behavior");
  if (!name) return fallback;
  if (*name == "Removed") return Behavior::Removed;
  if (*name == "Isolated") return Behavior::Isolated;
  if (*name == "MergedWithPrevious") return Behavior::MergedWithPrevious;
  if (*name == "MergedWithNext") return Behavior::MergedWithNext;
  if (*name == "Contiguous") return Behavior::Contiguous;
  return std::unexpected(refusal("names the unknown split behavior " + *name));
}

// Appends steps in the same way as read_normalizer: null adds none and a Sequence is flattened in
// order.
std::expected<void, std::string> read_pre_tokenizer(const Value& step, std::vector<PreStep>& out) {
  if (step.is_null()) return {};
  const auto type = step.is_object() ? text_of(step, "type") : std::nullopt;
  if (!type) return std::unexpected(refusal("has a pre-tokenizer without a type"));
  if (*type == "Sequence") {
    const Value* list = step.find("pretokenizers");
    if (!list || !list->is_array()) return std::unexpected(refusal("has a pre-tokenizer sequence without its list"));
    for (const auto& inner : list->as_array()) {
      auto r = read_pre_tokenizer(inner, out);
      if (!r) return r;
    }
    return {};
  }
  if (*type == "BertPreTokenizer") {
    // Two steps whose order gives the result: "hi, you!" is first cut into "hi," and "you!", then
    // the punctuation is set apart as hi , you !
    out.emplace_back(SplitStep{{}, {}, &is_bert_whitespace, Behavior::Removed, false});
    out.emplace_back(SplitStep{{}, {}, &is_punctuation, Behavior::Isolated, false});
  } else if (*type == "WhitespaceSplit") {
    out.emplace_back(SplitStep{{}, {}, &is_unicode_space, Behavior::Removed, false});
  } else if (*type == "Whitespace") {
    // Runs of word characters or runs of other visible signs: "it's ok" gives it, ', s and ok.
    // What matches neither branch is whitespace and falls away.
    auto p = Pattern::compile(R"(\w+|[^\w\s]+)");
    if (!p) return std::unexpected(refusal("cannot use its whitespace pre-tokenizer: " + p.error()));
    out.emplace_back(KeepMatches{std::make_shared<Pattern>(std::move(*p))});
  } else if (*type == "Punctuation") {
    auto b = read_behavior(step, Behavior::Isolated);
    if (!b) return std::unexpected(b.error());
    out.emplace_back(SplitStep{{}, {}, &is_punctuation, *b, false});
  } else if (*type == "Digits") {
    const bool each = flag(step, "individual_digits", false);
    // "ab12" gives ab, 1, 2 with individual digits and ab, 12 without.
    out.emplace_back(SplitStep{{}, {}, &is_digit, each ? Behavior::Isolated : Behavior::Contiguous, false});
  } else if (*type == "Split") {
    auto p = read_pattern(step, "split pre-tokenizer");
    if (!p) return std::unexpected(p.error());
    auto b = read_behavior(step, Behavior::Removed);
    if (!b) return std::unexpected(b.error());
    out.emplace_back(SplitStep{p->first, p->second, nullptr, *b, flag(step, "invert", false)});
  } else {
    return std::unexpected(refusal("names the unknown pre-tokenizer " + *type));
  }
  return {};
}

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

Ranges delimiters(const SplitStep& s, std::string_view piece) {
  if (!s.is_delimiter) return find_all(piece, s.literal, s.regex);
  Ranges out;
  each_char(piece, [&](UChar32 c, std::size_t b, std::size_t e) {
    if (s.is_delimiter(c)) out.emplace_back(b, e);
  });
  return out;
}

void split_piece(const SplitStep& s, std::string_view piece, std::vector<std::string>& out) {
  // The piece as alternating stretches, each marked as a delimiter or not.
  struct Stretch {
    std::size_t b, e;
    bool delim;
  };
  std::vector<Stretch> parts;
  std::size_t cursor = 0;
  // The gaps before, between and after the matches are filled in, so the stretches cover the piece
  // from start to end. In "a-b" split at "-" they are [0, 1), [1, 2) and [2, 3), with only the
  // middle one marked unless invert is set.
  for (const auto& [b, e] : delimiters(s, piece)) {
    if (b > cursor) parts.push_back({cursor, b, s.invert});
    parts.push_back({b, e, !s.invert});
    cursor = e;
  }
  if (cursor < piece.size()) parts.push_back({cursor, piece.size(), s.invert});

  auto text = [&](const Stretch& st) { return std::string(piece.substr(st.b, st.e - st.b)); };
  std::vector<std::string> pieces;
  switch (s.behavior) {
    case Behavior::Removed:
      for (const auto& st : parts) {
        if (!st.delim) pieces.push_back(text(st));
      }
      break;
    case Behavior::Isolated:
      for (const auto& st : parts) pieces.push_back(text(st));
      break;
    case Behavior::Contiguous:
      for (std::size_t i = 0; i < parts.size(); ++i) {
        // Neighbours in the list also touch in the text, since any gap would have made a stretch
        // between them.
        if (parts[i].delim && i > 0 && parts[i - 1].delim) {
          pieces.back() += text(parts[i]);
        } else {
          pieces.push_back(text(parts[i]));
        }
      }
      break;
    case Behavior::MergedWithPrevious:
      for (const auto& st : parts) {
        // A delimiter at the very start has nothing before it and becomes a piece of its own: "-a"
        // gives "-" and "a".
        if (st.delim && !pieces.empty()) {
          pieces.back() += text(st);
        } else {
          pieces.push_back(text(st));
        }
      }
      break;
    case Behavior::MergedWithNext: {
      // Holds delimiters until the next content arrives. Those left at the end have nothing to
      // join and form the last piece.
      std::string carry;
      for (const auto& st : parts) {
        if (st.delim) {
          carry += text(st);
          continue;
        }
        pieces.push_back(carry + text(st));
        carry.clear();
      }
      if (!carry.empty()) pieces.push_back(carry);
      break;
    }
  }
  for (auto& p : pieces) {
    // A pattern may match nothing at some position, which makes a stretch of no length; such
    // pieces are dropped here.
    if (!p.empty()) out.push_back(std::move(p));
  }
}

}  // namespace

namespace tokenizer_state {

// The is_transparent tag, together with std::equal_to<>, lets the vocabulary be searched by
// string_view without building a string for each lookup.
struct Hash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace tokenizer_state

struct Tokenizer::Impl {
  std::vector<NormStep> normalizer;
  std::vector<PreStep> pre;
  std::unordered_map<std::string, std::uint32_t, tokenizer_state::Hash, std::equal_to<>> vocab;
  // Derived from the highest id and not from the number of entries: ids 0 and 9 alone make it 10.
  std::size_t vocab_size = 0;
  std::uint32_t unk = 0;
  std::string prefix = "##";
  std::size_t max_chars = 100;
  // Kept sorted, because is_special searches it by halves.
  std::vector<std::uint32_t> special;

  std::optional<std::uint32_t> lookup(std::string_view piece) const {
    auto it = vocab.find(piece);
    if (it == vocab.end()) return std::nullopt;
    return it->second;
  }

  // Greedy longest match from the left. With "play" and "##ing" in the vocabulary, "playing" is
  // tried whole and shortened until "play" is found, then the rest is tried as "##ing". The ids
  // are gathered apart and appended only when the whole word is covered. An empty word adds
  // nothing.
  void word_piece(std::string_view word, std::vector<std::uint32_t>& out) const {
    std::vector<std::size_t> bounds;  // the byte offset of each character, then the end
    each_char(word, [&](UChar32, std::size_t b, std::size_t) { bounds.push_back(b); });
    // Counts characters, not bytes: with a limit of 100, a word of 100 is still split and one of
    // 101 becomes the unknown token.
    if (bounds.size() > max_chars) {
      out.push_back(unk);
      return;
    }
    bounds.push_back(word.size());
    std::vector<std::uint32_t> pieces;
    std::size_t start = 0;  // index into bounds
    std::string candidate;
    while (start + 1 < bounds.size()) {
      std::optional<std::uint32_t> found;
      // Ends run over character bounds, so a candidate never cuts a character in two.
      std::size_t end = bounds.size() - 1;
      for (; end > start; --end) {
        candidate.clear();
        if (start > 0) candidate = prefix;
        candidate.append(word.substr(bounds[start], bounds[end] - bounds[start]));
        found = lookup(candidate);
        if (found) break;
      }
      // Not even a single character matched here. The pieces found so far are dropped, so the word
      // yields exactly one unknown id.
      if (!found) {
        out.push_back(unk);
        return;
      }
      pieces.push_back(*found);
      // The next piece starts where this one ended. A match needs end above start, so each round
      // moves forward.
      start = end;
    }
    out.insert(out.end(), pieces.begin(), pieces.end());
  }
};

// These members are defined here because the header only declares Impl, and unique_ptr needs the
// complete type to destroy it. A tokenizer that was moved from holds no Impl and must not be
// queried until it is assigned again.
Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

std::expected<Tokenizer, std::string> Tokenizer::parse(std::string_view json_text) {
  auto root = json::parse(json_text);
  if (!root) return std::unexpected(refusal("is not readable JSON: " + root.error().display()));
  if (!root->is_object()) return std::unexpected(refusal("does not hold a JSON object"));
  auto impl = std::make_unique<Impl>();
  if (const Value* n = root->find("normalizer")) {
    auto r = read_normalizer(*n, impl->normalizer);
    if (!r) return std::unexpected(r.error());
  }
  if (const Value* p = root->find("pre_tokenizer")) {
    auto r = read_pre_tokenizer(*p, impl->pre);
    if (!r) return std::unexpected(r.error());
  }
  const Value* model = root->find("model");
  if (!model || !model->is_object()) return std::unexpected(refusal("has no model"));
  const auto type = text_of(*model, "type");
  // A missing type compares unequal as well and is reported as "untyped".
  if (type != "WordPiece") {
    return std::unexpected(refusal("uses the " + type.value_or("untyped") + " model; only WordPiece is read"));
  }
  const Value* vocab = model->find("vocab");
  if (!vocab || !vocab->is_object()) return std::unexpected(refusal("has a WordPiece model without a vocabulary"));
  for (const auto& [token, id] : vocab->as_object()) {
    // The bound keeps the highest id plus one within 32 bits.
    if (id.kind() != json::Kind::U64 || id.as_u64() > UINT32_MAX - 1) {
      return std::unexpected(refusal("gives the token " + token + " an id that is not a token number"));
    }
    const auto n = static_cast<std::uint32_t>(id.as_u64());
    // A token that is already present keeps its first id.
    impl->vocab.emplace(token, n);
    impl->vocab_size = std::max<std::size_t>(impl->vocab_size, std::size_t{n} + 1);
  }
  const std::string unk = text_of(*model, "unk_token").value_or("[UNK]");
  // Needs the vocabulary filled above. Refusing here means word_piece can rely on a valid unknown
  // id.
  const auto unk_id = impl->lookup(unk);
  if (!unk_id) return std::unexpected(refusal("names the unknown token " + unk + ", which its vocabulary lacks"));
  impl->unk = *unk_id;
  if (auto prefix = text_of(*model, "continuing_subword_prefix")) impl->prefix = *prefix;
  // Any other kind of value leaves the default of 100 in place.
  if (const Value* m = model->find("max_input_chars_per_word"); m && m->kind() == json::Kind::U64) {
    impl->max_chars = static_cast<std::size_t>(m->as_u64());
  }
  // The unknown token counts as special even when the added tokens do not mark it so.
  impl->special.push_back(impl->unk);
  if (const Value* added = root->find("added_tokens"); added && added->is_array()) {
    for (const auto& t : added->as_array()) {
      // Added tokens serve only is_special. Entries that are not special or lack a usable id are
      // passed over, not refused, and encode gives their spelling in a text no separate treatment.
      if (!t.is_object() || !flag(t, "special", false)) continue;
      const Value* id = t.find("id");
      if (id && id->kind() == json::Kind::U64 && id->as_u64() <= UINT32_MAX) {
        impl->special.push_back(static_cast<std::uint32_t>(id->as_u64()));
      }
    }
  }
  std::sort(impl->special.begin(), impl->special.end());
  return Tokenizer(std::move(impl));
}

std::string Tokenizer::normalize(std::string_view text) const {
  // The repair comes before the steps, so it happens even when the definition has no normalizer.
  std::string out = well_formed(text);
  for (const auto& step : impl_->normalizer) out = apply(step, std::move(out));
  return out;
}

std::vector<std::string> Tokenizer::pre_tokenize(std::string_view normalized) const {
  // Starts with the whole text as one piece, and each step cuts the pieces left by the one before.
  // Without steps the whole text is a single word.
  std::vector<std::string> pieces{std::string(normalized)};
  for (const auto& step : impl_->pre) {
    std::vector<std::string> next;
    for (const auto& piece : pieces) {
      if (const auto* s = std::get_if<SplitStep>(&step)) {
        split_piece(*s, piece, next);
        continue;
      }
      for (const auto& [b, e] : std::get<KeepMatches>(step).regex->matches(piece)) next.push_back(piece.substr(b, e - b));
    }
    pieces = std::move(next);
  }
  // Empty text that meets no step would otherwise remain as one empty word.
  std::erase_if(pieces, [](const std::string& p) { return p.empty(); });
  return pieces;
}

std::vector<std::uint32_t> Tokenizer::encode(std::string_view text) const {
  std::vector<std::uint32_t> ids;
  for (const auto& word : pre_tokenize(normalize(text))) impl_->word_piece(word, ids);
  return ids;
}

std::size_t Tokenizer::vocab_size() const { return impl_->vocab_size; }
std::uint32_t Tokenizer::unknown_id() const { return impl_->unk; }
bool Tokenizer::is_special(std::uint32_t id) const {
  return std::binary_search(impl_->special.begin(), impl_->special.end(), id);
}

}  // namespace calvorine_core::static_model
