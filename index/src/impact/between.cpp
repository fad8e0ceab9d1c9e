/*
 * Turns two revisions into a change set. Both names are resolved to commit ids, then git is run
 * twice on that pair, once for the file listing and once for the zero-context patch, and the n-th
 * patch section supplies the hunks of the n-th listed file. The text parsers are lenient: they
 * pass over a malformed hunk header or an incomplete listing entry, so the errors returned here
 * come from the git calls alone.
 */
#include "impact/between.h"

#include <cstdint>
#include <limits>

#include "git_reads/git.h"
#include "text/utf8.h"
#include "text/utf8.h"

namespace calvorine_index::impact {

namespace {

bool blank(std::string_view s) { return text::trim_unicode_start(s).empty(); }

// Accepts one optional plus sign followed by digits only; an empty string, a lone plus or any
// other character gives nullopt.
std::optional<std::uint64_t> decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(ch - '0');
    // Tested before multiplying, so v * 10 + d cannot wrap. With d = 5 the bound is
    // 1844674407370955161, and that v still passes because it yields exactly the 64-bit maximum.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::vector<std::string_view> ascii_fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < s.size()) {
    while (i < s.size() && space(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !space(s[i])) ++i;
    // Trailing spaces leave i equal to start, and the test keeps that empty field out. The views
    // point into s and live no longer than its text.
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

constexpr std::string_view kSection = "diff --git ";

}  // namespace

bool is_lead_in(std::string_view line) {
  auto t = text::trim_unicode_start(line);
  if (t.empty()) return false;
  // Inner documentation and inner attributes belong to the enclosing module.
  if (t.starts_with("//!") || t.starts_with("#![")) return false;
  // Each line is judged without its neighbours, so the bare asterisk is what catches the inner
  // lines of a block comment.
  return t.starts_with("//") || t.starts_with("/*") || t.starts_with("*") || t.starts_with("#[") ||
         t.starts_with(";") || t.starts_with("@");
}

Result<std::string> commit(const std::string& repo, const std::string& revision) {
  auto id = git::commit_id(repo, revision);
  if (!id) return std::unexpected(Error(id.error()));
  return *id;
}

std::vector<ChangedFile> parse_name_status(std::string_view listing) {
  std::vector<std::string_view> tokens;
  for (std::size_t i = 0; i <= listing.size();) {
    auto nul = listing.find('\0', i);
    // A last token without a closing NUL runs to the end of the listing; i then moves past the
    // size and ends the loop.
    if (nul == std::string_view::npos) nul = listing.size();
    if (nul > i) tokens.push_back(listing.substr(i, nul - i));
    i = nul + 1;
  }
  std::vector<ChangedFile> files;
  std::size_t k = 0;
  while (k + 1 < tokens.size()) {
    char status = tokens[k][0];
    ChangedFile f;
    f.status = status;
    // Renames and copies take three tokens, other entries two. "R100", "old.cpp", "new.cpp" gives
    // status R, old_path old.cpp and path new.cpp; the score after the letter is dropped.
    if (status == 'C' || status == 'R') {
      if (k + 2 >= tokens.size()) break;
      f.old_path = std::string(tokens[k + 1]);
      f.path = std::string(tokens[k + 2]);
      k += 3;
    } else {
      f.path = std::string(tokens[k + 1]);
      k += 2;
    }
    files.push_back(std::move(f));
  }
  return files;
}

std::vector<std::pair<std::size_t, std::size_t>> split_patch(std::string_view patch) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < patch.size();) {
    // Tested at line starts only. Content lines of a patch carry a prefix character, so source
    // text that contains the marker cannot open a section.
    if (patch.compare(at, kSection.size(), kSection) == 0) starts.push_back(at);
    auto nl = patch.find('\n', at);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  std::vector<std::pair<std::size_t, std::size_t>> sections;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    // Each section ends where the next one starts: starts 0 and 120 in a patch of 300 bytes give
    // [0, 120) and [120, 300).
    sections.emplace_back(starts[i], i + 1 < starts.size() ? starts[i + 1] : patch.size());
  }
  return sections;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_hunk_header(std::string_view side) {
  auto comma = side.find(',');
  // A side without a comma covers one line, so "12" gives (12, 1), while "12,0" gives (12, 0), a
  // side with no lines.
  if (comma == std::string_view::npos) {
    auto start = decimal(side);
    if (!start) return std::nullopt;
    return std::pair{*start, std::uint64_t{1}};
  }
  auto start = decimal(side.substr(0, comma));
  auto count = decimal(side.substr(comma + 1));
  if (!start || !count) return std::nullopt;
  return std::pair{*start, *count};
}

std::vector<Hunk> read_hunks(std::string_view section) {
  std::vector<Hunk> hunks;
  // Numbers of the next removed and the next added line, reset by each hunk header. After "-10,2
  // +10,3" the removed lines are 10 and 11 and the added ones 10, 11 and 12.
  std::uint64_t base = 0, head = 0;
  for (std::size_t at = 0; at < section.size();) {
    auto nl = section.find('\n', at);
    std::string_view line = section.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    at = nl == std::string_view::npos ? section.size() : nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() >= 3 && line.starts_with("@@ ")) {
      auto f = ascii_fields(line.substr(3));
      if (f.size() < 2 || !f[0].starts_with('-') || !f[1].starts_with('+')) continue;
      auto old_side = parse_hunk_header(f[0].substr(1));
      auto new_side = parse_hunk_header(f[1].substr(1));
      if (!old_side || !new_side) continue;
      Hunk h;
      h.old_start = old_side->first;
      h.old_lines = old_side->second;
      h.new_start = new_side->first;
      h.new_lines = new_side->second;
      hunks.push_back(std::move(h));
      base = hunks.back().old_start;
      head = hunks.back().new_start;
      continue;
    }
    // The "---" and "+++" file headers come before the first hunk; without this test they would be
    // counted as changed lines.
    if (hunks.empty() || line.empty()) continue;
    Hunk& h = hunks.back();
    std::string_view content = line.substr(1);
    // A line with another first character, such as git's note about a missing final newline,
    // advances neither counter.
    if (line.front() == '-') {
      if (blank(content)) h.blank_removed.push_back(base);
      else if (is_lead_in(content)) h.lead_in_removed.push_back(base);
      ++base;
    } else if (line.front() == '+') {
      if (blank(content)) h.blank_added.push_back(head);
      else if (is_lead_in(content)) h.lead_in_added.push_back(head);
      ++head;
    }
  }
  return hunks;
}

