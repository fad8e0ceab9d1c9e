/*
 * Counts how often files change together in one commit. `co_change` first gathers a path list per
 * commit, from the table or from git, then counts files and pairs over them. Lists are stored
 * uncut and `max_files` is applied only while counting, so runs with different limits can share
 * the table. `read_log` parses the output of both git routes, `store` writes the lists and
 * `split_files` reads them back. The byte-sorted order of a list must survive that round trip,
 * because pair counting takes its key order from it and lookups rebuild the same order with
 * `pair_key`.
 */
#include "cochange/cochange.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <unordered_set>

#include "process/spawn.h"
#include "text/utf8.h"

namespace calvorine_index::cochange {
namespace proc = calvorine_core::process;

namespace {

// The primary key gives a commit at most one row. `co_change` runs this on each call, and an
// existing table is left as it is.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS cochange_commit (\n"
    "  sha TEXT PRIMARY KEY,\n"
    "  files TEXT NOT NULL -- The paths the commit changed, newline-separated and sorted.\n"
    ")";

Error io_error(std::string message) { return Error(git::GitError(git::Io{std::move(message)})); }

// Writes all of `input` to `fd` and closes it; the operating system's text on failure. SIGPIPE is
// blocked on this thread so a git that stops reading fails the write instead of ending the program.
std::optional<std::string> write_all(int fd, std::string input) {
  // The mask belongs to the calling thread alone, here the writer of `mine_commits`, which ends
  // right after this function; that is why it is not restored.
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
  std::optional<std::string> failure;
  std::string_view rest(input);
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Leaves the loop instead of returning, so that the descriptor is closed on failure too; git
      // sees the end of its input only once the last write end is closed.
      failure = std::strerror(errno);
      break;
    }
    // A pipe may take only part of the bytes: with 100000 left and 65536 written, the next pass
    // offers the remaining 34464.
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
  return failure;
}

// Both of a child's output streams read to their end, neither blocking the other.
std::optional<std::string> drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  // Both pipes are polled together. Reading one to its end first could hang: the child would stall
  // on the other, full pipe and never close the first.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::strerror(errno);
    for (int i = 0; i < 2; ++i) {
      // Tests for any event, not just `POLLIN`: a hang-up may arrive alone, and only the read of 0
      // bytes it leads to marks the stream as ended.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) return std::strerror(errno);
      if (n == 0) {
        // `poll` ignores negative descriptors, so an ended stream stops waking the loop. The
        // descriptor itself is not closed here.
        fds[i].fd = -1;
        --open;
        continue;
      }
      sinks[i]->append(buf, static_cast<std::size_t>(n));
    }
  }
  return std::nullopt;
}

// Each commit's block of `log --name-only --format=%x01%H` output, in output order: its id and
// its paths, trimmed, sorted and without repeats.
std::vector<std::pair<std::string, std::vector<std::string>>> read_log(std::string_view all) {
  // For example, "\x01abc\n\nb.txt\na.txt\n" gives the id "abc" with the paths a.txt and b.txt.
  // The piece before the first mark is empty and is skipped, as is the blank line git puts after
  // the id.
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (std::size_t i = 0; i <= all.size();) {
    auto mark = all.find('\x01', i);
    if (mark == std::string_view::npos) mark = all.size();
    std::string_view piece = all.substr(i, mark - i);
    i = mark + 1;
    if (text::trim_unicode(piece).empty()) continue;
    auto nl = piece.find('\n');
    std::string_view first = piece.substr(0, nl);
    if (first.ends_with('\r')) first.remove_suffix(1);
    std::vector<std::string> paths;
    // A commit without path lines keeps an empty list instead of being dropped, so it too gets a
    // row and is not asked of git again.
    std::string_view rest = nl == std::string_view::npos ? std::string_view{} : piece.substr(nl + 1);
    for (std::size_t k = 0; k <= rest.size();) {
      auto e = rest.find('\n', k);
      if (e == std::string_view::npos) e = rest.size();
      auto p = text::trim_unicode(rest.substr(k, e - k));
      if (!p.empty()) paths.emplace_back(p);
      k = e + 1;
    }
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    out.emplace_back(std::string(text::trim_unicode(first)), std::move(paths));
  }
  return out;
}

