#include "agent/trail_mapper.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "agent/git/names.h"
#include "util/text.h"

namespace calvorine_machine::agent::trail {

namespace fs = std::filesystem;

namespace {

fs::path normalise(const fs::path& p) {
  fs::path out;
  for (const auto& part : p) {
    if (part == ".") continue;
    if (part == "..") {
      if (out.has_relative_path()) out = out.parent_path();
      continue;
    }
    if (part.empty()) continue;
    out /= part;
  }
  return out;
}

bool under(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::string lossy(const fs::path& p) { return git::lossy_utf8(p.string()); }

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (calvorine_core::util::next_code_point(s, i) < 0) return false;
  return true;
}

std::uint32_t line_count(std::string_view text) {
  if (text.empty()) return 0;
  auto n = static_cast<std::uint32_t>(std::count(text.begin(), text.end(), '\n'));
  return text.back() == '\n' ? n : n + 1;
}

std::vector<Range> match_texts(std::string_view text, const std::vector<std::string>& wanted) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view l = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    lines.push_back(calvorine_core::util::trim(l));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::vector<Range> hits;
  std::size_t cursor = 0;
  for (const std::string& w : wanted) {
    std::string t = calvorine_core::util::trim(w);
    if (t.empty()) continue;
    auto found = std::find(lines.begin() + static_cast<std::ptrdiff_t>(std::min(cursor, lines.size())), lines.end(), t);
    if (found == lines.end()) found = std::find(lines.begin(), lines.end(), t);
    if (found == lines.end()) continue;
    auto i = static_cast<std::uint32_t>(found - lines.begin()) + 1;
    hits.emplace_back(i, i);
    cursor = i;
  }
  return merge(std::move(hits));
}

}  // namespace

std::vector<std::string> names_in(const std::vector<DefEntry>& entries, Range range, bool named) {
  std::vector<std::string> out;
  for (const DefEntry& e : entries) {
    bool hit = named ? (e.first == range.first || e.name_line == range.first)
                     : (e.first <= range.second && e.last >= range.first);
    if (hit && std::find(out.begin(), out.end(), e.name) == out.end()) out.push_back(e.name);
  }
  return out;
}

Mapper::Mapper(fs::path workspace_root, IndexOpener opener) : root_(std::move(workspace_root)), opener_(std::move(opener)) {}

SourceIndex* Mapper::index_of(const std::string& repo) {
  if (auto it = indexes_.find(repo); it != indexes_.end()) {
    index_order_.splice(index_order_.end(), index_order_, it->second.order);
    return it->second.index.get();
  }
  if (indexes_.size() >= kMaxOpenIndexes) {
    indexes_.erase(index_order_.front());
    index_order_.pop_front();
  }
  std::unique_ptr<SourceIndex> opened = opener_ ? opener_(root_ / repo) : nullptr;
  index_order_.push_back(repo);
  auto& entry = indexes_[repo];
  entry.index = std::move(opened);
  entry.order = std::prev(index_order_.end());
  return entry.index.get();
}

std::vector<DefEntry> Mapper::definitions(const fs::path& full, const std::string& repo, const std::string& path,
                                          std::string_view text) {
  std::error_code ec_time, ec_size;
  auto mtime = fs::last_write_time(full, ec_time);
  auto size = fs::file_size(full, ec_size);
  bool known = !ec_time && !ec_size;
  const std::string key = full.string();
  if (known) {
    if (auto it = defs_.find(key); it != defs_.end() && it->second.mtime == mtime && it->second.size == size) {
      defs_order_.splice(defs_order_.end(), defs_order_, it->second.order);
      return it->second.entries;
    }
  }
  SourceIndex* index = index_of(repo);
  if (index == nullptr) return {};
  ++parses_;
  auto symbols = index->extract_source(path, text);
  if (!symbols) return {};
  std::vector<DefEntry> entries;
  for (const Symbol& s : *symbols)
    if (s.definition) entries.push_back(DefEntry{s.name, s.first, s.last, s.name_line});
  std::stable_sort(entries.begin(), entries.end(), [](const DefEntry& a, const DefEntry& b) {
    return a.first != b.first ? a.first < b.first : a.last > b.last;
  });
  if (known) {
    if (auto it = defs_.find(key); it != defs_.end()) {
      defs_order_.erase(it->second.order);
      defs_.erase(it);
    } else if (defs_.size() >= kMaxCachedFiles) {
      defs_.erase(defs_order_.front());
      defs_order_.pop_front();
    }
    defs_order_.push_back(key);
    defs_[key] = CachedDefs{mtime, size, entries, std::prev(defs_order_.end())};
  }
  return entries;
}

