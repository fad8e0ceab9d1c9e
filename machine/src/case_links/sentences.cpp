/*
 * Cuts the texts of a case into sentences and collects the names each sentence mentions.
 * sentences_of walks the sections in a fixed order, split_sentences cuts each text line by line,
 * and mentions_of then sorts the words of one sentence into kinds, treating text inside backticks
 * differently from prose. Scans run over decoded characters that remember their byte offsets, so a
 * cut does not land inside a multi-byte character. Nothing is kept between calls.
 */
#include "case_links/sentences.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "json/record.h"
#include "util/text.h"

namespace calvorine_core::json {
namespace cl = calvorine_machine::case_links;
template <>
constexpr auto record<cl::RejectedText> =
    record_def("RejectedText", field("alternative", &cl::RejectedText::alternative).or_default(),
               field("why", &cl::RejectedText::why).or_default());
template <>
constexpr auto record<cl::PointerText> =
    record_def("PointerText", field("path", &cl::PointerText::path).or_default());
template <>
constexpr auto record<cl::EvidenceText> =
    record_def("EvidenceText", field("claim", &cl::EvidenceText::claim).or_default(),
               field("pointer", &cl::EvidenceText::pointer).or_default());
template <>
constexpr auto record<cl::CaseText> = record_def(
    "CaseText", field("need", &cl::CaseText::need).or_default(), field("approach", &cl::CaseText::approach).or_default(),
    field("rejected", &cl::CaseText::rejected).or_default(),
    field("implications", &cl::CaseText::implications).or_default(),
    field("evidence", &cl::CaseText::evidence).or_default());
}  // namespace calvorine_core::json

namespace calvorine_machine::case_links {

CALVORINE_JSON_RECORD_IMPL(RejectedText)
CALVORINE_JSON_RECORD_IMPL(PointerText)
CALVORINE_JSON_RECORD_IMPL(EvidenceText)
CALVORINE_JSON_RECORD_IMPL(CaseText)

namespace util = calvorine_core::util;

namespace {

// One character of a text and where its bytes lie.
struct Char {
  std::int32_t cp;
  std::size_t at;
  std::size_t len;
};

// Decodes the text once so that callers can look at neighbouring characters by index and still cut
// the original bytes. "é." gives {0xE9, 0, 2} and {'.', 2, 1}. The loop ends only because
// next_code_point moves i forward on each call.
std::vector<Char> chars_of(std::string_view text) {
  std::vector<Char> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t b = i;
    const std::int32_t cp = util::next_code_point(text, i);
    out.push_back(Char{cp, b, i - b});
  }
  return out;
}

std::size_t char_count(std::string_view text) { return chars_of(text).size(); }

// -1 stands for "no character"; is_upper, is_lower and is_alnum answer false for negative values.
std::int32_t first_char(std::string_view text) {
  std::size_t i = 0;
  return text.empty() ? -1 : util::next_code_point(text, i);
}

bool is_letter(std::int32_t c) { return util::is_alphabetic(c); }
bool is_lower(std::int32_t c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_LOWERCASE); }
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// `text` without the characters of `set` at either end.
std::string_view trim_set(std::string_view text, std::u32string_view set) {
  auto in = [&](std::int32_t c) { return c >= 0 && set.find(static_cast<char32_t>(c)) != std::u32string_view::npos; };
  const auto cs = chars_of(text);
  std::size_t b = 0;
  std::size_t e = cs.size();
  while (b < e && in(cs[b].cp)) ++b;
  while (e > b && in(cs[e - 1].cp)) --e;
  // When everything was trimmed there is no character left at cs[b], so the offsets below must not
  // be read.
  if (b == e) return {};
  return text.substr(cs[b].at, cs[e - 1].at + cs[e - 1].len - cs[b].at);
}

