#include "git/merge_journal.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "git/runner.h"
#include "git/small_reads.h"
#include "git/status.h"
#include "json/record.h"
#include "data_dir/data_paths.h"
#include "util/log.h"
#include "util/replace_file.h"

namespace calvorine_core::json {
using calvorine_machine::git::MergeUnderWay;
template <>
constexpr auto record<MergeUnderWay> = record_def(
    "MergeUnderWay", field("repo", &MergeUnderWay::repo), field("branch", &MergeUnderWay::branch),
    field("base", &MergeUnderWay::base), field("taskCheckout", &MergeUnderWay::task_checkout),
    field("baseCheckout", &MergeUnderWay::base_checkout), field("phase", &MergeUnderWay::phase),
    field("before", &MergeUnderWay::before), field("tip", &MergeUnderWay::tip),
    field("previous", &MergeUnderWay::previous), field("pid", &MergeUnderWay::pid),
    field("started", &MergeUnderWay::started));
}  // namespace calvorine_core::json

namespace calvorine_machine::git {

CALVORINE_JSON_RECORD_IMPL(MergeUnderWay)

namespace fs = std::filesystem;
namespace json = calvorine_core::json;

namespace {

// Settling runs from start-up and before every merge at once; one at a time keeps two of them from
// aborting the same merge twice.
std::mutex settle_mutex;
std::vector<SettledLanding> landings_settled;  // guarded by settle_mutex
std::atomic<unsigned> merge_notes_made{0};

// How long a checkout where git still runs (the crashed program's last git, finishing alone) is
// waited for before it is left for the next settling.
constexpr auto kBusyWait = std::chrono::seconds(30);

// The process's start time in clock ticks since boot (field 22 of its stat line); 0 when unreadable.
std::uint64_t start_time(std::int64_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string word;
  // Fields 3 to 21 come before the start time.
  for (int i = 3; i <= 21; ++i) rest >> word;
  std::uint64_t ticks = 0;
  rest >> ticks;
  return ticks;
}

bool writer_runs(const MergeUnderWay& m) { return writer_alive(m.pid, m.started); }

std::string canonical_or_same(const std::string& dir) {
  std::error_code ec;
  auto c = fs::canonical(dir, ec);
  return ec ? dir : c.string();
}

// Whether some git process works in one of the folders (this program runs git with -C, which
// makes the folder its working directory).
bool git_runs_in(const std::vector<std::string>& dirs) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    const auto cwd = fs::read_symlink(entry.path() / "cwd", link_ec);
    if (link_ec) continue;
    bool inside = false;
    for (const auto& d : dirs) inside = inside || (!d.empty() && cwd.string() == d);
    if (!inside) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    std::getline(comm, command);
    if (command.starts_with("git")) return true;
  }
  return false;
}

