// The check step: the project's declared checks run in the task's worktrees, each result recorded
// on the task. A check is the user's own shell line, so it runs through /bin/sh by design.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <mutex>

#include "checks/normalize.h"
#include "checks/command_gate.h"
#include "checks/shell.h"
#include "domain/payloads/commits_checks.h"
#include "git/names.h"
#include "json/write.h"
#include "git/runner.h"
#include "process/spawn.h"
#include "runner/steps.h"
#include "util/text.h"

namespace calvorine_machine::circuit::steps {

namespace git = calvorine_machine::git;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::json::Object;

namespace {


// The stop flags of the check runs under way, by task id.
std::mutex g_running_mutex;
std::map<std::string, checks::StopFlag>& running() {  // guarded by g_running_mutex
  static std::map<std::string, checks::StopFlag> table;
  return table;
}

// The order of the tests decides the wording: a run that timed out reads "timed out" even if it
// also carries an exit code, and "failed to start" is left for an outcome with neither.
std::string status_of(const CheckOutcome& o) {
  if (o.succeeded()) return "passed";
  if (o.timed_out) return "timed out";
  if (o.exit_code) return "failed (exit " + std::to_string(*o.exit_code) + ")";
  return "failed to start";
}

Value exit_value(const std::optional<std::int32_t>& code) {
  return code ? Value(static_cast<std::int64_t>(*code)) : Value();
}

// Tells the windows how one run goes: every payload carries the run's project and task. Its end
// takes the run's stop flag off the table (unless a newer run of the task took the place) and says "done".
class RunNarrator {
 public:
  // Does not put the flag in the table itself; the caller registers the same flag first, and the
  // destructor takes it out again.
  RunNarrator(std::shared_ptr<host::Host> host, std::string project_id, std::string task_id, checks::StopFlag stop)
      : host_(std::move(host)), project_id_(std::move(project_id)), task_id_(std::move(task_id)), stop_(std::move(stop)) {}
  RunNarrator(const RunNarrator&) = delete;
  RunNarrator& operator=(const RunNarrator&) = delete;
  ~RunNarrator() {
    {
      // The lock covers only the table and is released before "done" is emitted, so host code
      // reacting to the event can take the mutex, which is not recursive.
      std::lock_guard lock(g_running_mutex);
      auto it = running().find(task_id_);
      // Compares the shared pointers, not the flag values: two runs may both hold false, yet only
      // the entry this run registered may be erased.
      if (it != running().end() && it->second == stop_) running().erase(it);
    }
    Object done;
    done.emplace_back("phase", Value("done"));
    progress(std::move(done));
  }
  void progress(Object payload) const { emit("checks://progress", std::move(payload)); }
  void stopped(const std::string& repo, const std::string& name) const {
    Object o;
    o.emplace_back("phase", Value("stopped"));
    o.emplace_back("repo", Value(repo));
    o.emplace_back("name", Value(name));
    progress(std::move(o));
  }
  void output(const std::string& repo, const std::string& name, std::string_view chunk) const {
    Object o;
    o.emplace_back("repo", Value(repo));
    o.emplace_back("name", Value(name));
    o.emplace_back("chunk", Value(std::string(chunk)));
    emit("checks://output", std::move(o));
  }

