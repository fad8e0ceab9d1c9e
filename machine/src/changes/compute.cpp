/*
 * Builds the changes view one repository at a time. `ends` first fixes the commits each repository
 * is compared between. Each result is then taken from the process-wide cache or computed from the
 * git diff, the slices and the line provenance, and stored. The cache is the only state shared
 * between calls, and a git or analysis error returns before anything is stored, so failures are
 * never cached. The since-review query runs on the same ends but bypasses the cache.
 */
#include "changes/compute.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

#include "git/diff.h"
#include "git/runner.h"
#include "git/undo.h"
#include "util/text.h"

namespace calvorine_machine::changes {

namespace git = calvorine_machine::git;
using calvorine_core::util::trim;

namespace cache {
namespace {

std::mutex g_mutex;  // guards g_entries
// Ordered by use: the front is the entry to evict next, the back the one stored or hit last.
std::deque<std::pair<std::string, RepoChanges>> g_entries;

}  // namespace

// The entry is moved out before `erase` invalidates the iterator, then appended again. The caller
// gets a copy, so a later eviction cannot touch it.
std::optional<RepoChanges> lookup(const std::string& key) {
  std::lock_guard lock(g_mutex);
  for (auto it = g_entries.begin(); it != g_entries.end(); ++it) {
    if (it->first != key) continue;
    auto entry = std::move(*it);
    g_entries.erase(it);
    g_entries.push_back(std::move(entry));
    return g_entries.back().second;
  }
  return std::nullopt;
}

// An entry with the same key goes first, so replacing one in a full cache evicts no other.
void store(const std::string& key, const RepoChanges& value) {
  std::lock_guard lock(g_mutex);
  std::erase_if(g_entries, [&](const auto& e) { return e.first == key; });
  if (g_entries.size() >= kEntries) g_entries.pop_front();
  g_entries.emplace_back(key, value);
}

std::size_t size() {
  std::lock_guard lock(g_mutex);
  return g_entries.size();
}

void clear_for_tests() {
  std::lock_guard lock(g_mutex);
  g_entries.clear();
}

}  // namespace cache

// Each text part ends in a NUL, so "ab" then "c" cannot hash like "a" then "bc". The recorded
// merges count because they feed the slices, and `has_uncommitted` because the result carries it.
std::string cache_key(const Ends& e, const RecordedMerges& recorded) {
  std::string fed;
  const auto part = [&](const std::string& s) {
    fed += s;
    fed.push_back('\0');
  };
  part(git::lossy_utf8(e.path));
  for (const auto* s : {&e.repo, &e.branch, &e.base, &e.point, &e.fork, &e.tip, &e.branch_tip}) part(*s);
  if (e.merged) {
    part("merged");
    part(e.merged->sha);
    part(e.merged->fast_forward ? "true" : "false");
  } else {
    part("live");
  }
  fed.push_back(e.has_uncommitted ? '\1' : '\0');
  for (const auto& [task, sha] : recorded) {
    part(task);
    fed += sha;
    fed += '\n';
  }
  return sha256_hex(fed);
}

Result<Changes> changes_reporting(const LedgerView& view, const Scope& scope, const ProgressFn& report) {
  report(Progress{Phase::Locating, std::nullopt, 0, 0, 0, 0});
  const auto all = CV_TRY(ends(view, scope));
  Changes out{view.subject, {}};
  const std::uint64_t n = all.size();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Ends& e = all[i];
    // Adds the repository and its 1-based position to a phase report: the second of three reports
    // 2 of 3. A cache hit sends none.
    const auto adapter = [&](Phase phase, std::uint64_t done, std::uint64_t total) {
      report(Progress{phase, e.repo, i + 1, n, done, total});
    };
    const RecordedMerges recorded = recorded_merges(view, e.repo);
    const std::string key = cache_key(e, recorded);
    if (auto hit = cache::lookup(key)) {
      out.repos.push_back(std::move(*hit));
      continue;
    }
    adapter(Phase::Diff, 0, 0);
    RepoDiff whole;
    if (e.merged) {
      whole = CV_TRY(git::diff_merge_commit(e.path, e.repo, e.branch, e.base,
                                            git::RecordedMerge{e.merged->sha, e.merged->fast_forward, e.point}));
    } else {
      whole = RepoDiff{e.repo, e.branch, e.base, false, CV_TRY(git::diff_files_indexed(e.path, {e.point, e.tip})),
                       std::nullopt};
      whole.has_changes = !whole.files.empty();
    }
    Reader reader(e.path, e.point, e.fork, e.tip);
    SliceWork work = CV_TRY(slices_and_provenance(e, reader, whole.files, recorded, adapter));
    RepoChanges repo;
    // Must follow the slicing and precede the moves below: it reads `whole.files` and the complete
    // `work`, slices included.
    repo.hunks = whole_provenance(reader, whole.files, work);
    repo.fingerprint = content_fingerprint(whole.files, {});
    repo.whole = std::move(whole);
    repo.point = e.point;
    repo.tip = e.tip;
    repo.has_uncommitted = e.has_uncommitted;
    repo.slices = std::move(work.slices);
    cache::store(key, repo);
    out.repos.push_back(std::move(repo));
  }
  return out;
}

Result<Changes> changes_of(const LedgerView& view, const Scope& scope) {
  return changes_reporting(view, scope, [](const Progress&) {});
}

Result<std::vector<RepoSinceReview>> since_review_of(const LedgerView& view, const Scope& scope,
                                                     const std::vector<ReviewedTip>& reviewed) {
  std::vector<RepoSinceReview> out;
  for (const auto& e : CV_TRY(ends(view, scope))) {
    auto tip = std::find_if(reviewed.begin(), reviewed.end(), [&](const ReviewedTip& t) { return t.repo == e.repo; });
    if (tip == reviewed.end()) continue;
    const auto missing = [&] {
      return StoreError::other("the reviewed commit `" + tip->sha + "` does not exist in " + e.repo);
    };
    // Interface text never reaches git where it could read as an option.
    if (git::option_like(tip->sha)) return std::unexpected(missing());
    auto resolved = git::rev_parse(e.path, tip->sha);
    if (!resolved) return std::unexpected(missing());
    std::string since = *resolved;
    if (auto mb = git::git_indexed(e.path, {"merge-base", e.point, *resolved})) since = trim(*mb);
    // Keeps the paths the subject touched up to the review or touches now. A file that differs
    // between the two tips only because newer base commits were merged in is in neither set and
    // drops out. One changed before the review and since reverted stays, through the first set.
    auto paths = changed_paths(e.path, since, *resolved);
    paths.merge(changed_paths(e.path, e.point, e.tip));
    auto files = CV_TRY(git::diff_files_indexed(e.path, {*resolved, e.tip}));
    std::erase_if(files, [&](const FileChange& f) { return !paths.contains(f.path); });
    out.push_back(RepoSinceReview{e.repo, e.branch, *resolved, e.tip, std::move(files)});
  }
  return out;
}

}  // namespace calvorine_machine::changes
