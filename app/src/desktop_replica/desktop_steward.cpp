/*
 * Serves the Steward driver by passing its questions and writes on to the application state, the
 * ledger functions and the judgement service, translating types and errors on the way. The
 * driver's calls keep no state here beyond the application handle. The free functions at the end
 * own the process-wide check-in loop and the resume thread, both behind one mutex. The hooks are
 * installed first, then the Steward is started, and it must be stopped before the application
 * goes, because the resume thread holds a reference to it.
 */
#include "desktop_replica/desktop_steward.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "ai/revadore.h"
#include "ai/steward_vaz.h"
#include "ai/suggestion_commands.h"
#include "circuit/builtin.h"
#include "circuit_ledger/inherited_base.h"
#include "circuit_ledger/initiative_ledger.h"
#include "circuit_ledger/ledger_ops.h"
#include "state/common.h"
#include "task_notes/notes.h"
#include "state/state.h"
#include "tasks/task_usage.h"
#include "desktop_host/host.h"
#include "initiative_commands/branch_commands.h"
#include "initiative_commands/frame.h"
#include "lib/replica.h"
#include "json/value.h"
#include "desktop_replica/desktop.h"
#include "session/start.h"
#include "steward/check_in.h"
#include "steward/driver.h"
#include "store/dependencies.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "registry/projects.h"
#include "registry/registry_settings.h"
#include "wake/subgraph.h"
#include "wake/wake.h"

