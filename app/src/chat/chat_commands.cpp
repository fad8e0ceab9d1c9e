/*
 * Runs the conversational turns of the project chat and of circuit design, and settles the change
 * sets a chat proposes. A project message is stored, combined with notes on what happened since
 * the last turn, and handed to the agent program; the reply arrives later through the turn
 * channel, whose callback stores it and then revokes the turn's token. Resolving a set goes in
 * steps: read it, check it, move checkouts, commit to the ledger, then fire triggers, with the
 * checkout moves undone if the commit fails. The functions in `cmd` take their arguments by value
 * and fetch the state from the app.
 */
#include "chat/chat_commands.h"

#include <filesystem>
#include <iostream>

#include "agent/session/conversation.h"
#include "agent/session/harness_driver.h"
#include "chat/base_moves.h"
#include "chat/change_set_checks.h"
#include "chat/chat_clock.h"
#include "chat/chat_prompt.h"
#include "chat/circuit_chat.h"
#include "tasks/branch.h"
#include "state/common.h"
#include "agent_programs/run_config.h"
#include "state/state.h"
#include "domain/event.h"
#include "domain/payloads/task_fields.h"
#include "free_agent/registry_ops.h"
#include "desktop_host/host.h"
#include "desktop_host/host.h"
#include "store/events_tasks.h"
#include "registry/projects.h"
#include "store/staged.h"
#include "chat_runs/chat_command.h"
#include "triggers/service.h"
#include "util/log.h"
#include "util/text.h"

