/*
 * Builds the ready-made circuits: flows written as step graphs, most of them again as control
 * trees, and altered copies that resume a coding session. Graph builders hand a list of steps and
 * a list of edges to graph(), while tree builders nest leaves under controls and hand the root to
 * tree_circuit(). by_id() builds a circuit afresh for each lookup, so the caller owns the result
 * and may change it. Steps find each other by id string: gates, attempt limits and prompt
 * templates name "merge", "rebase", "fix", "propose" and others, so an id has to change in all
 * those places at once.
 */
#include "circuit/builtin.h"

#include <algorithm>
#include <utility>

namespace calvorine_core::circuit::builtin {

using domain::TaskState;
using tree::Control;
using tree::TreeNode;
using K = StepKind;

// Used by the graph circuits only; workspace_leaf() attaches no failure text of its own, so an
// edit here does not change the trees.
const std::string_view kWorkspaceSentence = "The workspace for this task could not be prepared.";
const std::string_view kNoChangesSentence = "The agent session ended without producing any changes.";
const std::string_view kAgentFailedSentence = "The agent session could not be started or ended in error.";
// Shared by the unattended graph, the reviewed copy made from it and the unattended tree.
const std::string_view kChecksFailedSentence =
    "The project's checks fail on this branch, so it was not merged. Nothing unattended merges work that does not "
    "build — the branch would have been handed to whatever ran next.";
// Has to fit all four block codes that merge_blocked_on_uncommitted() tests, since each of them
// ends in this one sentence.
const std::string_view kUncommittedSentence =
    "The merge was blocked by uncommitted changes, not by a conflict — a check that rewrote a lock file, or a "
    "submodule nobody updated after its branch moved it, is the usual reason. The task says which files and offers "
    "the fix: a commit, or a submodule update.";
// The merge's own refusal comes first: a merge is also blocked by an agent session that still
// runs or a checkout git could not make, and a rebase does nothing for those.
const std::string_view kRebaseOfferBody =
    "The merge was blocked: {{node.merge.output.error}}\n\nIf this branch conflicts with the base, approve to have an "
    "agent rebase onto the base, resolve the conflicts, and try the merge again. If something else blocked it, "
    "decline, see to that, and merge again.";

// The placeholder reads the error output of the step whose id is "merge". Both the default graph
// and merge_with_rebases() keep that id, which lets one text serve the two forms.
const std::string_view kMergeAgainBody =
    "The merge did not finish: {{node.merge.output.error}}\n\nNothing of it is in the base branch. Approve to run the "
    "merge again, or decline to stop here.";

namespace {

// This text and the ones below it down to the reviewer prompts are each used by a graph circuit
// and by its tree form, so an edit changes both. Wording meant for one form only is written inline
// in its builder instead.
constexpr std::string_view kDefaultMergeBlocked =
    "The merge could not be completed — a conflict with the base branch that rebasing did not clear, or a rebase that "
    "never got the branch onto it. The task's timeline says which.";
constexpr std::string_view kSubtasksStuck =
    "A sub-task could not be finished, so nothing further was started. The work that already landed is on this "
    "task's branch and stays there — the timeline says which sub-task stopped and why.";
constexpr std::string_view kIntegrationFailed =
    "Every sub-task landed, but the project's checks fail on the combination of them. Each one passed on its own, so "
    "this is work that only conflicts once it is together.";
constexpr std::string_view kSubtasksMergeBlocked =
    "This task's branch conflicts with its base. The sub-tasks' work is all here and merged into this branch; what is "
    "left is getting this branch onto the base.";
constexpr std::string_view kSubtasksApproveBody =
    "Every sub-task has landed on this task's branch and the checks pass on the combination. Review the diff, then "
    "approve to merge it into the base branch.";
constexpr std::string_view kDefaultApproveBody = "Review the diff, then approve to merge into the base branch.";
constexpr std::string_view kUnattendedDescription =
    "Cut a worktree, run a coding agent, and merge when the project's checks pass — no approval step. Meant for a "
    "sub-task inside a parent's \"Work sub-tasks\" run, where the work lands on the parent's branch and a human "
    "approves the whole thing at the end.";
constexpr std::string_view kSubtasksDescription =
    "Work this task's sub-tasks in dependency order, unattended, merging each into this task's branch as it passes "
    "your checks. Nothing reaches the base branch until you approve this task's own merge at the end.";
constexpr std::string_view kCorrectnessPrompt =
    "Review the diff on this branch for correctness bugs. Report your verdict with submit_verdict.";
constexpr std::string_view kTestsPrompt =
    "Review the diff on this branch for missing tests and unhandled edge cases. Report your verdict with "
    "submit_verdict.";

// Turns a view into an owned string, because the step and circuit fields filled with it are
// strings and std::string has no implicit conversion from std::string_view.
std::string s(std::string_view v) { return std::string(v); }

// The reason is set only when one is passed. The test is for presence and not for content, so an
// empty view would still be stored as an empty reason.
K set_state(TaskState state, std::optional<std::string_view> reason = std::nullopt) {
  K::SetState k{.state = state};
  if (reason) k.reason = s(*reason);
  return k;
}
// The graphs' way to report a failure: a step of this kind comes just before "gave_up", so the
// task shows a sentence before the run ends as a Failure. The trees attach their sentences with
// failing_with() instead.
K needs_attention(std::string_view reason) { return set_state(TaskState::NeedsAttention, reason); }
K end(RunOutcome outcome) { return K::End{.outcome = outcome}; }
// Sets neither a prompt nor resume. Those are the fields resuming_work() fills in when it turns
// this first session into a resumed one.
K work_session() { return K::AgentSession{.goal = SessionGoal::Work}; }
// Resumes rather than starts a session, and its goal is Rebase. That goal keeps it out of
// is_work_session(), so resuming_work() can never overwrite the rebase prompt with a fix or
// send-back prompt.
K rebase_session() { return K::AgentSession{.prompt = rebase_prompt(), .resume = true, .goal = SessionGoal::Rebase}; }
K wait(std::string_view title, std::string_view body) { return K::WaitForUser{.title = s(title), .body = s(body)}; }
K gate(Expr e) { return K::Gate{.expr = std::move(e)}; }
K eval(std::string_view model, std::string_view prompt) {
  return K::AgentEval{.model = ModelChoice{s(model)}, .prompt = s(prompt)};
}
// True while fewer than `below` runs of "rebase" are counted. With 2, the counts 0 and 1 pass and
// 2 does not, so a graph gets at most two rebases.
Expr rebases_left(std::uint32_t below) { return Expr::attempts("rebase", CmpOp::Lt, below); }
// Counts every run of the merge, those after a rebase too: with no person to ask, a merge that
// keeps being cut short must still end.
Expr merges_left(std::uint32_t below) { return Expr::attempts("merge", CmpOp::Lt, below); }
// Looks at the step's "verdict" output, not at the port the step left by. In the evaluate-and-fix
// graph a judge's pass, fail and failed ports all lead to the same gate, so this comparison is
// what tells the outcomes apart.
Expr verdict_passed(std::string step_id) {
  return Expr::step_output(std::move(step_id), "verdict", CmpOp::Eq, json::Value(std::string("pass")));
}

// Fills a circuit in its graph form: steps and edges are set and the tree is left alone, the
// opposite of tree_circuit().
Circuit graph(std::string id, std::string name, std::string description, std::vector<Step> steps,
              std::vector<Edge> edges) {
  Circuit c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.description = std::move(description);
  c.steps = std::move(steps);
  c.edges = std::move(edges);
  // The same cap as in tree_circuit(), so both forms of a flow have equal room. The loops in the
  // graphs are meant to stop much earlier, at their attempt gates; the loop through "merge_again"
  // in the default graph has no such gate and relies on a person declining.
  c.max_step_runs = 100;
  return c;
}

// Covers the controls that need nothing beyond their children. A Retry also needs max and
// before_retrying, so the builders fill in a Control by hand for it and call make_control()
// themselves.
TreeNode control(std::string id, std::string name, Control::Kind kind, std::vector<TreeNode> children) {
  Control c(kind);
  c.children = std::move(children);
  return TreeNode::make_control(std::move(id), std::move(name), std::move(c));
}

}  // namespace

// The text keeps "{base}" as a literal placeholder; no branch name is filled in here. Both the
// graphs and the trees reach it through rebase_session().
std::string rebase_prompt() {
  std::string p =
      "Merging this task's branch into {base} was blocked by a conflict. Rebase the branch onto {base}, resolving the "
      "conflicts as you go. ";
  // The placeholder itself is passed as the branch name, so the rule's text names the base in the
  // same form as the sentences around it and one later substitution can cover them all.
  p += local_base_rule("{base}");
  // The closing promise of an automatic retry is kept by the callers: the graphs wire the rebase's
  // "changes" port back to "merge", and the tree puts the rebase in before_retrying of the Retry
  // around the merge.
  p += " Do this in every repo in the workspace, not just the first one — the merge takes all of them. Resolve "
       "conflicts faithfully: keep both this task's work and the work that landed on {base} while it was in review, "
       "and change nothing beyond what the conflicts force you to. If a conflict is genuinely ambiguous, do not guess "
       "— run `git rebase --abort` so the branch is left exactly as it was, and explain what you were unsure about "
       "with `add_comment`. When every repo's branch sits on top of {base} and the worktrees are clean, you are done: "
       "the merge is retried automatically.";
  return p;
}

// Each step built here joins with Join::All, including those with several incoming edges such as
// "both_happy" and "merge". x and y place the step on the canvas; the builders put successive rows
// 140 apart.
Step step(std::string id, std::string name, StepKind kind, float x, float y) {
  return Step{.id = std::move(id), .name = std::move(name), .kind = std::move(kind), .x = x, .y = y, .join = Join::All};
}

Edge wire(std::string from, std::string port, std::string to) {
  // Relies on braces evaluating their items from left to right: edge_id() reads the three strings
  // before the later items move them away. Written as a call with parentheses, the order would not
  // be fixed and the id could be made from emptied strings.
  return Edge{edge_id(from, port, to), std::move(from), std::move(port), std::move(to)};
}

// True when the blockCode output of "merge" equals one of four codes, all of them cases that a
// rebase would not clear. The graphs gate on it as it is, with "true" leading to the dead end;
// merge_with_rebases() negates it so that a false gate is the failure.
Expr merge_blocked_on_uncommitted() {
  std::vector<Expr> codes;
  for (const char* code : {"dirty_worktree", "dirty_base", "dirty_repo", "stale_submodules"})
    codes.push_back(Expr::step_output("merge", "blockCode", CmpOp::Eq, json::Value(std::string(code))));
  return Expr::any(std::move(codes));
}

// None of these codes is also in merge_blocked_on_uncommitted(), so one block can match at most
// one of the two tests and the order of asking them does not change the outcome. The default graph
// asks about uncommitted changes first, the tree about a cut-short merge first. A code in neither
// list goes on to the rebase path.
Expr merge_cut_short() {
  std::vector<Expr> codes;
  for (const char* code : {"interrupted", "base_busy"})
    codes.push_back(Expr::step_output("merge", "blockCode", CmpOp::Eq, json::Value(std::string(code))));
  return Expr::any(std::move(codes));
}

// A blocked merge passes up to three gates. With blockCode "dirty_base" the "uncommitted" gate is
// true and the run gives up at once; with "interrupted" it is false, "cut_short" is true and the
// person is asked to merge again; with another code both are false and "rebase_left" decides. Only
// the rebase path is counted: after two rebases a further block goes to "merge_blocked". Cleanup,
// which deletes the branch, is reached only through "merged" and "done", so every failed or parked
// run leaves the branch in place. Declining the diff still ends as a Success.
Circuit default_circuit() {
  return graph(
      "builtin:default", "Standard",
      "Calvorine's default: cut a worktree, run a coding agent, review the diff, merge on approval.",
      {
          step("start", "Start", K::Start{}, 0, 0),
          step("workspace", "Prepare workspace", K::PrepareWorkspace{}, 0, 140),
          step("implement", "Coding agent", work_session(), 0, 280),
          step("in_review", "In review", set_state(TaskState::InReview), 0, 420),
          step("approve", "Approve the diff", wait("Merge this work?", kDefaultApproveBody), 0, 560),
          step("merge", "Merge", K::Merge{}, 0, 700),
          step("uncommitted", "Uncommitted changes?", gate(merge_blocked_on_uncommitted()), 360, 840),
          step("uncommitted_changes", "Uncommitted changes", needs_attention(kUncommittedSentence), 360, 1120),
          step("rebase_left", "Any rebases left?", gate(rebases_left(2)), 720, 980),
          step("rebase_offer", "Rebase with AI?", wait("Merge blocked — rebase with AI?", kRebaseOfferBody), 1080,
               1120),
          step("cut_short", "Merge cut short?", gate(merge_cut_short()), 720, 840),
          step("merge_again", "Merge again?", wait("Merge interrupted — run it again?", kMergeAgainBody), 1080, 840),
          step("rebase", "Rebase with AI", rebase_session(), 1440, 1260),
          step("done", "Done", set_state(TaskState::Done), -360, 980),
          step("cleanup", "Clean up workspace", K::Cleanup{.delete_branch = true}, -360, 1120),
          step("shipped", "Shipped", end(RunOutcome::Success), -360, 1260),
          step("workspace_failed", "Workspace failed", needs_attention(kWorkspaceSentence), 720, 280),
          step("nothing_to_review", "Nothing to review", needs_attention(kNoChangesSentence), 1080, 420),
          step("session_failed", "Agent failed", needs_attention(kAgentFailedSentence), 1440, 420),
          step("merge_blocked", "Merge blocked", needs_attention(kDefaultMergeBlocked), 1080, 1400),
          step("changes_requested", "Changes requested", set_state(TaskState::ChangesRequested), -360, 700),
          step("parked", "Parked", end(RunOutcome::Success), -720, 840),
          step("gave_up", "Gave up", end(RunOutcome::Failure), 1800, 1540),
      },
      {
          wire("start", "out", "workspace"),
          wire("workspace", "ok", "implement"),
          wire("workspace", "failed", "workspace_failed"),
          wire("implement", "changes", "in_review"),
          wire("implement", "no_changes", "nothing_to_review"),
          wire("implement", "failed", "session_failed"),
          wire("in_review", "out", "approve"),
          wire("approve", "approved", "merge"),
          wire("approve", "rejected", "changes_requested"),
          wire("merge", "merged", "done"),
          wire("merge", "blocked", "uncommitted"),
          wire("uncommitted", "true", "uncommitted_changes"),
          wire("uncommitted", "false", "cut_short"),
          wire("cut_short", "true", "merge_again"),
          wire("cut_short", "false", "rebase_left"),
          wire("merge_again", "approved", "merge"),
          wire("merge_again", "rejected", "merge_blocked"),
          wire("rebase_left", "true", "rebase_offer"),
          wire("rebase_left", "false", "merge_blocked"),
          wire("rebase_offer", "approved", "rebase"),
          wire("rebase_offer", "rejected", "merge_blocked"),
          wire("rebase", "changes", "merge"),
          wire("rebase", "no_changes", "merge_blocked"),
          wire("rebase", "failed", "merge_blocked"),
          wire("done", "out", "cleanup"),
          wire("cleanup", "out", "shipped"),
          wire("changes_requested", "out", "parked"),
          wire("workspace_failed", "out", "gave_up"),
          wire("nothing_to_review", "out", "gave_up"),
          wire("session_failed", "out", "gave_up"),
          wire("merge_blocked", "out", "gave_up"),
          wire("uncommitted_changes", "out", "gave_up"),
      });
}

// The default flow without its questions: checks stand where the approval was, and a rebase starts
// without asking. The two repairs have separate limits. A cut-short merge is run again only while
// fewer than three merges were counted, and a rebase only while fewer than two rebases were. So
// two interruptions followed by two conflicts can still reach a fifth merge (1 + 2 repeats + 2
// rebases), after which either gate says no and the run gives up.
Circuit unattended_circuit() {
  return graph(
      "builtin:unattended", "Unattended", s(kUnattendedDescription),
      {
          step("start", "Start", K::Start{}, 0, 0),
          step("workspace", "Prepare workspace", K::PrepareWorkspace{}, 0, 140),
          step("implement", "Coding agent", work_session(), 0, 280),
          step("checks", "Run the checks", K::Check{}, 0, 420),
          step("in_review", "In review", set_state(TaskState::InReview), 0, 560),
          step("merge", "Merge", K::Merge{}, 0, 700),
          step("uncommitted", "Uncommitted changes?", gate(merge_blocked_on_uncommitted()), 360, 840),
          step("uncommitted_changes", "Uncommitted changes", needs_attention(kUncommittedSentence), 360, 1120),
          step("rebase_left", "Any rebases left?", gate(rebases_left(2)), 720, 980),
          step("cut_short", "Merge cut short?", gate(merge_cut_short()), 720, 840),
          step("merge_again_left", "Any merges left?", gate(merges_left(3)), 1080, 840),
          step("rebase", "Rebase with AI", rebase_session(), 1080, 1120),
          step("done", "Done", set_state(TaskState::Done), -360, 840),
          step("cleanup", "Clean up workspace", K::Cleanup{.delete_branch = true}, -360, 980),
          step("shipped", "Shipped", end(RunOutcome::Success), -360, 1120),
          step("workspace_failed", "Workspace failed", needs_attention(kWorkspaceSentence), 1080, 280),
          step("nothing_to_review", "Nothing to review", needs_attention(kNoChangesSentence), 1440, 420),
          step("session_failed", "Agent failed", needs_attention(kAgentFailedSentence), 1800, 420),
          step("checks_failed", "Checks failed", needs_attention(kChecksFailedSentence), 1080, 560),
          step("merge_blocked", "Merge blocked",
               needs_attention("The merge could not be completed — a conflict with the base branch that rebasing did "
                               "not clear. The task's timeline says which."),
               1440, 1260),
          step("gave_up", "Gave up", end(RunOutcome::Failure), 1800, 1400),
      },
      {
          wire("start", "out", "workspace"),
          wire("workspace", "ok", "implement"),
          wire("workspace", "failed", "workspace_failed"),
          wire("implement", "changes", "checks"),
          wire("implement", "no_changes", "nothing_to_review"),
          wire("implement", "failed", "session_failed"),
          wire("checks", "passed", "in_review"),
          wire("checks", "failed", "checks_failed"),
          wire("in_review", "out", "merge"),
          wire("merge", "merged", "done"),
          wire("merge", "blocked", "uncommitted"),
          wire("uncommitted", "true", "uncommitted_changes"),
          wire("uncommitted", "false", "cut_short"),
          wire("cut_short", "true", "merge_again_left"),
          wire("cut_short", "false", "rebase_left"),
          wire("merge_again_left", "true", "merge"),
          wire("merge_again_left", "false", "merge_blocked"),
          wire("rebase_left", "true", "rebase"),
          wire("rebase_left", "false", "merge_blocked"),
          wire("rebase", "changes", "merge"),
          wire("rebase", "no_changes", "merge_blocked"),
          wire("rebase", "failed", "merge_blocked"),
          wire("done", "out", "cleanup"),
          wire("cleanup", "out", "shipped"),
          wire("workspace_failed", "out", "gave_up"),
          wire("nothing_to_review", "out", "gave_up"),
          wire("session_failed", "out", "gave_up"),
          wire("checks_failed", "out", "gave_up"),
          wire("merge_blocked", "out", "gave_up"),
          wire("uncommitted_changes", "out", "gave_up"),
      });
}

// The work is done by "subtasks" and there is no AgentSession step, so resuming_work() finds
// nothing to change here and returns nullopt. A blocked merge goes straight to "merge_blocked":
// neither the rebase offer nor the gates on the block code are part of this flow. The two ways to
// stop before review are kept apart, "stuck" for a sub-task that could not finish and "failed" for
// checks that break on the combined branch.
Circuit work_subtasks_circuit() {
  return graph(
      "builtin:work-subtasks", "Work sub-tasks", s(kSubtasksDescription),
      {
          step("start", "Start", K::Start{}, 0, 0),
          step("workspace", "Prepare workspace", K::PrepareWorkspace{}, 0, 140),
          step("subtasks", "Work the sub-tasks", K::RunSubtasks{.circuit = std::nullopt, .width = 1, .max_subtasks = 20},
               0, 280),
          step("integration", "Check the combined branch", K::Check{}, 0, 420),
          step("in_review", "In review", set_state(TaskState::InReview), 0, 560),
          step("approve", "Approve the diff", wait("Merge this work?", kSubtasksApproveBody), 0, 700),
          step("merge", "Merge", K::Merge{}, 0, 840),
          step("done", "Done", set_state(TaskState::Done), -360, 980),
          step("cleanup", "Clean up workspace", K::Cleanup{.delete_branch = true}, -360, 1120),
          step("shipped", "Shipped", end(RunOutcome::Success), -360, 1260),
          step("workspace_failed", "Workspace failed", needs_attention(kWorkspaceSentence), 720, 280),
          step("subgraph_stuck", "Sub-tasks stopped", needs_attention(kSubtasksStuck), 720, 420),
          step("integration_failed", "Combined branch fails its checks", needs_attention(kIntegrationFailed), 1080,
               560),
          step("changes_requested", "Changes requested", set_state(TaskState::ChangesRequested), -720, 840),
          step("parked", "Parked", end(RunOutcome::Success), -720, 980),
          step("merge_blocked", "Merge blocked", needs_attention(kSubtasksMergeBlocked), 720, 980),
          step("gave_up", "Gave up", end(RunOutcome::Failure), 1080, 1260),
      },
      {
          wire("start", "out", "workspace"),
          wire("workspace", "ok", "subtasks"),
          wire("workspace", "failed", "workspace_failed"),
          wire("subtasks", "done", "integration"),
          wire("subtasks", "stuck", "subgraph_stuck"),
          wire("integration", "passed", "in_review"),
          wire("integration", "failed", "integration_failed"),
          wire("in_review", "out", "approve"),
          wire("approve", "approved", "merge"),
          wire("approve", "rejected", "changes_requested"),
          wire("merge", "merged", "done"),
          wire("merge", "blocked", "merge_blocked"),
          wire("done", "out", "cleanup"),
          wire("cleanup", "out", "shipped"),
          wire("changes_requested", "out", "parked"),
          wire("workspace_failed", "out", "gave_up"),
          wire("subgraph_stuck", "out", "gave_up"),
          wire("integration_failed", "out", "gave_up"),
          wire("merge_blocked", "out", "gave_up"),
      });
}

// The "changes" port of "implement" is wired twice, and so is that of "fix", which starts both
// judges side by side each round. All of the judges' ports meet in "both_happy", so a review that
// fails to run still reaches the gate. "room_to_retry" counts runs of "fix": 0, 1 and 2 pass, 3
// does not, giving at most three fixes and four reviews. "implement" is listed before "fix" and
// should stay so, because resuming_work() rewrites the first Work session it meets.
Circuit evaluate_and_fix_circuit() {
  return graph(
      "builtin:evaluate-and-fix", "Implement, evaluate, fix",
      "Write the code, have two reviewers read the diff in parallel, and loop back to fix what they find — up to three "
      "rounds. Save a copy and give the reviewers different coding agents to make the two opinions genuinely "
      "independent.",
      {
          step("start", "Start", K::Start{}, 0, 0),
          step("workspace", "Prepare workspace", K::PrepareWorkspace{}, 0, 140),
          step("implement", "Coding agent", work_session(), 0, 280),
          step("judge_opus", "Review (correctness)", eval("opus", kCorrectnessPrompt), -360, 420),
          step("judge_sonnet", "Review (tests and edge cases)", eval("sonnet", kTestsPrompt), 360, 420),
          step("both_happy", "Both reviewers happy?",
               gate(Expr::all({verdict_passed("judge_opus"), verdict_passed("judge_sonnet")})), 0, 560),
          step("room_to_retry", "Any attempts left?", gate(Expr::attempts("fix", CmpOp::Lt, 3)), 720, 700),
          step("fix", "Fix what review found",
               K::AgentSession{.prompt = s("The reviewers found problems with your work. Read their review comments "
                                           "on this task, fix every issue they raise, and commit."),
                               .resume = true,
                               .goal = SessionGoal::Work},
               1080, 840),
          step("in_review", "In review", set_state(TaskState::InReview), 0, 700),
          step("approve", "Approve the diff", wait("Merge this work?", "Both reviewers passed. Approve to merge."), 0,
               840),
          step("merge", "Merge", K::Merge{}, 0, 980),
          step("done", "Done", set_state(TaskState::Done), 0, 1120),
          step("cleanup", "Clean up workspace", K::Cleanup{.delete_branch = true}, 0, 1260),
          step("shipped", "Shipped", end(RunOutcome::Success), 0, 1400),
          step("changes_requested", "Changes requested", set_state(TaskState::ChangesRequested), -360, 980),
          step("parked", "Parked", end(RunOutcome::Success), -360, 1120),
          step("out_of_attempts", "Out of attempts",
               needs_attention("Review kept finding problems after three fix attempts."), 720, 980),
          step("workspace_failed", "Workspace failed", needs_attention(kWorkspaceSentence), 1440, 280),
          step("nothing_to_review", "Nothing to review", needs_attention(kNoChangesSentence), 1800, 420),
          step("merge_blocked", "Merge blocked",
               needs_attention("The merge could not be completed — most likely a conflict with the base branch."), 360,
               1120),
          step("gave_up", "Gave up", end(RunOutcome::Failure), 1440, 1400),
      },
      {
          wire("start", "out", "workspace"),
          wire("workspace", "ok", "implement"),
          wire("workspace", "failed", "workspace_failed"),
          wire("implement", "changes", "judge_opus"),
          wire("implement", "changes", "judge_sonnet"),
          wire("implement", "no_changes", "nothing_to_review"),
          wire("implement", "failed", "nothing_to_review"),
          wire("judge_opus", "pass", "both_happy"),
          wire("judge_opus", "fail", "both_happy"),
          wire("judge_opus", "failed", "both_happy"),
          wire("judge_sonnet", "pass", "both_happy"),
          wire("judge_sonnet", "fail", "both_happy"),
          wire("judge_sonnet", "failed", "both_happy"),
          wire("both_happy", "true", "in_review"),
          wire("both_happy", "false", "room_to_retry"),
          wire("room_to_retry", "true", "fix"),
          wire("room_to_retry", "false", "out_of_attempts"),
          wire("fix", "changes", "judge_opus"),
          wire("fix", "changes", "judge_sonnet"),
          wire("fix", "no_changes", "out_of_attempts"),
          wire("fix", "failed", "out_of_attempts"),
          wire("in_review", "out", "approve"),
          wire("approve", "approved", "merge"),
          wire("approve", "rejected", "changes_requested"),
          wire("merge", "merged", "done"),
          wire("merge", "blocked", "merge_blocked"),
          wire("done", "out", "cleanup"),
          wire("cleanup", "out", "shipped"),
          wire("changes_requested", "out", "parked"),
          wire("out_of_attempts", "out", "gave_up"),
          wire("workspace_failed", "out", "gave_up"),
          wire("nothing_to_review", "out", "gave_up"),
          wire("merge_blocked", "out", "gave_up"),
      });
}

// Edits a fresh copy of the unattended graph rather than repeating it, so a change there carries
// over, step ids and coordinates included. all() leaves this circuit out, and only by_id() hands
// it out. The approval guards the first merge alone: the edges from "rebase" and
// "merge_again_left" back to "merge" are inherited and do not pass through "approve" again.
Circuit reviewed_unattended_circuit() {
  Circuit c = unattended_circuit();
  c.id = "builtin:unattended-reviewed";
  c.name = "Unattended, reviewed";
  c.description =
      "Cut a worktree, run a coding agent, run the project's checks, then wait for a person to approve the diff before "
      "it merges. What a Steward runs members on when its initiative reviews each member as it lands.";
  // Room for the approval: everything from the merge down moves one row.
  for (Step& st : c.steps)
    if (st.y >= 700) st.y += 140;
  // Takes the row that the shift has just cleared: "merge" moved from 700 to 840, while
  // "in_review" at 560 stayed. The new steps have to be added after the shift, or their own y of
  // 700 and more would be moved as well.
  c.steps.push_back(step("approve", "Approve the diff",
                         wait("Merge this into the initiative?",
                              "The checks pass on this branch. Review the diff, then approve to merge it into the "
                              "initiative's branch, or request changes to stop it here."),
                         0, 700));
  // Uses the column at -720, which the unattended graph leaves free, so it does not cover "done"
  // and the steps below it at -360.
  c.steps.push_back(step("changes_requested", "Changes requested", set_state(TaskState::ChangesRequested), -720, 840));
  c.steps.push_back(step("parked", "Parked", end(RunOutcome::Success), -720, 980));
  // The direct edge has to go before the detour is wired in. If it stayed, the "out" port of
  // "in_review" would lead both to "approve" and to "merge", and the merge would not depend on the
  // answer.
  std::erase_if(c.edges, [](const Edge& e) { return e.from == "in_review" && e.to == "merge"; });
  c.edges.push_back(wire("in_review", "out", "approve"));
  c.edges.push_back(wire("approve", "approved", "merge"));
  c.edges.push_back(wire("approve", "rejected", "changes_requested"));
  c.edges.push_back(wire("changes_requested", "out", "parked"));
  return c;
}

// ---- trees ----

TreeNode leaf(std::string id, std::string name, StepKind kind) {
  return TreeNode::leaf(std::move(id), std::move(name), std::move(kind));
}

// Sets the tree and leaves steps and edges empty, so code that wants the steps of either form has
// to go through all_steps() or steps_mut(), as the resume functions below do, rather than read
// c.steps.
Circuit tree_circuit(std::string id, std::string name, std::string description, TreeNode root) {
  Circuit c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.description = std::move(description);
  c.tree = std::move(root);
  c.max_step_runs = 100;
  return c;
}

namespace {

// These three leaves are shared by the trees and use the same ids as the matching graph steps, so
// templates and lookups by id work alike in both forms.
TreeNode workspace_leaf() { return leaf("workspace", "Prepare workspace", K::PrepareWorkspace{}); }
TreeNode implement_leaf() { return leaf("implement", "Coding agent", work_session()); }
TreeNode in_review_leaf() { return leaf("in_review", "In review", set_state(TaskState::InReview)); }

// A judge as a tree leaf. The graph compares verdicts in a gate, but here no verdict_passed() is
// used: the leaf itself fails, with `failure` as its sentence, and that is what makes the Retry
// around it go on to the fix.
TreeNode reviewer(std::string id, std::string name, std::string_view model, std::string_view prompt,
                  std::string_view failure) {
  return leaf(std::move(id), std::move(name), eval(model, prompt)).failing_with(s(failure));
}

}  // namespace

// The tree form of the merge with its repairs: a Retry whose one child is the merge, and whose
// before_retrying step picks a repair between two tries. `offer` says whether a person is there to
// ask. With true, both the rebase and the repeat of a cut-short merge are questions first; with
// false, neither is.
TreeNode merge_with_rebases(bool offer) {
  std::vector<TreeNode> round;
  // First in the round so that, for a block such as "dirty_worktree", the round fails here with
  // its own sentence before anyone is offered a rebase or an agent starts one.
  round.push_back(leaf("uncommitted", "Nothing left uncommitted?", gate(Expr::negate(merge_blocked_on_uncommitted())))
                      .failing_with(s(kUncommittedSentence)));
  if (offer) {
    round.push_back(leaf("rebase_offer", "Rebase with AI?", wait("Merge blocked — rebase with AI?", kRebaseOfferBody))
                        .failing_with("The merge was blocked by a conflict with the base branch, and rebasing it "
                                      "with AI was declined."));
  }
  // Comes after the offer, so in an in-order round a declined offer keeps the agent from running.
  round.push_back(leaf("rebase", "Rebase with AI", rebase_session())
                      .failing_with("Rebasing with AI never got the branch onto the base, so the merge was not tried "
                                    "again. The task's timeline says what the rebase left undone."));
  // A merge cut short is run again rather than rebased: asked first when a person is there to ask,
  // and otherwise bounded by the retry's rounds alone.
  std::vector<TreeNode> which;
  // The children of an IfElse stand for condition, then, else. With an offer the condition is "cut
  // short", the then-branch asks to merge again and the else-branch, added below, is the rebase
  // round.
  if (offer) {
    which.push_back(leaf("cut_short", "Merge cut short?", gate(merge_cut_short())));
    which.push_back(leaf("merge_again", "Merge again?", wait("Merge interrupted — run it again?", kMergeAgainBody))
                        .failing_with("The merge was cut short before it finished, and running it again was "
                                      "declined. Nothing of it is in the base branch."));
  } else {
    // The condition is turned around because there is nothing to do for a cut-short merge: the
    // rebase round becomes the then-branch and there is no else. Using the plain test here would
    // rebase exactly the merges that only need another run.
    which.push_back(leaf("not_cut_short", "Merge not cut short?", gate(Expr::negate(merge_cut_short()))));
  }
  // Lands in a different slot depending on `offer`, as the third child (else) or the second
  // (then), so it must be pushed after either branch above.
  which.push_back(control("rebase_round", "Rebase with AI", Control::Kind::InOrder, std::move(round)));
  Control retry(Control::Kind::Retry);
  // Three merges leave room for two repairs between them, in line with rebases_left(2) in the
  // graphs. Unlike there, a repeat and a rebase draw on the same rounds here: one interruption and
  // one conflict already use up both.
  retry.max = 3;
  // The id has to be "merge", since the gates and the question bodies in before_retrying read this
  // leaf's blockCode and error outputs.
  retry.children.push_back(leaf("merge", "Merge", K::Merge{}).failing_with(s(kDefaultMergeBlocked)));
  retry.before_retrying.push_back(
      control("again_or_rebase", "Merge again or rebase?", Control::Kind::IfElse, std::move(which)));
  return TreeNode::make_control("merging", "Merge", std::move(retry));
}

// Asks for approval and then either ships or parks. `merge` is passed in so that a caller can
// choose between the retrying merge and a single one. Callers put this node last in their
// sequence, because both branches finish the task by themselves.
TreeNode approve_then(std::string body, TreeNode merge) {
  std::vector<TreeNode> ship;
  // The order matters: the task is marked Done and the branch deleted only after the merge, so a
  // merge that fails leaves the branch there to be tried again.
  ship.push_back(std::move(merge));
  ship.push_back(leaf("done", "Done", set_state(TaskState::Done)));
  ship.push_back(leaf("cleanup", "Clean up workspace", K::Cleanup{.delete_branch = true}));
  std::vector<TreeNode> park;
  park.push_back(leaf("changes_requested", "Changes requested", set_state(TaskState::ChangesRequested)));
  // Ends the run as a Success, as in the graphs: turning the work down is an answer and not a
  // failed run.
  park.push_back(leaf("parked", "Parked", end(RunOutcome::Success)));
  std::vector<TreeNode> branches;
  // The children are read by position: the question, then what follows a yes, then what follows a
  // no. Swapping the next two would ship the work that was declined.
  branches.push_back(leaf("approve", "Approve the diff", wait("Merge this work?", body)));
  branches.push_back(control("ship", "Merge and finish", Control::Kind::InOrder, std::move(ship)));
  branches.push_back(control("park", "Park it", Control::Kind::InOrder, std::move(park)));
  return control("review", "Approved?", Control::Kind::IfElse, std::move(branches));
}

// Has the same four stages as default_circuit(), with all handling of a blocked merge folded into
// merge_with_rebases(true).
Circuit default_tree_circuit() {
  std::vector<TreeNode> steps;
  steps.push_back(workspace_leaf());
  steps.push_back(implement_leaf());
  steps.push_back(in_review_leaf());
  steps.push_back(approve_then(s(kDefaultApproveBody), merge_with_rebases(true)));
  return tree_circuit("builtin:tree:default", "Standard (tree)",
                      "Calvorine's default as a tree: cut a worktree, run a coding agent, review the diff, merge on "
                      "approval — offering an AI rebase when the merge is blocked.",
                      control("standard", "Standard", Control::Kind::InOrder, std::move(steps)));
}

// There is no approval, so "done" and "cleanup" are added here rather than by approve_then(). Both
// stay behind the merge, since cleanup deletes the branch the merge needs.
Circuit unattended_tree_circuit() {
  std::vector<TreeNode> steps;
  steps.push_back(workspace_leaf());
  steps.push_back(implement_leaf());
  steps.push_back(leaf("checks", "Run the checks", K::Check{}).failing_with(s(kChecksFailedSentence)));
  steps.push_back(in_review_leaf());
  steps.push_back(merge_with_rebases(false));
  steps.push_back(leaf("done", "Done", set_state(TaskState::Done)));
  steps.push_back(leaf("cleanup", "Clean up workspace", K::Cleanup{.delete_branch = true}));
  return tree_circuit("builtin:tree:unattended", "Unattended (tree)", s(kUnattendedDescription),
                      control("unattended", "Unattended", Control::Kind::InOrder, std::move(steps)));
}

// Uses a single merge leaf instead of merge_with_rebases(), matching the graph form, where a
// blocked merge is reported and not repaired.
Circuit work_subtasks_tree_circuit() {
  std::vector<TreeNode> steps;
  steps.push_back(workspace_leaf());
  steps.push_back(leaf("subtasks", "Work the sub-tasks",
                       K::RunSubtasks{.circuit = std::nullopt, .width = 1, .max_subtasks = 20})
                      .failing_with(s(kSubtasksStuck)));
  steps.push_back(
      leaf("integration", "Check the combined branch", K::Check{}).failing_with(s(kIntegrationFailed)));
  steps.push_back(in_review_leaf());
  steps.push_back(approve_then(s(kSubtasksApproveBody),
                               leaf("merge", "Merge", K::Merge{}).failing_with(s(kSubtasksMergeBlocked))));
  return tree_circuit("builtin:tree:work-subtasks", "Work sub-tasks (tree)", s(kSubtasksDescription),
                      control("work_subtasks", "Work sub-tasks", Control::Kind::InOrder, std::move(steps)));
}

// Wraps both reviews in a Retry with the fix in between, in place of the graph's gate, counter and
// back edges. There is no merge repair here, as in the graph form.
Circuit evaluate_and_fix_tree_circuit() {
  std::vector<TreeNode> judges;
  judges.push_back(reviewer("judge_opus", "Review (correctness)", "opus", kCorrectnessPrompt,
                            "The correctness review found problems with the work."));
  judges.push_back(reviewer("judge_sonnet", "Review (tests and edge cases)", "sonnet", kTestsPrompt,
                            "The tests-and-edge-cases review found problems with the work."));
  Control retry(Control::Kind::Retry);
  // Counts reviews, not fixes: four reviews have three gaps between them, which gives the three
  // rounds the description promises and matches the limit of fewer than three "fix" runs in the
  // graph.
  retry.max = 4;
  // Together and not InOrder, so both judges give an opinion in each round and the fix can deal
  // with both sets of findings at once.
  retry.children.push_back(control("reviews", "Review", Control::Kind::Together, std::move(judges)));
  // Runs only between two review rounds, so work that passes the first time is never touched.
  // Unlike the graph's prompt, this one carries the failure text through the {{failure}}
  // placeholder.
  retry.before_retrying.push_back(
      leaf("fix", "Fix what review found",
           K::AgentSession{.prompt = s("The reviewers found problems with your work:\n\n{{failure}}\n\nTheir review "
                                       "comments on this task have the detail. Fix every issue they raise, and "
                                       "commit."),
                           .resume = true,
                           .goal = SessionGoal::Work})
          .failing_with("Review found problems, and the fix pass ended without changing anything."));
  std::vector<TreeNode> steps;
  steps.push_back(workspace_leaf());
  steps.push_back(implement_leaf());
  // Comes after "implement" in the sequence. Both that leaf and "fix" are Work sessions, and
  // resuming_work() changes only the first one it meets.
  steps.push_back(TreeNode::make_control("reviewing", "Review until both pass", std::move(retry)));
  steps.push_back(in_review_leaf());
  steps.push_back(approve_then("Both reviewers passed. Approve to merge.", leaf("merge", "Merge", K::Merge{})));
  return tree_circuit("builtin:tree:evaluate-and-fix", "Implement, evaluate, fix (tree)",
                      "Write the code, have two reviewers read the diff at the same time, and fix what they find "
                      "before they look again — up to three rounds. Save a copy and give the reviewers different "
                      "coding agents to make the two opinions genuinely independent.",
                      control("evaluate_and_fix", "Implement, evaluate, fix", Control::Kind::InOrder, std::move(steps)));
}

// A flow without a worktree, a merge or a cleanup: the answer of "research" goes into the prompt
// of "propose", and the proposal goes to a person in "review". It has no AgentSession step, so it
// cannot be turned into a resume circuit.
Circuit weekly_research_circuit() {
  std::vector<TreeNode> decide;
  // Bound to the "propose" step twice, by the summary in the body and by the proposal field that
  // names the step whose items are shown. Both have to follow if that id changes.
  decide.push_back(leaf("review", "Review the proposal",
                        K::WaitForUser{.title = "File this week's proposal?",
                                       .body = s("{{node.propose.output.summary}}\n\nAccept, edit or discard each "
                                                 "item. Only what you keep is filed."),
                                       .proposal = s("propose")}));
  // Files from "review" and not from "propose", so what gets filed is what the person kept after
  // editing and not the agent's first list.
  decide.push_back(leaf("file", "File what you kept", K::FileProposal{.from = "review", .subtask = false}));
  std::vector<TreeNode> steps;
  steps.push_back(leaf(
      "research", "Research",
      K::AskAgent{.prompt = s("Research what this task describes — read it with `get_task` first: its description "
                              "names the topic and anything to focus on. Search the web for what changed recently: "
                              "competitors' launches and pricing, what customers ask for and complain about, new "
                              "entrants, and needs nobody serves well yet. Report a short brief: the findings that "
                              "matter, each with its source link, then the openings worth pursuing and why. Be "
                              "concrete, and leave out what is not news."),
                  .choices = {},
                  .web = true,
                  .comment = true}));
  // Works from the text of the research alone, with web turned off, so the proposal rests on the
  // findings reported by the step before it.
  steps.push_back(leaf(
      "propose", "Propose",
      K::ProposeTasks{.prompt = s("From the research below, propose the work worth doing next: one parent task that "
                                  "names the direction, and one sub-task per opportunity worth pursuing — each a "
                                  "job somebody could pick up, with a description that says what to do, why "
                                  "(citing the research), and what done looks like. Add a dependency only where one "
                                  "really has to land first. Fewer, better items beat many.\n\nThe research:\n\n"
                                  "{{node.research.output.answer}}"),
                      .label = "weekly-research",
                      .web = false}));
  // Has a condition and a then-branch but no else. When the proposal is turned down nothing is
  // filed, and the sequence is left to go on to "done".
  steps.push_back(control("decide", "Keep any of it?", Control::Kind::IfElse, std::move(decide)));
  steps.push_back(leaf("done", "Done", set_state(TaskState::Done)));
  return tree_circuit("builtin:tree:weekly-research", "Weekly research",
                      "An agent researches the topic this task describes, on the web, and proposes one parent task "
                      "with a sub-task per opportunity worth pursuing. You accept, edit or discard each item; only "
                      "what you keep is filed. Start it from a Trigger on the \"Weekly research\" template to run it "
                      "every week.",
                      control("weekly_research", "Weekly research", Control::Kind::InOrder, std::move(steps)));
}

// Lists the graph forms first, then the trees. The reviewed unattended circuit is missing from the
// list on purpose of lookup only: by_id() has a separate line for it. A new built-in has to be
// added here to be found by its id.
std::vector<Circuit> all() {
  std::vector<Circuit> out;
  out.reserve(9);
  out.push_back(default_circuit());
  out.push_back(evaluate_and_fix_circuit());
  out.push_back(work_subtasks_circuit());
  out.push_back(unattended_circuit());
  out.push_back(default_tree_circuit());
  out.push_back(evaluate_and_fix_tree_circuit());
  out.push_back(work_subtasks_tree_circuit());
  out.push_back(unattended_tree_circuit());
  out.push_back(weekly_research_circuit());
  return out;
}

// Returns nullopt for an id without the "builtin:" prefix and for an unknown one with it. The
// reviewed circuit is answered first because the search through all() would not find it.
std::optional<Circuit> by_id(std::string_view id) {
  if (id == "builtin:unattended-reviewed") return reviewed_unattended_circuit();
  // Turns other ids away before the loop, which would build all nine circuits just to compare
  // their names.
  if (!id.starts_with("builtin:")) return std::nullopt;
  // The vector is a temporary that lives until the loop ends, so the match is moved out of it
  // instead of copied; the rest is dropped.
  for (Circuit& c : all())
    if (c.id == id) return std::move(c);
  return std::nullopt;
}

// ---- resume circuits ----

namespace {

// False for steps of any other kind and for AgentSession steps with another goal, such as the
// rebase.
bool is_work_session(const Step& st) {
  const auto* k = st.kind.get_if<K::AgentSession>();
  return k && k->goal == SessionGoal::Work;
}

// Tells from the circuit alone whether a Work session was set to resume with a known prompt. The
// "fix" step of the evaluate-and-fix circuits also resumes a Work session with a prompt, so only
// the opening words set it apart. Sessions without a prompt are skipped before the prompt is read.
bool resumes_with(const Circuit& c, std::string_view opening) {
  for (const Step* st : c.all_steps()) {
    const auto* k = st->kind.get_if<K::AgentSession>();
    if (!k || k->goal != SessionGoal::Work || !k->prompt || !k->resume) continue;
    if (k->prompt->starts_with(opening)) return true;
  }
  return false;
}

}  // namespace

// Changes the first Work session that steps_mut() gives and leaves later ones alone: in
// evaluate-and-fix, "implement" gets the prompt while "fix" keeps its own. The circuit is taken by
// value, so the caller's copy stays as it was. Gives nullopt when there is no Work session, as in
// the sub-tasks circuits.
std::optional<Circuit> resuming_work(Circuit circuit, std::string_view prompt) {
  for (Step* st : circuit.steps_mut()) {
    if (!is_work_session(*st)) continue;
    // Needs no null test, since is_work_session() has just looked up the same kind on the same
    // step.
    auto* k = st->kind.get_if<K::AgentSession>();
    k->prompt = std::string(prompt);
    // Planning is switched off along with the switch to resuming, whatever the circuit had set, so
    // the session takes up the given prompt directly.
    k->plan = false;
    k->resume = true;
    return circuit;
  }
  return std::nullopt;
}

// Needs both a Check step and a Work session. The default graph has no Check and gives nullopt
// here; the sub-tasks graph has one but no Work session, and gives nullopt in resuming_work(). The
// unattended graph has both.
std::optional<Circuit> fixing_checks(Circuit circuit, std::string_view prompt) {
  // Kept in a local so that begin() and end() belong to one container. The pointers in it refer to
  // the circuit's steps, so they must not be used once the circuit is moved below.
  const auto steps = circuit.all_steps();
  if (std::none_of(steps.begin(), steps.end(), [](const Step* st) { return st->kind.is<K::Check>(); }))
    return std::nullopt;
  return resuming_work(std::move(circuit), prompt);
}

// Unlike fixing_checks() it asks for no Check step, because a person can send back work from a
// circuit that runs none. The prompt is stored as given: it has to begin with kSendBackOpening
// already, or is_send_back() will not recognise the result.
std::optional<Circuit> sending_back(Circuit circuit, std::string_view prompt) {
  return resuming_work(std::move(circuit), prompt);
}

// Recognition rests on the prompt text and not on a flag, so a prompt passed to fixing_checks()
// has to start with kCheckFixOpening. Changing that opening also means that circuits saved with
// the old words are no longer recognised.
bool is_check_fix(const Circuit& circuit) { return resumes_with(circuit, kCheckFixOpening); }
bool is_send_back(const Circuit& circuit) { return resumes_with(circuit, kSendBackOpening); }

}  // namespace calvorine_core::circuit::builtin
