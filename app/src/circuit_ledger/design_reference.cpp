/*
 * Renders the reference text that the design prompts embed, by placing catalogue rows between
 * fixed passages. The graph form lists step kinds with their outputs; the tree form lists
 * controls, then leaves with the outcome of each port, then conditions, rules, step references and
 * idioms. A review flag narrows the tree form to what a review circuit may hold, and idioms are
 * held to the same rule by applying their examples to a blank circuit and inspecting the nodes.
 * The passages are concatenated as they stand, so their leading and trailing newlines are part of
 * the layout.
 */
#include "circuit_ledger/design_reference.h"

#include <utility>

#include "circuit_ledger/design.h"
#include "circuit_ledger/design_catalogue.h"
#include "circuit/tree/node.h"
#include "circuit_engine/review.h"
#include "json/source.h"

namespace calvorine_lib::circuit::design {

namespace cc = calvorine_core::circuit;
namespace json = calvorine_core::json;

namespace {

// Ends on the heading of the step list, so the catalogue rows have to be appended straight after
// it.
constexpr std::string_view kG1 =
    "A circuit is a graph of typed steps wired by edges. An edge leaves a specific *output* of its source step, which is how branching is expressed; two edges on the same output run in parallel.\n\nStep kinds — `kind` is the tag inside a step's `kind` object:\n";
// Appended after kC, although it is declared before it. These rules hold for graphs only; the tree
// text uses kT4 to kT7 instead. The demand for exact port names relies on the outputs line printed
// for each kind.
constexpr std::string_view kG2 =
    "\nRules the graph has to obey:\n- Exactly one `start` step, and at least one `end` step.\n- Every edge's `port` must be one of the source kind's outputs, spelled exactly.\n- An output with no edge on it ends the run there, which strands the task. Wire every output you can reach, including the failure ones — that is what the \"Needs attention\" steps in the built-in circuits are for.\n- A step with several inbound edges waits for all of them by default (`join: \"all\"`). Use `join: \"any\"` to run on the first one to arrive.\n- A loop needs a `gate` on `attempts` to bound it, or the run only stops when it hits the circuit's step limit.\n";
// Shared by the graph and tree references, so it has to stay true of both; what is particular to
// trees belongs in kT4. In the first example the condition holds while `fix` has run at most twice
// and stops holding once it has run three times.
constexpr std::string_view kC =
    "\nConditions (a `gate` step's `expr`) are data, not script. The forms are:\n- `{\"op\":\"attempts\",\"arg\":{\"step\":\"fix\",\"cmp\":\"lt\",\"value\":3}}` — how many times a step has run. This is what bounds a loop.\n- `{\"op\":\"step_output\",\"arg\":{\"step\":\"review\",\"key\":\"verdict\",\"cmp\":\"eq\",\"value\":\"pass\"}}` — compare a key of an earlier step's output. An `agent_eval` step reports `{\"verdict\":\"pass\"|\"fail\",\"summary\":\"…\"}`; a `check` step reports `{\"ran\":N,\"passed\":N,\"failed\":N}`, so a gate on its `failed` key can route on how red the checks are. Every step that runs an agent also reports `harness`, the coding agent it ran with (\"claude\" or \"codex\").\n- `{\"op\":\"all\",\"arg\":[…]}`, `{\"op\":\"any\",\"arg\":[…]}`, `{\"op\":\"not\",\"arg\":{…}}`\n`cmp` is one of eq, ne, lt, lte, gt, gte.\n";
// Promises that each leaf's default failure sentence appears "below". Those defaults are the
// "fails on" lines tree_reference_with() prints, so the leaf list has to come after this passage.
constexpr std::string_view kT1 =
    "A tree circuit is a tree of steps that reads top to bottom. **Control steps** on the inside decide when their children run and what their outcomes mean; ordinary steps at the leaves do the work. Every step ends in an **outcome**: success, or failure with a reason. There are no edges and no positions.\n\nEvery node is one JSON object: `{\"id\": …, \"name\": …, \"kind\": …, …its fields}`. `id` must be unique across the whole tree (Conditions refer to leaves by it); `name` is optional and defaults to the kind's label. A control step keeps its children in `children`, in the order they run. Any node may also have:\n- `onFailure` — one node that runs when this one fails (see the idioms).\n- `failureReason` (leaves only) — the sentence this leaf's failure reads as, in place of its kind's default below. Write one when you can say better what this particular failure means for the user.\n\nControl steps — `kind` is the tag:\n";
// Heads the leaf list for the designer; kT3 takes its place in a review, so exactly one of the two
// is printed.
constexpr std::string_view kT2 =
    "\nLeaf steps — the same kinds a graph has, minus `start` (the root is where a tree starts). Which of a leaf's results count as success is fixed per kind:\n";
constexpr std::string_view kT3 =
    "\nLeaf steps — only these can run in a review circuit, since a review only reads and reports. Which of a leaf's results count as success is fixed per kind:\n";
// Starts without a blank line because it continues kC's closing paragraph. It ends inside a bullet
// list that kT5 or kT6 and then kT7 carry on, so a heading or blank line at the start of any of
// those would split the rules.
constexpr std::string_view kT4 =
    "In a tree, `attempts` counts how many times a leaf has run — it goes up each time a Retry or Repeat runs it again — and `step_output` reads a leaf's latest output.\n\nRules the tree has to obey:\n- Every control step has the number of children its kind takes, above.\n";
// For the designer, where a failure at the root changes what happens to the task.
constexpr std::string_view kT5 =
    "- A failure carries its reason upward. If it reaches the root, the run fails and the task goes to Needs Attention with that reason — so unlike a graph, a tree needs no `set_state` steps for its failures. Write `failureReason` where the default sentence wouldn't tell the user what to do.\n- The root succeeding completes the run, so end a happy path with whatever should happen last (set status to done, clean up).\n";
// The review counterpart of kT5. A review leaves the task's status alone, so the root's outcome is
// described as the verdict instead.
constexpr std::string_view kT6 =
    "- A failure carries its reason upward. Write `failureReason` where the default sentence wouldn't tell the user what the reviewer found.\n- The root succeeding means the review passed; a failure reaching the root means it failed, with every failing reviewer's reason.\n";
// Printed in both modes. It explains why a tree needs no gate on `attempts` to bound a loop, as a
// graph does.
constexpr std::string_view kT7 =
    "- Every loop is bounded by its own count: Retry's `max`, Repeat's `times`, and Repeat until fails' `max`.\n";
constexpr std::string_view kR1 =
    "\nStep references — a leaf's text can quote what ran before it. Write these inside the text fields below; Calvorine fills them in just before the step runs, from the latest attempt of the step named, and the run's timeline shows what was sent:\n";
// The leading newline is needed to end the line of text fields, which is built without one.
constexpr std::string_view kR2 =
    "\nRefer only to a step that has run by then: one earlier in the same In order (or anything inside it), another lane of a parallel step above, or the step a Before retrying or On failure follows. A reference to a step that hasn't run reads as a short note such as `(no result from \"Review\" yet)`, never as nothing, and the circuit's issues flag it. `{{` that isn't one of these forms is left as written.\n";
// The rows are built on the first call and live until the program ends, so the returned reference
// stays valid. Initialisation of a local static is thread safe.
const std::vector<Idiom>& taught() {
  // Each example must be valid JSON for a single tree node. The designer's text prints it without
  // parsing, but the review text drops any idiom whose example fails to parse or apply, so a
  // typing slip would remove it there without an error.
  static const std::vector<Idiom> rows = {
      {"Review → fix loops: Retry ×N with Before retrying",
       "The reviewer is the Retry's child and the fix is its `beforeRetrying`. It runs after every failed attempt but the last, so `max: 3` is three reviews and two fixes. A fix that fails (an agent session that changes nothing fails) fails the Retry at once — the review is never re-run on a branch nothing changed. Put several reviewers in a `together` as the child so one fix pass sees every complaint. Use `resume: true` on the fix so it continues the conversation that wrote the code, and quote `{{failure}}` in its prompt so it is told what each reviewer found.",
       "{\"id\": \"reviewing\", \"name\": \"Review until it passes\", \"kind\": \"retry\", \"max\": 3,\n \"children\": [\n   {\"id\": \"review\", \"name\": \"Review\", \"kind\": \"agent_eval\",\n    \"prompt\": \"Review the diff on this branch for correctness bugs. Report your verdict with submit_verdict.\"}\n ],\n \"beforeRetrying\":\n   {\"id\": \"fix\", \"name\": \"Fix what review found\", \"kind\": \"agent_session\", \"resume\": true,\n    \"prompt\": \"The reviewer found problems with your work:\\n\\n{{failure}}\\n\\nRead their comments on this task, fix every issue they raise, and commit.\"}\n}"},
      {"Cross-vendor review: harness \"other\"",
       "Two models from the same lab share blind spots, so review with the other vendor: leave the implementer's harness out, so the task's own choice stands, and give the reviewer `\"harness\": \"other\"` — a Claude task is reviewed by Codex and a Codex task by Claude. Don't pin both sides to get this: that overrides every task's own harness. A relative harness takes its model per harness, or none. The fix keeps its harness inherited, so it continues the implementer's conversation.",
       "{\"id\": \"build\", \"name\": \"Build and review\", \"kind\": \"in_order\",\n \"children\": [\n   {\"id\": \"implement\", \"name\": \"Coding agent\", \"kind\": \"agent_session\"},\n   {\"id\": \"reviewing\", \"name\": \"Review until it passes\", \"kind\": \"retry\", \"max\": 3,\n    \"children\": [\n      {\"id\": \"review\", \"name\": \"Review (other vendor)\", \"kind\": \"agent_eval\", \"harness\": \"other\",\n       \"model\": {\"claude\": \"opus\", \"codex\": \"gpt-5.5\"},\n       \"prompt\": \"Review the diff on this branch for correctness bugs. Report your verdict with submit_verdict.\"}\n    ],\n    \"beforeRetrying\":\n      {\"id\": \"fix\", \"name\": \"Fix what review found\", \"kind\": \"agent_session\", \"resume\": true,\n       \"prompt\": \"The reviewer found problems with your work:\\n\\n{{failure}}\\n\\nFix every issue they raise, and commit.\"}\n   }\n ]\n}"},
      {"Cleanup: On failure",
       "`onFailure` undoes what a node did when it fails. It **compensates, it does not rescue**: the cleanup runs, then the failure carries on upward unchanged (a failing cleanup adds its reason). It also runs when the tree interrupts the node (it lost a Race, hit a Timeout, a Stop fired), but not when a person cancels the run. To carry on despite a failure, use `always_succeed` or a `first_that_works` fallback instead. Don't put a `cleanup` (which deletes the worktree) in an On failure unless the user asks — a failed run parks the task in Needs Attention so a person can look at the work.",
       "{\"id\": \"preview\", \"name\": \"Deploy a preview\", \"kind\": \"action\", \"actions\": [\"deploy-preview\"],\n \"onFailure\":\n   {\"id\": \"teardown\", \"name\": \"Tear the preview down\", \"kind\": \"action\", \"actions\": [\"teardown-preview\"]}\n}"},
      {"Early exits: Stop",
       "A `success` Stop ends the run right there without it being a failure — a rejected diff is not a broken run, and nothing after it should run. A `failure` Stop ends it with a reason. Without a Stop, a success carries on to the next step of the enclosing In order.",
       "{\"id\": \"approval\", \"name\": \"Approved?\", \"kind\": \"if_else\",\n \"children\": [\n   {\"id\": \"approve\", \"name\": \"Approve the diff\", \"kind\": \"wait_for_user\", \"title\": \"Merge this work?\"},\n   {\"id\": \"merge\", \"name\": \"Merge\", \"kind\": \"merge\"},\n   {\"id\": \"park\", \"name\": \"Park it\", \"kind\": \"in_order\", \"children\": [\n     {\"id\": \"changes_requested\", \"name\": \"Changes requested\", \"kind\": \"set_state\", \"state\": \"changes_requested\"},\n     {\"id\": \"parked\", \"name\": \"Parked\", \"kind\": \"end\", \"outcome\": \"success\"}\n   ]}\n ]\n}"},
      {"Together vs Race vs At least N",
       "All three run their children at once. `together` needs every child to succeed and waits for all of them — use it for reviewers whose complaints a fix should see together. `race` takes the first success and interrupts the rest — use it when any one result will do, such as two agents trying the same thing. `at_least` with `n` is a quorum: it decides as soon as `n` have succeeded, or as soon as `n` can no longer be reached, and interrupts the rest.",
       "{\"id\": \"quorum\", \"name\": \"Two of three reviewers agree\", \"kind\": \"at_least\", \"n\": 2,\n \"children\": [\n   {\"id\": \"review_bugs\", \"name\": \"Review (correctness)\", \"kind\": \"agent_eval\", \"prompt\": \"Review the diff for correctness bugs. Report your verdict with submit_verdict.\"},\n   {\"id\": \"review_tests\", \"name\": \"Review (tests)\", \"kind\": \"agent_eval\", \"prompt\": \"Review the diff for missing tests. Report your verdict with submit_verdict.\"},\n   {\"id\": \"review_design\", \"name\": \"Review (design)\", \"kind\": \"agent_eval\", \"prompt\": \"Review the diff for design problems. Report your verdict with submit_verdict.\"}\n ]\n}"},
      {"A step that may fail: Always succeed",
       "Wrap a step whose failure shouldn't stop the run in `always_succeed`.",
       "{\"id\": \"maybe_notify\", \"name\": \"Tell me\", \"kind\": \"always_succeed\",\n \"children\": [{\"id\": \"ping\", \"name\": \"Notify\", \"kind\": \"notify\", \"message\": \"Ready for review\"}]\n}"},
  };
  return rows;
}
// Kept out of taught() because only the review text shows it. It is written without going through
// idiom_as_review_circuit(), so its example has to be kept within the review rules by hand.
Idiom review_panel() {
  return {"A review panel: reviewers Together, within a Budget",
          "One `agent_eval` per reviewer, each with its focus as its `aspect` and its agent and model in its name, side by side in a `together` so they review at once and the review fails with every failing reviewer's reason. The `budget` is there because the user named a cap; leave it out when they didn't.",
          "{\"id\": \"root\", \"name\": \"Review within budget\", \"kind\": \"budget\", \"usd\": 5,\n \"children\": [\n   {\"id\": \"reviewers\", \"name\": \"Together\", \"kind\": \"together\", \"children\": [\n     {\"id\": \"review_concurrency\", \"name\": \"Concurrency (Opus)\", \"kind\": \"agent_eval\", \"harness\": \"claude\", \"model\": \"opus\", \"aspect\": \"correctness\",\n      \"prompt\": \"Review the changes for concurrency bugs: data races, lock ordering, missing awaits, shared state mutated across threads or tasks, and cancellation that leaves state half-written. A real race or deadlock is a blocker; style is out of scope.\"},\n     {\"id\": \"review_tests\", \"name\": \"Tests (Codex)\", \"kind\": \"agent_eval\", \"harness\": \"codex\", \"aspect\": \"tests\",\n      \"prompt\": \"Review whether the tests prove the change works: is every new branch and failure path exercised, do assertions check behaviour rather than implementation, and is anything flaky or order-dependent? Missing coverage of a changed behaviour is a blocker; naming is a nit.\"}\n   ]}\n ]}"};
}
// Pairs of form and meaning, printed in this order. These rows only document the syntax for the
// agent; nothing here expands a reference.
constexpr std::pair<std::string_view, std::string_view> kReferenceForms[] = {
    {"{{failure}}",
     "inside a Retry's Before retrying or any On failure: the failure that brought the run there — every step that failed under it, by name, with its reason and the summary it reported. Under a Together that is each failing child."},
    {"{{node.<id>.reason}}",
     "why the step <id> failed (its failure reason, or what its executor reported)"},
    {"{{node.<id>.port}}",
     "the result a leaf finished on, such as `changes` or `fail`"},
    {"{{task.harness}}",
     "the coding agent the task runs on (`claude`, `codex` or `pi`): its own, else the project's"},
    {"{{node.<id>.output.<key>}}",
     "one key of what a leaf reported, such as a review's `summary` or `verdict`, a check step's `summary`, or an Ask an agent step's `answer` or `choice`. A dotted key reads into it: `data.score`"},
};

// Replaces the catalogue's description in the tree text only; reference() still prints the
// catalogue's own. In a tree a gate does not route along edges: it succeeds or fails, and its
// parent acts on that.
constexpr std::string_view kTreeGateDoes =
    "succeeds when its expression holds and fails when it doesn't; does nothing else. The first child of an If / Else, or a guard in an In order";
// Replaces the catalogue's description for trees, where an `end` can stop a run from deep inside
// while other branches are still running.
constexpr std::string_view kTreeEndDoes =
    "ends the whole run at once with its `outcome`, interrupting anything still running (their On failure still runs). A `failure` Stop fails the run with its failureReason, or its name, as the reason; a `success` Stop completes it";

// The separator is skipped while the output is still empty, so "pass" and "fail" give "pass, fail"
// with nothing in front. An empty first part would therefore leave no separator behind it.
std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : std::string(sep)) + p;
  return out;
}