std::string_view trim_left_white(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // A trial index: i moves past a character only once it is known to be white space, so the
    // first other character stays in the result.
    std::size_t next = i;
    if (!util::is_white_space(util::next_code_point(text, next))) break;
    i = next;
  }
  return text.substr(i);
}

// Pieces between characters that are neither alphanumeric nor "_".
std::vector<std::string_view> word_pieces(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (const Char& c : chars_of(text)) {
    if (is_alnum(c.cp) || c.cp == '_') continue;
    // Skips the empty piece between neighbouring separators. In "foo::bar" the first colon yields
    // foo and sets start to 4; the second sits at 4, so nothing is added, and bar follows after
    // the loop.
    if (c.at > start) out.push_back(text.substr(start, c.at - start));
    start = c.at + c.len;
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

constexpr std::u32string_view kRecordSet = U"\"'(),.:;";
constexpr std::u32string_view kCodeTokenSet = U"\"'(),;";
// Has no opening bracket, so "(main.rs)" leaves the prose trim as "(main.rs"; record strips the
// bracket before the name is stored.
constexpr std::u32string_view kProseWordSet = U"\"')*,:;\u201C\u201D";

// Trims first and compares afterwards, so `foo` and `foo,` become one mention. The same text may
// still appear once under each kind, and the list keeps the order of first mention.
void record(std::vector<Mention>& list, std::string_view text, MentionKind kind) {
  const std::string_view t = trim_set(text, kRecordSet);
  if (t.empty()) return;
  for (const auto& m : list) {
    if (m.kind == kind && m.text == t) return;
  }
  list.push_back(Mention{std::string(t), kind});
}

// One list marker ("- ", "* ", "• ", "12. ", "3) ") and the white space after it.
std::string_view drop_marker(std::string_view line) {
  if (line.size() >= 2 && (line.starts_with("- ") || line.starts_with("* "))) return trim_left_white(line.substr(2));
  // The bullet takes three bytes in UTF-8, which with its space makes the 4.
  if (line.size() >= 4 && line.starts_with("\u2022 ")) return trim_left_white(line.substr(4));
  std::size_t d = 0;
  while (d < line.size() && is_ascii_digit(line[d])) ++d;
  // The space after the dot or bracket is required, so a line beginning "3.5 times" keeps its
  // number while "12. Build" becomes "Build".
  if (d > 0 && d + 1 < line.size() && (line[d] == '.' || line[d] == ')') && line[d + 1] == ' ') {
    return trim_left_white(line.substr(d + 2));
  }
  return line;
}

// Digits and lower-case letters do not count as an opening, which keeps "e.g. this" in one
// sentence.
bool opens_sentence(std::int32_t c) {
  return is_upper(c) || c == '"' || c == '(' || c == '*' || c == '`' || c == 0x201C;
}

}  // namespace

bool is_upper(std::int32_t c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_UPPERCASE); }
// Any Unicode numeric type counts, so characters such as "½" belong to a word as well as the
// decimal digits.
bool is_alnum(std::int32_t c) {
  return c >= 0 && (util::is_alphabetic(c) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE);
}

