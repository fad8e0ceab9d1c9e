/*
 * Gathers the running agent processes, feeds them to the fleet, and reports or stops what the
 * fleet then holds. live_processes builds the list that both reconcile and agents_snapshot hand
 * over; the rows come back through describe, which adds harness, waiting state and costs before
 * write_json renders them. Rows are identified by subject and row kind together. counts reads the
 * fleet as it stands, so a caller who wants current figures reconciles first. Any member of
 * Sources may be unset, and then its rows or details are left out.
 */
#include "agents/agents.h"

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "agent/session/conversation.h"
#include "agents/process_tree.h"
#include "json/codec.h"
#include "json/write.h"

namespace calvorine_lib::agents {

using calvorine_core::store::StoreError;
using calvorine_machine::mcp::SessionKind;

namespace {

std::optional<std::string> project(const Sources& s, SessionKind kind, const std::string& subject) {
  return s.project_of ? s.project_of(kind, subject) : std::nullopt;
}

fleet::LiveProcess from_run(const session::LiveRun& run, fleet::RowKind kind, std::optional<std::string> project_id) {
  return fleet::LiveProcess{fleet::RowKey{run.key, kind}, std::move(project_id), run.session_id, run.pid, run.started_at, std::nullopt};
}

// The headless runs of the given kinds, oldest first, one per key.
std::vector<session::LiveRun> first_per_key(std::vector<session::LiveRun> runs, const std::set<std::string>& kinds) {
  std::erase_if(runs, [&](const session::LiveRun& r) { return !kinds.contains(r.kind); });
  // Sorting comes before the pass below, which keeps the first run of a key: of two runs of one
  // key started at 5 and 9, the one from 5 stays. Equal start times keep the order they were
  // listed in.
  std::stable_sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.started_at < b.started_at; });
  std::vector<session::LiveRun> out;
  std::set<std::string> seen;
  for (auto& r : runs) {
    if (seen.insert(r.key).second) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

std::vector<Labelled> live_processes(const Sources& s) {
  std::vector<Labelled> out;
  if (s.task_sessions) {
    for (const auto& run : s.task_sessions->list()) {
      auto process = from_run(run, fleet::RowKind::Session, project(s, SessionKind::Coding, run.key));
      // Recorded while the tool server still knows the session, so that ended_harness can later
      // name the driver whose transcripts hold the costs.
      if (s.session_harness) process.harness = s.session_harness(run.key).id;
      out.emplace_back(std::move(process), std::nullopt);
    }
  }
  if (s.headless) {
    // All three kinds become RowKind::Review, so an eval and an ai_review on one subject would
    // share a row key. Filtering them in one call leaves a single run for it, the older one.
    for (const auto& run : first_per_key(s.headless->list(), {"eval", "review_eval", "ai_review"})) {
      // An ai_review uses the Eval session kind for its project lookup; the label still carries
      // the run's real kind.
      auto kind = run.kind == "review_eval" ? SessionKind::ReviewEval : SessionKind::Eval;
      out.emplace_back(from_run(run, fleet::RowKind::Review, project(s, kind, run.key)), run.kind);
    }
    for (const auto& run : first_per_key(s.headless->list(), {"ask_question"})) {
      out.emplace_back(from_run(run, fleet::RowKind::Ask, project(s, SessionKind::Full, run.key)), std::nullopt);
    }
  }
  if (s.turns) {
    for (const auto& run : s.turns()) {
      if (run.kind != "sessionId") continue;
      out.emplace_back(from_run(run, fleet::RowKind::Chat, project(s, SessionKind::Chat, run.key)), std::nullopt);
    }
  }
  return out;
}

void reconcile(const Sources& s) {
  if (!s.fleet) return;
  std::vector<fleet::LiveProcess> processes;
  // Labels serve only the snapshot, which joins them back by key, so they are dropped here.
  for (auto& [p, label] : live_processes(s)) processes.push_back(std::move(p));
  s.fleet->reconcile(processes, session::now_ms());
}

std::string Counts::line() const {
  const std::pair<std::uint64_t, const char*> parts[] = {
      {waiting, "waiting on you"}, {quiet, "quiet"}, {working, "working"}, {background, "waiting on background work"}, {idle, "idle"}};
  std::string out;
  for (const auto& [n, label] : parts) {
    // Zero counts are left out: one quiet and three idle rows give "1 quiet · 3 idle".
    if (n == 0) continue;
    if (!out.empty()) out += " \u00b7 ";
    out += std::to_string(n) + " " + label;
  }
  return out.empty() ? "No agents running here" : out;
}

Counts counts(const Sources& s, std::uint64_t now) {
  Counts c;
  if (!s.fleet) return c;
  for (const auto& row : s.fleet->rows()) {
    // Each row lands in exactly one count, and the tests run by precedence: a session that waits
    // for the user is counted as waiting whatever its turn says.
    if (row.key.kind == fleet::RowKind::Session && s.is_waiting && s.is_waiting(row.key.subject)) {
      ++c.waiting;
    } else if (row.turn == fleet::Turn::Idle) {
      ++c.idle;
    } else if (row.turn == fleet::Turn::Background) {
      ++c.background;
    } else {
      // A signal stamped later than `now` gets age 0, as the unsigned subtraction would otherwise
      // wrap to a huge age and make the row quiet. An age of exactly 600000 ms is still working,
      // 600001 is quiet.
      const std::uint64_t age = now > row.last_signal_at ? now - row.last_signal_at : 0;
      if (age <= kQuietAfterMs) ++c.working;
      else ++c.quiet;
    }
  }
  return c;
}

// An unknown text is an error and not a default kind, so a stop command cannot reach a row the
// caller did not name.
calvorine_core::store::Result<fleet::RowKind> row_kind(const std::string& text) {
  if (text == "session") return fleet::RowKind::Session;
  if (text == "chat") return fleet::RowKind::Chat;
  if (text == "review") return fleet::RowKind::Review;
  if (text == "ask") return fleet::RowKind::Ask;
  return std::unexpected(StoreError::other("not an Agents page row kind: " + text));
}

namespace {

HarnessView harness_for(const Sources& s, const fleet::RowKey& key) {
  if (key.kind == fleet::RowKind::Session && s.session_harness) return s.session_harness(key.subject);
  return s.claude;
}

// An ended row's driver: the one it ran with, which the tool server no longer holds.
HarnessView ended_harness(const Sources& s, const fleet::EndedRow& row) {
  if (row.key.kind == fleet::RowKind::Session && row.harness && s.harness_named) return s.harness_named(*row.harness);
  // Without a recorded id, or a way to look it up, an ended row gets the same choice as a live
  // one.
  return harness_for(s, row.key);
}

// The hint is the transcript path a live row may carry. Ended rows pass none, so their costs are
// looked up by session id alone.
SessionCosts costs_of(const HarnessView& h, const std::optional<std::string>& session_id,
                      const std::optional<std::string>& hint) {
  if (!h.transcripts) return {};
  std::optional<std::filesystem::path> hint_path;
  if (hint) hint_path = std::filesystem::path(*hint);
  return costs(*h.transcripts, session_id, hint_path);
}

// `comma` is false just for the first key of an object. The unqualified write_json call finds the
// json overloads through the using declaration and those for the fleet's types through
// argument-dependent lookup.
template <class T>
void field(std::string& out, std::string_view key, const T& value, bool comma = true) {
  using calvorine_core::json::write_json;
  calvorine_core::json::write_key(out, key, comma);
  write_json(out, value);
}

// A non-template is preferred over the template on an equal match, so 64-bit times go through
// write_u64.
void field(std::string& out, std::string_view key, std::uint64_t value, bool comma = true) {
  calvorine_core::json::write_key(out, key, comma);
  calvorine_core::json::write_u64(out, value);
}

// An empty vector still writes its key, with [] as the value.
template <class T>
void list(std::string& out, std::string_view key, const std::vector<T>& items) {
  calvorine_core::json::write_key(out, key, true);
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    write_json(out, items[i]);
  }
  out += ']';
}

}  // namespace

// Reopens the object the fleet's writer has closed: {"a":1} loses its last brace and becomes
// {"a":1,"costUsd":0.5}. This relies on that writer ending with the brace and writing at least one
// key, since the comma is always added.
void write_json(std::string& out, const SubAgentRow& row) {
  std::string sub;
  calvorine_machine::agent::fleet::write_json(sub, row.sub);
  // The sub-agent's own keys inline, then its cost.
  sub.pop_back();
  out += sub;
  field(out, "costUsd", row.cost_usd);
  out += '}';
}

void write_json(std::string& out, const AgentRow& r) {
  out += '{';
  field(out, "kind", r.kind, false);
  field(out, "subject", r.subject);
  field(out, "projectId", r.project_id);
  field(out, "reviewKind", r.review_kind);
  field(out, "harness", r.harness);
  field(out, "reportsSubAgents", r.reports_sub_agents);
  field(out, "startedAt", r.started_at);
  field(out, "turn", r.turn);
  field(out, "waiting", r.waiting);
  // The two keys are left out when they do not apply, and a detail without a reason is not written
  // at all. The other optional fields are written every time.
  if (r.waiting && r.waiting_reason) {
    field(out, "waitingReason", r.waiting_reason);
    if (r.waiting_detail) field(out, "waitingDetail", r.waiting_detail);
  }
  field(out, "lastSignalAt", r.last_signal_at);
  field(out, "tool", r.tool);
  field(out, "toolInFlight", r.tool_in_flight);
  field(out, "costUsd", r.cost_usd);
  list(out, "subAgents", r.sub_agents);
  list(out, "background", r.background);
  field(out, "indexCalls", r.index_calls);
  out += '}';
}

void write_json(std::string& out, const EndedAgent& r) {
  out += '{';
  field(out, "kind", r.kind, false);
  field(out, "subject", r.subject);
  field(out, "projectId", r.project_id);
  field(out, "how", r.how);
  field(out, "startedAt", r.started_at);
  field(out, "endedAt", r.ended_at);
  field(out, "costUsd", r.cost_usd);
  out += '}';
}

void write_json(std::string& out, const AgentsSnapshot& snap) {
  out += '{';
  field(out, "now", snap.now, false);
  field(out, "quietAfterMs", snap.quiet_after_ms);
  list(out, "rows", snap.rows);
  list(out, "ended", snap.ended);
  out += '}';
}

AgentRow describe(const Sources& s, const fleet::LiveRow& row, const std::optional<std::string>& label) {
  const HarnessView h = harness_for(s, row.key);
  const SessionCosts c = costs_of(h, row.session_id, row.transcript);
  AgentRow out;
  out.kind = row.key.kind;
  out.subject = row.key.subject;
  out.project_id = row.project;
  out.review_kind = label;
  out.harness = h.id;
  out.reports_sub_agents = h.reports_sub_agents;
  out.started_at = row.started_at;
  out.turn = row.turn;
  // The kind test matters because an ask row also has a task id as its subject and would otherwise
  // show the waiting state of that task's session.
  out.waiting = row.key.kind == fleet::RowKind::Session && s.is_waiting && s.is_waiting(row.key.subject);
  if (out.waiting && s.waiting_why) {
    // The reason comes from a separate call and may be absent; the row then stays waiting, without
    // a reason.
    if (auto why = s.waiting_why(row.key.subject)) {
      out.waiting_reason = std::move(why->first);
      out.waiting_detail = std::move(why->second);
    }
  }
  // A transcript written after the last signal counts as a sign of life too: a signal at 100 and a
  // file changed at 250 give 250.
  out.last_signal_at = std::max(row.last_signal_at, c.last_modified);
  out.tool = row.tool;
  out.tool_in_flight = row.tool_in_flight;
  out.cost_usd = c.total_usd;
  for (const auto& sub : row.sub_agents) {
    auto it = c.per_sub_agent.find(sub.agent_id);
    // A sub-agent with no entry in the costs is still listed, at 0.
    out.sub_agents.push_back(SubAgentRow{sub, it == c.per_sub_agent.end() ? 0.0 : it->second});
  }
  out.background = row.background;
  out.index_calls = row.index_calls;
  return out;
}

AgentsSnapshot agents_snapshot(const Sources& s) {
  AgentsSnapshot snap;
  auto live = live_processes(s);
  // One clock reading serves the reconcile, the choice of ended rows and the page, so their times
  // agree. Without a fleet the snapshot carries only this time and the quiet limit.
  snap.now = session::now_ms();
  if (!s.fleet) return snap;
  std::vector<fleet::LiveProcess> processes;
  // Fleet rows come back without labels, so these are set aside and joined again afterwards. The
  // subject alone would not do as key, since a task can have a session row and an ask row at once.
  std::map<std::pair<std::string, fleet::RowKind>, std::string> labels;
  for (const auto& [p, label] : live) {
    processes.push_back(p);
    if (label) labels.insert_or_assign(std::pair(p.key.subject, p.key.kind), *label);
  }
  // Must precede both reads below, which would otherwise show the fleet as it was at an earlier
  // reconcile.
  s.fleet->reconcile(processes, snap.now);
  for (const auto& row : s.fleet->rows()) {
    auto it = labels.find(std::pair(row.key.subject, row.key.kind));
    snap.rows.push_back(describe(s, row, it == labels.end() ? std::nullopt : std::optional<std::string>(it->second)));
  }
  std::stable_sort(snap.rows.begin(), snap.rows.end(), [](const AgentRow& a, const AgentRow& b) { return a.started_at < b.started_at; });
  for (const auto& e : s.fleet->recently_ended(snap.now)) {
    const SessionCosts c = costs_of(ended_harness(s, e), e.session_id, std::nullopt);
    snap.ended.push_back(EndedAgent{e.key.kind, e.key.subject, e.project, e.how, e.started_at, e.ended_at, c.total_usd});
  }
  return snap;
}

bool agents_stop_ask(const Sources& s, const std::string& task_id) {
  if (!s.headless) return false;
  const auto runs = s.headless->list();
  const bool listed = std::any_of(runs.begin(), runs.end(), [&](const session::LiveRun& r) {
    return r.key == task_id && r.kind == "ask_question";
  });
  // Noted before the stop, so that the fleet has the reason before the run leaves the list and a
  // reconcile on another thread finds it gone.
  if (listed && s.fleet) s.fleet->note_end(fleet::RowKey{task_id, fleet::RowKind::Ask}, fleet::EndHow::Stopped);
  auto report = s.headless->stop(task_id, "ask_question");
  if (s.revoke_token) {
    for (const auto& token : report.tokens) s.revoke_token(token);
  }
  // The answer rests on what stop really ended, not on the listing: a run that finishes in between
  // gives false.
  return report.count > 0;
}

calvorine_core::store::Result<void> agents_stop_sub_agent(const Sources& s, const std::string& kind,
                                                          const std::string& subject, const std::string& agent_id) {
  auto parsed = row_kind(kind);
  if (!parsed) return std::unexpected(parsed.error());
  // The fleet is handed a message asking the sub-agent to finish, so success means the request was
  // accepted, not that the sub-agent has stopped. A missing fleet gives the same error as a
  // finished sub-agent.
  if (!s.fleet || !s.fleet->stop_sub_agent(fleet::RowKey{subject, *parsed}, agent_id, kSubAgentStopMessage)) {
    return std::unexpected(StoreError::other("That Sub-agent has already finished."));
  }
  return {};
}

calvorine_core::store::Result<void> agents_stop_background(const Sources& s, const std::string& kind,
                                                           const std::string& subject, const std::string& work_id) {
  auto parsed = row_kind(kind);
  if (!parsed) return std::unexpected(parsed.error());
  const fleet::RowKey key{subject, *parsed};
  auto found = s.fleet ? s.fleet->background_work(key, work_id) : std::nullopt;
  if (!found) return std::unexpected(StoreError::other("That work has already finished."));
  const auto& [work, pid] = *found;
  if (!work.stoppable) {
    return std::unexpected(StoreError::other("A scheduled wakeup has no process of its own; it ends when its session does."));
  }
  // The processes are looked for by the row's process id and the command text, so neither can be
  // missing.
  if (!work.command || !pid) {
    return std::unexpected(StoreError::other("The harness did not say which command this is, so there is no process to end."));
  }
  auto pids = process_tree::matching(*pid, *work.command);
  if (!pids) return std::unexpected(pids.error());
  if (pids->empty()) {
    // The entry is cleared although the call fails, so the page stops listing work that is gone
    // while the user learns that nothing was ended.
    s.fleet->forget_background(key, work_id);
    return std::unexpected(StoreError::other("Its process is not running any more."));
  }
  // Runs detached so the command returns without waiting for the processes to end. The thread owns
  // the ids moved into it and uses nothing else from this call, so it may outlive it.
  std::thread([ids = std::move(*pids)] { process_tree::end(ids); }).detach();
  s.fleet->forget_background(key, work_id);
  return {};
}

void note_session_exit(const Sources& s, const std::string& task_id, std::optional<std::uint64_t> generation,
                       const std::string& reason) {
  if (!s.task_sessions || !s.fleet) return;
  // An exit can be reported after the task's session has been started again; the generation check
  // keeps such a late report from ending the new session's row.
  if (!s.task_sessions->is_current(task_id, generation)) return;
  const fleet::RowKey key{task_id, fleet::RowKind::Session};
  fleet::EndHow how = fleet::EndHow::Finished;
  // An exit while the fleet still saw the session working counts as a crash whatever the reason.
  // The rfind from position 0 is a prefix test, so "terminal disconnected: x" matches and "the
  // terminal disconnected" does not. was_working has to be asked before note_end closes the row.
  if (reason.rfind("terminal disconnected", 0) == 0 || s.fleet->was_working(key)) how = fleet::EndHow::Crashed;
  s.fleet->note_end(key, how);
}

bool session_is_idle(const Sources& s, const std::string& task_id) {
  // Without a fleet the answer is false, so a session is called idle only when the fleet says so.
  return s.fleet && s.fleet->is_idle(fleet::RowKey{task_id, fleet::RowKind::Session});
}

}  // namespace calvorine_lib::agents
