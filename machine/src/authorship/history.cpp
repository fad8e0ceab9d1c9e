/*
 * Reads a repo's commits from git log and decides which task a commit belongs to. history parses
 * the log, has walk work out which merge brought a side commit in, and shares the result through a
 * small cache; changed_in is a separate query for the commit that last touched a path. An
 * Attributor tries its links in a fixed order: merges recorded in the ledger, the same patch under
 * another commit, then the task number in the subject. The two global caches have a mutex each,
 * not held while git runs, whereas an Attributor fills its own maps without a lock.
 */
#include "authorship/history.h"

#include <charconv>
#include <filesystem>
#include <list>
#include <mutex>
#include <set>
#include <unordered_set>

#include "changes/readers.h"
#include "git/names.h"
#include "git/runner.h"

namespace calvorine_machine::authorship {

namespace git = calvorine_machine::git;
using calvorine_core::store::StoreError;

namespace {

using Key = std::pair<std::string, std::string>;

std::mutex g_kept_mutex;  // guards g_kept
// A hit does not move its entry, so the oldest insertion is dropped first, however often it is
// used. Callers that hold the shared_ptr keep their history after that.
std::list<std::pair<Key, std::shared_ptr<const History>>> g_kept;  // newest insertion first

std::mutex g_ids_mutex;  // guards g_ids
// A commit that gave no patch id is kept as nullopt, so git is not asked again.
std::map<Key, std::optional<std::string>> g_ids;

std::string canonical_or_self(const std::string& path) {
  std::error_code ec;
  auto c = std::filesystem::canonical(path, ec);
  return ec ? path : c.string();
}

std::vector<std::string> split_ws(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    const std::size_t b = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > b) out.emplace_back(s.substr(b, i - b));
  }
  return out;
}

// Fills merges and via: the first-parent line oldest first, each merge's side histories walked in
// full (second parent first) before the line goes on. Iterative: deep histories never recurse.
void walk(History& h, const std::string& revision) {
  // One first-parent chain in progress. start is its tip until the chain is built, pos the next
  // commit to visit, and parent the index in merges of the merge this side came in through, unset
  // for the main line.
  struct Frame {
    std::optional<std::uint64_t> parent;
    std::vector<std::string> chain;
    std::optional<std::string> start;
    std::size_t pos = 0;
  };
  std::unordered_set<std::string> visited;
  std::vector<Frame> stack;
  stack.push_back(Frame{std::nullopt, {}, revision, 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    // The chain is built when the frame reaches the top, not when it is pushed, so it stops at
    // commits that sides walked earlier have visited.
    if (top.start) {
      std::string c = std::move(*top.start);
      top.start.reset();
      while (true) {
        auto it = h.meta.find(c);
        if (it == h.meta.end() || visited.contains(c)) break;
        // A commit twice on one chain would loop; the visited set only grows when visited.
        if (std::find(top.chain.begin(), top.chain.end(), c) != top.chain.end()) break;
        top.chain.push_back(c);
        if (it->second.parents.empty()) break;
        c = it->second.parents.front();
      }
      std::reverse(top.chain.begin(), top.chain.end());
    }
    if (top.pos >= top.chain.size()) {
      stack.pop_back();
      continue;
    }
    const std::string commit = top.chain[top.pos++];
    // Another side may have visited the commit since this chain was built; the first visit decides
    // its via.
    if (!visited.insert(commit).second) continue;
    // Copied, like commit, because the push_back below may move the frames and leave top dangling.
    const std::optional<std::uint64_t> parent = top.parent;
    if (parent) h.via[commit] = *parent;
    const auto& parents = h.meta.at(commit).parents;
    if (parents.size() < 2) continue;
    const std::uint64_t i = h.merges.size();
    h.merges.emplace_back(commit, parent);
    const std::vector<std::string> sides(parents.begin() + 1, parents.end());
    // Pushed in reverse so that the second parent ends on top and is walked first. For a main line
    // P, M and a side commit S merged by M, merges[0] is M and via[S] is 0, while P and M get no
    // via.
    for (auto it = sides.rbegin(); it != sides.rend(); ++it) stack.push_back(Frame{i, {}, *it, 0});
  }
}

}  // namespace

void clear_histories_for_tests() {
  std::lock_guard lock(g_kept_mutex);
  g_kept.clear();
}