// Stores the mined lists in one transaction, so that a failure stores nothing of this run.
Result<void> store(cache::sqlite::Connection& conn, const std::vector<std::pair<const std::string*, const std::vector<std::string>*>>& lists) {
  // The pointers in `lists` are borrowed: the caller's containers must stay unchanged until this
  // returns.
  auto tx = cache::sqlite::ImmediateTransaction::begin(conn);
  if (!tx) return std::unexpected(Error(tx.error()));
  // With OR REPLACE, a commit that already has a row gets the new list instead of failing on the
  // primary key.
  auto ins = conn.prepare("INSERT OR REPLACE INTO cochange_commit (sha, files) VALUES (?1, ?2)");
  if (!ins) return std::unexpected(Error(ins.error()));
  std::string joined;
  for (const auto& [id, paths] : lists) {
    joined.clear();
    for (const auto& p : *paths) {
      // Line feeds go between paths, with none at the end; an empty list is stored as an empty
      // text, which `split_files` reads back as no paths.
      if (!joined.empty()) joined += '\n';
      joined += p;
    }
    // One statement serves all rows, and SQLite refuses new bindings on a statement that has been
    // stepped until it is reset.
    ins->reset();
    if (auto b = ins->bind_all(std::string_view(*id), std::string_view(joined)); !b) return std::unexpected(Error(b.error()));
    if (auto st = ins->step(); !st) return std::unexpected(Error(st.error()));
  }
  if (auto ok = tx->commit(); !ok) return std::unexpected(Error(ok.error()));
  return {};
}

}  // namespace

// The shifts make the mix depend on order, and two equal strings do not cancel out as they would
// in a plain xor. The hash does not make (a, b) and (b, a) meet; `pair_key` has to order them
// first.
std::size_t PairHash::operator()(const std::pair<std::string, std::string>& p) const noexcept {
  std::size_t a = std::hash<std::string>{}(p.first);
  std::size_t b = std::hash<std::string>{}(p.second);
  return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

// Both (a.cc, b.cc) and (b.cc, a.cc) become (a.cc, b.cc). Keys in `pair_commits` have this order,
// so a lookup that skips it misses half the time.
std::pair<std::string, std::string> pair_key(std::string_view a, std::string_view b) {
  if (b < a) return {std::string(b), std::string(a)};
  return {std::string(a), std::string(b)};
}

// Undoes the join made in `store`. Empty stretches are dropped and the stored order is kept, which
// the pair keys in `co_change` depend on.
std::vector<std::string> split_files(std::string_view files) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i <= files.size();) {
    auto nl = files.find('\n', i);
    if (nl == std::string_view::npos) nl = files.size();
    if (nl > i) out.emplace_back(files.substr(i, nl - i));
    i = nl + 1;
  }
  return out;
}

std::uint32_t CoChange::commits_of(const std::string& path) const {
  auto it = file_commits.find(path);
  return it == file_commits.end() ? 0 : it->second;
}

// Symmetric in its arguments through `pair_key`; 0 means that no counted commit changed both.
std::uint32_t CoChange::support(const std::string& a, const std::string& b) const {
  auto it = pair_commits.find(pair_key(a, b));
  return it == pair_commits.end() ? 0 : it->second;
}

// Not symmetric: if a is in 10 counted commits, b in 4 and they share 4, a to b is 0.4 but b to a
// is 1.0. A path without counted commits gives 0 instead of dividing by zero.
double CoChange::confidence(const std::string& a, const std::string& b) const {
  auto commits = commits_of(a);
  if (commits == 0) return 0.0;
  return static_cast<double>(support(a, b)) / static_cast<double>(commits);
}

