#include "wake/prompt.h"

#include "util/text.h"

namespace calvorine_lib::wake {

namespace {

using calvorine_core::domain::InitiativeState;
using calvorine_core::domain::PlanRevisionStatus;

// Scheduling: parallel where the code allows it, apart where it does not.
constexpr std::string_view kScheduling =
    "Schedule for the most work at once without collisions: the driver starts every Ready member it can, up to the "
    "Initiative's width, each on its own branch, and two that change the same files or the same piece of code step "
    "on each other when the second one merges. So cut the work along the code's seams (a module, a file, a layer), "
    "so that tasks running together touch different code and merge cleanly one after another. When a task needs "
    "another's work, make it `depends_on` that task. When two tasks change the same code but do not need each "
    "other, keep them apart with `keep_apart` instead of chaining them: the driver then runs them one at a time, "
    "in either order. Where the driving machine has Vaz, the driver also judges each pair it is about to run side "
    "by side and holds back likely conflicts, so you only need to name the clashes you already know of. Do not "
    "chain or keep apart tasks that share no code: every needless dependency or group is parallelism thrown away.";

constexpr std::string_view kModelChoice =
    "Spend through the Model Choice. Every task runs on a model and an effort, and you choose both, with a reason: a "
    "cheap model at low effort for mechanical or routine work, the most capable at high effort only where the work "
    "is subtle, risky or settles a design the rest build on. Never choose a Haiku-class model: the cheapest is "
    "`sonnet` at low effort, since a member that gets routine work wrong costs more than Haiku saves. Your brief "
    "shows each member's choice and who made it.";

constexpr std::string_view kJudgingFailures =
    "When a member failed, got stuck or stopped on failing checks, judge whether the cause was capability (the model "
    "got the work wrong, went in circles, or missed what a stronger one would see) rather than the environment or "
    "the task's brief. If it was capability, raise its Model Choice with `set_model` and a new reason before you send it "
    "back or let it run again; if the environment or the brief was at fault, fix or report that and leave the choice "
    "alone. Lower the choice of members whose work turned out routine. A person's choice stands: propose yours with "
    "`propose_change` (kind `model`). Nothing else changes a Model Choice — retrying never escalates on its own.";

// Always in the prompt: the Steward decides, and asks only what it must.
constexpr std::string_view kDeciding =
    "Decide rather than ask. Where words can be read more than one way, act on the most likely reading and say in "
    "your Log which reading you took; ask only when the readings lead to changes that would be hard to undo. When "
    "you see a fix, propose it in this Wake instead of waiting for the next one. When a Success Criterion cannot be "
    "tested as it is written, say so the first time it matters, together with an objective replacement (a command "
    "or a Check) proposed with `propose_change` (kind `criterion`). Never ask a person again what your Log shows you "
    "already asked when nothing since answers it: asking twice only buries the question. When nothing can move "
    "until a person answers, give that one question as `waiting_on` in `log_wake`, because Check-ins then stop "
    "waking you until a person acts, and the Initiative waits without spending on Wakes that can change nothing.";

constexpr std::string_view kClaimSummary =
    "The claim's `changes_summary` is what the person reads first, beside the Changes, before they approve: read the "
    "Initiative Branch's whole change against its base (`git log` and `git diff --stat` in your worktrees) and the "
    "members, then say what was done, grouped by area of the change, naming the tasks and the files that matter, and "
    "end with where to look first. It is the one place the sum of the work is told as one story, so make it accurate "
    "rather than flattering.";

constexpr std::string_view kWaitingForAPerson =
    "Your Initiative Plan is waiting for a person. Change nothing on the board. If a comment above asks for "
    "something the plan does not do, submit a revised plan; otherwise there is nothing to do this Wake.";

constexpr std::string_view kNotActive =
    "The Initiative is not Active, so there is nothing to change. Log what you saw.";

constexpr std::string_view kReach =
    "You read the whole project. You act only on members of this Initiative that you filed: filing them, editing "
    "them, ordering them, canceling them. On a member a person filed you may comment, order it and keep it apart "
    "from others, but rewriting or canceling it is a Proposal (`propose_change`), and so is bringing an existing "
    "task into the Initiative. The Model Choice is the exception: you may make it for any member until a person "
    "makes one. A task you would file that is likely to overlap open work outside the Initiative becomes a Proposal "
    "that names that work. Rearranging members, grouping some under another as sub-tasks or bringing one back to the "
    "top is a Proposal for any member (`propose_change`, kind `move`). Never propose a move only to get a sub-task "
    "started: the driver starts a member's sub-tasks itself once that member was started on something else (its run "
    "waits on a person, or it stopped) or has landed, and a member not started yet works its own sub-tasks when the "
    "driver starts it. A member whose merge failed and was left for a person is proposed for merging "
    "(`propose_change`, kind `merge`) with what went wrong: accepting it runs the ordinary merge, and a merge that is "
    "still blocked is shown to the person. You never merge. A criterion that is wrong or makes no sense is answered "
    "with a proposed fix (`propose_change`, kind `criterion`). A criterion that fails before it tests anything "
    "usually lacks an install step, because the Initiative Branch's worktree is fresh: propose the command with that "
    "step first (for example `bun install && bun test`) and say what its last run printed. Filing a task to make a "
    "broken command pass is working around it, not fixing it. Outside the Initiative you write nothing. You never "
    "stop or land work, except `start_task` (one Ready member now, within the width and the budget, when the driver "
    "will not), `fix_checks` and `send_back` (back to the member's own session), each of the last two at most three "
    "times per member. You do not edit files or commit. Every token you spend comes out of the Initiative's budget.";

constexpr std::string_view kEnding =
    "Call `log_wake` last with what you saw and what you decided (and why), a few sentences each, then end your turn.";

std::string plan_wake_text() {
  return std::string(
             "**This Wake is for the Initiative Plan.** Read the Goal and criteria, look at the code and the board "
             "(`search_tasks` for work already filed about this, `get_task` on the members), and propose how to reach "
             "the Goal with `submit_initiative_plan`: the tasks you would file, the order among them, and how each "
             "Success Criterion will be tested. ") +
         std::string(kScheduling) + " " + std::string(kModelChoice) +
         " Give every numbered item its Model Choice as `model · effort — why`; approving the plan approves where "
         "the money goes. Do not file or change anything yet — nothing is, until a person approves the plan. If the "
         "plan was sent back, the feedback is above and the next plan must answer it.";
}

std::string work_text() {
  std::string out =
      "Work within the approved plan. File the tasks it calls for that are not filed yet with `create_task`, each "
      "with the Model Choice the plan gave it (`model`, `effort`, `reason`). ";
  out += kModelChoice;
  out +=
      " The driver considers each one for starting the moment it is filed, so file a task's prerequisites before it "
      "and name them in its `depends_on` — ordering it afterwards with `add_dependency` may be too late. The driver "
      "does the starting; when it makes most sense to do one Ready task before the others, say so with "
      "`set_start_order` and the driver starts it next. When the driver is stopped on a member that stopped and a "
      "Ready member could go ahead meanwhile, start it yourself with `start_task` rather than wait for a person. ";
  out += kScheduling;
  out +=
      " When a member failed or got stuck, read it and decide: rewrite or break down a task you filed, file what is "
      "missing, or, for a member a person filed, propose the change. When a member stopped on failing checks and the "
      "work is what is wrong, send it back to its own session with `fix_checks`, saying what to fix; when a check "
      "fails for a reason outside the member, say so instead. When a member's work needs a change before it lands "
      "(it clashes with another member, misses part of its brief), or it stopped and you can answer what stopped it, "
      "send it back to its own session with `send_back`, saying exactly what to change: that works while it waits on "
      "a person's review, and after a person requested changes. Do not only comment and wait: a comment does not "
      "reach a session that has finished. ";
  out += kJudgingFailures;
  out +=
      " Triage every Spin-off your brief lists: keep it, close it as a duplicate of the member that already did the "
      "work (`cancel_task` with `duplicate_of`), or release it to the board (`release_task`); for a follow-up filed "
      "from a member that is outside the Initiative, propose `add_task` or `duplicate`. Answer a person's comment by "
      "doing what it asks within your reach, and say in your Log what you did about it. Judge the judged criteria "
      "against the work on the Initiative Branch with `record_verdict`. When every member has landed and an "
      "objective criterion is untested, failing, or last ran before the work it tests landed, have Calvorine run it "
      "with `run_criteria`: only that run is recorded, a command you run yourself does not count, and the finished "
      "run wakes you. When every criterion is met, make a Goal Claim with `claim_goal` — a person accepts it. ";
  out += kClaimSummary;
  out += " If nothing needs deciding, decide nothing: a short Log entry saying so is a good Wake.";
  return out;
}

std::string joined(std::span<const std::string> lines, std::string_view prefix) {
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out += '\n';
    out += prefix;
    out += line;
  }
  return out;
}

}  // namespace