// revision should be a full commit id: walk looks it up among the log's full hashes, and for a
// branch name the cache would go on returning the first answer after the branch moved.
Result<std::shared_ptr<const History>> history(const std::string& repo, const std::string& revision) {
  const Key key{canonical_or_self(repo), revision};
  {
    std::lock_guard lock(g_kept_mutex);
    for (const auto& [k, h] : g_kept) {
      if (k == key) return h;
    }
  }
  const auto failed = [&] { return StoreError::other("could not read the history of " + revision); };
  if (git::option_like(revision)) return std::unexpected(failed());
  auto out = git::git_raw(repo, {"log", "--format=%H%x1f%P%x1f%ct%x1f%s", revision});
  if (!out) return std::unexpected(failed());
  auto h = std::make_shared<History>();
  const std::string text = git::lossy_utf8(*out);
  for (auto line : changes::diff_lines(text)) {
    std::vector<std::string_view> f;
    std::size_t b = 0;
    // Splits at the first three separators only, so a subject that contains one stays whole. A
    // line with fewer than two is skipped below.
    while (f.size() < 3) {
      const auto e = line.find('\x1f', b);
      if (e == std::string_view::npos) break;
      f.push_back(line.substr(b, e - b));
      b = e + 1;
    }
    f.push_back(line.substr(std::min(b, line.size())));
    if (f.size() < 3) continue;
    Meta m;
    m.parents = split_ws(f[1]);
    std::string_view t = f[2];
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    // The whole field has to be a number; otherwise the time is 0.
    if (std::from_chars(t.data(), t.data() + t.size(), m.time).ptr != t.data() + t.size()) m.time = 0;
    if (f.size() > 3) m.subject = std::string(f[3]);
    h->meta.insert_or_assign(std::string(f[0]), std::move(m));
  }
  walk(*h, revision);
  std::shared_ptr<const History> shared = h;
  std::lock_guard lock(g_kept_mutex);
  // The lock was free while git ran, so another thread may have stored the same key meanwhile.
  g_kept.remove_if([&](const auto& e) { return e.first == key; });
  g_kept.emplace_front(key, shared);
  while (g_kept.size() > kKeptHistories) g_kept.pop_back();
  return shared;
}

// Gives the deepest folder that holds the paths: "src/a/x.cpp" and "src/a/b/y.cpp" give "src/a",
// and paths with no common folder give ".". paths must not be empty; changed_in returns before the
// call if it is.
std::string common_pathspec(const std::vector<std::string>& paths) {
  if (paths.size() == 1) return paths.front();
  const auto dirs = [](const std::string& p) {
    std::vector<std::string> parts;
    std::size_t b = 0;
    while (true) {
      const auto e = p.find('/', b);
      if (e == std::string::npos) break;
      parts.push_back(p.substr(b, e - b));
      b = e + 1;
    }
    return parts;  // the file name left out
  };
  std::vector<std::string> common = dirs(paths.front());
  for (std::size_t i = 1; i < paths.size(); ++i) {
    const auto d = dirs(paths[i]);
    std::size_t n = 0;
    while (n < common.size() && n < d.size() && common[n] == d[n]) ++n;
    common.resize(n);
  }
  if (common.empty()) return ".";
  std::string out;
  for (const auto& c : common) out += (out.empty() ? "" : "/") + c;
  return out;
}

std::map<std::string, std::string> changed_in(const std::string& repo, const std::string& revision,
                                              const std::vector<std::string>& paths) {
  std::map<std::string, std::string> out;
  if (paths.empty() || git::option_like(revision)) return out;
  std::vector<std::string> args{"log"};
  if (paths.size() == 1) args.push_back("-1");
  for (const char* a : {"-m", "--name-only", "--format=%x00%H"}) args.emplace_back(a);
  args.push_back(revision);
  args.push_back("--");
  args.push_back(common_pathspec(paths));
  auto text = git::git_raw(repo, args);
  if (!text) return out;
  const std::set<std::string> wanted(paths.begin(), paths.end());
  std::string current;
  for (auto line : changes::diff_lines(*text)) {
    if (line.empty()) continue;
    // The NUL from the format marks a commit line; a file name cannot contain one.
    if (line.front() == '\0') {
      current = std::string(line.substr(1));
      continue;
    }
    const std::string path(line);
    // git log runs from newest to oldest, so the first commit that names a path is the last that
    // changed it.
    if (wanted.contains(path) && !out.contains(path)) out.emplace(path, current);
    if (out.size() == wanted.size()) break;
  }
  return out;
}

std::optional<std::string> patch_id_of(const std::string& repo, const std::string& commit) {
  const Key key{repo, commit};
  {
    std::lock_guard lock(g_ids_mutex);
    if (auto it = g_ids.find(key); it != g_ids.end()) return it->second;
  }
  auto id = changes::patch_id(repo, commit);
  std::lock_guard lock(g_ids_mutex);
  g_ids.insert_or_assign(key, id);
  return id;
}