// Scans the whole pair table, since a path can stand on either side of a key; the cost grows with
// all pairs, not with the partners found.
std::vector<CoChangePartner> CoChange::partners(const std::string& path, std::uint32_t min_support) const {
  std::vector<CoChangePartner> out;
  for (const auto& [key, count] : pair_commits) {
    if (count < min_support) continue;
    const std::string* other = nullptr;
    if (key.first == path) other = &key.second;
    else if (key.second == path) other = &key.first;
    if (!other) continue;
    out.push_back(CoChangePartner{*other, confidence(path, *other), count});
  }
  // The entries share the divisor `commits_of(path)`, so ranking by confidence also ranks by
  // support. The path comparison settles ties, which would otherwise follow the unspecified order
  // of the hash map.
  std::stable_sort(out.begin(), out.end(), [](const CoChangePartner& x, const CoChangePartner& y) {
    if (auto c = std::strong_order(y.confidence, x.confidence); c != 0) return c < 0;
    if (x.support != y.support) return x.support > y.support;
    return x.path < y.path;
  });
  return out;
}

graph::CoChangeStats CoChange::stats() const {
  graph::CoChangeStats s;
  s.commits = file_commits;
  s.pairs.reserve(pair_commits.size());
  for (const auto& [key, count] : pair_commits) s.pairs.push_back(graph::CoChangePair{key.first, key.second, count});
  return s;
}

// A second thread feeds the ids while this one drains git's output, because git may fill its
// output pipe before it has read all its input, and then each side would wait for the other.
// Results are matched by the id's text, so ids must be given in full; one that git does not print
// is absent from the map.
Result<std::map<std::string, std::vector<std::string>>> mine_commits(const std::string& repo,
                                                                     const std::vector<std::string>& commits) {
  std::map<std::string, std::vector<std::string>> mined;
  proc::Command cmd;
  // `--no-walk` limits the log to the named commits without their ancestors, and `--no-renames`
  // lists a rename under both its old and new path. The history walk in `co_change` uses the same
  // path options, so either route yields the same list for a commit.
  cmd.argv = {"git", "-C", repo, "-c", "core.quotePath=false", "log", "--no-walk=unsorted", "--stdin",
              "--no-renames", "--name-only", "--format=%x01%H"};
  cmd.stdin_mode = proc::Stdin::pipe;
  cmd.new_group = false;
  auto child = proc::Child::start(cmd);
  if (!child) return std::unexpected(io_error(child.error().message()));

  std::string input;
  for (const auto& c : commits) {
    input += c;
    input += '\n';
  }
  // The writer owns its own descriptor of git's input; the child's is closed so only it holds one.
  int in_fd = ::dup(child->stdin_fd());
  child->close_stdin();
  if (in_fd < 0) return std::unexpected(io_error(std::strerror(errno)));
  // Set by the writer thread and read here only after `join`, which is what makes the unlocked
  // access sound.
  std::optional<std::string> write_failure;
  std::thread writer([&write_failure, in_fd, text = std::move(input)]() mutable {
    write_failure = write_all(in_fd, std::move(text));
  });

  std::string out, err;
  auto drained = drain(child->stdout_fd(), child->stderr_fd(), out, err);
  if (drained) {
    // A git nobody reads from may never take the rest of its input: end it so the writer ends.
    (void)child->signal(SIGKILL);
    writer.join();
    return std::unexpected(io_error(*drained));
  }
  // Both output streams have ended by now, so this only collects the exit; the year-long limit is
  // in effect none.
  auto status = child->wait_for(std::chrono::hours(24 * 365));
  writer.join();
  if (!status) return std::unexpected(io_error(status.error().message()));
  if (write_failure) return std::unexpected(io_error(*write_failure));
  // An absent exit code also compares unequal to 0, so a git without a normal exit counts as
  // failed.
  if (!*status || (*status)->exit_code != 0) {
    return std::unexpected(Error(git::GitError(git::Failed{"log --no-walk --stdin --name-only",
                                                           std::string(text::trim_unicode(text::lossy_utf8(err)))})));
  }

  std::unordered_set<std::string_view> wanted(commits.begin(), commits.end());
  for (auto& [id, paths] : read_log(text::lossy_utf8(out))) {
    if (wanted.contains(id)) mined[std::move(id)] = std::move(paths);
  }
  return mined;
}

