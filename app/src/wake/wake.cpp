/*
 * Decides whether a Steward's Wake may run here, prepares it, starts it as a headless agent run
 * and logs how it ended. maybe_wake claims the initiative's id in `busy`, has prepare gather what
 * the run needs and passes that to start, which launches the run with finish as its end callback.
 * When no run starts, maybe_wake gives the id back; once one runs, finish does, and then calls
 * maybe_wake again. The installed Steward tools are copied out under their own mutex, so none of
 * them runs with it held.
 */
#include "wake/wake.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "agent/session/harness_driver.h"
#include "agent/session/headless.h"
#include "circuit_ledger/initiative_ledger.h"
#include "circuit_ledger/ledger_ops.h"
#include "circuit_ledger/recent_log.h"
#include "agent_programs/run_config.h"
#include "domain/event.h"
#include "git/names.h"
#include "harness/harness.h"
#include "harness/preflight.h"
#include "house_rules/rules.h"
#include "initiative_commands/abandon.h"
#include "initiative_commands/branch_commands.h"
#include "lib/app.h"
#include "lib/replica.h"
#include "replica/replica.h"
#include "steward/driver.h"
#include "tool_server/tool_state.h"
#include "util/busy_ids.h"
#include "wake/prompt.h"

namespace calvorine_lib::wake {

namespace {

namespace ini = circuit::initiatives;
namespace ops = circuit::wake;
namespace session = calvorine_machine::agent::session;
namespace harness = calvorine_machine::harness;
namespace sqlite = calvorine_core::store::sqlite;
using calvorine_core::domain::InitiativeState;
using calvorine_core::domain::ParkCause;
using calvorine_core::store::StoreError;

// Held just long enough to copy or swap the table.
std::mutex tools_mutex;
// Hands out a reference, so the caller must keep tools_mutex locked while using it.
StewardTools& tools() {
  static StewardTools installed;  // guarded by tools_mutex
  return installed;
}
// Answers a copy: its functions can be called after the lock is released, even if another table is
// installed meanwhile.
StewardTools current_tools() {
  std::lock_guard lock(tools_mutex);
  return tools();
}

// The initiatives with a Wake being prepared or running here: the only guard against two Wakes of
// one initiative at once on this machine.
calvorine_core::util::BusyIds busy;

void say(const char* what, const std::string& id, const std::string& error) {
  std::fprintf(stderr, "steward: %s %s: %s\n", what, id.c_str(), error.c_str());
}

// One key per initiative, used both for the scope of the run's token and for the headless run
// itself.
std::string steward_key(const std::string& initiative_id) { return ini::steward_actor(initiative_id).id(); }

// Draft or active, stewarded, driven by this replica, and not parked for its budget.
bool wakeable_here(const Initiative& i, const std::string& replica_id) {
  if (i.state != InitiativeState::Draft && i.state != InitiativeState::Active) return false;
  if (!i.steward || !i.driver || i.driver->replica_id != replica_id) return false;
  // A park with cause Member still lets the Steward wake; any other cause keeps it asleep.
  return !i.parked || i.parked->cause == ParkCause::Member;
}

// Everything the run needs once the Wake is due.
struct Prepared {
  Initiative initiative;
  // Borrowed from resolve_harness, not owned.
  const harness::Harness* program = nullptr;
  harness::RunConfig run;
  std::optional<std::string> model;
  // Has at least one entry once prepare succeeds; start relies on that for the run's first folder
  // and passes the rest as extra ones.
  std::vector<std::string> dirs;
  std::vector<std::string> triggers;
  // The prompt's parts besides the reasons: the prompt is written once the start has read them again.
  std::string brief;
  std::vector<std::string> log;
  std::optional<std::string> rules;
  // How many of `members` stand at Done, so never more than `members`.
  std::uint32_t landed = 0;
  std::uint32_t members = 0;
};

// Steps 1 to 14 of the preparation: none when no Wake is due (nothing to say), else what to start.
CmdResult<std::optional<Prepared>> prepare(App& app, calvorine_machine::replica::Replica& replica,
                                           const std::string& project_id, const Initiative& first) {
  AppState& state = app.state();
  // A Wake the application stopped in the middle of (or whose program never started) is closed first.
  if (first.last_wake && !first.last_wake->ended_at) CV_TRY(ops::lost_wake(state, project_id, first));

  Prepared p;
  const auto standings = CV_TRY(commands::with_checked_ledger(
      state, project_id, [&](sqlite::Connection& c) { return ini::initiative_standings(c, first); }));
  p.members = static_cast<std::uint32_t>(standings.size());
  // With three members of which two are Done, landed is 2 and members is 3; both feed the trigger
  // check and the recorded start.
  for (const auto& s : standings) p.landed += s.standing == ini::Standing::Done ? 1 : 0;

  // `first` was read before any stale Wake was closed above, so everything from here on works from
  // the new read.
  p.initiative = CV_TRY(ops::fresh_initiative(state, project_id, first));
  const Initiative& i = p.initiative;
  p.triggers = CV_TRY(ops::wake_triggers(state, project_id, i, p.landed, p.members));
  // An empty optional is a success: maybe_wake gives the id back and prints nothing, while an
  // error is also printed.
  if (p.triggers.empty()) return std::optional<Prepared>{};

  auto* steward = replica.steward();
  if (steward == nullptr) return std::unexpected(StoreError::other("the Steward does not run on this machine"));
  const std::uint64_t spent = steward->spent_cents(project_id, i);
  // Reaching the budget is enough to hold the Wake back: with 500 cents allowed, 499 spent goes on
  // and 500 does not. Without a budget there is no limit here.
  if (i.steward && i.steward->budget_cents && spent >= *i.steward->budget_cents) return std::optional<Prepared>{};

  const auto project = CV_TRY(ops::project(state, project_id));
  // Copied once, so the briefing and the models section come from the same table even if the tools
  // are replaced in between.
  const StewardTools parts = current_tools();
  // Calling an empty std::function throws, so this is checked first. The other two tools may be
  // absent and are skipped where they are used.
  if (!parts.describe) return std::unexpected(StoreError::other("the Steward's briefing is not available here"));
  struct Read {
    std::string brief;
    std::vector<std::string> log;
  };
  const auto read_brief = [&](sqlite::Connection& c) -> CmdResult<Read> {
    Read r;
    r.brief = CV_TRY(parts.describe(c, project.key, i, spent));
    const auto history = CV_TRY(ini::initiative_history(c, i.id));
    r.log = circuit::wake::recent_log(history);
    return r;
  };
  // The briefing and the history are read in one ledger call; branch_note takes the state instead
  // of the connection and runs after that call has returned.
  Read read = CV_TRY(commands::with_checked_ledger(state, project_id, read_brief));
  const auto defaults = CV_TRY(replica.agent_defaults(project_id));
  p.brief = read.brief + branch_note(state, project, project_id, i);
  if (parts.models_section) p.brief += parts.models_section(defaults.harness);
  p.log = std::move(read.log);
  const std::string instructions = i.steward ? i.steward->instructions : std::string();
  p.rules = house_rules::steward_prompt_section_for(state, project_id, instructions);

  p.program = &harness::resolve_harness(std::nullopt, std::nullopt, defaults.harness);
  p.run = CV_TRY(commands::run_config_choosing(state, project_id, *p.program, nullptr, std::nullopt));
  // Checked before a token is registered or a start recorded, so a failure up to here leaves only
  // the id in `busy` to undo.
  CV_TRY_VOID(harness::preflight(*p.program, p.run));
  // The Steward's own model wins over the project's default.
  p.model = i.steward && i.steward->model ? i.steward->model : defaults.model;

  for (const auto& [repo, worktree] : initiative::worktrees(project, i)) {
    p.dirs.push_back(calvorine_machine::git::lossy_utf8(worktree.string()));
  }
  // Without worktrees the agent works in the project's own repos instead.
  if (p.dirs.empty()) p.dirs = project.repo_paths;
  if (p.dirs.empty()) return std::unexpected(StoreError::other("the project has no repos to read"));

  return std::optional<Prepared>(std::move(p));
}

// The end of a Wake, on the thread that watched its run.
void finish(App& app, const std::string& project_id, const std::string& initiative_id, const std::string& wake_id,
            const std::string& token, const session::HeadlessOutcome& outcome) {
  AppState& state = app.state();
  // The token belongs to this run alone, and the run is over.
  state.mcp()->revoke_token(token);
  std::optional<WakeNote> note;
  // Taking the note also removes it, so it cannot be mistaken for the next Wake's.
  if (auto take = current_tools().take_note) note = take(initiative_id);
  // With no note the Wake is still logged: nothing seen, and a fixed sentence that depends on
  // whether the run was stopped.
  WakeNote logged = note.value_or(WakeNote{"", std::string(decided_without_note(outcome.stopped)), std::nullopt});
  // A failed log entry is only printed. The steps below must still run, or the id would stay in
  // `busy` and block later Wakes of this initiative.
  if (auto r = ops::wake_log(state, project_id, initiative_id, wake_id, logged.saw, logged.decided, logged.waiting_on,
                             cost_cents(outcome.cost_usd));
      !r) {
    say("could not log the Wake on", initiative_id, r.error().display());
  }
  // Has to come before the maybe_wake at the end, which would otherwise find the id taken and
  // return at once.
  busy.leave(initiative_id);
  auto replica = replica::of(app);
  if (auto* steward = replica->steward()) steward->changed(project_id);
  if (auto r = calvorine_machine::steward::advance(replica, project_id, initiative_id); !r) {
    std::fprintf(stderr, "steward: could not advance %s after its Wake: %s\n", initiative_id.c_str(),
                 r.error().display().c_str());
  }
  // Reasons that arrived while the Steward ran wake it again.
  maybe_wake(app, project_id, initiative_id);
}

// Steps 15 and 16: the token, the recorded start and the run. The id stays in the running set
// only when the run started.
CmdResult<void> start(App& app, const std::shared_ptr<calvorine_machine::replica::Replica>& replica,
                      const std::string& project_id, const Prepared& p) {
  const std::string& id = p.initiative.id;
  const std::string key = steward_key(id);
  const std::string token = calvorine_core::domain::Event::new_id();
  // Registered before the launch so that the program can use it from its first call. Each failing
  // return below revokes it again.
  replica->register_token(token, calvorine_machine::mcp::TaskScope{project_id, key, std::nullopt,
                                                                    calvorine_machine::mcp::SessionKind::Steward});
  // The reasons are read again as the start is recorded: one that came while the Wake was prepared
  // would otherwise count as seen by it, and the Steward would never hear of it.
  auto recorded = ops::wake_start_with_reasons(app.state(), project_id, id, p.triggers, p.landed, p.members);
  if (!recorded) {
    replica->revoke_token(token);
    return std::unexpected(std::move(recorded).error());
  }
  // Built from the initiative and triggers that came back with the recorded start, not from the
  // older ones in `p`.
  const std::string prompt = wake_prompt(recorded->initiative, recorded->triggers, p.brief, p.log, p.rules);
  if (auto* steward = replica->steward()) steward->changed(project_id);
  auto* registry = replica->headless();
  // The start is already recorded at this point, so it stays open just as after a failed launch
  // below.
  if (registry == nullptr) {
    replica->revoke_token(token);
    return std::unexpected(StoreError::other("headless agents cannot start on this machine yet"));
  }
  // The registry lives as long as the application; the run only borrows it.
  std::shared_ptr<session::HeadlessRegistry> borrowed(std::shared_ptr<void>(), registry);
  const std::vector<std::string> others(p.dirs.begin() + 1, p.dirs.end());
  // The run outlives this call, so the callback copies the ids and the token instead of referring
  // to `p`. The App is held as a bare pointer and must outlive the run.
  App* handle = &app;
  auto started = session::run_headless(
      replica->host(), session::driver_for(p.program->id()), borrowed, key, p.dirs.front(), others, prompt,
      replica->mcp_url(), token, std::string(kRunKind), p.model, std::nullopt, p.run, false,
      [handle, project_id, id, wake = recorded->wake_id, token](session::HeadlessOutcome o) {
        finish(*handle, project_id, id, wake, token, o);
      },
      nullptr);
  if (!started) {
    // The recorded start stays open; the next attempt closes it as lost.
    replica->revoke_token(token);
    return std::unexpected(std::move(started).error());
  }
  return {};
}

}  // namespace

// A Wake being prepared keeps the copy it took, while finish looks up take_note anew, so a Wake
// can begin with one table and end with another.
StewardTools set_steward_tools(StewardTools replacement) {
  std::lock_guard lock(tools_mutex);
  StewardTools old = std::move(tools());
  tools() = std::move(replacement);
  return old;
}

// True from the moment maybe_wake claims the id, even if it then turns out that no Wake is due.
bool running(const std::string& initiative_id) {
  return busy.contains(initiative_id);
}

std::optional<std::uint64_t> cost_cents(std::optional<double> usd) {
  if (!usd) return std::nullopt;
  // 0.125 dollars is 12.5 cents and becomes 13.
  const double cents = std::round(*usd * 100.0);  // halves away from zero
  // Written as a negation so that NaN gives 0 as well, along with zero and negative costs.
  if (!(cents > 0)) return 0;
  // The largest 64-bit value rounds up to 2^64 as a double, so `>=` catches every amount whose
  // cast would be undefined, infinity included.
  if (cents >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(cents);
}

std::string_view decided_without_note(bool stopped) {
  return stopped ? "Stopped by a person before it logged anything." : "The Wake ended without logging what it decided.";
}

std::string branch_note(AppState& state, const store::registry::Project& project, const std::string& project_id,
                        const Initiative& initiative) {
  if (!initiative.branch) return {};
  std::string lines;
  for (const auto& [repo, worktree] : initiative::worktrees(project, initiative)) {
    auto base = initiative::initiative_repo_base(state, project_id, repo);
    // A worktree whose base cannot be read or is empty is left out; the others are still listed.
    if (!base || base->empty()) continue;
    const std::string path = calvorine_machine::git::lossy_utf8(worktree.string());
    // For base `main` this gives `git diff main...HEAD`; the three dots show what the branch
    // changed since it parted from main.
    lines += "- `" + path + "` merges into `" + *base + "`: `git diff " + *base + "...HEAD` there\n";
  }
  // Without a usable line the heading is dropped too.
  if (lines.empty()) return {};
  return "\n## The Initiative Branch\n\nYour worktrees are on `" + *initiative.branch + "`.\n" + lines;
}

void maybe_wake(App& app, const std::string& project_id, const std::string& initiative_id) {
  auto here = ops::try_wake(app.state(), project_id, initiative_id);
  if (!here) return say("could not wake the Steward of", initiative_id, here.error().display());
  if (!wakeable_here(here->initiative, here->replica_id)) return;
  // From here on the id must either be given back or pass to a started run.
  if (!busy.enter(initiative_id)) return;  // one Wake at a time per initiative
  auto replica = replica::of(app);
  auto prepared = prepare(app, *replica, project_id, here->initiative);
  // Covers both a failed preparation and no Wake being due; only the failure is printed.
  if (!prepared || !*prepared) {
    busy.leave(initiative_id);
    if (!prepared) say("could not wake the Steward of", initiative_id, prepared.error().display());
    return;
  }
  // On success the id stays claimed until finish runs.
  if (auto started = start(app, replica, project_id, **prepared); !started) {
    busy.leave(initiative_id);
    say("could not wake the Steward of", initiative_id, started.error().display());
  }
}

CmdResult<bool> stop_steward_wake(App& app, std::string initiative_id) { return stop(app.state(), initiative_id); }

void resume_all(App& app, const std::string& project_id) {
  auto driven = circuit::steward::driven_here_initiatives(app.state(), project_id);
  // If this list cannot be read, only the driver steps are skipped; wake_all still runs.
  if (driven) {
    auto replica = replica::of(app);
    for (const auto& i : *driven) {
      // One initiative's failure does not keep the rest from advancing.
      if (auto r = calvorine_machine::steward::advance(replica, project_id, i.id); !r) {
        say("could not resume", i.id, r.error().display());
      }
    }
  }
  wake_all(app, project_id);
}

void wake_for_task(App& app, const std::string& project_id, const std::string& task_id) {
  auto found = circuit::steward::wake_for_task(app.state(), project_id, task_id);
  // Ends quietly when the lookup fails, finds no initiative, or finds one without a Steward.
  if (!found || !*found || !(*found)->steward) return;
  const std::string id = (*found)->id;
  // A failed driver step is printed, and the Wake is tried all the same.
  if (auto r = calvorine_machine::steward::advance(replica::of(app), project_id, id); !r) {
    std::fprintf(stderr, "steward: could not advance %s after %s moved: %s\n", id.c_str(), task_id.c_str(),
                 r.error().display().c_str());
  }
  maybe_wake(app, project_id, id);
}

void wake_all(App& app, const std::string& project_id) {
  auto due = circuit::steward::wake_all_initiatives(app.state(), project_id);
  if (!due) return;
  // Each entry is only a candidate: maybe_wake repeats the checks and claims the id itself.
  for (const auto& i : *due) maybe_wake(app, project_id, i.id);
}

}  // namespace calvorine_lib::wake
