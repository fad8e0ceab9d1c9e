/*
 * Runs an initiative's success criteria and records the outcome. A run loads the branch context,
 * announces its plan, evaluates the criteria outside any ledger call, then writes the verdicts
 * together and wakes the Steward. Listeners follow it through events on one channel, and the
 * closing event comes from a destructor, so early error returns send it too. A stop request finds
 * its run through the initiative's id, under which the run is registered.
 */
#include "initiative_commands/criteria_runs.h"

#include <algorithm>

#include "circuit_ledger/initiative_ledger.h"
#include "initiative_commands/branch_commands.h"
#include "initiative_commands/frame.h"
#include "initiative_commands/proposal_ops.h"
#include "json/record.h"
#include "lib/app.h"
#include "registry/projects.h"

namespace calvorine_core::json {
using calvorine_lib::commands::EvaluatedInitiative;
// The quoted names are the JSON keys, so renaming one changes what readers of the answer see. An
// explicit specialization has to be declared before its first use, hence its place above the rest.
template <>
constexpr auto record<EvaluatedInitiative> =
    record_def("EvaluatedInitiative", field("initiative", &EvaluatedInitiative::initiative),
               field("runs", &EvaluatedInitiative::runs), field("stopped", &EvaluatedInitiative::stopped));
}  // namespace calvorine_core::json

namespace calvorine_lib::initiative {

namespace domain = calvorine_core::domain;
namespace json = calvorine_core::json;
namespace mini = calvorine_machine::initiative;

CmdResult<Initiative> record_runs(sqlite::Connection& conn, const domain::Actor& actor, const std::string& initiative_id,
                                  const std::vector<mini::CriterionRun>& runs, std::int64_t now) {
  // Read first so that an empty `runs` still answers with the initiative as it stands.
  Initiative current = CV_TRY(circuit::initiatives::get_initiative_by_id(conn, initiative_id));
  // A copy, not a reference: `current` is reassigned after each verdict, while all runs are
  // matched against the list as it stood at the start.
  const std::vector<domain::SuccessCriterion> listed = current.success_criteria;
  for (const auto& run : runs) {
    // A criterion edited or removed while it ran gets no verdict.
    if (std::find(listed.begin(), listed.end(), run.criterion) == listed.end()) continue;
    // The criterion itself identifies the verdict, not the run's index, so a list reordered during
    // the run does not misplace it. With runs for A and B and only B still listed, A is skipped
    // and B gets its verdict.
    current = CV_TRY(record_criterion_verdict(
        conn, actor, initiative_id, run.criterion,
        run.passed ? domain::VerdictOutcome::Passing : domain::VerdictOutcome::Failing, run.evidence, run.commit, now));
  }
  return current;
}

}  // namespace calvorine_lib::initiative

namespace calvorine_lib::commands {

CALVORINE_JSON_RECORD_IMPL(EvaluatedInitiative)

namespace {

namespace domain = calvorine_core::domain;
namespace json = calvorine_core::json;
namespace mini = calvorine_machine::initiative;
using domain::Initiative;
using domain::InitiativeState;

// The narration of one run; its end, however the run ends, is the "done" payload.
class CriteriaNarrator {
 public:
  CriteriaNarrator(App& app, std::string project_id, std::string initiative_id)
      : app_(&app), project_id_(std::move(project_id)), initiative_id_(std::move(initiative_id)) {}
  // A copy would send a second "done" when it was destroyed.
  CriteriaNarrator(const CriteriaNarrator&) = delete;
  CriteriaNarrator& operator=(const CriteriaNarrator&) = delete;
  // Destructors are noexcept by default, so an exception escaping from emit here would end the
  // process.
  ~CriteriaNarrator() { emit({{"phase", json::Value("done")}}); }

  // The ids join the keys, which go out in alphabetical order.
  void emit(json::Object keys) const {
    keys.emplace_back("projectId", json::Value(project_id_));
    keys.emplace_back("initiativeId", json::Value(initiative_id_));
    // Sorting here lets callers list their keys in whatever order they like: the "done" payload,
    // built from `phase` alone, goes out as initiativeId, phase, projectId.
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    app_->shell().emit_all("initiatives://criteria", json::Value(std::move(keys)));
  }

