#include "change_facets/change_facets.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <tuple>

#include "git/git.h"

namespace calvorine_index::facets {

namespace json = calvorine_core::json;
using json::Value;

Value ChangeFacets::json() const {
  json::Array hunk_list;
  for (const auto& h : hunks) {
    json::Object o;
    o.emplace_back("path", Value(h.path));
    o.emplace_back("oldStart", Value(h.old_start));
    o.emplace_back("oldLines", Value(h.old_lines));
    o.emplace_back("newStart", Value(h.new_start));
    o.emplace_back("newLines", Value(h.new_lines));
    if (h.label) {
      o.emplace_back("facet", Value(pack::facet_name(h.label->facet)));
      if (h.label->framework) o.emplace_back("framework", Value(*h.label->framework));
    }
    json::Array counts;
    for (const auto& c : h.lines) {
      json::Object one;
      one.emplace_back("facet", Value(pack::facet_name(c.label.facet)));
      if (c.label.framework) one.emplace_back("framework", Value(*c.label.framework));
      one.emplace_back("lines", Value(c.lines));
      counts.push_back(Value(std::move(one)));
    }
    o.emplace_back("lines", Value(std::move(counts)));
    json::Array ids;
    for (const auto& r : h.rules) ids.push_back(Value(r));
    o.emplace_back("rules", Value(std::move(ids)));
    hunk_list.push_back(Value(std::move(o)));
  }
  json::Array probs;
  for (const auto& p : problems) probs.push_back(Value(p));
  json::Object out;
  out.emplace_back("hunks", Value(std::move(hunk_list)));
  out.emplace_back("problems", Value(std::move(probs)));
  return Value(std::move(out));
}

namespace {

struct Entry {
  const impact::ChangedFile* file;
  const impact::Hunk* hunk;
  Hunk range;
};

struct HunkKey {
  std::string_view path;
  std::uint64_t start, end;
  bool operator<(const HunkKey& o) const { return std::tie(path, start, end) < std::tie(o.path, o.start, o.end); }
};

}  // namespace

Result<ChangeFacets> facets_of_change(const Index& index, const impact::ChangeSet& change) {
  std::vector<Entry> head, base;
  for (const auto& f : change.files) {
    for (const auto& h : f.hunks) {
      if (h.new_lines != 0) {
        const std::uint64_t start = h.new_start == 0 ? 1 : h.new_start;
        const std::uint64_t end = std::max<std::uint64_t>(h.new_start + h.new_lines - 1, 1);
        head.push_back(Entry{&f, &h, Hunk{f.path, start, end}});
      } else if (h.old_lines != 0) {
        const std::uint64_t start = h.old_start == 0 ? 1 : h.old_start;
        base.push_back(Entry{&f, &h, Hunk{f.old_path.value_or(f.path), start, start + h.old_lines - 1}});
      }
    }
  }
  ChangeFacets out;
  for (auto [entries, revision] : {std::pair{&head, &change.head}, std::pair{&base, &change.base}}) {
    if (entries->empty()) continue;
    std::vector<Hunk> ranges;
    ranges.reserve(entries->size());
    for (const auto& e : *entries) ranges.push_back(e.range);
    auto labelled = index.facets(*revision, FacetScope::of_hunks(std::move(ranges)));
    if (!labelled) return std::unexpected(labelled.error());
    for (auto& p : labelled->problems) {
      if (std::find(out.problems.begin(), out.problems.end(), p) == out.problems.end()) out.problems.push_back(std::move(p));
    }
    std::map<HunkKey, const HunkFacets*> by_range;
    for (const auto& h : labelled->hunks) by_range.emplace(HunkKey{h.hunk.path, h.hunk.start, h.hunk.end}, &h);
    for (const auto& e : *entries) {
      auto hit = by_range.find(HunkKey{e.range.path, e.range.start, e.range.end});
      if (hit == by_range.end()) continue;
      const HunkFacets& hf = *hit->second;
      ChangeHunkFacets one;
      one.path = e.file->path;
      one.old_start = e.hunk->old_start;
      one.old_lines = e.hunk->old_lines;
      one.new_start = e.hunk->new_start;
      one.new_lines = e.hunk->new_lines;
      one.label = hf.label;
      for (const auto& [label, n] : hf.lines) one.lines.push_back(LabelCount{label, n});
      for (const auto& a : hf.applied) one.rules.push_back(a.rule);
      std::sort(one.rules.begin(), one.rules.end());
      one.rules.erase(std::unique(one.rules.begin(), one.rules.end()), one.rules.end());
      out.hunks.push_back(std::move(one));
    }
  }
  return out;
}

Result<std::string> commit_of(const std::string& repo, const std::string& revision) {
  auto refused = [&] {
    return std::unexpected(Error(git::GitError(git::Failed{"rev-parse " + revision, "`" + revision + "` names no commit"})));
  };
  // A revision that reads as an option never reaches git.
  if (!git::usable_revision(revision)) return refused();
  auto out = git::run(repo, {"rev-parse", "--verify", "--quiet", "--end-of-options", revision + "^{commit}"});
  if (!out) {
    if (out.error().failed()) return refused();
    return std::unexpected(Error(out.error()));
  }
  std::string id = *out;
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  return id;
}

namespace {

// A path as git prints it: plain, or in double quotes with C escapes (octal for raw bytes).
std::string unquote(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::string(s);
  std::string out;
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    char c = s[i];
    if (c != '\\' || i + 2 >= s.size()) {
      out += c;
      continue;
    }
    char n = s[++i];
    switch (n) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'v': out += '\v'; break;
      case 'f': out += '\f'; break;
      case 'r': out += '\r'; break;
      default:
        if (n >= '0' && n <= '7') {
          int v = n - '0';
          for (int k = 0; k < 2 && i + 2 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7'; ++k) v = v * 8 + (s[++i] - '0');
          out += static_cast<char>(v);
        } else {
          out += n;
        }
    }
  }
  return out;
}

// "a/x" → "x"; the side's path without its one-letter prefix.
std::optional<std::string> side_path(std::string_view text) {
  std::string p = unquote(text);
  if (p == "/dev/null") return std::nullopt;
  if (p.size() >= 2 && p[1] == '/') p.erase(0, 2);
  return p;
}

// The path of "diff --git a/P b/P" when both sides name one path (mode changes, empty files).
std::optional<std::string> header_path(std::string_view rest) {
  if (rest.starts_with('"')) {
    std::size_t close = 1;
    while (close < rest.size() && !(rest[close] == '"' && rest[close - 1] != '\\')) ++close;
    if (close >= rest.size()) return std::nullopt;
    return side_path(rest.substr(0, close + 1));
  }
  if (rest.size() < 5 || (rest.size() - 5) % 2 != 0) return std::nullopt;
  const std::size_t n = (rest.size() - 5) / 2;
  std::string_view a = rest.substr(2, n);
  if (rest.substr(0, 2) != "a/" || rest.substr(2 + n, 3) != " b/" || rest.substr(5 + n) != a) return std::nullopt;
  return std::string(a);
}

std::uint64_t number(std::string_view& s) {
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc()) return 0;
  s.remove_prefix(static_cast<std::size_t>(ptr - s.data()));
  return v;
}

