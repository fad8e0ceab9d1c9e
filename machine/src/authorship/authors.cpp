/*
 * Finds which commits wrote the lines of a file or of a set of paths, and which tasks those
 * commits belong to. Both queries take the same route: the revision is resolved to a commit id,
 * changed_in gives the commit that last changed a file, blame_runs blames the files there on
 * worker threads, and an Attributor built on the history turns a run's commit into a task.
 * line_authors returns the runs themselves, cut to a range, while module_authors adds them up per
 * task. A failed blame leaves its file without runs and does not end the query.
 */
#include "authorship/authors.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "changes/readers.h"
#include "git/names.h"
#include "git/runner.h"
#include "json/record.h"

namespace calvorine_core::json {
namespace a = calvorine_machine::authorship;
// The quoted names are the JSON keys, in camel case where the members are in snake case. These
// specialisations have to stand before the first use that would instantiate record for their
// types.
template <>
constexpr auto record<a::AuthorRun> = record_def(
    "AuthorRun", field("start", &a::AuthorRun::start), field("end", &a::AuthorRun::end),
    field("source", &a::AuthorRun::source), field("taskId", &a::AuthorRun::task_id),
    field("number", &a::AuthorRun::number), field("title", &a::AuthorRun::title), field("need", &a::AuthorRun::need),
    field("rejected", &a::AuthorRun::rejected), field("commit", &a::AuthorRun::commit),
    field("shortSha", &a::AuthorRun::short_sha), field("date", &a::AuthorRun::date),
    field("subject", &a::AuthorRun::subject));
template <>
constexpr auto record<a::TaskShare> = record_def(
    "TaskShare", field("taskId", &a::TaskShare::task_id), field("number", &a::TaskShare::number),
    field("title", &a::TaskShare::title), field("need", &a::TaskShare::need), field("lines", &a::TaskShare::lines));
template <>
constexpr auto record<a::ModuleAuthors> = record_def(
    "ModuleAuthors", field("lines", &a::ModuleAuthors::lines), field("unattributed", &a::ModuleAuthors::unattributed),
    field("tasks", &a::ModuleAuthors::tasks), field("files", &a::ModuleAuthors::files));
}  // namespace calvorine_core::json

namespace calvorine_machine::authorship {

CALVORINE_JSON_RECORD_IMPL(AuthorRun)
CALVORINE_JSON_RECORD_IMPL(TaskShare)
CALVORINE_JSON_RECORD_IMPL(ModuleAuthors)

namespace git = calvorine_machine::git;
using calvorine_core::store::StoreError;

namespace {

constexpr std::size_t kMostBlames = 8;

// A revision that reads as a git option is not passed to rev_parse; it gets the same error as an
// unknown one.
Result<std::string> resolved(const std::string& dir, const std::string& revision) {
  auto id = git::option_like(revision) ? std::nullopt : git::rev_parse(dir, revision);
  if (!id) return std::unexpected(StoreError::other("`" + revision + "` names no commit in this repo"));
  return *id;
}

}  // namespace

Result<std::string> repo_dir(const std::vector<std::string>& repo_paths, const std::string& name) {
  for (const auto& p : repo_paths) {
    if (git::worktree_name(p) == name) return p;
  }
  return std::unexpected(StoreError::other("this project has no repository named `" + name + "`"));
}

// Entries are counted as lines from 1, so they have to come one per line in file order. Commits A,
// A, B give the runs 1 to 2 for A and 3 to 3 for B.
std::vector<BlameRun> blame(const std::string& dir, const std::string& revision, const std::string& path) {
  std::vector<BlameRun> runs;
  if (git::option_like(revision)) return runs;
  auto out = changes::raw_git(dir, {"blame", "--incremental", revision, "--", path});
  if (!out) return runs;
  std::uint32_t line = 0;
  for (const auto& o : changes::parse_incremental_blame(*out)) {
    ++line;
    if (!runs.empty() && runs.back().commit == o.commit) runs.back().end = line;
    else runs.push_back({line, line, o.commit});
  }
  return runs;
}

std::map<std::string, std::vector<BlameRun>> blame_runs(const std::string& dir,
                                                        const std::vector<std::pair<std::string, std::string>>& files,
                                                        const FilesProgress& progress) {
  // No code-index cache on this machine yet: every file is blamed.
  std::map<std::string, std::vector<BlameRun>> out;
  const std::uint64_t total = files.size();
  progress(0, total);
  if (files.empty()) return out;
  std::size_t workers = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the number is unknown. If it returns 16, 20 files get 8
  // workers and 3 files get 3.
  if (workers == 0) workers = 4;
  workers = std::min({workers, files.size(), kMostBlames});
  std::atomic<std::size_t> next{0};
  std::mutex mutex;  // guards finished, the queue of blamed files the calling thread has not taken yet
  std::condition_variable told;
  std::deque<std::pair<std::size_t, std::vector<BlameRun>>> finished;
  // Declared last so that it is destroyed first: that joins the workers while next, mutex, told
  // and finished, which they use by reference, still exist.
  std::vector<std::jthread> threads;
  for (std::size_t w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      for (std::size_t i = next.fetch_add(1); i < files.size(); i = next.fetch_add(1)) {
        auto runs = blame(dir, files[i].second, files[i].first);
        std::lock_guard lock(mutex);
        finished.emplace_back(i, std::move(runs));
        told.notify_one();
      }
    });
  }
  // Results are taken and told as they arrive, on this thread only.
  for (std::size_t got = 0; got < files.size(); ++got) {
    // One result arrives per file, an empty one if its blame failed, so the loop cannot wait for a
    // result that does not come.
    std::unique_lock lock(mutex);
    told.wait(lock, [&] { return !finished.empty(); });
    auto [i, runs] = std::move(finished.front());
    finished.pop_front();
    // Released before progress runs, so a slow callback does not hold up the workers.
    lock.unlock();
    out.insert_or_assign(files[i].first, std::move(runs));
    // Counts distinct paths: a path given twice overwrites its entry, and the done count then
    // stays below total.
    progress(out.size(), total);
  }
  return out;
}

