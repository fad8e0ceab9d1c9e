/*
 * Carries one action from request to finished record on the calling thread: checks and consent, a
 * ground with its lock, the start record, the command, the clean-up, the end record, then the
 * event and the hook. Until the start is recorded a problem comes back as a refusal; after that,
 * trouble with the command itself lands in the record instead. `run_started` puts the same path on
 * a detached thread and returns at the start. The lock table here keeps one action from running
 * twice on one ground, while the separate table of `running_runs` carries the stop flags.
 */
#include "actions/runs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "actions/requests.h"
#include "actions/run_terminals.h"
#include "actions/running_runs.h"
#include "checks/command_gate.h"
#include "project_commands/registry_provision.h"
#include "checks/shell.h"
#include "git/runner.h"
#include "git/status.h"
#include "git/sweep.h"
#include "git/worktree.h"
#include "json/value.h"
#include "lib/app.h"
#include "data_dir/data_paths.h"
#include "store/paths.h"
#include "text/utf8.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/ref_name.h"
#include "util/text.h"
#include "util/uuid.h"

namespace calvorine_lib::actions {

namespace fs = std::filesystem;
namespace git = calvorine_machine::git;
namespace json = calvorine_core::json;
namespace mchecks = calvorine_machine::checks;
namespace paths = calvorine_machine::store::paths;
using calvorine_core::store::StoreError;
using store::actions::ActionMode;

namespace {

// These labels complete the refusal of `GroundLock::acquire`, as in: "Build" is already running in
// this repo's checkout.
constexpr std::string_view kCheckoutLabel = "this repo's checkout";
constexpr std::string_view kTaskWorktreeLabel = "this task's worktree";
constexpr std::string_view kOwnWorktreeLabel = "this action's worktree";

// Without a timeout an action may run half an hour; 0 means no deadline worth the name.
constexpr std::chrono::seconds kDefaultDeadline{1800};
// Finite on purpose of arithmetic: as nanoseconds it is about 3.15e18, which still fits the
// 9.22e18 of a signed 64-bit count.
constexpr std::chrono::seconds kNoDeadline{3153600000LL};

std::mutex locks_mu;  // guards locks()
// (ground text, action id) -> (run id, action name)
std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>>& locks() {
  static auto* table = new std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>>();
  return *table;
}

std::mutex hook_mu;  // guards hook()
RunFinishedHook& hook() {
  static auto* installed = new RunFinishedHook();
  return *installed;
}

// Lock keys compare as this text and the path is not normalised first, so two spellings of one
// folder make two different keys. Callers must build a ground the same way each time.
std::string ground_text(const fs::path& ground) { return calvorine_index::text::lossy_utf8(ground.string()); }

StoreError refuse(std::string text) { return StoreError::other(std::move(text)); }

// An empty name appended to a directory would name that directory itself. The fallback keeps a
// worktree ground one level below its parent, which the clean-up in `run_action` relies on when it
// removes `ground.parent_path()`.
std::string repo_folder(const std::string& repo) {
  std::string name = store::actions::folder_name(repo);
  return name.empty() ? "repo" : name;
}

std::string in_quotes(const std::string& name) { return "\"" + name + "\""; }

// A path that cannot be examined, for instance for lack of permission, counts as absent; the error
// code overloads keep that from throwing.
bool metadata_readable(const fs::path& p) {
  std::error_code ec;
  (void)fs::status(p, ec);
  return !ec && fs::exists(p, ec);
}

void emit_progress(App& app, const std::string& project_id, std::string_view phase, const ActionRun& run) {
  app.shell().emit_all("actions://progress",
                       json::Value::object({{"projectId", json::Value(project_id)},
                                            {"phase", json::Value(std::string(phase))},
                                            {"run", store::actions::to_value(run)}}));
}

void emit_output(App& app, const std::string& project_id, const std::string& run_id, std::string_view chunk) {
  app.shell().emit_all("actions://output", json::Value::object({{"projectId", json::Value(project_id)},
                                                               {"runId", json::Value(run_id)},
                                                               {"chunk", json::Value(std::string(chunk))}}));
}

// The run's log, emptied; none (after one stderr line) when it cannot be opened.
std::optional<int> open_log(const std::string& run_id) {
  // Failing to open the log does not stop the run: `execute` goes on without a descriptor and the
  // output still goes out as events.
  auto fail = [&](const std::string& why) {
    calvorine_core::util::log_line("actions: could not open " + run_id + "'s log: " + why);
    return std::nullopt;
  };
  const auto path = action_log_path(run_id);
  if (!path) return fail("the data directory cannot be found");
  if (auto made = calvorine_core::store::paths::ensure_dir(fs::path(*path).parent_path()); !made) {
    return fail(made.error().display());
  }
  // O_CLOEXEC keeps programs started meanwhile from inheriting the descriptor.
  const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(std::strerror(errno));
  return fd;
}

// Unset gives 1800 s, 0 gives `kNoDeadline` and 90 gives 90 s. The limit is applied before the
// cast and the conversion to nanoseconds, since a huge setting would overflow either of them.
std::chrono::nanoseconds deadline_of(const Action& action) {
  if (!action.timeout_secs) return kDefaultDeadline;
  if (*action.timeout_secs == 0) return kNoDeadline;
  return std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(*action.timeout_secs, 3153600000ULL)));
}

