/*
 * Starts an agent program for one prompt without a terminal and follows it to its end.
 * run_headless checks and prepares the start, enters the run in the registry and hands it to a
 * detached thread. That thread starts the program, attaches it to its entry, polls until it ends,
 * removes the entry, emits the done notice and calls the owner back, while two reader threads
 * drain its output and errors. A stop takes the entry out and sets the run's flag, which is how
 * the run thread tells a stop from an ordinary end.
 */
#include "agent/session/headless.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <thread>

#include "agent/cloud_review.h"
#include "agent/session/fence.h"
#include "agent/session/proc_table.h"
#include "agent/session/stream_line.h"
#include "discovery/discovery.h"
#include "domain/event.h"
#include "git/names.h"
#include "git/worktree.h"
#include "harness/model_name.h"
#include "json/source.h"
#include "process_groups/process_group.h"
#include "util/text.h"

namespace calvorine_machine::agent::session {

using calvorine_core::store::StoreError;
namespace json = calvorine_core::json;
namespace cp = calvorine_core::process;

// ---- Registry ---------------------------------------------------------------------------------

std::uint64_t HeadlessRegistry::insert(HeadlessRun run) {
  // The number names one run, where several may share a key and kind; being atomic, the counter
  // needs no lock.
  const std::uint64_t id = next_id_.fetch_add(1);
  std::lock_guard lock(mutex_);
  runs_.emplace(id, std::move(run));
  return id;
}

void HeadlessRegistry::thread_began() {
  std::lock_guard lock(mutex_);
  ++threads_;
}

void HeadlessRegistry::thread_ended() {
  std::lock_guard lock(mutex_);
  if (threads_ > 0) --threads_;
  threads_idle_.notify_all();
}

// True once no run thread is left, false when the limit passes first. The detached reader threads
// are not counted.
bool HeadlessRegistry::wait_for_threads(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return threads_idle_.wait_for(lock, limit, [this] { return threads_ == 0; });
}

// False tells the run thread to end its program itself. The lock leaves no gap: a stop that comes
// first has removed the entry, and one that comes later finds the child in it.
bool HeadlessRegistry::attach(std::uint64_t id, const std::shared_ptr<SharedChild>& child) {
  std::lock_guard lock(mutex_);
  // A run entered as the registry closed ends what it started, as a stopped one does.
  if (closed_) return false;
  auto it = runs_.find(id);
  if (it == runs_.end()) return false;
  it->second.child = child;
  return true;
}

// Does nothing when a stop has already taken the entry out.
void HeadlessRegistry::remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  runs_.erase(id);
}

bool HeadlessRegistry::is_running(const std::string& key, const std::string& kind) const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, run] : runs_) {
    if (run.key == key && run.kind == kind) return true;
  }
  return false;
}

std::vector<LiveRun> HeadlessRegistry::list() const {
  std::lock_guard lock(mutex_);
  std::vector<LiveRun> out;
  for (const auto& [id, run] : runs_) {
    LiveRun live{run.key, run.kind, std::nullopt, std::nullopt, run.started_at};
    // A run whose program is not attached yet is listed without a pid.
    if (run.child) {
      // Taken inside the registry's mutex, so code holding a child's mutex must not call into the
      // registry: the two orders could deadlock.
      std::lock_guard child_lock(run.child->mutex);
      live.pid = static_cast<std::uint32_t>(run.child->pid);
    }
    out.push_back(std::move(live));
  }
  return out;
}

template <class Match>
StopReport HeadlessRegistry::stop_matching(Match match) {
  std::vector<HeadlessRun> victims;
  {
    // Entries leave under the lock and are ended after it is released, so two stops at once never
    // report the same run, and run threads are not held up meanwhile.
    std::lock_guard lock(mutex_);
    for (auto it = runs_.begin(); it != runs_.end();) {
      if (match(it->second)) {
        victims.push_back(std::move(it->second));
        it = runs_.erase(it);
      } else {
        ++it;
      }
    }
  }
  return kill_victims(std::move(victims));
}

StopReport HeadlessRegistry::stop(const std::string& key, const std::string& kind) {
  return stop_matching([&](const HeadlessRun& r) { return r.key == key && r.kind == kind; });
}

// Spares a run of the same key and kind that carries another token. A run without a token never
// matches, as an empty optional equals no string.
StopReport HeadlessRegistry::stop_token(const std::string& key, const std::string& kind, const std::string& token) {
  return stop_matching([&](const HeadlessRun& r) { return r.key == key && r.kind == kind && r.token == token; });
}

