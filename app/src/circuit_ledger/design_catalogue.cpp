/*
 * Holds the wording for step kinds and tree controls as two fixed tables and turns them into typed
 * entries on request. catalogue and control_catalogue walk their table, exchange each row's tag
 * for a kind or control value with default fields, and pass the texts on as they stand. The tag is
 * the one link between a row and the circuit types, so it has to be spelt exactly as in
 * step_kind_tags or control_tags. Much of the prose instructs whoever writes a circuit, so a
 * change in how a step behaves or what it accepts calls for a change here.
 */
#include "circuit_ledger/design_catalogue.h"

#include <cstddef>
#include <utility>

namespace calvorine_lib::circuit::design {

namespace cc = calvorine_core::circuit;

namespace {

// One step kind as text. The views point at string literals, which live as long as the program, so
// copying them is cheap and they don't dangle. `tag` picks the kind, and `title` doubles as a
// step's default name in design.cpp. `refs` names fields of the same row: where the prose says a
// field takes step references, such as `task` of start_task, that field is listed, and an empty
// list means there are none.
struct Row {
  std::string_view tag, title, does, fields;
  std::vector<std::string_view> refs;
};

// The tree counterpart of Row, with `children` in place of `refs`. `children` says in words how
// many child nodes a control takes and what each is for; it is prose and enforces nothing. Rows
// are filled by position and the members share one type, so two swapped texts would still compile.
struct ControlRow {
  std::string_view tag, title, does, children, fields;
};

// Row order carries through catalogue into the list of leaf kinds in design.cpp's refusals.
// `start` needs its row for graph circuits although trees refuse it; design.cpp filters it out by
// tag. Some texts quote other rows' titles, for example "Ask me" and "Propose tasks" in
// file_proposal, so renaming a title means changing those too. The harness and model rules are
// written out in both agent_session and agent_eval, and later rows point back to them with "as for
// a review", so the two copies have to agree.
const std::vector<Row>& kind_rows() {
  // Built on the first call and kept until the program ends; the language guarantees a single
  // initialisation even when several threads arrive together. The vector is const, so the returned
  // reference can be read from then on without a lock.
  static const std::vector<Row> rows = {
      {"start", "Start",
       "where the run begins; exactly one per circuit, with no inbound edges",
       "none",
       {}},
      {"prepare_workspace", "Prepare workspace",
       "cut a git worktree and branch for each of the project's repos",
       "none",
       {}},
      {"agent_session", "Coding agent",
       "run a coding agent in a terminal the user can watch and type into",
       "harness (string, optional) — omit to inherit the task's coding agent; \"claude\" or \"codex\" pins one; \"other\" is the opposite vendor to the task's (a claude task gets codex and a codex task gets claude); \"same_as:<id>\" and \"other_than:<id>\" follow whatever the earlier agent step <id> actually ran with, which must have run by then. model (optional) — omit for the agent's own default; a string is one model and belongs to one harness (\"opus\"/\"sonnet\"/\"haiku\" for claude, \"gpt-5.5\" for codex), so give one only beside a pinned harness; an object gives one per harness, {\"claude\": \"opus\", \"codex\": \"gpt-5.5\"}, and is the only form that goes with a relative harness (a harness with no entry runs its default), plan (bool, propose a plan before editing — only claude has a plan mode, so do not set it on a step that is or could be codex), prompt (string, optional — omit for the standard task-context prompt), resume (bool, continue the task's existing conversation instead of starting cold — this is what makes a fix-up step a follow-up rather than a stranger), goal (\"work\" by default, or \"rebase\" for a step whose job is to put the branch back on top of its base — that one takes the `changes` port only if the branch actually got there). A resume step keeps the coding agent of the conversation it continues: leave its harness inherited, or say \"same_as:<id>\" of the step that wrote the code",
       {"prompt"}},
      {"agent_eval", "Review with a model",
       "a headless reviewer that judges the diff and reports one verdict; run two at once to review in parallel — and if the user wants independent opinions, give the two different harnesses, since two models from the same lab share blind spots",
       "harness (string, optional) — omit to inherit the task's coding agent; \"claude\" or \"codex\" pins one; \"other\" is the opposite vendor to the task's (a claude task gets codex and a codex task gets claude); \"same_as:<id>\" and \"other_than:<id>\" follow whatever the earlier agent step <id> actually ran with, which must have run by then. model (optional) — omit for the agent's own default; a string is one model and belongs to one harness (\"opus\"/\"sonnet\"/\"haiku\" for claude, \"gpt-5.5\" for codex), so give one only beside a pinned harness; an object gives one per harness, {\"claude\": \"opus\", \"codex\": \"gpt-5.5\"}, and is the only form that goes with a relative harness (a harness with no entry runs its default). Reviewing with a different vendor than implemented with is the strongest use of harness, and \"other\" says it without pinning the implementer. prompt (string, required — tell it what to look for and to finish with submit_verdict), effort (string, optional — how hard it thinks: one of its harness's effort levels; omit for that harness's default, and a level another harness doesn't have is dropped there), aspect (string, optional — the reviewer's focus, one of correctness, intent, security, performance, tests, design, compat; a finding it files without an aspect of its own takes this one)",
       {"prompt"}},
      {"check", "Run checks",
       "run the project's own declared checks (build, test, lint, typecheck) in the task's workspace and record each result; takes `passed` only when everything that ran exited 0. A project that declared no checks passes straight through, so the step is safe in a shared circuit",
       "checks (array of strings, optional — the declared check names to run; omit or leave empty to run everything the project declares)",
       {}},
      {"action", "Run actions",
       "run the project's declared Actions (deploy, release, build), in order, stopping at the first failure. An Action declared to ask first pauses the run for the user's answer, and a declined one is `rejected`, not `failed`. A project that declared none passes straight through",
       "actions (array of strings, optional — the declared Action names to run; omit or leave empty to run every Action the project declares)",
       {}},
      {"run_subtasks", "Work the sub-tasks",
       "start each of the task's sub-tasks in dependency order, unattended, and wait; each merges into this task's branch. It never works around a sub-task that could not be finished — it reports `stuck`",
       "circuit (string, optional — the circuit id to work each sub-task with; omit for the built-in Unattended one), width (integer, optional — how many sub-tasks at once; omit to work them one at a time), maxSubtasks (integer, optional — how many it may start in all; omit for the default cap)",
       {}},
      {"create_task", "Create a task",
       "make a new task — a plain one, or one applied from a Task Template with its parameters filled in — and optionally have an agent fill in whatever the step leaves blank. The task is made, not started: set `subtask` and follow it with \"Work the sub-tasks\" to have the run work it. Takes `created`, whose output carries `taskId`, `task` (e.g. VOQ-42) and `title`",
       "template (string, optional — a Task Template id; the user picks it in the inspector, so leave it out unless they named one), title (string — required for a plain task unless fill is on), description (string, optional), arguments (object of parameter name to value, optional), subtask (bool — file it under the task this run is working), fill (bool — a headless agent fills in the blanks; the step's own text always wins), prompt (string — what the agent is told the task is for; only with fill), model and harness (optional, as for a review)",
       {"title", "description", "arguments", "prompt"}},
      {"ask_agent", "Ask an agent",
       "ask a headless agent something and keep its answer — answer a question, do research, classify something, produce data. It changes no code and needs no workspace, so it is the step for any agent work that is not a code change (an \"Agent session\" fails when it changes nothing). Takes `answered`, whose output carries `answer` (Markdown), `choice` (with choices) and `data` (any JSON it produced); a Condition reads `choice` or a dotted key such as `data.score`, and a later step quotes it as {{node.<id>.output.answer}}",
       "prompt (string, required — the question; takes step references), choices (array of strings, optional — when set the agent must pick exactly one, which makes the step a classifier), web (bool — let it search and read the web, for research), comment (bool — also post the answer on the task), model and harness (optional, as for a review)",
       {"prompt"}},
      {"propose_tasks", "Propose tasks",
       "have a headless agent propose work as a Task Proposal — one parent task with a sub-task per piece of work, with descriptions, labels and dependencies — without filing anything. Follow it with an \"Ask me\" whose `proposal` names this step, so a person accepts, edits or discards each item, then \"File the proposal\". Takes `proposed`, whose output carries `proposal`, `title`, `subtasks` (a count) and `summary`. It is shown the open tasks earlier proposals filed under its label, so a recurring run does not propose them again",
       "prompt (string, required — what to propose work for; takes step references, usually a research step's {{node.<id>.output.answer}}), label (string, optional — stamped on every proposed item and used to find what earlier runs filed), web (bool), model and harness (optional, as for a review)",
       {"prompt"}},
      {"file_proposal", "File the proposal",
       "file what a person kept of a Task Proposal as ordinary tasks: the parent, its sub-tasks and their dependencies. Discarded items are not filed. Takes `filed`, whose output carries `taskId` and `task` (the parent, blank when it was discarded), `parentFiled` (bool), `filed` and `discarded` (counts); fails when the step it reads holds no proposal",
       "from (string, required — the id of the \"Ask me\" step that reviewed the proposal, or of the \"Propose tasks\" step to file it unreviewed), subtask (bool — file the parent under the task this run is working)",
       {}},
      {"start_task", "Start a task",
       "start another task on a circuit, as pressing Start would — usually the one a \"Create a task\" or \"File the proposal\" step just made, on \"Work sub-tasks\". Its run is that task's own; this step finishes once it has begun (`started`)",
       "task (string, required — a task id or identifier such as VOQ-42; takes step references, usually {{node.<id>.output.taskId}}), circuit (string, optional — a circuit id; omit for the task's own choice or the project's default)",
       {"task"}},
      {"gate", "Condition",
       "branch on what earlier steps reported; pure, no agent",
       "expr (see \"Conditions\" below)",
       {}},
      {"set_state", "Set status",
       "move the task to a lifecycle state",
       "state (backlog | todo | planning | in_progress | in_review | changes_requested | needs_attention | on_hold | done | canceled), reason (string, optional — say why, shown to the user on needs_attention)",
       {"reason"}},
      {"wait_for_user", "Ask me",
       "pause until the user approves or rejects; survives quitting the app. With `proposal` it reviews a Task Proposal: the user accepts, edits or discards each item, and `approved` carries the proposal as decided",
       "title (string, required — the question), body (string, optional), proposal (string, optional — the id of a \"Propose tasks\" step whose proposal this reviews)",
       {"title", "body"}},
      {"merge", "Merge",
       "merge the task's branches into their base",
       "none",
       {}},
      {"cleanup", "Clean up",
       "remove the worktrees and workspace",
       "deleteBranch (bool)",
       {}},
      {"notify", "Notify",
       "fire-and-forget desktop notification",
       "message (string, required)",
       {"message"}},
      {"end", "End",
       "a terminal; reaching one completes the run",
       "outcome (success | failure)",
       {}},
  };
  return rows;
}

// The counting rules are in the wording, so edit it with care. Retry's `max` is attempts in all:
// with 3, the child runs at most three times and `beforeRetrying` at most twice, after the first
// and second failure. At least N with `n` 2 over three children succeeds on the second success and
// fails on the second failure, as only one child could then still succeed. Repeat until fails
// counts reaching `max` as a failure, while Repeat succeeds by completing its `times`.
const std::vector<ControlRow>& control_rows() {
  // The rows need not follow the order of the control enum, since control_of searches by tag.
  // Their order does decide how the control tags are listed in design.cpp's refusals.
  static const std::vector<ControlRow> rows = {
      {"in_order", "In order",
       "run the children one after another; fails at the first that fails, with its reason",
       "one or more children", "none"},
      {"first_that_works", "First that works",
       "try the children one after another until one succeeds; fails only if every one did. This is how a failure is rescued with a fallback",
       "one or more children", "none"},
      {"together", "Together",
       "run every child at once and wait for all of them; succeeds only if every one did, and fails with every failing child's reason",
       "one or more children", "none"},
      {"race", "Race",
       "run every child at once; the first success wins and the rest are interrupted. Fails only when every child has",
       "one or more children", "none"},
      {"at_least", "At least N of",
       "run every child at once; succeeds the moment `n` have succeeded, fails the moment `n` can no longer be reached, and interrupts the rest either way",
       "one or more children", "n (integer ≥ 1, at most the number of children)"},
      {"retry", "Retry ×N",
       "run the child until it succeeds, at most `max` times in all. `beforeRetrying` runs after each failed attempt but the last; if it fails, the Retry fails at once",
       "exactly one child", "max (integer ≥ 1 — attempts in all, not retries), beforeRetrying (one node, optional)"},
      {"repeat", "Repeat ×N",
       "run the child `times` times, stopping at the first failure",
       "exactly one child", "times (integer ≥ 1)"},
      {"repeat_until_fails", "Repeat until fails",
       "run the child again and again until it fails, which is this node's success; reaching `max` rounds without a failure is a failure",
       "exactly one child", "max (integer ≥ 1, optional — always give one, or it can run forever)"},
      {"timeout", "Timeout",
       "fail, interrupting the child, if it has not finished in `seconds`",
       "exactly one child", "seconds (integer ≥ 1)"},
      {"budget", "Budget",
       "fail, interrupting the child, once the agent sessions and agent evals started under it have spent `usd` dollars, as a Timeout fails when its time runs out. The failure names what was spent. Wrap exactly the work whose cost it bounds — a Retry around a fix agent, say — so leaving a run unattended can't cost more than the task is worth",
       "exactly one child", "usd (number > 0 — US dollars, estimated from token usage)"},
      {"invert", "Invert",
       "succeed when the child fails and fail when it succeeds",
       "exactly one child", "none"},
      {"always_succeed", "Always succeed",
       "run the child and succeed whatever it did — for a step whose failure shouldn't matter",
       "exactly one child", "none"},
      {"always_fail", "Always fail",
       "run the child and fail whatever it did",
       "exactly one child", "none"},
      {"if_else", "If / Else",
       "run the first child as the condition (usually a `gate` or a `wait_for_user`); if it succeeds run the second, otherwise the third. With no third child, a failed condition is a success. The If / Else's outcome is the branch's",
       "two or three children: a condition, then what to do when it holds, then optionally what to do when it doesn't", "none"},
      {"use_circuit", "Use circuit",
       "run another tree circuit here as if it were written in place. It is inlined when the run starts; one that leads back to itself is refused",
       "no children", "circuit (string — the id of another tree circuit, never a graph one)"},
  };
  return rows;
}

// A kind's value with default fields, found by its tag among the union's alternatives.
template <std::size_t... I>
cc::StepKind kind_of(std::string_view tag, std::index_sequence<I...>) {
  // Starts from a default value, then tries the alternatives in turn: the fold over || stops at
  // the first matching tag, once emplace has made that alternative current. The comma makes the
  // result true whatever emplace returns. Tag and alternative share the index I, so step_kind_tags
  // has to list the tags in the order of the variant's alternatives. If no tag matches, the
  // default value is returned, so a row's tag has to match exactly or its entry carries the
  // default kind.
  cc::StepKind out;
  (void)((cc::step_kind_tags()[I] == tag ? (out.v.template emplace<I>(), true) : false) || ...);
  return out;
}

// The counterpart of kind_of. A control's kind is an enum value rather than a type, so it can be
// chosen in a plain loop at run time. A tag that isn't found gives a default control.
cc::tree::Control control_of(std::string_view tag) {
  const auto tags = cc::tree::control_tags();
  for (std::size_t i = 0; i < tags.size(); ++i) {
    // The position in the tag list is cast straight to the enum, so control_tags and Control::Kind
    // have to keep the same order, counting from 0 without gaps. An entry inserted in the middle
    // of only one of them would shift the kinds after it.
    if (tags[i] == tag) return cc::tree::Control(static_cast<cc::tree::Control::Kind>(i));
  }
  return cc::tree::Control();
}

}  // namespace

// Builds a fresh list on each call, which the caller owns; the loops in design.cpp hold it as a
// temporary while they run. They compare against `kind.tag()`, so what counts there is the tag of
// the value built here, not the text in the row.
std::vector<KindDoc> catalogue() {
  // The count comes from the variant's type alone; the StepKind inside decltype is never
  // constructed. It sizes the index sequence, so a kind added to the variant is searched without a
  // change here, though it needs a row of its own to be listed.
  constexpr std::size_t kinds = std::variant_size_v<decltype(cc::StepKind{}.v)>;
  std::vector<KindDoc> out;
  for (const Row& r : kind_rows()) {
    // KindDoc is filled by position, so these arguments have to follow the order of its members.
    out.push_back(KindDoc{kind_of(r.tag, std::make_index_sequence<kinds>{}), r.title, r.does, r.fields, r.refs});
  }
  return out;
}

// Works as catalogue does, over the control rows, and also builds its list anew on each call. In
// design.cpp these entries are tried before the step kinds when a tag is tested, and they come
// first in the refusal text.
std::vector<ControlDoc> control_catalogue() {
  std::vector<ControlDoc> out;
  for (const ControlRow& r : control_rows()) {
    out.push_back(ControlDoc{control_of(r.tag), r.title, r.does, r.children, r.fields});
  }
  return out;
}

}  // namespace calvorine_lib::circuit::design
