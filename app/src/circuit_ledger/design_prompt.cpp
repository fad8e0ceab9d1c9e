/*
 * Builds the first message the circuit design agent receives by joining fixed instructions,
 * generated reference text, the open circuit as JSON and the user's own words. One entry point
 * serves the designer and picks graph or tree wording from the circuit itself; the other serves
 * the review builder and adds the coding agents installed on the machine. Step and control lists
 * come from the reference functions, while the instructions here are literals that have to be kept
 * in step with those lists by hand. In both prompts the user's message comes last, after the JSON
 * block is closed.
 */
#include "circuit_ledger/design_prompt.h"

#include <string_view>

#include "circuit_ledger/design_reference.h"
#include "agent_programs/harness_info.h"
#include "json/codec.h"
#include "json/write.h"

namespace calvorine_lib::circuit::design {

namespace cc = calvorine_core::circuit;
namespace json = calvorine_core::json;

namespace {

// Tells the agent to wire each failure output to a step, because in a graph an output without an
// edge ends the run there. The tree wording differs on this point, so a change to shared advice
// has to be made in both. The closing blank line separates it from the reference text appended
// directly after.
constexpr std::string_view kGraphBody =
    "The user has the circuit designer open. Your job is to build and change the circuit they are looking at, by editing it — not by describing what they could do. Use `update_circuit` as soon as you know what they want, then tell them in a sentence or two what you changed and why. Your edits appear on their canvas immediately and are **not saved** until they press Save, so there is nothing to ask permission for and nothing you can break. Use `get_circuit` first if you need to see edits they have made by hand.\n\n`update_circuit` replaces the whole graph, so include every step and edge you want to keep. Leave positions out — Calvorine lays out new steps and keeps ones the user has dragged where they are.\n\nDesign for what goes wrong, not just the happy path: wire every failure output somewhere, usually a `set_state` step that parks the task in `needs_attention` with a reason, and bound every loop with a gate on `attempts`. When the user asks for something a circuit can't express, say so plainly instead of approximating it silently.\n\n";
// Failures need no wiring in a tree, since they climb to the root with a reason; hence the advice
// on failureReason and onFailure in place of the graph's set_state steps. It asks for the root
// under the key `tree`, the same key idiom_as_review_circuit() passes to apply_update().
constexpr std::string_view kTreeBody =
    "The user has a **tree circuit** open in the outliner. Your job is to build and change the tree they are looking at, by editing it — not by describing what they could do. Use `update_circuit` as soon as you know what they want, then tell them in a sentence or two what you changed and why. Your edits appear in their outline immediately and are **not saved** until they press Save, so there is nothing to ask permission for and nothing you can break. Use `get_circuit` first if you need to see edits they have made by hand.\n\n`update_circuit` replaces the whole tree, so pass the root as `tree` with every node you want to keep, and keep the ids of nodes you aren't changing. A tree has no positions and no edges.\n\nDesign for what goes wrong, not just the happy path. A failure reaches the root with its reason and parks the task in Needs Attention, so give a leaf a `failureReason` where its kind's default sentence wouldn't tell the user what to do next; bound every loop; and add an `onFailure` where something has to be undone. When the user asks for something a tree can't express, say so plainly instead of approximating it silently.\n\n";
constexpr std::string_view kDesignIntro =
    "You design **circuits** for Calvorine, a task manager where each task is worked by an automated coding agent. A circuit is how a task is worked: it cuts a worktree, runs a coding agent, reviews the diff, merges — whatever the user wants, in whatever order, with branches, loops and parallel steps.\n\n";
// Has to end on the coding agents heading, because the installed agents are appended straight
// after it and the model rules above refer to agents and effort levels "below". The list of
// permitted leaves is written out by hand, whereas the reference that follows filters its leaves
// with review::allows. If that predicate changes, this list must change too, or the prompt will
// contradict itself. The ban on use_circuit is likewise repeated in tree_reference_with() and
// idiom_as_review_circuit().
constexpr std::string_view kReviewIntro =
    "You design **review circuits** for Calvorine, a task manager where each task is worked by an automated coding agent. A review circuit is run on demand against one task's changes: every reviewer in it reads the diff on its own, files what it finds as review comments on the task, and finishes with a verdict — pass or fail. It never changes code, the task's status or its branch; it only reviews.\n\nThe user is in the **Review with AI** dialog, with the review circuit below shown next to this conversation. Build the circuit they describe by editing it with `update_circuit` straight away — don't describe what they could do, and don't ask a question you can answer with a sensible default. Then tell them in one or two sentences what you built. Your edit appears in their preview immediately and is **not saved**: they decide whether to run it once, save it for reuse, or open it in the designer. When they write again, change the circuit rather than starting over, and keep the ids of reviewers you aren't changing.\n\n`update_circuit` replaces the whole tree: pass the root as `tree`, together with a short `name` that says what the circuit reviews (e.g. \"Concurrency, tests and migration\") and a one-sentence `description`.\n\nHow to build one:\n- One `agent_eval` leaf per reviewer the user asks for. Give it an `id` like `review_concurrency`, a `name` that says its focus and its model, like \"Concurrency (Opus)\", and an `aspect` from correctness, intent, security, performance, tests, design, compat when one fits.\n- Put reviewers that should all run in a `together` at the root, so they review in parallel and the review fails if any of them fails. Use `in_order` only when the user wants one reviewer after another, and `at_least` when they say a review passes if N of them pass.\n- Only if the user mentions money, wrap everything in a `budget` with their cap. Only if they mention time, a `timeout`. Don't add notifications, stops, retries or conditions they didn't ask for.\n- Pick each reviewer's coding agent and model from what they say, among the coding agents below:\n  - A Claude model by name (\"opus\", \"sonnet\", \"haiku\") → `\"harness\": \"claude\"` and that alias as `model`.\n  - \"codex\", \"gpt\" or an OpenAI model → `\"harness\": \"codex\"`; give a `model` only if they named a specific one.\n  - \"the other vendor\", \"a different lab\", \"not the one that wrote it\" → `\"harness\": \"other\"`, with a per-harness `model` object or none.\n  - Nothing said → leave `harness` and `model` out, so the reviewer uses the task's own.\n  - If they ask for more or less thinking (\"high effort\", \"think hard\", \"quick\"), set `effort` to one of that agent's levels below; otherwise leave it out.\n  - Never pin an agent that isn't installed: say so, and use one that is.\n- Write each reviewer's `prompt` as a brief for a senior reviewer: what to look at in the changes, what specifically to hunt for in its focus area, what counts as a blocker (fail) rather than a nit, and what is out of scope because another reviewer covers it. Two to six sentences. Don't explain how to file comments or submit a verdict, and don't set an evidence bar — Calvorine tells every reviewer both itself: each finding needs a concrete failure and `file:line` evidence, and is checked against the code before it is filed.\n\nA review circuit may only contain:\n- leaves: `agent_eval` (a reviewer), `gate` (a condition on an earlier reviewer's output), `notify` and `end`;\n- any control step except `use_circuit`.\nAnything that does work — a coding session, checks, actions, merging, creating tasks, changing the task's status, waiting for the user — can't run here, and `update_circuit` will report it as a problem to fix. If the user asks for a reviewer that also fixes what it finds, build the review and tell them that fixing isn't part of a review circuit.\n\nCoding agents on this machine:\n";

std::string pretty(const cc::Circuit& circuit) { return json::to_string_pretty(to_value(circuit)); }

// Returns an empty string for an empty list, so the prompt never shows a heading with nothing
// under it. Otherwise each circuit takes one line: id `ship` with name Ship it becomes "- `ship` —
// Ship it". The id comes first because that is what a use_circuit node has to name.
std::string usable_list(const std::vector<cc::Circuit>& usable) {
  if (usable.empty()) return "";
  std::string out = "Tree circuits this one can run with `use_circuit` (by `circuit` id):\n";
  for (const cc::Circuit& c : usable) out += "- `" + c.id + "` \u2014 " + c.name + "\n";
  // The extra newline leaves a blank line before the sentence that introduces the open circuit.
  return out + "\n";
}

}  // namespace

// The form is decided by the circuit alone, so the caller passes no mode. The message is inserted
// unchanged.
std::string circuit_design_prompt(const cc::Circuit& circuit, const std::string& message,
                                  const std::vector<cc::Circuit>& usable) {
  // Only the chosen arm is evaluated, so one reference is built per prompt. The tree arm passes
  // false to get the full set of leaves and controls, and it is the only arm that reads `usable`.
  const std::string body = circuit.is_tree()
                               ? std::string(kTreeBody) + tree_reference_with(false) + "\n" + usable_list(usable)
                               : std::string(kGraphBody) + reference() + "\n";
  // The JSON sits in its own fenced block so the agent can tell the circuit's contents from the
  // instructions around it and from the user's message.
  return std::string(kDesignIntro) + body + "This is the circuit they have open right now:\n```json\n" +
         pretty(circuit) + "\n```\n\nThe user says:\n" + message;
}

// Does not check the circuit's form: the intro and reference describe a tree in either case, so
// callers should pass a tree circuit.
std::string review_circuit_design_prompt(const cc::Circuit& circuit, const std::string& message) {
  // The order matters here: the agents brief completes the intro's last heading, and passing true
  // limits the reference to what a review may contain.
  return std::string(kReviewIntro) + commands::installed_agents_brief() + "\n\n" + tree_reference_with(true) +
         "\nThis is the review circuit as it stands:\n```json\n" + pretty(circuit) + "\n```\n\nThe user says:\n" +
         message;
}

}  // namespace calvorine_lib::circuit::design
