/*
 * Runs one conversation turn of an agent program as a child process and streams its output to the
 * host as events. run_conversation_turn registers the turn in a process-wide map and starts a
 * detached thread, which launches the program, turns its output lines into events and a reply, and
 * reports the end. Stopping works through the map: whoever removes an entry sets its stop flag and
 * kills the child if one is attached, and the turn's thread then notices and reports. The turn
 * number keeps a finished turn from touching the entry of a newer one under the same id.
 */
#include "agent/session/conversation.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include "agent/cloud_review.h"
#include "agent/session/stream_line.h"
#include "discovery/discovery.h"
#include "git/names.h"
#include "harness/model_name.h"
#include "json/source.h"
#include "process_groups/process_group.h"

namespace calvorine_machine::agent::session {

using calvorine_core::store::StoreError;
namespace json = calvorine_core::json;
namespace cp = calvorine_core::process;

namespace {

// An entry is there while its turn can be stopped from outside; its child is null until the
// program has started.
struct LiveTurns {
  std::mutex mutex;  // guards turns
  std::map<std::string, LiveTurn> turns;
};

// Detached turn threads may still reach the map while the process exits, when an ordinary static
// could already be gone.
LiveTurns& live_turns() {
  static LiveTurns* map = new LiveTurns();  // lives as long as the process, never destroyed
  return *map;
}

// live_conversation_turns splits this at the first colon, so `id_key` must not contain one, while
// `id` may.
std::string entry_key(const std::string& id_key, const std::string& id) { return id_key + ":" + id; }

bool blank(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  }
  return true;
}

// Everything the detached thread needs, owned by it except `harness`, a plain pointer: the driver
// has to outlive the turn.
struct TurnArgs {
  std::string program;
  std::string dir;
  std::vector<std::string> args;
  EnvPairs env;
  std::string session_id;
  // The account the host keeps this program's quota readings under.
  std::optional<std::string> quota_account;
  TurnChannel channel;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<host::Host> host;
  const AgentDriver* harness;
  std::uint64_t turn;
};

void emit(const TurnArgs& a, const std::string& event, const char* field, json::Value value) {
  a.host->emit(event, json::Value::object({{a.channel.id_key, a.channel.id}, {field, std::move(value)}}));
}

void emit_done(const TurnArgs& a, bool stopped, const std::optional<std::string>& lost) {
  auto value = json::Value::object({{a.channel.id_key, a.channel.id}, {"stopped", json::Value(stopped)}});
  if (lost) value.set("error", json::Value(*lost));
  a.host->emit(a.channel.done_event, std::move(value));
}

// Ends a turn that was stopped before any output was read: the reply is empty and marked
// interrupted, and the done event still goes out so that listeners do not wait.
void end_stopped(TurnArgs& a) {
  std::optional<std::string> lost;
  if (a.channel.on_reply) lost = a.channel.on_reply(TurnReply{"", true});
  emit_done(a, true, lost);
}

// The body of one turn, from launch to done event. It checks for a stop before the launch, again
// when attaching the child, and once more after the output ends, because a stop can arrive at any
// point.
void turn_thread(TurnArgs a) {
  if (a.stop->load()) {
    end_stopped(a);
    return;
  }
  cp::Command command;
  command.argv.push_back(a.program);
  for (auto& arg : a.args) command.argv.push_back(std::move(arg));
  command.cwd = a.dir;
  for (const auto& pair : discovery::login_shell_env()) command.env.push_back(pair);
  for (auto& pair : a.env) command.env.push_back(std::move(pair));
  command.stdin_mode = cp::Stdin::null;
  // A group of its own lets kill_group end the program together with the helpers it started,
  // without touching this process.
  command.new_group = true;
  auto started = cp::Child::start(command);
  if (!started) {
    // Without this the map would go on listing a turn that no thread serves.
    forget_live_turn(a.channel.id_key, a.channel.id, a.turn);
    emit(a, a.channel.done_event, "stopped", false);
    return;
  }
  auto shared = std::make_shared<SharedChild>(std::move(*started));
  const int out_fd = shared->child.release_stdout();
  // The error output is not shown; it is drained so the program never blocks on it.
  const int err_fd = shared->child.release_stderr();
  // This thread owns the descriptor and closes it. It is detached, as a helper that keeps the
  // error output open must not delay the end of the turn.
  std::thread([err_fd] {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(err_fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
    }
    ::close(err_fd);
  }).detach();

  // A stop during the launch removed the entry while its child was still null, so it had nothing
  // to kill. Finding the entry gone, or held by another turn, means this thread must end the
  // program itself.
  bool registered = false;
  {
    auto& live = live_turns();
    std::lock_guard lock(live.mutex);
    auto it = live.turns.find(entry_key(a.channel.id_key, a.channel.id));
    if (it != live.turns.end() && it->second.turn == a.turn) {
      it->second.child = shared;
      registered = true;
    }
  }
  if (!registered) {
    {
      std::lock_guard lock(shared->mutex);
      calvorine_machine::process::kill_group(static_cast<std::uint32_t>(shared->pid));
      (void)shared->child.signal(SIGKILL);
      (void)shared->child.wait_for(std::chrono::seconds(5));
    }
    ::close(out_fd);
    end_stopped(a);
    return;
  }

  std::string reply;
  std::optional<std::string> last_error;
  std::optional<std::string> reported_id;
  std::optional<std::string> result;
  read_lines(out_fd, [&](std::string_view raw) {
    auto line = trim_ascii(raw);
    if (line.empty()) return;
    auto parsed = json::parse(line);
    if (!parsed) return;
    // Quota readings are taken before the line is interpreted, so a line that yields no stream
    // item can still carry one.
    if (auto id = a.harness->harness_id()) {
      if (auto reading = a.harness->read_quota(*parsed, now_ms())) a.host->record_quota(*id, a.quota_account, *reading);
    }
    auto item = a.harness->parse_stream_line(*parsed);
    if (!item) return;
    switch (item->kind) {
      case StreamItem::Kind::SessionId:
        reported_id = item->text;
        break;
      case StreamItem::Kind::Delta:
        reply += item->text;
        emit(a, a.channel.output_event, "data", item->text);
        break;
      // The event carries the piece as append_block returns it, separator included, so a listener
      // that joins the pieces gets the same text as `reply`.
      case StreamItem::Kind::Message:
        emit(a, a.channel.output_event, "data", append_block(reply, item->text));
        break;
      case StreamItem::Kind::Tool:
        emit(a, a.channel.status_event, "tool", item->text);
        break;
      case StreamItem::Kind::Result:
        result = item->text;
        break;
      case StreamItem::Kind::Error:
        // A program may report one failure several times in a row; only the first is shown.
        if (last_error == item->text) break;
        last_error = item->text;
        emit(a, a.channel.output_event, "data", append_block(reply, "**This turn failed.** " + item->text));
        break;
    }
  });
  ::close(out_fd);
  // Comes before the child is waited for: once it is reaped its process number can be reused, and
  // a stop arriving then must not find it here.
  forget_live_turn(a.channel.id_key, a.channel.id, a.turn);
  {
    // Nothing reaches this handle any more (the entry is gone), so the lock is held to the end.
    std::lock_guard lock(shared->mutex);
    for (;;) {
      // Ends on an error as well as on an exit status; only "still running" sleeps and tries
      // again.
      auto done = shared->child.try_wait();
      if (!done || done->has_value()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  const bool stopped = a.stop->load();
  // A stop that arrives after the final result counts as a completed turn, since the whole answer
  // is already there.
  const bool interrupted = stopped && !result;
  if (reported_id && *reported_id != a.session_id && a.channel.on_session_id) a.channel.on_session_id(*reported_id);
  // The final result replaces the text gathered from the stream, which serves when the program
  // ended without one.
  std::string text = result ? *result : reply;
  std::optional<std::string> lost;
  // An interrupted turn is handed over even when empty, a completed one only when it has visible
  // text. What on_reply returns goes into the done event as its error.
  if ((interrupted || !blank(text)) && a.channel.on_reply) lost = a.channel.on_reply(TurnReply{std::move(text), interrupted});
  emit_done(a, interrupted, lost);
}

}  // namespace

// Gives every turn in this process its own number, which tells two turns under one id apart.
std::atomic<std::uint64_t>& next_turn() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

// Separates blocks by an empty line and returns exactly what was added: with "a" in `reply`, block
// "b" returns "\n\nb" and leaves "a\n\nb". The first block gets no separator.
std::string append_block(std::string& reply, std::string block) {
  std::string piece = reply.empty() ? std::move(block) : "\n\n" + block;
  reply += piece;
  return piece;
}

// Returns once the turn is registered and its thread started. The refusals and the program lookup
// come first, so an error returned here leaves no entry behind and sends no done event; a failure
// to launch shows up only as an event.
calvorine_core::store::Result<void> run_conversation_turn(std::shared_ptr<host::Host> host, const AgentDriver& harness,
                                                          const std::string& dir, ConversationSpec spec,
                                                          const harness::RunConfig& run_config, TurnChannel channel) {
  if (auto refusal = cloud_review::refusal_in(dir)) return std::unexpected(StoreError::other(*refusal));
  if (auto refusal = harness::model_refusal(spec.model.value_or(""))) return std::unexpected(StoreError::other(*refusal));
  auto program = harness.cli_path();
  if (!program) {
    return std::unexpected(StoreError::other("the `" + harness.cli_name() + "` CLI was not found. " + harness.install_hint()));
  }
  harness.prepare();
  auto args = harness.conversation_argv(spec);
  auto env = harness.spawn_env(spec.mcp, run_config);
  const std::uint64_t turn = next_turn().fetch_add(1);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  {
    auto& live = live_turns();
    std::lock_guard lock(live.mutex);
    // Registered before the thread starts, so that a stop right after this call finds the turn and
    // the thread finds its entry. It must also precede the move of `channel` below.
    live.turns.insert_or_assign(entry_key(channel.id_key, channel.id), LiveTurn{spec.mcp.token, stop, turn, now_ms(), nullptr});
  }
  TurnArgs a{git::lossy_utf8(program->native()), dir, std::move(args), std::move(env), spec.session_id,
             run_config.config_name, std::move(channel), stop, std::move(host), &harness, turn};
  std::thread(turn_thread, std::move(a)).detach();
  return {};
}

// Returns the turn's token and whether there was a turn to stop. The done event comes later, from
// the turn's own thread.
std::pair<std::optional<std::string>, bool> stop_conversation_turn(const std::string& id_key, const std::string& id) {
  std::optional<LiveTurn> taken;
  {
    auto& live = live_turns();
    std::lock_guard lock(live.mutex);
    auto it = live.turns.find(entry_key(id_key, id));
    if (it != live.turns.end()) {
      taken = std::move(it->second);
      live.turns.erase(it);
    }
  }
  if (!taken) return {std::nullopt, false};
  // Set before the kill, so that the turn's thread sees the stop when the output ends and does not
  // take it for a normal end.
  taken->stop->exchange(true);
  if (taken->child) {
    // The child's mutex may be held for a while, so the kill waits for it on a thread of its own;
    // the copied pointer keeps the child alive until then.
    std::thread([child = taken->child] {
      std::lock_guard lock(child->mutex);
      calvorine_machine::process::kill_group(static_cast<std::uint32_t>(child->pid));
      (void)child->child.signal(SIGKILL);
    }).detach();
  }
  return {taken->token, true};
}

// Empties the map in one step under the lock, then ends the children with the lock released, so
// that turn threads can finish meanwhile. A turn still launching finds its entry gone and kills
// its own program.
std::vector<std::string> end_all_conversation_turns(std::chrono::milliseconds grace) {
  std::vector<LiveTurn> taken;
  {
    auto& live = live_turns();
    std::lock_guard lock(live.mutex);
    for (auto& [key, turn] : live.turns) taken.push_back(std::move(turn));
    live.turns.clear();
  }
  std::vector<std::string> tokens;
  std::vector<std::shared_ptr<SharedChild>> children;
  for (auto& turn : taken) {
    turn.stop->exchange(true);
    if (turn.token) tokens.push_back(*turn.token);
    if (turn.child) children.push_back(turn.child);
  }
  end_children(children, grace);
  return tokens;
}

std::vector<LiveRun> live_conversation_turns() {
  auto& live = live_turns();
  std::lock_guard lock(live.mutex);
  std::vector<LiveRun> out;
  for (const auto& [key, turn] : live.turns) {
    auto colon = key.find(':');
    if (colon == std::string::npos) continue;
    LiveRun run{key.substr(colon + 1), key.substr(0, colon), std::nullopt, std::nullopt, turn.started_at};
    if (turn.child) {
      // Lock order is the map first, then the child; taking the map's mutex while holding a
      // child's could deadlock with this.
      std::lock_guard child_lock(turn.child->mutex);
      run.pid = static_cast<std::uint32_t>(turn.child->pid);
    }
    out.push_back(std::move(run));
  }
  return out;
}

// Removes the entry only if it still belongs to `turn`; calling it after a stop or a replacement
// does nothing.
void forget_live_turn(const std::string& id_key, const std::string& id, std::uint64_t turn) {
  auto& live = live_turns();
  std::lock_guard lock(live.mutex);
  auto it = live.turns.find(entry_key(id_key, id));
  if (it != live.turns.end() && it->second.turn == turn) live.turns.erase(it);
}

}  // namespace calvorine_machine::agent::session
