/*
 * Finds the merges on a subject's first-parent line that carry other tasks' recorded work, and
 * works out by blame what became of their lines. A merge is matched by commit id or else by patch
 * id, its diff is read, and the blames that the later steps need are run together into the
 * Reader's memo. A line's identity is its Origin: one still present in the blame at the tip
 * survives, and one in a later slice's removed set was replaced by it. The whole change's hunks
 * are attributed last, from the found slices and those same removed sets, with lists matched by
 * merge index throughout.
 */
#include "changes/slices.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "changes/readers.h"
#include "git/diff.h"
#include "git/line_counts.h"
#include "git/runner.h"
#include "util/text.h"

namespace calvorine_machine::changes {

namespace git = calvorine_machine::git;
using calvorine_core::util::trim;

namespace {

// Bounds how many git runs go side by side, both here and in the prefetch.
constexpr std::size_t kMostBlameWorkers = 8;
constexpr auto kReportEvery = std::chrono::milliseconds(80);

// Runs work(i) for every i below n on at most 8 threads, this one among them. `work` must not
// throw; each index is taken once.
void each_in_parallel(std::size_t n, const std::function<void(std::size_t)>& work) {
  if (n == 0) return;
  std::size_t workers = std::thread::hardware_concurrency();
  // The standard lets hardware_concurrency return 0 when the count is unknown.
  if (workers == 0) workers = 4;
  // With 16 hardware threads and n = 3 this gives 3 workers: two started threads and the caller.
  workers = std::min({workers, n, kMostBlameWorkers});
  std::atomic<std::size_t> next{0};
  auto loop = [&] {
    for (std::size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) work(i);
  };
  // Declared after the counter and the lambda the threads refer to, so it is destroyed first and
  // its jthreads join while both still exist. An exception leaving a started thread would end the
  // process, hence the rule on `work`.
  std::vector<std::jthread> threads;
  for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(loop);
  loop();
}

// Tells whether the new side needs a blame at all; a change with nothing added has no line to
// trace there.
bool adds(const ParsedFile& f) {
  return std::any_of(f.hunks.begin(), f.hunks.end(), [](const ParsedHunk& h) { return !h.added.empty(); });
}
bool removes(const ParsedFile& f) {
  return std::any_of(f.hunks.begin(), f.hunks.end(), [](const ParsedHunk& h) { return !h.removed.empty(); });
}

std::string short_id(const std::string& dir, const std::string& id) {
  // An id that git could take for an option is never passed to it; that id, and one git cannot
  // shorten, comes back in full.
  if (git::option_like(id)) return id;
  auto s = git::git_indexed(dir, {"rev-parse", "--short", id});
  return s ? trim(*s) : id;
}

// The short forms of many commit ids from one run; one run each for an id that run did not name.
std::vector<std::string> short_ids(const std::string& dir, const std::vector<std::string>& ids) {
  std::map<std::string, std::string> known;
  // A single option-like id rules out the shared run, and each id then goes through short_id.
  const bool plain = std::none_of(ids.begin(), ids.end(), [](const std::string& id) { return git::option_like(id); });
  if (plain && !ids.empty()) {
    // Without --no-walk git would list the ancestors too. The order of the output does not matter,
    // as each line carries the full id it is looked up by.
    std::vector<std::string> args{"log", "--no-walk=unsorted", "--format=%H %h"};
    args.insert(args.end(), ids.begin(), ids.end());
    if (auto out = git::git_indexed(dir, args)) {
      for (auto line : diff_lines(*out)) {
        const std::string t = trim(line);
        const auto space = t.find(' ');
        if (space != std::string::npos) known.insert_or_assign(t.substr(0, space), t.substr(space + 1));
      }
    }
  }
  // One entry per id in the order given, duplicates included, because the caller pairs the result
  // with its merges by index.
  std::vector<std::string> out;
  for (const auto& id : ids) {
    auto it = known.find(id);
    out.push_back(it != known.end() ? it->second : short_id(dir, id));
  }
  return out;
}

}  // namespace

// Ledger order is kept because it decides ties: where two records share a commit or a patch id,
// the later one wins in find_slices.
RecordedMerges recorded_merges(const LedgerView& view, const std::string& repo) {
  RecordedMerges out;
  for (const auto& [task, record] : view.merges) {
    if (record.repo == repo) out.emplace_back(task, record.sha);
  }
  return out;
}

// A negative answer is remembered as well. The member is written without a lock, so the prefetch
// calls this before it starts its workers.
bool Reader::fork_resolves() {
  if (!fork_resolves_) fork_resolves_ = !git::option_like(fork_) && git::rev_parse(path_, fork_).has_value();
  return *fork_resolves_;
}

// An empty result is stored like any other, so a pair is not blamed again for having no origins.
// The caller gets its own copy and may move from it.
std::vector<Origin> Reader::blame(const std::string& revision, const std::string& file) {
  const auto key = std::pair{revision, file};
  if (auto it = memo_.find(key); it != memo_.end()) return it->second;
  auto origins = blame_at(path_, fork_, fork_resolves(), revision, file);
  memo_.emplace(key, origins);
  return origins;
}

// Old-side line numbers are meaningful only at the revision the diffs start from, so `revision`
// must be that one; for a slice it is the merge's first parent.
std::set<Origin> Reader::removed_by(const std::string& revision, const std::vector<FileChange>& files) {
  std::set<Origin> out;
  for (const auto& file : files) {
    const ParsedFile parsed = parse_file_diff(file.diff);
    if (!parsed.old_path || !removes(parsed)) continue;
    const auto origins = blame(revision, *parsed.old_path);
    for (const auto& h : parsed.hunks) {
      for (auto line : h.removed) {
        if (line >= 1 && line <= origins.size()) out.insert(origins[line - 1]);
      }
    }
  }
  return out;
}

// Fills the memo so that later blame calls are lookups. Pairs may repeat in `jobs`; they are
// reduced to one each before any git run, and nothing is reported if no pair is left to blame.
void Reader::prefetch(const std::vector<std::pair<std::string, std::string>>& jobs,
                      const std::function<void(std::uint64_t, std::uint64_t)>& report) {
  std::set<std::pair<std::string, std::string>> unique;
  for (const auto& job : jobs) {
    if (!memo_.contains(job)) unique.insert(job);
  }
  if (unique.empty()) return;
  // A file as it stands at the fork is all its own lines: one batch read counts them all.
  if (!git::option_like(fork_)) {
    std::vector<std::string> at_fork;
    for (const auto& [revision, file] : unique) {
      if (revision == fork_) at_fork.push_back(file);
    }
    if (!at_fork.empty()) {
      // The counts line up with at_fork by index; a file without a count is stored with no
      // origins, and its pair leaves the set either way.
      const auto counts = git::line_counts_at(path_, fork_, at_fork);
      for (std::size_t i = 0; i < at_fork.size(); ++i) {
        memo_.insert_or_assign(std::pair{fork_, at_fork[i]},
                               counts[i] ? own_lines(fork_, at_fork[i], *counts[i]) : std::vector<Origin>{});
        unique.erase(std::pair{fork_, at_fork[i]});
      }
    }
  }
  if (unique.empty()) return;
  // Settled here on the calling thread and handed to the workers as a plain value, so they touch
  // no changing member.
  const bool bounded = fork_resolves();
  const std::vector<std::pair<std::string, std::string>> todo(unique.begin(), unique.end());
  const std::uint64_t total = todo.size();
  std::size_t workers = std::thread::hardware_concurrency();
  if (workers == 0) workers = 4;
  workers = std::min({workers, todo.size(), kMostBlameWorkers});
  report(0, total);

  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> finished{0};
  std::mutex report_mutex;  // guards last_report and serialises the report calls
  auto last_report = std::chrono::steady_clock::now();
  // One list per worker, written by that worker alone, so results need no lock and memo_ stays
  // untouched until the threads have ended.
  std::vector<std::vector<std::pair<std::pair<std::string, std::string>, std::vector<Origin>>>> results(workers);
  auto work = [&](std::size_t w) {
    try {
      for (std::size_t i = next.fetch_add(1); i < todo.size(); i = next.fetch_add(1)) {
        results[w].emplace_back(todo[i], blame_at(path_, fork_, bounded, todo[i].first, todo[i].second));
        const std::uint64_t done = finished.fetch_add(1) + 1;
        std::lock_guard lock(report_mutex);
        const auto now = std::chrono::steady_clock::now();
        // The clock starts when the prefetch does, so a run shorter than 80 ms sends nothing
        // between the opening and closing reports.
        if (now - last_report >= kReportEvery) {
          last_report = now;
          report(done, total);
        }
      }
    } catch (...) {
      // This worker's results are lost; those pairs are blamed again when asked for.
      results[w].clear();
    }
  };
  {
    // The enclosing block ends by joining these threads; the lists may be read only after that.
    std::vector<std::jthread> threads;
    for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(work, w);
    work(0);
  }
  // Sent even if a worker gave up, so the phase is seen to end.
  report(total, total);
  for (auto& list : results) {
    for (auto& [key, origins] : list) memo_.insert_or_assign(key, std::move(origins));
  }
}

// Walks the candidate merges oldest first, and that order fixes the index by which slices are
// compared as earlier or later. Option-like ends yield no slices.
std::vector<FoundSlice> find_slices(const Ends& ends, const RecordedMerges& recorded) {
  std::vector<FoundSlice> out;
  if (git::option_like(ends.point) || git::option_like(ends.branch_tip)) return out;
  const std::string dir = ends.path;
  // Each line is a merge and its parents, the first parent first: no run per merge to find it.
  std::vector<std::string> candidates;
  std::map<std::string, std::string> first_parent_of;
  for (const auto& line : rev_list(dir, {"--first-parent", "--merges", "--reverse", "--parents",
                                         range(dir, ends.point, ends.branch_tip)})) {
    const auto space = line.find(' ');
    // For a line "M P Q" the merge is M and the first parent P; without a space, substr takes the
    // whole line.
    const std::string merge = line.substr(0, space);
    if (space != std::string::npos) {
      const auto end = line.find(' ', space + 1);
      first_parent_of[merge] = line.substr(space + 1, end == std::string::npos ? std::string::npos : end - space - 1);
    }
    candidates.push_back(merge);
  }
  const std::set<std::string> candidate_set(candidates.begin(), candidates.end());
  std::map<std::string, std::string> by_commit;
  for (const auto& [task, sha] : recorded) by_commit.insert_or_assign(sha, task);
  // Built at the first candidate that no recorded id matches, since it costs git runs for each
  // recorded merge; when ids match throughout, it is never built.
  std::optional<std::map<std::string, std::string>> by_patch;
  for (const auto& c : candidates) {
    std::string task;
    SliceMatch matched = SliceMatch::Recorded;
    if (auto it = by_commit.find(c); it != by_commit.end()) {
      task = it->second;
    } else {
      if (!by_patch) {
        by_patch.emplace();
        for (const auto& [t, sha] : recorded) {
          // A recorded merge that is itself a candidate is matched by id already. Leaving it out
          // keeps its patch id from claiming a second merge with the same change.
          if (candidate_set.contains(sha) || git::option_like(sha) || !git::rev_parse(dir, sha)) continue;
          if (auto id = patch_id(dir, sha)) by_patch->insert_or_assign(*id, t);
        }
      }
      auto id = patch_id(dir, c);
      // A merge with no patch id, for example one with an empty change, cannot be matched and is
      // no slice.
      if (!id) continue;
      auto same = by_patch->find(*id);
      if (same == by_patch->end()) continue;
      task = same->second;
      matched = SliceMatch::PatchId;
    }
    FoundSlice s;
    s.task = std::move(task);
    s.merge = c;
    if (auto it = first_parent_of.find(c); it != first_parent_of.end()) s.first_parent = it->second;
    s.matched = matched;
    out.push_back(std::move(s));
  }
  // The commits each merge brought, listed side by side.
  each_in_parallel(out.size(), [&](std::size_t i) {
    try {
      // The vector has its final size by now and each index writes to its own element, so no lock
      // is needed.
      for (auto& id : rev_list(dir, {out[i].first_parent + ".." + out[i].merge})) out[i].commits.insert(std::move(id));
    } catch (...) {
      // With no commits listed, lines this merge added count as direct in whole_provenance rather
      // than being attributed from half a list.
      out[i].commits.clear();
    }
  });
  return out;
}

// The phases run in a fixed order: find the merges, diff them, blame, then attribute. Having no
// slices is a success with empty lists.
Result<SliceWork> slices_and_provenance(const Ends& ends, Reader& reader, const std::vector<FileChange>& whole,
                                        const RecordedMerges& recorded, const Report& report) {
  SliceWork work;
  report(Phase::Slices, 0, 0);
  work.found = find_slices(ends, recorded);
  const std::size_t m = work.found.size();
  std::vector<std::vector<FileChange>> files(m);
  {
    // Each merge's own diff, side by side; the first failure, in merge order, is the answer.
    report(Phase::SliceDiffs, 0, m);
    // Kept by index so that the error returned does not depend on which thread finished first.
    std::vector<std::optional<StoreError>> failed(m);
    std::atomic<std::size_t> done{0};
    std::mutex report_mutex;  // serialises the report calls
    each_in_parallel(m, [&](std::size_t j) {
      try {
        auto diff = git::diff_files_indexed(ends.path, {work.found[j].first_parent, work.found[j].merge});
        if (diff) files[j] = std::move(*diff);
        else failed[j] = std::move(diff).error();
      } catch (...) {
        failed[j] = StoreError::other("the diff of a sub-task's merge could not be read");
      }
      // Done so far, as before each of the rest: the last one's end is the blame phase's start.
      const std::size_t now = done.fetch_add(1) + 1;
      if (now == m) return;
      std::lock_guard lock(report_mutex);
      report(Phase::SliceDiffs, now, m);
    });
    for (auto& f : failed) {
      if (f) return std::unexpected(std::move(*f));
    }
  }

  // These pairs mirror the blame calls made below and in whole_provenance: removed lines at the
  // old side's revision, added lines at the merge and at the tip. A pair left out is still
  // answered, but by a single blame on the calling thread.
  std::vector<std::pair<std::string, std::string>> jobs;
  for (std::size_t j = 0; j < m; ++j) {
    for (const auto& file : files[j]) {
      const ParsedFile p = parse_file_diff(file.diff);
      if (p.old_path && removes(p)) jobs.emplace_back(work.found[j].first_parent, *p.old_path);
      if (p.new_path && adds(p)) {
        jobs.emplace_back(work.found[j].merge, *p.new_path);
        jobs.emplace_back(ends.tip, *p.new_path);
      }
    }
  }
  // Without slices whole_provenance asks for no blame, so the whole change needs none here.
  if (m > 0) {
    for (const auto& file : whole) {
      const ParsedFile p = parse_file_diff(file.diff);
      if (p.new_path && adds(p)) jobs.emplace_back(ends.tip, *p.new_path);
      if (p.old_path && removes(p)) jobs.emplace_back(ends.point, *p.old_path);
    }
  }
  reader.prefetch(jobs, [&](std::uint64_t done, std::uint64_t total) { report(Phase::Blame, done, total); });
  report(Phase::Attributing, 0, 0);

  // All removed sets must exist before the loop below, because slice j looks into those of the
  // slices after it.
  for (std::size_t k = 0; k < m; ++k) work.removed.push_back(reader.removed_by(work.found[k].first_parent, files[k]));

  std::vector<std::string> merges;
  for (const auto& found : work.found) merges.push_back(found.merge);
  const std::vector<std::string> short_merges = short_ids(ends.path, merges);
  for (std::size_t j = 0; j < m; ++j) {
    const FoundSlice& found = work.found[j];
    std::vector<SliceHunk> hunks;
    for (const auto& file : files[j]) {
      const ParsedFile p = parse_file_diff(file.diff);
      // A deleted file has no new side to trace; its hunks are kept with zero added and surviving
      // lines.
      if (!p.new_path) {
        for (const auto& h : p.hunks) {
          hunks.push_back({file.path, h.old_start, h.old_lines, h.new_start, h.new_lines, 0, 0, {}});
        }
        continue;
      }
      std::vector<Origin> at_merge;
      std::set<Origin> at_tip;
      if (adds(p)) {
        at_merge = reader.blame(found.merge, *p.new_path);
        // A set of origins, so a line counts as surviving wherever in the file it now stands.
        for (auto& o : reader.blame(ends.tip, *p.new_path)) at_tip.insert(std::move(o));
      }
      for (const auto& h : p.hunks) {
        SliceHunk out{file.path, h.old_start, h.old_lines, h.new_start, h.new_lines,
                      static_cast<std::uint32_t>(h.added.size()), 0, {}};
        for (auto line : h.added) {
          // Such a line stays in the added count but is neither surviving nor superseded.
          if (line < 1 || line > at_merge.size()) continue;
          const Origin& o = at_merge[line - 1];
          if (at_tip.contains(o)) {
            ++out.surviving;
            continue;
          }
          std::optional<std::string> by;
          // The search starts after j and stops at the first hit, so the earliest later slice that
          // removed the line is credited.
          for (std::size_t k = j + 1; k < m; ++k) {
            if (work.removed[k].contains(o)) {
              by = work.found[k].task;
              break;
            }
          }
          // Lines are grouped by task. If 5 lines are added, 3 survive, a later slice of task B
          // removed one and no slice removed the other, the list is B with 1 and no task with 1.
          auto entry = std::find_if(out.superseded_by.begin(), out.superseded_by.end(),
                                    [&](const Supersession& s) { return s.task_id == by; });
          if (entry == out.superseded_by.end()) out.superseded_by.push_back({by, 1});
          else ++entry->lines;
        }
        hunks.push_back(std::move(out));
      }
    }
    Slice s;
    s.task_id = found.task;
    s.merge = found.merge;
    s.short_merge = short_merges[j];
    s.first_parent = found.first_parent;
    s.matched = found.matched;
    // Must come before the two moves below, which empty the lists it reads.
    s.fingerprint = content_fingerprint(files[j], hunks);
    s.files = std::move(files[j]);
    s.hunks = std::move(hunks);
    work.slices.push_back(std::move(s));
  }
  return work;
}

// Added lines are traced by the commit blamed at the tip, removed ones through the slices' removed
// sets. The reader's tip and point should be those the work was computed with, or the prefetched
// blames are not found.
std::vector<WholeHunk> whole_provenance(Reader& reader, const std::vector<FileChange>& whole, const SliceWork& work) {
  std::map<std::string, std::size_t> slice_of_commit;
  for (std::size_t k = 0; k < work.found.size(); ++k) {
    // A commit listed under several slices goes to the last of them.
    for (const auto& c : work.found[k].commits) slice_of_commit.insert_or_assign(c, k);
  }
  const bool any = !work.found.empty();
  std::vector<WholeHunk> out;
  for (const auto& file : whole) {
    const ParsedFile p = parse_file_diff(file.diff);
    std::vector<Origin> at_tip;
    std::vector<Origin> at_point;
    if (any && p.new_path && adds(p)) at_tip = reader.blame(reader.tip(), *p.new_path);
    if (any && p.old_path && removes(p)) at_point = reader.blame(reader.point(), *p.old_path);
    for (const auto& h : p.hunks) {
      std::set<std::size_t> q;
      bool direct = false;
      for (auto line : h.added) {
        // With no slices the blames were skipped and both lists are empty, so every added or
        // removed line marks its hunk direct.
        if (line < 1 || line > at_tip.size() || slice_of_commit.empty()) {
          direct = true;
          continue;
        }
        if (auto it = slice_of_commit.find(at_tip[line - 1].commit); it != slice_of_commit.end()) q.insert(it->second);
        else direct = true;
      }
      for (auto line : h.removed) {
        if (line < 1 || line > at_point.size()) {
          direct = true;
          continue;
        }
        bool found = false;
        // No early exit: each slice whose removed set holds the origin is credited.
        for (std::size_t k = 0; k < work.removed.size(); ++k) {
          if (work.removed[k].contains(at_point[line - 1])) {
            q.insert(k);
            found = true;
          }
        }
        if (!found) direct = true;
      }
      WholeHunk w{file.path, h.old_start, h.old_lines, h.new_start, h.new_lines, std::nullopt, {}, direct};
      // The set is ordered by merge index, so for {0, 2} the hunk's main slice is that of index 2,
      // while the list names both tasks, or one if they are the same.
      if (!q.empty()) w.slice = work.found[*q.rbegin()].task;
      for (auto k : q) {
        const auto& task = work.found[k].task;
        if (std::find(w.slices.begin(), w.slices.end(), task) == w.slices.end()) w.slices.push_back(task);
      }
      out.push_back(std::move(w));
    }
  }
  return out;
}

// Needs neither diffs of the slices nor blame, just the merge matching, repository by repository;
// a task found in several is listed where it first appears.
Result<std::vector<std::string>> slice_tasks_of(const LedgerView& view, const Scope& scope) {
  std::vector<std::string> out;
  for (const auto& e : CV_TRY(ends(view, scope))) {
    for (const auto& s : find_slices(e, recorded_merges(view, e.repo))) {
      if (std::find(out.begin(), out.end(), s.task) == out.end()) out.push_back(s.task);
    }
  }
  return out;
}

}  // namespace calvorine_machine::changes