StopReport HeadlessRegistry::kill_victims(std::vector<HeadlessRun> victims) {
  StopReport report;
  report.count = victims.size();
  for (auto& run : victims) {
    if (run.token) report.tokens.push_back(*run.token);
    // Set before the kill, since the run thread reads the flag once its program is gone and would
    // otherwise report an ordinary end. A run that has not started its program yet reads it and
    // skips the start.
    run.stop->exchange(true);
    if (run.child) {
      // The grace of the group stop is spent on a thread of its own: stopping returns at once.
      std::thread([child = run.child] {
        // The captured pointer keeps the child record alive after the registry and the run thread
        // drop theirs. The run thread's poll waits while this mutex is held.
        std::lock_guard lock(child->mutex);
        calvorine_machine::process::kill_group(static_cast<std::uint32_t>(child->pid));
        (void)child->child.signal(SIGKILL);
      }).detach();
    }
  }
  return report;
}

StopReport HeadlessRegistry::end_all(std::chrono::milliseconds grace) {
  std::vector<HeadlessRun> victims;
  {
    std::lock_guard lock(mutex_);
    // Set under the same lock that empties the map: a run that enters afterwards is refused by
    // attach and ends its own program.
    closed_ = true;
    for (auto& [id, run] : runs_) victims.push_back(std::move(run));
    runs_.clear();
  }
  StopReport report;
  report.count = victims.size();
  std::vector<std::shared_ptr<SharedChild>> children;
  for (auto& run : victims) {
    if (run.token) report.tokens.push_back(*run.token);
    run.stop->exchange(true);
    if (run.child) children.push_back(run.child);
  }
  // Called without the registry's mutex, so run threads can still remove themselves during the
  // grace.
  end_children(children, grace);
  return report;
}

bool HeadlessRegistry::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

// Blocks for up to the grace, shared by all children, plus up to two seconds for each child that
// outlasts it.
void end_children(const std::vector<std::shared_ptr<SharedChild>>& children, std::chrono::milliseconds grace) {
  if (children.empty()) return;
  // Whether the child is gone; taking its end here is harmless, its run then finds it waited for.
  auto ended = [](SharedChild& c) {
    std::lock_guard lock(c.mutex);
    auto done = c.child.try_wait();
    // A failed wait counts as gone too, so such a child does not use up the grace.
    return !done || done->has_value();
  };
  // Taken before anything ends: an agent's shell tool may start commands in a session of their own,
  // out of the group's reach, and once the agent is gone they belong to init.
  std::multimap<pid_t, pid_t> below;
  // Files each process under its parent, so one lookup gives a pid's direct children.
  for (const ProcEntry& e : read_process_table()) below.emplace(e.parent, e.pid);
  std::vector<pid_t> descendants;
  std::vector<pid_t> todo;
  for (const auto& c : children) todo.push_back(c->pid);
  // Walks down from the children, which are not listed themselves: if child 100 started 200 and
  // 200 started 300, the list gets 200 and 300. The bound ends the walk even on a looping table;
  // it is tested between parents, so the last parent's children may pass it.
  while (!todo.empty() && descendants.size() < 4096) {
    const pid_t at = todo.back();
    todo.pop_back();
    auto [first, last] = below.equal_range(at);
    for (auto it = first; it != last; ++it) {
      descendants.push_back(it->second);
      todo.push_back(it->second);
    }
  }
  // Every child is asked before any is waited for, so they all use the same grace to finish.
  for (const auto& c : children) {
    std::lock_guard lock(c->mutex);
    (void)c->child.signal(SIGTERM);
  }
  std::vector<std::shared_ptr<SharedChild>> left = children;
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    // Tested before the deadline, so even a grace of zero lets go of children that have already
    // ended.
    std::erase_if(left, [&](const std::shared_ptr<SharedChild>& c) { return ended(*c); });
    if (left.empty() || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (const auto& c : left) {
    std::lock_guard lock(c->mutex);
    (void)c->child.signal(SIGKILL);
    (void)c->child.wait_for(std::chrono::seconds(2));
  }
  for (const pid_t p : descendants) {
    // To kill, pid 0 would mean this process's own group, and pid 1 is init; neither may be
    // signalled.
    if (p > 1) (void)::kill(p, SIGKILL);
  }
}

// ---- Cost channel -----------------------------------------------------------------------------

void CostChannel::send(double usd) {
  std::lock_guard lock(mutex_);
  // The first cost stands; later ones are ignored.
  if (!first_) first_ = usd;
  cv_.notify_all();
}

// Frees a waiter at once when the output ended without a cost, instead of after its whole bound.
void CostChannel::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  cv_.notify_all();
}