Result<ChangeSet> between(const std::string& repo, const std::string& base, const std::string& head) {
  auto base_id = commit(repo, base);
  if (!base_id) return std::unexpected(base_id.error());
  auto head_id = commit(repo, head);
  if (!head_id) return std::unexpected(head_id.error());
  // Both ids are full hexadecimal commit ids now, so neither can read as an option.
  auto listing = git::run(repo, {"-c", "core.quotePath=false", "diff", "--no-ext-diff", "--no-textconv", "-M",
                                 "--name-status", "-z", *base_id, *head_id});
  if (!listing) return std::unexpected(Error(listing.error()));
  // Uses the same -M as the listing, so that a rename is one section here and one entry there.
  auto patch = git::run(repo, {"-c", "core.quotePath=false", "diff", "--no-ext-diff", "--no-textconv", "--no-color",
                               "-M", "-U0", *base_id, *head_id});
  if (!patch) return std::unexpected(Error(patch.error()));
  ChangeSet set{*base_id, *head_id, parse_name_status(*listing)};
  // If the counts differ, the files go out without hunks, and collect_file then reports each of
  // them as a whole.
  auto sections = split_patch(*patch);
  // Sections pair with the listing by position only; when the counts differ no pairing is safe.
  if (sections.size() != set.files.size()) return set;
  std::string_view text(*patch);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    set.files[i].hunks = read_hunks(text.substr(sections[i].first, sections[i].second - sections[i].first));
  }
  return set;
}

}  // namespace calvorine_index::impact
