// The Steward's own tools: driving members, judging criteria, claiming the Goal, closing a Wake.
#include "mcp/tool_families.h"
#include "mcp/tool_schema.h"

namespace calvorine_machine::mcp::tools {

using calvorine_core::json::Array;
using calvorine_core::json::Value;

namespace {
// Shared by fix_checks, send_back and start_task so that these three describe `task_id` in the
// same words. It is a function rather than a constant because the result is a JSON value built at
// run time, and each definition gets one of its own. cancel_task and release_task build their own
// `task_id` property, so a change here does not reach them.
Value member_prop() { return string_prop("The member, by id or number (`VOQ-42`)."); }
// Closes the descriptions of fix_checks and send_back. Both wrap it in std::string before the `+`,
// because a string literal and a string_view cannot be added directly. Both literals end in a
// space just before it; drop that space and two sentences run together. start_task has its own
// wording, since there the driver may stop again if the member is still stopped.
constexpr std::string_view kDriverCarriesOn = "If the Initiative was stopped on this member, the driver carries on.";
}  // namespace

namespace {
// `duplicate_of` stays out of the required list because its presence picks the outcome: with it
// the task is closed as a duplicate of the named member, without it the task is plainly cancelled.
// `reason` is required in both cases, as it is shown on the task.
Value cancel_task_def() {
  return tool(
      "cancel_task",
      "Cancel a member of your Initiative that is no longer needed, when you filed it yourself or it is a "
      "Spin-off a member's session filed. When another member already did its work, pass `duplicate_of`: the "
      "task is then closed as that member's duplicate, with a note naming it. A member a person filed is "
      "theirs: use `propose_change` instead, with kind `cancel` or `duplicate`.",
      {{"duplicate_of", string_prop("The member that already did this work, by id or number (`VOQ-42`), when it is a "
                                    "duplicate.")},
       {"reason", string_prop("Why it is no longer needed. Shown on the task.")},
       {"task_id", string_prop("")}},
      {"task_id", "reason"});
}

// Differs from cancel_task in what is left afterwards: the work survives as an ordinary board
// task, sub-tasks included, and only its place in the Initiative ends. The described scope is
// narrower too, since cancel_task also covers members the Steward filed itself, while this one
// takes a Spin-off only.
Value release_task_def() {
  return tool(
      "release_task",
      "Send a Spin-off back to the board: a task a member's session filed that joined your Initiative but is "
      "not its work (a bug noticed in passing, an idea for later). It leaves the Initiative with its sub-tasks "
      "and becomes an ordinary task for a person to pick up. Only a Spin-off can be released; to keep one in the "
      "Initiative, do nothing.",
      {{"reason", string_prop("Why it is not the Initiative's work. Left as a comment on the task.")},
       {"task_id", string_prop("")}},
      {"task_id", "reason"});
}

// One of two ways to resume a member's session, split by why the member stopped: failing checks
// come here, other stops go to send_back. Keep the two descriptions in step, because each tells
// the agent where its own ground ends. The text puts `set_model` before this call since a new
// model applies from a task's next session, as set_model_def says, not to one already running. The
// limit of three is stated as prose; nothing in this builder counts.
Value fix_checks_def() {
  return tool(
      "fix_checks",
      "Send a member that stopped on failing checks back to its own coding session to fix them. Its work was "
      "not merged because the project's checks fail on its branch; your brief lists what failed under "
      "\"Members stopped on failing checks\". The session is resumed with the failures and your notes, the "
      "checks run again when it ends, and the work merges when they pass.\n\nUse it when the work is what is "
      "wrong (a test it broke, a type error, a lint it tripped); it may be used on any member, one a person "
      "filed included, since it changes nothing they wrote. It is not for a check failing for a reason outside "
      "the member (a broken base, a flaky or misconfigured check): say so in your Log instead. Before sending a "
      "member back, judge whether it failed for want of capability rather than because of its environment or "
      "its brief; if so, first raise its Model Choice with `set_model`, giving the new reason. At most three "
      "times per member; after that, it is a person's to look at. " + std::string(kDriverCarriesOn),
      {{"notes", string_prop("What you read in the failures and what to fix, in a few sentences. The member's session "
                             "reads them beside the failing output, and they are left as a comment on the task.")},
       {"task_id", member_prop()}},
      {"task_id", "notes"});
}

// Covers In Review, requested changes and Needs Attention, and leaves out stops on failing checks,
// which belong to fix_checks. `notes` is required because, as the text says, the session reads
// nothing else from the Steward, so a call without them would resume it with nothing to act on.
// The limit of three repeats the figure in fix_checks_def; change the two together if they are
// meant to match.
Value send_back_def() {
  return tool(
      "send_back",
      "Send a member back to its own coding session with your notes, to change its work: when you have read its "
      "work and it needs a change before it lands (it clashes with another member, misses part of its brief, "
      "gets a name or number wrong), or when it stopped and you can answer what stopped it.\n\nIt works on a "
      "member at In Review, whether a person is waiting to approve its diff (that question is withdrawn and "
      "asked again once the change is made) or its agent handed it over outside a run; on a member a person "
      "requested changes on; and on a member at Needs Attention for any reason but failing checks (for those, "
      "`fix_checks`). The session is resumed with the notes, its checks run again when it ends, and the member "
      "then goes on to its review or merge as before. It may be used on any member, one a person filed "
      "included, since it rewrites nothing they wrote and lands nothing. It is not for a member being worked "
      "right now: comment on it instead, or wait for it to finish.\n\nSay exactly what to change and why: the "
      "session reads nothing else from you. At most three times per member; after that, the member is a "
      "person's to look at. " + std::string(kDriverCarriesOn),
      {{"notes", string_prop("What to change and why, in a few sentences. The session acts on them, and they are left "
                             "as a comment on the task.")},
       {"task_id", member_prop()}},
      {"task_id", "notes"});
}

// Acts once and at once, where set_start_order only ranks members for later slots. With a width of
// 2 and two members running, this call is refused rather than queued, and the text sends the agent
// to set_start_order instead. The rule about which members the driver starts itself is also
// spelled out in set_start_order_def and keep_apart_def, so a change to it has to be made in all
// three.
Value start_task_def() {
  return tool(
      "start_task",
      "Start one Ready member now, on the circuit the driver would give it, instead of waiting for the driver. "
      "Use it when the driver will not start that member: the Initiative is stopped on a member that stopped (a "
      "person stopped its run, or it failed and is not yet yours to send back) while another could proceed; or "
      "a member should start before the one the driver would pick next. If the Initiative was stopped on a "
      "member, the driver carries on; if that member is still stopped once nothing is running, the Initiative "
      "stops again and you are woken.\n\nOnly a Ready member is started. One waiting on a dependency stays "
      "waiting (remove the dependency first if it need not wait). One already running or stopped is not started "
      "again (a stopped one is for `send_back` or `fix_checks`). The width and the budget still hold: with every "
      "slot taken the call is refused, and `set_start_order` is how you say it starts next. Only members the "
      "driver starts itself: the tops of the Initiative, and the sub-tasks of a member started on something "
      "else or landed. It may be used on any member, one a person filed included, since it rewrites nothing "
      "they wrote. When either of two members could start and a slot is free anyway, `set_start_order` is "
      "enough.",
      {{"reason", string_prop("Why it starts now, in a sentence. Left as a comment on the task.")},
       {"task_id", member_prop()}},
      {"task_id", "reason"});
}

// The list replaces the earlier one and is not merged with it. Given [`VOQ-7`, `VOQ-3`] while
// `VOQ-7` still waits on a dependency, the next free slot goes to `VOQ-3`, because the order ranks
// only Ready members. `task_ids` is required even though an empty list is valid: going back to the
// usual order has to be said outright, not reached by leaving the field out.
Value set_start_order_def() {
  return tool(
      "set_start_order",
      "Say which members the driver starts first when more than one is Ready and a slot frees up: the named "
      "tasks start in the order given, before the rest, which follow in their usual order. Use it when doing one "
      "task first makes most sense: it unblocks the most, it is the riskiest, it settles a design the rest build "
      "on. It overrides only which Ready member takes a free slot: a task waiting on a dependency stays waiting, "
      "the width and the budget still hold, and nothing running is stopped. When one task truly has to land "
      "before another, that is `add_dependency`, not this.\n\nOnly open members the driver starts itself may be "
      "named: the tops of the Initiative, and the sub-tasks of a member started on something else or landed; a "
      "sub-task of a member not started yet, or of a member working its sub-tasks, starts on its parent's run. "
      "Any member may be ordered, one a person filed included, since nothing they wrote changes. Each call gives "
      "the whole list; an empty list goes back to the usual order.",
      {{"reason", string_prop("Why this order, in a sentence. Shown in the Initiative's history.")},
       {"task_ids", string_array("The members to start first, first first, by id or number (`VOQ-42`).")}},
      {"task_ids", "reason"});
}

// `groups` is a list of lists, so the inner string_array is one group and array_of wraps the set
// of them. Groups may overlap and do not chain: with [`VOQ-1`, `VOQ-2`] and [`VOQ-2`, `VOQ-3`],
// `VOQ-1` and `VOQ-3` may still run together, but neither beside `VOQ-2`. As with set_start_order,
// each call replaces the whole list, and clearing it takes an explicit empty one.
Value keep_apart_def() {
  return tool(
      "keep_apart",
      "Say which members would step on each other's toes if they ran at the same time, so the driver never runs "
      "them side by side. The driver starts every Ready member it can, up to the width; the members of one group "
      "start one at a time, each waiting for the running one to land, while members outside the group keep "
      "running in parallel.\n\nUse it for members that will change the same files or the same part of the "
      "product without either having to come first (two reworks of one module; a migration and the code that "
      "reads the table). Read the code, and the `impact` tool where you have it, to tell. It is not an order: "
      "when one member has to land before the other, use `depends_on` / `add_dependency`. Where the machine "
      "driving the Initiative has Vaz, the driver also judges each pair it is about to run side by side and "
      "holds back pairs it thinks would conflict, so list only the pairs you know about.\n\nOnly open members the "
      "driver starts itself may be named: the tops of the Initiative, and the sub-tasks of a member started on "
      "something else or landed. Any member may be named, one a person filed included, since nothing they wrote "
      "changes. Nothing running is stopped. Each call gives the whole list; an empty list keeps nothing apart.",
      {{"groups", array_of(string_array(""),
                           "Groups of members, each of at least two, named by id or number (`VOQ-42`). At most one "
                           "member of a group runs at a time; a member may be in more than one group.")},
       {"reason", string_prop("Why these clash, in a sentence. Shown in the Initiative's history.")}},
      {"groups", "reason"});
}

// Pairs each tool name with the function that builds its definition, not with a built value, so
// the table is a compile-time constant and no JSON is made until a builder is called. The name is
// written a second time inside the builder, so a rename has to touch both places. A builder
// without a row here is not part of the family.
constexpr Builder kStewardMemberTools[] = {
    {"cancel_task", cancel_task_def},
    {"release_task", release_task_def},
    {"fix_checks", fix_checks_def},
    {"send_back", send_back_def},
    {"start_task", start_task_def},
    {"set_start_order", set_start_order_def},
    {"keep_apart", keep_apart_def},
};
}  // namespace

// Hands out a view of the table without copying it. That is sound because the array has static
// storage and outlives any caller. The unnamed namespace is closed before this point so that the
// accessor can be linked from other sources while the builders and the table stay local.
std::span<const Builder> steward_member_tools() { return kStewardMemberTools; }

namespace {
// Handles only judged criteria; results for objective ones come from run_criteria, so that a
// verdict on those rests on a recorded run and not on the agent's word. All three fields are
// required, evidence included, for `met` as well as `unmet`. `criterion` counts from 1, the same
// numbering run_criteria and claim_goal use.
Value record_verdict_def() {
  return tool(
      "record_verdict",
      "Record your judgement of one judged Success Criterion, assessed against the work on the Initiative "
      "Branch: `met` or `unmet`, with the evidence it rests on (what you read, and where). Objective criteria are "
      "not judged: Calvorine runs them; ask for a run with `run_criteria`.",
      {{"criterion", integer_prop("The criterion's number, 1-based, as `get_initiative` lists them.")},
       {"evidence", string_prop("")},
       {"outcome", string_enum("", {"met", "unmet"})}},
      {"criterion", "outcome", "evidence"});
}

// There is no required list, because leaving `criterion` out has a meaning of its own: run every
// objective criterion. Passing 2 reruns the second one and leaves the other verdicts standing. The
// call returns before the run ends, so its reply holds no results; they are read later through
// `get_initiative`.
Value run_criteria_def() {
  return tool(
      "run_criteria",
      "Have Calvorine run the objective Success Criteria against the Initiative's work and record each result as "
      "that criterion's verdict, exactly as the \"Run criteria\" action on the Initiative page does. It is the "
      "only run that counts: a command you run yourself is not recorded, and a Goal Claim needs every objective "
      "criterion passing as last run. Use it once the work is there to test: typically when every member has "
      "landed and a criterion is untested, failing, or last ran against older work. The call returns at once; "
      "the run can take minutes. Once every member has landed, the finished run wakes you, to make the Goal "
      "Claim or act on what failed; before that, read the verdicts with `get_initiative` at your next Wake. "
      "Refused while a run is already going.",
      {{"criterion", integer_prop("Run only this objective criterion, numbered from 1 as `get_initiative` lists them, "
                                  "leaving the other verdicts as they stand. Omitted, every objective criterion "
                                  "runs.")}});
}

// The last step of the criteria tools: objective criteria must have passed in run_criteria first,
// or the claim is refused. Acceptance by a person is what lands the branch, so this call alone
// merges nothing.
Value claim_goal_def() {
  // Shape of one evidence entry, built first to keep the nesting below readable. The name
  // `evidence` occurs at two levels: the outer property is the list, the inner one is the text for
  // a single criterion. Both inner fields are required, so each entry says which criterion it
  // supports.
  Value evidence = object_prop("", {{"criterion", integer_prop("1-based.")}, {"evidence", string_prop("")}},
                               {"criterion", "evidence"});
  // The local is moved into array_of and must not be read after that. `summary` and
  // `changes_summary` are separate on purpose: the first says briefly what was achieved, the
  // second is a structured Markdown overview read beside the diff.
  return tool(
      "claim_goal",
      "Claim that the Goal is reached, with evidence for every Success Criterion and an overview of everything "
      "that was done. Refused unless every objective criterion passed as last run; `run_criteria` runs them. A "
      "person answers the claim: accepting lands the Initiative Branch; rejecting says what is missing and wakes "
      "you again.",
      {{"changes_summary",
        string_prop("The overview of what was done, in Markdown, for the person who reviews the Initiative Branch "
                    "before approving; they read it beside the Changes, before the file list. First read the "
                    "branch's whole change against the base: `git log` and `git diff --stat` from where the branch "
                    "left the base, in each worktree. Open with one or two sentences on what the change as a whole "
                    "does. Group the rest under `###` headings by area of the change, not by task, with a few "
                    "bullets under each: what changed and why, naming the member tasks (as `KEY-12`) and the main "
                    "files or modules in backticks. End with a section `### Where to look first`: the riskiest or "
                    "most consequential parts, and anything left out or done differently from the plan. Facts "
                    "from the diff and the members, not praise; at most about 400 words.")},
       {"evidence", array_of(std::move(evidence), "One entry per criterion, in order.")},
       {"summary", string_prop("What was achieved, in a few sentences.")}},
      {"summary", "changes_summary", "evidence"});
}

// Has to be the final call, since it ends the Wake and its entry is what the next one starts from.
// `waiting_on` must stay optional: giving it stops check-ins from waking the Steward until a
// person acts, so an agent made to fill it in every time would put itself to sleep while work
// could still move.
Value log_wake_def() {
  return tool(
      "log_wake",
      "End the current Wake by writing its entry in the Steward's Log: what you saw, and what you decided and "
      "why, a few sentences each. The next Wake starts fresh and reads the entry as its memory; it is also the "
      "person's window into what you did. Call it once, last.",
      {{"decided", string_prop("")},
       {"saw", string_prop("")},
       {"waiting_on", string_prop("Only when nothing more can move until a person answers: the one question you left "
                                  "them, in a sentence. Check-ins then stop waking you until a person does "
                                  "something. Omit it when work can still move without them.")}},
      {"saw", "decided"});
}

// Kept as a second table beside the member tools, so that judging and closing can be fetched apart
// from driving members. A span keeps the rows in this order, which here follows a Wake: verdicts,
// criteria runs, the claim, then the log entry.
constexpr Builder kStewardVerdictTools[] = {
    {"record_verdict", record_verdict_def},
    {"run_criteria", run_criteria_def},
    {"claim_goal", claim_goal_def},
    {"log_wake", log_wake_def},
};
}  // namespace

// Same arrangement as steward_member_tools: a view of a static, read-only table, with no ownership
// passed to the caller.
std::span<const Builder> steward_verdict_tools() { return kStewardVerdictTools; }

}  // namespace calvorine_machine::mcp::tools