// A kind without ports reads as "none (terminal)", so the outputs line is never left blank.
std::string outputs_of(const cc::StepKind& kind) {
  std::vector<std::string> ports;
  for (std::string_view p : kind.ports()) ports.emplace_back(p);
  return ports.empty() ? "none (terminal)" : joined(ports, ", ");
}

// The same predicate judges the leaves inside idiom examples, which keeps the printed leaf list
// and the printed idioms in agreement.
bool in_review(const KindDoc& d) { return calvorine_core::circuit_engine::review::allows(d.kind); }

// Opens with a newline so that consecutive idioms are separated by a blank line. The example goes
// between the fences unchanged, so it must not contain a fence of its own.
void write_idiom(std::string& out, const Idiom& idiom) {
  out += "\n**" + std::string(idiom.title) + ".** " + std::string(idiom.text) + "\n```json\n" +
         std::string(idiom.example) + "\n```\n";
}

}  // namespace

const std::vector<Idiom>& taught_idioms() { return taught(); }
Idiom review_panel_idiom() { return review_panel(); }

// Takes no review flag, because review circuits are described with the tree reference.
std::string reference() {
  std::string out(kG1);
  // The loop keeps the temporary vector alive until it ends, and the text is copied out of each
  // row before then.
  for (const KindDoc& d : catalogue()) {
    out += "\n- `" + std::string(d.kind.tag()) + "` (" + std::string(d.title) + ") \u2014 " + std::string(d.does) +
           "\n  config: " + std::string(d.fields) + "\n  outputs: " + outputs_of(d.kind) + "\n";
  }
  // Conditions come before the rules because the loop rule in kG2 mentions a gate on `attempts`,
  // which kC explains.
  out += kC;
  out += kG2;
  return out;
}

