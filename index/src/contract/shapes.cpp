/*
 * Turns a file's definitions and raw captures into shapes that two revisions can be compared by.
 * shapes picks the items, merges the captured ranges into cut lists and renders each item with
 * different cuts: once for display, through tidy, and otherwise through normalize, which folds
 * layout away. outermost removes nesting first, so that render can walk the cuts in one forward
 * pass.
 */
#include "contract/shapes.h"

#include <algorithm>
#include <optional>

#include "text/utf8.h"
#include "util/text.h"

namespace calvorine_index::contract {

namespace {

namespace util = calvorine_core::util;

bool inside(const Range& inner, const Range& outer) { return outer.first <= inner.first && inner.second <= outer.second; }

// Alphanumeric in the Unicode sense is read as alphabetic or an ASCII digit.
bool word_char(std::int32_t c) {
  // The ellipsis 0x2026 is what render leaves for a body. Counting it and the quotes as word
  // characters makes normalize keep a space between them and a neighbouring word, as in `return
  // "a"`.
  if (c == '"' || c == '$' || c == '\'' || c == '_' || c == '`' || c == 0x2026) return true;
  if (c >= '0' && c <= '9') return true;
  return util::is_alphabetic(c);
}

// The last code point of a text (negative when it ends in a broken sequence, -1 when empty).
std::int32_t last_char(const std::string& s) {
  if (s.empty()) return -1;
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80 && s.size() - i < 4) --i;
  std::size_t at = i;
  return util::next_code_point(s, at);
}

void strip_end(std::string& s, std::string_view chars) {
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.pop_back();
}

std::vector<std::pair<Range, Cut>> cut_list(const std::vector<Range>& ranges, const std::vector<Range>& bodies) {
  std::vector<std::pair<Range, Cut>> out;
  for (const auto& r : outermost(ranges)) {
    bool body = std::find(bodies.begin(), bodies.end(), r) != bodies.end();
    out.emplace_back(r, body ? Cut::Body : Cut::Drop);
  }
  return out;
}

// Dedents by the indentation of the line the item starts on. The first rendered line begins at the
// item itself and is left alone; with an indent of 4, a later line with 8 leading spaces keeps 4
// and one with 2 keeps none.
std::string tidy(std::string_view text, std::size_t start, const std::string& rendered) {
  std::size_t line_start = text.rfind('\n', start == 0 ? 0 : start - 1);
  line_start = (line_start == std::string_view::npos || start == 0) ? 0 : line_start + 1;
  if (start > 0 && text[start - 1] == '\n') line_start = start;
  std::size_t indent = 0;
  for (std::size_t i = line_start; i < start && (text[i] == ' ' || text[i] == '\t'); ++i) ++indent;
  std::vector<std::string> kept;
  bool first = true;
  for (std::size_t i = 0; i <= rendered.size();) {
    auto nl = rendered.find('\n', i);
    if (nl == std::string::npos) nl = rendered.size();
    std::string line = rendered.substr(i, nl - i);
    i = nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const bool is_first = first;
    first = false;
    if (util::trim(line).empty()) continue;
    if (!is_first) {
      std::size_t lead = 0;
      while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
      line.erase(0, std::min(indent, lead));
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
    kept.push_back(std::move(line));
  }
  std::string out;
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (k) out += '\n';
    out += kept[k];
  }
  return out;
}

}  // namespace

// Sorting by start, longer first, puts a containing range ahead of what it contains, so comparing
// with the last kept range is enough: {0,10}, {2,5}, {8,12} gives {0,10}, {8,12}, as partial
// overlaps stay.
std::vector<Range> outermost(std::vector<Range> ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second > b.second;
  });
  ranges.erase(std::unique(ranges.begin(), ranges.end()), ranges.end());
  std::vector<Range> out;
  for (const auto& r : ranges) {
    if (!out.empty() && inside(r, out.back())) continue;
    out.push_back(r);
  }
  return out;
}

std::string render(std::string_view text, std::size_t start, std::size_t end, const std::vector<std::pair<Range, Cut>>& cuts) {
  std::vector<std::pair<Range, Cut>> within;
  for (const auto& c : cuts) {
    if (c.first.first >= start && c.first.second <= end && c.first != Range{start, end}) within.push_back(c);
  }
  std::stable_sort(within.begin(), within.end(), [](const auto& a, const auto& b) { return a.first.first < b.first.first; });
  std::string out;
  std::size_t p = start;
  for (const auto& [r, kind] : within) {
    // Skips a cut that starts inside text already cut, where the unsigned r.first - p would wrap
    // around.
    if (r.first < p) continue;
    out += text::lossy_utf8(text.substr(p, r.first - p));
    p = r.second;
    if (kind == Cut::Body) {
      out += text[r.first] == '{' ? "{ \u2026 }" : "\u2026";
      continue;
    }
    // When only indentation precedes the cut on its line, that indentation goes too, so the
    // removed part leaves no stray blanks.
    auto nl = out.rfind('\n');
    std::size_t line = nl == std::string::npos ? 0 : nl + 1;
    if (out.find_first_not_of(" \t", line) == std::string::npos) out.resize(line);
  }
  out += text::lossy_utf8(text.substr(p, end - p));
  return out;
}

