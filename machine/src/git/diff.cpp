/*
 * Works out what changed on a branch, in a worktree or in one commit, as a list of files each with
 * its status and patch. A starting point is chosen first: the fork from the base, or a commit's
 * parent. One git run then names the files, and a second streams the whole patch through a
 * splitter that bounds what each file may hold in memory. Names and patches are paired by
 * position, so both runs must be given the same revisions, flags and index. Small readers for
 * divergence, tracked files and line counts follow.
 */
#include "git/diff.h"

#include <algorithm>
#include <utility>

#include "git/repository_command.h"
#include "git/small_reads.h"
#include "git/status.h"
#include "json/record.h"
#include "process/spawn.h"
#include "util/text.h"

namespace calvorine_core::json {
using calvorine_machine::git::FileChange;
using calvorine_machine::git::RepoDiff;
template <>
constexpr auto record<FileChange> = record_def("FileChange", field("path", &FileChange::path),
                                               field("status", &FileChange::status), field("diff", &FileChange::diff));
template <>
constexpr auto record<RepoDiff> = record_def(
    "RepoDiff", field("repo", &RepoDiff::repo), field("branch", &RepoDiff::branch), field("base", &RepoDiff::base),
    field("hasChanges", &RepoDiff::has_changes), field("files", &RepoDiff::files), field("merged", &RepoDiff::merged));
}  // namespace calvorine_core::json

namespace calvorine_machine::git {

CALVORINE_JSON_RECORD_IMPL(FileChange)
CALVORINE_JSON_RECORD_IMPL(RepoDiff)

using calvorine_core::util::trim;

namespace {

// Unlike trim it leaves the start alone, and text of whitespace only becomes empty.
std::string rtrim(std::string_view s) {
  const auto end = s.find_last_not_of(" \t\r\n\v\f");
  return end == std::string_view::npos ? std::string() : std::string(s.substr(0, end + 1));
}

Result<void> plain_all(const std::vector<std::string>& words) {
  for (const auto& w : words) CV_TRY_VOID(plain_word(w));
  return {};
}

// A patch cut at each "diff --git " line as git prints it: each file's piece is kept up to
// kMaxFilePatchBytes, and past it only its header lines and its size, so a huge file's patch never
// sits in memory. What comes before the first file is dropped, as `split_diff_by_file` drops it.
class PatchSplitter {
 public:
  // The match state lives in members, so a head split between two chunks is still found. Bytes
  // that may begin a head are held back: for a line "different", "diff" is held, the "e" does not
  // match the expected space, and the held bytes go into the current piece as text. A newline arms
  // the match again for the next line. Lines inside a hunk start with a space, plus, minus or
  // backslash, so file content cannot pass for a head.
  void feed(std::string_view chunk) {
    for (const char c : chunk) {
      if (matched_ != kNotAtHead) {
        if (c == kHead[matched_]) {
          held_ += c;
          if (++matched_ == kHead.size()) {
            start_piece();
            matched_ = kNotAtHead;
          }
          continue;
        }
        flush_held();
        matched_ = kNotAtHead;
      }
      put(c);
      if (c == '\n') matched_ = 0;
    }
  }

  // Each file's text as `split_diff_by_file` gives it, or its header and the line saying its size.
  std::vector<std::string> finish() {
    flush_held();
    end_piece();
    return std::move(done_);
  }

 private:
  static constexpr std::string_view kHead = "diff --git ";
  static constexpr std::size_t kNotAtHead = std::string_view::npos;

