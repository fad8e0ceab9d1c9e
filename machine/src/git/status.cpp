/*
 * Reads a checkout's state through git and builds a private index that also covers untracked
 * files. uncommitted_files takes the plain porcelain text apart by line, while dirty_checkout
 * reads NUL-separated v2 records and asks a moved submodule how its commit relates to the recorded
 * one. When git fails, these reads answer as if there were nothing to report. IntentIndex::create
 * makes a folder, copies the index there and lets git add to the copy; the object owns that
 * folder, so it must outlive the git runs that use its index_path.
 */
#include "git/status.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "git/runner.h"
#include "util/text.h"

namespace calvorine_machine::git {

namespace fs = std::filesystem;
using calvorine_core::util::trim;

namespace {

// The views point into `text`, which must outlive them. "a\n" gives "a" and an empty line, and
// empty text gives one empty line, so callers must cope with blanks.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// `record` split at single spaces into at most `n` fields, the last keeping the rest.
std::vector<std::string_view> fields(std::string_view record, std::size_t n) {
  // The unsplit last field lets a path keep its spaces: "a b my file" with n = 3 gives "a", "b"
  // and "my file". A result shorter than `n` marks an incomplete record, which callers detect by
  // its size.
  std::vector<std::string_view> out;
  while (out.size() + 1 < n) {
    const auto space = record.find(' ');
    if (space == std::string_view::npos) break;
    out.push_back(record.substr(0, space));
    record.remove_prefix(space + 1);
  }
  out.push_back(record);
  return out;
}

std::atomic<unsigned long long> intent_counter{0};

}  // namespace

bool has_uncommitted(const std::string& dir) {
  auto out = git_indexed(dir, {"status", "--porcelain"});
  return out && !out->empty();
}

std::vector<std::string> uncommitted_files(const std::string& dir) {
  std::vector<std::string> paths;
  auto out = git_indexed(dir, {"status", "--porcelain"});
  if (!out) return paths;
  for (auto line : split_lines(*out)) {
    // Trimming brings " M a.txt" and "M  a.txt" to the same shape, state first and path after the
    // first space. The first line may already have lost its leading blank when the whole output
    // was trimmed.
    std::string text = trim(line);
    const auto space = text.find(' ');
    if (space == std::string::npos) continue;
    std::string path = trim(text.substr(space + 1));
    if (const auto arrow = path.rfind(" -> "); arrow != std::string::npos) path = path.substr(arrow + 4);
    // git quotes names with special characters; only the outer quotes come off, and backslash
    // escapes inside stay as printed.
    const auto first = path.find_first_not_of('"');
    if (first == std::string::npos) continue;
    path = path.substr(first, path.find_last_not_of('"') - first + 1);
    if (!path.empty()) paths.push_back(std::move(path));
  }
  return paths;
}

DirtyCheckout dirty_checkout(const std::string& dir) {
  DirtyCheckout state;
  auto out = git_raw(dir, {"status", "--porcelain=v2", "-z"});
  if (!out) return state;
  std::vector<std::string> records;
  std::size_t start = 0;
  while (start < out->size()) {
    auto end = out->find('\0', start);
    if (end == std::string::npos) end = out->size();
    // Dropping empty records matters: the switch below calls front() on each one kept.
    if (end > start) records.push_back(lossy_utf8(std::string_view(*out).substr(start, end - start)));
    start = end + 1;
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string& record = records[i];
    switch (record.front()) {
      case '1': {
        const auto f = fields(record, 9);
        if (f.size() != 9) break;
        const std::string path(f[8]);
        // ".M" means nothing is staged, and "SC.." a submodule whose commit changed but which
        // holds no modified or untracked files. Anything else is real work and counts as dirty.
        if (f[1] != ".M" || f[2] != "SC..") {
          state.dirty_files.push_back(path);
          break;
        }
        // Only the submodule's commit moved: stale when it lacks the recorded commit or is behind it.
        const std::string sub = (fs::path(dir) / path).string();
        // Field 7 is the id in the checkout's index. A submodule HEAD that is ahead of it or has
        // diverged ends up in dirty_files, since moving it back would leave commits behind.
        const std::string recorded(f[7]);
        if (!git_indexed(sub, {"cat-file", "-e", recorded + "^{commit}"})) {
          state.stale_submodules.push_back(path);
        } else if (git_indexed(sub, {"merge-base", "--is-ancestor", "HEAD", recorded})) {
          state.stale_submodules.push_back(path);
        } else {
          state.dirty_files.push_back(path);
        }
        break;
      }
      case '2': {
        const auto f = fields(record, 10);
        if (f.size() == 10) state.dirty_files.emplace_back(f[9]);
        ++i;  // the next record is the old path
        break;
      }
      case 'u': {
        const auto f = fields(record, 11);
        if (f.size() == 11) state.dirty_files.emplace_back(f[10]);
        break;
      }
      case '?':
        if (record.size() > 2) state.dirty_files.push_back(record.substr(2));
        break;
      default:
        break;
    }
  }
  return state;
}

bool rebase_in_progress(const std::string& dir) {
  for (const char* name : {"rebase-merge", "rebase-apply"}) {
    auto out = git_indexed(dir, {"rev-parse", "--git-path", name});
    if (!out) continue;
    std::error_code ec;
    // git may answer relative to `dir` or, as in a linked worktree, with an absolute path; joining
    // suits both, because an absolute right side replaces the left.
    if (fs::exists(fs::path(dir) / *out, ec)) return true;
  }
  return false;
}

std::optional<IntentIndex> IntentIndex::create(const std::string& checkout) {
  // The absolute form is needed because the file is opened from this process's working directory,
  // not from the checkout.
  auto own = git_indexed(checkout, {"rev-parse", "--path-format=absolute", "--git-path", "index"});
  if (!own) return std::nullopt;
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  const auto n = intent_counter.fetch_add(1);
  // mkdtemp makes a fresh 0700 folder of an unguessable name, so nobody else can plant or read the
  // index file in it.
  std::string pattern = (tmp / ("calvorine-intent-index-" + std::to_string(::getpid()) + "-" + std::to_string(n) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  IntentIndex index;
  // Set before anything is written, so that each early return below removes the folder through the
  // destructor.
  index.folder_ = pattern;
  index.index_path = (fs::path(pattern) / "index").string();

  const int source = ::open(own->c_str(), O_RDONLY | O_CLOEXEC);
  // A repository where nothing was ever added has no index file; git then creates the private one
  // during the add.
  if (source < 0 && errno != ENOENT) return std::nullopt;
  if (source >= 0) {
    const int target = ::open(index.index_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool copied = target >= 0;
    char buf[65536];
    while (copied) {
      const ssize_t n_read = ::read(source, buf, sizeof buf);
      if (n_read < 0 && errno == EINTR) continue;
      if (n_read <= 0) {
        copied = n_read == 0;
        break;
      }
      // write may take less than it was given: of 65,536 bytes it may accept 40,000, and the next
      // pass offers the other 25,536.
      for (ssize_t done = 0; copied && done < n_read;) {
        const ssize_t w = ::write(target, buf + done, static_cast<std::size_t>(n_read - done));
        if (w < 0 && errno == EINTR) continue;
        copied = w > 0;
        done += w > 0 ? w : 0;
      }
    }
    ::close(source);
    // close can report a write error that came late, so its failure counts as a failed copy.
    if (target >= 0 && ::close(target) != 0) copied = false;
    if (!copied) return std::nullopt;  // the destructor removes what was written
  }
  // "." is relative to `checkout`, so a subfolder passed here would record only the untracked
  // files below it.
  if (!git_indexed(checkout, {"add", "--intent-to-add", "--", "."}, index.index_path)) return std::nullopt;
  return index;
}

// Emptying the source's folder_ leaves one owner; otherwise the moved-from object's destructor
// would delete the folder still in use.
IntentIndex::IntentIndex(IntentIndex&& other) noexcept
    : index_path(std::move(other.index_path)), folder_(std::exchange(other.folder_, std::string())) {}

IntentIndex::~IntentIndex() {
  if (folder_.empty()) return;
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

}  // namespace calvorine_machine::git