Result<std::vector<AuthorRun>> line_authors(const std::string& dir, const Ledger& ledger, const std::string& revision,
                                            const std::string& path,
                                            const std::optional<std::pair<std::uint32_t, std::uint32_t>>& range) {
  const std::string id = CV_TRY(resolved(dir, revision));
  const auto last = changed_in(dir, id, {path});
  // changed_in can also find the commit that deleted the file, so its presence at id is tested
  // separately.
  const bool present = git::git_indexed(dir, {"cat-file", "-e", id + ":" + path}).has_value();
  if (!last.contains(path) || !present) {
    return std::unexpected(StoreError::other("`" + path + "` is not in the repo at " + id.substr(0, 7)));
  }
  // Blaming at the last change gives the same lines as at id, because the file has not changed in
  // between.
  auto blamed = blame_runs(dir, {{path, last.at(path)}}, [](std::uint64_t, std::uint64_t) {});
  const auto h = CV_TRY(history(dir, id));
  Attributor attributor(dir, ledger, h);
  std::vector<AuthorRun> out;
  for (const auto& run : blamed[path]) {
    std::uint32_t start = run.start;
    std::uint32_t end = run.end;
    // Both ends are inclusive. A run of 10 to 20 with a range of 15 to 30 becomes 15 to 20; with
    // 25 to 30, start passes end and the run is skipped.
    if (range) {
      start = std::max(start, range->first);
      end = std::min(end, range->second);
    }
    if (start > end) continue;
    const auto [source, note] = CV_TRY(attributor.attribute(run.commit));
    AuthorRun a;
    a.start = start;
    a.end = end;
    a.source = source;
    if (note) {
      a.task_id = note->task_id;
      a.number = note->number;
      a.title = note->title;
      a.need = note->need;
      a.rejected = note->rejected;
    }
    a.commit = run.commit;
    a.short_sha = run.commit.substr(0, 7);
    if (auto m = h->meta.find(run.commit); m != h->meta.end()) {
      // The history keeps seconds; date is in milliseconds.
      a.date = m->second.time * 1000;
      a.subject = m->second.subject;
    }
    out.push_back(std::move(a));
  }
  return out;
}

Result<ModuleAuthors> module_authors(const std::string& dir, const Ledger& ledger, const std::string& revision,
                                     const std::vector<std::string>& paths, const FilesProgress& progress) {
  const std::string id = CV_TRY(resolved(dir, revision));
  std::vector<std::string> args{"ls-tree", "-r", "--name-only", id, "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  std::vector<std::string> listed;
  // If git fails, listed stays empty and the failure itself is not reported.
  if (auto out = git::git_raw(dir, args)) {
    for (auto line : changes::diff_lines(*out)) {
      if (!line.empty()) listed.emplace_back(line);
    }
  }
  const auto last = changed_in(dir, id, listed);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& f : listed) {
    if (auto it = last.find(f); it != last.end()) pairs.emplace_back(f, it->second);
  }
  const auto blamed = blame_runs(dir, pairs, progress);
  const auto h = CV_TRY(history(dir, id));
  Attributor attributor(dir, ledger, h);
  ModuleAuthors m;
  for (const auto& [file, runs] : blamed) {
    for (const auto& run : runs) {
      const std::uint32_t n = run.end - run.start + 1;
      const auto [source, note] = CV_TRY(attributor.attribute(run.commit));
      m.lines += n;
      // A run goes either to unattributed or to one share, so these add up to lines.
      if (!note) {
        m.unattributed += n;
        continue;
      }
      auto share = std::find_if(m.tasks.begin(), m.tasks.end(), [&](const TaskShare& s) { return s.task_id == note->task_id; });
      if (share == m.tasks.end()) {
        m.tasks.push_back({note->task_id, note->number, note->title, note->need, 0});
        // push_back may move the vector's elements, so share has to be taken again.
        share = std::prev(m.tasks.end());
      }
      share->lines += n;
    }
  }
  // Largest share first; equal shares go by the lower task number.
  std::stable_sort(m.tasks.begin(), m.tasks.end(), [](const TaskShare& a, const TaskShare& b) {
    return a.lines != b.lines ? a.lines > b.lines : a.number < b.number;
  });
  m.files = static_cast<std::uint32_t>(blamed.size());
  return m;
}

}  // namespace calvorine_machine::authorship
