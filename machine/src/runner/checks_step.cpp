// The check step: the project's declared checks run in the task's worktrees, each result recorded
// on the task. A check is the user's own shell line, so it runs through /bin/sh by design.
#include <algorithm>
#include <chrono>
#include <iostream>

#include "domain/check_output.h"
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

// A check without a time-out of its own is killed after this long.
constexpr std::uint64_t kCheckDeadlineSecs = 1800;

// Standard output, then standard error on a line of its own, cut to what the check record keeps.
std::string tail_of(const std::string& out, const std::string& err, std::optional<std::uint64_t> killed_after) {
  std::string text = out;
  if (!err.empty()) {
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += err;
  }
  // No secrets are registered for masking in check output yet.
  return calvorine_core::domain::check_output_tail(text, killed_after, {});
}

std::string result_line(const CheckOutcome& o) {
  std::string line = (o.succeeded() ? "passed: " : "failed: ") + o.name + " (" + o.repo + ")";
  if (o.timed_out) return line + " — timed out";
  if (!o.exit_code) return line + " — could not be started";
  if (*o.exit_code != 0) return line + " — exit " + std::to_string(*o.exit_code);
  return line;
}

CheckOutcome run_one(const DeclaredCheck& check, const std::string& worktree,
                     const std::vector<calvorine_machine::project::EnvVar>& env) {
  CheckOutcome o;
  o.name = check.check.name;
  o.repo = check.repo_name;
  o.command = check.check.command;
  const auto started = std::chrono::steady_clock::now();
  calvorine_core::process::Command cmd;
  cmd.argv = {"/bin/sh", "-c", check.check.command};
  cmd.env = calvorine_machine::project::repo_env_pairs(env);
  cmd.cwd = worktree;
  const std::uint64_t deadline_secs = check.check.timeout_secs.value_or(kCheckDeadlineSecs);
  cmd.timeout = std::chrono::seconds(deadline_secs);
  auto ran = calvorine_core::process::run(cmd);
  o.duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  if (!ran) {
    o.output_tail = "could not start the command: " + ran.error().message();
  } else {
    o.timed_out = ran->timed_out;
    if (!ran->timed_out && ran->exit_code) o.exit_code = *ran->exit_code;
    o.output_tail = tail_of(ran->out, ran->err,
                            ran->timed_out ? std::optional<std::uint64_t>(deadline_secs) : std::nullopt);
  }
  if (auto head = git::git_indexed(worktree, {"rev-parse", "HEAD"}, std::nullopt)) {
    o.commit = std::string(calvorine_core::util::trim(*head));
  }
  auto status = git::git_indexed(worktree, {"status", "--porcelain"}, std::nullopt);
  o.dirty = status && !calvorine_core::util::trim(*status).empty();
  return o;
}

}  // namespace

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

Result<std::vector<DeclaredCheck>> declared_checks(Replica& replica, const std::string& project_id) {
  auto project = replica.project(project_id);
  if (!project) return std::unexpected(std::move(project).error());
  std::vector<DeclaredCheck> out;
  for (const auto& repo : project->repo_paths) {
    auto provisioning = replica.repo_provisioning(project_id, repo);
    if (!provisioning) return std::unexpected(std::move(provisioning).error());
    for (const auto& check : provisioning->checks) {
      if (calvorine_core::util::trim(check.command).empty()) continue;
      out.push_back({git::worktree_name(repo), repo, check});
    }
  }
  return out;
}

Result<std::vector<CheckOutcome>> run_declared_checks(Replica& replica, const std::string& project_id,
                                                      const std::string& task_id,
                                                      const std::vector<std::string>& names) {
  auto declared = declared_checks(replica, project_id);
  if (!declared) return std::unexpected(std::move(declared).error());
  for (const auto& wanted : names) {
    bool known = false;
    for (const auto& d : *declared) known = known || d.check.name == wanted;
    if (known) continue;
    std::string listed;
    for (const auto& d : *declared) listed += (listed.empty() ? "" : ", ") + d.check.name;
    return std::unexpected(refusal(runner::texts::fill("no check named \"{}\" is declared; the declared checks are: {}",
                                                       {wanted, listed.empty() ? "none" : listed})));
  }
  // Nothing declared: nothing to run, and no workspace needed for it.
  if (declared->empty()) return std::vector<CheckOutcome>{};
  auto project = replica.project(project_id);
  if (!project) return std::unexpected(std::move(project).error());
  auto workspace = workspace_of(task_id);
  if (!workspace || !has_any_worktree(task_id)) {
    return std::unexpected(refusal("this task has no workspace to run checks in — start the task first"));
  }
  const auto folders = worktree_folders(project->repo_paths);
  std::vector<CheckOutcome> outcomes;
  for (const auto& d : *declared) {
    if (!names.empty() && std::find(names.begin(), names.end(), d.check.name) == names.end()) continue;
    std::string folder = git::worktree_name(d.repo_path);
    for (std::size_t i = 0; i < project->repo_paths.size(); ++i) {
      if (project->repo_paths[i] == d.repo_path) folder = folders[i];
    }
    const auto worktree = *workspace / folder;
    std::error_code ec;
    if (!std::filesystem::exists(worktree, ec)) continue;
    emit_git_progress(replica, task_id, folder, "checks");
    auto outcome = run_one(d, worktree.string(), replica.repo_env(project_id, d.repo_path));
    auto recorded = ledger<void>(replica, project_id, [&](Connection& c) {
      return append(c, task_id,
                    payload::CheckRecorded{outcome.name, outcome.repo, outcome.command, outcome.exit_code,
                                           outcome.timed_out, outcome.duration_ms, outcome.commit, outcome.dirty,
                                           outcome.output_tail},
                    now_millis(replica));
    });
    if (!recorded) return std::unexpected(std::move(recorded).error());
    outcomes.push_back(std::move(outcome));
  }
  emit_git_progress(replica, task_id, "", "done");
  return outcomes;
}

std::string summarize(const std::vector<CheckOutcome>& outcomes) {
  std::string out;
  for (const auto& o : outcomes) out += (out.empty() ? "" : "\n") + result_line(o);
  return out;
}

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