// The flag filters the controls, leaves and idioms, picks between the paired passages and adds the
// review panel at the end. Everything else is common to both modes, so an edit to a shared passage
// shows up in both prompts.
std::string tree_reference_with(bool review) {
  std::string out(kT1);
  for (const ControlDoc& d : control_catalogue()) {
    // A review may not run another circuit, so the agent is not shown the control that would do
    // it.
    if (review && d.control.tag() == "use_circuit") continue;
    out += "\n- `" + std::string(d.control.tag()) + "` (" + std::string(d.title) + ") \u2014 " + std::string(d.does) +
           "\n  children: " + std::string(d.children) + "\n  fields: " + std::string(d.fields) + "\n";
  }
  out += review ? kT3 : kT2;
  // Gathered once and used twice, for the leaf descriptions and for the text fields that take
  // references, so both lists cover the same kinds.
  std::vector<const KindDoc*> leaves;
  // Must stay a named local: catalogue() returns a fresh vector, and the pointers in `leaves`
  // point into this one. Looping over the call directly would leave them dangling once the loop
  // ended.
  const auto kinds = catalogue();
  for (const KindDoc& d : kinds) {
    // `start` is left out in both modes because the root is where a tree starts.
    if (d.kind.tag() == "start" || (review && !in_review(d))) continue;
    leaves.push_back(&d);
  }
  for (const KindDoc* d : leaves) {
    const std::string_view tag = d->kind.tag();
    // Only the label changes for trees. The tag is still printed as it is, since that is what the
    // agent has to write in a node's `kind`.
    const std::string_view title = tag == "gate" ? "Condition" : tag == "end" ? "Stop" : d->title;
    const std::string_view does = tag == "gate" ? kTreeGateDoes : tag == "end" ? kTreeEndDoes : d->does;
    out += "\n- `" + std::string(tag) + "` (" + std::string(title) + ") \u2014 " + std::string(does) +
           "\n  config: " + std::string(d->fields) + "\n";
    // The result of a Stop comes from its `outcome` field, so lines by port do not apply. Without
    // this a kind with no ports would be reported as "never fails".
    if (tag == "end") continue;
    std::vector<std::string> succeeds;
    std::string fails;
    for (std::string_view port : d->kind.ports()) {
      // Asks the kind itself how it judges each port, so the text follows the rule in code and not
      // a second list. The reason becomes the default sentence that `failureReason` can replace.
      const cc::Outcome o = d->kind.outcome(port);
      if (o.ok) {
        succeeds.emplace_back(port);
      } else {
        fails += "  fails on `" + std::string(port) + "`: \"" + o.reason + "\"\n";
      }
    }
    // Successes share one line while each failure gets its own, because each carries a reason. If
    // `pass` succeeds and `fail` does not, the text reads "succeeds on: pass" and then a "fails
    // on" line quoting the reason.
    if (!succeeds.empty()) out += "  succeeds on: " + joined(succeeds, ", ") + "\n";
    out += fails.empty() ? "  never fails\n" : fails;
  }
  // kT4 has to follow at once, since it finishes this passage with what `attempts` and
  // `step_output` mean in a tree.
  out += kC;
  out += kT4;
  out += review ? kT6 : kT5;
  out += kT7;
  out += kR1;
  for (const auto& [form, meaning] : kReferenceForms) out += "- `" + std::string(form) + "` \u2014 " + std::string(meaning) + "\n";
  out += "Text fields that take them:";
  for (const KindDoc* d : leaves) {
    // Skipping kinds without such fields avoids entries that would be just a tag and a semicolon.
    // A kind with two fields prints its tag, then both names separated by a comma.
    if (d->reference_fields.empty()) continue;
    std::vector<std::string> fields(d->reference_fields.begin(), d->reference_fields.end());
    out += " `" + std::string(d->kind.tag()) + "` " + joined(fields, ", ") + ";";
  }
  out += kR2;
  out += "\nIdioms:\n";
  for (const Idiom& idiom : taught()) {
    // The converted circuit is thrown away here; only whether the conversion succeeded matters. In
    // the designer's text the check is not run and every idiom is printed.
    if (review && !idiom_as_review_circuit(idiom)) continue;
    write_idiom(out, idiom);
  }
  if (review) write_idiom(out, review_panel());
  return out;
}