std::vector<std::string> split_sentences(std::string_view text) {
  std::vector<std::string> out;
  std::size_t b = 0;
  // The bound includes text.size() so that the empty line after a final newline is visited; b is
  // set to size + 1 after the last line to end the loop.
  while (b <= text.size()) {
    std::size_t e = text.find('\n', b);
    const bool last = e == std::string_view::npos;
    std::string_view line = text.substr(b, last ? std::string_view::npos : e - b);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    b = last ? text.size() + 1 : e + 1;

    const std::string trimmed = util::trim(line);
    // The marker has to go before the scan, otherwise the dot in "12. Build" would be taken for
    // the end of a sentence.
    const std::string_view rest = drop_marker(trimmed);
    if (rest.empty()) continue;
    const auto cs = chars_of(rest);
    // Starts afresh on each line, so an unclosed backtick stops the cutting only up to the end of
    // its own line.
    bool in_code = false;
    std::size_t start = 0;  // index into cs
    const auto take = [&](std::size_t from, std::size_t to_incl) {
      const std::size_t bb = cs[from].at;
      const std::size_t ee = cs[to_incl].at + cs[to_incl].len;
      std::string s = util::trim(rest.substr(bb, ee - bb));
      if (!s.empty()) out.push_back(std::move(s));
    };
    for (std::size_t i = 0; i < cs.size(); ++i) {
      const std::int32_t c = cs[i].cp;
      if (c == '`') {
        in_code = !in_code;
        continue;
      }
      if (in_code || (c != '.' && c != '!' && c != '?')) continue;
      // A stop mark ends a sentence only before exactly one space and a character that can open
      // the next one. In "See a.rs. Then run." the dot at index 5 is followed by r and is passed
      // over; the one at 8 is followed by a space and T, so "See a.rs." is taken and start becomes
      // 10.
      if (i + 2 < cs.size() && cs[i + 1].cp == ' ' && opens_sentence(cs[i + 2].cp)) {
        if (i >= start) take(start, i);
        start = i + 2;
      }
    }
    // Whatever follows the last cut is a sentence too, so a heading or list item without a stop
    // mark is not lost.
    if (start < cs.size()) take(start, cs.size() - 1);
  }
  return out;
}

std::vector<std::string> identifiers(std::string_view text) {
  std::vector<std::string> out;
  for (const auto piece : word_pieces(text)) {
    const std::int32_t f = first_char(piece);
    // "Foo::to_string(x)" gives Foo and to_string; x is too short.
    if (char_count(piece) >= 3 && (is_letter(f) || f == '_')) out.emplace_back(piece);
  }
  return out;
}

// Two shapes count: a word with an underscore and at least one letter, or a lower-case letter
// directly followed by an upper-case one. So parse_row and parseRow pass, while Parser, JSON and
// HTTPServer do not.
bool is_code_like(std::string_view word) {
  if (word.empty()) return false;
  const auto cs = chars_of(word);
  if (!is_letter(cs[0].cp) && cs[0].cp != '_') return false;
  if (word.find('_') != std::string_view::npos) {
    return std::any_of(cs.begin(), cs.end(), [](const Char& c) { return is_letter(c.cp); });
  }
  for (std::size_t i = 0; i + 1 < cs.size(); ++i) {
    if (is_lower(cs[i].cp) && is_upper(cs[i + 1].cp)) return true;
  }
  return false;
}

// A word passes either by a known extension, as main.rs does, or by holding a slash and nothing
// outside the path characters below, as src/app does.
bool is_file_like(std::string_view word) {
  if (word.empty() || word.find(' ') != std::string_view::npos) return false;
  static constexpr std::string_view kExtensions[] = {
      "rs",  "ts",  "js",  "md",  "kt",  "py",   "go",   "sh",   "tsx",  "jsx",  "mjs",  "cjs",  "scm",
      "css", "yml", "sql", "txt", "svg", "png",  "json", "toml", "html", "yaml", "lock", "swift"};
  const auto dot = word.rfind('.');
  // The extension needs something other than a dot before it, so a bare ".md" or "..md" is not
  // taken for a file.
  if (dot != std::string_view::npos && dot != 0) {
    const std::string_view ext = word.substr(dot + 1);
    if (std::find(std::begin(kExtensions), std::end(kExtensions), ext) != std::end(kExtensions) &&
        word[dot - 1] != '.') {
      return true;
    }
  }
  if (word.find('/') == std::string_view::npos) return false;
  for (const Char& c : chars_of(word)) {
    if (!is_alnum(c.cp) && c.cp != '-' && c.cp != '.' && c.cp != '/' && c.cp != '@' && c.cp != '_') return false;
  }
  return true;
}

