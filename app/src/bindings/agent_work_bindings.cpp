/*
 * Carries out the application's commands on live agents: reading, feeding and resizing task
 * sessions, listing and stopping agent work, and deciding a waiting circuit step. The snapshot and
 * stop commands build a new agents::Sources from the application state on each call; it is a set
 * of pointers and callbacks into live objects, not a copy of their data. Failures come back as the
 * Answer's error, some of them reworded to say what failed.
 */
#include "bindings/agent_work_bindings.h"

#include "agent_programs/harness_info.h"
#include "agents/reconciler.h"

#include "state/state.h"
#include "git/names.h"
#include "harness/harness.h"
#include "harness/preflight.h"
#include "tool_server/tool_state.h"
#include "lib/replica.h"
#include "proposal/proposal.h"
#include "shell/invocation.h"
#include "runner/circuit_runner.h"
#include "session_commands/session_work.h"
#include "store/events.h"

namespace calvorine_lib::agent_work_bindings {

namespace json = calvorine_core::json;
namespace harness = calvorine_machine::harness;
using calvorine_core::store::StoreError;

namespace {

// The transcript source of each driver, made once: the drivers live as long as the process.
const agents::TranscriptDriver& transcripts_of(harness::HarnessId id) {
  // The first call builds all three, and C++ makes that initialization thread-safe. Being static,
  // they keep their addresses, which view_of relies on when it stores a bare pointer in the view.
  static const agents::HarnessTranscripts claude(harness::driver(harness::HarnessId::Claude));
  static const agents::HarnessTranscripts codex(harness::driver(harness::HarnessId::Codex));
  static const agents::HarnessTranscripts pi(harness::driver(harness::HarnessId::Pi));
  // With no default, a compiler that checks enum switches can point out a HarnessId added without
  // a case; such an id would otherwise end up with claude's transcripts.
  switch (id) {
    case harness::HarnessId::Codex: return codex;
    case harness::HarnessId::Pi: return pi;
    case harness::HarnessId::Claude: break;
  }
  return claude;
}

agents::HarnessView view_of(harness::HarnessId id) {
  return agents::HarnessView{std::string(harness::to_string(id)), id == harness::HarnessId::Claude, &transcripts_of(id)};
}

}  // namespace

agents::Sources agents_sources(commands::AppState& state) {
  agents::Sources s;
  // The callbacks below each keep their own copy of this handle, while task_sessions, headless and
  // fleet are stored as bare addresses, so a Sources must not outlive the objects behind them.
  auto mcp = state.mcp();
  s.session_harness = [mcp](const std::string& task_id) { return view_of(mcp->session_harness_id(task_id)); };
  s.harness_named = [](const std::string& id) { return view_of(harness::named(id).id()); };
  // Chat, review and question runs are always claude's.
  s.claude = view_of(harness::HarnessId::Claude);
  s.task_sessions = &state.task_sessions();
  s.headless = &state.headless();
  s.fleet = &mcp->fleet();
  s.project_of = [mcp](calvorine_machine::mcp::SessionKind kind, const std::string& subject) {
    return mcp->project_of(kind, subject);
  };
  s.is_waiting = [mcp](const std::string& task_id) { return mcp->is_waiting(task_id); };
  s.waiting_why = [mcp](const std::string& task_id)
      -> std::optional<std::pair<std::string, std::optional<std::string>>> {
    // The outer optional tells whether the task has a waiting mark at all, the inner one whether
    // that mark has a detail.
    auto mark = mcp->waiting_mark(task_id);
    if (!mark) return std::nullopt;
    return std::pair(std::move(mark->reason), std::move(mark->detail));
  };
  s.revoke_token = [mcp](const std::string& token) { mcp->revoke_token(token); };
  return s;
}

void spawn_reconciler(App& app) {
  // The reconciler gets a maker instead of a finished Sources, so each call yields a current one.
  // The lambda borrows app, which must stay alive for as long as the reconciler may call it.
  agents::spawn_reconciler([&app] { return agents_sources(app.state()); });
}

void stop_reconciler() { agents::stop_reconciler(); }

Answer<std::string> session_output(App& app, std::string task_id) {
  // Session output is raw bytes and may not be valid UTF-8, so the returned text need not match
  // the buffer byte for byte.
  return calvorine_machine::git::lossy_utf8(app.state().task_sessions().buffered_output(task_id));
}

Answer<void> session_input(App& app, std::string task_id, std::string data) {
  auto sent = app.state().task_sessions().send_input(task_id, data);
  // Only an Io failure is rewrapped, and it loses its kind on the way: callers see `other` with a
  // prefixed message. Success and the remaining errors pass through as they are.
  if (!sent && sent.error().kind() == StoreError::Kind::Io) return std::unexpected(StoreError::other("io error: " + sent.error().display()));
  return sent;
}

Answer<void> session_resize(App& app, std::string task_id, std::uint16_t rows, std::uint16_t cols) {
  auto resized = session_commands::session_resize(app.state(), task_id, rows, cols);
  if (!resized) return std::unexpected(StoreError::other("resize failed: " + resized.error().display()));
  return {};
}

Answer<agents::AgentsSnapshot> agents_snapshot(App& app) { return agents::agents_snapshot(agents_sources(app.state())); }

Answer<bool> agents_stop_ask(App& app, std::string task_id) {
  return agents::agents_stop_ask(agents_sources(app.state()), task_id);
}

Answer<void> agents_stop_background(App& app, std::string kind, std::string subject, std::string work_id) {
  return agents::agents_stop_background(agents_sources(app.state()), kind, subject, work_id);
}

Answer<void> agents_stop_sub_agent(App& app, std::string kind, std::string subject, std::string agent_id) {
  return agents::agents_stop_sub_agent(agents_sources(app.state()), kind, subject, agent_id);
}

Answer<std::vector<commands::HarnessInfo>> list_harnesses(App&) { return commands::list_harnesses(); }

Answer<std::vector<store::circuits::StoredCircuit>> list_circuits(App& app, std::string project_id) {
  return app.state().with_registry([&](store::Registry& reg) { return store::circuits::list(reg, project_id); });
}

Answer<calvorine_core::domain::Task> resolve_circuit_step(App& app, std::string project_id, std::string task_id,
                                                          std::string step_run_id, bool approved,
                                                          std::optional<calvorine_machine::git::MergeStrategy> strategy,
                                                          std::optional<calvorine_core::json::Value> review) {
  // Both the waiting decision and the review are checked before stop_agent_session or
  // complete_step is called, so a refused answer neither closes a conversation nor completes the
  // step.
  auto& state = app.state();
  auto task = state.with_ledger(project_id, [&](calvorine_core::store::sqlite::Connection& c) {
    return calvorine_core::store::events::get_task(c, task_id);
  });
  if (!task) return std::unexpected(std::move(task).error());
  CV_TRY_VOID(session_commands::ensure_run_driver(state, project_id, *task));
  // A task without a run and a run without this waiting decision end in the same refusal.
  const auto pending = task->run ? task->run->pending_decision(step_run_id) : std::nullopt;
  if (!pending) {
    return std::unexpected(
        StoreError::other("that step isn't waiting for a decision \u2014 it may have already been answered"));
  }
  std::optional<calvorine_core::proposal::Review> item_review;
  // An absent review and a JSON null both count as no review; anything else must parse, or the
  // command is refused as having an invalid argument.
  if (review && !review->is_null()) {
    auto read = calvorine_core::proposal::Review::from_value(*review);
    if (!read) return std::unexpected(StoreError::other(shell::invalid_args_text("resolve_circuit_step", "review", read.error())));
    item_review = std::move(*read);
  }
  std::optional<calvorine_core::proposal::Proposal> shown;
  if (pending->proposal) shown = calvorine_core::proposal::Proposal::from_output(*pending->proposal);
  auto answered = calvorine_core::proposal::answer_output(approved, shown, item_review);
  if (!answered) return std::unexpected(StoreError::other(std::move(answered).error()));
  // An approval lets the run go on to land the work. A conversation the person resumed while the
  // run waited is not the run's agent step, and left running it would make the merge refuse as if
  // the agent still worked: approving closes it, and the timeline says so.
  if (approved && task->run->running_step_of_kind("agent_session") == nullptr &&
      state.task_sessions().is_running(task_id)) {
    // This comes before complete_step because the approval is what lets the run continue; if
    // closing fails, the function returns without having answered the step.
    CV_TRY_VOID(calvorine_machine::circuit::runner::stop_agent_session(*replica::of(app), project_id, task_id,
                                                                       "closed because the work was approved"));
  }
  json::Object output = std::move(answered->as_object());
  // The strategy matters only for an approval: a rejection sent with one completes the step
  // without a mergeStrategy entry.
  if (approved && strategy) output.emplace_back("mergeStrategy", json::Value(std::string(calvorine_machine::git::to_string(*strategy))));
  CV_TRY_VOID(calvorine_machine::circuit::runner::complete_step(replica::of(app), project_id, task_id, step_run_id, approved ? "approved" : "rejected",
                                    json::Value::object(std::move(output))));
  // The task is read again because the copy taken at the start predates the answer.
  return state.with_ledger(project_id, [&](calvorine_core::store::sqlite::Connection& c) {
    return calvorine_core::store::events::get_task(c, task_id);
  });
}

}  // namespace calvorine_lib::agent_work_bindings
