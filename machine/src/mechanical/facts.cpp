/*
 * Works out which parts of a git diff between two revisions are mechanical: exact renames, moved
 * blocks and changes of white space alone. facts picks the repository and facts_in runs git four
 * times, handing each output to a text parser. The name listing is read first, because it also
 * yields the paths that the search for moves must skip. The coloured diff then becomes runs of
 * moved lines, which pair matches between the old and new side. Last, the line ranges of a full
 * diff minus those of a diff blind to white space leave the format-only lines.
 */
#include "mechanical/facts.h"

#include <algorithm>
#include <unordered_map>

#include "changes/readers.h"
#include "changes/text_scan.h"
#include "git/names.h"
#include "git/runner.h"
#include "json/record.h"
#include "util/lists.h"
#include "util/text.h"

namespace calvorine_core::json {
namespace m = calvorine_machine::mechanical;
// The quoted names are the JSON keys and the member pointers say where each value lives, so a
// member can be renamed without changing the JSON. The two differ in FormatOnly, where old_ranges
// is written as "old" and new_ranges as "new". These specialisations must be declared before
// anything below uses them.
template <>
constexpr auto record<m::Rename> = record_def("Rename", field("from", &m::Rename::from), field("to", &m::Rename::to));
template <>
constexpr auto record<m::Span> = record_def("Span", field("path", &m::Span::path), field("start", &m::Span::start),
                                            field("end", &m::Span::end));
template <>
constexpr auto record<m::MovedBlock> =
    record_def("MovedBlock", field("from", &m::MovedBlock::from), field("to", &m::MovedBlock::to));
template <>
constexpr auto record<m::FormatOnly> = record_def(
    "FormatOnly", field("path", &m::FormatOnly::path), field("oldPath", &m::FormatOnly::old_path),
    field("old", &m::FormatOnly::old_ranges), field("new", &m::FormatOnly::new_ranges));
template <>
constexpr auto record<m::Facts> = record_def("Facts", field("renames", &m::Facts::renames),
                                             field("moves", &m::Facts::moves),
                                             field("formatOnly", &m::Facts::format_only));
}  // namespace calvorine_core::json

namespace calvorine_machine::mechanical {

CALVORINE_JSON_RECORD_IMPL(Rename)
CALVORINE_JSON_RECORD_IMPL(Span)
CALVORINE_JSON_RECORD_IMPL(MovedBlock)
CALVORINE_JSON_RECORD_IMPL(FormatOnly)
CALVORINE_JSON_RECORD_IMPL(Facts)

namespace json = calvorine_core::json;
namespace git = calvorine_machine::git;
namespace util = calvorine_core::util;

void write_json(std::string& out, const LineRange& v) { json::write_json(out, std::vector<std::uint32_t>{v.first, v.last}); }
json::Value to_value(const LineRange& v) { return json::to_value(std::vector<std::uint32_t>{v.first, v.last}); }
json::Result<void> read_json(json::Source& src, LineRange& v) {
  std::vector<std::uint32_t> pair;
  CV_TRY_VOID(json::read_json(src, pair));
  // An array of any other length is an error, and v is assigned only after this check, so a failed
  // read leaves the caller's range as it was.
  if (pair.size() != 2) {
    return std::unexpected(json::Error("invalid length " + std::to_string(pair.size()) + ", expected a line range"));
  }
  v = LineRange{pair[0], pair[1]};
  return {};
}

namespace {

using calvorine_machine::changes::scan::parse_u32;
using calvorine_machine::changes::scan::starts;

// "start,count" or "start" alone (one line).
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_range(std::string_view s) {
  const auto comma = s.find(',');
  const auto start = parse_u32(s.substr(0, comma));
  // A missing count means one line, as in git's short form: "15" gives 15 and 1, while "15,0"
  // gives 15 and 0, a side of the hunk with no lines.
  const auto count = comma == std::string_view::npos ? std::optional<std::uint32_t>(1) : parse_u32(s.substr(comma + 1));
  if (!start || !count) return std::nullopt;
  return std::pair{*start, *count};
}

// The line with every ESC [ … letter sequence removed; an unfinished one drops the rest.
std::string plain_form(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    // An ESC without a following "[" is copied like any other character. For a coloured line,
    // ESC[36m+ ESC[m and so on, only the text with its leading marker is left, which lets the
    // header and marker tests work on it.
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < line.size() && !((line[j] >= 'A' && line[j] <= 'Z') || (line[j] >= 'a' && line[j] <= 'z'))) ++j;
      if (j >= line.size()) break;
      // i stops on the closing letter and the loop's own increment steps past it.
      i = j;
      continue;
    }
    out += line[i];
  }
  return out;
}