Result<CoChange> co_change(cache::sqlite::Connection& conn, const std::string& repo, const std::string& revision,
                           const CoChangeLimits& limits) {
  if (auto ok = conn.exec(kSchema); !ok) return std::unexpected(Error(ok.error()));
  CoChange counts;
  // Returns before the revision is looked at, so with a limit of 0 even an unusable revision gives
  // empty counts and no error.
  if (limits.max_commits && *limits.max_commits == 0) return counts;
  // The history walk below reuses everything from the third entry on, so the subcommand and
  // `--no-merges` must stay the first two.
  std::vector<std::string> args = {"rev-list", "--no-merges"};
  if (limits.max_commits) args.push_back("--max-count=" + std::to_string(*limits.max_commits));
  // The closing "--" keeps the revision from reading as a path; one that reads as an option is
  // refused before git sees it.
  if (!git::usable_revision(revision)) {
    return std::unexpected(Error(git::GitError(git::Failed{"rev-list --no-merges " + revision + " --",
                                                           "`" + revision + "` names no commit"})));
  }
  args.push_back(revision);
  args.push_back("--");
  // An empty table means every listed commit is missing: one walk of the history then lists the
  // commits and their files together, and git runs once instead of twice.
  bool empty_table = false;
  {
    // The braces end this statement's life before `store` begins its transaction on the same
    // connection.
    auto any = conn.prepare("SELECT 1 FROM cochange_commit LIMIT 1");
    if (!any) return std::unexpected(Error(any.error()));
    auto row = any->step();
    if (!row) return std::unexpected(Error(row.error()));
    empty_table = !*row;
  }
  std::vector<std::optional<std::vector<std::string>>> lists;
  if (empty_table) {
    std::vector<std::string> walk = {"-c", "core.quotePath=false", "log", "--no-merges", "--no-renames", "--name-only",
                                     "--format=%x01%H"};
    walk.insert(walk.end(), args.begin() + 2, args.end());
    auto logged = git::run(repo, walk);
    if (!logged) {
      // The walk stands for the listing, so a refusal reads as the listing's.
      const auto* failed = logged.error().failed();
      if (!failed) return std::unexpected(Error(logged.error()));
      std::string joined;
      // Rebuilds the rev-list command line for the message, for example "rev-list --no-merges main
      // --".
      for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
      return std::unexpected(Error(git::GitError(git::Failed{joined, failed->stderr_text})));
    }
    auto mined = read_log(*logged);
    std::vector<std::pair<const std::string*, const std::vector<std::string>*>> rows;
    rows.reserve(mined.size());
    for (const auto& [id, paths] : mined) rows.emplace_back(&id, &paths);
    if (!rows.empty()) {
      if (auto ok = store(conn, rows); !ok) return std::unexpected(ok.error());
    }
    lists.reserve(mined.size());
    // The lists are moved out only after `store` has read them, because `rows` points into
    // `mined`.
    for (auto& m : mined) lists.emplace_back(std::move(m.second));
  } else {
    // A table filled by a run with a smaller `max_commits` leads here: rev-list names the commits,
    // and only those without a row are mined.
    auto listed = git::run(repo, args);
    if (!listed) return std::unexpected(Error(listed.error()));
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < listed->size();) {
      auto nl = listed->find('\n', i);
      if (nl == std::string::npos) nl = listed->size();
      ids.push_back(listed->substr(i, nl - i));
      i = nl + 1;
    }
    // `lists` runs parallel to `ids`. With ids A, B, C and only B stored, `missing` is A, C and
    // `missing_at` is 0, 2, which later puts the mined lists back in their slots.
    lists.resize(ids.size());
    std::vector<std::string> missing;
    std::vector<std::size_t> missing_at;
    {
      auto st = conn.prepare("SELECT files FROM cochange_commit WHERE sha = ?1");
      if (!st) return std::unexpected(Error(st.error()));
      for (std::size_t i = 0; i < ids.size(); ++i) {
        st->reset();
        if (auto bound = st->bind(1, std::string_view(ids[i])); !bound) return std::unexpected(Error(bound.error()));
        auto row = st->step();
        if (!row) return std::unexpected(Error(row.error()));
        if (!*row) {
          missing.push_back(ids[i]);
          missing_at.push_back(i);
          continue;
        }
        auto files = st->column_text(0);
        if (!files) return std::unexpected(Error(files.error()));
        lists[i] = split_files(*files);
      }
    }
    if (!missing.empty()) {
      auto mined = mine_commits(repo, missing);
      if (!mined) return std::unexpected(mined.error());
      // A commit git printed nothing for gets an empty list, so that it is stored and not counted
      // as missing next time; lists already there are left alone.
      for (const auto& id : missing) mined->try_emplace(id);
      std::vector<std::pair<const std::string*, const std::vector<std::string>*>> rows;
      rows.reserve(mined->size());
      for (const auto& [id, paths] : *mined) rows.emplace_back(&id, &paths);
      if (auto ok = store(conn, rows); !ok) return std::unexpected(ok.error());
      for (std::size_t k = 0; k < missing.size(); ++k) lists[missing_at[k]] = std::move((*mined)[missing[k]]);
    }
  }

  // Counted over numbered paths, so that a pair's texts are copied once, not once per commit. A
  // list is sorted by bytes, so its earlier path is the pair key's first.
  std::unordered_map<std::string_view, std::uint32_t> number;
  // These views and the keys of `number` point into the strings in `lists`, which must not change
  // until the counts are copied out at the end.
  std::vector<std::string_view> paths;
  std::vector<std::uint32_t> per_file;
  std::unordered_map<std::uint64_t, std::uint32_t> per_pair;
  std::vector<std::uint32_t> at;
  for (const auto& list : lists) {
    // With a limit of 30, a commit of 30 files counts and one of 31 does not. It is left out of
    // the file counts as well as the pairs, so confidence divides by the same set of commits that
    // support is drawn from.
    if (!list || list->empty() || list->size() > limits.max_files) continue;
    at.clear();
    for (const auto& p : *list) {
      // A new path's number is its index in `paths`, and `per_file` grows in step with it.
      auto [it, fresh] = number.try_emplace(p, static_cast<std::uint32_t>(paths.size()));
      if (fresh) {
        paths.push_back(p);
        per_file.push_back(0);
      }
      ++per_file[it->second];
      at.push_back(it->second);
    }
    for (std::size_t i = 0; i < at.size(); ++i) {
      // The upper 32 bits hold the earlier path of the list, which need not have the smaller
      // number: numbers 0, 5, 2 give (0,5), (0,2) and (5,2). As lists are sorted alike, a pair
      // packs to the same key in each commit. A list of 30 paths makes 435 pairs, which is why
      // long lists are costly.
      for (std::size_t j = i + 1; j < at.size(); ++j) ++per_pair[(std::uint64_t{at[i]} << 32) | at[j]];
    }
  }
  counts.file_commits.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) counts.file_commits.emplace(std::string(paths[i]), per_file[i]);
  counts.pair_commits.reserve(per_pair.size());
  for (const auto& [key, n] : per_pair) {
    counts.pair_commits.emplace(std::pair{std::string(paths[key >> 32]), std::string(paths[key & 0xffffffffu])}, n);
  }
  return counts;
}

}  // namespace calvorine_index::cochange