namespace calvorine_lib::chat {

namespace fs = std::filesystem;
namespace harness = calvorine_machine::harness;
namespace json = calvorine_core::json;
namespace session = calvorine_machine::agent::session;
namespace staged = calvorine_core::store::staged;

namespace {

// Both notes end in a blank line because global_chat_message joins them directly to whatever
// follows, without adding separators.
constexpr std::string_view kStoppedNote =
    "<note>The user STOPPED your previous reply before it finished. Whatever you were in the middle of \u2014 a "
    "sentence, a tool call, a command \u2014 did not complete, and any command you were running was killed. Do not "
    "resume it on your own; answer the message below, and pick the earlier work back up only if the user "
    "asks.</note>\n\n";
constexpr std::string_view kDiscardedNote =
    "<note>The user DISCARDED the changes you previously proposed in this conversation \u2014 none of them were "
    "applied, and any tasks they would have created do not exist. Do not assume they happened; propose them again "
    "only if the user asks.</note>\n\n";

// The time is that of the reply's arrival, not of the question. `stopped` is stored with the
// message, and global_chat_message reads it back on the next message to decide whether to add the
// stopped note.
ChatMessage reply_message(const session::TurnReply& reply) {
  ChatMessage m;
  m.role = "assistant";
  m.text = reply.text;
  m.at = now();
  m.stopped = reply.stopped;
  return m;
}

// A reply that could not be stored cannot be retried from the turn's thread; it is said on the
// log and to the page instead of lost in silence.
std::optional<std::string> kept_or_said(const ChatResult<void>& stored, const std::string& where) {
  if (stored) return std::nullopt;
  const std::string text = "the agent's reply could not be saved in " + where + ": " + stored.error().display();
  calvorine_core::util::warn(text);
  return text;
}

// The two kinds of chat differ mainly in the last flags: a project chat keeps the built-in tools
// and gets bash when the agent program's `chat_git` capability is set, while circuit design passes
// `tools_only` and no bash.
harness::ConversationSpec spec_of(const std::vector<std::string>& add_dirs, const std::string& conversation_id,
                                  const std::string& prompt, const std::optional<std::string>& mcp_url,
                                  const std::optional<std::string>& mcp_token, const std::optional<std::string>& model,
                                  bool tools_only, bool resume, bool chat_git) {
  harness::ConversationSpec spec;
  for (const auto& d : add_dirs) spec.dirs.emplace_back(d);
  spec.session_id = conversation_id;
  spec.prompt = prompt;
  spec.mcp = harness::McpAccess{mcp_url, mcp_token};
  spec.model = model;
  spec.no_builtin_tools = tools_only;
  spec.resume = resume;
  spec.allow_bash = chat_git;
  return spec;
}

// The project chat turn, with `after` run once the reply is stored (the message command revokes
// the turn's token there).
ChatResult<void> project_turn(std::shared_ptr<calvorine_machine::host::Host> host, const harness::Harness& h,
                              const std::string& project_id, const std::string& session_id,
                              const std::string& conversation_id, const std::string& dir,
                              const std::vector<std::string>& add_dirs, const std::string& prompt, bool resume,
                              const std::optional<std::string>& mcp_url, const std::optional<std::string>& mcp_token,
                              const std::optional<std::string>& model, const harness::RunConfig& run,
                              OnSession on_session, std::function<void()> after) {
  auto spec = spec_of(add_dirs, conversation_id, prompt, mcp_url, mcp_token, model, false, resume,
                      h.capabilities().chat_git);
  // The event names and `id_key` go with the session id in `id`; the circuit design turn uses its
  // own set, so the two streams can be told apart.
  session::TurnChannel channel;
  channel.id = session_id;
  channel.id_key = "sessionId";
  channel.output_event = "chat://output";
  channel.status_event = "chat://status";
  channel.done_event = "chat://done";
  // Runs after the caller may have returned, hence the copies. The reply is stored first and
  // `after` follows even when storing failed, so the token is revoked either way. `after` may be
  // empty, and calling an empty std::function would throw.
  channel.on_reply = [project_id, session_id, after](session::TurnReply reply) {
    auto lost = kept_or_said(append_message(project_id, session_id, reply_message(reply)), "chat session " + session_id);
    if (after) after();
    return lost;
  };
  channel.on_session_id = std::move(on_session);
  return session::run_conversation_turn(std::move(host), session::driver_for(h.id()), dir, std::move(spec), run,
                                        std::move(channel));
}

}  // namespace

// Passes no `after`, so nothing here ends the life of `mcp_token`; that stays with whoever
// registered it.
ChatResult<void> run_global_chat_turn(std::shared_ptr<calvorine_machine::host::Host> host, const harness::Harness& h,
                                      const std::string& project_id, const std::string& session_id,
                                      const std::string& conversation_id, const std::string& dir,
                                      const std::vector<std::string>& add_dirs, const std::string& prompt, bool resume,
                                      const std::optional<std::string>& mcp_url,
                                      const std::optional<std::string>& mcp_token,
                                      const std::optional<std::string>& model, const harness::RunConfig& run,
                                      OnSession on_session) {
  return project_turn(std::move(host), h, project_id, session_id, conversation_id, dir, add_dirs, prompt, resume,
                      mcp_url, mcp_token, model, run, std::move(on_session), nullptr);
}

ChatResult<void> run_circuit_design_turn(std::shared_ptr<calvorine_machine::host::Host> host, const harness::Harness& h,
                                         const std::string& circuit_id, const std::string& conversation_id,
                                         const std::string& dir, const std::string& prompt, bool resume,
                                         const std::optional<std::string>& mcp_url,
                                         const std::optional<std::string>& mcp_token,
                                         const std::optional<std::string>& model, OnSession on_session) {
  // There are no further folders to read, and the run configuration passed below is a default one,
  // so project settings play no part in a design turn.
  auto spec = spec_of({}, conversation_id, prompt, mcp_url, mcp_token, model, true, resume, false);
  session::TurnChannel channel;
  channel.id = circuit_id;
  channel.id_key = "circuitId";
  channel.output_event = "circuit://output";
  channel.status_event = "circuit://status";
  channel.done_event = "circuit://done";
  channel.on_reply = [circuit_id](session::TurnReply reply) {
    return kept_or_said(circuit_chat::append_message(circuit_id, reply_message(reply)),
                        "the design chat of circuit " + circuit_id);
  };
  channel.on_session_id = std::move(on_session);
  return session::run_conversation_turn(std::move(host), session::driver_for(h.id()), dir, std::move(spec),
                                        harness::RunConfig{}, std::move(channel));
}

ChatResult<ChatSession> global_chat_message(App& app, AppState& state, const std::string& project_id,
                                            const std::optional<std::string>& session_id, const std::string& message,
                                            const std::optional<ViewContext>& context) {
  auto ctx = CV_TRY(free_agent::project_context(state, project_id));
  const auto& repos = ctx.project.repo_paths;
  // Checked before a session is created or a message stored; it also makes `repos.front()` further
  // down valid.
  if (repos.empty()) return std::unexpected(StoreError::other("this project has no repos to ground a chat session in"));
  const harness::Harness& h = harness::resolve_harness(std::nullopt, ctx.agent_program, std::nullopt);
  auto run = CV_TRY(commands::run_config_choosing(state, project_id, h, nullptr, std::nullopt));

  ChatSession chat;
  bool created = false;
  if (session_id) {
    // An unknown id is an error, not a reason to start a new session, so a message cannot end up
    // in a conversation the user did not choose.
    auto sessions = CV_TRY(list_sessions(project_id));
    auto it = std::find_if(sessions.begin(), sessions.end(), [&](const ChatSession& s) { return s.id == *session_id; });
    if (it == sessions.end()) return std::unexpected(StoreError::other("chat session not found: " + *session_id));
    chat = *it;
  } else {
    chat = CV_TRY(create_session(project_id));
    created = true;
  }
  // Only a conversation the agent program still holds can be resumed; one whose transcript is gone
  // starts afresh, with the standing instructions again.
  const bool resume = !created && chat.title && !chat.claude_session_id.empty() &&
                      h.session_exists(chat.claude_session_id);
  // Yields both a label, stored with the user's message, and a note that goes into the prompt;
  // without a view context both are left out.
  const auto view = context ? current_view_note(state, project_id, ctx.project.key, *context) : std::nullopt;
  // Messages that cannot be read only leave the note out.
  const auto prior = read_messages(project_id, chat.id);
  // Has to be read before the new message is appended, or the last entry would be the user's own
  // message and a stopped reply would go unnoticed.
  const bool stopped = prior && !prior->empty() && prior->back().role == "assistant" && prior->back().stopped;

  ChatMessage mine;
  mine.role = "user";
  mine.text = message;
  mine.at = now();
  if (view) mine.context = view->label;
  // Stored before the turn starts, so the message stays in the transcript even when the agent
  // cannot be started.
  CV_TRY_VOID(append_message(project_id, chat.id, mine));
  // The first message gives the session its title, cut to 80 characters. The title also serves as
  // a sign of an earlier message: `resume` above requires one, and was worked out before this line
  // could set it.
  if (created || !chat.title) {
    auto titled = CV_TRY(set_title(project_id, chat.id, calvorine_core::util::cut_chars(message, 80)));
    if (titled) chat = *titled;
  }

  // The turn runs in the first repository on this machine and may read the others.
  std::string dir;
  std::vector<std::string> add_dirs;
  // With repositories A, B and C of which A is not on this machine, `dir` becomes B and `add_dirs`
  // holds A and C.
  for (const auto& r : repos) {
    std::error_code ec;
    if (dir.empty() && fs::is_directory(r, ec)) dir = r;
    else add_dirs.push_back(r);
  }
  // No repository is a directory here, so all of them went into `add_dirs`. The first becomes the
  // working directory anyway and is taken out of the list so that it is not passed twice.
  if (dir.empty()) {
    dir = repos.front();
    add_dirs.erase(add_dirs.begin());
  }
  const std::string references = chat_references_block(state, project_id, ctx.project.key, repos, message);
  // Reading the discard marks it told, so the agent hears of it once.
  const auto discard = state.with_ledger(
      project_id, [&](staged::Connection& c) { return staged::unacknowledged_discard(c, chat.id); });
  // A ledger error counts as no discard: the note is left out and the message still goes through.
  const bool discarded = discard && discard->has_value();
  // The order is fixed: what happened to the last reply, what happened to the proposals, where the
  // user is looking, what the message refers to. In a resumed turn the message itself comes
  // straight after.
  std::string notes;
  if (stopped) notes += kStoppedNote;
  if (discarded) notes += kDiscardedNote;
  if (view) notes += view->note;
  notes += references;
  // A resumed conversation already holds the standing instructions.
  const std::string prompt =
      resume ? notes + message : global_chat_prompt(ctx.project.key, message, notes, h.capabilities().chat_git);

  const std::string token = calvorine_core::domain::Event::new_id();
  auto mcp = state.mcp();
  // Scoped to the chat session instead of a task, with the session kind Chat, where a question run
  // about a task registers as Full.
  mcp->register_token(token, calvorine_machine::mcp::TaskScope{project_id, chat.id, std::nullopt,
                                                               calvorine_machine::mcp::SessionKind::Chat});
  std::weak_ptr<calvorine_machine::mcp::McpState> weak = mcp;
  const std::string pid = project_id;
  const std::string sid = chat.id;
  // The first callback records the conversation id the agent program reports, which the next
  // message checks with `session_exists` to decide on resuming. Failing to record it does not
  // disturb the turn.
  auto started = project_turn(
      host::of(app), h, project_id, chat.id, chat.claude_session_id, dir, add_dirs, prompt, resume, mcp->url(),
      token, ctx.agent_model, run,
      [pid, sid](std::string conversation) { (void)set_conversation_id(pid, sid, conversation); },
      [weak, token] {
        if (auto m = weak.lock()) m->revoke_token(token);
      });
  // The closure that revokes the token runs only when a reply arrives, so a turn that never
  // started has to give it back here.
  if (!started) {
    mcp->revoke_token(token);
    return std::unexpected(std::move(started).error());
  }
  // Read again: the answer carries the title and conversation the turn's start recorded.
  auto sessions = CV_TRY(list_sessions(project_id));
  // Looked up by id again, because the list was reloaded and the session may have been removed
  // while the turn was starting.
  auto now_held = std::find_if(sessions.begin(), sessions.end(), [&](const ChatSession& s) { return s.id == chat.id; });
  if (now_held == sessions.end()) return std::unexpected(StoreError::other("session disappeared after creation"));
  return std::move(*now_held);
}

ChatResult<void> resolve_chat_change_set(App& app, AppState& state, const std::string& project_id,
                                         const std::string& session_id, const std::string& set_id, bool approved) {
  namespace payload = calvorine_core::domain::payload;
  // One time for every step of the resolution.
  const std::int64_t at = now();
  // Gathered under the ledger lock and used after it is released, since the checks and moves that
  // follow take locks of their own and run git. The lists hold copies of tasks as they stood
  // before the commit.
  struct Pending {
    std::vector<staged::StagedFire> fires;
    std::vector<Finish> finishes;  // tasks the set would finish, park or cancel, in staging order
    std::vector<BaseChange> bases;  // the set's changes of a task's base, in staging order
    std::vector<Rename> renames;   // titles the set changes on tasks the ledger has
  };
  // Filled only on approval; each later use of `project` is guarded by `approved` for that reason.
  std::optional<store::registry::Project> project;
  // Tasks the set creates in a cloud-bound project keep their staged numbers as provisional.
  bool cloud = false;
  if (approved) {
    auto read = state.with_registry([&](store::Registry& reg) -> ChatResult<std::pair<store::registry::Project, bool>> {
      auto p = CV_TRY(store::registry::get_project(reg, project_id));
      auto binding = CV_TRY(store::registry::get_cloud_binding(reg, project_id));
      return std::pair{std::move(p), binding.has_value()};
    });
    if (!read) return std::unexpected(std::move(read).error());
    project = std::move(read->first);
    cloud = read->second;
  }
  auto pending = state.with_ledger(project_id, [&](staged::Connection& c) -> ChatResult<Pending> {
    auto set = CV_TRY(staged::open_set(c, session_id));
    // The caller names the set it means. If that set has been settled or replaced since the page
    // showed it, neither approval nor rejection may fall on a different one.
    if (!set || set->id != set_id) {
      return std::unexpected(StoreError::other("there is no open change set " + set_id + " in this chat session"));
    }
    Pending p;
    // A rejection needs nothing but the check above, so its lists stay empty and the steps below
    // have nothing to do.
    if (!approved) return p;
    p.fires = CV_TRY(staged::fires_in(c, set_id));
    for (const auto& e : CV_TRY(staged::events_in(c, set_id))) {
      // A task the set itself creates has no work to check and no branch yet.
      auto task = calvorine_core::store::events::get_task(c, e.task_id);
      // Comes before the skip of tasks the ledger lacks, so a base change of a new task is still
      // passed on, with no task attached; move_bases leaves such entries alone.
      if (const auto* change = e.payload.get_if<payload::BaseBranchChanged>()) {
        p.bases.push_back(BaseChange{e.task_id, change->base_branch,
                                     task ? std::optional<calvorine_core::domain::Task>(*task) : std::nullopt});
      }
      if (!task) continue;
      if (const auto* moved = e.payload.get_if<payload::StateChanged>(); moved && finishes(moved->state)) {
        p.finishes.push_back(Finish{*task, moved->state});
      }
      // The last use of `task` in the pass, which is why it may be moved from here while the
      // branches above copy it.
      if (const auto* renamed = e.payload.get_if<payload::TitleChanged>()) {
        p.renames.push_back(Rename{std::move(*task), renamed->title});
      }
    }
    return p;
  });
  if (!pending) return std::unexpected(std::move(pending).error());
  // Runs before the first checkout is touched, so a refusal at this point has nothing to undo.
  if (approved) CV_TRY_VOID(check_finishes(state, project->key, pending->finishes));
  // The checkouts move before the ledger says so, and move back when the ledger refuses.
  std::vector<BaseMove> moved;
  // From here until the commit succeeds, the checkouts are ahead of the ledger. Any new step in
  // between that can fail has to call undo_base_moves before it returns.
  if (approved) moved = CV_TRY(move_bases(state, project_id, pending->bases));
  // A branch that exists keeps its name through the rename; git looks, outside the ledger's lock.
  const std::vector<Pin> pins = approved ? pins_before_renames(*project, pending->renames) : std::vector<Pin>{};
  std::vector<std::string> touched;
  auto done = state.with_ledger(project_id, [&](staged::Connection& c) -> ChatResult<void> {
    if (!approved) return staged::discard(c, set_id, at);
    // Pins go in ahead of the commit, in the same ledger call, because `title_seen` is the old
    // title and would no longer match once the set's renames are applied.
    for (const Pin& pin : pins) {
      // A pin that cannot be written leaves the branch to follow the title, as before pins existed.
      (void)commands::pin_if_unchanged(c, pin.task_id, pin.title_seen, pin.branch, at);
    }
    // Gives the ids of the changed tasks, which decide further down whether the sync engine is
    // told at all.
    touched = CV_TRY(staged::commit(c, set_id, cloud, at));
    return {};
  });
  if (!done) {
    // On a rejection `moved` is empty, so this does nothing.
    undo_base_moves(moved);
    return done;
  }
  // Fired only once the commit has gone through, so a refused approval starts nothing. A trigger
  // that fails is logged and the others still go; the committed changes stay and the approval is
  // reported as successful.
  for (const auto& f : pending->fires) {
    auto fired = triggers::fire_by_id(app, state, f.trigger_id, calvorine_machine::trigger::FireCause::Chat,
                                      f.arguments, {}, std::nullopt);
    if (!fired) {
      std::cerr << "chat: could not fire the Trigger \"" << f.trigger_name << "\": " << fired.error().display() << "\n";
      continue;
    }
    // A fire can name a task as its result; that task counts as a local change just like those of
    // the set.
    if (fired->task_id) touched.push_back(*fired->task_id);
  }
  // The ledger's commit observer announces each changed task; the sync engine hears of them once.
  if (!touched.empty()) commands::notify_local_change(project_id);
  // Sent after a rejection as well, since the set is gone from the session in both cases.
  host::of(app)->emit("chat://changes", json::Value::object({{"projectId", project_id}, {"sessionId", session_id}}));
  return {};
}

namespace cmd {

ChatResult<ChatSession> global_chat_clear(App& app, std::string project_id) {
  // A new chat makes the project's chat folder: only for a project the registry has.
  auto known = app.state().with_registry(
      [&](store::Registry& reg) { return store::registry::project_exists(reg, project_id); });
  if (!known) return std::unexpected(std::move(known).error());
  // Separates a registry that could not be read, handled above, from one that answered that the
  // project does not exist.
  if (!*known) return std::unexpected(StoreError::project_not_found(project_id));
  return create_session(project_id);
}

ChatResult<void> resolve_chat_change_set(App& app, std::string project_id, std::string session_id, std::string set_id,
                                         bool approved) {
  return chat::resolve_chat_change_set(app, app.state(), project_id, session_id, set_id, approved);
}

ChatResult<ChatSession> global_chat_message(App& app, std::string project_id, std::optional<std::string> session_id,
                                            std::string message, std::optional<ViewContext> view_context) {
  return chat::global_chat_message(app, app.state(), project_id, session_id, message, view_context);
}

ChatResult<std::optional<commands::ChatChangeSetView>> chat_change_set(App& app, std::string project_id,
                                                                       std::string session_id) {
  return commands::chat_change_set(app.state(), project_id, session_id);
}

// Reports success whatever `stop` finds, so a caller cannot learn from the answer whether the
// command was still running.
ChatResult<void> stop_chat_command(App&, std::string run_id) {
  chat_command::stop(run_id);
  return {};
}

// Reads the stored messages only, so a reply still being written shows up here once its turn has
// ended and on_reply has saved it.
ChatResult<std::vector<ChatMessage>> global_chat_transcript(App&, std::string project_id, std::string session_id) {
  return read_messages(project_id, session_id);
}

ChatResult<std::vector<ChatSession>> global_chat_sessions(App&, std::string project_id) {
  return list_sessions(project_id);
}

}  // namespace cmd

}  // namespace calvorine_lib::chat