namespace calvorine_lib::replica {

namespace {

namespace ini = circuit::initiatives;
namespace json = calvorine_core::json;
namespace sqlite = calvorine_core::store::sqlite;
using calvorine_core::domain::Task;
using calvorine_core::domain::TaskState;
using machine::MemberStanding;
using machine::Standing;
using machine::StoreError;

// The definitions below name their return type before the class scope is entered, so the nested
// `Result` would not be found there without this alias.
template <class T>
using Result = machine::StewardLedger::Result<T>;

// The ledger's reading of a member, in the ledger's own words.
ini::SubtaskStanding ledger_form(const MemberStanding& s) {
  // The starting value covers a standing outside the five cases. The switch has no default, so a
  // compiler can warn when a new standing is added without a mapping.
  ini::Standing st = ini::Standing::Stopped;
  switch (s.standing) {
    case Standing::Landed: st = ini::Standing::Done; break;
    case Standing::Working: st = ini::Standing::Running; break;
    case Standing::Ready: st = ini::Standing::Ready; break;
    case Standing::Waiting: st = ini::Standing::Blocked; break;
    case Standing::Stuck: st = ini::Standing::Stopped; break;
  }
  return ini::SubtaskStanding{s.task_id, s.title, s.number, s.waiting_on, st};
}

// Keeps order and length. A Ready spin-off awaiting triage has already been turned into Waiting by
// `standings`, so it arrives in the ledger's form as Blocked.
std::vector<ini::SubtaskStanding> ledger_form(const std::vector<MemberStanding>& members) {
  std::vector<ini::SubtaskStanding> out;
  out.reserve(members.size());
  for (const auto& m : members) out.push_back(ledger_form(m));
  return out;
}

// The setting is read on every call, so a changed address applies from the next question without a
// restart.
std::string judgement_base(commands::AppState& state) {
  auto base = state.with_registry([](store::Registry& reg) {
    return store::registry::get_app_setting(reg, std::string(ai::revadore::kBaseUrlSetting));
  });
  // Three cases fall through to the default: the registry could not be read, the setting is
  // absent, or it is stored as an empty string.
  if (base && *base && !(*base)->empty()) return **base;
  return std::string(ai::revadore::kDefaultBaseUrl);
}

// The machine layer and the service client each have their own brief type; this copies the three
// texts across so neither has to know the other.
ai::steward_vaz::MemberBrief judge_form(const machine::MemberBrief& b) {
  return ai::steward_vaz::MemberBrief{b.name, b.title, b.description};
}

}  // namespace

// The lock comes from the application state, not from this object, so separate instances asked for
// the same key go to the same source.
std::shared_ptr<std::mutex> DesktopSteward::step_lock(const std::string& key) {
  return app_->state().subgraph_lock(key);
}

Result<machine::InitiativeHere> DesktopSteward::initiative(const std::string& project_id,
                                                           const std::string& initiative_id) {
  // The initiative and the replica id come out of one result, so they are not pieced together from
  // two reads.
  auto read = circuit::wake::try_wake(app_->state(), project_id, initiative_id);
  if (!read) return std::unexpected(std::move(read).error());
  return machine::InitiativeHere{std::move(read->initiative), std::move(read->replica_id)};
}

Result<std::vector<machine::Initiative>> DesktopSteward::driven_here(const std::string& project_id) {
  return circuit::steward::driven_here_initiatives(app_->state(), project_id);
}

// All members are read within one ledger callback. The first failing read ends it with that error,
// so a caller gets the whole list or none of it.
Result<std::vector<MemberStanding>> DesktopSteward::standings(const std::string& project_id,
                                                              const machine::Initiative& initiative) {
  return commands::with_checked_ledger(
      app_->state(), project_id, [&](sqlite::Connection& c) -> Result<std::vector<MemberStanding>> {
        std::vector<MemberStanding> out;
        for (const auto& task : CV_TRY(ini::initiative_members(c, initiative))) {
          // Only Ready is lowered for triage below; a spin-off that is already Working, Stuck or
          // Landed keeps its standing.
          MemberStanding s = CV_TRY(ini::member_standing(c, task));
          // A spin-off waits for the Steward to look at it before it may start.
          if (s.standing == Standing::Ready && initiative.awaits_triage(task.id)) s.standing = Standing::Waiting;
          out.push_back(std::move(s));
        }
        return out;
      });
}

// The fallback keeps names readable when the project cannot be read: passed on to `member_briefs`,
// it turns member 12 into "TASK-12".
std::string DesktopSteward::project_key(const std::string& project_id) {
  auto project = circuit::wake::project(app_->state(), project_id);
  return project ? project->key : std::string("TASK");
}

// A missing key and an empty one both become nullopt, so a caller that gets a value has some text
// to hand to `clash_percents` or `needs_steward`.
std::optional<std::string> DesktopSteward::judgement_key() {
  auto key = ai::suggestion_commands::get_revadore_api_key(app_->state());
  if (!key || key->empty()) return std::nullopt;
  return *key;
}

// Adds the members' usage, kept in dollars, to the initiative's own wake spending, kept in cents.
// It has no way to report an error, so what cannot be read is left out of the total.
std::uint64_t DesktopSteward::spent_cents(const std::string& project_id, const machine::Initiative& initiative) {
  auto members = commands::with_checked_ledger(
      app_->state(), project_id, [&](sqlite::Connection& c) { return ini::initiative_members(c, initiative); });
  // Without the member list the answer is the wake spending alone, which may be less than the real
  // total.
  if (!members) return initiative.wake_spent_cents;
  // Dollars are summed first and rounded once. Three members at 0.004 each make 0.012, or 1.2
  // cents, which rounds to 1; rounding each member by itself would give 0.
  double usd = 0;
  for (const auto& m : *members) {
    if (auto usage = commands::task_usage(app_->state(), project_id, m.id)) usd += usage->total_cost_usd;
  }
  const double cents = std::round(usd * 100.0);  // halves away from zero
  std::uint64_t spent = 0;
  // As a double, the largest 64-bit value rounds up to two to the power of 64, so `>=` catches
  // every amount that does not fit. Casting such an amount would be undefined behaviour.
  if (cents >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    spent = std::numeric_limits<std::uint64_t>::max();
  } else if (cents > 0) {
    // Zero, negative and NaN totals fail both comparisons and leave `spent` at 0.
    spent = static_cast<std::uint64_t>(cents);
  }
  // The sum stops at the maximum instead of wrapping round to a small number. With `spent` 5 below
  // the maximum and 20 cents of wakes, `room` is 5 and the result is exactly the maximum.
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - spent;
  return spent + std::min(room, initiative.wake_spent_cents);
}

Result<std::map<std::string, machine::MemberBrief>> DesktopSteward::member_briefs(
    const std::string& project_id, const std::vector<MemberStanding>& members, const std::string& project_key) {
  return commands::with_checked_ledger(
      app_->state(), project_id, [&](sqlite::Connection& c) -> Result<std::map<std::string, machine::MemberBrief>> {
        std::map<std::string, machine::MemberBrief> out;
        for (const auto& m : members) {
          // With a list from `standings`, a spin-off held for triage is Waiting by now and so gets
          // no brief.
          if (m.standing != Standing::Working && m.standing != Standing::Ready) continue;
          auto task = calvorine_core::store::events::get_task(c, m.task_id);
          // A task that cannot be fetched is skipped without failing the rest, so callers must
          // allow for an id that is not in the map.
          if (!task) continue;
          // The name joins key and number, so key "ABC" and number 7 give "ABC-7". `emplace` keeps
          // the first entry if an id occurs twice.
          out.emplace(m.task_id, machine::MemberBrief{project_key + "-" + std::to_string(task->number), task->title,
                                                      task->description});
        }
        return out;
      });
}

Result<Task> DesktopSteward::member_task(const std::string& project_id, const std::string& task_id) {
  return circuit::steward::member_task(app_->state(), project_id, task_id);
}

Result<void> DesktopSteward::record_budget_notice(const std::string& project_id, const std::string& initiative_id,
                                                  std::uint64_t spent_cents, std::uint64_t budget_cents,
                                                  std::int64_t time) {
  auto r = circuit::steward::budget_notice(app_->state(), project_id, initiative_id, spent_cents, budget_cents, time);
  // Whatever the ledger function yields on success is dropped; only its error crosses to the
  // driver. The other notice and the check-in record work the same way.
  if (!r) return std::unexpected(std::move(r).error());
  return {};
}

Result<std::optional<machine::FilingOverrun>> DesktopSteward::filings_past_limit(
    const std::string& project_id, const machine::Initiative& initiative) {
  auto r = circuit::steward::filing_overrun(app_->state(), project_id, initiative);
  if (!r) return std::unexpected(std::move(r).error());
  // A good result that holds nothing, so the driver can tell "no overrun" from a failed read.
  if (!*r) return std::optional<machine::FilingOverrun>{};
  return std::optional(machine::FilingOverrun{(*r)->open, (*r)->limit});
}

Result<void> DesktopSteward::record_filing_limit_notice(const std::string& project_id,
                                                        const std::string& initiative_id, std::uint32_t open,
                                                        std::uint32_t limit, std::int64_t time) {
  auto r = circuit::steward::filing_limit_notice(app_->state(), project_id, initiative_id, open, limit, time);
  if (!r) return std::unexpected(std::move(r).error());
  return {};
}

Result<void> DesktopSteward::park_initiative(const std::string& project_id, const std::string& initiative_id,
                                             machine::ParkCause cause, const std::string& reason,
                                             std::uint64_t spent_cents, std::int64_t time) {
  return commands::with_checked_ledger(app_->state(), project_id, [&](sqlite::Connection& c) -> Result<void> {
    // The callback's result is the method's result, so a failed park reaches the driver as an
    // error.
    CV_TRY(ini::park_initiative(c, initiative_id, cause, reason, spent_cents, time));
    return {};
  });
}

Result<machine::Initiative> DesktopSteward::unpark_initiative(const std::string& project_id,
                                                              const std::string& initiative_id) {
  // The change is made under the actor derived from this initiative's id, not under a user.
  return circuit::steward::unpark(app_->state(), project_id, ini::steward_actor(initiative_id), initiative_id);
}

Result<calvorine_core::circuit::Circuit> DesktopSteward::member_circuit(const std::string& project_id,
                                                                        const std::string& task_id,
                                                                        bool has_subtasks) {
  // The same choice as for a run's sub-tasks, with no circuit pinned by a step.
  return wake::subgraph::child_circuit(app_->state(), project_id, task_id, has_subtasks, std::nullopt);
}

Result<void> DesktopSteward::begin_unattended_run(const std::string& project_id, const std::string& task_id,
                                                  const calvorine_core::circuit::Circuit& circuit) {
  auto r = calvorine_machine::session::begin_unattended_run(app_->state(), project_id, task_id, circuit);
  if (!r) return std::unexpected(std::move(r).error());
  return {};
}

void DesktopSteward::park_task(const std::string& project_id, const std::string& task_id, const std::string& reason) {
  calvorine_machine::session::park_task(app_->state(), project_id, task_id, reason);
}

void DesktopSteward::comment_as_system(const std::string& project_id, const std::string& task_id,
                                       const std::string& body, std::int64_t time) {
  commands::add_comment_as_system(app_->state(), project_id, task_id, body, time);
}

machine::StewardLedger::Asked<std::vector<std::uint8_t>> DesktopSteward::clash_percents(
    const std::string& key, const std::string& name, const std::string& goal,
    const std::vector<machine::ClashPair>& pairs) {
  // The order of the pairs is kept, because the answer is a bare list of numbers that carries no
  // task ids.
  std::vector<ai::steward_vaz::ClashPair> asked;
  asked.reserve(pairs.size());
  // Filled by position, the starting member first and the running one second; swapping them would
  // still compile.
  for (const auto& p : pairs) asked.push_back({judge_form(p.starting), judge_form(p.running)});
  return ai::steward_vaz::clash_percents(key, name, goal, asked, judgement_base(app_->state()));
}

void DesktopSteward::changed(const std::string& project_id) {
  // Comes before the windows' event and does not depend on it, so the change is announced even
  // when there is no host.
  commands::notify_local_change(project_id);
  json::Object o;
  o.emplace_back("projectId", json::Value(project_id));
  // The payload is an object with one field, such as {"projectId": "p1"}. Without a host the event
  // is simply not sent.
  if (auto to = windows()) to->emit("project-config://updated", json::Value::object(std::move(o)));
}

// Virtual, so a subclass can send the notice of `changed` to another host.
std::shared_ptr<calvorine_machine::host::Host> DesktopSteward::windows() { return host::of(*app_); }

std::vector<std::string> DesktopSteward::projects() {
  auto list = app_->state().with_registry([](store::Registry& reg) { return store::registry::list_projects(reg); });
  std::vector<std::string> out;
  // A failed registry read looks like having no projects: the resume pass in `start_steward` then
  // has nothing to do.
  if (!list) return out;
  for (const auto& p : *list) {
    if (!p.archived) out.push_back(p.id);
  }
  return out;
}

Result<std::vector<std::string>> DesktopSteward::asking_members(const std::string& project_id,
                                                                const std::vector<MemberStanding>& members) {
  return circuit::steward::asking_members(app_->state(), project_id, ledger_form(members));
}

machine::StewardLedger::Asked<machine::Judgement> DesktopSteward::needs_steward(
    const std::string& project_id, const machine::Initiative& initiative, const std::vector<MemberStanding>& members,
    const std::string& summary, std::int64_t now, const std::string& key) {
  // The view is built from the ledger first; the service is then asked about a copy of it. A
  // ledger error is turned into its display text here, while an error from the service is passed
  // on as it is.
  auto view = circuit::steward::check_in_view(app_->state(), project_id, initiative, ledger_form(members), summary, now);
  if (!view) return std::unexpected(view.error().display());
  ai::steward_vaz::CheckInView asked;
  asked.minutes_since_last_wake = view->minutes_since_last_wake;
  asked.name = view->name;
  asked.goal = view->goal;
  asked.driver_summary = view->driver_summary;
  for (const auto& m : view->members) {
    ai::steward_vaz::MemberView mv;
    mv.title = m.title;
    mv.state = m.state;
    mv.waiting_on = m.waiting_on;
    // Left empty when the member has reported nothing, so that missing progress is not mistaken
    // for 0 percent.
    if (m.progress) mv.progress = ai::steward_vaz::ProgressView{m.progress->stage, m.progress->percent, m.progress->minutes_ago};
    mv.standing = m.standing;
    mv.number = m.number;
    mv.minutes_since_it_moved = m.minutes_since_it_moved;
    asked.members.push_back(std::move(mv));
  }
  auto judged = ai::steward_vaz::needs_steward(key, asked, judgement_base(app_->state()));
  if (!judged) return std::unexpected(std::move(judged).error());
  return machine::Judgement{judged->needs, judged->percent};
}

Result<void> DesktopSteward::record_check_in(const std::string& project_id, const std::string& initiative_id,
                                             const std::string& summary, std::uint64_t spent_cents, bool quiet,
                                             std::optional<std::uint8_t> percent, std::int64_t time) {
  auto r = circuit::steward::check_in(app_->state(), project_id, initiative_id, summary, spent_cents, quiet, percent,
                                      time);
  if (!r) return std::unexpected(std::move(r).error());
  return {};
}

// Takes the whole application, where most calls above need only its state.
void DesktopSteward::wake_all(const std::string& project_id) { wake::wake_all(*app_, project_id); }

namespace {

// Guards both the loop and the resume thread's slot. `start_steward` joins an earlier pass while
// holding it, so nothing on the resume thread may call `start_steward` or `stop_steward`: the two
// would wait for each other.
std::mutex loop_mutex;
std::unique_ptr<calvorine_machine::steward::CheckInLoop>& loop() {
  static std::unique_ptr<calvorine_machine::steward::CheckInLoop> running;  // guarded by loop_mutex
  return running;
}
// Joined at the latest when the program's statics go, so a start-up that never stopped its
// Steward does not end the program with a running thread.
struct Resumer {
  std::thread thread;
  // Destroying a `std::thread` that is still joinable calls `std::terminate`, hence the join.
  ~Resumer() {
    if (thread.joinable()) thread.join();
  }
};
std::thread& resuming() {
  static Resumer resumer;  // guarded by loop_mutex
  return resumer.thread;
}

}  // namespace

// Setting hooks returns the previous set. The first call takes out what is installed and leaves an
// empty set, and the later one puts it back with three entries replaced. Anything calling a hook
// in between would find none, so this has to run before such callers start.
void install_steward_hooks() {
  // Only the step, the named start and the wake are this driver's; other hooks installed beside them are kept.
  initiative::StewardHooks hooks = initiative::set_steward_hooks({});
  hooks.advance = [](App& a, const std::string& project_id, const std::string& initiative_id) -> commands::CmdResult<void> {
    // The hooks capture nothing and look the replica up from the application they are handed, so
    // they hold no pointer that could go stale.
    return calvorine_machine::steward::advance(replica::of(a), project_id, initiative_id);
  };
  hooks.start_named = [](App& a, const std::string& project_id, const std::string& initiative_id,
                         const std::string& task_id) {
    calvorine_machine::steward::start_named(replica::of(a), project_id, initiative_id, task_id);
  };
  hooks.maybe_wake = &wake::maybe_wake;
  (void)initiative::set_steward_hooks(std::move(hooks));
  // A member's first start here makes its initiative's branch, which its own branch is cut from.
  (void)commands::set_initiative_branch_maker(&initiative::ensure_branch);
}

void start_steward(App& app) {
  std::lock_guard lock(loop_mutex);
  // A second start keeps the loop that is already running.
  if (!loop()) loop() = std::make_unique<calvorine_machine::steward::CheckInLoop>(replica::of(app));
  // The initiatives driven here carry on where the last run stopped, off the main thread; the
  // thread is joined by `stop_steward`, so it never outlives the application it reads.
  if (resuming().joinable()) resuming().join();  // an earlier start's pass
  // Creating a thread can throw when the system has none to give. The check-in loop stays up in
  // that case, and the slot stays empty, so later joins skip it.
  try {
    resuming() = std::thread([&app] {
      // `projects` returns its list by value, so the list stays valid after the temporary steward
      // is gone.
      for (const auto& project_id : DesktopSteward(app).projects()) wake::resume_all(app, project_id);
    });
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "steward: could not resume the initiatives driven here: %s\n", e.what());
  }
}

void stop_steward() {
  // The handles are moved into locals under the lock and joined after it is released, so the mutex
  // is not held during a wait that may be long.
  std::unique_ptr<calvorine_machine::steward::CheckInLoop> stopping;
  std::thread resume;
  {
    std::lock_guard lock(loop_mutex);
    // Moving out leaves both slots empty: a second stop finds nothing to do, and a later start can
    // build a new loop.
    stopping = std::move(loop());
    resume = std::move(resuming());
  }
  // The resume pass is waited for before the loop is taken down; both are finished when this
  // returns.
  if (resume.joinable()) resume.join();
  stopping.reset();  // joins the loop's thread
}

}  // namespace calvorine_lib::replica