// Turns an idiom's example into a whole review circuit, or returns nothing if the example does not
// parse, is refused as an update, or holds a node a review may not contain. An empty result is an
// ordinary answer, used to filter the idioms, and it does not say which of the three causes
// applied.
std::optional<cc::Circuit> idiom_as_review_circuit(const Idiom& idiom) {
  auto example = json::parse(idiom.example);
  if (!example) return std::nullopt;
  cc::Circuit blank;
  blank.id = "review";
  blank.name = "Review circuit";
  blank.max_step_runs = 100;
  blank.created_at = 0;
  blank.updated_at = 0;
  // Gives the blank circuit a tree before the update is applied. It is a childless Together meant
  // to be replaced by the example.
  cc::tree::TreeNode root;
  root.is_leaf = false;
  root.control_id = "root";
  root.control_name = "Together";
  root.control = cc::tree::Control(cc::tree::Control::Kind::Together);
  blank.tree = std::move(root);
  // Sends the example through apply_update() under the `tree` key, the one the prompts tell the
  // agent to use, so an example is held to that function's checks. The parsed value is moved out
  // and must not be used afterwards.
  auto update = apply_update(blank, json::Value::object({{"tree", std::move(*example)}}));
  if (!update) return std::nullopt;
  // What a review may hold: leaves a review can run and no other circuit. Whether it has a
  // reviewer yet is no concern of an example showing one control.
  bool fits = true;
  // Relies on a successful update leaving `tree` set, as it is dereferenced without a check.
  update->circuit.tree->walk([&](const cc::tree::TreeNode& n) {
    // Leaves are judged by their step and controls by their kind. The flag is only ever cleared,
    // so one unfit node rejects the example whatever the visiting order.
    if (n.is_leaf ? !calvorine_core::circuit_engine::review::allows(n.step) : n.is(cc::tree::Control::Kind::UseCircuit)) {
      fits = false;
    }
  });
  if (!fits) return std::nullopt;
  // The explicit move is needed because a member of a local object would otherwise be copied on
  // return.
  return std::move(update->circuit);
}

}  // namespace calvorine_lib::circuit::design
