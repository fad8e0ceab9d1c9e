#include "editor/watch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "editor/git.h"
#include "git/names.h"
#include "git/runner.h"
#include "json/value.h"
#include "util/text.h"

namespace calvorine_machine::editor::watch {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kQuiet = std::chrono::milliseconds(150);
constexpr auto kLongest = std::chrono::seconds(1);
// While a batch is open, events are left to gather this long after each read: waking for every
// event of a burst costs the writer as much as the watcher. Far below the quiet time, and a
// burst's events of that long stay well within the kernel's queue.
constexpr auto kGather = std::chrono::milliseconds(5);
constexpr uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                 IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

struct Pending {
  std::set<std::string> paths;  // byte order, each once
  bool git = false;
  bool rescan = false;
};

// The rest of `path` below `base`, component by component; none when `path` is not inside it.
std::optional<fs::path> watch_rest_below(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *b) return std::nullopt;
  }
  fs::path rest;
  for (; p != path.end(); ++p) {
    if (!p->empty()) rest /= *p;
  }
  return rest;
}

std::string watch_error_text(int err) {
  // The kernel's limit on watched folders reads "No space left on device", which misleads.
  if (err == ENOSPC) return "the system's limit on watched folders is reached (fs.inotify.max_user_watches)";
  return std::strerror(err);
}

StoreError could_not_watch(int err) { return StoreError::other("could not watch the files: " + watch_error_text(err)); }

}  // namespace

struct Watcher::State {
  std::string id;
  std::vector<Root> roots;
  std::vector<Watched> watched;
  std::shared_ptr<host::Host> host;
  int inotify = -1;
  int wake = -1;  // an eventfd: written once to end the thread
  std::unordered_map<int, fs::path> folders;  // watch descriptor -> the folder it watches
  std::thread thread;

  ~State() {
    if (inotify >= 0) ::close(inotify);
    if (wake >= 0) ::close(wake);
  }

  // Watches one folder; its descriptor now names `dir` (a moved folder keeps its descriptor).
  bool add_folder(const fs::path& dir, int& err) {
    const int wd = ::inotify_add_watch(inotify, dir.c_str(), kFolderMask);
    if (wd < 0) {
      err = errno;
      return false;
    }
    folders[wd] = dir;
    return true;
  }