// Runs the filled command on the ground until it ends; every problem ends up in the outcome.
mchecks::CommandOutcome execute(App& app, AppState& state, const std::string& project_id, const Action& action,
                                const std::string& command, const fs::path& ground, const ActionRun& run,
                                const mchecks::StopFlag& stop) {
  const auto log_fd = open_log(run.id);
  // Only a worktree cut for this run is provisioned; a task's worktree and the checkout are used
  // as they stand.
  if (action.mode == ActionMode::Worktree && !run.task_id) {
    // An unreadable provisioning counts as none.
    auto read = actions::provisioning(state, project_id, action.repo);
    const auto provisioning = read ? std::move(*read) : store::registry::RepoProvisioning{};
    if (!provisioning.is_empty()) {
      const auto report = mchecks::provision_worktree(action.repo, ground.string(), provisioning,
                                                      checks::repo_env(state, project_id, action.repo));
      if (report.setup && !report.setup->succeeded()) {
        // This return hands the descriptor to no command runner, so it has to close it here.
        if (log_fd) ::close(*log_fd);
        // The setup's outcome stands in for the action's, so its exit code and flags reach the run
        // record; only the tail gains a line saying which command failed.
        mchecks::CommandOutcome failed = *report.setup;
        failed.output_tail = "the repo's setup command failed before the action ran:\n" + report.setup->output_tail;
        return failed;
      }
    }
  }
  mchecks::EnvPairs env = checks::repo_env(state, project_id, action.repo);
  for (const auto& e : action.env) {
    // The action's variables win over the repository's. Erasing first keeps each name single:
    // PORT=1 from the repository and PORT=2 from the action leave just PORT=2, and a name repeated
    // within the action keeps its last value.
    std::erase_if(env, [&](const auto& pair) { return pair.first == e.name; });
    env.emplace_back(e.name, e.value);
  }
  const auto deadline = deadline_of(action);
  if (!action.interactive) {
    return mchecks::run_shell_command_job(
        ground, command, deadline, env, log_fd,
        [&](std::string_view chunk) { emit_output(app, project_id, run.id, chunk); }, stop);
  }
  // Shared by the run's terminal entry and the output callback. A chunk is pushed before its event
  // is emitted, so the buffer already holds whatever an event announces.
  auto buffer = std::make_shared<Scrollback>();
  return mchecks::run_shell_command_pty(
      ground, command, deadline, env, log_fd,
      [&](int input_fd) { run_terminals::add(run.id, input_fd, buffer); },
      [&](std::string_view chunk) {
        buffer->push(chunk);
        emit_output(app, project_id, run.id, chunk);
      },
      stop);
}

}  // namespace

// ---- ground locks ----

OpResult<GroundLock> GroundLock::acquire(const fs::path& ground, std::string_view label, const std::string& run_id,
                                         const std::string& action_id, const std::string& action_name) {
  auto key = std::make_pair(ground_text(ground), action_id);
  std::lock_guard lock(locks_mu);
  // The look-up and the insertion share one hold of the mutex, so of two threads asking for the
  // same pair only one gets it. The action id is part of the key, which lets different actions
  // share a ground.
  if (auto it = locks().find(key); it != locks().end()) {
    return std::unexpected(refuse(in_quotes(it->second.second) + " is already running in " + std::string(label) +
                                  " \u2014 stop that run or wait for it to finish. Another action can run alongside it."));
  }
  locks().emplace(key, std::make_pair(run_id, action_name));
  // The table copied the key above; the original moves into the lock, which needs it to erase the
  // entry later.
  return GroundLock(std::move(key.first), std::move(key.second));
}

