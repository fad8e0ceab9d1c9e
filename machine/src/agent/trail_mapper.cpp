#include "agent/trail_mapper.h"

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "git/names.h"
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
  for (std::size_t i = 0; i < s.size();) {
    // Runs of ASCII, eight bytes at a time, need no decoding.
    std::uint64_t word = 0;
    if (i + sizeof word <= s.size()) {
      std::memcpy(&word, s.data() + i, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += sizeof word;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    if (calvorine_core::util::next_code_point(s, i) < 0) return false;
  }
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

std::int64_t nanos(const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

Mapper::Stamp stamp_of(const struct stat& st) {
  return Mapper::Stamp{nanos(st.st_mtim), nanos(st.st_ctim), static_cast<std::uint64_t>(st.st_size),
                       static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_dev)};
}

// Whether `p` is a path of plain names: no empty, "." or ".." component, no trailing slash, no
// backslash or NUL, valid UTF-8. Such a path is its own lexical normal form, so where it lies can be
// told by string work alone.
bool plain(std::string_view p) {
  if (p.empty() || p.back() == '/' || p == "/") return false;
  if (p.find('\\') != std::string_view::npos || p.find('\0') != std::string_view::npos) return false;
  for (std::size_t i = p.front() == '/' ? 1 : 0; i <= p.size();) {
    std::size_t end = p.find('/', i);
    if (end == std::string_view::npos) end = p.size();
    const std::string_view part = p.substr(i, end - i);
    if (part.empty() || part == "." || part == "..") return false;
    i = end + 1;
  }
  return valid_utf8(p);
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

Mapper::Mapper(fs::path workspace_root, IndexOpener opener) : root_(std::move(workspace_root)), opener_(std::move(opener)) {
  if (root_.is_absolute() && plain(root_.native())) root_text_ = root_.native();
}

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
  // Without an opener no repository has an index, so nothing was ever cached either.
  if (!opener_) return {};
  struct stat st {};
  if (::stat(full.c_str(), &st) != 0) return definitions_as_of(nullptr, full.native(), repo, path, text);
  const Stamp stamp = stamp_of(st);
  return definitions_as_of(&stamp, full.native(), repo, path, text);
}

std::vector<DefEntry> Mapper::definitions_as_of(const Stamp* stamp, const std::string& key, const std::string& repo,
                                                const std::string& path, std::string_view text) {
  if (!opener_) return {};
  if (stamp) {
    if (auto it = defs_.find(key);
        it != defs_.end() && it->second.mtime_ns == stamp->mtime_ns && it->second.size == stamp->size) {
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
  if (stamp) {
    if (auto it = defs_.find(key); it != defs_.end()) {
      defs_order_.erase(it->second.order);
      defs_.erase(it);
    } else if (defs_.size() >= kMaxCachedFiles) {
      defs_.erase(defs_order_.front());
      defs_order_.pop_front();
    }
    defs_order_.push_back(key);
    defs_[key] = CachedDefs{stamp->mtime_ns, stamp->size, entries, std::prev(defs_order_.end())};
  }
  return entries;
}

namespace {

// What one call learns about a touched file; a search output names the same file hundreds of times.
struct Placed {
  bool usable = false;  // inside a repository, not excluded, a regular file that stays inside it
  std::string repo;
  std::string path;
  std::string file;  // the workspace path, a plain string: it is only opened and used as a key
  Mapper::Stamp stamp;
  std::shared_ptr<const Mapper::Text> text;
  std::optional<std::vector<DefEntry>> entries;
};

// Whether a workspace folder is a repository, and where it really lies; empty when it is none.
using RepoDirs = std::unordered_map<std::string, fs::path>;

const fs::path& real_repo_of(RepoDirs& repos, const fs::path& root, const std::string& repo) {
  auto [it, fresh] = repos.try_emplace(repo);
  if (!fresh) return it->second;
  std::error_code ec;
  const fs::path repo_dir = root / repo;
  if (fs::exists(fs::symlink_status(repo_dir / ".git", ec))) it->second = fs::canonical(repo_dir, ec);
  return it->second;
}

// Older than this, a file's times can no longer share a tick with a write still to come
// (coarse file system clocks go down to two seconds).
constexpr std::int64_t kSettledNanos = 3'000'000'000;

// Where `absolute`, the file at `parts` below the repository that really lies at `real_repo`, really
// lies, when it is a regular file; empty otherwise. Plain names that are no links resolve to
// themselves, so only a link or a dot name needs the full walk. The file's own status comes from
// the same walk: one lstat per component for the common case.
fs::path real_file_below(const fs::path& real_repo, const std::vector<fs::path>& parts, const fs::path& absolute,
                         Mapper::Stamp& stamp) {
  auto resolved = [&]() -> fs::path {
    std::error_code ec;
    fs::path real = fs::canonical(absolute, ec);
    struct stat st {};
    if (ec || ::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    stamp = stamp_of(st);
    return real;
  };
  fs::path out = real_repo;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const fs::path& p = parts[i];
    if (p.empty() || p == "." || p == "..") return resolved();
    out /= p;
    struct stat st {};
    if (::lstat(out.c_str(), &st) != 0) return {};
    if (S_ISLNK(st.st_mode)) return resolved();
    if (i + 1 == parts.size()) {
      if (!S_ISREG(st.st_mode)) return {};
      stamp = stamp_of(st);
    }
  }
  return out;
}

// Folders whose files are no part of a trail.
constexpr std::string_view kExcluded[] = {".git", "dist", "build", ".venv", "target", "__pycache__", "node_modules"};

// Where a touch lies and whether it counts, before the file is read.
bool locate(const Touch& touch, const fs::path& cwd, const fs::path& root, RepoDirs& repos, Placed& placed) {
  fs::path given(touch.path);
  fs::path absolute = (!touch.repo || given.is_absolute()) ? normalise(cwd / given) : root / *touch.repo / given;
  if (!absolute.is_absolute() || !under(absolute, root)) return false;
  fs::path below = absolute.lexically_relative(root);
  auto part = below.begin();
  if (part == below.end() || part->empty() || *part == "." || *part == "..") return false;
  placed.repo = lossy(*part);
  std::vector<std::string> parts;
  std::vector<fs::path> raw;
  for (++part; part != below.end(); ++part) {
    parts.push_back(lossy(*part));
    raw.push_back(*part);
  }
  if (std::any_of(parts.begin(), parts.end(), [](const std::string& p) {
        return std::find(std::begin(kExcluded), std::end(kExcluded), p) != std::end(kExcluded);
      }))
    return false;
  for (const auto& p : parts) {
    if (!placed.path.empty()) placed.path += '/';
    placed.path += p;
  }
  std::replace(placed.path.begin(), placed.path.end(), '\\', '/');
  const fs::path& real_repo = real_repo_of(repos, root, placed.repo);
  if (real_repo.empty() || placed.path.empty()) return false;
  // A link out of the repository is not followed: the trail is about the task's own files.
  fs::path real = real_file_below(real_repo, raw, absolute, placed.stamp);
  if (real.empty() || !under(real, real_repo)) return false;
  placed.file = (root / placed.repo / placed.path).native();
  return true;
}

// What one call keeps of its walks below repositories: each repository folder opened once, so a
// file's status is asked relative to it rather than by its whole path, and each folder below it
// looked at once (a search names many files of each).
struct Walk {
  static constexpr int kUnopened = -1;  // the general walk decides
  static constexpr int kNoRepository = -2;
  std::unordered_map<std::string, int> repo_fds;  // workspace folder name -> descriptor
  std::unordered_map<std::string, bool> folders;  // "repo/folder" -> true: a plain folder entry, no link
  Walk() = default;
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;
  ~Walk() {
    for (const auto& [dir, fd] : repo_fds)
      if (fd >= 0) ::close(fd);
  }
  // The folder opened through any link, as its real path would be, and its ".git" looked at from
  // there: two calls in place of resolving the path name by name.
  int repo_fd(std::string_view root_text, std::string_view repo) {
    auto [it, fresh] = repo_fds.try_emplace(std::string(repo), kUnopened);
    if (!fresh) return it->second;
    std::string dir;
    dir.reserve(root_text.size() + 1 + repo.size());
    dir.append(root_text).append(1, '/').append(repo);
    const int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return it->second;
    struct stat st {};
    if (::fstatat(fd, ".git", &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ::close(fd);
      it->second = kNoRepository;
      return it->second;
    }
    it->second = fd;
    return fd;
  }
};

// `locate` for plain paths under a plain root, by string work; none when the path is not plain or a
// link lies on the way, and the general walk must decide.
std::optional<bool> locate_plain(const Touch& touch, std::string_view cwd_text, std::string_view root_text, Walk& walk,
                                 Placed& placed) {
  const std::string_view given = touch.path;
  if (root_text.empty() || !plain(given)) return std::nullopt;
  std::string absolute;
  if (!touch.repo || given.front() == '/') {
    if (given.front() == '/') {
      absolute = given;
    } else {
      if (cwd_text.empty()) return std::nullopt;
      absolute.reserve(cwd_text.size() + 1 + given.size());
      absolute.append(cwd_text).append(1, '/').append(given);
    }
  } else {
    const std::string& repo = *touch.repo;
    if (repo.find('/') != std::string::npos || !plain(repo)) return std::nullopt;
    absolute.reserve(root_text.size() + repo.size() + given.size() + 2);
    absolute.append(root_text).append(1, '/').append(repo).append(1, '/').append(given);
  }
  if (absolute.size() <= root_text.size() + 1 || !absolute.starts_with(root_text) || absolute[root_text.size()] != '/')
    return false;
  const std::string_view below = std::string_view(absolute).substr(root_text.size() + 1);
  const std::size_t slash = below.find('/');
  if (slash == std::string_view::npos) return false;  // the repository folder itself
  const std::string_view repo = below.substr(0, slash);
  const std::string_view path = below.substr(slash + 1);
  for (std::size_t i = 0; i <= path.size();) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    if (std::find(std::begin(kExcluded), std::end(kExcluded), path.substr(i, end - i)) != std::end(kExcluded))
      return false;
    i = end + 1;
  }
  placed.repo = repo;
  placed.path = path;
  // The same walk as real_file_below, one status per name without following links, each folder
  // once per call, asked relative to the repository folder.
  const int dir = walk.repo_fd(root_text, repo);
  if (dir == Walk::kNoRepository) return false;
  if (dir < 0) return std::nullopt;
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i <= path.size();) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    const bool last = end == path.size();
    out.assign(path.substr(0, end));
    i = end + 1;
    struct stat st {};
    if (!last) {
      auto [known, fresh] = walk.folders.try_emplace(placed.repo + '/' + out, false);
      if (!fresh) {
        if (!known->second) return std::nullopt;
        continue;
      }
      if (::fstatat(dir, out.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        walk.folders.erase(known);
        return false;
      }
      if (S_ISLNK(st.st_mode)) return std::nullopt;
      known->second = true;
      continue;
    }
    if (::fstatat(dir, out.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISLNK(st.st_mode)) return std::nullopt;
    if (!S_ISREG(st.st_mode)) return false;
    placed.stamp = stamp_of(st);
  }
  // `absolute` is the root, a slash and `below`: the file's workspace path already.
  placed.file = std::move(absolute);
  return true;
}

// The whole file by one descriptor; none when it is too large, unreadable or not UTF-8.
std::optional<std::string> read_text(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) <= Mapper::kMaxFileBytes) {
    std::string t(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    bool failed = false;
    while (got < t.size()) {
      const ssize_t n = ::read(fd, t.data() + got, t.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed = n < 0;
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    t.resize(got);
    if (!failed && valid_utf8(t)) out = std::move(t);
  }
  ::close(fd);
  return out;
}

}  // namespace

std::shared_ptr<const Mapper::Text> Mapper::text_of(const std::string& key, const Stamp& stamp) {
  if (auto it = texts_.find(key); it != texts_.end()) {
    if (it->second.text->settled && it->second.text->stamp == stamp) {
      text_order_.splice(text_order_.end(), text_order_, it->second.order);
      return it->second.text;
    }
    text_bytes_ -= it->second.text->text ? it->second.text->text->size() : 0;
    text_order_.erase(it->second.order);
    texts_.erase(it);
  }
  auto read = std::make_shared<Text>();
  read->stamp = stamp;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  read->settled = stamp.mtime_ns <= nanos(now) - kSettledNanos;
  // The size may have changed since the walk; a text read as another size is used once, not kept.
  read->text = read_text(key);
  read->count = read->text ? line_count(*read->text) : 0;
  const std::size_t bytes = read->text ? read->text->size() : 0;
  if (read->text && read->text->size() != stamp.size) return read;
  while (!text_order_.empty() && (texts_.size() >= kMaxCachedFiles || text_bytes_ + bytes > kMaxCachedTextBytes)) {
    auto oldest = texts_.find(text_order_.front());
    text_bytes_ -= oldest->second.text->text ? oldest->second.text->text->size() : 0;
    texts_.erase(oldest);
    text_order_.pop_front();
  }
  if (bytes > kMaxCachedTextBytes) return read;
  text_order_.push_back(key);
  texts_[key] = KeptText{read, std::prev(text_order_.end())};
  text_bytes_ += bytes;
  return read;
}

std::vector<Step> Mapper::place(const std::vector<Touch>& touches, const fs::path& cwd, std::int64_t at) {
  std::vector<Step> out;
  out.reserve(touches.size());
  // Keyed by how the touch names the file: a repository (or none) and the path as given.
  std::unordered_map<std::string, Placed> seen;
  RepoDirs repos;
  Walk walk;
  const std::string cwd_text = cwd.is_absolute() && plain(cwd.native()) ? cwd.native() : std::string();
  // A search names one file in many touches in a row: the last one's answer is looked at first.
  const Touch* previous = nullptr;
  Placed* previous_placed = nullptr;
  for (const Touch& touch : touches) {
    bool fresh = false;
    if (previous == nullptr || touch.path != previous->path || touch.repo != previous->repo) {
      std::string key = touch.repo ? "r" + *touch.repo : std::string("-");
      key += '\0';
      key += touch.path;
      auto emplaced = seen.try_emplace(std::move(key));
      previous_placed = &emplaced.first->second;
      fresh = emplaced.second;
    }
    previous = &touch;
    Placed& placed = *previous_placed;
    if (fresh) {
      std::optional<bool> quick = locate_plain(touch, cwd_text, root_text_, walk, placed);
      if (!quick) placed = Placed{};
      placed.usable = quick ? *quick : locate(touch, cwd, root_, repos, placed);
      if (placed.usable) placed.text = text_of(placed.file, placed.stamp);
    }
    if (!placed.usable) continue;
    const std::optional<std::string>& text = placed.text->text;
    const std::uint32_t count = placed.text->count;
    const std::string& repo = placed.repo;
    const std::string& path = placed.path;
    // Most touches give one range; only matched texts give a list.
    std::optional<Range> one;
    std::vector<Range> matched;
    if (const auto* r = std::get_if<LineRange>(&touch.lines)) {
      one.emplace(r->first, text ? std::max(r->first, std::min(r->last, count)) : std::max(r->first, r->last));
    } else if (const auto* l = std::get_if<Last>(&touch.lines); l && text && l->count >= 1) {
      one.emplace(count >= l->count ? count - l->count + 1 : 1, std::max<std::uint32_t>(count, 1));
    } else if (const auto* tx = std::get_if<Texts>(&touch.lines); tx && text) {
      matched = match_texts(*text, tx->lines);
    }
    const Range* const first = one ? &*one : matched.data();
    const Range* const end = one ? first + 1 : matched.data() + matched.size();
    if (first == end) {
      out.emplace_back(0u, at, touch.kind, repo, path, std::nullopt, std::vector<std::string>());
      continue;
    }
    bool own_symbol = touch.symbol && touch.kind == Kind::Named;
    if (!own_symbol && text && !placed.entries) placed.entries = definitions_as_of(&placed.stamp, placed.file, repo, path, *text);
    for (const Range* it = first; it != end; ++it) {
      const Range& r = *it;
      std::vector<std::string> defs;
      if (own_symbol) defs = {*touch.symbol};
      else if (text && !placed.entries->empty()) defs = names_in(*placed.entries, r, touch.kind == Kind::Named);
      // Built in place: a temporary step would be cleared whole and then moved.
      out.emplace_back(0u, at, touch.kind, repo, path, r, std::move(defs));
    }
  }
  return out;
}

}  // namespace calvorine_machine::agent::trail