std::optional<double> CostChannel::receive_for(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  // The condition is tested before sleeping, so a cost sent or a close made earlier is not missed.
  // The cost stays in place, and none is given on a timeout or a close without one.
  cv_.wait_for(lock, bound, [&] { return first_.has_value() || closed_; });
  return first_;
}

// ---- Reading ----------------------------------------------------------------------------------

void read_lines(int fd, const std::function<void(std::string_view)>& on_line) {
  // Holds a line whose end has not been read yet: reads of "ab\nc" and "d\n" deliver "ab", then
  // "cd".
  std::string pending;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file and a read error end the loop alike; an unfinished last line is still delivered
    // below.
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (;;) {
      auto nl = pending.find('\n', start);
      if (nl == std::string::npos) break;
      std::string_view line(pending.data() + start, nl - start);
      // The conversion changes a line only when it is not valid UTF-8, and such a line ends the
      // reading altogether.
      if (git::lossy_utf8(line) != line) return;
      // The view points into the buffer, so the callback must copy what it keeps.
      on_line(line);
      start = nl + 1;
    }
    // Delivered lines are dropped together once the search is over; erasing inside it would
    // invalidate the start position.
    pending.erase(0, start);
  }
  if (!pending.empty() && git::lossy_utf8(pending) == pending) on_line(pending);
}