std::vector<Step> Mapper::place(const std::vector<Touch>& touches, const fs::path& cwd, std::int64_t at) {
  static constexpr std::string_view kExcluded[] = {".git", "dist", "build", ".venv", "target", "__pycache__",
                                                   "node_modules"};
  std::vector<Step> out;
  for (const Touch& touch : touches) {
    fs::path given(touch.path);
    fs::path absolute = (!touch.repo || given.is_absolute()) ? normalise(cwd / given) : root_ / *touch.repo / given;
    if (!absolute.is_absolute() || !under(absolute, root_)) continue;
    fs::path below = absolute.lexically_relative(root_);
    auto part = below.begin();
    if (part == below.end() || part->empty() || *part == "." || *part == "..") continue;
    const std::string repo = lossy(*part);
    std::vector<std::string> parts;
    for (++part; part != below.end(); ++part) parts.push_back(lossy(*part));
    if (std::any_of(parts.begin(), parts.end(), [](const std::string& p) {
          return std::find(std::begin(kExcluded), std::end(kExcluded), p) != std::end(kExcluded);
        }))
      continue;
    std::string path;
    for (const auto& p : parts) {
      if (!path.empty()) path += '/';
      path += p;
    }
    std::replace(path.begin(), path.end(), '\\', '/');
    std::error_code ec;
    const fs::path repo_dir = root_ / repo;
    if (!fs::exists(fs::symlink_status(repo_dir / ".git", ec))) continue;
    if (path.empty() || !fs::is_regular_file(absolute, ec)) continue;
    // A link out of the repository is not followed: the trail is about the task's own files.
    fs::path real = fs::canonical(absolute, ec);
    fs::path real_repo = fs::canonical(repo_dir, ec);
    if (real.empty() || real_repo.empty() || !under(real, real_repo)) continue;

    const fs::path file = repo_dir / path;
    std::optional<std::string> text;
    if (auto size = fs::file_size(file, ec); !ec && size <= kMaxFileBytes) {
      std::ifstream in(file, std::ios::binary);
      std::ostringstream buf;
      buf << in.rdbuf();
      if (in.good() || in.eof()) {
        std::string t = std::move(buf).str();
        if (valid_utf8(t)) text = std::move(t);
      }
    }
    const std::uint32_t count = text ? line_count(*text) : 0;
    std::vector<Range> ranges;
    if (const auto* r = std::get_if<LineRange>(&touch.lines)) {
      ranges.emplace_back(r->first, text ? std::max(r->first, std::min(r->last, count)) : std::max(r->first, r->last));
    } else if (const auto* l = std::get_if<Last>(&touch.lines); l && text && l->count >= 1) {
      ranges.emplace_back(count >= l->count ? count - l->count + 1 : 1, std::max<std::uint32_t>(count, 1));
    } else if (const auto* tx = std::get_if<Texts>(&touch.lines); tx && text) {
      ranges = match_texts(*text, tx->lines);
    }
    if (ranges.empty()) {
      out.push_back(Step{0, at, touch.kind, repo, path, std::nullopt, {}});
      continue;
    }
    std::vector<DefEntry> entries;
    bool own_symbol = touch.symbol && touch.kind == Kind::Named;
    if (!own_symbol && text) entries = definitions(file, repo, path, *text);
    for (const Range& r : ranges) {
      std::vector<std::string> defs;
      if (own_symbol) defs = {*touch.symbol};
      else if (text) defs = names_in(entries, r, touch.kind == Kind::Named);
      out.push_back(Step{0, at, touch.kind, repo, path, r, std::move(defs)});
    }
  }
  return out;
}

}  // namespace calvorine_machine::agent::trail