// The claim travels with `held_`. `acquire` moves the lock into its result, and the source left
// behind must skip the erase in its destructor, its key strings having been moved away.
GroundLock::GroundLock(GroundLock&& other) noexcept
    : ground_(std::move(other.ground_)), action_id_(std::move(other.action_id_)), held_(std::exchange(other.held_, false)) {}

GroundLock::~GroundLock() {
  if (!held_) return;
  std::lock_guard lock(locks_mu);
  locks().erase(std::make_pair(ground_, action_id_));
}

// A snapshot only: the entry may go or appear as soon as the mutex is released, so `acquire`
// remains what decides.
std::optional<std::string> holder_of(const fs::path& ground, const std::string& action_id) {
  std::lock_guard lock(locks_mu);
  auto it = locks().find(std::make_pair(ground_text(ground), action_id));
  if (it == locks().end()) return std::nullopt;
  return it->second.second;
}

OpResult<fs::path> task_ground(const std::string& task_id, const std::string& repo) {
  // A task id names a folder only when it is one plain path segment.
  if (!calvorine_core::store::paths::is_plain_segment(task_id)) {
    return std::unexpected(refuse("that is not a task id: " + task_id));
  }
  auto workspace = paths::workspace_dir(task_id);
  if (!workspace) return std::unexpected(std::move(workspace).error());
  // Composes the path without looking at the disk; `run_action` checks for itself that the
  // worktree is there.
  return *workspace / repo_folder(repo);
}

OpResult<std::string> default_run_branch(AppState& state, const std::string& project_id, const std::string& repo) {
  auto base = repo_base_branch(state, project_id, repo);
  if (!base) return std::unexpected(std::move(base).error());
  // A setting made of blanks counts as unset and falls through to git's answer.
  if (*base && !calvorine_core::util::trim(**base).empty()) return **base;
  return git::default_branch(repo);
}

void install_run_finished_hook(RunFinishedHook h) {
  std::lock_guard lock(hook_mu);
  hook() = std::move(h);
}

// The flags are tested before the exit code, so a run that was stopped but still exited with 0
// reads "was stopped". A finished run with neither flag nor exit code reads "failed to start".
std::string summarize_run(const ActionRun& run) {
  std::string outcome;
  if (run.timed_out) {
    outcome = "timed out";
  } else if (run.stopped) {
    outcome = "was stopped";
  } else if (run.finished_at && run.exit_code == 0) {
    outcome = "succeeded";
  } else if (run.exit_code) {
    outcome = "failed (exit " + std::to_string(*run.exit_code) + ")";
  } else {
    outcome = "failed to start";
  }
  // Milliseconds cut down to whole seconds: started at 1000 and finished at 3900 gives 2s. A wall
  // clock set back during the run would give a negative span, which becomes 0.
  const std::int64_t seconds = run.finished_at ? std::max<std::int64_t>(0, *run.finished_at - run.started_at) / 1000 : 0;
  return run.action_name + " \u2014 " + outcome + " in " + std::to_string(seconds) + "s";
}

// ---- one run ----