  // Watches `dir` and every folder below it; files found below are added to `found` (absolute).
  // Inside a ".git" only its own entries matter, so it is watched without its subfolders; a
  // nested repository's ".git" is not watched at all. Symbolic links are not followed.
  bool add_tree(const fs::path& dir, bool top, std::vector<fs::path>* found, int& err) {
    if (!add_folder(dir, err)) return false;
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    bool ok = true;
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const auto& entry = *it;
      std::error_code sec;
      const bool is_dir = entry.is_directory(sec) && !entry.is_symlink(sec);
      if (!is_dir) {
        if (found) found->push_back(entry.path());
        continue;
      }
      if (entry.path().filename() == ".git") {
        it.disable_recursion_pending();
        if (!(top && it.depth() == 0)) continue;
      }
      if (!add_folder(entry.path(), err)) ok = false;
    }
    return ok;
  }

  void mark_all_rescan(std::map<size_t, Pending>& batch) {
    for (size_t i = 0; i < watched.size(); ++i) batch[i].rescan = true;
  }

  // The first root that claims the path takes it, as a git change, a rescan or a file change.
  void claim(std::map<size_t, Pending>& batch, const fs::path& path) {
    for (size_t i = 0; i < watched.size(); ++i) {
      const Watched& w = watched[i];
      bool decided = false;
      for (const auto& g : w.git_dirs) {
        const auto rest = watch_rest_below(path, g);
        if (!rest) continue;
        decided = true;
        if (is_signal(*rest)) {
          batch[i].git = true;
          return;
        }
        break;
      }
      if (decided) continue;
      for (const auto& r : w.roots) {
        const auto rest = watch_rest_below(path, r);
        if (!rest) continue;
        if (rest->empty()) {
          batch[i].rescan = true;
          return;
        }
        if (*rest->begin() == ".git") {
          const fs::path inside = rest->lexically_relative(".git");
          if (is_signal(inside)) {
            batch[i].git = true;
            return;
          }
          break;
        }
        batch[i].paths.insert(slash_path(*rest));
        return;
      }
    }
  }

  // The root a folder belongs to, for a rescan when one of its new folders cannot be watched.
  void rescan_owner(std::map<size_t, Pending>& batch, const fs::path& path) {
    for (size_t i = 0; i < watched.size(); ++i) {
      for (const auto& r : watched[i].roots) {
        if (watch_rest_below(path, r)) {
          batch[i].rescan = true;
          return;
        }
      }
    }
  }

  void absorb(std::map<size_t, Pending>& batch, const inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {
      // Events were lost, folders made meanwhile among them: watch them now and read everything again.
      mark_all_rescan(batch);
      for (const auto& r : roots) {
        int err = 0;
        add_tree(r.path, true, nullptr, err);
      }
      return;
    }
    if (ev.mask & IN_IGNORED) {
      folders.erase(ev.wd);
      return;
    }
    const auto at = folders.find(ev.wd);
    if (at == folders.end()) return;
    const fs::path path = ev.len > 0 && ev.name[0] != '\0' ? at->second / ev.name : at->second;
    claim(batch, path);
    if ((ev.mask & IN_ISDIR) && (ev.mask & (IN_CREATE | IN_MOVED_TO)) && path.filename() != ".git") {
      // A new folder: watched first, then listed, so a file written into it before its watch
      // existed is still reported.
      std::vector<fs::path> found;
      int err = 0;
      if (!add_tree(path, false, &found, err)) rescan_owner(batch, path);
      for (const auto& f : found) claim(batch, f);
    }
  }

  void flush(std::map<size_t, Pending>& batch) {
    for (auto& [index, pending] : batch) {
      std::vector<std::string> paths(pending.paths.begin(), pending.paths.end());
      if (!paths.empty()) paths = drop_ignored(roots[index].path, paths);
      if (paths.empty() && !pending.git && !pending.rescan) continue;
      json::Array list;
      list.reserve(paths.size());
      for (auto& p : paths) list.emplace_back(std::move(p));
      const json::Value changed(json::Object{{"watchId", json::Value(id)},
                                             {"root", json::Value(watched[index].name)},
                                             {"paths", json::Value(std::move(list))},
                                             {"git", json::Value(pending.git)},
                                             {"rescan", json::Value(pending.rescan)}});
      host->emit("editor://changed", changed);
    }
    batch.clear();
  }

  // Reads every event queued now; false when none was there.
  bool drain(std::map<size_t, Pending>& batch) {
    alignas(inotify_event) char buf[64 * 1024];
    bool any = false;
    for (;;) {
      const ssize_t n = ::read(inotify, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return any;
      any = true;
      for (ssize_t off = 0; off < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        absorb(batch, *ev);
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
  }

  void run() {
    const std::string name = ("editor-watch-" + id).substr(0, 15);
    ::pthread_setname_np(::pthread_self(), name.c_str());
    std::map<size_t, Pending> batch;
    bool open = false;
    Clock::time_point started{}, last{};
    for (;;) {
      int timeout = -1;
      if (open) {
        const auto now = Clock::now();
        const auto until = std::min(last + kQuiet, started + kLongest);
        if (now >= until) {
          flush(batch);
          open = false;
          continue;
        }
        timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
      }
      pollfd fds[2] = {{wake, POLLIN, 0}, {inotify, POLLIN, 0}};
      const int ready = ::poll(fds, 2, timeout);
      if (ready < 0 && errno != EINTR) {
        // The descriptor failed: say a rescan is due, once, and end.
        if (open) mark_all_rescan(batch);
        flush(batch);
        return;
      }
      if (fds[0].revents) return;  // stopping: an open batch is dropped unsent
      if (ready > 0 && (fds[1].revents & POLLIN) && drain(batch)) {
        last = Clock::now();
        if (!open) started = last;
        open = true;
        // Only a stop ends the gathering early.
        pollfd stop{wake, POLLIN, 0};
        if (::poll(&stop, 1, static_cast<int>(kGather.count())) > 0) return;
      }
    }
  }
};

Watcher::Watcher(std::unique_ptr<State> state) : state_(std::move(state)) {}

Watcher::~Watcher() {
  if (!state_) return;
  if (state_->thread.joinable()) {
    const uint64_t one = 1;
    while (::write(state_->wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
    state_->thread.join();
  }
}

Result<std::unique_ptr<Watcher>> watch(const std::string& id, const std::vector<Root>& roots,
                                       std::shared_ptr<host::Host> host) {
  auto state = std::make_unique<Watcher::State>();
  state->id = id;
  state->roots = roots;
  state->host = std::move(host);
  state->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state->inotify < 0) return std::unexpected(could_not_watch(errno));
  state->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->wake < 0) return std::unexpected(could_not_watch(errno));

  for (const auto& root : roots) {
    int err = 0;
    if (!state->add_tree(root.path, true, nullptr, err)) return std::unexpected(could_not_watch(err));
    Watched w{root.name, resolved(root.path), {}};
    if (auto dir = git::run(root.path, {"rev-parse", "--absolute-git-dir"})) {
      const fs::path gd = calvorine_core::util::trim(*dir);
      const auto forms = resolved(gd);
      const bool inside = std::ranges::any_of(forms, [&](const fs::path& f) {
        return std::ranges::any_of(w.roots, [&](const fs::path& r) { return watch_rest_below(f, r).has_value(); });
      });
      std::error_code ec;
      if (!inside && fs::is_directory(gd, ec)) {
        if (!state->add_folder(gd, err)) return std::unexpected(could_not_watch(err));
        w.git_dirs = forms;
      }
    }
    state->watched.push_back(std::move(w));
  }
  try {
    auto* raw = state.get();
    state->thread = std::thread([raw] { raw->run(); });
  } catch (const std::system_error& e) {
    return std::unexpected(StoreError::io(e.code()));
  }
  return std::unique_ptr<Watcher>(new Watcher(std::move(state)));
}

namespace {
// The live watches by watch id. A watch lives as long as its entry.
std::mutex watches_mutex;
std::map<std::string, std::unique_ptr<Watcher>>& watches() {
  static std::map<std::string, std::unique_ptr<Watcher>> table;  // guarded by watches_mutex
  return table;
}
}  // namespace

namespace {
// Each watch holds inotify descriptors and a thread; a page asking without end must not use up the
// machine's share of either.
bool full_without(const std::string& id) {
  return watches().size() >= kMaxWatches && !watches().contains(id);
}
StoreError too_many_watches() {
  return StoreError::other("too many editor windows are watching files (" + std::to_string(kMaxWatches) +
                           "); close one and try again");
}
}  // namespace

Result<void> start(const std::string& id, const std::vector<Root>& roots, std::shared_ptr<host::Host> host) {
  {
    std::lock_guard lock(watches_mutex);
    if (full_without(id)) return std::unexpected(too_many_watches());
  }
  auto made = watch(id, roots, std::move(host));
  if (!made) return std::unexpected(made.error());
  std::unique_ptr<Watcher> earlier;  // joined after the lock is let go
  {
    std::lock_guard lock(watches_mutex);
    // Another start may have taken the last place while this one was being set up.
    if (full_without(id)) {
      earlier = std::move(*made);
      return std::unexpected(too_many_watches());
    }
    auto& slot = watches()[id];
    earlier = std::exchange(slot, std::move(*made));
  }
  return {};
}

void stop(const std::string& id) {
  std::unique_ptr<Watcher> removed;
  {
    std::lock_guard lock(watches_mutex);
    auto it = watches().find(id);
    if (it == watches().end()) return;
    removed = std::move(it->second);
    watches().erase(it);
  }
}

std::vector<fs::path> resolved(const fs::path& path) {
  std::vector<fs::path> forms{path};
  std::error_code ec;
  const fs::path canon = fs::canonical(path, ec);
  if (!ec && canon != path) forms.push_back(canon);
  return forms;
}

bool is_signal(const fs::path& rel) {
  auto it = rel.begin();
  if (it == rel.end()) return false;
  const fs::path first = *it;
  if (++it != rel.end()) return false;
  static constexpr std::string_view kSignals[] = {"index", "HEAD", "ORIG_HEAD", "MERGE_HEAD", "REBASE_HEAD"};
  return std::ranges::find(kSignals, first.native()) != std::end(kSignals);
}

std::string slash_path(const fs::path& rel) {
  std::string out;
  for (const auto& part : rel) {
    if (part.empty()) continue;
    if (!out.empty() && out != "/") out += '/';
    out += calvorine_machine::git::lossy_utf8(part.native());
  }
  return out;
}

std::vector<std::string> drop_ignored(const fs::path& root, const std::vector<std::string>& paths) {
  std::string input;
  for (const auto& p : paths) {
    input += p;
    input += '\0';
  }
  // Not the editor's runner: its literal pathspecs make check-ignore refuse every path.
  calvorine_machine::git::GitOptions options;
  options.env = {{"GIT_OPTIONAL_LOCKS", "0"}};
  options.input = std::move(input);
  const auto ran = calvorine_machine::git::git_run(root.string(), {"check-ignore", "-z", "--stdin"}, options);
  // git answers 1 when nothing is ignored; any other failure keeps every path.
  if (!ran || ran->exit_code != 0 || ran->timed_out) return paths;
  std::set<std::string> ignored;
  const std::string text = calvorine_machine::git::lossy_utf8(ran->out);
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\0', from);
    if (end == std::string::npos) end = text.size();
    if (end > from) ignored.insert(text.substr(from, end - from));
    from = end + 1;
  }
  std::vector<std::string> kept;
  kept.reserve(paths.size());
  for (const auto& p : paths) {
    if (!ignored.contains(p)) kept.push_back(p);
  }
  return kept;
}

}  // namespace calvorine_machine::editor::watch