namespace {

// The key travels as "taskId". Extra members go after the four fixed ones and should not repeat
// their names.
json::Value activity(const std::string& key, const std::string& kind, const char* event, std::string value,
                     json::Object more = {}) {
  json::Object members{{"taskId", key}, {"kind", kind}, {"event", event}, {"value", std::move(value)}};
  for (auto& m : more) members.push_back(std::move(m));
  return json::Value::object(std::move(members));
}

// Keeps the newest bytes of a stream, at most kErrorTail.
struct Tail {
  std::mutex mutex;  // guards text
  std::string text;
  void add(std::string_view bytes) {
    std::lock_guard lock(mutex);
    calvorine_core::util::append_tail(text, bytes, kErrorTail);
  }
  // Copies the text and leaves it in place. Cutting at a byte bound can split a character, so the
  // copy is made valid UTF-8.
  std::string take() {
    std::lock_guard lock(mutex);
    return git::lossy_utf8(text);
  }
};

// Owned or shared by the run thread, since run_headless returns long before it ends. The driver is
// a bare pointer and must outlive the run.
struct RunArgs {
  std::string program;
  std::string dir;
  std::vector<std::string> args;
  EnvPairs env;
  std::string key;
  std::string kind;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<host::Host> host;
  const AgentDriver* harness;
  std::shared_ptr<HeadlessRegistry> registry;
  OnSessionId on_session_id;
  std::uint64_t id;
  OnHeadlessDone on_done;
};

void run_body(RunArgs& a) {
  cp::Command command;
  command.argv.push_back(a.program);
  for (auto& arg : a.args) command.argv.push_back(std::move(arg));
  command.cwd = a.dir;
  // The login shell's environment goes first so that the driver's pairs, added after it, win for
  // the same name.
  for (const auto& pair : discovery::login_shell_env()) command.env.push_back(pair);
  for (auto& pair : a.env) command.env.push_back(std::move(pair));
  command.stdin_mode = cp::Stdin::null;
  // Leading a group of its own, the program can be ended together with what it started in that
  // group, by its pid.
  command.new_group = true;

  // Stays null when no program started, so the end of such a run does not wait for a cost.
  std::shared_ptr<CostChannel> cost;
  auto tail = std::make_shared<Tail>();
  if (!a.stop->load()) {
    auto started = cp::Child::start(command);
    if (!started) {
      // A failed start is told through the error tail, the same way as the program's own error
      // output.
      tail->add(started.error().display());
    } else {
      auto shared = std::make_shared<SharedChild>(std::move(*started));
      cost = std::make_shared<CostChannel>();
      // The reader threads take over both descriptors and close them when done.
      int out_fd = shared->child.release_stdout();
      int err_fd = shared->child.release_stderr();
      stream_headless_activity(a.key, a.kind, a.host, *a.harness, out_fd, cost, std::move(a.on_session_id));
      std::thread([err_fd, tail] {
        char buf[4096];
        for (;;) {
          ssize_t n = ::read(err_fd, buf, sizeof buf);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          tail->add(std::string_view(buf, static_cast<std::size_t>(n)));
        }
        ::close(err_fd);
      }).detach();
      if (a.registry->attach(a.id, shared)) {
        // Polls instead of blocking in a wait, so the child's mutex is free between looks for a
        // stop to signal it. The end is noticed up to about 200 ms late.
        for (;;) {
          {
            std::lock_guard lock(shared->mutex);
            auto done = shared->child.try_wait();
            if (!done || done->has_value()) break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
      } else {
        // Stopped while the program was being started: end what it started here.
        std::lock_guard lock(shared->mutex);
        calvorine_machine::process::kill_group(static_cast<std::uint32_t>(shared->pid));
        (void)shared->child.signal(SIGKILL);
        (void)shared->child.wait_for(std::chrono::seconds(5));
      }
    }
  }
  // Goes before the notice, so a listener that asks is_running on hearing it no longer finds this
  // run.
  a.registry->remove(a.id);
  a.host->emit("session://headless-done",
               json::Value::object({{"taskId", a.key}, {"kind", a.kind}, {"stopped", a.stop->load()}}));
  if (!a.on_done) return;
  HeadlessOutcome outcome;
  // The program can be gone while its last lines are still being read, so the cost gets a bounded
  // time to arrive.
  if (cost) outcome.cost_usd = cost->receive_for(std::chrono::seconds(5));
  outcome.stopped = a.stop->load();
  outcome.error_tail = tail->take();
  a.on_done(std::move(outcome));
}

void run_thread(RunArgs a) {
  run_body(a);
  // What the notices hold goes before the owner may stop waiting; the registry is told last.
  a.on_done = nullptr;
  a.on_session_id = nullptr;
  a.host.reset();
  auto registry = std::move(a.registry);
  registry->thread_ended();
}

}  // namespace

void stream_headless_activity(const std::string& key, const std::string& kind, std::shared_ptr<host::Host> host,
                              const AgentDriver& harness, int stdout_fd, std::shared_ptr<CostChannel> cost,
                              OnSessionId on_session_id) {
  // The driver is captured by reference and must outlive this thread, which runs until the output
  // closes. The lambda is mutable so that the session id callback can be used up.
  std::thread([key, kind, host = std::move(host), &harness, stdout_fd, cost = std::move(cost),
               on_session_id = std::move(on_session_id)]() mutable {
    read_lines(stdout_fd, [&](std::string_view raw) {
      auto line = trim_ascii(raw);
      if (line.empty()) return;
      auto parsed = json::parse(line);
      // Lines that are not JSON are skipped, so plain text among the stream does no harm.
      if (!parsed) return;
      const json::Value& v = *parsed;
      // The cost is read from the raw line, not through the driver: a "result" line with a numeric
      // "total_cost_usd". A program that prints none leaves the owner without a cost.
      if (const auto* type = v.find("type"); type && type->is_string() && type->as_string() == "result") {
        if (const auto* usd = v.find("total_cost_usd"); usd && usd->is_number()) {
          double value = 0;
          // The parser keeps integers apart from fractions, so a cost printed as 2 must be
          // converted as well as one printed as 0.25.
          if (usd->kind() == json::Kind::F64) value = usd->as_f64();
          else if (usd->kind() == json::Kind::U64) value = static_cast<double>(usd->as_u64());
          else value = static_cast<double>(usd->as_i64());
          cost->send(value);
        }
      }
      auto details = harness.parse_tool_details(v);
      for (auto& d : details) {
        if (d.kind == ToolDetail::Kind::Call) {
          host->emit("session://headless-activity",
                     activity(key, kind, "tool_input", d.summary, {{"tool", d.name}, {"toolId", d.id}}));
        } else {
          host->emit("session://headless-activity",
                     activity(key, kind, "tool_output", d.text, {{"toolId", d.id}, {"isError", d.is_error}}));
        }
      }
      auto item = harness.parse_stream_line(v);
      if (!item) return;
      switch (item->kind) {
        case StreamItem::Kind::SessionId:
          if (on_session_id) {
            // Emptied before the call, so the id is told once at most and later id lines are
            // ignored. A moved-from function need not be empty, hence the explicit null.
            auto call = std::move(on_session_id);
            on_session_id = nullptr;
            call(item->text);
          }
          break;
        case StreamItem::Kind::Delta:
        case StreamItem::Kind::Message:
          host->emit("session://headless-activity", activity(key, kind, "text", item->text));
          break;
        case StreamItem::Kind::Tool:
          // Told only when the line gave no details, or the same tool use would show twice.
          if (details.empty()) host->emit("session://headless-activity", activity(key, kind, "tool", item->text));
          break;
        case StreamItem::Kind::Result:
          break;
        case StreamItem::Kind::Error:
          host->emit("session://headless-activity", activity(key, kind, "error", item->text));
          break;
      }
    });
    ::close(stdout_fd);
    // Comes after the last line, so any cost has been sent before the waiter is released.
    cost->close();
  }).detach();
}

// An error returned here means no run was entered and on_done will not be called. After success, a
// program that fails to start is reported through on_done instead.
calvorine_core::store::Result<void> run_headless(std::shared_ptr<host::Host> host, const AgentDriver& harness,
                                                 std::shared_ptr<HeadlessRegistry> registry, const std::string& key,
                                                 const std::string& dir, const std::vector<std::string>& add_dirs,
                                                 const std::string& prompt, const std::optional<std::string>& mcp_url,
                                                 const std::optional<std::string>& mcp_token, const std::string& kind,
                                                 const std::optional<std::string>& model,
                                                 const std::optional<std::string>& effort,
                                                 const harness::RunConfig& run_config, bool allow_web,
                                                 OnHeadlessDone on_done, OnSessionId on_session_id) {
  // Turns down new starts early; a run that slips past as the registry closes is caught by attach.
  if (registry->closed()) return std::unexpected(StoreError::other("the application is exiting"));
  if (auto refusal = cloud_review::refusal_in(dir)) return std::unexpected(StoreError::other(*refusal));
  if (auto refusal = harness::model_refusal(model.value_or(""))) return std::unexpected(StoreError::other(*refusal));
  auto program = harness.cli_path();
  if (!program) {
    return std::unexpected(StoreError::other("the `" + harness.cli_name() + "` CLI was not found. " + harness.install_hint()));
  }
  harness.prepare();

  HeadlessSpec spec;
  // When the program takes an id from its caller, the callback hears it here, on the calling
  // thread and before the start; emptied, it is not called again from the stream. The fence below
  // can still refuse the start after that.
  if (on_session_id && harness.caller_chosen_session_id()) {
    spec.session_id = calvorine_core::domain::Event::new_id();
    auto call = std::move(on_session_id);
    on_session_id = nullptr;
    call(*spec.session_id);
  }
  spec.dirs.assign(add_dirs.begin(), add_dirs.end());
  spec.prompt = prompt;
  spec.model = model;
  spec.effort = effort;
  spec.mcp = McpAccess{mcp_url, mcp_token};
  spec.web = allow_web;
  spec.read_only = kind == "review_eval";
  auto args = harness.headless_argv(spec);
  auto env = harness.spawn_env(McpAccess{mcp_url, mcp_token}, run_config);
  std::string started = git::lossy_utf8(program->native());
  // A run kept out of read-only repositories is fenced as a session is: the program opens files
  // itself, whatever it is told.
  if (!run_config.read_only_repos.empty()) {
    // The empty lists are the exceptions below denied places and the extra writable places; the
    // latter are filled in next.
    FenceAsk ask{run_config.read_only_repos, {}, dir, add_dirs, {}, run_config.repositories};
    // It still commits in a linked worktree, whose index and objects live in the repository's git folder.
    std::vector<std::string> folders = add_dirs;
    folders.insert(folders.begin(), dir);
    for (const auto& folder : folders) {
      for (const auto& needed : git::commit_dirs(folder)) ask.writable.push_back(git::lossy_utf8(needed.native()));
    }
    if (run_config.home) ask.writable.push_back(git::lossy_utf8(run_config.home->native()));
    auto fence = fence_prefix(ask);
    if (!fence) return std::unexpected(fence.error());
    // Puts the fence in front: with fence F x y, program P and argument a, the arguments become P
    // a, then x y P a, and F is what gets started.
    args.insert(args.begin(), started);
    args.insert(args.begin(), fence->begin() + 1, fence->end());
    started = fence->front();
  }

  auto stop = std::make_shared<std::atomic<bool>>(false);
  // Entered before the thread exists, so is_running and a stop see the run as soon as this
  // function returns. It has no child until attach.
  const std::uint64_t id = registry->insert(HeadlessRun{key, kind, mcp_token, stop, now_ms(), nullptr});
  RunArgs a{std::move(started), dir, std::move(args), std::move(env), key, kind, stop, std::move(host),
            &harness, registry, std::move(on_session_id), id, std::move(on_done)};
  // Counted here, not in the new thread, so a waiter cannot see zero between the launch and the
  // thread's first step.
  registry->thread_began();
  std::thread(run_thread, std::move(a)).detach();
  return {};
}

}  // namespace calvorine_machine::agent::session
