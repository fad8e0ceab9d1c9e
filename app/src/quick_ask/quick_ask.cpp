/*
 * Puts a reader's short question to the project's agent program and keeps a process-wide table
 * from ask id to session id, so a later question can continue the conversation. A question reads
 * its project from the registry, checks that the program can run, settles and records a session
 * id, and hands the turn to the conversation runner. Replies and session ids come back through
 * callbacks that hold the ask id by value. Forgetting an ask stops its turn and drops its entry.
 */
#include "quick_ask/quick_ask.h"

#include <map>
#include <mutex>

#include "agent/session/conversation.h"
#include "agent/session/harness_driver.h"
#include "authorship/authors.h"
#include "agent_programs/run_config.h"
#include "state/state.h"
#include "domain/event.h"
#include "git/names.h"
#include "harness/harness.h"
#include "harness/preflight.h"
#include "desktop_host/host.h"
#include "lib/app.h"
#include "registry/projects.h"
#include "registry/registry_settings.h"
#include "util/text.h"

namespace calvorine_lib::quick_ask {

namespace harness = calvorine_machine::harness;
namespace json = calvorine_core::json;
namespace session = calvorine_machine::agent::session;
using calvorine_core::store::StoreError;
using commands::CmdResult;

namespace {

// An entry with an empty id and a missing entry mean different things: the first still accepts an
// id reported by the program, the second does not.
struct Threads {
  std::mutex mutex;  // guards sessions
  std::map<std::string, std::string> sessions;
};

Threads& threads() {
  static Threads* t = new Threads();  // lives as long as the process: turns may still report at exit
  return *t;
}

// Used both to start a turn and to stop it, so the two must agree; it is also the field name in
// the reply event.
constexpr const char* kIdKey = "askId";

}  // namespace

// Hands out a copy, since a reference into the map could dangle once the lock is released.
std::optional<std::string> recorded_session(const std::string& ask_id) {
  auto& t = threads();
  std::lock_guard lock(t.mutex);
  auto it = t.sessions.find(ask_id);
  if (it == t.sessions.end()) return std::nullopt;
  return it->second;
}

// Only a first question carries the full instructions; a follow-up relies on the conversation for
// them. With about "the parser", a blank context and the question "why?", a follow-up reads "Still
// about the parser.", then "why?", then the reminder of the length limit.
std::string quick_ask_prompt(const std::string& repo, const std::string& about, const std::string& context,
                             const std::string& question, bool first) {
  const std::string asked = calvorine_core::util::trim(question);
  const std::string around = calvorine_core::util::trim(context);
  const std::string about_block = around.empty() ? "Still about " + about + "." : "About " + about + ":\n" + around;
  if (!first) return about_block + "\n\n" + asked + "\n\n(As before: at most three short sentences.)";
  return "A reader of the Code Map of the repo `" + repo +
         "` asks one quick question about what they have selected. Your answer is shown in a small popover where "
         "they are looking: at most three short sentences, pointing at `path:line`, no headings or lists. Read the "
         "code before you say it; the map's context below is from the code index, which can be wrong. Change "
         "nothing.\n\n" +
         about_block + "\n\nThe question: " + asked;
}

CmdResult<void> quick_ask(App& app, commands::AppState& state, std::string project_id, std::string repo,
                          std::string ask_id, std::string about, std::string context, std::string question) {
  if (calvorine_core::util::trim(question).empty()) {
    return std::unexpected(StoreError::other("ask something about the map"));
  }
  // Both values are copied out in one registry pass, so the lock is not held during the slower
  // work on the program below.
  auto read = state.with_registry([&](store::Registry& reg) -> CmdResult<std::pair<store::registry::Project,
                                                                                    std::optional<std::string>>> {
    auto project = CV_TRY(store::registry::get_project(reg, project_id));
    auto program = CV_TRY(store::registry::get_agent_harness(reg, project_id));
    return std::pair{std::move(project), std::move(program)};
  });
  if (!read) return std::unexpected(std::move(read).error());
  const std::string dir = CV_TRY(calvorine_machine::authorship::repo_dir(read->first.repo_paths, repo));
  // The project's own setting decides the program; none set means the default one.
  const harness::Harness& h = harness::resolve_harness(std::nullopt, std::nullopt, read->second);
  // Configuration and preflight come before the table is touched, so a failure in either leaves
  // the ask's earlier session as it was.
  auto run = CV_TRY(commands::run_config_choosing(state, project_id, h, nullptr, std::nullopt));
  CV_TRY_VOID(harness::preflight(h, run));

  std::optional<std::string> known = recorded_session(ask_id);
  // A recorded id is not enough: it may still be empty, or the program may no longer have that
  // session. Either way a new conversation starts under the same ask id.
  const bool resume = known && !known->empty() && h.session_exists(*known);
  // Three outcomes: the known id when resuming, a fresh one when the program lets the caller
  // choose, otherwise empty until the program reports its own.
  std::string session_id;
  if (resume) session_id = *known;
  else if (h.capabilities().caller_chosen_session_id) session_id = calvorine_core::domain::Event::new_id();
  {
    // Must happen before the turn starts, because the session callback below only updates an
    // existing entry; an id reported earlier would be dropped. It also replaces an id that can no
    // longer be resumed.
    auto& t = threads();
    std::lock_guard lock(t.mutex);
    t.sessions.insert_or_assign(ask_id, session_id);
  }

  harness::ConversationSpec spec;
  spec.session_id = session_id;
  // Depends on resuming, not on whether the ask id is new, so a restarted conversation gets the
  // full instructions again.
  spec.prompt = quick_ask_prompt(repo, about, context, question, !resume);
  if (auto quick = h.quick_model()) spec.model = std::string(*quick);
  spec.resume = resume;

  auto host = host::of(app);
  session::TurnChannel channel;
  channel.id = ask_id;
  channel.id_key = kIdKey;
  channel.output_event = "quick-ask://output";
  channel.status_event = "quick-ask://status";
  channel.done_event = "quick-ask://done";
  // Takes its own copy of the host, which is moved into the call at the end.
  channel.on_reply = [host, ask_id](session::TurnReply reply) -> std::optional<std::string> {
    host->emit("quick-ask://reply", json::Value::object({{kIdKey, json::Value(ask_id)},
                                                         {"text", json::Value(std::move(reply.text))},
                                                         {"stopped", json::Value(reply.stopped)}}));
    return std::nullopt;
  };
  // May run after quick_ask has returned, hence the ask id held by value. The latest report
  // replaces the recorded id.
  channel.on_session_id = [ask_id](std::string reported) {
    auto& t = threads();
    std::lock_guard lock(t.mutex);
    // An ask forgotten meanwhile stays forgotten.
    if (auto it = t.sessions.find(ask_id); it != t.sessions.end()) it->second = std::move(reported);
  };
  return session::run_conversation_turn(std::move(host), session::driver_for(h.id()),
                                        calvorine_machine::git::lossy_utf8(dir), std::move(spec), run,
                                        std::move(channel));
}

// The turn is stopped before the mutex is taken, since its session callback takes the same one. A
// report arriving after the erase finds no entry and is ignored.
void quick_ask_forget(const std::string& ask_id) {
  (void)session::stop_conversation_turn(kIdKey, ask_id);
  auto& t = threads();
  std::lock_guard lock(t.mutex);
  t.sessions.erase(ask_id);
}

CmdResult<void> quick_ask_command(App& app, std::string project_id, std::string repo, std::string ask_id,
                                  std::string about, std::string context, std::string question) {
  return quick_ask(app, app.state(), std::move(project_id), std::move(repo), std::move(ask_id), std::move(about),
                   std::move(context), std::move(question));
}

// The application handle goes unused because the table belongs to the process.
CmdResult<void> quick_ask_forget_command(App&, std::string ask_id) {
  quick_ask_forget(ask_id);
  return {};
}

}  // namespace calvorine_lib::quick_ask