bool wait_for_git(const std::vector<std::string>& dirs) {
  const auto deadline = std::chrono::steady_clock::now() + kBusyWait;
  while (git_runs_in(dirs)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// Lock files a killed git left in its checkout: nobody else holds them once no git runs there.
void drop_stale_locks(const std::string& checkout, const std::string& base) {
  const std::string own = or_empty(git_indexed(checkout, {"rev-parse", "--absolute-git-dir"}));
  const std::string common = or_empty(git_indexed(checkout, {"rev-parse", "--path-format=absolute", "--git-common-dir"}));
  std::error_code ec;
  if (!own.empty()) {
    for (const char* lock : {"index.lock", "HEAD.lock", "ORIG_HEAD.lock", "MERGE_HEAD.lock", "AUTO_MERGE.lock"}) {
      fs::remove(fs::path(own) / lock, ec);
    }
  }
  if (!common.empty() && !base.empty() && valid_ref_name(base)) {
    fs::remove(fs::path(common) / "refs" / "heads" / (base + ".lock"), ec);
  }
}

std::vector<std::string> nul_list(const std::string& raw) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < raw.size()) {
    auto end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    if (end > start) out.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// After a merge killed while it wrote the checkout, the files it touched may differ from the head
// with no MERGE_HEAD to abort: those paths alone go back to the head, and those it added go, so the
// person's own edits elsewhere stay.
void restore_merged_paths(const std::string& checkout, const MergeUnderWay& m) {
  if (m.before.empty() || m.tip.empty()) return;
  const std::string fork = or_empty(git_indexed(checkout, {"merge-base", m.before, m.tip}));
  if (fork.empty()) return;
  auto touched = git_raw(checkout, {"diff", "--name-only", "-z", "--no-renames", fork, m.tip});
  if (!touched) return;
  const auto paths = nul_list(*touched);
  if (paths.empty()) return;
  GitOptions literal;
  literal.env = {{"GIT_LITERAL_PATHSPECS", "1"}};
  auto in_head = git_raw(checkout, {"ls-tree", "-r", "-z", "--name-only", "HEAD", "--"}, literal);
  std::vector<std::string> tracked;
  std::vector<std::string> added;
  if (in_head) {
    const auto head_paths = nul_list(*in_head);
    const std::set<std::string> known(head_paths.begin(), head_paths.end());
    for (const auto& p : paths) (known.contains(p) ? tracked : added).push_back(p);
  }
  if (!tracked.empty()) {
    std::string input;
    for (const auto& p : tracked) input += p + '\0';
    literal.input = input;
    (void)git_run(checkout, {"checkout", "--pathspec-from-file=-", "--pathspec-file-nul", "HEAD"}, literal);
    literal.input.reset();
  }
  const fs::path top(checkout);
  for (const auto& p : added) {
    // git names paths relative to the top and never with "..": still, nothing outside is removed.
    if (p.starts_with('/') || p.find("..") != std::string::npos) continue;
    std::error_code ec;
    (void)git_indexed(checkout, {"rm", "--cached", "--quiet", "--ignore-unmatch", "--", p});
    fs::remove(top / p, ec);
    for (fs::path up = (top / p).parent_path(); up != top && up.string().starts_with(top.string());
         up = up.parent_path()) {
      if (!fs::remove(up, ec)) break;  // not empty
    }
  }
}

bool landed(const std::string& checkout, const MergeUnderWay& m, const std::string& head) {
  if (head == m.tip) return true;
  const std::string first = or_empty(git_indexed(checkout, {"rev-parse", "--verify", "--quiet", head + "^1"}));
  const std::string second = or_empty(git_indexed(checkout, {"rev-parse", "--verify", "--quiet", head + "^2"}));
  return first == m.before && second == m.tip;
}

// One interrupted merge; false when it must wait for a git still running.
bool settle(const MergeUnderWay& m, std::vector<std::string>& done) {
  std::vector<std::string> dirs;
  for (const auto* d : {&m.task_checkout, &m.base_checkout, &m.repo}) {
    if (!d->empty()) dirs.push_back(canonical_or_same(*d));
  }
  if (!wait_for_git(dirs)) {
    done.push_back("the merge of " + m.branch + " into " + m.base + " in " + m.repo +
                   " was cut off while git still runs there; it is settled later");
    return false;
  }
  std::error_code ec;
  // Any git the cut-off program ran may have left its locks, its status checks before the merge
  // as much as the merge itself, in every checkout the merge names.
  if (!m.task_checkout.empty() && fs::exists(m.task_checkout, ec)) drop_stale_locks(m.task_checkout, "");
  for (const auto* d : {&m.repo, &m.base_checkout}) {
    if (!d->empty() && fs::exists(*d, ec)) drop_stale_locks(*d, m.base);
  }
  if (m.phase == "rebasing" && !m.task_checkout.empty() && fs::exists(m.task_checkout, ec)) {
    if (rebase_in_progress(m.task_checkout)) {
      (void)git_indexed(m.task_checkout, {"rebase", "--abort"});
      done.push_back("aborted the cut-off rebase of " + m.branch + " in " + m.task_checkout);
    }
    return true;
  }
  if (m.phase != "merging" || m.base_checkout.empty() || !fs::exists(m.base_checkout, ec)) return true;
  const std::string& b = m.base_checkout;
  const std::string head = or_empty(git_indexed(b, {"rev-parse", "HEAD"}));
  const std::string merge_head = or_empty(git_indexed(b, {"rev-parse", "--verify", "--quiet", "MERGE_HEAD"}));
  if (!merge_head.empty() && merge_head != m.tip) return true;  // the person's own merge
  if (!m.before.empty() && head == m.before) {
    if (!merge_head.empty() || has_uncommitted(b)) {
      (void)git_indexed(b, {"reset", "--merge"});
      if (has_uncommitted(b)) restore_merged_paths(b, m);
      done.push_back("took back the cut-off merge of " + m.branch + " into " + m.base + " in " + b);
    }
  } else if (!head.empty() && landed(b, m, head)) {
    if (!merge_head.empty()) {
      (void)git_indexed(b, {"merge", "--quit"});
      done.push_back("cleared what the landed merge of " + m.branch + " into " + m.base + " left in " + b);
    } else {
      done.push_back("the cut-off merge of " + m.branch + " into " + m.base + " in " + b + " landed");
    }
    std::erase_if(landings_settled, [&](const SettledLanding& l) { return l.repo == m.repo && l.branch == m.branch; });
    landings_settled.push_back({m.repo, m.branch, m.base, head, m.before, head == m.tip});
  }
  if (!m.previous.empty() && m.previous != m.base && current_branch(b) == m.base && !has_uncommitted(b)) {
    if (git_indexed(b, {"checkout", m.previous})) done.push_back("switched " + b + " back to " + m.previous);
  }
  return true;
}

std::string fnv_hex(std::string_view text) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  static const char* digits = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<std::size_t>(i)] = digits[h & 0xf];
  return out;
}

}  // namespace