 private:
  void emit(std::string_view event, Object payload) const {
    // Without a host the run goes on unreported; progress and output both pass through here, so
    // neither needs its own test.
    if (!host_) return;
    payload.emplace_back("projectId", Value(project_id_));
    payload.emplace_back("taskId", Value(task_id_));
    host_->emit(event, Value::object(std::move(payload)));
  }
  std::shared_ptr<host::Host> host_;
  std::string project_id_;
  std::string task_id_;
  checks::StopFlag stop_;
};

// The strings a check's record hides. No setting names any, so a record keeps the tail as it ran.
const std::vector<std::string> kMaskedInRecords;

// The row points into the vector of declared checks, which must outlive the jobs and must not grow
// while they exist.
struct CheckJob {
  std::filesystem::path worktree;
  const DeclaredCheck* row;
  checks::EnvPairs env;
};

}  // namespace

// Replaces each occurrence of every masked string with three stars. With "abcd" masked, "key=abcd
// abcd" becomes "key=*** ***": the first match is at 4, and the search resumes at 7, just past the
// inserted stars.
std::string record_tail(std::string tail, std::span<const std::string> masked) {
  for (const std::string& secret : masked) {
    // An empty string matches at every position, so without this skip the loop would keep
    // inserting stars and never reach the end.
    if (secret.empty()) continue;
    for (auto at = tail.find(secret); at != std::string::npos; at = tail.find(secret, at + 3)) {
      tail.replace(at, secret.size(), "***");
    }
  }
  return tail;
}

CheckOutcome run_check_in(const std::filesystem::path& worktree, const std::string& repo_name,
                          const calvorine_machine::project::RepoCheck& check, const checks::EnvPairs& env,
                          checks::OutputCallback on_output, checks::StopFlag stop) {
  CheckOutcome o;
  o.name = check.name;
  o.repo = repo_name;
  o.command = check.command;
  // Commit and dirty state are read before the command runs, so they describe the tree the check
  // was given and not files it writes. If git fails here, the check still runs, with no commit
  // recorded or with dirty left false.
  if (auto head = git::git_indexed(worktree.string(), {"rev-parse", "HEAD"}, std::nullopt)) {
    if (auto sha = std::string(calvorine_core::util::trim(*head)); !sha.empty()) o.commit = std::move(sha);
  }
  auto status = git::git_indexed(worktree.string(), {"status", "--porcelain"}, std::nullopt);
  o.dirty = status && !calvorine_core::util::trim(*status).empty();
  // A refused command is never launched. The refusal becomes the outcome's output tail and no exit
  // code is set, so callers handle it as a check result, not as an error.
  if (auto refusal = checks::command_refusal(check.command)) {
    o.output_tail = record_tail(std::move(*refusal), kMaskedInRecords);
    return o;
  }
  const auto ran = checks::run_shell_command_job(worktree, check.command,
                                                 std::chrono::seconds(check.timeout_secs.value_or(calvorine_machine::checks::kDefaultCheckTimeoutSecs)),
                                                 env, std::nullopt, std::move(on_output), std::move(stop));
  o.exit_code = ran.exit_code;
  o.timed_out = ran.timed_out;
  o.stopped = ran.stopped;
  o.duration_ms = ran.duration_ms;
  o.output_tail = record_tail(ran.output_tail, kMaskedInRecords);
  return o;
}

// True means the flag was raised, not that the run has ended; the command under way has to notice
// it. False means no run is registered for the task.
bool stop_checks(const std::string& task_id) {
  std::lock_guard lock(g_running_mutex);
  auto it = running().find(task_id);
  if (it == running().end()) return false;
  it->second->store(true);
  return true;
}

// Writes the object by hand with a fixed key order. An absent exit code or commit is written as
// null, so the keys are the same for every outcome.
void write_json(std::string& out, const CheckOutcome& o) {
  namespace json = calvorine_core::json;
  out += "{\"name\":";
  json::write_string(out, o.name);
  out += ",\"repo\":";
  json::write_string(out, o.repo);
  out += ",\"command\":";
  json::write_string(out, o.command);
  out += ",\"exitCode\":";
  if (o.exit_code) json::write_i64(out, *o.exit_code);
  else out += "null";
  out += o.timed_out ? ",\"timedOut\":true" : ",\"timedOut\":false";
  out += o.stopped ? ",\"stopped\":true" : ",\"stopped\":false";
  out += ",\"durationMs\":";
  json::write_u64(out, o.duration_ms);
  out += ",\"outputTail\":";
  json::write_string(out, o.output_tail);
  out += ",\"commit\":";
  if (o.commit) json::write_string(out, *o.commit);
  else out += "null";
  out += o.dirty ? ",\"dirty\":true}" : ",\"dirty\":false}";
}

// Lists checks in the order of the project's repositories, then in each repository's own order.
// One repository whose provisioning cannot be read fails the whole listing, so no partial list is
// run.
Result<std::vector<DeclaredCheck>> declared_checks(Replica& replica, const std::string& project_id) {
  auto project = replica.project(project_id);
  if (!project) return std::unexpected(std::move(project).error());
  std::vector<DeclaredCheck> out;
  for (const auto& repo : project->repo_paths) {
    auto provisioning = replica.repo_provisioning(project_id, repo);
    if (!provisioning) return std::unexpected(std::move(provisioning).error());
    for (const auto& check : provisioning->checks) {
      // A check with a blank command is treated as not declared: it neither runs nor can be asked
      // for by name.
      if (calvorine_core::util::trim(check.command).empty()) continue;
      out.push_back({git::worktree_name(repo), repo, check});
    }
  }
  return out;
}

Result<std::vector<CheckOutcome>> run_declared_checks(Replica& replica, const std::string& project_id,
                                                      const std::string& task_id,
                                                      const std::vector<std::string>& names,
                                                      const calvorine_core::domain::Actor& actor) {
  auto declared = declared_checks(replica, project_id);
  if (!declared) return std::unexpected(std::move(declared).error());
  // Nothing declared: nothing to run, and no workspace needed for it.
  if (declared->empty()) return std::vector<CheckOutcome>{};
  // Every requested name is verified before anything starts. Asking for "lint" and "tset" when
  // "lint" and "test" are declared refuses the whole request and lists "lint, test". A name
  // declared in several repositories selects the check in each of them.
  for (const auto& wanted : names) {
    bool known = false;
    for (const auto& d : *declared) known = known || d.check.name == wanted;
    if (known) continue;
    std::string listed;
    for (const auto& d : *declared) listed += (listed.empty() ? "" : ", ") + d.check.name;
    return std::unexpected(refusal(runner::texts::fill("no check named \"{}\" is declared; the declared checks are: {}",
                                                       {wanted, listed})));
  }
  auto project = replica.project(project_id);
  if (!project) return std::unexpected(std::move(project).error());
  auto workspace = workspace_of(task_id);
  if (!workspace) return std::unexpected(std::move(workspace).error());
  const auto folders = worktree_folders(project->repo_paths);
  std::vector<CheckJob> jobs;
  for (const auto& d : *declared) {
    if (!names.empty() && std::find(names.begin(), names.end(), d.check.name) == names.end()) continue;
    std::string folder = git::worktree_name(d.repo_path);
    // The folder list runs parallel to repo_paths, so the matching index gives the task's folder
    // for this repository. The plain worktree name stands only if the path is not in the project
    // as just read.
    for (std::size_t i = 0; i < project->repo_paths.size(); ++i) {
      if (project->repo_paths[i] == d.repo_path) folder = folders[i];
    }
    const auto worktree = *workspace / folder;
    std::error_code ec;
    // With an error code passed, a path that cannot be examined counts as absent instead of
    // throwing. Its checks are skipped while those of other repositories still run.
    if (!std::filesystem::exists(worktree, ec)) continue;
    jobs.push_back({worktree, &d, calvorine_machine::project::repo_env_pairs(replica.repo_env(project_id, d.repo_path))});
  }
  if (jobs.empty()) return std::unexpected(refusal("this task has no workspace to run checks in — start the task first"));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(g_running_mutex);
    // Registered before the plan is announced, so a stop asked for in answer to that first event
    // already finds the flag.
    running()[task_id] = stop;
  }
  // Lives until the function returns, so the early returns below also clear the table entry and
  // send "done" after their last event.
  const RunNarrator narrator(replica.host(), project_id, task_id, stop);
  {
    calvorine_core::json::Array planned;
    for (const CheckJob& job : jobs) {
      Object o;
      o.emplace_back("repo", Value(job.row->repo_name));
      o.emplace_back("name", Value(job.row->check.name));
      o.emplace_back("command", Value(job.row->check.command));
      planned.push_back(Value::object(std::move(o)));
    }
    Object plan;
    plan.emplace_back("phase", Value("plan"));
    plan.emplace_back("checks", Value(std::move(planned)));
    narrator.progress(std::move(plan));
  }
  std::vector<CheckOutcome> outcomes;
  for (const CheckJob& job : jobs) {
    const std::string& repo = job.row->repo_name;
    const std::string& name = job.row->check.name;
    {
      calvorine_core::json::Array env_names;
      // Only the variable names go into the event; their values are left out.
      for (const auto& pair : job.env) env_names.push_back(Value(pair.first));
      Object started;
      started.emplace_back("phase", Value("started"));
      started.emplace_back("repo", Value(repo));
      started.emplace_back("name", Value(name));
      started.emplace_back("envNames", Value(std::move(env_names)));
      narrator.progress(std::move(started));
    }
    // The callback holds references to this iteration's names and to the narrator, so it must not
    // be called after run_check_in returns. All jobs share one flag that is never lowered again,
    // so a stop applies to the whole run.
    auto outcome = run_check_in(job.worktree, repo, job.row->check, job.env,
                                [&](std::string_view chunk) { narrator.output(repo, name, chunk); }, stop);
    // Returns before the ledger write, so the interrupted check gets no record. Stopped during the
    // third of five checks, the message says 2 of 5 had finished, and those two are already
    // stored.
    if (outcome.stopped) {
      narrator.stopped(repo, name);
      return std::unexpected(refusal(runner::texts::fill(
          "the check run was stopped during \"{}\" ({} of {} checks had finished; those results stay on the timeline)",
          {name, std::to_string(outcomes.size()), std::to_string(jobs.size())})));
    }
    // Each result is stored before the next check starts, which is what lets earlier results
    // survive a stop or a later failure. A refused write ends the run, and the remaining checks do
    // not start.
    auto recorded = ledger<void>(replica, project_id, [&](Connection& c) -> Result<void> {
      auto stored = calvorine_core::store::events::append_event(
          c, task_id, actor,
          payload::CheckRecorded{outcome.name, outcome.repo, outcome.command, outcome.exit_code, outcome.timed_out,
                                 outcome.duration_ms, outcome.commit, outcome.dirty, outcome.output_tail},
          std::max<std::int64_t>(now_millis(replica), 0));
      if (!stored) return std::unexpected(std::move(stored).error());
      return {};
    });
    if (!recorded) return std::unexpected(std::move(recorded).error());
    // Announced only after the write succeeded, so whoever reads the task on this signal finds the
    // new record.
    replica.local_change(project_id);
    replica.task_updated(project_id, task_id);
    Object finished;
    finished.emplace_back("phase", Value("finished"));
    finished.emplace_back("repo", Value(repo));
    finished.emplace_back("name", Value(name));
    finished.emplace_back("passed", Value(outcome.succeeded()));
    finished.emplace_back("exitCode", exit_value(outcome.exit_code));
    finished.emplace_back("timedOut", Value(outcome.timed_out));
    finished.emplace_back("durationMs", Value(outcome.duration_ms));
    finished.emplace_back("outputTail", Value(outcome.output_tail));
    narrator.progress(std::move(finished));
    // Moved from last, because the ledger write and the "finished" event above still read the
    // outcome.
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

std::string summarize(const std::vector<CheckOutcome>& outcomes) {
  std::string out;
  for (const auto& o : outcomes) {
    // Whole seconds, rounded down: a check that exits with 2 after 1900 ms in repository "app"
    // reads "lint (app) — failed (exit 2) in 1s", and one under a second shows 0s.
    out += (out.empty() ? "" : "\n") + o.name + " (" + o.repo + ") \u2014 " + status_of(o) + " in " +
           std::to_string(o.duration_ms / 1000) + "s";
  }
  return out;
}

// Turns the outcomes into the step's port. A project with no declared checks ends on "passed" with
// zero counts, even if names were given. A stopped run, an unknown name or a missing workspace
// comes back as an error, so no port is chosen here.
Result<Finish> run_checks(Replica& replica, const std::string& project_id, const std::string& task_id,
                          const std::vector<std::string>& names) {
  auto declared = declared_checks(replica, project_id);
  if (!declared) return std::unexpected(std::move(declared).error());
  std::vector<CheckOutcome> outcomes;
  if (!declared->empty()) {
    auto ran = run_declared_checks(replica, project_id, task_id, names);
    if (!ran) return std::unexpected(std::move(ran).error());
    outcomes = std::move(*ran);
  }
  // One failure is enough for the "failed" port: three outcomes with one failure give ran 3,
  // passed 2, failed 1.
  std::uint64_t failed = 0;
  for (const auto& o : outcomes) failed += o.succeeded() ? 0 : 1;
  const auto ran = static_cast<std::uint64_t>(outcomes.size());
  Object o;
  o.emplace_back("ran", Value(ran));
  o.emplace_back("passed", Value(ran - failed));
  o.emplace_back("failed", Value(failed));
  o.emplace_back("summary", Value(summarize(outcomes)));
  return Finish{failed > 0 ? "failed" : "passed", Value::object(std::move(o))};
}

}  // namespace calvorine_machine::circuit::steps
