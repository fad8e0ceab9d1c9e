#include "reconcile/reconcile.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <mutex>
#include <set>

#include "agent/session/session_manager.h"
#include "circuit_ledger/ledger_ops.h"
#include "state/common.h"
#include "state/state.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "harness/harness.h"
#include "json/record.h"
#include "lib/jobs.h"
#include "lib/replica.h"
#include "runner/circuit_runner.h"
#include "runner/texts.h"
#include "session_commands/cloud_mirror.h"
#include "session_commands/cloud_runs.h"
#include "session_store/transcript_archive.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/paths.h"
#include "registry/registry.h"
#include "registry/registry_settings.h"
#include "registry/shared_settings.h"
#include "wake/wake.h"

namespace calvorine_core::json {
template <>
constexpr auto record<calvorine_lib::commands::ReconcileReport> = [] {
  using R = calvorine_lib::commands::ReconcileReport;
  return record_def("ReconcileReport", field("reconciled", &R::reconciled), field("interrupted", &R::interrupted));
}();
}  // namespace calvorine_core::json

namespace calvorine_lib::commands {

CALVORINE_JSON_RECORD_IMPL(ReconcileReport)

namespace {

namespace cm = calvorine_machine::circuit;
namespace runner = calvorine_machine::circuit::runner;
namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Task;
using calvorine_core::domain::TaskState;

constexpr std::string_view kFinishedWithAgent = "the app closed while this finished task still had an agent running";
constexpr std::string_view kExitedOnClose = "exited on app close";
constexpr std::string_view kNeedsAttention =
    "The agent session ended when the app closed. Resume it or review what it did.";
constexpr std::string_view kAlreadyFinished =
    "this task was already finished when the app reopened, so its circuit was closed";

}  // namespace

calvorine_core::store::Result<std::vector<Task>> tasks_to_reconcile(calvorine_core::store::sqlite::Connection& conn) {
  auto tasks = CV_TRY(events::list_tasks(conn));
  auto subtasks = CV_TRY(events::list_all_subtasks(conn));
  for (auto& t : subtasks) tasks.push_back(std::move(t));
  return tasks;
}

namespace {

bool finished(const Task& task) { return task.state == TaskState::Done || task.state == TaskState::Canceled; }

cm::Result<void> append_all(cm::Replica& replica, const std::string& project_id, const std::string& task_id,
                            const std::vector<calvorine_core::domain::EventPayload>& payloads) {
  return cm::ledger<void>(replica, project_id, [&](cm::Connection& c) -> cm::Result<void> {
    for (const auto& p : payloads) {
      if (auto done = cm::append(c, task_id, p, cm::now_millis(replica)); !done) return done;
    }
    return {};
  });
}

// A live-looking session of this machine (or of none) that this process does not run.
bool lost_session(cm::Replica& replica, const Task& task, const std::string& me) {
  if (!task.session || !task.session->running) return false;
  if (!task.session->replica_id.empty() && task.session->replica_id != me) return false;
  const auto* sessions = replica.sessions();
  return sessions == nullptr || !sessions->is_running(task.id);
}

// An agent reported as cut off, and the task's last change once the reconciliation had settled it:
// a later change means the person (or the run) took it up.
struct Kept {
  session_commands::InterruptedAgent agent;
  std::int64_t settled_at = 0;
};

// Keyed by project id and this machine's replica id in that ledger, so two ledgers of one
// project id (tests, a restored copy) never share entries.
std::mutex kept_mutex;
std::map<std::string, std::vector<Kept>> kept;  // guarded by kept_mutex

bool still_waiting(cm::Replica& replica, const Task& task, std::int64_t settled_at) {
  if (finished(task) || task.updated_at != settled_at) return false;
  if (task.session && task.session->running) return false;
  const auto* sessions = replica.sessions();
  return sessions == nullptr || !sessions->is_running(task.id);
}

}  // namespace

cm::Result<ReconcileReport> reconcile_tasks(const cm::ReplicaHandle& replica, const std::string& project_id,
                                            const std::vector<Task>* listed) {
  cm::Result<std::vector<Task>> tasks = std::vector<Task>{};
  if (!listed) {
    tasks = cm::ledger<std::vector<Task>>(*replica, project_id, [](cm::Connection& c) { return tasks_to_reconcile(c); });
    if (!tasks) return std::unexpected(std::move(tasks).error());
  } else {
    // Only a running run or session is settled below; the sweeps before may have moved it since
    // the listing, so it is read again.
    for (const auto& t : *listed) {
      if (!(t.run && t.run->is_running()) && !(t.session && t.session->running)) continue;
      auto fresh = cm::read_task(*replica, project_id, t.id);
      if (!fresh) return std::unexpected(std::move(fresh).error());
      tasks->push_back(std::move(*fresh));
    }
  }
  auto me = cm::ledger<std::string>(*replica, project_id, [](cm::Connection& c) { return events::ensure_replica_id(c); });
  if (!me) return std::unexpected(std::move(me).error());
  const auto others = [&](const Task& t) {
    return t.run && t.run->is_running() && !t.run->started_by.empty() && t.run->started_by != *me;
  };
  const auto live = [&](const Task& t) {
    const auto* sessions = replica->sessions();
    return sessions != nullptr && sessions->is_running(t.id);
  };

  ReconcileReport report;
  std::set<std::string> handled;  // dealt with by the run pass, or left to the machine running it
  std::vector<std::string> updated;
  // The run pass: this machine's running runs move on, and an agent step whose agent died with the
  // program is parked for a resume (or, on a finished task, closed). Errors of ticks and appends
  // are dropped here: the task still counts as reconciled.
  for (const auto& listed : *tasks) {
    if (!listed.run || !listed.run->is_running()) continue;
    Task task = listed;
    if (!others(task) && (!task.run->deadlines.empty() || !task.run->budgets.empty())) {
      (void)runner::tick(replica, project_id, task.id);
      if (auto fresh = cm::read_task(*replica, project_id, task.id)) task = std::move(*fresh);
    }
    if (!task.run || !task.run->is_running() || others(task)) {
      handled.insert(task.id);
      continue;
    }
    if (runner::running_step_of_kind(task, "run_subtasks")) {
      (void)replica->advance_subgraph(project_id, task.id);
    } else if (const auto agent_step = runner::running_step_of_kind(task, "agent_session"); !agent_step) {
      // A run of a task finished meanwhile is closed; any other is ticked on.
      if (finished(task)) {
        (void)runner::end_early(*replica, project_id, task.id, std::string(kAlreadyFinished));
      } else {
        (void)runner::tick(replica, project_id, task.id);
      }
    } else {
      if (live(task) || !task.session || !task.session->running) continue;  // its agent still runs, or none
      const std::string& session_id = task.session->session_id;
      const auto cursor = replica->finalize_span(project_id, task.id, session_id);
      if (finished(task)) {
        (void)append_all(*replica, project_id, task.id,
                         {payload::SessionStopped{session_id, std::string(kFinishedWithAgent), cursor}});
        (void)runner::end_early(*replica, project_id, task.id, std::string(kAlreadyFinished));
      } else {
        report.interrupted.push_back(session_commands::interrupted_agent(task, agent_step->step_id));
        (void)append_all(*replica, project_id, task.id, {payload::SessionPaused{session_id, cursor}});
      }
    }
    handled.insert(task.id);
    ++report.reconciled;
    updated.push_back(task.id);
  }
  // The session pass: a session outside any run of this machine's that the program no longer
  // runs is stopped, and its task asks for attention unless it is settled or on hold. A failed
  // append leaves the task uncounted.
  for (const auto& task : *tasks) {
    if (handled.contains(task.id) || others(task) || !lost_session(*replica, task, *me)) continue;
    const bool attention = task.state != TaskState::OnHold && !finished(task);
    const std::string& session_id = task.session->session_id;
    const auto cursor = replica->finalize_span(project_id, task.id, session_id);
    std::vector<calvorine_core::domain::EventPayload> written;
    written.emplace_back(payload::SessionStopped{session_id, std::string(kExitedOnClose), cursor});
    if (attention) written.emplace_back(payload::StateChanged{TaskState::NeedsAttention, std::string(kNeedsAttention)});
    if (!append_all(*replica, project_id, task.id, written)) continue;
    ++report.reconciled;
    if (attention) report.interrupted.push_back(session_commands::interrupted_agent(task, std::nullopt));
    updated.push_back(task.id);
  }
  for (const auto& id : updated) cm::task_updated(*replica, project_id, id);
  std::stable_sort(report.interrupted.begin(), report.interrupted.end(),
                   [](const auto& a, const auto& b) { return a.last_active_at > b.last_active_at; });
  return report;
}

cm::Result<ReconcileReport> reconcile_keeping(const cm::ReplicaHandle& replica, const std::string& project_id,
                                              const std::vector<Task>* listed) {
  auto report = reconcile_tasks(replica, project_id, listed);
  if (!report) return report;
  auto me = cm::ledger<std::string>(*replica, project_id, [](cm::Connection& c) { return events::ensure_replica_id(c); });
  if (!me) return std::unexpected(std::move(me).error());
  const std::string key = project_id + '\n' + *me;

  std::vector<Kept> candidates;
  {
    std::lock_guard held(kept_mutex);
    if (auto it = kept.find(key); it != kept.end()) candidates = it->second;
  }
  // What this call found replaces an older entry of the same task.
  std::erase_if(candidates, [&](const Kept& k) {
    return std::any_of(report->interrupted.begin(), report->interrupted.end(),
                       [&](const auto& a) { return a.task_id == k.agent.task_id; });
  });
  for (auto& agent : report->interrupted) candidates.push_back(Kept{agent, 0});

  std::vector<Kept> waiting;
  for (auto& k : candidates) {
    auto task = cm::read_task(*replica, project_id, k.agent.task_id);
    if (!task) continue;  // gone from the ledger: nothing to restart
    if (k.settled_at == 0) k.settled_at = task->updated_at;
    if (still_waiting(*replica, *task, k.settled_at)) waiting.push_back(k);
  }
  std::stable_sort(waiting.begin(), waiting.end(),
                   [](const Kept& a, const Kept& b) { return a.agent.last_active_at > b.agent.last_active_at; });
  report->interrupted.clear();
  for (const auto& k : waiting) report->interrupted.push_back(k.agent);
  std::lock_guard held(kept_mutex);
  auto& slot = kept[key];
  // This call's reading of each task it looked at wins; what a concurrent call kept for other
  // tasks stays.
  std::erase_if(slot, [&](const Kept& o) {
    return std::any_of(candidates.begin(), candidates.end(), [&](const Kept& k) { return k.agent.task_id == o.agent.task_id; });
  });
  for (auto& k : waiting) slot.push_back(std::move(k));
  if (slot.empty()) kept.erase(key);
  return report;
}

namespace {

using calvorine_core::store::Result;

// Registry settings the project stream never mentioned are published once; then the stream's
// values, explicit absences included, are copied back into the registry. git runs with no
// database lock held.
Result<void> reconcile_shared_config(AppState& state, const std::string& project_id) {
  namespace bridge = store::project_config;
  const auto local = CV_TRY(state.with_registry([&](store::Registry& reg) { return bridge::read_local(reg, project_id); }));
  const auto facts = bridge::gather_repo_facts(local);
  const auto config = CV_TRY(state.with_ledger(project_id, [&](calvorine_core::store::sqlite::Connection& c) {
    return bridge::adopt(c, local, facts, now_millis());
  }));
  return state.with_registry([&](store::Registry& reg) { return bridge::apply_to_registry(reg, project_id, config); });
}

// When transcripts are kept, the archive of each task's session of this machine catches up with
// its live transcript. A session id that is no plain file name is passed over by the archive's own
// path check.
void reconcile_transcripts(AppState& state, const std::string& project_id, const std::vector<Task>* listed) {
  const auto keep = state.with_registry(
      [](store::Registry& reg) { return store::registry::get_app_setting(reg.connection(), "store_transcripts"); });
  if (!keep || *keep != std::optional<std::string>("true")) return;
  const auto dir = store::registry::data_dir();
  if (!dir) return;
  using Sessions = std::vector<calvorine_core::domain::SessionInfo>;
  const auto sessions = state.with_ledger(project_id, [listed](calvorine_core::store::sqlite::Connection& c) -> Result<Sessions> {
    const auto me = CV_TRY(events::ensure_replica_id(c));
    Sessions mine;
    auto take = [&](const std::vector<Task>& tasks) {
      for (const auto& task : tasks) {
        if (task.session && (task.session->replica_id.empty() || task.session->replica_id == me)) {
          mine.push_back(*task.session);
        }
      }
    };
    if (listed) {
      take(*listed);
    } else {
      take(CV_TRY(tasks_to_reconcile(c)));
    }
    return mine;
  });
  if (!sessions) {
    std::cerr << "could not reconcile " << project_id << "'s transcripts: " << sessions.error().display() << "\n";
    return;
  }
  const calvorine_core::store::paths::DataDir data(*dir);
  for (const auto& session : *sessions) {
    calvorine_machine::session_store::transcripts::reconcile(calvorine_machine::harness::named(session.harness), data,
                                                             project_id, session.session_id);
  }
}

}  // namespace

namespace {

// The mirror's copies of finished tasks' branches are retired beside the reconciliation, unawaited.
void retire_cloud_branches_later(App& app, const std::string& project_id) {
  if (!session_commands::cloud_start_available()) return;
  (void)app.jobs().submit([&app, project_id] {
    auto retired = session_commands::retire_finished_cloud_branches(app.state(), project_id);
    if (!retired) {
      std::cerr << "could not retire " << project_id << "'s finished cloud branches: " << retired.error() << "\n";
    }
  });
}

}  // namespace

cm::Result<ReconcileReport> reconcile_at_start(App& app, const std::string& project_id, const std::vector<Task>* listed) {
  if (auto shared = reconcile_shared_config(app.state(), project_id); !shared) {
    std::cerr << "could not reconcile " << project_id << "'s shared configuration: " << shared.error().display() << "\n";
  }
  reconcile_transcripts(app.state(), project_id, listed);
  retire_cloud_branches_later(app, project_id);
  return reconcile_keeping(replica::of(app), project_id, listed);
}

std::vector<std::string> resume_cut_off_members(App& app, const std::string& project_id) {
  std::vector<std::string> resumed;
  const auto replica = replica::of(app);
  auto me = cm::ledger<std::string>(*replica, project_id, [](cm::Connection& c) { return events::ensure_replica_id(c); });
  if (!me) return resumed;
  std::vector<Kept> cut_off;
  {
    std::lock_guard held(kept_mutex);
    if (auto it = kept.find(project_id + '\n' + *me); it != kept.end()) cut_off = it->second;
  }
  std::erase_if(cut_off, [](const Kept& k) { return !k.agent.parked_step; });  // only runs wait at an agent step
  if (cut_off.empty()) return resumed;
  auto driven = calvorine_lib::circuit::steward::driven_here_initiatives(app.state(), project_id);
  if (!driven) {
    std::cerr << "reconcile: could not read the initiatives " << project_id << " drives here: " << driven.error().display()
              << "\n";
    return resumed;
  }
  std::set<std::string> working;
  for (const auto& initiative : *driven) {
    auto members = calvorine_lib::circuit::steward::standings(app.state(), project_id, initiative);
    if (!members) continue;
    for (const auto& m : *members) {
      if (m.standing == calvorine_lib::circuit::initiatives::Standing::Running) working.insert(m.task_id);
    }
  }
  for (const auto& k : cut_off) {
    if (!working.contains(k.agent.task_id)) continue;
    auto task = cm::read_task(*replica, project_id, k.agent.task_id);
    // Taken up since: by a person, another machine or an earlier pass of this one.
    if (!task || !still_waiting(*replica, *task, k.settled_at)) continue;
    auto again = session_commands::resume_task(app.state(), project_id, k.agent.task_id);
    if (!again) {
      std::cerr << "reconcile: could not resume task " << k.agent.task_id << " of an initiative driven here: "
                << again.error().display() << "\n";
      continue;
    }
    resumed.push_back(k.agent.task_id);
    cm::task_updated(*replica, project_id, k.agent.task_id);
  }
  return resumed;
}

cm::Result<ReconcileReport> reconcile_project(App& app, const std::string& project_id) {
  auto report = reconcile_at_start(app, project_id);
  if (!report) return report;
  const auto resumed = resume_cut_off_members(app, project_id);
  std::erase_if(report->interrupted, [&](const auto& a) {
    return std::find(resumed.begin(), resumed.end(), a.task_id) != resumed.end();
  });
  wake::resume_all(app, project_id);  // reports its own failures
  return report;
}

}  // namespace calvorine_lib::commands