MergeNote::MergeNote(std::string repo, std::string branch, std::string base) {
  record_.repo = std::move(repo);
  record_.branch = std::move(branch);
  record_.base = std::move(base);
  record_.pid = static_cast<std::int64_t>(::getpid());
  record_.started = start_time(record_.pid);
  auto dir = store::paths::merges_under_way_dir();
  if (!dir) {
    problem_ = dir.error().display();
    return;
  }
  // Two landings into one repository may be under way in one process, each waiting for its lock.
  file_ = *dir / (fnv_hex(record_.repo) + "-" + std::to_string(record_.pid) + "-" +
                  std::to_string(merge_notes_made.fetch_add(1)) + ".json");
}

void MergeNote::note() {
  if (file_.empty()) return;
  if (auto made = calvorine_core::store::paths::ensure_dir(file_.parent_path()); !made) {
    problem_ = made.error().display();
    return;
  }
  if (auto w = calvorine_core::util::replace_file(file_, json::to_text(record_), 0600); !w) {
    problem_ = "could not record the merge under way at " + file_.string() + ": " + w.error().message();
  }
}

MergeNote::~MergeNote() {
  if (file_.empty()) return;
  std::error_code ec;
  fs::remove(file_, ec);
}

std::vector<std::string> settle_interrupted_merges() {
  std::vector<std::string> done;
  auto dir = store::paths::merges_under_way_dir();
  if (!dir) return done;
  std::lock_guard lock(settle_mutex);
  std::error_code ec;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(*dir, ec)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  for (const auto& file : files) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    auto m = json::from_text<MergeUnderWay>(text.str());
    if (!m) {
      // Whole-file replacement rules out a half-written record: this is no record of ours, and
      // nothing can be settled from it.
      done.push_back("removed an unreadable merge record " + file.string());
      fs::remove(file, ec);
      continue;
    }
    if (writer_runs(*m)) continue;
    if (!settle(*m, done)) continue;
    fs::remove(file, ec);
  }
  for (const auto& line : done) calvorine_core::util::log_line("merge: " + line);
  return done;
}

std::uint64_t process_start_time(std::int64_t pid) { return start_time(pid); }

bool writer_alive(std::int64_t pid, std::uint64_t started) {
  if (pid <= 0) return false;
  const std::uint64_t now = start_time(pid);
  return now != 0 && now == started;
}

std::optional<SettledLanding> settled_landing(const std::string& repo, const std::string& branch) {
  std::lock_guard lock(settle_mutex);
  for (const auto& l : landings_settled) {
    if (l.repo == repo && l.branch == branch) return l;
  }
  return std::nullopt;
}

}  // namespace calvorine_machine::git
