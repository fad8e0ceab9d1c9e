// The agent_eval step: a headless reviewer on the task's worktrees (or a review run's detached
// ones) that files findings and finishes the step with its verdict. The launch runs on the lane
// tick's thread under the lane lock; the callbacks on the headless run's threads; the verdict on
// the tool server's thread. The held tokens live in the runner's table behind its mutex.
#include <cctype>
#include <iostream>

#include "agent/session/harness_driver.h"
#include "agent/session/headless.h"
#include "domain/event.h"
#include "git/names.h"
#include "harness/harness.h"
#include "harness/lookups.h"
#include "harness/preflight.h"
#include "runner/circuit_runner.h"
#include "runner/eval_step.h"
#include "runner/replica_events.h"
#include "runner/review_lane.h"
#include "runner/spend.h"
#include "util/text.h"

namespace calvorine_machine::circuit::steps {

namespace cc = calvorine_core::circuit;
namespace json = calvorine_core::json;
using calvorine_core::util::trim;

namespace {

constexpr std::string_view kRigor =
    "Every candidate needs a concrete failure scenario (these inputs or this state lead to this wrong result) and `file:line` evidence at the tip; a claim about behaviour cites the line that does it, never a guess from a name. Try to refute each candidate yourself before you file it: read the code that would prove it wrong. Drop it if you refute it, and drop it if you cannot settle it either way.";
constexpr std::string_view kHowToReport =
    "How to report — this part is not optional, and it is what makes your review usable:\n\n1. Call `add_review_comment` ONCE PER FINDING, anchored: `file` as the diff names it (repo-relative), `line` as the line reads *after* the change, and `end_line` when the finding covers a range. An anchored finding appears on that line of the diff the reviewer is reading; one that only names a location in prose makes them go hunting for it. For a finding about a file as a whole — it should not exist, it is in the wrong place, it is missing something — pass `file` and omit `line`: it renders under that file's header. Never bundle several findings into one call — each one needs its own identity so it can be ordered, resolved and sent back on its own. When one problem is in several places — duplicated logic, a call site that must change with a definition — pass the others in `ranges` rather than filing it once per place. If you cannot tell from the diff whether something is right and want an answer rather than a change, set `kind` to `question`: it asks for words, carries no severity, and is never a way to soften a problem you are sure of. Give each a `title`: a few words saying what it is about (\"Retry loop never gives up\"), shown above its body so the human can tell your findings apart before reading any of them.\n2. Rate every change with `severity`: `blocker` for what must not merge as it stands, `should_fix` for what is wrong but not a reason to stop, `nit` for the rest. The human reads your findings in that order and can send the blockers back to the agent on their own, so the rating is what decides where they start. Be honest with `blocker`: a review where everything is a blocker orders nothing.\n3. Then call `submit_verdict` EXACTLY ONCE, and finish. `pass` means the work is good to proceed; `fail` means it needs another pass. Its `summary` is one paragraph: what you examined, and what the reader should look at first.\n4. Put in `not_checked` everything you could not verify, plainly — tests you did not run, a migration you did not apply, a build you could not do. What this workspace can and cannot run is described above; do not report an environment limitation as a finding — say in `not_checked` what went unverified because of it. A review that admits its blind spots tells the human where to spend their own attention; one that hides them reads as exhaustive when it is not.\n5. Point at the places worth looking at rather than handing down conclusions. A human reads this before deciding, and a confident judgement makes it harder for them to notice what they would have caught themselves.\n6. Change nothing: do not edit files, do not commit, do not change the task's status. Reviewing is your entire effect.";
constexpr std::string_view kOrdinary =
    "You are reviewing the work on task {}, in the worktree at {}.{}\n\n{}\n\n{}\n\n{}\n\nYour `submit_verdict` call is also what finishes this step: if you exit without it, the review is treated as having failed to run.";
constexpr std::string_view kReviewRun =
    "{}\n\nCall `get_findings` before you file anything, and never file again what it lists.{}\n\n{}\n\nThis worktree is a bare detached checkout: nothing is installed and the project's checks are not yours to run here, so review by reading the code, and say in `not_checked` what you could not verify.\n\n{}{}\n\nYour `submit_verdict` call is also what finishes your part of this review: if you exit without it, your review is treated as having failed to run.";

json::Value error_output(std::string_view text) {
  json::Object o;
  o.emplace_back("error", json::Value(text));
  return json::Value::object(std::move(o));
}

}  // namespace

std::optional<std::pair<std::string, std::string>> aspect_names(std::string_view aspect) {
  const std::string a = calvorine_core::util::ascii_lower(trim(aspect));
  static const std::pair<const char*, std::pair<const char*, const char*>> table[] = {
      {"correctness", {"correctness", "correctness"}},
      {"intent", {"matches the Case", "intent"}},
      {"security", {"security", "security"}},
      {"performance", {"performance", "performance"}},
      {"tests", {"tests", "tests"}},
      {"design", {"design and simplicity", "design"}},
      {"compat", {"API and compatibility", "compat"}},
      {"compatibility", {"API and compatibility", "compat"}},
  };
  for (const auto& [name, texts] : table) {
    if (a == name) return std::make_pair(std::string(texts.first), std::string(texts.second));
  }
  return std::nullopt;
}

std::string aspect_text(const std::optional<std::string>& aspect) {
  if (!aspect) return {};
  auto names = aspect_names(*aspect);
  if (!names) return {};
  return runner::texts::fill("\n\nYou review for {}: set `aspect` to \"{}\" on each finding you file.",
                             {names->first, names->second});
}

ReviewEnvironment review_environment(Replica& replica, const std::string& project_id, const Task& task) {
  ReviewEnvironment env;
  env.recorded = task.checks;
  auto project = replica.project(project_id);
  if (!project) return env;
  for (const auto& repo : project->repo_paths) {
    auto provisioning = replica.repo_provisioning(project_id, repo);
    if (!provisioning) continue;
    const bool setup = provisioning->setup_command && !trim(*provisioning->setup_command).empty();
    if (setup || !provisioning->link_paths.empty() || !provisioning->copy_paths.empty()) env.provisioned = true;
  }
  if (auto declared = declared_checks(replica, project_id)) {
    for (const auto& d : *declared) env.declared.emplace_back(d.repo_name, d.check.name);
  }
  return env;
}

std::string environment_briefing(bool provisioned, const std::vector<std::pair<std::string, std::string>>& declared,
                                 const std::vector<calvorine_core::domain::CheckRecord>& recorded) {
  if (!provisioned && declared.empty()) {
    return "The worktree you are in is a bare `git worktree`: dependencies are not installed and there is no `.env`, so "
           "a build or test run will usually fail for reasons that have nothing to do with these changes. Review "
           "statically.";
  }
  std::string out = "About this workspace:\n";
  if (provisioned) {
    out += "- It was provisioned per the project's own settings (dependencies linked or copied from the primary "
           "checkout, setup run), so commands here run in a real environment.\n";
  }
  if (!declared.empty()) {
    std::string listed;
    for (const auto& [repo, check] : declared) listed += (listed.empty() ? "`" : ", `") + check + "` (" + repo + ")";
    out += "- The project declares its own checks: " + listed +
           ". Run them with the `run_check` tool — the declared command is the authoritative one, and each run is "
           "recorded on the task's timeline. Prefer a failing check's output over re-deriving the same information by "
           "hand.\n";
  }
  if (!recorded.empty()) {
    out += "- Results already recorded on this task:\n";
    for (const auto& r : recorded) {
      std::string outcome = r.timed_out                 ? std::string("timed out")
                            : !r.exit_code              ? std::string("failed to start")
                            : *r.exit_code == 0         ? std::string("passed")
                                                        : "failed (exit " + std::to_string(*r.exit_code) + ")";
      const std::string against = r.commit ? " against " + r.commit->substr(0, 10) : std::string();
      out += "  - " + r.name + " (" + r.repo + "): " + outcome + against +
             (r.dirty ? " (uncommitted changes present)" : "") + "\n";
    }
    out += "  A result recorded against a commit that is no longer the branch tip is stale — rerun rather than trust "
           "it.\n";
  }
  while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
  return out;
}

std::string review_lane_framing(const std::string& task_id, const std::string& worktree,
                                const std::vector<review_lane::ReviewedRepo>& repos) {
  // The checkout the reviewer is put in names its repository; its tip is the one to name.
  std::string tip = "the branch tip";
  if (!repos.empty()) {
    const std::string here = git::worktree_name(worktree);
    tip = repos.front().tip;
    for (const auto& r : repos) {
      if (r.name != here) continue;
      tip = r.tip;
      break;
    }
  }
  std::string out = "You are reviewing the Changes of task " + task_id + ", checked out read-only and detached at " +
                    tip + " in " + worktree + ". Change nothing; do not commit.";
  std::string based, unbased;
  for (const auto& r : repos) {
    if (trim(r.base).empty()) unbased += "\n- " + r.name + ": tip " + r.tip;
    else based += "\n- " + r.name + ": `git diff " + r.base + ".." + r.tip + "`";
  }
  if (!based.empty()) out += "\n\nThe commits to review, per repo (diff exactly these):" + based;
  if (!unbased.empty()) {
    out += "\n\nWhere these Changes left their base was not recorded for these repos. Find it with `git log` (the first "
           "commit that is not this task's work), diff from there to the tip, and say in `not_checked` which base you "
           "diffed from:" +
           unbased;
  }
  return out;
}

std::string eval_framing(Replica& replica, const std::string& project_id, const Task& task, const std::string& task_id,
                         const std::string& first_root, const std::string& prompt, const std::string& aspect) {
  const auto env = review_environment(replica, project_id, task);
  return runner::texts::fill(kOrdinary, {task_id, first_root, aspect, prompt,
                                         environment_briefing(env.provisioned, env.declared, env.recorded),
                                         std::string(kHowToReport)});
}

std::string review_run_framing(const std::string& framing, const std::string& aspect, const std::string& prompt) {
  const std::string preface =
      prompt.find(kRigor) == std::string::npos ? "Before you file a finding: " + std::string(kRigor) + "\n\n" : "";
  return runner::texts::fill(kReviewRun, {framing, aspect, prompt, preface, std::string(kHowToReport)});
}

Result<void> spawn_agent_eval(const ReplicaHandle& handle, const std::string& project_id, const std::string& task_id,
                              const Step& step, const std::string& step_run_id, bool review,
                              const std::string& run_id) {
  Replica& replica = *handle;
  const auto* kind = step.kind.get_if<cc::StepKind::AgentEval>();
  if (kind == nullptr) return std::unexpected(refusal("step kind " + std::string(step.kind.tag()) + " is not agent_eval"));
  auto defaults = replica.agent_defaults(project_id);
  if (!defaults) return std::unexpected(std::move(defaults).error());
  auto task = read_task(replica, project_id, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  const auto& chosen = harness::resolve_harness(kind->harness, task->harness, defaults->harness);
  auto run = replica.run_config(project_id, chosen, &*task);
  if (!run) return std::unexpected(std::move(run).error());
  auto ready = harness::preflight(chosen, *run);
  if (!ready) return std::unexpected(std::move(ready).error());
  auto roots = review ? review_lane::roots(run_id) : workspace_roots(replica, project_id, task_id);
  if (!roots) return std::unexpected(std::move(roots).error());
  const auto name = std::string(harness::to_string(chosen.id()));
  const auto step_model = kind->model ? kind->model->for_harness(name) : std::nullopt;
  const auto model = resolve_step_model(step_model, name, task->model, task->harness, defaults->model, defaults->harness);
  std::optional<std::string> effort = kind->effort;
  if (!effort && !step_model && harness::resolve(task->harness, defaults->harness, std::nullopt) == chosen.id()) {
    effort = harness::effort_for(task->effort, chosen.id());
  }
  const auto token = calvorine_core::domain::Event::new_id();
  replica.register_token(token, calvorine_machine::mcp::TaskScope{
                                    project_id, task_id, step_run_id,
                                    review ? calvorine_machine::mcp::SessionKind::ReviewEval
                                           : calvorine_machine::mcp::SessionKind::Eval});
  const auto aspect = aspect_text(kind->aspect);
  const auto prompt =
      review ? review_run_framing(review_lane_framing(task_id, roots->first, review_lane::manifest(run_id)), aspect,
                                  kind->prompt)
             : eval_framing(replica, project_id, *task, task_id, roots->first, kind->prompt, aspect);
  replica.runner().put_eval_token(step_run_id, token, task_id, run_id, review);
  const auto harness_id = chosen.id();
  auto on_session = [project_id, step_run_id, harness_id](std::string session_id) {
    auto done = spend::attribute(project_id, step_run_id, harness_id, session_id);
    if (!done) {
      std::cerr << "circuit: could not record the session reviewer " << step_run_id
                << " runs under: " << done.error().display() << "\n";
    }
  };
  auto on_done = [handle, project_id, task_id, step_run_id](agent::session::HeadlessOutcome) {
    if (auto held = handle->runner().take_eval_token(step_run_id)) handle->revoke_token(*held);
    auto done = runner::complete_step(handle, project_id, task_id, step_run_id, "failed",
                                      error_output("the reviewer ended without reporting a verdict"));
    if (!done) {
      std::cerr << "circuit: could not record reviewer exit for " << step_run_id << ": " << done.error().display()
                << "\n";
    }
  };
  Result<void> started = std::unexpected(refusal("headless agents cannot start on this machine yet"));
  if (auto* registry = replica.headless()) {
    // The registry lives as long as the host; the run only borrows it.
    std::shared_ptr<agent::session::HeadlessRegistry> borrowed(std::shared_ptr<void>(), registry);
    started = agent::session::run_headless(std::make_shared<ReplicaEvents>(handle), agent::session::driver_for(harness_id),
                                           borrowed, task_id, roots->first, roots->second, prompt, replica.mcp_url(),
                                           token, review ? "review_eval" : "eval", model, effort, *run, false, on_done,
                                           on_session);
  }
  if (!started) {
    if (auto held = replica.runner().take_eval_token(step_run_id)) replica.revoke_token(*held);
    else replica.revoke_token(token);
    return started;
  }
  return {};
}

Result<std::string> submit_verdict(const ReplicaHandle& replica, const calvorine_machine::mcp::TaskScope& scope,
                                   const std::string& verdict, const std::string& summary,
                                   const std::optional<std::string>& not_checked) {
  if (verdict != "pass" && verdict != "fail") {
    return std::unexpected(refusal("verdict must be \"pass\" or \"fail\", not \"" + verdict + "\""));
  }
  if (!scope.step) return std::unexpected(refusal("this session is not evaluating a circuit step"));
  json::Object o;
  o.emplace_back("verdict", json::Value(verdict));
  o.emplace_back("summary", json::Value(summary));
  if (not_checked) o.emplace_back("notChecked", json::Value(*not_checked));
  auto done = runner::complete_step(replica, scope.project_id, scope.task_id, *scope.step, verdict,
                                    json::Value::object(std::move(o)));
  if (!done) return std::unexpected(std::move(done).error());
  return std::string("Verdict recorded. You are done — end your turn now.");
}

}  // namespace calvorine_machine::circuit::steps