OpResult<ActionRun> run_action(App& app, AppState& state, const RunRequest& request,
                               const std::function<void(const ActionRun&)>& on_started) {
  const auto loaded = CV_TRY(load(state, request.project_id, request.action_id));
  if (!loaded) return std::unexpected(refuse(std::string(kActionGone)));
  const Action& action = *loaded;
  const Project proj = CV_TRY(project(state, request.project_id));
  // The project's repositories can change after an action is stored, so membership is checked at
  // each run.
  if (std::find(proj.repo_paths.begin(), proj.repo_paths.end(), action.repo) == proj.repo_paths.end()) {
    return std::unexpected(refuse(in_quotes(action.name) + " runs in " + action.repo +
                                  ", which is not one of this project's repos any more \u2014 edit the action first"));
  }
  // A stored action runs only once the person on this machine has allowed all that decides what
  // it runs: its command, variables, ground and repository.
  if (auto refusal = mchecks::command_refusal(action.command, store::actions::consent_text(action))) {
    return std::unexpected(refuse(std::move(*refusal)));
  }
  const std::string command = CV_TRY(fill_command(action, request.params));

  // Made this early because the lock entry, the run's own worktree directory and the log are all
  // tied to the id before or soon after the record exists.
  const std::string run_id = calvorine_core::util::new_uuid_v4();
  std::optional<std::string> branch;
  if (request.branch) {
    std::string b = calvorine_core::util::trim(*request.branch);
    if (!b.empty()) branch = std::move(b);
  }
  const std::string folder = repo_folder(action.repo);

  fs::path ground;
  std::optional<std::string> run_branch;
  std::optional<GroundLock> lock;
  bool own_worktree = false;
  // Three cases. A worktree action inside a task uses the task's worktree and refuses a branch.
  // Without a task it cuts a detached worktree from the requested branch or the default one.
  // Otherwise the ground is the repository itself, and a requested branch is accepted only when it
  // is the one checked out.
  if (action.mode == ActionMode::Worktree && request.task_id) {
    ground = CV_TRY(task_ground(*request.task_id, action.repo));
    if (!metadata_readable(ground)) {
      return std::unexpected(refuse(in_quotes(action.name) + " runs in a worktree, and this task has none for " + folder +
                                    " \u2014 start the task first"));
    }
    if (branch) {
      return std::unexpected(refuse(in_quotes(action.name) +
                                    " is running inside a task, so it runs in that task's own worktree \u2014 it "
                                    "cannot be pointed at " + *branch));
    }
    lock.emplace(CV_TRY(GroundLock::acquire(ground, kTaskWorktreeLabel, run_id, action.id, action.name)));
    run_branch = git::current_branch(ground.string());
  } else if (action.mode == ActionMode::Worktree) {
    const std::string from = branch ? *branch : CV_TRY(default_run_branch(state, request.project_id, action.repo));
    // A name git would read as an option or a range never reaches it.
    const bool usable = calvorine_core::util::valid_ref_name(from);
    // The result is ignored because `ref_exists` below decides. Its check is short-circuited, so
    // an unusable name is not passed there either.
    if (usable) (void)git::ensure_base_ref(action.repo, from);
    if (!usable || !git::ref_exists(action.repo, from)) {
      return std::unexpected(refuse(folder + " has no branch called " + from + " \u2014 nothing to cut " +
                                    in_quotes(action.name) + "'s worktree from"));
    }
    // The directory comes from the run id, so simultaneous runs of one action get separate grounds
    // and their locks do not collide.
    ground = CV_TRY(paths::action_worktree_dir(run_id)) / folder;
    CV_TRY_VOID(git::add_detached_worktree(action.repo, ground, from));
    own_worktree = true;
    // Not CV_TRY as in the other two cases: the worktree already exists by now, so a refused lock
    // has to take it away before returning.
    auto acquired = GroundLock::acquire(ground, kOwnWorktreeLabel, run_id, action.id, action.name);
    if (!acquired) {
      (void)git::remove_detached_worktree(action.repo, ground);
      return std::unexpected(std::move(acquired).error());
    }
    lock.emplace(std::move(*acquired));
    run_branch = from;
  } else {
    ground = action.repo;
    const auto current = git::current_branch(action.repo);
    // On a detached HEAD `current` is empty, which differs from any requested branch, so the
    // request is refused.
    if (branch && current != branch) {
      return std::unexpected(refuse(
          in_quotes(action.name) + " runs in " + folder + "'s real checkout, which is on " +
          (current ? *current : std::string("a detached HEAD")) + " \u2014 it cannot be run on " + *branch +
          " from here. Switch the checkout yourself, or set the action to run in a clean worktree per run, which "
          "can be cut from any branch."));
    }
    lock.emplace(CV_TRY(GroundLock::acquire(ground, kCheckoutLabel, run_id, action.id, action.name)));
    run_branch = current;
  }
  // Leaves a task's worktree and the checkout alone, since they outlive the run. Git removes its
  // worktree first, then the run's directory around it goes. Problems are only logged, so a failed
  // clean-up does not change the run's result.
  auto remove_own_worktree = [&] {
    if (!own_worktree) return;
    for (const auto& problem : git::remove_detached_worktree(action.repo, ground)) {
      calvorine_core::util::log_line("actions: cleaning up " + action.name + "'s worktree: " + problem);
    }
    std::error_code ec;
    fs::remove_all(ground.parent_path(), ec);
  };

  ActionRun run;
  run.id = run_id;
  run.action_id = action.id;
  run.action_name = action.name;
  run.repo = action.repo;
  run.mode = action.mode;
  run.command = command;
  // Asked of the ground rather than of `action.repo`, because a worktree's commit can differ from
  // the checkout's.
  run.commit = git::branch_head(ground.string());
  run.branch = run_branch;
  run.dirty = action.mode == ActionMode::Checkout && git::has_uncommitted(action.repo);
  run.requested_by = request.requested_by;
  run.task_id = request.task_id;
  run.started_at = calvorine_core::util::wall_ms();
  if (auto started = record_run_start(state, request.project_id, run); !started) {
    // Nothing is listed or announced yet, so undoing the start means giving up the lock and the
    // run's own worktree.
    lock.reset();
    remove_own_worktree();
    return std::unexpected(std::move(started).error());
  }

  RunHandle handle;
  handle.ground = ground;
  // Copied before the handle is moved into the table. Both pointers share one atomic, so a store
  // made through the table by `stop_run` is seen by the command runner holding this one.
  const auto stop = handle.stop;
  // Listed before the event and the callback, so whoever learns of the run from them can already
  // stop it.
  running_runs::add(run_id, std::move(handle));
  emit_progress(app, request.project_id, "started", run);
  if (on_started) on_started(run);

  const auto outcome = execute(app, state, request.project_id, action, command, ground, run, stop);

  // A stop, a timeout and a failed setup all come through here, because `execute` reports them in
  // its outcome. An entry left in the table would make `stop_all_runs` wait out its full time.
  running_runs::remove(run_id);
  run_terminals::remove(run_id);
  remove_own_worktree();
  // Released after the clean-up, so the lock covers the ground until the run has finished with it.
  lock.reset();

  // Taken after the clean-up, so the duration shown by `summarize_run` includes provisioning and
  // worktree removal.
  run.finished_at = calvorine_core::util::wall_ms();
  run.exit_code = outcome.exit_code;
  run.timed_out = outcome.timed_out;
  run.stopped = outcome.stopped;
  run.output_tail = outcome.output_tail;
  // Stored before the event and the hook, so those they wake find a finished record. If storing
  // fails, neither of them happens.
  CV_TRY_VOID(record_run_end(state, FinishedRun{run.id, run.action_id, run.finished_at, run.exit_code, run.timed_out,
                                                run.stopped, run.output_tail}));
  emit_progress(app, request.project_id, "finished", run);
  RunFinishedHook finished;
  {
    std::lock_guard guard(hook_mu);
    // Copied under the mutex and called without it: a slow hook then blocks no other run, and a
    // hook that installs another cannot deadlock.
    finished = hook();
  }
  if (finished) finished(app, request.project_id, run);
  return run;
}

OpResult<ActionRun> run_started(App& app, RunRequest request) {
  auto first = std::make_shared<std::promise<OpResult<ActionRun>>>();
  // The answer can be offered twice: once at the start, and again if recording the end fails.
  // Setting a promise a second time throws, so the flag lets only the first through.
  auto answered = std::make_shared<std::once_flag>();
  auto future = first->get_future();
  // The thread is detached and holds `app` by reference, so the application object must outlive
  // the run. The request is moved in because the caller returns long before the run ends.
  std::thread([&app, request = std::move(request), first, answered] {
    auto answer = [&](OpResult<ActionRun> r) { std::call_once(*answered, [&] { first->set_value(std::move(r)); }); };
    auto* state = app.try_state();
    if (state == nullptr) {
      answer(std::unexpected(refuse("the application is shutting down")));
      return;
    }
    auto ran = run_action(app, *state, request, [&](const ActionRun& started) { answer(started); });
    // A successful run needs no answer here, as `on_started` gave it when the run began.
    if (!ran) answer(std::unexpected(std::move(ran).error()));
    // A thread that answered nothing drops its promise, which the waiting caller reads below.
  }).detach();
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::unexpected(refuse("the launch thread died before reporting"));
  }
}

}  // namespace calvorine_lib::actions
