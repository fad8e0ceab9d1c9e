/*
 * Builds the record the runner page shows, in two stages. `read` gathers what files, the service
 * and installed programs tell and makes bare sessions from a current status file. `snapshot` then
 * looks up each session's task in the local projects and lets `fill_from_task` add its title,
 * state and progress. Which project holds a task is remembered between calls in one map behind
 * `kFoundMutex`, while the task itself is fetched anew on each call, so its details stay fresh.
 * The records at the top name the JSON keys of the views.
 */
#include "local_runner/snapshot.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <variant>

#include "json/record.h"
#include "registry/projects.h"
#include "self_hosted/files.h"
#include "self_hosted/tools.h"
#include "tasks/local_runner_ledger.h"
#include "util/text.h"

namespace calvorine_core::json {
using calvorine_lib::local_runner::CommentView;
using calvorine_lib::local_runner::MachineView;
using calvorine_lib::local_runner::SessionView;
using calvorine_lib::local_runner::Snapshot;
// The quoted names are the JSON keys, so renaming one changes what a reader of the record must
// look for. A member added to the struct needs its own `field` here as well. These specialisations
// must be declared before the first use that would instantiate them.
template <>
constexpr auto record<MachineView> = record_def(
    "MachineView", field("machineId", &MachineView::machineId), field("name", &MachineView::name),
    field("controlPlaneUrl", &MachineView::controlPlaneUrl), field("mode", &MachineView::mode),
    field("modeChosen", &MachineView::modeChosen), field("concurrency", &MachineView::concurrency),
    field("image", &MachineView::image), field("runtime", &MachineView::runtime));
template <>
constexpr auto record<CommentView> =
    record_def("CommentView", field("body", &CommentView::body), field("at", &CommentView::at));
template <>
constexpr auto record<SessionView> = record_def(
    "SessionView", field("sandboxId", &SessionView::sandboxId), field("taskId", &SessionView::taskId),
    field("projectId", &SessionView::projectId), field("projectKey", &SessionView::projectKey),
    field("projectName", &SessionView::projectName), field("harness", &SessionView::harness),
    field("branch", &SessionView::branch), field("startedAt", &SessionView::startedAt),
    field("step", &SessionView::step), field("stepAt", &SessionView::stepAt),
    field("localProjectId", &SessionView::localProjectId), field("taskRef", &SessionView::taskRef),
    field("taskTitle", &SessionView::taskTitle), field("taskState", &SessionView::taskState),
    field("attentionReason", &SessionView::attentionReason), field("runStep", &SessionView::runStep),
    field("progress", &SessionView::progress), field("lastComment", &SessionView::lastComment));
template <>
constexpr auto record<Snapshot> = record_def(
    "Snapshot", field("configPath", &Snapshot::configPath), field("paired", &Snapshot::paired),
    field("machine", &Snapshot::machine), field("claudeSignedIn", &Snapshot::claudeSignedIn),
    field("claudeTokenPath", &Snapshot::claudeTokenPath), field("binary", &Snapshot::binary),
    field("cloudMachine", &Snapshot::cloudMachine), field("claudeCli", &Snapshot::claudeCli),
    field("computerName", &Snapshot::computerName), field("service", &Snapshot::service),
    field("status", &Snapshot::status), field("live", &Snapshot::live), field("outdated", &Snapshot::outdated),
    field("sessions", &Snapshot::sessions), field("logPath", &Snapshot::logPath));
}  // namespace calvorine_core::json

