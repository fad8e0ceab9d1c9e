/*
 * Turns patch text into hunks filed under the new path, with each body line numbered on both
 * sides. `parse_diff` goes through the text once: a "diff --git" line clears the paths, the "---"
 * and "+++" lines set them, "@@" opens a hunk and sets both counters, and the lines after it join
 * that hunk. `lead_in` and `all_lines` work on source lines and do not depend on the parser.
 */
#include "code_map/diff.h"

#include <charconv>
#include <optional>

#include "query/query.h"
#include "text/utf8.h"

namespace calvorine_index::code_map {

namespace {

bool starts(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(0, p.size()) == p; }

// The first number of the header's old ('-') or new ('+') range; a range of zero lines names the
// line before it, so it reads one higher.
std::uint64_t range_start(std::string_view header, char marker) {
  // For "@@ -10,0 +11,2 @@" the old side gives 10 + 1 = 11 and the new side 11. A number that does
  // not parse counts as 0.
  std::size_t i = 0;
  while (i < header.size()) {
    std::size_t j = header.find(' ', i);
    if (j == std::string_view::npos) j = header.size();
    std::string_view piece = header.substr(i, j - i);
    i = j + 1;
    if (piece.empty() || piece[0] != marker) continue;
    std::string_view num = piece.substr(1);
    num = num.substr(0, num.find(','));
    if (starts(num, "+")) num.remove_prefix(1);
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
    if (num.empty() || ec != std::errc() || end != num.data() + num.size()) v = 0;
    if (piece.size() >= 2 && piece.substr(piece.size() - 2) == ",0") v += 1;
    return v;
  }
  return 0;
}

// Git ends a path that contains spaces with a tab on these lines, so tabs go before the path is
// used.
std::string header_path(std::string_view rest, std::string_view prefix) {
  while (!rest.empty() && rest.back() == '\t') rest.remove_suffix(1);
  if (starts(rest, prefix)) rest.remove_prefix(prefix.size());
  return std::string(rest);
}

}  // namespace

std::map<std::string, std::vector<DiffHunk>> parse_diff(std::string_view diff) {
  std::map<std::string, std::vector<DiffHunk>> out;
  bool in_header = false;
  std::optional<std::string> old_path, new_path;
  std::uint64_t old_no = 0, new_no = 0;
  std::vector<DiffHunk>* current = nullptr;  // the list of the current new path

  std::size_t pos = 0;
  while (pos < diff.size()) {
    std::size_t nl = diff.find('\n', pos);
    std::string_view line = diff.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? diff.size() : nl + 1;
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (starts(line, "diff --git ")) {
      old_path.reset();
      new_path.reset();
      current = nullptr;
      in_header = true;
      continue;
    }
    // Only read as paths before the first "@@": in a hunk body, a removed line "-- x" also shows
    // up as "--- x".
    if (in_header && (starts(line, "+++ ") || starts(line, "--- "))) {
      std::string_view rest = line.substr(4);
      // A deleted file therefore keeps the path its "---" line set and is filed under the old
      // name. An added file has no old path, and its hunks take the new one instead.
      if (rest == "/dev/null") continue;
      if (line[0] == '+') {
        new_path = header_path(rest, "b/");
      } else {
        old_path = header_path(rest, "a/");
        new_path = old_path;
      }
      current = nullptr;
      continue;
    }
    if (starts(line, "@@")) {
      in_header = false;
      if (!new_path) continue;
      old_no = range_start(line, '-');
      new_no = range_start(line, '+');
      current = &out[*new_path];
      current->push_back(DiffHunk{std::string(line), old_path ? *old_path : *new_path, {}});
      continue;
    }
    if (in_header || !new_path || line.empty()) continue;
    if (!current) {
      auto found = out.find(*new_path);
      if (found == out.end()) continue;
      current = &found->second;
    }
    if (current->empty()) continue;
    char kind = line[0];
    if (kind != ' ' && kind != '+' && kind != '-') continue;
    // After "@@ -5,2 +5,3 @@", the kinds ' ', '+', ' ' get old and new numbers (5,5), (6,6),
    // (6,7): an added line carries the number of the next old line.
    current->back().lines.push_back(DiffLine{std::string(line), kind, old_no, new_no});
    if (kind != '+') ++old_no;
    if (kind != '-') ++new_no;
  }
  return out;
}

bool lead_in(std::string_view line) {
  std::string_view t = text::trim_unicode(line);
  if (t.empty()) return true;
  if (starts(t, "//") || starts(t, "/*") || starts(t, "#[") || starts(t, "#![")) return true;
  return t[0] == '*' || t[0] == '@';
}

std::vector<std::string> all_lines(query::Source& source, const std::string& path) {
  std::vector<std::string> out;
  for (std::size_t n = 1;; ++n) {
    auto line = source.line(path, n);
    if (!line) break;
    out.push_back(std::move(*line));
  }
  return out;
}

}  // namespace calvorine_index::code_map
