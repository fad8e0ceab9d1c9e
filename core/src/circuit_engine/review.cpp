/*
 * Judges whether a circuit may run as a review, and merges the reviewers' results of such a run
 * into one verdict. The rule for each step kind sits in one visitor, which both the single-step
 * test and the whole-circuit check consult, so the two agree on every kind. The circuit check adds
 * two demands that no single step can show: no node that uses another circuit, and at least one
 * agent_eval step. The verdict side reads only the run state and relies on none of those checks
 * having been made.
 */
#include "circuit_engine/review.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "util/text.h"

namespace calvorine_core::circuit_engine::review {

using circuit::Circuit;
using circuit::RunState;
using circuit::Step;
using circuit::StepKind;
using circuit::StepRun;
using circuit::StepStatus;

using K = StepKind;

namespace {

constexpr std::string_view kChanges = "it changes the task, and a review only reads";
constexpr std::string_view kAsks = "it stops to ask a person, and a review runs on its own";
constexpr std::string_view kNotReview = "it is not a review step";

// Why a review run may not start a step of this kind; none for the kinds it may.
std::optional<std::string_view> refusal(const StepKind& kind) {
  // The returned views point at string constants, so callers may keep them. Each kind gets the
  // reason that ends the sentence built in issues, hence the lower case and missing full stop.
  return std::visit(
      [](const auto& k) -> std::optional<std::string_view> {
        using T = std::remove_cvref_t<decltype(k)>;
        if constexpr (std::is_same_v<T, K::Start> || std::is_same_v<T, K::AgentEval> || std::is_same_v<T, K::Gate> ||
                      std::is_same_v<T, K::Notify> || std::is_same_v<T, K::End>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, K::Check>) {
          return "it records check results on the task, and a review only reads";
        } else if constexpr (std::is_same_v<T, K::Action> || std::is_same_v<T, K::WaitForUser>) {
          return kAsks;
        } else if constexpr (std::is_same_v<T, K::RunSubtasks> || std::is_same_v<T, K::CreateTask> ||
                             std::is_same_v<T, K::AskAgent> || std::is_same_v<T, K::ProposeTasks> ||
                             std::is_same_v<T, K::FileProposal> || std::is_same_v<T, K::StartTask>) {
          return kNotReview;
        } else {
          // This is the catch-all: a step kind added later is refused with this reason until it is
          // listed above.
          return kChanges;  // prepare_workspace, agent_session, set_state, merge, cleanup
        }
      },
      kind.v);
}

std::string q(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Folds a non-object output, a missing key, a non-string and a blank string into none, so callers
// need one test to choose between the long and the short wording.
std::optional<std::string> trimmed_text(const json::Value& output, std::string_view key) {
  if (!output.is_object()) return std::nullopt;
  const json::Value* v = output.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  std::string t = util::trim(v->as_string());
  if (t.empty()) return std::nullopt;
  return t;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

}  // namespace

bool allows(const StepKind& kind) { return !refusal(kind).has_value(); }
bool allows(const Step& step) { return allows(step.kind); }

// Gathers every reason instead of stopping at the first. A merge step named Ship reads: "Ship" is
// a merge step, which a review cannot run: it changes the task, and a review only reads.
std::vector<circuit_engine::Issue> issues(const Circuit& circuit) {
  std::vector<circuit_engine::Issue> out;
  const auto steps = circuit.all_steps();
  for (const Step* st : steps) {
    const auto why = refusal(st->kind);
    if (!why) continue;
    out.push_back(circuit_engine::Issue{st->id,
                                        q(st->name) + " is a " + std::string(st->kind.tag()) +
                                            " step, which a review cannot run: " + std::string(*why) + ".",
                                        true});
  }
  if (circuit.is_tree()) {
    circuit.tree->walk([&](const circuit::tree::TreeNode& n) {
      // The steps of the circuit named here are not looked into, so the node is refused whatever
      // they are.
      if (!n.is(circuit::tree::Control::Kind::UseCircuit)) return;
      out.push_back(circuit_engine::Issue{n.id(),
                                          q(n.name()) + " uses another circuit (" + n.control.circuit +
                                              "), which a review cannot read ahead of running it.",
                                          true});
    });
  }
  // Carries no step id, since the lack belongs to the circuit as a whole.
  if (std::none_of(steps.begin(), steps.end(), [](const Step* st) { return st->kind.is<K::AgentEval>(); }))
    out.push_back(
        circuit_engine::Issue{std::nullopt, "A review needs at least one agent_eval step to do the reviewing.", true});
  return out;
}

bool is_review_circuit(const Circuit& circuit) { return issues(circuit).empty(); }

// One fail makes the panel fail; reviewers without a verdict never sway it and are only listed.
// Say A passes with summary "Fine", B fails without one and C is interrupted: the verdict is Fail,
// the summary is "A (pass): Fine" above "B (fail)", and `not_checked` says C was stopped.
std::optional<PanelVerdict> panel_verdict(const RunState& run) {
  std::vector<std::string> verdicts;
  std::vector<std::string> not_checked;
  bool failed = false;
  for (const Step* st : run.circuit.all_steps()) {
    if (!st->kind.is<K::AgentEval>()) continue;
    const StepRun* r = run.current(st->id);
    if (!r) continue;
    const std::string& name = st->name;
    // Inside this switch `continue` moves on to the next step, so only a Succeeded run reaches the
    // port test. Skipped and superseded reviewers leave no trace in either list.
    switch (r->status) {
      case StepStatus::Running:
      case StepStatus::Interrupted:
        not_checked.push_back(name + " was stopped before it reached a verdict.");
        continue;
      case StepStatus::Skipped:
      case StepStatus::Superseded:
        continue;
      case StepStatus::Succeeded:
        break;
    }
    // Succeeded alone is no verdict: any other port, or none, means the reviewer could not run,
    // and its `error` text is given when there is one.
    if (r->port && (*r->port == "pass" || *r->port == "fail")) {
      failed = failed || *r->port == "fail";
      const auto summary = trimmed_text(r->output, "summary");
      verdicts.push_back(summary ? name + " (" + *r->port + "): " + *summary : name + " (" + *r->port + ")");
      continue;
    }
    const auto error = trimmed_text(r->output, "error");
    not_checked.push_back(error ? name + " could not run: " + *error : name + " could not run.");
  }
  // With no verdict at all the notes in `not_checked` are dropped too, so the caller learns only
  // that there is none.
  if (verdicts.empty()) return std::nullopt;
  PanelVerdict v;
  v.verdict = failed ? domain::ReviewVerdict::Fail : domain::ReviewVerdict::Pass;
  v.summary = join_lines(verdicts);
  if (!not_checked.empty()) v.not_checked = join_lines(not_checked);
  return v;
}

}  // namespace calvorine_core::circuit_engine::review