// Cutting at backticks makes the pieces alternate, prose at even indexes and code at odd ones.
// After an unclosed backtick the rest of the sentence therefore counts as code. Code mentions come
// first in the result, because the prose is gathered here and read after the loop.
std::vector<Mention> mentions_of(std::string_view sentence) {
  std::vector<Mention> out;
  std::vector<std::string_view> pieces;
  std::size_t b = 0;
  while (true) {
    const std::size_t e = sentence.find('`', b);
    pieces.push_back(sentence.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
    if (e == std::string_view::npos) break;
    b = e + 1;
  }
  std::string prose;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i % 2 == 0) {
      prose.append(pieces[i]);
      // Keeps the words on either side of a code span from running together.
      prose += ' ';
      continue;
    }
    for (const auto raw : util::words(pieces[i])) {
      const std::string_view token = trim_set(raw, kCodeTokenSet);
      if (is_file_like(token)) {
        record(out, token, MentionKind::File);
        continue;
      }
      // The token is not finished after this test: `tool-host` is recorded as a package and its
      // parts, tool and host, as code names as well.
      const bool package_shaped =
          token.find('-') != std::string_view::npos &&
          std::all_of(token.begin(), token.end(),
                      [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '_'; });
      if (package_shaped) record(out, token, MentionKind::Package);
      for (const auto& id : identifiers(token)) record(out, id, MentionKind::CodeName);
    }
  }
  for (const auto raw : util::words(prose)) {
    std::string_view word = trim_set(raw, kProseWordSet);
    while (!word.empty() && word.back() == '.') word.remove_suffix(1);
    if (word.empty()) continue;
    // Prose also needs a dot, because a slash alone is common there: "read/write" passes
    // is_file_like, but goes on to be recorded as the plain words read and write.
    if (is_file_like(word) && word.find('.') != std::string_view::npos) {
      record(out, word, MentionKind::File);
      continue;
    }
    // A qualified name is code even without backticks, so "store::events" gives the code names
    // store and events.
    if (word.find("::") != std::string_view::npos || word.ends_with("()")) {
      for (const auto& id : identifiers(word)) record(out, id, MentionKind::CodeName);
      continue;
    }
    // A code-like piece needs three characters and a plain word four, so "fooBar-baz" records
    // fooBar and drops baz.
    for (const auto piece : word_pieces(word)) {
      if (char_count(piece) < 3) continue;
      if (is_code_like(piece)) {
        record(out, piece, MentionKind::CodeWord);
      } else if (char_count(piece) >= 4 && is_letter(first_char(piece))) {
        record(out, piece, MentionKind::Word);
      }
    }
  }
  return out;
}

std::vector<Sentence> sentences_of(const CaseText& c) {
  std::vector<Sentence> out;
  const auto add = [&](const std::string& text, Section section) {
    for (auto& s : split_sentences(text)) {
      // Has to run before the next line moves s away; the mentions own copies of their text and do
      // not point into it.
      auto mentions = mentions_of(s);
      out.push_back(Sentence{std::move(s), std::move(mentions), section});
    }
  };
  add(c.need, Section::Need);
  add(c.approach, Section::Approach);
  for (const auto& r : c.rejected) {
    add(r.alternative, Section::Rejected);
    add(r.why, Section::Rejected);
  }
  add(c.implications, Section::Implications);
  for (const auto& e : c.evidence) {
    // Shows whether this claim produced a sentence. Without it, the path of a blank claim would be
    // attached to the sentence of an earlier text, or back() would be called on an empty list.
    const std::size_t before = out.size();
    add(e.claim, Section::Evidence);
    // The pointer's path is the file the claim is about, named or not.
    if (out.size() > before && e.pointer.path && !e.pointer.path->empty()) {
      // Only the last sentence of the claim gets the path. It bypasses record, so it is stored
      // untrimmed and may repeat a file the sentence already names.
      out.back().mentions.push_back(Mention{*e.pointer.path, MentionKind::File});
    }
  }
  return out;
}

}  // namespace calvorine_machine::case_links