 private:
  App* app_;
  std::string project_id_;
  std::string initiative_id_;
};

// Widened to a fixed 64-bit type, so the number's JSON form does not depend on how the platform
// defines size_t.
json::Value index_value(std::size_t i) { return json::Value(static_cast<std::uint64_t>(i)); }

// One payload for each kind of progress, told apart by "phase". The last kind is fetched with
// std::get, which throws for a kind not handled above it, so a new alternative needs its own
// branch here.
json::Object progress_keys(const mini::CriterionProgress& p) {
  using P = mini::CriterionProgress;
  if (const auto* s = std::get_if<P::Started>(&p.v)) return {{"index", index_value(s->index)}, {"phase", json::Value("started")}};
  if (const auto* o = std::get_if<P::Output>(&p.v)) {
    return {{"chunk", json::Value(o->chunk)}, {"index", index_value(o->index)}, {"phase", json::Value("output")}};
  }
  if (const auto* f = std::get_if<P::Finished>(&p.v)) {
    return {{"evidence", json::Value(f->run.evidence)},
            {"index", index_value(f->run.index)},
            {"passed", json::Value(f->run.passed)},
            {"phase", json::Value("finished")}};
  }
  const auto& s = std::get<P::Stopped>(p.v);
  return {{"index", index_value(s.index)}, {"phase", json::Value("stopped")}};
}

}  // namespace

CmdResult<EvaluatedInitiative> run_initiative_criteria(App& app, const std::string& project_id,
                                                       const std::string& initiative_id,
                                                       std::optional<std::size_t> criterion) {
  AppState& state = app.state();
  const auto ctx = CV_TRY(initiative::branch_context(state, project_id, initiative_id));
  const Initiative& i = ctx.initiative;
  // Checked before the narrator exists, so a refused run sends no events at all, not even "done".
  if (i.state == InitiativeState::Reached || i.state == InitiativeState::Abandoned) {
    return std::unexpected(StoreError::other("\"" + i.name + "\" is " + std::string(to_string(i.state)) +
                                             " \u2014 its criteria are not tested any more"));
  }
  EvaluatedInitiative out;
  {
    // The enclosing braces set the narrator's lifetime: "done" goes out when they close, after the
    // verdicts are recorded and the change is announced, but before the Steward is woken.
    const CriteriaNarrator narrator(app, project_id, initiative_id);
    // Two parallel arrays: the same position in both describes the same criterion. A plan of 0 and
    // 2 gives indices [0, 2] beside criteria 0 and 2, so a listener can match later events by
    // index.
    json::Array indices;
    json::Array planned;
    for (const std::size_t n : mini::evaluation_plan(i, criterion)) {
      indices.push_back(index_value(n));
      planned.push_back(domain::to_value(i.success_criteria[n]));
    }
    narrator.emit({{"criteria", json::Value(std::move(planned))},
                   {"indices", json::Value(std::move(indices))},
                   {"phase", json::Value("plan")}});
    // Held in an optional so that the registration can end by hand before the ledger write, while
    // an early return still releases it.
    std::optional<mini::EvaluationGuard> guard(mini::EvaluationGuard::register_run(initiative_id));
    // A registry read that fails counts as no declared checks rather than ending the run.
    const auto checks_of = [&](const std::string& repo) -> std::vector<calvorine_machine::project::RepoCheck> {
      auto prov = state.with_registry(
          [&](store::Registry& reg) { return store::registry::get_repo_provisioning(reg.connection(), project_id, repo); });
      return prov ? prov->checks : std::vector<calvorine_machine::project::RepoCheck>{};
    };
    // Likewise, a failed read gives an empty environment.
    const auto env_of = [&](const std::string& repo) -> calvorine_machine::checks::EnvPairs {
      auto env = state.with_registry(
          [&](store::Registry& reg) { return store::registry::get_repo_env(reg.connection(), project_id, repo); });
      return env ? store::registry::repo_env_pairs(*env) : calvorine_machine::checks::EnvPairs{};
    };
    // Evaluation works from `i` as read at the start; edits made to the list meanwhile are dealt
    // with when the verdicts are recorded.
    out.runs = CV_TRY(mini::evaluate(ctx.workspace, i, criterion, checks_of, env_of,
                                     [&](const mini::CriterionProgress& p) { narrator.emit(progress_keys(p)); },
                                     guard->flag()));
    // Has to be read before the reset below, which destroys the guard.
    out.stopped = guard->stopped();
    guard.reset();
    // One time for the whole run, so its verdicts share a timestamp.
    const std::int64_t now = now_millis();
    // Runs finished before a stop are recorded as well, since `stopped` is not consulted here.
    out.initiative = CV_TRY(with_checked_ledger(state, project_id, [&](sqlite::Connection& c) {
      return initiative::record_runs(c, domain::Actor::system(), initiative_id, out.runs, now);
    }));
    notify_local_change(project_id);
  }
  // A run that finished no criterion has nothing new to tell the Steward, so it wakes nobody.
  if (!out.runs.empty()) initiative::wake_later(app, project_id, initiative_id);
  return out;
}

CmdResult<EvaluatedInitiative> evaluate_initiative_criteria(App& app, std::string project_id, std::string initiative_id,
                                                            std::optional<std::uint64_t> criterion) {
  return run_initiative_criteria(app, project_id, initiative_id,
                                 criterion ? std::optional<std::size_t>(static_cast<std::size_t>(*criterion)) : std::nullopt);
}

CmdResult<bool> stop_initiative_criteria(App&, std::string initiative_id) {
  return mini::stop_evaluation(initiative_id);
}

}  // namespace calvorine_lib::commands