namespace calvorine_lib::local_runner {

namespace fs = std::filesystem;
namespace sh = calvorine_machine::self_hosted;
using calvorine_core::domain::Task;
using calvorine_core::domain::TaskState;

CALVORINE_JSON_RECORD_IMPL(MachineView)
CALVORINE_JSON_RECORD_IMPL(CommentView)
CALVORINE_JSON_RECORD_IMPL(SessionView)
CALVORINE_JSON_RECORD_IMPL(Snapshot)

namespace {

// Where a session's task was found: the local project's id and the reference made from that
// project's key and the task's number, such as "APP-42".
struct Match {
  std::string project_id;
  std::string task_ref;
};
// A task id's local match, or none: no local project holds the task.
using Found = std::map<std::string, std::optional<Match>>;

std::mutex kFoundMutex;
// The caller must hold `kFoundMutex` for as long as it uses the reference, because the map behind
// it is shared by the threads that call `snapshot`.
Found& found_locked() {
  static Found found;
  return found;
}

std::string first_chars(std::string_view s, std::size_t n) { return calvorine_core::util::cut_chars(s, n); }

// Overlays the local task on a session that `SessionView::of` has filled; the ten keys from the
// status file are left as they were.
void fill_from_task(SessionView& view, const Match& m, const Task& task) {
  view.localProjectId = m.project_id;
  view.taskRef = m.task_ref;
  view.taskTitle = task.title;
  view.taskState = task.state;
  view.attentionReason = task.attention_reason;
  // A run that is not running leaves `runStep` empty, so `doing` falls through to the runner's own
  // step and does not show a stale one.
  if (task.run && task.run->status == calvorine_core::circuit::RunStatus::Running) {
    view.runStep = task.run->current_step_name();
  }
  view.progress = task.progress;
  const calvorine_core::domain::Comment* last = nullptr;
  for (const auto& c : task.comments) {
    if (c.author.kind() != calvorine_core::domain::Actor::Kind::Agent) continue;
    // With `>=`, the later entry in the list wins when times are equal: agent comments at 5, 7 and
    // 7 give the third. The pointer stays valid because `task` is not changed during the call.
    if (last == nullptr || c.created_at >= last->created_at) last = &c;
  }
  if (last != nullptr) view.lastComment = CommentView{last->body, last->created_at};
}

// Asks one project after another for the task and stops at the first that has it. `projects`
// belongs to the caller and is filled on first need, so several unmatched sessions in one pass
// share a single registry listing.
std::optional<Match> find_match(commands::AppState& state, const SessionView& s,
                                std::optional<std::vector<calvorine_lib::store::registry::Project>>& projects) {
  if (!projects) {
    auto listed = state.with_registry(
        [](calvorine_lib::store::Registry& reg) { return calvorine_lib::store::registry::list_projects(reg); });
    // A failed listing becomes an empty list, which counts as filled, so the registry is not asked
    // again in the same pass.
    projects = listed ? std::move(listed).value() : std::vector<calvorine_lib::store::registry::Project>{};
  }
  // Works on a copy so that the shared list keeps its order for the next session. Projects with
  // the session's key move to the front and the others follow in listing order: A, B, C with key C
  // is tried as C, A, B. The others are still tried, since the key only sets the order and the
  // task id decides.
  auto order = *projects;
  std::stable_partition(order.begin(), order.end(), [&](const auto& p) { return p.key == s.projectKey; });
  for (const auto& p : order) {
    auto task = commands::local_runner_ledger::task(state, p.id, s.taskId);
    if (!task) continue;
    return Match{p.id, p.key + "-" + std::to_string(task->number)};
  }
  return std::nullopt;
}

}  // namespace

SessionView SessionView::of(const sh::StatusSession& s) {
  SessionView v;
  v.sandboxId = s.sandboxId;
  v.taskId = s.taskId;
  v.projectId = s.projectId;
  v.projectKey = s.projectKey;
  v.projectName = s.projectName;
  v.harness = s.harness;
  v.branch = s.branch;
  v.startedAt = s.startedAt;
  v.step = s.step;
  v.stepAt = s.stepAt;
  return v;
}

// The local form needs both reference and title, which `fill_from_task` sets together; a session
// without a local match gets the second form.
std::string SessionView::label() const {
  if (taskRef && taskTitle) return *taskRef + "  " + *taskTitle;
  return projectKey + " task " + first_chars(taskId, 8);
}

std::optional<std::string> SessionView::doing() const {
  if (taskState == TaskState::NeedsAttention) return "Needs attention";
  // Percent 40 with current "Building" gives "40% · Building", and either one alone stands without
  // the dot. Progress that holds neither does not end the search; the steps below still get their
  // turn.
  if (progress) {
    std::string parts;
    if (progress->percent) parts = std::to_string(*progress->percent) + "%";
    if (progress->current) parts += (parts.empty() ? "" : " · ") + *progress->current;
    if (!parts.empty()) return parts;
  }
  if (runStep) return runStep;
  if (step) return step;
  return std::nullopt;
}

Snapshot read(const fs::path& config_path, std::uint64_t now) {
  Snapshot snap;
  snap.configPath = sh::path_text(config_path);
  const auto config = sh::load_config(config_path);
  snap.paired = config.has_value();
  snap.status = sh::read_status(sh::status_path(config_path));
  // Needs a status file as well as a recent one, so `live` implies that `status` has a value.
  snap.live = snap.status && sh::is_current(*snap.status, now);
  const auto program = sh::binary();
  if (program) snap.binary = sh::path_text(*program);
  snap.service = sh::service();
  // The service has a running process but there is no status to read, which `headline` words as a
  // runner that needs an update.
  snap.outdated = !snap.status && snap.service.pid.has_value();
  // Sessions of a status that is no longer current are dropped, so a runner that died does not
  // leave its last sessions on show.
  if (snap.status && snap.live) {
    for (const auto& s : snap.status->sessions) snap.sessions.push_back(SessionView::of(s));
  }
  if (config) {
    snap.claudeSignedIn = sh::claude_token(*config).has_value();
    snap.claudeTokenPath = sh::path_text(sh::token_path(*config));
    MachineView m;
    m.machineId = config->machineId;
    m.name = config->name;
    m.controlPlaneUrl = config->controlPlaneUrl;
    // An unset mode is shown as Process, and `modeChosen` tells that default apart from a choice
    // someone made.
    m.mode = config->mode.value_or(sh::Mode::Process);
    m.modeChosen = config->mode.has_value();
    m.concurrency = config->concurrency_or_default();
    // Compares the optional itself, so an unset mode also leaves `image` and `runtime` empty.
    if (config->mode == sh::Mode::Container) {
      m.image = config->image_or_default();
      m.runtime = config->runtime_or_default();
    }
    snap.machine = std::move(m);
  } else {
    snap.claudeTokenPath = sh::path_text(sh::default_token_path());
  }
  snap.cloudMachine = sh::cloud_machine_present(program);
  if (auto claude = sh::find_tool("claude")) snap.claudeCli = sh::path_text(*claude);
  snap.computerName = sh::computer_name();
  if (auto log = sh::log_path()) snap.logPath = sh::path_text(*log);
  return snap;
}

Snapshot snapshot(commands::AppState& state) {
  Snapshot snap = read(sh::default_config_path(), sh::now_ms());
  if (snap.sessions.empty()) return snap;
  // Held to the end of the call, across the registry and task lookups; code that already holds one
  // of the application state's locks must not call this, or the lock order is reversed.
  std::lock_guard lock(kFoundMutex);
  Found& found = found_locked();
  // Drops tasks that no longer have a session, which keeps the map no larger than the current
  // session list and makes a returning task be searched for afresh.
  std::erase_if(found, [&](const auto& entry) {
    return std::none_of(snap.sessions.begin(), snap.sessions.end(),
                        [&](const SessionView& s) { return s.taskId == entry.first; });
  });
  std::optional<std::vector<calvorine_lib::store::registry::Project>> projects;
  for (auto& s : snap.sessions) {
    auto it = found.find(s.taskId);
    // A miss is stored too, as an empty match, so a task of no local project does not cost a
    // search through the projects on each call.
    if (it == found.end()) it = found.emplace(s.taskId, find_match(state, s, projects)).first;
    if (!it->second) continue;
    auto task = commands::local_runner_ledger::task(state, it->second->project_id, s.taskId);
    // A remembered task may have gone since; its session then stays as the status file gave it.
    if (task) fill_from_task(s, *it->second, *task);
  }
  return snap;
}

void forget_matches_for_tests() {
  std::lock_guard lock(kFoundMutex);
  found_locked().clear();
}

}  // namespace calvorine_lib::local_runner