// "-a[,b] +c[,d] @@": a missing count is 1.
std::optional<impact::Hunk> hunk_header(std::string_view s) {
  impact::Hunk h;
  if (!s.starts_with("@@ -")) return std::nullopt;
  s.remove_prefix(4);
  h.old_start = number(s);
  h.old_lines = 1;
  if (s.starts_with(',')) {
    s.remove_prefix(1);
    h.old_lines = number(s);
  }
  if (!s.starts_with(" +")) return std::nullopt;
  s.remove_prefix(2);
  h.new_start = number(s);
  h.new_lines = 1;
  if (s.starts_with(',')) {
    s.remove_prefix(1);
    h.new_lines = number(s);
  }
  return h;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool lead_in(std::string_view line) {
  auto t = trimmed(line);
  for (std::string_view p : {"//", "/*", "#[", "#![", "*", "@"}) {
    if (t.starts_with(p)) return true;
  }
  return false;
}

}  // namespace

std::vector<impact::ChangedFile> parse_patch(std::string_view patch) {
  std::vector<impact::ChangedFile> out;
  impact::ChangedFile* file = nullptr;
  std::optional<std::string> minus, plus;
  std::uint64_t old_left = 0, new_left = 0, old_at = 0, new_at = 0;
  std::size_t at = 0;
  while (at < patch.size()) {
    std::size_t nl = patch.find('\n', at);
    std::string_view line = patch.substr(at, (nl == std::string_view::npos ? patch.size() : nl) - at);
    at = nl == std::string_view::npos ? patch.size() : nl + 1;
    if (file && (old_left > 0 || new_left > 0)) {
      // Inside a hunk its header's counts decide, so a changed line reading "--- a/x" stays a line.
      const char mark = line.empty() ? ' ' : line.front();
      std::string_view body = line.empty() ? line : line.substr(1);
      auto& h = file->hunks.back();
      if (mark == '-' && old_left > 0) {
        if (trimmed(body).empty()) h.blank_removed.push_back(old_at);
        else if (lead_in(body)) h.lead_in_removed.push_back(old_at);
        --old_left;
        ++old_at;
      } else if (mark == '+' && new_left > 0) {
        if (trimmed(body).empty()) h.blank_added.push_back(new_at);
        else if (lead_in(body)) h.lead_in_added.push_back(new_at);
        --new_left;
        ++new_at;
      } else if (mark == ' ') {
        if (old_left > 0) --old_left, ++old_at;
        if (new_left > 0) --new_left, ++new_at;
      }
      continue;
    }
    if (line.starts_with("diff --git ")) {
      out.emplace_back();
      file = &out.back();
      if (auto p = header_path(line.substr(11))) file->path = *p;
      minus.reset();
      plus.reset();
      continue;
    }
    if (!file || line.starts_with("\\")) continue;
    if (line.starts_with("new file mode")) file->status = 'A';
    else if (line.starts_with("deleted file mode")) file->status = 'D';
    else if (line.starts_with("rename from ") || line.starts_with("copy from ")) {
      const bool rename = line.starts_with("rename");
      file->status = rename ? 'R' : 'C';
      file->old_path = unquote(line.substr(rename ? 12 : 10));
    } else if (line.starts_with("rename to ") || line.starts_with("copy to ")) {
      file->path = unquote(line.substr(line.starts_with("rename") ? 10 : 8));
    } else if (line.starts_with("--- ")) {
      minus = side_path(line.substr(4));
      if (minus && file->status != 'R' && file->status != 'C') file->path = *minus;
    } else if (line.starts_with("+++ ")) {
      plus = side_path(line.substr(4));
      if (plus) file->path = *plus;
      else if (minus) file->path = *minus;
    } else if (auto h = hunk_header(line)) {
      old_left = h->old_lines;
      new_left = h->new_lines;
      old_at = h->old_start;
      new_at = h->new_start;
      file->hunks.push_back(std::move(*h));
    }
  }
  // A header whose path could not be told apart carries nothing a caller can place.
  std::erase_if(out, [](const impact::ChangedFile& f) { return f.path.empty(); });
  return out;
}

Result<impact::ChangeSet> change_between(const std::string& repo, const std::string& base, const std::string& head) {
  auto b = commit_of(repo, base);
  if (!b) return std::unexpected(b.error());
  auto h = commit_of(repo, head);
  if (!h) return std::unexpected(h.error());
  auto patch = git::run(repo, {"-c", "core.quotePath=false", "diff", "--no-ext-diff", "--no-textconv", "--no-color", "-M",
                               "--unified=0", "--src-prefix=a/", "--dst-prefix=b/", *b, *h, "--"});
  if (!patch) return std::unexpected(Error(patch.error()));
  return impact::ChangeSet{*b, *h, parse_patch(*patch)};
}

}  // namespace calvorine_index::facets