// The line's first colour sequence: everything up to its first "m", with that "m".
std::string colour_code(std::string_view line) {
  // An uncoloured line gives a harmless mismatch: "+int max" yields "+int m", which equals none of
  // the codes that moves looks for. With no "m" at all, the whole line plus "m" comes back.
  const auto m = line.find('m');
  return std::string(line.substr(0, m)) + "m";
}

// The header reading both diff readers share; true when the line was a header (or reset the hunk).
struct FileHeaders {
  std::optional<std::string> old_path;
  std::optional<std::string> new_path;
  std::uint32_t old_count = 0;
  std::uint32_t new_count = 0;

  // Callers must ask this before trying outside. A removed line that itself starts with "-- "
  // shows up as "--- ", and only the lines still owed by the hunk header tell it apart from a file
  // header.
  bool in_hunk() const { return old_count > 0 || new_count > 0; }

  // Outside a hunk: a file header, or a hunk header (given back), or anything else (counts end).
  std::optional<HunkHeader> outside(std::string_view plain) {
    // Both paths are dropped at the start of each file, so one that lacks a "---" or "+++" line
    // cannot inherit the path of the file before it.
    if (plain.size() >= 11 && starts(plain, "diff --git ")) {
      old_path.reset();
      new_path.reset();
      old_count = new_count = 0;
      return std::nullopt;
    }
    if (starts(plain, "--- ")) {
      old_path = header_path(plain.substr(4));
      old_count = new_count = 0;
      return std::nullopt;
    }
    if (starts(plain, "+++ ")) {
      new_path = header_path(plain.substr(4));
      old_count = new_count = 0;
      return std::nullopt;
    }
    // Other lines between hunks, such as "index", are not hunk headers and give nothing back.
    // After "@@ -5,0 +6,2 @@" the counts are 0 and 2, so the next two added lines end the hunk.
    auto h = hunk_header(plain);
    if (!h) {
      old_count = new_count = 0;
      return std::nullopt;
    }
    old_count = h->old_count;
    new_count = h->new_count;
    return h;
  }
};

Result<std::string> text_of_run(const std::string& repo_path, const std::vector<std::string>& args,
                                const std::string& failure_prefix) {
  // There are two kinds of failure: git_run giving an error, which is passed on unchanged, and git
  // ending unsuccessfully, which is reported as the prefix plus git's trimmed error output.
  auto ran = git::git_run(repo_path, args);
  if (!ran) return std::unexpected(ran.error());
  if (!ran->success()) {
    return std::unexpected(StoreError::other(failure_prefix + util::trim(git::lossy_utf8(ran->err))));
  }
  return git::lossy_utf8(ran->out);
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

}  // namespace

std::optional<std::string> header_path(std::string_view text) {
  // Git ends a header path with a tab when the name contains a space, so the cut at the tab comes
  // before the quotes are stripped.
  text = text.substr(0, text.find('\t'));
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  // /dev/null stands for the missing side of an added or deleted file, and the empty result makes
  // callers fall back to the other side's path.
  if (text == "/dev/null") return std::nullopt;
  // One prefix is removed at most: "a/b/x.c" becomes "b/x.c".
  if (text.size() >= 2 && (starts(text, "a/") || starts(text, "b/"))) text.remove_prefix(2);
  return std::string(text);
}