  void put(char c) {
    if (!open_) return;
    // Counted before the cut is checked, so the size reported for an oversized file covers the
    // bytes that were dropped too.
    ++bytes_;
    if (cut_) return;
    if (text_.size() < kMaxFilePatchBytes) {
      text_ += c;
      return;
    }
    // Only the header lines stay: the first hunk and what follows are let go.
    cut_ = true;
    const auto hunk = text_.find("\n@@");
    // Cuts just before the first hunk, or at kKeptHeader if that comes sooner, which also bounds a
    // patch that has no hunk line.
    text_.resize(std::min<std::size_t>(hunk == std::string::npos ? text_.size() : hunk, kKeptHeader));
    text_.shrink_to_fit();
  }
  void flush_held() {
    for (const char c : held_) put(c);
    held_.clear();
  }
  void start_piece() {
    end_piece();
    open_ = true;
    // The head's own bytes open the new piece, so open_ must be set first or put would drop them.
    // The exchange empties held_, which would otherwise be written again at the next flush.
    for (const char c : std::exchange(held_, {})) put(c);
  }
  void end_piece() {
    if (!open_) return;
    // Decoding waits until the piece is complete, because a character's bytes may arrive in
    // separate chunks.
    std::string piece = rtrim(lossy_utf8(text_));
    if (cut_) {
      piece += "\nThis file's diff is " + std::to_string(bytes_) + " bytes, more than the " +
               std::to_string(kMaxFilePatchBytes) + " one file's diff may show, so it is left out.";
    }
    done_.push_back(std::move(piece));
    text_.clear();
    bytes_ = 0;
    cut_ = false;
  }

