/*
 * Starts agent programs on pseudo-terminals and keeps them by key in two maps, one for running
 * sessions and one for those on standby, each with its own mutex. Every program gets a detached
 * reader thread that stores its output, emits it as events and tells the hooks about waits and the
 * end. The reader does not touch the maps, so an ended session stays listed until a call takes it
 * out. The generation given at spawn lets a late end be matched to its own session. A reader keeps
 * the hooks it was started with, so they have to be set before the spawn.
 */
#include "agent/session/session_manager.h"

#include <pwd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "agent/session/failed_output.h"
#include "agent/session/fence.h"
#include "agent/cloud_review.h"
#include "agent/read_only.h"
#include "data_dir/data_paths.h"
#include "discovery/discovery.h"
#include "git/names.h"
#include "git/worktree.h"
#include "harness/model_name.h"
#include "process_groups/start_trace.h"

namespace calvorine_machine::agent::session {

using calvorine_core::store::StoreError;
namespace json = calvorine_core::json;

namespace {

// The account's own entry wins over SHELL, which holds whatever this process was started with; an
// empty shell field counts as none.
std::string login_shell() {
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell && *pw->pw_shell) return pw->pw_shell;
  if (const char* s = std::getenv("SHELL"); s && *s) return s;
  return "/bin/sh";
}

std::string path_text(const std::filesystem::path& p) { return git::lossy_utf8(p.native()); }

// A cut at the cap may fall inside a character: its stray bytes read as replacement characters.
std::string readable(std::string_view kept) {
  return valid_utf8(kept) ? std::string(kept) : git::lossy_utf8(kept);
}

// What the detached reader needs, owned or shared, so that it can run on after the session has
// left the maps. The exception is `harness`, a plain pointer whose driver must outlive the thread.
struct ReaderArgs {
  std::string key;
  UniqueFd reader;
  std::shared_ptr<Session::Output> output;
  std::shared_ptr<host::Host> host;
  std::string output_event;
  std::string exit_event;
  const AgentDriver* harness;
  std::uint64_t generation;
  std::shared_ptr<ExitHook> hook;
  std::shared_ptr<ScreenHook> screen;
  // Only a resumed conversation can turn out to be lost; a fresh start skips that check at the
  // end.
  bool resume;
  std::shared_ptr<PtyChild> child;
};

// The kernel closes a dying program's terminal a moment before its end can be reaped, so the end
// is waited for briefly; a program that closed its terminal and lives on stays unknown.
std::optional<PtyExit> settled(PtyChild& child) {
  // 200 tries 10 ms apart make about two seconds; after that the exit is unknown, which
  // ended_reason words as a plain end.
  for (int i = 0; i < 200; ++i) {
    if (auto exit = child.try_wait()) return exit;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// How much of the output before a chunk is read again with it: a question drawn across two reads.
constexpr std::size_t kScreenOverlap = 2048;

// Searches the new chunk together with the bytes kept from before it and tells the screen hook
// when a wait shows. `seen` belongs to the reader thread and carries the overlap from one call to
// the next.
void watch_screen(const ReaderArgs& a, std::string& seen, std::string_view chunk) {
  if (!a.screen || !*a.screen) return;
  seen.append(chunk);
  if (seen.size() > kScreenOverlap + chunk.size()) seen.erase(0, seen.size() - kScreenOverlap - chunk.size());
  auto wait = screen_wait(seen, a.harness->harness_id());
  if (!wait) {
    // With 2048 bytes kept and a chunk of 5000, 7048 bytes were searched; the first 5000 go and
    // the last 2048 stay for the next read.
    if (seen.size() > kScreenOverlap) seen.erase(0, seen.size() - kScreenOverlap);
    return;
  }
  // Read once: a question the person answers later is not found again in what came before.
  seen.clear();
  (*a.screen)(a.key, wait);
}

// The reader thread's body: it reads until the terminal ends, settles the reason, keeps a failed
// program's last lines, then tells the screen hook, the pages and the exit hook, in that order,
// and reaps the child last. No lock is held while the hooks run, so they can call back into the
// manager.
void read_terminal(ReaderArgs a) {
  std::string pending;
  std::string seen;
  char buf[8192];
  std::string reason;
  for (;;) {
    ssize_t n = ::read(a.reader.get(), buf, sizeof buf);
    if (n < 0) {
      int err = errno;
      // Nothing to read yet is not an end; the pause keeps the loop from spinning.
      if (err == EAGAIN || err == ETIMEDOUT) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (err == EINTR) continue;
      // Once the program and everything holding its terminal are gone, the controlling side
      // reports EIO: that is the end of the output, not a broken terminal.
      if (err == EIO) {
        reason = "process exited";
        break;
      }
      reason = "terminal disconnected: " + std::string(std::strerror(err));
      break;
    }
    if (n == 0) {
      reason = "process exited";
      break;
    }
    calvorine_machine::process::trace_start_once(a.key, "first bytes read from the terminal");
    pending.append(buf, static_cast<std::size_t>(n));
    // Only whole characters go on. When a read stops after two bytes of a three-byte character,
    // those two stay in `pending` and the next read completes them.
    const std::size_t ready = complete_utf8_prefix(pending);
    if (ready == 0) continue;
    const std::string_view complete = std::string_view(pending).substr(0, ready);
    std::string chunk;
    // Bytes that are not UTF-8 are replaced here, before the buffer, the screen check and the
    // event see the text.
    if (!valid_utf8(complete)) {
      chunk = git::lossy_utf8(complete);
      pending.erase(0, ready);
    } else if (ready == pending.size()) {
      // The usual case, moved to spare a copy; the clear is needed because a moved-from string may
      // hold anything.
      chunk = std::move(pending);
      pending.clear();
    } else {
      chunk.assign(complete);
      pending.erase(0, ready);
    }
    {
      // Stored before it is emitted, so a page that answers the event by fetching the buffer
      // already finds this chunk in it.
      std::lock_guard lock(a.output->mutex);
      a.output->bytes.append(chunk);
    }
    // Has to run before the chunk is moved into the event's payload.
    watch_screen(a, seen, chunk);
    // Members built in place: a braced list would copy the chunk once more.
    json::Object payload;
    payload.reserve(2);
    payload.emplace_back("data", json::Value(std::move(chunk)));
    payload.emplace_back("taskId", json::Value(a.key));
    a.host->emit(a.output_event, json::Value::object(std::move(payload)));
    calvorine_machine::process::trace_start_once(a.key, "first output handed to the pages");
  }
  // A read error keeps its own reason; only a regular end is looked into further.
  if (reason == "process exited") {
    bool lost = false;
    if (a.resume) {
      std::string text;
      {
        // The text is copied out under the mutex and judged by the driver after the lock is
        // released.
        std::lock_guard lock(a.output->mutex);
        text = readable(a.output->bytes.view());
      }
      lost = a.harness->resume_lost(text);
    }
    // A program this side ended (a stop, a close) reports a plain end, whatever signal ended it.
    if (lost) reason = "conversation not found";
    else if (!a.child->was_killed()) reason = ended_reason(settled(*a.child));
  }
  // A program that failed says why in what it drew last (a start that could not reach its
  // service, say); kept for whoever tells of the end, which is told next.
  if (ended_in_error(reason)) {
    std::string text;
    {
      std::lock_guard lock(a.output->mutex);
      text = readable(a.output->bytes.view());
    }
    // Read at the terminal's size as it ended: the page may have resized it.
    winsize ws{};
    // A failed query or a zero row or column count means the size is unknown, and the last lines
    // are then taken without one.
    const bool sized = ::ioctl(a.reader.get(), TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0;
    keep_failed_output(a.key, sized ? last_lines(text, kFailedLines, ws.ws_row, ws.ws_col) : last_lines(text, kFailedLines));
  }
  // A program that ended waits for nobody.
  if (a.screen && *a.screen) (*a.screen)(a.key, std::nullopt);
  // The generation goes with the event and the hook alike, so a receiver can tell this end from
  // that of a later program under the same key.
  a.host->emit(a.exit_event,
               json::Value::object({{"taskId", a.key}, {"reason", reason}, {"generation", a.generation}}));
  if (a.hook && *a.hook) (*a.hook)(a.key, reason, a.generation);
  // Reaps the program so that a session dropped without a kill leaves no zombie behind.
  a.reader.reset();
  // Comes after everything is told, since it blocks for as long as a program that closed its
  // terminal lives on.
  a.child->wait();
}

// The check comes before the cast to unsigned, which would turn an id of -1 into 4294967295.
std::optional<std::uint32_t> pid_of(const Session& s) {
  if (!s.child || s.child->pid() <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(s.child->pid());
}

}  // namespace

// The opening words matter, as ended_in_error goes by them. Status 2 gives "process exited with
// status 2" and signal 9 gives "process ended by signal 9 (SIGKILL)"; status 0 and an unknown exit
// both give "process exited".
std::string ended_reason(const std::optional<PtyExit>& exit) {
  if (exit && exit->signal) {
    // The name comes without its SIG prefix, and as null for a number the C library does not know.
    const char* name = ::sigabbrev_np(*exit->signal);
    return "process ended by signal " + std::to_string(*exit->signal) + " (" +
           (name != nullptr ? "SIG" + std::string(name) : std::string("unknown")) + ")";
  }
  if (exit && exit->exit_code && *exit->exit_code != 0) {
    return "process exited with status " + std::to_string(*exit->exit_code);
  }
  return "process exited";
}

// Matches the wordings ended_reason builds, so the two must change together. A terminal error or a
// lost conversation does not count as the program's failure.
bool ended_in_error(std::string_view reason) {
  return reason.starts_with("process exited with status ") || reason.starts_with("process ended by signal ");
}

namespace {

// Keys of every manager share the store: they are ids of tasks, runs and sessions, never alike.
struct FailedOutputs {
  std::mutex mutex;  // guards by_key
  // Lines stay here until take_last_lines removes them or the key is started again.
  std::map<std::string, std::string> by_key;
};

FailedOutputs& failed_outputs() {
  // Built on first use; the language lets only one thread do that, even when several arrive at
  // once.
  static FailedOutputs store;
  return store;
}

}  // namespace

// Empty lines remove the entry, so an older failure is not told as the newest one;
// forget_failed_output relies on this.
void keep_failed_output(const std::string& key, std::string lines) {
  auto& store = failed_outputs();
  std::lock_guard lock(store.mutex);
  if (lines.empty()) store.by_key.erase(key);
  else store.by_key[key] = std::move(lines);
}

void forget_failed_output(const std::string& key) { keep_failed_output(key, {}); }

// Hands the lines out once: a second call for the same key gets an empty string, as does a key
// that kept none.
std::string take_last_lines(const std::string& key) {
  auto& store = failed_outputs();
  std::lock_guard lock(store.mutex);
  const auto it = store.by_key.find(key);
  if (it == store.by_key.end()) return {};
  std::string lines = std::move(it->second);
  store.by_key.erase(it);
  return lines;
}

// The wait after the kill means the program has been reaped when this returns. It can block: for a
// program that ignores the hang-up, the kill alone pauses four times 50 ms, so 200 ms.
void end_program(Session& session) {
  if (!session.child) return;
  session.child->kill();
  session.child->wait();
}

SessionManager::SessionManager() : SessionManager("session://output", "session://exit") {}

SessionManager::SessionManager(std::string output_event, std::string exit_event)
    : output_event_(std::move(output_event)), exit_event_(std::move(exit_event)) {}

std::unique_ptr<SessionManager> SessionManager::with_events(std::string output_event, std::string exit_event) {
  return std::make_unique<SessionManager>(std::move(output_event), std::move(exit_event));
}

// Kills nothing: dropping the sessions closes their descriptors, while a reader thread still holds
// its own descriptor and the child. Where the programs must end, kill_all has to come first.
SessionManager::~SessionManager() = default;

// Puts a new shared hook in place and leaves the old one unchanged, since readers already running
// still hold it and go on calling it.
void SessionManager::set_exit_hook(ExitHook hook) {
  std::lock_guard lock(hook_mutex_);
  exit_hook_ = std::make_shared<ExitHook>(std::move(hook));
}

// Running readers keep the hook they were started with here too, but send_input takes the newest
// one on each call.
void SessionManager::set_screen_hook(ScreenHook hook) {
  std::lock_guard lock(hook_mutex_);
  screen_hook_ = std::make_shared<ScreenHook>(std::move(hook));
}

// Order matters: refusals come first, then the key's standby session is ended, the terminal
// opened, the command built and started, the session registered, and only then the reader started.
// A failure before registration leaves no new session, but the standby one is gone by then.
calvorine_core::store::Result<void> SessionManager::spawn(std::shared_ptr<host::Host> host, SessionLaunch launch) {
  const AgentDriver& harness = *launch.harness;
  calvorine_machine::process::trace_start(launch.key, "session spawn began");
  if (auto refusal = cloud_review::refusal_in(launch.cwd)) return std::unexpected(StoreError::other(*refusal));
  if (auto refusal = harness::model_refusal(launch.model.value_or(""))) return std::unexpected(StoreError::other(*refusal));
  // The lock is released again when this check returns, so two spawns of one key can both pass it;
  // the swap into the map further down settles that.
  if (is_running(launch.key)) return std::unexpected(StoreError::other("a session is already running for task " + launch.key));
  close_standby(launch.key);

  // 40 rows by 120 columns hold until resize is called.
  auto opened = Pty::open(40, 120);
  if (!opened) return std::unexpected(StoreError::other("openpty failed: " + opened.error()));
  // From here an early return closes both sides through their owners.
  auto [pty, subordinate] = std::move(*opened);

  auto program = harness.cli_path();
  if (!program) {
    return std::unexpected(StoreError::other("the `" + harness.cli_name() + "` CLI was not found. " + harness.install_hint()));
  }
  harness.prepare();

  SessionSpec spec;
  spec.session_id = launch.session_id;
  spec.resume = launch.resume;
  spec.fork_from = launch.fork_from;
  spec.prompt = launch.prompt;
  spec.model = launch.model;
  spec.effort = launch.effort;
  spec.add_dirs.assign(launch.add_dirs.begin(), launch.add_dirs.end());
  // A program that fences writes to the folders it is given must still be able to commit in a
  // linked worktree, whose index and objects live in the repository's git folder; a read-only
  // session is not given that folder.
  const auto commit_folders = launch.read_only ? std::vector<std::vector<std::string>>{}
                                               : std::vector<std::vector<std::string>>{{path_text(launch.cwd)}, launch.add_dirs};
  for (const auto& folder : commit_folders) {
    for (const auto& dir : folder) {
      for (const auto& needed : git::commit_dirs(dir)) {
        const std::string text = path_text(needed);
        // A path already listed is skipped, so worktrees that share a git folder name it once.
        if (std::find(spec.add_dirs.begin(), spec.add_dirs.end(), text) == spec.add_dirs.end()) spec.add_dirs.push_back(text);
      }
    }
  }
  // Kept apart from add_dirs, because the fence below makes everything in add_dirs writable.
  spec.extra_dirs.assign(launch.read_only_dirs.begin(), launch.read_only_dirs.end());
  spec.mcp = McpAccess{launch.mcp_url, launch.mcp_token};
  spec.plan_mode = launch.plan;
  spec.skip_approvals = launch.run.skip_approvals;
  spec.ignore_project_settings = launch.run.ignore_project_settings;
  spec.read_only = launch.read_only;
  // The arguments come from the finished spec, so its folders must be complete by here.
  std::vector<std::string> args = harness.interactive_argv(spec);
  EnvPairs added = harness.spawn_env(spec.mcp, launch.run);

  PtyCommand command;
  // The places closed to writing: the run's read-only repositories, then those of deny_writes not
  // yet listed. When both are empty there is no fence and the program is started directly.
  std::vector<std::string> denied = launch.run.read_only_repos;
  for (const auto& place : launch.deny_writes) {
    if (std::find(denied.begin(), denied.end(), place) == denied.end()) denied.push_back(place);
  }
  if (!denied.empty()) {
    FenceAsk ask{denied, launch.keep_writable, launch.cwd, launch.add_dirs, {}, launch.run.repositories};
    // Taken from the spec and not from the launch, as the spec's list also holds the git folders a
    // commit needs.
    for (const auto& dir : spec.add_dirs) ask.writable.push_back(path_text(dir));
    if (launch.run.home) ask.writable.push_back(path_text(*launch.run.home));
    auto fence = fence_prefix(ask);
    // Without its fence the program is not started. The fence's own error is passed on when
    // read-only repositories asked for it; for deny_writes alone the fixed text is given.
    if (!fence) {
      if (!launch.run.read_only_repos.empty()) return std::unexpected(fence.error());
      return std::unexpected(StoreError::other(std::string(kNoWriteFence)));
    }
    // The fence becomes the program that is started: its own arguments come first, then the
    // agent's path, and the agent's arguments are added after this branch.
    command.program = fence->front();
    command.args.assign(fence->begin() + 1, fence->end());
    command.args.push_back(path_text(*program));
  } else {
    command.program = path_text(*program);
  }
  command.cwd = path_text(launch.cwd);
  // Pty::spawn lets later pairs win, so the order is a ranking: the login shell's variables can
  // replace SHELL but not TERM or COLORTERM, and the driver's pairs replace any of them.
  command.env.emplace_back("SHELL", login_shell());
  for (const auto& pair : discovery::login_shell_env()) command.env.push_back(pair);
  command.env.emplace_back("TERM", "xterm-256color");
  command.env.emplace_back("COLORTERM", "truecolor");
  for (auto& pair : added) command.env.push_back(std::move(pair));
  for (auto& a : args) command.args.push_back(std::move(a));

  calvorine_machine::process::trace_start(launch.key, "forking");
  // The subordinate side is given away for good. A copy kept open here would hold the terminal
  // open after the program's end, and the reader would not see EIO.
  auto pid = Pty::spawn(command, std::move(subordinate));
  calvorine_machine::process::trace_start(launch.key, "program exec'd");
  if (!pid) return std::unexpected(StoreError::other("failed to spawn " + harness.cli_name() + ": " + pid.error()));
  // Shared because the session kills it and the reader reaps it, and either may be gone before the
  // other.
  auto child = std::make_shared<PtyChild>(*pid);

  // Reader and writer each get a duplicate, so the reader's stays open when the session is dropped
  // and its descriptors close.
  auto reader = pty.clone_fd();
  if (!reader) {
    // Not registered: closing the terminal takes the program's terminal away; reap it meanwhile.
    std::thread([child] { child->kill(); child->wait(); }).detach();
    return std::unexpected(StoreError::other("clone reader failed: " + reader.error()));
  }
  auto writer = pty.clone_fd();
  if (!writer) {
    // On a thread of its own, so the error is returned without waiting through the kill's pauses.
    std::thread([child] { child->kill(); child->wait(); }).detach();
    return std::unexpected(StoreError::other("take writer failed: " + writer.error()));
  }

  auto session = std::make_unique<Session>();
  session->output = std::make_shared<Session::Output>();
  // The counter is shared by the whole process, so the same key started again gets a new number,
  // and a forget that names the old one leaves the new session alone.
  session->generation = next_generation().fetch_add(1);
  // The id is known now only for a resumed conversation or a driver that lets the caller choose
  // it; otherwise it stays empty until assign_session_id fills it in.
  session->session_id = launch.resume || harness.caller_chosen_session_id() ? launch.session_id : std::string();
  session->cwd = launch.cwd;
  session->read_only = SpawnedReadOnly{launch.read_only_dirs, launch.run.read_only_repos, harness.native_sandbox()};
  session->started_at = now_ms();
  session->reviews_own_approvals = harness.reviews_own_approvals(spec);
  session->writer = std::move(*writer);
  session->master = std::move(pty);
  session->child = child;

  // The two null hooks are filled in under hook_mutex_ just before the thread starts.
  ReaderArgs args_for_reader{launch.key,   std::move(*reader), session->output, std::move(host), output_event_,
                             exit_event_, &harness,           session->generation, nullptr,      nullptr,
                             launch.resume, child};
  // What an earlier program of this key left is not this one's.
  forget_failed_output(launch.key);
  // A session found under the key is moved out under the lock but ended after it, since ending can
  // block and lookups of running sessions need that mutex. For a new key the slot is empty and
  // this stays null.
  std::unique_ptr<Session> replaced;
  {
    std::lock_guard lock(sessions_mutex_);
    auto& slot = sessions_[launch.key];
    replaced = std::move(slot);
    slot = std::move(session);
  }
  // A session replaced at the moment of insertion is ended, not left running unseen.
  if (replaced) end_program(*replaced);
  {
    std::lock_guard lock(hook_mutex_);
    args_for_reader.hook = exit_hook_;
    args_for_reader.screen = screen_hook_;
  }
  // Started only once the session is in the map, so that even a program that ends at once has an
  // entry its exit hook can find.
  std::thread(read_terminal, std::move(args_for_reader)).detach();
  calvorine_machine::process::trace_start(launch.key, "terminal reader started");
  return {};
}

bool SessionManager::is_running(const std::string& key) const {
  std::lock_guard lock(sessions_mutex_);
  return sessions_.contains(key);
}

bool SessionManager::is_on_standby(const std::string& key) const {
  std::lock_guard lock(standby_mutex_);
  return standby_.contains(key);
}

// Without a generation any running session of the key will do; given 5, only the session numbered
// 5 matches, which tells a late word about an earlier program apart.
bool SessionManager::is_current(const std::string& key, std::optional<std::uint64_t> generation) const {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(key);
  if (it == sessions_.end()) return false;
  return !generation || it->second->generation == *generation;
}

std::optional<std::uint32_t> SessionManager::pid(const std::string& key) const {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(key);
  if (it == sessions_.end()) return std::nullopt;
  return pid_of(*it->second);
}

// Gives copies, as the session may be gone once the lock is released. The id is empty while the
// program's own is not known yet.
std::optional<std::pair<std::string, std::filesystem::path>> SessionManager::live(const std::string& key) const {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(key);
  if (it == sessions_.end()) return std::nullopt;
  return std::pair(it->second->session_id, it->second->cwd);
}

std::optional<std::pair<std::string, std::filesystem::path>> SessionManager::standby_session(const std::string& key) const {
  std::lock_guard lock(standby_mutex_);
  auto it = standby_.find(key);
  if (it == standby_.end()) return std::nullopt;
  return std::pair(it->second->session_id, it->second->cwd);
}

// The record made at spawn, for running sessions only; one on standby gives none.
std::optional<SpawnedReadOnly> SessionManager::spawned_read_only(const std::string& key) const {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(key);
  if (it == sessions_.end()) return std::nullopt;
  return it->second->read_only;
}

bool SessionManager::reviews_own_approvals(const std::string& key) const {
  {
    std::lock_guard lock(sessions_mutex_);
    if (auto it = sessions_.find(key); it != sessions_.end()) return it->second->reviews_own_approvals;
  }
  std::lock_guard lock(standby_mutex_);
  if (auto it = standby_.find(key); it != standby_.end()) return it->second->reviews_own_approvals;
  return false;
}

// Running sessions only, without those on standby; an empty session id is reported as none.
std::vector<LiveRun> SessionManager::list() const {
  std::lock_guard lock(sessions_mutex_);
  std::vector<LiveRun> out;
  for (const auto& [key, s] : sessions_) {
    LiveRun run{key, "pty", std::nullopt, pid_of(*s), s->started_at};
    if (!s->session_id.empty()) run.session_id = s->session_id;
    out.push_back(std::move(run));
  }
  return out;
}

// Does nothing when the key is not running, and that includes a session on standby.
void SessionManager::assign_session_id(const std::string& key, const std::string& session_id) {
  std::lock_guard lock(sessions_mutex_);
  if (auto it = sessions_.find(key); it != sessions_.end()) it->second->session_id = session_id;
}

// The output's mutex is taken while a map's lock is held. The reader takes the output's mutex
// alone, so the two cannot wait for each other.
std::string SessionManager::buffered_output(const std::string& key) const {
  auto decode = [](const Session& s) {
    std::lock_guard lock(s.output->mutex);
    return readable(s.output->bytes.view());
  };
  {
    std::lock_guard lock(sessions_mutex_);
    if (auto it = sessions_.find(key); it != sessions_.end()) return decode(*it->second);
  }
  std::lock_guard lock(standby_mutex_);
  if (auto it = standby_.find(key); it != standby_.end()) return decode(*it->second);
  return {};
}

// Writes under the map's lock, so the session cannot be removed and its descriptor closed halfway.
// Other calls that need that map wait until the program has taken all the input.
calvorine_core::store::Result<void> SessionManager::send_input(const std::string& key, std::string_view bytes) {
  auto write = [&](const Session& s) -> calvorine_core::store::Result<void> {
    std::lock_guard lock(*s.input_mutex);
    auto done = write_all(s.writer.get(), bytes);
    if (!done) return std::unexpected(StoreError::io(std::error_code(done.error(), std::generic_category())));
    return {};
  };
  auto written = [&]() -> calvorine_core::store::Result<void> {
    {
      std::lock_guard lock(sessions_mutex_);
      if (auto it = sessions_.find(key); it != sessions_.end()) return write(*it->second);
    }
    {
      std::lock_guard lock(standby_mutex_);
      if (auto it = standby_.find(key); it != standby_.end()) return write(*it->second);
    }
    return std::unexpected(StoreError::other("no running session for " + key));
  }();
  // What the page's terminal sends by itself is written like any input but ends no wait: a focus
  // report alone returns here, while one followed by the letter y goes on to the hook.
  if (!written || !answers_the_screen(bytes)) return written;
  // The person answered in the terminal: what it showed no longer waits for them.
  std::shared_ptr<ScreenHook> screen;
  {
    std::lock_guard lock(hook_mutex_);
    // The pointer is copied so that the hook is called with no lock held.
    screen = screen_hook_;
  }
  if (screen && *screen) (*screen)(key, std::nullopt);
  return written;
}

// The one place that holds both map locks at once, running before standby; other code that nests
// them has to keep this order. An unknown key is not an error.
calvorine_core::store::Result<void> SessionManager::resize(const std::string& key, std::uint16_t rows, std::uint16_t cols) {
  std::lock_guard live_lock(sessions_mutex_);
  std::lock_guard standby_lock(standby_mutex_);
  const Session* s = nullptr;
  if (auto it = sessions_.find(key); it != sessions_.end()) s = it->second.get();
  else if (auto jt = standby_.find(key); jt != standby_.end()) s = jt->second.get();
  if (!s) return {};
  auto done = s->master.resize(rows, cols);
  if (!done) return std::unexpected(StoreError::other("resize failed: " + done.error()));
  return {};
}

// Moves the session over with its program and reader still going, so output keeps gathering in its
// buffer. The locks are taken one after the other, so for a moment the session is in neither map.
std::optional<std::string> SessionManager::stand_by(const std::string& key) {
  std::unique_ptr<Session> s;
  {
    std::lock_guard lock(sessions_mutex_);
    auto it = sessions_.find(key);
    if (it == sessions_.end()) return std::nullopt;
    s = std::move(it->second);
    sessions_.erase(it);
  }
  std::string id = s->session_id;
  std::unique_ptr<Session> replaced;
  {
    std::lock_guard lock(standby_mutex_);
    auto& slot = standby_[key];
    replaced = std::move(slot);
    slot = std::move(s);
  }
  if (replaced) end_program(*replaced);
  return id;
}

// The way back from stand_by. When another session has started under the key meanwhile, that one
// stays, and the woken one is ended and none returned.
std::optional<std::string> SessionManager::wake(const std::string& key) {
  std::unique_ptr<Session> s;
  {
    std::lock_guard lock(standby_mutex_);
    auto it = standby_.find(key);
    if (it == standby_.end()) return std::nullopt;
    s = std::move(it->second);
    standby_.erase(it);
  }
  // Copied now, because the session may be moved into the map below.
  std::string id = s->session_id;
  {
    std::lock_guard lock(sessions_mutex_);
    if (!sessions_.contains(key)) {
      sessions_.emplace(key, std::move(s));
      return id;
    }
  }
  end_program(*s);
  return std::nullopt;
}

// The entry leaves the map before the program is ended, so the slow part runs without the lock and
// no other call finds a session that is being ended.
bool SessionManager::close_standby(const std::string& key) {
  std::unique_ptr<Session> s;
  {
    std::lock_guard lock(standby_mutex_);
    auto it = standby_.find(key);
    if (it == standby_.end()) return false;
    s = std::move(it->second);
    standby_.erase(it);
  }
  end_program(*s);
  return true;
}

// Drops the entry without a kill; the reader thread still holds the child and reaps it. An entry
// of another generation is left in place.
bool SessionManager::forget_standby(const std::string& key, std::optional<std::uint64_t> generation) {
  std::lock_guard lock(standby_mutex_);
  auto it = standby_.find(key);
  if (it == standby_.end() || (generation && it->second->generation != *generation)) return false;
  standby_.erase(it);
  return true;
}

// Like forget_standby, kills nothing. A late end of generation 4 leaves generation 5 in the map
// and gives none; a removed session whose id was never learned gives an empty string instead.
std::optional<std::string> SessionManager::forget(const std::string& key, std::optional<std::uint64_t> generation) {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(key);
  if (it == sessions_.end() || (generation && it->second->generation != *generation)) return std::nullopt;
  std::string id = it->second->session_id;
  sessions_.erase(it);
  return id;
}

// Ends the standby session as well, but the result speaks only of the running one, so none can
// come back although a program was ended.
std::optional<std::string> SessionManager::kill(const std::string& key) {
  close_standby(key);
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(key);
  if (it == sessions_.end()) return std::nullopt;
  // Done under the lock, unlike in close_standby, so no spawn of this key gets in before the entry
  // is erased. A reader's hook may be waiting for the same lock; that is no deadlock, as
  // end_program waits for the child and not for the reader.
  end_program(*it->second);
  std::string id = it->second->session_id;
  sessions_.erase(it);
  return id;
}

// Ends the programs one after another, so the pauses add up: ten that ignore the hang-up take at
// least 2 seconds. Standby programs are ended too but are missing from the result.
std::vector<std::pair<std::string, std::string>> SessionManager::kill_all() {
  {
    std::lock_guard lock(standby_mutex_);
    for (auto& [key, s] : standby_) end_program(*s);
    standby_.clear();
  }
  std::vector<std::pair<std::string, std::string>> ended;
  std::lock_guard lock(sessions_mutex_);
  for (auto& [key, s] : sessions_) {
    end_program(*s);
    ended.emplace_back(key, s->session_id);
  }
  sessions_.clear();
  return ended;
}

}  // namespace calvorine_machine::agent::session