// Texts that differ only in layout, trailing separators or a leading bar come out equal: `f( a, b,
// )` becomes `f(a,b)`, and `type T = | A | B;` becomes `type T=A|B`. White space survives as one
// space, and only between two word characters.
std::string normalize(std::string_view text) {
  std::string out;
  bool gap = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t from = i;
    std::int32_t c = util::next_code_point(text, i);
    if (util::is_white_space(c)) {
      gap = true;
      continue;
    }
    if (gap && !out.empty() && word_char(last_char(out)) && word_char(c)) out += ' ';
    gap = false;
    if (c == ')' || c == '>' || c == ']' || c == '}') {
      strip_end(out, ",;");
      out += static_cast<char>(c);
      continue;
    }
    if (c == ',') {
      if (!out.empty() && (out.back() == ',' || out.back() == '(')) continue;
      out += ',';
      continue;
    }
    if (c == '|') {
      if (out.empty() || std::string_view("<=(,:|").find(out.back()) != std::string_view::npos) continue;
      out += '|';
      continue;
    }
    out.append(text.substr(from, i - from));
  }
  strip_end(out, ",;");
  return out;
}

// An item is a definition whose exact range was captured, or one whose name was captured and which
// no other definition encloses, so a nested definition that merely shares a captured name is not
// taken.
std::vector<Shape> shapes(std::string_view text, const std::vector<tags::Symbol>& symbols, const Captures& captures) {
  std::vector<const tags::Symbol*> defs;
  for (const auto& s : symbols) {
    if (s.role == tags::Role::Definition) defs.push_back(&s);
  }
  auto range_of = [](const tags::Symbol* d) { return Range{d->span.start_byte, d->span.end_byte}; };
  std::vector<std::pair<const tags::Symbol*, Visibility>> items;
  for (const auto* d : defs) {
    const Range r = range_of(d);
    if (auto it = captures.items.find(r); it != captures.items.end()) {
      items.emplace_back(d, it->second.second);
      continue;
    }
    auto named = captures.names.find(d->name);
    if (named == captures.names.end()) continue;
    const bool enclosed = std::any_of(defs.begin(), defs.end(), [&](const tags::Symbol* o) {
      const Range orr = range_of(o);
      return orr != r && inside(r, orr);
    });
    if (!enclosed) items.emplace_back(d, named->second);
  }
  if (items.empty()) return {};

  const auto bodies = outermost(captures.bodies);
  const auto drops = outermost(captures.drops);
  const auto ignores = outermost(captures.ignores);
  std::vector<Range> all = bodies;
  all.insert(all.end(), drops.begin(), drops.end());
  // Copied before the ignored ranges join, so the displayed text still shows them while signature,
  // skeleton and member texts leave them out.
  std::vector<Range> shown_ranges = all;
  all.insert(all.end(), ignores.begin(), ignores.end());
  const auto full = cut_list(all, bodies);
  const auto shown = cut_list(shown_ranges, bodies);

  std::vector<Range> member_ranges;
  for (const auto& [r, _] : captures.members) {
    auto in_any = [&](const std::vector<Range>& v) {
      return std::any_of(v.begin(), v.end(), [&](const Range& o) { return inside(r, o); });
    };
    if (in_any(bodies) || in_any(drops) || in_any(ignores) || in_any(captures.opaques)) continue;
    member_ranges.push_back(r);
  }
  member_ranges = outermost(member_ranges);

  std::vector<Shape> out;
  for (const auto& [d, vis] : items) {
    const Range dr = range_of(d);
    auto cuts = full;
    Shape s;
    for (const auto& m : member_ranges) {
      if (!inside(m, dr)) continue;
      // A member that lies in another item within this one, or is that item, is left to the inner
      // item and not listed here.
      const bool nested = std::any_of(items.begin(), items.end(), [&](const auto& other) {
        const Range orr = range_of(other.first);
        return orr != dr && inside(orr, dr) && inside(m, orr);
      });
      if (nested) continue;
      const Member& rec = captures.members.at(m);
      std::string mtext = normalize(render(text, m.first, m.second, full));
      std::string mname = rec.name ? text::lossy_utf8(text.substr(rec.name->first, rec.name->second - rec.name->first)) : mtext;
      s.members.push_back(ShapeMember{std::move(mname), rec.kind, std::move(mtext), rec.optional});
      // The member cut replaces the cuts within it. If one with the same start stayed, it would
      // come first in render's stable sort and the rest of the member would remain in the
      // skeleton.
      std::erase_if(cuts, [&](const auto& c) { return inside(c.first, m); });
      cuts.emplace_back(m, Cut::Member);
    }
    s.text = tidy(text, dr.first, render(text, dr.first, dr.second, shown));
    s.signature = normalize(render(text, dr.first, dr.second, full));
    s.skeleton = normalize(render(text, dr.first, dr.second, cuts));
    // The number of separators left behind varies with the number of members, so they go. With A
    // and B as members, `enum E { A, B }` has the signature `enum E{A,B}` and the skeleton `enum
    // E{}`; a third member changes the signature but not the skeleton.
    std::erase_if(s.skeleton, [](char c) { return c == ',' || c == ';' || c == '|'; });
    s.name = d->name;
    s.kind = d->kind;
    s.name_line = d->name_span.start_line;
    s.start = d->span.start_byte;
    s.end = d->span.end_byte;
    s.line = d->span.start_line;
    s.end_line = d->span.end_line;
    s.visibility = vis;
    out.push_back(std::move(s));
  }
  return out;
}

// Ignored and dropped ranges are each reduced to the outermost on their own, then joined, so the
// second list may hold overlaps and is not sorted as a whole.
std::pair<std::vector<Range>, std::vector<Range>> not_promised(const ContractQuery& query, tags::Parser& parser,
                                                               std::string_view text) {
  Captures c = capture(query, parser, text);
  std::vector<Range> excluded = outermost(c.ignores);
  auto dropped = outermost(c.drops);
  excluded.insert(excluded.end(), dropped.begin(), dropped.end());
  return {outermost(std::move(c.bodies)), std::move(excluded)};
}

}  // namespace calvorine_index::contract