// Cuts the line at its spaces and parses the two pieces. "@@ -12,3 +15 @@ void f()" gives the
// pieces "12,3" and "+15", hence 12, 3, 15, 1. A malformed piece makes the whole line count as no
// header.
std::optional<HunkHeader> hunk_header(std::string_view line) {
  if (!starts(line, "@@ -")) return std::nullopt;
  std::string_view rest = line.substr(4);
  const auto space = rest.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view old_piece = rest.substr(0, space);
  std::string_view after = rest.substr(space + 1);
  const std::string_view new_piece = after.substr(0, after.find(' '));
  if (new_piece.empty() || new_piece.front() != '+') return std::nullopt;
  const auto o = parse_range(old_piece);
  const auto n = parse_range(new_piece.substr(1));
  if (!o || !n) return std::nullopt;
  return HunkHeader{o->first, o->second, n->first, n->second};
}

// Removes the lines of b from each range of a. c is the first line not yet dealt with: for 10-20
// minus 12-13 and 18-25, it goes from 10 to 14 to 26, leaving 10-11 and 14-17. b must be in
// ascending order, because c only moves forward and an earlier range met late would be passed
// over.
std::vector<LineRange> subtract(const std::vector<LineRange>& a, const std::vector<LineRange>& b) {
  std::vector<LineRange> out;
  for (const auto& r : a) {
    // Past-the-end positions may exceed 32 bits at the top of the range.
    std::uint64_t c = r.first;
    bool covered = false;
    for (const auto& s : b) {
      if (s.last < c || s.first > r.last) continue;
      if (s.first > c) out.push_back(LineRange{static_cast<std::uint32_t>(c), s.first - 1});
      c = std::uint64_t(s.last) + 1;
      if (c > r.last) {
        covered = true;
        break;
      }
    }
    if (!covered && c <= r.last) out.push_back(LineRange{static_cast<std::uint32_t>(c), r.last});
  }
  return out;
}

// Drops all white space, so "if (a)  b" and "if(a) b" compare equal whatever their indentation or
// spacing. A blank line becomes the empty string, and so all blank lines match each other. The
// kept characters are copied as their original bytes.
std::string normalize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t b = i;
    const std::int32_t cp = util::next_code_point(text, i);
    if (!util::is_white_space(cp)) out.append(text.substr(b, i - b));
  }
  return out;
}

void push_line(std::vector<Run>& runs, const MovedLine& line) {
  if (!line.colour) return;
  if (!runs.empty()) {
    Run& last = runs.back();
    if (last.colour == *line.colour && last.path == line.path &&
        std::uint64_t(last.start) + last.lines.size() == line.number) {
      last.lines.push_back(normalize(line.text));
      return;
    }
  }
  runs.push_back(Run{line.path, {normalize(line.text)}, line.number, *line.colour});
}

// Reads the NUL-separated listing, where a rename or copy has a status and two paths and any other
// status has one. Only "R100", a rename without edits, is reported. For "R087" or a copy, both
// paths go into excluded, which moves then uses to leave out their lines.
std::vector<Rename> renames(std::string_view name_status, std::vector<std::string>& excluded) {
  std::vector<std::string_view> pieces;
  std::size_t b = 0;
  // The last piece needs no closing NUL, because the end of the text counts as one. Empty pieces
  // are dropped.
  while (b <= name_status.size()) {
    std::size_t e = name_status.find('\0', b);
    if (e == std::string_view::npos) e = name_status.size();
    if (e > b) pieces.push_back(name_status.substr(b, e - b));
    b = e + 1;
  }
  std::vector<Rename> out;
  std::size_t i = 0;
  while (i < pieces.size()) {
    const std::string_view status = pieces[i++];
    if (starts(status, "R") || starts(status, "C")) {
      // A listing cut off before both paths ends the reading, and the entries found so far are
      // kept.
      if (i + 1 >= pieces.size()) break;
      std::string from(pieces[i]);
      std::string to(pieces[i + 1]);
      i += 2;
      if (status == "R100") {
        out.push_back(Rename{std::move(from), std::move(to)});
      } else {
        if (!calvorine_core::util::contains(excluded, from)) excluded.push_back(from);
        if (!calvorine_core::util::contains(excluded, to)) excluded.push_back(to);
      }
      continue;
    }
    ++i;  // the one path of any other status
  }
  return out;
}

