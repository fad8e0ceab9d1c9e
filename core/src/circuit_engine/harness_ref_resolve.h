// A step's coding-agent choice resolved when the step starts, what validation can know of it
// before anything runs, and the checks it reports for a circuit as written. Pure; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/harness_ref.h"
#include "circuit/run_state.h"
#include "circuit_engine/validate.h"

namespace calvorine_core::circuit_engine::harness_ref {

// The harness field of a step that runs a coding agent (agent_session, agent_eval, ask_agent,
// propose_tasks, and create_task with fill); nullptr for every other step.
const std::optional<std::string>* choice_field(const circuit::Step& step);
const std::optional<circuit::harness_ref::ModelChoice>* model_field(const circuit::Step& step);
inline bool is_agent_step(const circuit::Step& step) { return choice_field(step) != nullptr; }

using Opposite = std::function<std::optional<std::string>(std::string_view harness)>;

// What the runner knows when a step is about to start.
struct Context {
  std::string base;                                                  // the task's coding agent
  Opposite opposite;                                                 // claude <-> codex
  std::function<std::string(const std::optional<std::string>&)> named;  // a name, with the fallbacks
  std::optional<std::string> conversation_harness;                  // of the task's last session
};

// The "claude" <-> "codex" pairing; "pi" and other names have none.
std::optional<std::string> standard_opposite(std::string_view harness);

struct Resolved {
  circuit::Step step;            // with a relative choice replaced by the name, and the model for that agent
  std::string harness;  // the resolved agent name
};

// None for a step that runs no coding agent; else the step to start or the refusal sentence.
std::optional<std::expected<Resolved, std::string>> resolve_step(const circuit::Step& step,
                                                                 const circuit::RunState& run, const Context& context);
// The agent the step `step_id` ran with in this run, or the refusal for `asking_name`.
std::expected<std::string, std::string> ran_with(const circuit::RunState& run, std::string_view step_id,
                                                 std::string_view asking_name);

// What validation can know of a step's agent before anything runs.
struct Known {
  enum class Kind : std::uint8_t { Task, Named, Other, Unknown };
  Kind kind = Kind::Unknown;
  std::string name{};  // Named
  bool operator==(const Known&) const = default;
};

using StepLookup = std::function<std::optional<circuit::Step>(std::string_view id)>;

// Chains of references stop after this many links.
inline constexpr unsigned kMaxKnownDepth = 17;
Known known(const StepLookup& lookup, const circuit::Step& step, const Opposite& opposite, unsigned depth = 0);

// The checks of one step's choice. `root` is the tree the step is a leaf of, or nullptr for a
// graph (which skips the checks that need the tree's running order).
std::vector<circuit_engine::Issue> issues(const circuit::Step& step, const StepLookup& lookup,
                                          const circuit::tree::TreeNode* root,
                                          const circuit_engine::HarnessCatalog& catalog);

}  // namespace calvorine_core::circuit_engine::harness_ref
