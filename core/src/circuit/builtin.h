// The circuits that ship with the program (graphs and trees), the builders they are made of, and
// the resume copies that continue a task's own coding conversation. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "circuit/circuit.h"

namespace calvorine_core::circuit::builtin {

// Texts that several built-ins share, word for word.
extern const std::string_view kWorkspaceSentence;
extern const std::string_view kNoChangesSentence;
extern const std::string_view kAgentFailedSentence;
extern const std::string_view kChecksFailedSentence;
extern const std::string_view kUncommittedSentence;
extern const std::string_view kRebaseOfferBody;
extern const std::string_view kMergeAgainBody;
// The prompt of every rebase step; "{base}" stays in it for the session step to fill in.
std::string rebase_prompt();

// Graph builders: a step with "join" "all", and an edge whose id is "from.port->to".
Step step(std::string id, std::string name, StepKind kind, float x, float y);
Edge wire(std::string from, std::string port, std::string to);
// Holds when the merge step's "blockCode" says uncommitted files, not a conflict.
Expr merge_blocked_on_uncommitted();
// Holds when the merge was cut short, by a stop of the program or another merge holding the
// repository past the wait: running it again is the remedy, not a rebase.
Expr merge_cut_short();

Circuit default_circuit();
Circuit unattended_circuit();
Circuit work_subtasks_circuit();
Circuit evaluate_and_fix_circuit();
Circuit reviewed_unattended_circuit();

// Tree builders.
tree::TreeNode leaf(std::string id, std::string name, StepKind kind);
Circuit tree_circuit(std::string id, std::string name, std::string description, tree::TreeNode root);
// The "merging" retry: merge, and before each new try either the merge again, when it was cut
// short, or a round that rules out uncommitted files and has an agent rebase (a person is asked
// first, for either, when `offer` is set).
tree::TreeNode merge_with_rebases(bool offer);
// The "review" if_else: a person's approval, then the merge node, done and cleanup; else parked.
tree::TreeNode approve_then(std::string body, tree::TreeNode merge);

Circuit default_tree_circuit();
Circuit unattended_tree_circuit();
Circuit work_subtasks_tree_circuit();
Circuit evaluate_and_fix_tree_circuit();
Circuit weekly_research_circuit();

// The nine built-ins written into the registry, graphs first ("builtin:unattended-reviewed" is
// not among them).
std::vector<Circuit> all();
// One built-in by id, "builtin:unattended-reviewed" included; none for any other id.
std::optional<Circuit> by_id(std::string_view id);

// The openings by which resume circuits are recognised afterwards.
inline constexpr std::string_view kCheckFixOpening = "The project's checks failed on this task's branch";
inline constexpr std::string_view kSendBackOpening = "The Steward of this task's initiative sent your work back to you";

// The circuit with its first coding step (an agent_session with goal "work") continuing its
// conversation with `prompt`; none when it has no such step.
std::optional<Circuit> resuming_work(Circuit circuit, std::string_view prompt);
// As resuming_work, but none for a circuit without a check step.
std::optional<Circuit> fixing_checks(Circuit circuit, std::string_view prompt);
std::optional<Circuit> sending_back(Circuit circuit, std::string_view prompt);
bool is_check_fix(const Circuit& circuit);
bool is_send_back(const Circuit& circuit);

}  // namespace calvorine_core::circuit::builtin
