/*
 * Works out which coding agent a step uses, at two moments. When a step is about to start,
 * resolve_step turns its choice into an agent name, asking ran_with what an earlier step used, and
 * returns either a copy of the step fitted to that agent or a refusal sentence. Before anything
 * runs, known follows the same choices without looking at step runs, and issues uses its answers
 * to report problems in the circuit as written.
 */
#include "circuit_engine/harness_ref_resolve.h"

#include <set>
#include <type_traits>
#include <unordered_set>
#include <variant>

#include "circuit_engine/reference.h"

namespace calvorine_core::circuit_engine::harness_ref {

using circuit::RunState;
using circuit::Step;
using circuit::StepKind;
using circuit::StepStatus;
using circuit::harness_ref::HarnessChoice;
using circuit::harness_ref::ModelChoice;

using K = StepKind;
using Choice = HarnessChoice::Kind;

namespace {

std::string q(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Falls back to the id, so a message about a step that isn't found still names something.
std::string display_name(const RunState& run, std::string_view id) {
  if (run.circuit.is_tree()) {
    if (const circuit::tree::TreeNode* n = run.circuit.tree->find(id)) return n->name();
  } else {
    for (const Step& s : run.circuit.steps)
      if (s.id == id) return s.name;
  }
  return std::string(id);
}

std::string no_other(std::string_view step_name, std::string_view of) {
  return q(step_name) + " wants the other coding agent to " + std::string(of) + ", and there isn't one";
}

// Calls f with the harness and model fields of the step's kind, and does nothing for kinds without
// them. A CreateTask gets here with or without fill, so the caller must test that first, as
// resolve_step does through choice_field.
template <class F>
auto with_choice(Step& step, F&& f) {
  std::visit(
      [&](auto& k) {
        using T = std::remove_cvref_t<decltype(k)>;
        if constexpr (std::is_same_v<T, K::AgentSession> || std::is_same_v<T, K::AgentEval> ||
                      std::is_same_v<T, K::AskAgent> || std::is_same_v<T, K::ProposeTasks> ||
                      std::is_same_v<T, K::CreateTask>) {
          f(k.harness, k.model);
        }
      },
      step.kind.v);
}

// Names matter only for Named. Two Unknown answers count as the same, so issues stays silent about
// such a pair.
bool same(const Known& a, const Known& b) {
  if (a.kind != b.kind) return false;
  return a.kind != Known::Kind::Named || a.name == b.name;
}

}  // namespace

const std::optional<std::string>* choice_field(const Step& step) {
  if (const auto* k = step.kind.get_if<K::AgentSession>()) return &k->harness;
  if (const auto* k = step.kind.get_if<K::AgentEval>()) return &k->harness;
  if (const auto* k = step.kind.get_if<K::AskAgent>()) return &k->harness;
  if (const auto* k = step.kind.get_if<K::ProposeTasks>()) return &k->harness;
  if (const auto* k = step.kind.get_if<K::CreateTask>(); k && k->fill) return &k->harness;
  return nullptr;
}

const std::optional<ModelChoice>* model_field(const Step& step) {
  if (const auto* k = step.kind.get_if<K::AgentSession>()) return &k->model;
  if (const auto* k = step.kind.get_if<K::AgentEval>()) return &k->model;
  if (const auto* k = step.kind.get_if<K::AskAgent>()) return &k->model;
  if (const auto* k = step.kind.get_if<K::ProposeTasks>()) return &k->model;
  if (const auto* k = step.kind.get_if<K::CreateTask>(); k && k->fill) return &k->model;
  return nullptr;
}

std::optional<std::string> standard_opposite(std::string_view harness) {
  if (harness == "claude") return "codex";
  if (harness == "codex") return "claude";
  return std::nullopt;
}

std::expected<std::string, std::string> ran_with(const RunState& run, std::string_view step_id,
                                                 std::string_view asking_name) {
  const std::string name = display_name(run, step_id);
  const std::string not_yet = q(asking_name) + " picks its coding agent relative to " + q(name) + ", which hasn't run yet";
  // Goes from newest to oldest and lets the first run that isn't superseded decide. If the newest
  // is superseded and the one before it used "codex", the answer is "codex"; a skipped run counts
  // as not run yet, even with an older real run behind it.
  for (auto it = run.steps.rbegin(); it != run.steps.rend(); ++it) {
    if (it->step_id != step_id || it->status == StepStatus::Superseded) continue;
    if (it->status == StepStatus::Skipped) return std::unexpected(not_yet);
    if (it->harness) return *it->harness;
    return std::unexpected(q(asking_name) + " picks its coding agent relative to " + q(name) + ", which didn't run one");
  }
  return std::unexpected(not_yet);
}

std::optional<std::expected<Resolved, std::string>> resolve_step(const Step& step, const RunState& run,
                                                                 const Context& context) {
  const auto* field = choice_field(step);
  if (!field) return std::nullopt;
  using Result = std::expected<Resolved, std::string>;
  const HarnessChoice choice = HarnessChoice::parse(*field);
  std::string resolved;
  switch (choice.kind) {
    case Choice::Malformed:
      return Result(std::unexpect, q(step.name) + " names its coding agent as " + q(choice.text) +
                                       ", which doesn't say which step");
    case Choice::Other: {
      auto other = context.opposite ? context.opposite(context.base) : std::nullopt;
      if (!other) return Result(std::unexpect, no_other(step.name, context.base));
      resolved = std::move(*other);
      break;
    }
    case Choice::SameAs: {
      auto ran = ran_with(run, choice.text, step.name);
      if (!ran) return Result(std::unexpect, std::move(ran.error()));
      resolved = std::move(*ran);
      break;
    }
    case Choice::OtherThan: {
      auto ran = ran_with(run, choice.text, step.name);
      if (!ran) return Result(std::unexpect, std::move(ran.error()));
      // The counterpart is taken of the agent that ran, not of the choice written on the other
      // step: if that ran "claude", standard_opposite would give "codex".
      auto other = context.opposite ? context.opposite(*ran) : std::nullopt;
      if (!other) return Result(std::unexpect, no_other(step.name, *ran));
      resolved = std::move(*other);
      break;
    }
    case Choice::Task:
    case Choice::Named:
      // The task's default and an explicit name both go through named, with no name passed for
      // Task. It is called unchecked, so the context must carry one: calling an empty
      // std::function throws.
      resolved = context.named(choice.kind == Choice::Named ? std::optional<std::string>(choice.text) : std::nullopt);
      break;
  }
  if (choice.is_relative()) {
    // A conversation belongs to one vendor's agent: a relative choice that lands elsewhere would
    // silently lose it.
    const auto* session = step.kind.get_if<K::AgentSession>();
    // Only a resuming session is refused, and only when the conversation's agent is known; without
    // conversation_harness there is nothing to compare.
    if (session && session->resume && context.conversation_harness && *context.conversation_harness != resolved) {
      return Result(std::unexpect, q(step.name) + " continues the task's conversation, which ran on " +
                                       *context.conversation_harness + ", but its coding agent resolved to " +
                                       resolved +
                                       " — a conversation can't move between vendors, so it didn't start a new one");
    }
  }
  Step copy = step;
  with_choice(copy, [&](std::optional<std::string>& harness, std::optional<ModelChoice>& model) {
    // A Task or Named choice stays as written, so if named returned a different agent only
    // Resolved::harness shows it.
    if (choice.is_relative()) harness = resolved;
    // The model choice is narrowed to the one that for_harness gives for the resolved agent; when
    // there is none the field is cleared, so no model meant for another agent goes along.
    std::optional<std::string> m = model ? model->for_harness(resolved) : std::nullopt;
    if (m) model = ModelChoice{std::move(*m)};
    else model.reset();
  });
  return Result(Resolved{std::move(copy), std::move(resolved)});
}

// Follows SameAs and OtherThan links recursively to a choice that stands on its own. If this step
// is OtherThan B and B is Other, the result is Task, since two switches lead back to the task's
// agent; that relies on the pairing working both ways. If B is Named "claude", standard_opposite
// makes the result Named "codex".
Known known(const StepLookup& lookup, const Step& step, const Opposite& opposite, unsigned depth) {
  const auto* field = choice_field(step);
  if (!field) return {};
  const HarnessChoice choice = HarnessChoice::parse(*field);
  if (choice.kind == Choice::Task) return Known{Known::Kind::Task, {}};
  // Without this limit two steps that refer to each other would recurse without end; at depth 17
  // the answer becomes Unknown instead. Task is settled above, so it is still recognised at the
  // limit.
  if (depth >= kMaxKnownDepth) return {};
  switch (choice.kind) {
    case Choice::Named:
      return Known{Known::Kind::Named, choice.text};
    case Choice::Other:
      return Known{Known::Kind::Other, {}};
    case Choice::SameAs:
    case Choice::OtherThan: {
      const auto x = lookup ? lookup(choice.text) : std::nullopt;
      if (!x) return {};
      const Known of = known(lookup, *x, opposite, depth + 1);
      if (choice.kind == Choice::SameAs) return of;
      switch (of.kind) {
        case Known::Kind::Named: {
          auto other = opposite ? opposite(of.name) : std::nullopt;
          if (!other) return {};
          return Known{Known::Kind::Named, std::move(*other)};
        }
        case Known::Kind::Task:
          return Known{Known::Kind::Other, {}};
        case Known::Kind::Other:
          return Known{Known::Kind::Task, {}};
        case Known::Kind::Unknown:
          return {};
      }
      return {};
    }
    case Choice::Task:
    case Choice::Malformed:
      break;
  }
  return {};
}

std::vector<circuit_engine::Issue> issues(const Step& step, const StepLookup& lookup,
                                          const circuit::tree::TreeNode* root,
                                          const circuit_engine::HarnessCatalog& catalog) {
  std::vector<circuit_engine::Issue> out;
  const auto* field = choice_field(step);
  if (!field) return out;
  const std::string name = q(step.name);
  auto add = [&](std::string message, bool blocking) {
    out.push_back(circuit_engine::Issue{step.id, std::move(message), blocking});
  };
  const HarnessChoice choice = HarnessChoice::parse(*field);
  if (choice.kind == Choice::Malformed) {
    add(name + " names its coding agent as " + q(choice.text) + " — write the id of an earlier step after the colon",
        true);
    return out;
  }
  const bool relative = choice.is_relative();
  // Model.
  if (const auto* model = model_field(step); model && *model) {
    // The model is either one string for whatever agent runs or a list by agent; only the single
    // string clashes with a relative choice, whose agent can vary.
    if (const auto* one = std::get_if<std::string>(&(*model)->v)) {
      if (relative) {
        add(name + " picks its coding agent relative to another, so the model " + q(*one) +
                " can't be right for both — give one per agent, such as {\"claude\": \"opus\", \"codex\": "
                "\"gpt-5.5\"}, or none for each one's default",
            true);
      }
    } else if (catalog.knows_which_exist()) {
      for (const auto& [agent, m] : std::get<1>((*model)->v)) {
        if (catalog.lookup(agent)) continue;
        add(name + " gives a model for a coding agent this version doesn't know (" + agent + "), which no run will use",
            false);
      }
    }
  }
  // References to another step.
  std::optional<std::unordered_set<std::string>> before_set;
  // Worked out on first use and kept, since the reference check and the conversation check both
  // need it. It dereferences root, so root must be tested before each use.
  auto before = [&]() -> const std::unordered_set<std::string>& {
    if (!before_set) before_set = reference::could_run_before(*root, step.id);
    return *before_set;
  };
  // Each branch relies on the ones before it: the id isn't the step's own, then the target exists,
  // then it runs an agent. Only after that does running order matter, and just when there is a
  // root.
  if (choice.kind == Choice::SameAs || choice.kind == Choice::OtherThan) {
    const std::string& x = choice.text;
    const auto target = x == step.id ? std::nullopt : (lookup ? lookup(x) : std::nullopt);
    if (x == step.id) {
      add(name + " picks its coding agent relative to itself — name an earlier step", true);
    } else if (!target) {
      add(name + " picks its coding agent relative to a step that doesn't exist (" + x + ")", true);
    } else if (!is_agent_step(*target)) {
      add(name + " picks its coding agent relative to " + q(target->name) + ", which doesn't run one", true);
    } else if (root && !before().contains(x)) {
      add(name + " picks its coding agent relative to " + q(target->name) +
              ", which can't have run before it — the step would fail",
          true);
    }
  }
  const Opposite opposite = [&catalog](std::string_view h) { return catalog.opposite(h); };
  const auto* session = step.kind.get_if<K::AgentSession>();
  // Plan mode.
  if (session && session->plan && relative && catalog.knows_which_exist()) {
    const Known k = known(lookup, step, opposite);
    if (k.kind == Known::Kind::Named) {
      const auto found = catalog.lookup(k.name);
      if (found && !found->plan_mode)
        add(name + " asks for plan mode, but its coding agent resolves to " + found->name + ", which doesn't have it",
            true);
    } else {
      add(name +
              " asks for plan mode, which only some coding agents have — when its agent resolves to one without it, "
              "the step runs an ordinary session",
          false);
    }
  }
  // A continued conversation must stay with one vendor's agent.
  if (root && session && session->resume) {
    const Known a = known(lookup, step, opposite);
    // Mirrors resolve_step, which refuses a relative choice that would leave the conversation's
    // agent but lets a Task or Named one through.
    const std::string tail = relative ? "it would fail rather than start a new one" : "it would start a new conversation instead";
    std::set<std::string> given;
    for (const Step* earlier : root->leaves()) {
      if (earlier->id == step.id || !earlier->kind.is<K::AgentSession>() || !before().contains(earlier->id)) continue;
      const Known b = known(lookup, *earlier, opposite);
      if (same(a, b)) continue;
      // A name set against Task or Other can't be settled, because the task's agent isn't known
      // here: Named "codex" and Task may turn out equal. Two different names, or Task against
      // Other, do differ, and that blocks when the choice is relative.
      const bool unsure = a.kind == Known::Kind::Unknown || b.kind == Known::Kind::Unknown ||
                          (a.kind == Known::Kind::Named) != (b.kind == Known::Kind::Named);
      std::string message;
      bool blocking = false;
      if (unsure) {
        message = name + " continues the conversation " + q(earlier->name) +
                  " had, and its coding agent may not be the same one — if they differ, " + tail;
      } else {
        message = name + " continues the conversation " + q(earlier->name) +
                  " had, but its coding agent resolves to a different one — " + tail;
        blocking = relative;
      }
      // Earlier steps that share a name can give the same sentence, which is then reported once.
      if (!given.insert(message).second) continue;
      add(std::move(message), blocking);
    }
  }
  return out;
}

}  // namespace calvorine_core::circuit_engine::harness_ref