// With the key `ABC`, "WIP ABC-12: fix" gives 12, while "ABC-12 fix" gives nullopt because the
// colon is missing. A number too large for int64 gives nullopt as well.
std::optional<std::int64_t> subject_task_number(std::string_view subject, std::string_view key) {
  if (subject.size() >= 4 && subject.substr(0, 4) == "WIP ") subject.remove_prefix(4);
  if (key.empty() || subject.size() <= key.size() || subject.substr(0, key.size()) != key) return std::nullopt;
  subject.remove_prefix(key.size());
  if (subject.empty() || subject.front() != '-') return std::nullopt;
  subject.remove_prefix(1);
  std::size_t n = 0;
  while (n < subject.size() && subject[n] >= '0' && subject[n] <= '9') ++n;
  if (n == 0 || n >= subject.size() || subject[n] != ':') return std::nullopt;
  std::int64_t number = 0;
  auto [end, ec] = std::from_chars(subject.data(), subject.data() + n, number);
  if (ec != std::errc() || end != subject.data() + n) return std::nullopt;
  return number;
}

Attributor::Attributor(const std::string& repo, const Ledger& ledger, std::shared_ptr<const History> history)
    : repo_(repo), ledger_(ledger), history_(std::move(history)) {
  const std::string name = git::worktree_name(repo);
  for (const auto& [task, record] : ledger.records) {
    if (record.repo == name && !record.fast_forward) recorded_.insert_or_assign(record.sha, task);
  }
}

Result<std::optional<TaskNote>> Attributor::task(const TaskRef& ref) {
  // A missing task is remembered like a found one. An error is not, so the next call asks the
  // ledger again.
  if (auto it = notes_.find(ref); it != notes_.end()) return it->second;
  auto note = ledger_.note(ref);
  if (!note) return std::unexpected(note.error());
  notes_.emplace(ref, *note);
  return *note;
}

void Attributor::stranded_match() {
  // Created before the search, so an empty map tells attribute that the search has been done.
  stranded_.emplace();
  for (const auto& [merge, task] : recorded_) {
    // Keeps the recorded merges that this history lacks but the repo can still resolve. Their
    // patch ids let attribute recognise the same change under another commit.
    if (history_->meta.contains(merge)) continue;
    if (git::option_like(merge) || !git::rev_parse(repo_, merge)) continue;
    if (auto id = patch_id_of(repo_, merge)) stranded_->insert_or_assign(*id, task);
  }
}

Result<std::pair<Source, std::optional<TaskNote>>> Attributor::attribute(const std::string& commit) {
  using Answer = std::pair<Source, std::optional<TaskNote>>;
  if (auto it = results_.find(commit); it != results_.end()) return it->second;
  const auto done = [&](Answer a) {
    results_.insert_or_assign(commit, a);
    return a;
  };
  if (auto it = recorded_.find(commit); it != recorded_.end()) {
    // A recorded task without a note does not end the search; the later links are still tried.
    auto note = CV_TRY(task(TaskRef::id(it->second)));
    if (note) return done({Source::Recorded, std::move(note)});
  }
  std::vector<std::string> candidates;
  const auto meta = history_->meta.find(commit);
  if (meta != history_->meta.end() && meta->second.parents.size() >= 2) candidates.push_back(commit);
  if (auto v = history_->via.find(commit); v != history_->via.end()) {
    std::optional<std::uint64_t> i = v->second;
    // Climbs from the innermost merge outwards: a commit in a side of M1, itself in a side of M2,
    // gives M1, then M2. walk adds a merge after the one that encloses it, so the index falls with
    // each step and the loop ends.
    while (i && *i < history_->merges.size()) {
      candidates.push_back(history_->merges[*i].first);
      i = history_->merges[*i].second;
    }
  }
  for (const auto& c : candidates) {
    if (auto it = recorded_.find(c); it != recorded_.end()) {
      auto note = CV_TRY(task(TaskRef::id(it->second)));
      if (note) return done({Source::Recorded, std::move(note)});
    }
    // Put off until a candidate has no usable record, since patch ids have to be worked out
    // through git.
    if (!stranded_) stranded_match();
    // Goes on instead of stopping, because an outer merge may still be recorded.
    if (stranded_->empty()) continue;
    if (auto id = patch_id_of(repo_, c)) {
      if (auto it = stranded_->find(*id); it != stranded_->end()) {
        auto note = CV_TRY(task(TaskRef::id(it->second)));
        if (note) return done({Source::PatchId, std::move(note)});
      }
    }
  }
  if (meta != history_->meta.end()) {
    if (auto number = subject_task_number(meta->second.subject, ledger_.key)) {
      auto note = CV_TRY(task(TaskRef::number(*number)));
      if (note) return done({Source::CommitMessage, std::move(note)});
    }
  }
  // Finding no task is remembered too, so further runs of this commit cost one lookup.
  return done({Source::None, std::nullopt});
}

}  // namespace calvorine_machine::authorship