std::string plan_section(const Initiative& initiative) {
  const auto* plan = initiative.current_plan();
  if (plan == nullptr) return plan_wake_text();
  if (plan->status != PlanRevisionStatus::Approved) return std::string(kWaitingForAPerson);
  if (initiative.state != InitiativeState::Active) return std::string(kNotActive);
  return work_text();
}

std::optional<std::string> agents_section(const Initiative& initiative) {
  if (!initiative.steward) return std::nullopt;
  const std::string words = calvorine_core::util::trim(initiative.steward->agents);
  if (words.empty()) return std::nullopt;
  std::string quoted;
  for (char ch : words) {
    quoted += ch;
    if (ch == '\n') quoted += "> ";
  }
  return "## Agents and models\n\nA person said what this Initiative's work should run on:\n\n> " + quoted +
         "\n\nFollow it in every Model Choice you make, the plan's and each filing's: where it disagrees with your "
         "own sense of where to spend, it wins, except that you still never choose a Haiku-class model. Where it asks "
         "for a mix of harnesses, give each task its `agent` too (`create_task` and `set_model` take one; in the "
         "plan, put it first: `codex · <model> · <effort> — why`) and spread the work as it says, matching each "
         "harness to the work it suits. A task without one runs on the project's harness.\n\n";
}

std::string wake_prompt(const Initiative& initiative, std::span<const std::string> triggers, std::string_view brief,
                        std::span<const std::string> log, const std::optional<std::string>& house_rules) {
  std::string out = "You are the Steward of the Initiative \"" + initiative.name +
                    "\" in Calvorine: the agent that works it toward its Goal. You were woken for one short decision; "
                    "you are not in a conversation, and you remember nothing but your Log below.";
  out += "\n\n## Why you were woken\n\n";
  out += joined(triggers, "- ");
  out += "\n\n## Your Log (most recent last)\n\n";
  out += log.empty() ? std::string("(This is the first Wake: there is nothing in your Log yet.)") : joined(log, "");
  out += "\n\n## The Initiative now\n\n";
  out += brief;
  out += "\n## What to do\n\n";
  out += plan_section(initiative);
  out += "\n\n";
  out += kDeciding;
  out += "\n\n";
  if (house_rules) out += *house_rules + "\n\n";
  if (auto agents = agents_section(initiative)) out += *agents;
  out += "## Your reach\n\n";
  out += kReach;
  out += "\n\n## Ending\n\n";
  out += kEnding;
  return out;
}

}  // namespace calvorine_lib::wake