  static constexpr std::size_t kKeptHeader = 4096;
  std::size_t matched_ = 0;  // bytes of kHead matched at the start of this line; kNotAtHead when none
  std::string held_;         // those bytes, not yet known to be a head or text
  bool open_ = false;        // a file's piece has begun
  std::string text_;
  std::uint64_t bytes_ = 0;  // of the piece, what was let go included
  bool cut_ = false;
  std::vector<std::string> done_;
};

// The patch of `args`, split per file within the bound; none when git fails.
std::optional<std::vector<std::string>> streamed_patch(const std::string& dir, const std::vector<std::string>& args,
                                                       const GitOptions& options) {
  PatchSplitter split;
  auto ran = git_stream(dir, args, [&](std::string_view chunk) { split.feed(chunk); }, options);
  // A run that failed may have delivered part of a patch; it is thrown away rather than shown as
  // whole.
  if (!ran || !*ran) return std::nullopt;
  return split.finish();
}

}  // namespace

// Starts from the merge base with the resolved base and moves it forward when a remote or default
// branch shares later history with the tip. Say local main stands at commit 3, origin/main at 5,
// and the branch left from 5: the first point is 3, origin/main gives 5, and since 3 is an
// ancestor of 5 the point becomes 5. Commits 4 and 5 then do not show up as the branch's work. A
// candidate that does not exist is skipped.
std::string fork_point(const std::string& dir, const std::string& base, const std::string& resolved, const std::string& tip) {
  if (option_like(resolved) || option_like(tip)) return resolved;
  auto first = git_indexed(dir, {"merge-base", resolved, tip});
  if (!first) return resolved;
  std::string point = *first;
  std::optional<std::string> def;
  if (auto head = git_indexed(dir, {"symbolic-ref", "--short", "refs/remotes/origin/HEAD"}); head && head->starts_with("origin/")) {
    def = head->substr(7);
  } else if (local_branch(dir, "main")) {
    def = "main";
  } else if (local_branch(dir, "master")) {
    def = "master";
  }
  std::vector<std::string> candidates = {"origin/" + base};
  if (def) {
    candidates.push_back("origin/" + *def);
    candidates.push_back(*def);
  }
  for (const auto& c : candidates) {
    if (c == resolved || option_like(c)) continue;
    auto q = git_indexed(dir, {"merge-base", c, tip});
    if (!q || *q == point) continue;
    if (git_indexed(dir, {"merge-base", "--is-ancestor", point, *q})) point = *q;
  }
  return point;
}

Result<std::string> diff_point(const std::string& dir, const std::string& base) {
  return branch_diff_point(dir, "HEAD", base);
}

Result<std::string> branch_diff_point(const std::string& dir, const std::string& tip, const std::string& base) {
  auto resolved = resolve_rev(dir, base);
  if (!resolved) return std::unexpected(missing_base(base));
  return fork_point(dir, base, *resolved, tip);
}

Result<std::string> commit_diff_point(const std::string& dir, const std::string& commit) {
  if (option_like(commit) || !git_indexed(dir, {"rev-parse", "--verify", "--quiet", commit + "^{commit}"})) {
    return std::unexpected(StoreError::other("commit `" + commit + "` does not exist in this repo, so its changes cannot be shown"));
  }
  // A merge is compared with its first parent. A root commit has no parent, so the empty tree
  // stands in and each of its files shows as added.
  if (auto parent = git_indexed(dir, {"rev-parse", "--verify", "--quiet", commit + "^"})) return std::move(*parent);
  return std::string(kEmptyTree);
}

std::vector<std::string> split_diff_by_file(std::string_view text) {
  std::vector<std::string> pieces;
  constexpr std::string_view head = "diff --git ";
  std::size_t at = text.starts_with(head) ? 0 : text.find(std::string("\n").append(head));
  if (at == std::string_view::npos) return pieces;
  if (at != 0) ++at;
  while (at < text.size()) {
    auto next = text.find(std::string("\n").append(head), at);
    // The end lies just past the newline, so the next piece starts exactly on its head and the
    // search from there finds the one after it.
    const std::size_t end = next == std::string_view::npos ? text.size() : next + 1;
    pieces.push_back(rtrim(text.substr(at, end - at)));
    at = end;
  }
  return pieces;
}

Result<std::vector<FileChange>> diff_files_indexed(const std::string& dir, const std::vector<std::string>& revisions,
                                                   const std::optional<std::string>& index_file) {
  CV_TRY_VOID(plain_all(revisions));
  std::vector<std::string> names_args = {"diff", "--no-ext-diff", "--no-textconv", "--name-status"};
  names_args.insert(names_args.end(), revisions.begin(), revisions.end());
  const std::string names = CV_TRY(git_indexed(dir, names_args, index_file));
  std::vector<FileChange> files;
  std::size_t start = 0;
  while (start <= names.size()) {
    auto end = names.find('\n', start);
    if (end == std::string::npos) end = names.size();
    const std::string_view line = std::string_view(names).substr(start, end - start);
    start = end + 1;
    const auto first_tab = line.find('\t');
    if (first_tab == std::string_view::npos) continue;
    // A rename prints its status, the old path and the new path; taking the text after the last
    // tab gives the new one. "R100" is cut to "R" below.
    std::string path = trim(line.substr(line.rfind('\t') + 1));
    if (path.empty()) continue;
    const std::string code = trim(line.substr(0, first_tab));
    files.push_back(FileChange{std::move(path), code.empty() ? std::string() : code.substr(0, 1), {}});
  }
  if (files.empty()) return files;
  std::vector<std::string> patch_args = {"diff", "--no-ext-diff", "--no-textconv"};
  patch_args.insert(patch_args.end(), revisions.begin(), revisions.end());
  GitOptions options;
  options.index_file = index_file;
  auto pieces = streamed_patch(dir, patch_args, options).value_or(std::vector<std::string>{});
  // Pairing by position holds only if the counts agree. A failed patch run gives no pieces and so
  // lands in the slower path too, where each file gets a git run of its own; a file whose run
  // fails stays listed with an empty diff.
  if (pieces.size() == files.size()) {
    for (std::size_t i = 0; i < files.size(); ++i) files[i].diff = std::move(pieces[i]);
    return files;
  }
  pieces.clear();
  for (auto& f : files) {
    std::vector<std::string> one = patch_args;
    one.push_back("--");
    one.push_back(f.path);
    auto piece = streamed_patch(dir, one, options);
    f.diff = piece && !piece->empty() ? std::move(piece->front()) : std::string();
  }
  return files;
}

Result<RepoDiff> diff_branch(const std::string& dir, const std::string& label, const std::string& branch,
                             const std::string& base) {
  // An option-like name is reported as a missing branch without being looked up. The tip found
  // here serves both the fork point and the diff, so the two agree.
  auto tip = option_like(branch) ? std::nullopt : local_branch(dir, branch);
  if (!tip) return std::unexpected(StoreError::other("branch `" + branch + "` does not exist in this repo"));
  const std::string point = CV_TRY(branch_diff_point(dir, *tip, base));
  RepoDiff out{label, branch, base, false, CV_TRY(diff_files_indexed(dir, {point, *tip})), std::nullopt};
  out.has_changes = !out.files.empty();
  return out;
}

Result<RepoDiff> diff_worktree(const std::string& dir, const std::string& label, const std::string& branch,
                               const std::string& base) {
  const std::string point = CV_TRY(diff_point(dir, base));
  auto index = IntentIndex::create(dir);
  auto files = diff_files_indexed(dir, {point}, index ? std::optional<std::string>(index->index_path) : std::nullopt);
  // The index object has to live until the git runs reading its path are done. When it could not
  // be created, the diff uses the checkout's own index.
  index.reset();
  if (!files) return std::unexpected(files.error());
  // Braced initializers run left to right, so the emptiness test comes before the files are moved
  // out; swapping these fields would break that.
  RepoDiff out{label, branch, base, !files->empty(), std::move(*files), std::nullopt};
  return out;
}

Result<std::vector<FileChange>> commit_diff(const std::string& dir, const std::string& commit) {
  const std::string point = CV_TRY(commit_diff_point(dir, commit));
  return diff_files_indexed(dir, {point, commit});
}

// Counts the commits only `a` has, then those only `b` has, with ids for the first side alone.
// `max` limits the ids, not the counts: with 3 commits on the left, 1 on the right and a max of 2,
// the answer is 3, 1 and two ids.
std::optional<std::tuple<std::uint64_t, std::uint64_t, std::vector<std::string>>> divergence(const std::string& dir,
                                                                                           const std::string& a,
                                                                                           const std::string& b,
                                                                                           std::size_t max) {
  // `b` needs no such check, as it never begins the argument git receives.
  if (option_like(a)) return std::nullopt;
  auto out = git_indexed(dir, {"rev-list", "--left-right", a + "..." + b});
  if (!out) return std::nullopt;
  std::uint64_t left = 0, right = 0;
  std::vector<std::string> ids;
  std::size_t start = 0;
  while (start <= out->size()) {
    auto end = out->find('\n', start);
    if (end == std::string::npos) end = out->size();
    const std::string line = trim(std::string_view(*out).substr(start, end - start));
    start = end + 1;
    if (line.starts_with('<')) {
      ++left;
      if (ids.size() < max) ids.push_back(line.substr(1));
    } else if (line.starts_with('>')) {
      ++right;
    }
  }
  return std::tuple(left, right, std::move(ids));
}

std::vector<std::string> list_files(const std::string& dir) {
  auto out = git_indexed(dir, {"ls-files"});
  std::vector<std::string> paths;
  // Without this return, empty output would pass through the loop once and yield one empty path.
  if (!out || out->empty()) return paths;
  std::size_t start = 0;
  while (start <= out->size()) {
    auto end = out->find('\n', start);
    if (end == std::string::npos) end = out->size();
    paths.push_back(out->substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

std::optional<std::uint64_t> line_count_at(const std::string& dir, const std::string& revision, const std::string& path) {
  if (option_like(revision)) return std::nullopt;
  // Counted as the blob streams past: a huge file is never held whole.
  std::uint64_t n = 0;
  bool any = false;
  char last = '\n';
  auto ran = git_stream(dir, {"cat-file", "blob", revision + ":" + path}, [&](std::string_view piece) {
    any = true;
    for (const char c : piece) n += c == '\n';
    last = piece.back();
  });
  if (!ran || !*ran) return std::nullopt;
  // A last line without a newline still counts: "a\nb" has one newline and gives 2, as "a\nb\n"
  // does. An empty blob leaves `any` false and gives 0.
  if (any && last != '\n') ++n;
  return n;
}

}  // namespace calvorine_machine::git