std::vector<MovedBlock> moves(std::string_view coloured_diff, const std::vector<std::string>& excluded) {
  std::vector<Run> old_runs;
  std::vector<Run> new_runs;
  FileHeaders files;
  std::uint32_t old_no = 0;
  std::uint32_t new_no = 0;
  for (const std::string_view line : changes::diff_lines(coloured_diff)) {
    const std::string plain = plain_form(line);
    // Relies on a diff made with -U0. Only added and removed lines lower the counts, so context
    // lines would keep the hunk open and the next header would be taken for its body.
    if (files.in_hunk()) {
      if (plain.empty()) continue;
      const char marker = plain.front();
      const std::string_view text = std::string_view(plain).substr(1);
      const std::string code = colour_code(line);
      if (marker == '+' && files.new_count > 0) {
        const std::string path = files.new_path ? *files.new_path : files.old_path.value_or("");
        if (!calvorine_core::util::contains(excluded, path)) {
          std::optional<std::string> colour;
          // These are the codes for cyan and yellow, which facts_in pins for moved lines on the
          // new side; magenta and blue below do the same for the old side. Ordinary added lines
          // are green, get no colour here and are ignored by push_line. Changing a pinned colour
          // means changing these tests.
          if (code == "\x1b[36m" || code == "\x1b[33m") colour = code;
          push_line(new_runs, MovedLine{path, text, colour, new_no});
        }
        // Counted for excluded files too, since the line numbers and the end of the hunk depend on
        // every line.
        --files.new_count;
        ++new_no;
      } else if (marker == '-' && files.old_count > 0) {
        const std::string path = files.old_path ? *files.old_path : files.new_path.value_or("");
        if (!calvorine_core::util::contains(excluded, path)) {
          std::optional<std::string> colour;
          if (code == "\x1b[35m" || code == "\x1b[34m") colour = code;
          push_line(old_runs, MovedLine{path, text, colour, old_no});
        }
        --files.old_count;
        ++old_no;
      }
      continue;
    }
    if (const auto h = files.outside(plain)) {
      old_no = h->old_start;
      new_no = h->new_start;
    }
  }
  // The colours have done their work once push_line has split the runs; pair compares only the
  // text.
  for (auto& r : old_runs) r.colour.clear();
  for (auto& r : new_runs) r.colour.clear();
  return pair(old_runs, new_runs);
}

