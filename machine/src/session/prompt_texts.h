// The fixed texts of an agent session's first prompt, word for word; {} marks where a value goes.
// Constants only; any thread.
#pragma once

#include <string_view>

namespace calvorine_machine::session::prompt_texts {

inline constexpr std::string_view kRequesterHead =
    "\n\n## Requested by another project\n\n";
inline constexpr std::string_view kRequesterLine =
    "This task was requested by {}-{}: \"{}\" in project **{}**, which relies on this project and needs this work to continue its own.";
inline constexpr std::string_view kRequesterState =
    " That task is currently {}.";
inline constexpr std::string_view kRequesterUnknown =
    "\n\nThat project is not on this machine, so only this summary is available.";
inline constexpr std::string_view kRequesterNeeds =
    "\n\nWhat it says it needs (task_id: {} — read it with `get_task` for the latest):\n\n{}";
inline constexpr std::string_view kRequesterBlank =
    "\n\nIt has no description of its own; read it with `get_task` (task_id: {}) for its comments.";
inline constexpr std::string_view kRequesterCode =
    "\n\nThe requesting project's code lives at:\n{}\n\nRead it to see how the result of this task will be used — the call site usually says best what it needs — but do not edit anything there: it is outside this task's workspace and belongs to the other project's tasks.";
inline constexpr std::string_view kRequesterPath =
    "- `{}` (read-only)";
inline constexpr std::string_view kRequesterSolve =
    "\n\nSolve it the way this project would: its conventions, its tests, its review. The requester is waiting on this task to land, so say in your finishing comment what you built and how the requesting project should use it.";
inline constexpr std::string_view kAncestorsHead =
    "\n\n## Parent task hierarchy\n\n";
inline constexpr std::string_view kAncestorLine =
    "{}- {}-{}: \"{}\" (task_id: {})\n";
inline constexpr std::string_view kParentDescription =
    "\nImmediate parent task ({}-{}) description:\n{}\n";
inline constexpr std::string_view kAncestorsTail =
    "\nYou can read the full description of any ancestor task using the `get_task` MCP tool by passing its task_id shown above. Passing a parent's task_id to `list_subtasks` lists the tasks filed alongside this one — separate work aimed at the same goal, often the closest thing to what you are doing — and `get_task` reads any of them in full.";
inline constexpr std::string_view kDepsHead =
    "\n\n## What this task waits on\n\n";
inline constexpr std::string_view kDepsIntro =
    "This task depends on the tasks below — their work is meant to land first:\n\n";
inline constexpr std::string_view kDepLine =
    "- {}-{}: \"{}\" (state: {}, task_id: {}){}\n";
inline constexpr std::string_view kDepNotFinished =
    " — NOT finished yet";
inline constexpr std::string_view kDepsNotLanded =
    "\n{} {} not landed yet. The user started this task anyway, which is their call — but read {} with `get_task` first, don't redo that work, and if the missing piece genuinely blocks you, say so with `add_comment` and `report_needs_attention` rather than inventing a stand-in.";
inline constexpr std::string_view kDepsAllLanded =
    "\nRead them with `get_task` before assuming what they cover: your work builds on theirs.";
inline constexpr std::string_view kUpstreamHead =
    "\n\n## What this task waits on in other projects\n\n";
inline constexpr std::string_view kUpstreamIntro =
    "This task requested work from projects this one relies on. Each of these is a task in *that* project's tracker, worked there with that project's context:\n\n";
inline constexpr std::string_view kUpstreamLine =
    "- {}-{}: \"{}\" in project {} (task_id: {}){}\n";
inline constexpr std::string_view kUpstreamUnknown =
    " — that project is not on this machine, so its state is unknown here";
inline constexpr std::string_view kUpstreamFinished =
    " — {}";
inline constexpr std::string_view kUpstreamNotLanded =
    " — {}, NOT landed yet";
inline constexpr std::string_view kUpstreamWaits =
    "\nWhere the upstream work has not landed, build what does not need it, say plainly in a comment which part waits on which upstream task, and do not invent a stand-in for it in this repository — the point of asking upstream was that the work belongs there.";
inline constexpr std::string_view kUpstreamDelivered =
    "\nRead them with `get_task` before assuming what they delivered: your work builds on theirs.";
inline constexpr std::string_view kUnblockedHead =
    "\n\n## What this task unblocks\n\n";
inline constexpr std::string_view kUnblockedIntro =
    "These tasks are waiting on this one, so finishing it is part of what lets them be worked:\n\n";
inline constexpr std::string_view kUnblockedLine =
    "- {}-{}: \"{}\" (state: {}, task_id: {})";
inline constexpr std::string_view kUnblockedParent =
    " — the task this one is filed under, which lands after everything under it";
inline constexpr std::string_view kUnblockedStillWaiting =
    "{} still waiting on {} as well\n";
inline constexpr std::string_view kUnblockedLast =
    " — this task is the last thing in its way\n";
inline constexpr std::string_view kDescription =
    "\n\nDescription:\n{}";
inline constexpr std::string_view kLabelsHead =
    "\n\n## Labels\n\n";
inline constexpr std::string_view kLabelsIntro =
    "This task is labelled {}. These are the project's own words, so what one means is what this project says it means:\n\n";
inline constexpr std::string_view kLabelName =
    "**{}**";
inline constexpr std::string_view kLabelDescribed =
    "- **{}** — {}\n";
inline constexpr std::string_view kLabelGuidance =
    "  - *Working a task labelled {}:* {}\n";
inline constexpr std::string_view kLabelBare =
    "- **{}**\n";
inline constexpr std::string_view kLabelUnwritten =
    "- **{}** — nobody has written down what this one is for\n";
inline constexpr std::string_view kLabelsPolicy =
    "\nThe indented instructions above are standing project policy about tasks like this one, not part of the brief: where one and the task's own description disagree, the description wins, and if following it would mean doing something other than what the task asks for, say so with `add_comment` rather than quietly choosing one.";
inline constexpr std::string_view kAttachmentsHead =
    "\n\n## Attached files\n\n";
inline constexpr std::string_view kAttachmentsIntro =
    "The following files are attached to this task. Use the `copy_attachment` MCP tool to copy them into your workspace before reading or using them:\n\n";
inline constexpr std::string_view kAttachmentLine =
    "- **{}** (id: `{}`, {}, {} bytes)\n";
inline constexpr std::string_view kPlanTail =
    "\n\nThis worktree is an isolated branch for this task. You are in plan mode: investigate the codebase and produce a clear implementation plan for this task — do not edit files yet.{}\n\n## How your plan is reviewed\n\nWhen the plan is ready, present it by {}. Calvorine records it on the task as a Plan Revision for the user to read next to the description: the description is the *what*, your plan is the *how*. The call will be answered with a message that the plan was submitted for review; that is expected, so end your turn then, without implementing and without calling `{}` again. This conversation stops there.\n\nThe user then decides in Calvorine, and the same conversation resumes with their decision: implement the plan, refine it with their feedback (line comments, a question or free text, then propose the next revision), or split it into sub-tasks. So write a plan that can be judged and split: the files and functions to change, the order, how you will verify it, and the risks. Make each step concrete enough to become a sub-task of its own.";
inline constexpr std::string_view kPlanReadOnly =
    " This session's sandbox is read-only until the user approves the plan, so commands that write will fail: investigate with ones that only read.";
inline constexpr std::string_view kPlanBySubmit =
    "calling the Calvorine MCP tool `submit_plan` with the full plan as markdown in its `plan` argument";
inline constexpr std::string_view kPlanByExit =
    "calling `ExitPlanMode` with the full plan as markdown";
inline constexpr std::string_view kPlanTools =
    "\n\n## Available Calvorine MCP tools\n\nYou have the following MCP tools to manage this task:\n- `get_task` — read the current task state (title, description, status, comments). Pass a `task_id` to read any other task in this project — the one this one is filed under, one of its sub-tasks, one filed alongside it under the same parent, one it is ordered against in the dependency graph, or any task somebody pointed you at.{}\n- `list_subtasks` — list sub-tasks you have created. Pass the task_id of the task this one is filed under to list the tasks filed alongside it, or any other task's id to list what was broken out of it.\n- `add_comment` — post a progress note to the task's activity thread.\n- `set_description` — rewrite the task's description, which is the standing statement of what the work has to do. Your plan does not go in it: the plan goes to the user through `{}`. Rewrite the description only when the investigation shows the brief itself was wrong. It replaces the whole field, so carry over what is still true.\n- `set_base_branch` — change the branch the task's work is based on, or clear it with an empty string so it follows the repo's base.\n- `add_code_reference` — record that this task relates to a code location.\n- `report_needs_attention` — flag that you are blocked or hit an ambiguity, saying what the problem is: your sentence is what the task shows the user, in place of Needs Attention and nothing else.\n- `create_subtask` — break the work into smaller trackable sub-tasks.\n- `create_task` — create a new top-level task in the project (not a sub-task of yours).\n- `set_parent` — re-file a task **you** filed: make it a sub-task of another, or pass an empty `parent_id` to bring it back to top-level. `create_task` leaves work at the root, so this is how several pieces you broke out become one job under a common parent — file the parent first, then move each piece under it. It reaches the tasks you created and no others; where the user's work sits, your own task included, is their filing.\n{}- `add_dependency` / `remove_dependency` — say which of those tasks has to land before which, so the chain reads as an order rather than a pile. A parent already waits for its sub-tasks, so what is worth recording is the order between them: pass `task_id` for the task that waits and `depends_on` for the one that has to land first, neither of which has to be this task.";
inline constexpr std::string_view kCopyAttachment =
    "\n- `copy_attachment` — copy an attached file into your workspace (see \"Attached files\" above).";
inline constexpr std::string_view kPlanClosing =
    "\n\nUse `add_comment` to record findings along the way, `add_code_reference` to note relevant code, and `report_needs_attention` if you get stuck — with a reason, since that sentence is all the user sees. The plan itself is submitted with `{}`, not written into a comment or the description.";
inline constexpr std::string_view kPlanUnblocks =
    " Work waits on this task (see \"What this task unblocks\"), so have the plan say what it leaves ready for those tasks — and if the order recorded in the graph is wrong, fix it with `add_dependency` / `remove_dependency` rather than only mentioning it.";
inline constexpr std::string_view kWorkTail =
    "\n\nThis worktree is an isolated branch for this task. Make the changes needed to complete it, and commit your work.";
inline constexpr std::string_view kWorkTools =
    "\n\n## Available Calvorine MCP tools\n\nYou have the following MCP tools to manage this task:\n- `get_task` — read the current task state (title, description, status, comments). Pass a `task_id` to read any other task in this project — the one this one is filed under, one of its sub-tasks, one filed alongside it under the same parent, one it is ordered against in the dependency graph, or any task somebody pointed you at.{}\n- `list_subtasks` — list sub-tasks you have created. Pass the task_id of the task this one is filed under to list the tasks filed alongside it, or any other task's id to list what was broken out of it.\n- `add_comment` — post a progress note to the task's activity thread.\n- `set_description` — rewrite the task's description when the work shows the brief itself was wrong: the scope turned out different, an acceptance criterion doesn't hold. It replaces the whole field, so carry over what is still true — and what you *did* is a progress note, which belongs in `add_comment`.\n- `set_title` — rename the task when the work shows its title no longer says what it is: the bug was somewhere else, the scope turned out different. Your branch keeps its name.\n- `set_base_branch` — change the branch this task is based on, when the work turns out to belong on top of another one (it builds on a branch that has not landed yet, or it was cut from the wrong one). Your branch is moved onto the new base right away, keeping only your commits, so commit first — uncommitted changes are refused.\n- `update_status` — signal 'in_progress' or 'in_review', or 'planning' to take the task back to Planning when the plan has to change. When a tool refuses you because of the task's status and no such move fits, `report_needs_attention` with what you wanted to do.\n- `submit_case` — file your Case: your argument for the changes, which the reviewer reads before the code. Required before 'in_review'; see Finishing.\n- `answer_finding` — answer one review finding handed back to you: `changed`, `answered` or `pushed_back`. Your answers are the Fix Report; every finding you were handed needs one before 'in_review'.\n- `report_progress` — say how far along you are: a percentage, and which of the stages you are working the task in you have reached. Called with no arguments it re-affirms your last report, unchanged, as of now.\n- `add_code_reference` — record that this task relates to a code location.\n- `report_needs_attention` — flag that you are blocked or hit an ambiguity, saying what the problem is: your sentence is what the task shows the user, in place of Needs Attention and nothing else.\n- `create_subtask` — break the work into smaller trackable sub-tasks.\n- `create_task` — create a new top-level task in the project (not a sub-task of yours).\n- `set_parent` — re-file a task **you** filed: make it a sub-task of another, or pass an empty `parent_id` to bring it back to top-level. `create_task` leaves work at the root, so this is how several pieces you broke out become one job under a common parent — file the parent first, then move each piece under it. It reaches the tasks you created and no others; where the user's work sits, your own task included, is their filing.\n{}- `request_start` — offer a task as the next one to start. The user is prompted automatically once *this* task's work is merged, so a task that builds on your changes is offered when it can actually be worked; the call returns immediately.\n- `add_dependency` / `remove_dependency` — say which of those tasks has to land before which, so the chain reads as an order rather than a pile. A parent already waits for its sub-tasks, so what is worth recording is the order between them: pass `task_id` for the task that waits and `depends_on` for the one that has to land first, neither of which has to be this task.";
inline constexpr std::string_view kProgress =
    "\n\n## Progress tracking\n\nTrack your progress by commenting on the task using `add_comment`. Post updates at meaningful checkpoints:\n- When you begin investigating the task\n- When you discover something significant or change approach\n- Periodically during long-running work (what you're doing, what's left)\n- Before you finish, summarizing what was done\n\nThese comments are visible to the human reviewing your work and help them understand your progress without needing to watch the session live.\n\nAlongside them, use `report_progress` for the shape of it: a percentage, and the ordered stages you are working the task in with the one you are in now. That readout shows on the task and on every list it appears in, so somebody running several sessions can see which is nearly done and which is still planning without opening any of them. Call it once early with the stages you expect (`[\"planning\", \"backend\", \"frontend\", \"tests\"]` — whatever this task actually has), then again as you finish each one; a comment says what happened, this says where you are.\n\n**Keep it fresh: report at least once every five minutes while you work.** The readout is dated, so a reader looking at `reported 20m ago` cannot tell a session that is thinking hard from one that has gone wrong, and the only way to answer that is to have said something recently. When nothing has moved, call `report_progress` with no arguments at all — that re-affirms your last report as of now, which is the honest answer while you are still on the same thing. Standing still is fine to report; inventing movement is not. A long build, a big refactor and a stretch of reading are all worth a re-affirmation on the way through.\n\n## Talking to the user\n\n**Talk to the user here, in this session; keep the task for its record.** This session stays open, so the user answers you where you ask. A question, a clarification, grilling them on a design choice, the back-and-forth of working something out together: ask it here and end your turn to wait for the reply. Do not post it on the task too — the task's thread is the ledger people read later from the board or their phone, and it should hold what is worth reading there: progress notes, findings and changes of approach, results, decisions the two of you settled on, and your closing note. When a conversation here settles something that changes the work, record the outcome with `add_comment`, not the exchange.\n\nThe one exception runs the other way: a question the user asked *on the task* is answered on the task, with `add_comment` and kind \"answer\", because that is where they will look for it.\n\n**Ending your turn does not finish the task.** Calvorine treats the work as done only when you call `update_status` with 'in_review'. Until you do, the task shows the user that you are waiting for them.";
inline constexpr std::string_view kFinishing =
    "\n\n## Finishing\n\nWhen you believe the work is complete:\n1. Commit all changes with a clear commit message.\n2. File your Case with `submit_case`. It is what the reviewer reads before the code, and they read it in ten seconds first: a `tldr` of one or two sentences that says what changed and the one thing they most need to know, then why the work was needed (tied to the brief), what you did and the alternatives you rejected and why, and what else it touches (risks, behaviour that changed) — each opening with a sentence that says it whole, then a short list rather than paragraphs, because the page folds each to its first sentence. Last, the Evidence: the few claims the change stands or falls on, strongest first — a test, a few lines of committed code, or a command you ran, or `none` when there is nothing to point at. Every path and line range is checked against your branch tip, so commit first; if you commit again afterwards, call `submit_case` again with only the fields that changed — the Case always argues for the whole task, so keep `need` and `approach` about all of it, not your latest commits. Without a Case, 'in_review' is refused. When the change is something a person can see — a component, a page, a layout — attach `screenshots` of it (a Storybook story, the page in a browser, the running app) so the reviewer sees what you built before reading the code; skip them when there is nothing visual. The Case is markdown, and a ```mermaid fence in it is drawn as a diagram on the review page: worth one when a flow, a state machine or how pieces now connect reads faster as a picture than as prose.\n3. Post a closing note with `add_comment`: what you did, anything you left out or were unsure of, and what the reviewer should look at first.\n";
inline constexpr std::string_view kFinishUnblocks =
    "4. Say what to tackle next. The tasks under \"What this task unblocks\" are waiting on this one. Read them with `get_task` first — the graph moves while you work, so their state may not be what it was when this prompt was written — and if one of them is now the obvious next step, name it with `add_comment`: which task, one line on why it is next, and anything you learned here that changes how it should be done. Use `request_start` as well if it is the one to pick up next: the user is prompted to start it once this task's work is merged, which is the first moment it can be worked from a base branch that has your changes in it. Don't force it: if everything is still waiting on other work, or the choice between them is genuinely the user's, say that rather than inventing a recommendation.\n5. Use `update_status` to set 'in_review'. It is the only thing that tells Calvorine you are done, so do not end your last turn without it.\n\n";
inline constexpr std::string_view kFinishPlain =
    "4. Use `update_status` to set 'in_review'. It is the only thing that tells Calvorine you are done, so do not end your last turn without it.\n\n";
inline constexpr std::string_view kNotDone =
    "Do not try to mark the task done — that happens when a human merges your work.";
inline constexpr std::string_view kUpstreamNote =
    "  Pass `project` to put the task on the board of a project this one relies on instead: {}. That creates it in *that* project's tracker, to be worked there with its own code and rules. Use it when the change belongs in the other project's code — a hook the runtime has to expose, a field the API has to return — rather than working around it here. By default this task is recorded as waiting on it, which is what you want when you need the work: finish what does not depend on it and say in a comment what waits. Pass `wait: false` for something their owners should know about but you do not depend on, such as a bug you noticed in their code on the way past — that files it and leaves this task unblocked.\n";
inline constexpr std::string_view kUpstreamProject =
    "`{}` ({})";
inline constexpr std::string_view kReadNote =
    " A task named in the description or in a comment is something to **read** rather than guess at, and `task_id` takes the identifier people write in prose: `{}-42` for a task on this board{}. You get that task's title, description, status and comments; it is a read, and you cannot write to it.";
inline constexpr std::string_view kReadNoteUpstream =
    ", and `KEY-123` for one in a project this one relies on ({})";
inline constexpr std::string_view kMcpBack =
    "The Calvorine MCP server is connected and its tools are available again — earlier in this transcript it may have disconnected (the app was stopped), but it has reconnected. Use the `mcp__calvorine__*` tools normally (e.g. `update_status`, `add_comment`).";
inline constexpr std::string_view kStandalone =
    "You are working in the workspace of task {}-{}: \"{}\". Do only what is asked below — this is not a request to implement the task. Use the `mcp__calvorine__*` tools (e.g. `add_comment`, `update_status`) to report on it as usual.";
inline constexpr std::string_view kHead = "You are working on task {}-{}: \"{}\".";

}  // namespace calvorine_machine::session::prompt_texts