// Matches new runs to old ones greedily. At each new line it takes the longest stretch of equal,
// unused old lines, with the earliest candidate winning a tie. The result lists the blocks of the
// new runs first, then the old lines that nobody claimed.
std::vector<MovedBlock> pair(const std::vector<Run>& old_runs, const std::vector<Run>& new_runs) {
  // Bounds the pairing work where many lines normalise alike (blank or brace-only lines).
  constexpr std::size_t kMaxCandidates = 64;
  // Maps a normalised line to each place it occurs, as old run and offset within it.
  std::unordered_map<std::string, std::vector<std::pair<std::size_t, std::size_t>>> index;
  std::vector<std::vector<char>> used(old_runs.size());
  for (std::size_t r = 0; r < old_runs.size(); ++r) {
    used[r].assign(old_runs[r].lines.size(), 0);
    for (std::size_t k = 0; k < old_runs[r].lines.size(); ++k) index[old_runs[r].lines[k]].emplace_back(r, k);
  }
  std::vector<MovedBlock> out;
  for (const Run& run : new_runs) {
    const std::size_t len = run.lines.size();
    std::size_t p = 0;
    while (p < len) {
      std::optional<std::pair<std::size_t, std::size_t>> best;
      std::size_t best_len = 0;
      if (const auto it = index.find(run.lines[p]); it != index.end()) {
        const auto& list = it->second;
        for (std::size_t c = 0; c < list.size() && c < kMaxCandidates; ++c) {
          const auto [r, k] = list[c];
          if (used[r][k]) continue;
          const Run& old = old_runs[r];
          std::size_t n = 0;
          while (p + n < len && k + n < old.lines.size() && !used[r][k + n] && old.lines[k + n] == run.lines[p + n]) ++n;
          if (n > best_len) {
            best_len = n;
            best = std::pair{r, k};
          }
        }
      }
      if (best) {
        const auto [r, k] = *best;
        const Run& old = old_runs[r];
        for (std::size_t i = 0; i < best_len; ++i) used[r][k + i] = 1;
        out.push_back(MovedBlock{
            Span{old.path, static_cast<std::uint32_t>(old.start + k), static_cast<std::uint32_t>(old.start + k + best_len - 1)},
            Span{run.path, static_cast<std::uint32_t>(run.start + p), static_cast<std::uint32_t>(run.start + p + best_len - 1)}});
        p += best_len;
        continue;
      }
      // No source was found, so the block has no from. It runs up to the next line whose text
      // occurs on the old side, where matching gets another try; starting at p + 1 guarantees
      // progress.
      std::size_t q = p + 1;
      while (q < len && !index.contains(run.lines[q])) ++q;
      out.push_back(MovedBlock{std::nullopt, Span{run.path, static_cast<std::uint32_t>(run.start + p),
                                                  static_cast<std::uint32_t>(run.start + q - 1)}});
      p = q;
    }
  }
  for (std::size_t r = 0; r < old_runs.size(); ++r) {
    const Run& old = old_runs[r];
    std::size_t k = 0;
    while (k < old.lines.size()) {
      if (used[r][k]) {
        ++k;
        continue;
      }
      // Neighbouring unclaimed lines are joined into one block without a to.
      std::size_t m = k;
      while (m + 1 < old.lines.size() && !used[r][m + 1]) ++m;
      out.push_back(MovedBlock{Span{old.path, static_cast<std::uint32_t>(old.start + k), static_cast<std::uint32_t>(old.start + m)},
                               std::nullopt});
      k = m + 1;
    }
  }
  return out;
}

// Collects the changed line ranges of each file, keyed by the new path, or by the old one for a
// deleted file. Files without a hunk, such as pure renames, get no entry.
ChangeMap changed(std::string_view diff) {
  ChangeMap map;
  FileHeaders files;
  for (const std::string_view line : changes::diff_lines(diff)) {
    if (files.in_hunk()) {
      // The body lines are only counted off, so that the next header is recognised; the ranges
      // come from the headers alone.
      if (!line.empty() && line.front() == '+' && files.new_count > 0) --files.new_count;
      else if (!line.empty() && line.front() == '-' && files.old_count > 0) --files.old_count;
      continue;
    }
    const auto h = files.outside(line);
    if (!h) continue;
    const std::string key = files.new_path ? *files.new_path : files.old_path.value_or("");
    auto [it, fresh] = map.try_emplace(key);
    // An added file has no old path and takes its own key instead.
    if (fresh) it->second.old_path = files.old_path.value_or(key);
    // The end is inclusive: "@@ -10,2 +10,3 @@" gives 10-11 on the old side and 10-12 on the new.
    // A count of 0 names no line and adds no range.
    if (h->old_count > 0) it->second.old_ranges.push_back(LineRange{h->old_start, h->old_start + h->old_count - 1});
    if (h->new_count > 0) it->second.new_ranges.push_back(LineRange{h->new_start, h->new_start + h->new_count - 1});
  }
  return map;
}

// The fixed options keep the output parseable whatever the user has configured: paths with
// non-ASCII characters are not escaped, and no external diff or text conversion program replaces
// git's own output.
Result<std::string> raw(const std::string& repo_path, const std::vector<std::string>& extra) {
  std::vector<std::string> args{"-c", "core.quotePath=false", "diff", "--no-ext-diff", "--no-textconv"};
  args.insert(args.end(), extra.begin(), extra.end());
  return text_of_run(repo_path, args, "git diff " + joined(extra) + " failed: ");
}

Result<Facts> facts_in(const std::string& repo_path, const std::string& from, const std::string& to) {
  // A revision git could read as an option ("--output=…") would make the diff write files.
  if (auto ok = git::plain_word(from); !ok) return std::unexpected(ok.error());
  if (auto ok = git::plain_word(to); !ok) return std::unexpected(ok.error());
  Facts facts;
  std::vector<std::string> excluded;
  // Must run before moves, which needs the excluded list that renames fills here.
  const std::string listing = CV_TRY(raw(repo_path, {"-M", "--name-status", "-z", from, to}));
  facts.renames = renames(listing, excluded);

  // The moved-line colours are pinned so the reader knows them whatever the user's settings say.
  std::vector<std::string> coloured{"-c", "core.quotePath=false"};
  // The dimmed variants share the colours of the normal ones, so each side has just two codes to
  // recognise.
  for (const char* setting :
       {"color.diff.old=red", "color.diff.new=green", "color.diff.oldMoved=magenta",
        "color.diff.oldMovedAlternative=blue", "color.diff.newMoved=cyan", "color.diff.newMovedAlternative=yellow",
        "color.diff.oldMovedDimmed=magenta", "color.diff.oldMovedAlternativeDimmed=blue",
        "color.diff.newMovedDimmed=cyan", "color.diff.newMovedAlternativeDimmed=yellow"}) {
    coloured.push_back("-c");
    coloured.push_back(setting);
  }
  // Colour has to be forced, as git normally leaves it out when its output is not a terminal. The
  // last option lets a block count as moved when its indentation changed.
  for (const char* word : {"diff", "--no-ext-diff", "--no-textconv", "-U0", "-M", "--color=always",
                           "--color-moved=zebra", "--color-moved-ws=allow-indentation-change"}) {
    coloured.push_back(word);
  }
  coloured.push_back(from);
  coloured.push_back(to);
  const std::string moved = CV_TRY(text_of_run(repo_path, coloured, "git diff --color-moved failed: "));
  facts.moves = moves(moved, excluded);

  const ChangeMap full = changed(CV_TRY(raw(repo_path, {"-U0", "-M", "--no-color", from, to})));
  const ChangeMap blind =
      changed(CV_TRY(raw(repo_path, {"-U0", "-M", "--no-color", "-w", "--ignore-blank-lines", from, to})));
  // A line that changed in the full diff but not in the blind one differs only in white space.
  // With 10-14 in full and 12-12 in blind, 10-11 and 13-14 are format-only. A file absent from
  // blind keeps all its ranges.
  for (const auto& [key, entry] : full) {
    const auto it = blind.find(key);
    // A static empty list, so the references below have something lasting to bind to without
    // copying.
    static const std::vector<LineRange> kNone;
    const auto& blind_old = it == blind.end() ? kNone : it->second.old_ranges;
    const auto& blind_new = it == blind.end() ? kNone : it->second.new_ranges;
    FormatOnly f{key, entry.old_path, subtract(entry.old_ranges, blind_old), subtract(entry.new_ranges, blind_new)};
    if (!f.old_ranges.empty() || !f.new_ranges.empty()) facts.format_only.push_back(std::move(f));
  }
  return facts;
}

// The first path whose worktree name equals repo is used; an empty list or an unknown name gives
// the error below.
Result<Facts> facts(const std::vector<std::string>& repo_paths, const std::string& repo, const std::string& from,
                    const std::string& to) {
  for (const auto& path : repo_paths) {
    if (git::worktree_name(path) == repo) return facts_in(path, from, to);
  }
  return std::unexpected(StoreError::other("this project has no repository named `" + repo + "`"));
}

}  // namespace calvorine_machine::mechanical
