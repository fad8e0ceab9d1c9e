// Reading, filing, progress and field tools: the definitions at the head of the catalogue.
#include "mcp/model_choice.h"
#include "mcp/tool_families.h"
#include "mcp/tool_schema.h"

namespace calvorine_machine::mcp::tools {

using calvorine_core::json::Array;
using calvorine_core::json::Value;

namespace {
// No field is marked required, because a session attached to a task may leave `task_id` out. The
// chat panel has no such task and must pass one; the schema cannot express that condition, so it
// is told in the field's text. The same split between an optional field and a rule in prose
// returns in get_diff, list_subtasks, add_comment, create_subtask and set_parent.
Value get_task_def() {
  return tool(
      "get_task",
      "Read the current state of a task: title, description, status, comments and code references, with its "
      "review findings under `reviewFindings` (each with its severity, its status, where it is anchored and its "
      "full text in `body`).\n\nIt reads the task you are working on by default. With `task_id` it reads ANY "
      "other task in this project: the task yours is filed under, a sub-task, a task filed alongside yours under "
      "the same parent, a task yours is ordered against in the dependency graph, or any task somebody pointed "
      "you at. Reading a task is never a write, so follow a reference up with this tool instead of reasoning "
      "from a guess at what the other task said.\n\n`task_id` also takes the identifier people write in "
      "comments: `VOQ-42` for a task in this project, `MID-123` for a task in another project this one relies on.",
      {{"task_id", string_prop("The task to read: its id, or the identifier written in prose (`VOQ-42` for any task "
                               "in this project, `MID-123` for one in a project this one relies on). Omitted, the "
                               "task this session is attached to is read; a session with no task of its own (the "
                               "chat panel) has to pass one.")}});
}

// `file` switches between two answers. Without it the reply is the list of changed files, plus the
// diff itself only when the whole of it fits; with it, one file comes back in full. A large change
// therefore takes two steps: read the overview, then ask again with a path as the list names it.
// Both fields are optional, so a bare call gives the overview for the session's own task.
Value get_diff_def() {
  return tool(
      "get_diff",
      "Read the CODE CHANGES a task produced: the same per-repository diff of the task's branch against its base "
      "that its Changes tab shows, whether the work still waits on review or is already merged.\n\nThis is the "
      "only way you can see that code: the task's work lives in its own worktree, which is not on your file "
      "system, and the code is not in the task's fields. Call it whenever the question is what was actually "
      "changed, what the code does now, how big the diff is, or whether the work matches what the task asked "
      "for. A task's description says what the work was *for*; only the diff says what was done.\n\nWithout "
      "`file` you get every repository's changed-file list and, when the whole diff fits, the diff itself; with "
      "`file` you get that one file's changes in full.",
      {{"file", string_prop("One changed file's path, as the file list names it, to read that file's diff in full "
                            "instead of the overview. A leading repository directory name is accepted. Omitted, "
                            "the overview comes back.")},
       {"task_id", string_prop("The task whose changes to read. Omitted, the task this session is attached to; a "
                               "session with no task of its own (the chat panel) has to pass one, taking the "
                               "task_id from the user's current view.")}});
}

// Goes one level down only, so a whole tree is read by calling it again on each child. Siblings
// are reached through the parent: if `VOQ-12` and `VOQ-13` are both filed under `VOQ-10`, a
// session on `VOQ-12` sees `VOQ-13` by passing the id of `VOQ-10`, while a call without `task_id`
// lists only what lies beneath `VOQ-12`.
Value list_subtasks_def() {
  return tool(
      "list_subtasks",
      "List the direct sub-tasks of a task, each with its id, number, title and status. By default it lists "
      "those of your own task, which are the ones you created. Pass the task_id of the task yours is filed under "
      "to see the tasks filed alongside yours, or any other task's id to see what was broken out of it; read one "
      "in full with `get_task`.\n\nSub-tasks are independent tasks: each is worked by its own session. Start one "
      "with `request_start`; the user must accept.",
      {{"task_id", string_prop("Whose sub-tasks to list. Omitted, the task this session is attached to. The task_id "
                               "of the task yours is filed under lists the work filed alongside yours instead "
                               "(separate tasks aimed at the same goal, each worked by its own session); any other "
                               "task's id lists what was broken out of it. A session with no task of its own (the "
                               "chat panel) has to pass one.")}});
}

// `limit` applies last, after the state filter and the ordering. With `state` [`backlog`], `order`
// `newest` and `limit` 5, the result is the five most recently filed Backlog tasks, not the
// Backlog tasks among the last five filed. The default order is oldest first, so a limit without
// `newest` returns the oldest rows. Sub-tasks are left out here, whereas search_tasks covers them.
Value list_tasks_def() {
  return tool(
      "list_tasks",
      "List the top-level tasks of this project, one short row each: id, number, title, state, priority and, "
      "where set, initiative, labels, due date and dependencies. It is the board as an inventory: how much is in "
      "Backlog, what the numbering is up to, what was filed lately (`order` set to `newest`, with a `limit`).\n\n"
      "Rows only, no descriptions or comments: read a task in full with `get_task` and its children with "
      "`list_subtasks`. To find the tasks that are ABOUT something, use `search_tasks` instead: on a project of "
      "any size this list runs to hundreds of rows, and matching them by eye (the check for an existing task "
      "before creating a new one included) is exactly what `search_tasks` is there to replace.",
      {{"limit", integer_prop("At most this many rows, after the state filter and the order. Omit for all of them.")},
       {"order", string_enum("`filed`, the default: oldest first, in filing order. `newest`: the most recently filed "
                             "first, the choice for \"what has been added lately\".",
                             {"filed", "newest"})},
       {"state", array_of(string_enum("", task_states()), "Only list tasks in these states. Omit for every state.")}});
}

// Only `query` is required; the other fields widen or narrow the search. The default of 20 and the
// maximum of 50 are written as prose, as integer_prop is given nothing but a description here, so
// a change to the limits must be carried into this text by hand. `include_remote` is off by
// default because it adds a `gh` call over the network, and `state` does not filter the issues it
// brings in.
Value search_tasks_def() {
  return tool(
      "search_tasks",
      "Find the tasks that are about something: ranked full-text search over every task's title, description "
      "and COMMENTS, sub-tasks included.\n\nIt answers two questions nothing else does. *Has this already been "
      "filed?* Run it BEFORE `create_task`, always: it is the duplicate check, where `list_tasks` can only hand "
      "you every top-level task to match by eye. *What happened last time anyone touched this?* The comments are "
      "agents' own progress notes, so the task threads are where an earlier attempt at your problem, and why it "
      "went the way it did, is actually written down.\n\nPhrase the query as you would ask a colleague, e.g. "
      "`login page spins forever after the session expires`. Words are matched and ranked one by one, so a "
      "sentence works and need not appear anywhere verbatim. Wrap the query in double quotes, e.g. "
      "`\"src/auth/session.ts\"`, to narrow it to tasks holding that exact phrase.\n\nYou get a wide pool of "
      "candidates, best first, each with the excerpt that matched: skim it and read the promising ones in full "
      "with `get_task`. Most of the pool being irrelevant is normal, not a sign the query was wrong.",
      {{"include_remote",
        boolean_prop("Also search the project's remote issues (its connected tracker, GitHub, or the GitHub "
                     "repository it imports from), open and closed, listed after the tasks under their own "
                     "heading. Set it for a duplicate check that has to cover work filed straight on the tracker by "
                     "people who never opened this board. To list what is open on the tracker rather than match "
                     "words against it, use `list_remote_issues`. Off by default because it runs `gh` over the "
                     "network. Each issue says whether a task here is already linked to it: a linked issue is that "
                     "task, not a duplicate of it. The state filter does not apply to issues.")},
       {"limit", integer_prop("How many candidates to return: default 20, max 50. Widen it when surveying an area, "
                              "not when a narrow query came back empty: an empty result means the words are not in "
                              "the ledger, and more of nothing is nothing.")},
       {"query", string_prop("What to search for: a sentence, a phrase or a few distinctive words. Prefer the words "
                             "the work would be described in over the words a title would use.")},
       {"state", array_of(string_enum("", task_states()),
                          "Restrict to these states. Usually omitted: searching every state, done and canceled "
                          "included, is what makes this a duplicate check and an institutional memory, and a "
                          "finished task is the most interesting answer to \"has this been done before?\".")}},
      {"query"});
}

// Lists open issues only; search_tasks with `include_remote` is the one that covers closed issues
// as well. Both fields are optional, so a bare call lists the newest open issues up to the default
// limit. `query` is in the tracker's own syntax, not the plain sentences that search_tasks takes.
// The description walks the agent through search_tasks, get_diff and get_remote_issue, so renaming
// one of those means editing this text too.
Value list_remote_issues_def() {
  return tool(
      "list_remote_issues",
      "List the OPEN issues on the project's remote tracker (its connected tracker, GitHub, or the GitHub "
      "repository it imports from), newest first. Use it for questions about the tracker as a whole: \"which "
      "GitHub issues can I close?\", what is open on GitHub, whether anything filed there is already done.\n\n"
      "Each issue says whether a task on this board is linked to it and, if so, that task's state: an open issue "
      "whose linked task is `done` is finished work whose issue was left open. For an issue with no linked task, "
      "judge for yourself: `search_tasks` on the issue's own words (state `done` or `in_review`) finds the task "
      "that did it, and `get_diff` on that task checks that the change really covers what the issue asks. Read "
      "an issue's full body and comments with `get_remote_issue` before calling it done.\n\nThis only reads. An "
      "issue is closed by its linked task moving to Done, through the tracker sync; any other issue is the "
      "user's to close, or run `gh issue close` with the user's approval where you can run commands. The tool "
      "runs `gh` over the network.",
      {{"limit", integer_prop("How many issues to return (default 50, max 200).")},
       {"query", string_prop("Narrows the list with the tracker's own search syntax (for GitHub: words, "
                             "`label:bug`, `assignee:someone`, `updated:>=2026-09-01`). Omitted, every open issue is "
                             "listed.")}});
}

// `key` is a string even for a bare number, because one field has to take all four spellings:
// `118`, `#118`, `owner/repo#118` and a URL. It is required because an issue, unlike a task, has
// no default drawn from the session. The text sends the agent here before it calls work done,
// since the listing tools show only the first line of an issue's body.
Value get_remote_issue_def() {
  return tool(
      "get_remote_issue",
      "Read one issue of the project's remote tracker in full: its body, labels, assignees, comments, whether it "
      "is open, and the task on this board linked to it, if any. Use it on an issue from `list_remote_issues` or "
      "`search_tasks` before saying whether the work it asks for is done: the summary line those give is only "
      "the first line of the body. The tool runs `gh` over the network.",
      {{"key", string_prop("The issue: its number (`118`), `#118`, `owner/repo#118`, or its URL.")}}, {"key"});
}

// Holds the tools that only read, apart from the filing tools below. Adding a tool takes two
// edits, the builder and its row, and the builder has to be declared above this point because the
// row names the function. The rows keep function names and not results, so the long descriptions
// are assembled only when a builder runs.
constexpr Builder kTaskReadingTools[] = {
    {"get_task", get_task_def},
    {"get_diff", get_diff_def},
    {"list_subtasks", list_subtasks_def},
    {"list_tasks", list_tasks_def},
    {"search_tasks", search_tasks_def},
    {"list_remote_issues", list_remote_issues_def},
    {"get_remote_issue", get_remote_issue_def},
};
}  // namespace

// Returns a view of the static table, so the caller copies nothing and frees nothing. The unnamed
// namespace is closed just above and opened again below; within one source file the pieces are the
// same namespace, so the builders stay private to it throughout.
std::span<const Builder> task_reading_tools() { return kTaskReadingTools; }

namespace {
// `project` decides what `wait` means. Without `project` the task is created here and `wait` has
// no effect. With `project` set to `MID` and `wait` left out, the session's own task is recorded
// as blocked by the new one, because the default is true; a bug merely noticed in the other
// project therefore needs an explicit false, or the session's task stays blocked for no reason.
Value create_task_def() {
  return tool(
      "create_task",
      "Create a new top-level task in this project, created in Backlog state. Use it when the user asks you to "
      "capture a new piece of work that is not a sub-task of the task you are attached to. Start it with "
      "`request_start`; the user must accept.\n\n`project` puts the task on the board of a project this one "
      "relies on instead: it is created in that project's tracker, to be worked there with that project's own "
      "code and rules. Your own task is then, by default, recorded as waiting on the new one; set `wait` to "
      "false for work the other project should know about but your task does not depend on, such as a bug you "
      "noticed in their code while doing something else.",
      {{"description", string_prop("Optional description (Markdown) of what the task should accomplish. When the task "
                                   "goes to another project, write it for someone who works there and has not read "
                                   "your task: what is needed, how it will be used, and what done looks like.")},
       {"project", string_prop("The key of a declared upstream project (e.g. `MID`) to create the task in. Only "
                               "projects this one has declared it relies on are accepted; omitted, the task is "
                               "created here.")},
       {"title", string_prop("The task title.")},
       {"wait", boolean_prop("Only meaningful with `project`, and true by default: whether your own task waits on "
                             "the new one. True records it as a dependency, so your task reads as blocked until "
                             "theirs lands, which is what you want when you asked for the work because you need "
                             "it. False just files the task on their board and records nothing here.")}},
      {"title"});
}

// An absent field and an empty one differ here: leaving `due_date` out keeps the date, while an
// empty string clears it. That is why only `task_id` is required, and why filling in unused fields
// with empty strings would be a change and not a no-op. Unlike the set_ tools further down, it
// names its target every time and can change several fields in one call. Status is left out on
// purpose and has its own tools.
Value update_task_def() {
  return tool(
      "update_task",
      "Edit the authoring fields of any task in this project, named by its id (from `list_tasks`). Only the "
      "fields you pass change; leave the rest out. It cannot change a task's status: the human owns the "
      "lifecycle.",
      {{"description", string_prop("New description (Markdown).")},
       {"due_date", string_prop("New due date as YYYY-MM-DD, or an empty string to clear it.")},
       {"priority", string_enum("New priority.", priorities())},
       {"task_id", string_prop("The id of the task to edit (from list_tasks/get_task).")},
       {"title", string_prop("New title.")}},
      {"task_id"});
}

// `kind` is an enum with a single value instead of a flag: leaving it out means an ordinary
// comment, and `answer` threads the comment to the user's question. Only `body` is required, so a
// comment made up of nothing but screenshots does not satisfy the schema.
Value add_comment_def() {
  // Shape of one image entry. Only `path` is required, so an image may come without a caption.
  // report_progress describes its images with the same two fields in a copy of its own, so a
  // change to the shape has to be made in both places if they are to stay alike.
  Value screenshot = object_prop("", {{"caption", string_prop("What it shows, in a few words.")},
                                      {"path", string_prop("The image file: absolute, or relative to the repo root.")}},
                                 {"path"});
  // The screenshot schema is moved into the array and is not used again afterwards. Images for a
  // comment may lie anywhere on disk because each file is copied onto the task, whereas
  // report_progress asks for them inside the task's workspace. `task_id` is optional for a session
  // with a task of its own; a comment on another task may have to wait for the user's approval and
  // fails if it is rejected.
  return tool(
      "add_comment",
      "Post a note to a task's activity thread, its ledger: progress, a finding, a result, a decision that "
      "changes the work. Questions for the user in a session that stays open belong in that session, not here. "
      "When the comment answers a question the user asked the task, pass `kind` with `answer` so it threads to "
      "the question.",
      {{"body", string_prop("The comment text.")},
       {"kind", string_enum("Set to `answer` when the comment answers a question the user asked the task; leave it "
                            "out for an ordinary comment.",
                            {"answer"})},
       {"screenshots",
        array_of(std::move(screenshot),
                 "Optional images to post with the comment, such as a screenshot of what you found, or of the page "
                 "before and after. Each file is copied onto the task as an attachment and drawn under the "
                 "comment's text; it can live anywhere (your scratchpad is fine). PNG, JPEG, GIF or WebP, up to "
                 "10 MB each.")},
       {"task_id", string_prop("The task to comment on. Omitted, the task this session is attached to; a session with "
                               "no task of its own (the chat panel) has to pass it, taking the task_id from the "
                               "user's current view or finding one with `search_tasks`. A coding session may comment "
                               "on another task (one its work overlaps, depends on or found wrong), and the comment "
                               "is posted there as yours; the user may have set such comments to need their "
                               "approval, in which case the call blocks until they answer and fails if they reject. "
                               "Keep your progress on your own task and say in the comment why it concerns the "
                               "other one.")}},
      {"body"});
}

// Has no `task_id`, because it speaks only for the session's own task; moving other tasks belongs
// to set_state. The enum leaves out done, which comes from the merge. Order matters around two of
// the values: submit_case comes before `in_review` on a task that was worked, and `planning` comes
// before submit_plan once a task has left that state. `reason` stays optional as the other two
// moves mostly explain themselves.
Value update_status_def() {
  return tool(
      "update_status",
      "Signal a status change for your own task. Three moves are allowed: `in_progress` (you have started), "
      "`in_review` (you believe the work is done) and `planning` (the plan has to change before the work can go "
      "on).\n\nBefore honouring `in_review` the application checks that real changes exist, and a task you "
      "worked needs a Case for its current branch tip first: call `submit_case` before `in_review`.\n\n"
      "`planning` takes the task back to Planning from In Progress, In Review, Changes Requested or Needs "
      "Attention: for when the user asks you to change the plan, or the work shows the approved plan cannot "
      "hold, so that you can present a revised plan for the user to decide on. Give a `reason`; the task shows "
      "it beside the move.\n\nYou cannot mark a task done — that happens on merge. When a tool refuses you "
      "because of the task's status and none of these moves is right, call `report_needs_attention` with what "
      "you wanted to do, rather than working around it.",
      {{"reason", string_prop("Why the status is moving, in a sentence. Shown beside the move on the task; worth "
                              "giving for `planning`, where it says what about the plan has to change.")},
       {"status", string_enum("", {"in_progress", "in_review", "planning"})}},
      {"status"});
}

// Unlike update_status this reaches other tasks, and it only proposes: the user approves the move.
// It changes the recorded status and nothing else, so `in_progress` starts no agent. The allowed
// values come from task_states(), also used by the filters of list_tasks and search_tasks, but the
// prose explains several states by name, so a renamed state must be changed in this text as well.
// `reason` is optional in the schema although the text asks for one on every move to
// `needs_attention`.
Value set_state_def() {
  return tool(
      "set_state",
      "Move a task to another status, among those the board's columns show. It is the tool for requests like: "
      "put these three in Todo; that one is back in progress; we are not doing this, cancel it; `VOQ-12` needs "
      "another look.\n\nIt is a proposed change like your other task edits: the user approves the move on the "
      "card. It records a status, and a `reason` when you give one. Moving a task to In Progress does NOT start "
      "it: no workspace is cut and no agent is launched, which stays the user's own action; moving a task to In "
      "Review neither reviews nor merges anything. So say that you proposed the move, not that the work has "
      "begun.\n\nDone, Canceled and On Hold are refused while the task still has an agent session or a circuit "
      "run going, since the work would carry on after the status said nobody was doing it: the answer is to "
      "have that stopped first, not to try again. Moving a task to the status it already has stages nothing, "
      "and you are told so.",
      {{"reason", string_prop("Why it is moving, in a sentence. Always give one for `needs_attention`: that status is "
                              "a task calling for the user, shown with this sentence beside it in the inbox, on the "
                              "card and in the notification, so Needs Attention alone leaves the user to open the "
                              "task and work out what went wrong. Say the problem, not the move: \"the migration "
                              "needs a database password nobody has configured\", not \"moving to needs "
                              "attention\". Worth giving on `canceled` and `changes_requested` too; leave it out "
                              "when the move speaks for itself.")},
       {"state", string_enum("The status to move the task to. `backlog` is unscheduled and `todo` scheduled but not "
                             "begun; `changes_requested` is review feedback waiting to be acted on and "
                             "`needs_attention` is work that is stuck and wants the user. `on_hold` is work "
                             "deliberately parked, neither finished nor abandoned, so it is still owed and still "
                             "blocks whatever waits on it: the honest answer to \"we're not doing this right "
                             "now\", where `canceled` says it is not being done at all.",
                             task_states())},
       {"task_id", target_task_prop()}},
      {"state"});
}

// `repo` is required next to `path` because the path is relative to a repository and a project may
// hold several, so the path alone could point to more than one place. `symbol` narrows the
// reference within a file and has no use when `path` names a directory.
Value add_code_reference_def() {
  return tool(
      "add_code_reference", "Record that a task relates to a location in the code, so it can be found by code area later.",
      {{"path", string_prop("Repo-relative path to a file, or to a directory when the work is spread across it.")},
       {"repo", string_prop("")},
       {"symbol", string_prop("Optional symbol (function/class) within the file.")},
       {"task_id", target_task_prop()}},
      {"repo", "path"});
}

// The tools that write to the board, kept apart from the reading table so that the two can be
// offered separately. create_subtask is not among them; it sits with the progress tools below. As
// in the other tables, the string in a row has to equal the name its builder passes to tool().
constexpr Builder kTaskFilingTools[] = {
    {"create_task", create_task_def},
    {"update_task", update_task_def},
    {"add_comment", add_comment_def},
    {"update_status", update_status_def},
    {"set_state", set_state_def},
    {"add_code_reference", add_code_reference_def},
};
}  // namespace

// The span covers the whole array, its length deduced from the rows, so adding or removing a row
// needs no change here.
std::span<const Builder> task_filing_tools() { return kTaskFilingTools; }

namespace {
// Nothing is required, because a call without arguments is meaningful: it renews the date of the
// last report and keeps its values. Fields merge with what was reported before, but a new `stages`
// list replaces the old one entirely. With stages `planning`, `backend`, `tests`, naming `tests`
// shows the first two as done; naming `docs` adds it as a fourth stage and shows all three before
// it as done. The percentage may fall, and naming a stage at 100% clears that figure.
Value report_progress_def() {
  return tool(
      "report_progress",
      "Say how far along your task is, so the board shows where the work has got to without anybody opening "
      "your session. A report has two readings, shown together: `percent`, how complete the work is, and the "
      "ordered `stages` you work the task in, with `stage` naming the one you are in now.\n\nOn the first call, "
      "declare the stages in the order you will take them (for example `planning`, `backend`, `frontend`, "
      "`tests`); after that, call again with only what changed. Every field you leave out keeps the value you "
      "last reported, and the stages before the one you name are shown as done.\n\nCall it when a stage is "
      "finished, whenever the percentage would move by a real amount, and at least every five minutes while "
      "you work: the readout carries its date, and a reader who sees \"reported 20m ago\" cannot tell a session "
      "thinking hard from one that has wandered off. When nothing has moved, call it with no arguments at all: "
      "that re-affirms the last report, unchanged, as of now. You are not asked to invent movement, only to "
      "show you are still there.\n\nNothing is one-way. When you pick up work you had reported finished (a "
      "review asked for changes, the merge came back), report where the work really is now: as a rule a figure "
      "below the 100 that stands, and the stage you are back on. The figure is your present claim, not the "
      "highest value reached, and the readout goes back down with it. It is your own estimate and is shown as "
      "your claim, not as a fact Calvorine checked. This tool changes no status: `update_status` still says "
      "that you have started or finished.",
      {{"percent", integer_prop("How complete the work is, from 0 to 100: your honest estimate for the whole task, the "
                                "part not yet started included. Omitted, the last figure stands. It may go down as "
                                "well as up: work reported at 100% that you are back on may stand at 80%, and "
                                "saying so is the report.")},
       {"stage", string_prop("The stage you are working now, as named in `stages`; its letter case need not match. "
                             "Everything before it in that list is shown as done, so naming a stage is also how "
                             "you say you finished the one before. A name not in the plan at all is added to its "
                             "end, which is how a resumed task says it is on something new, such as fixing what a "
                             "review asked for. Naming a stage on a task that stands at 100% clears that 100%, "
                             "since you are working again; give `percent` too if you have a figure.")},
       {"stages", string_array("The whole plan, in the order you will work it: short labels that read well in a list, "
                               "such as `planning`, `backend`, `tests`; 12 of them at most. Send it once, on the "
                               "first report, then leave it out. Send it again to correct the plan: to add stages "
                               "you did not foresee, or to re-list them in the order you actually took them, since "
                               "the order decides which are shown as done. A new list replaces the old one, so it "
                               "holds every stage to be shown.")},
       // The handler has always attached these; listing them is how an agent learns it may.
       {"screenshots",
        array_of(object_prop("", {{"caption", string_prop("What it shows, in a few words.")},
                                  {"path", string_prop("The image file: absolute, or relative to the repo root.")}},
                             {"path"}),
                 "Optional images of where the work stands, such as the page as it looks now. Each file is copied "
                 "onto the task as an attachment and shown with the report. Save them inside the task's "
                 "workspace. PNG, JPEG, GIF or WebP, up to 10 MB each.")}});
}

// Works only in planning, so revising a later task takes two calls in order: update_status with
// `planning`, then this one. The agent must end its turn afterwards, because the user's decision
// is what resumes the conversation; going on would mean implementing a plan nobody has accepted.
// `plan` has to be complete each time, since a revision replaces the one before it, and a partial
// text would lose the steps it leaves out.
Value submit_plan_def() {
  return tool(
      "submit_plan",
      "Submit your implementation plan for the user to review in Calvorine. It works only while the task is in "
      "planning; to revise the plan of a task that has moved on, first call `update_status` with 'planning'. "
      "The plan is recorded on the task as its next Plan Revision, shown next to the task's description, where "
      "the user chooses between having it implemented, returning it with feedback, and splitting it into "
      "sub-tasks.\n\nAfter a successful call, end your turn: do not start implementing and do not call this "
      "again. The conversation resumes with the user's decision.",
      {{"plan", string_prop("The complete plan in markdown: which files and functions change, in what order, how you "
                            "will verify the work, and the risks, every step concrete enough to become a sub-task "
                            "by itself. A revision repeats the entire plan rather than listing changes, because it "
                            "replaces the previous one.")}},
      {"plan"});
}

// Like update_status it takes no `task_id` and concerns the session's own task. It overlaps with
// set_state to `needs_attention`, but here `reason` is required by the schema, whereas set_state
// only asks for it in words. The update_status text names this tool as the way out when none of
// its three moves fits, so the two descriptions have to stay consistent.
Value report_needs_attention_def() {
  return tool(
      "report_needs_attention",
      "Flag that you are blocked or have hit an ambiguity you cannot resolve. The task moves to Needs Attention "
      "and your reason is recorded for the person. The reason is what the call is for: the user sees it next "
      "to the task in the inbox, on its card and in the notification, and before opening anything it is all "
      "they have. A task that shows nothing but \"Needs Attention\" forces them to read the session to learn "
      "what happened.",
      {{"reason", string_prop("What the problem is, in a sentence or two the user can act on. Name the concrete "
                              "obstacle: the command that failed with its error, a missing file or credential, or "
                              "the two readings of the task you cannot choose between. Say what you already tried, "
                              "where that is not obvious, and what you need from the user: an answer, a secret or "
                              "a decision. Not \"I am blocked\" or \"an error occurred\": those say only what the "
                              "status already says.")}},
      {"reason"});
}

// Only `title` is required. Without `task_id` the new task goes under the session's own task,
// which is the difference from create_task, where it starts at top level. There is no `project`
// field, so work for an upstream project goes through create_task. A sub-task filed in the wrong
// place can be moved afterwards with set_parent.
Value create_subtask_def() {
  return tool(
      "create_subtask",
      "Create a sub-task of a task, to break down complex work into smaller, trackable pieces. The sub-task is "
      "created in Backlog state.",
      {{"description", string_prop("Optional description of what the sub-task should accomplish.")},
       {"task_id", string_prop("The task to file the sub-task under. Left out, your session's own task; a session "
                               "with no task of its own (the chat panel) must give it, taking the `task_id` from "
                               "the user's current view or looking one up with `search_tasks`.")},
       {"title", string_prop("The sub-task title.")}},
      {"title"});
}

// Groups what a working session says about its own task with the breaking down of that work, which
// is why create_subtask is here and not in the filing table. create_subtask is also the only one
// of the four that can name another task.
constexpr Builder kProgressTools[] = {
    {"report_progress", report_progress_def},
    {"submit_plan", submit_plan_def},
    {"report_needs_attention", report_needs_attention_def},
    {"create_subtask", create_subtask_def},
};
}  // namespace

// Gives read-only access to rows that live as long as the program, so a caller may keep the span
// instead of copying the entries.
std::span<const Builder> progress_tools() { return kProgressTools; }

namespace {
// First of the single-field setters. They share one pattern: `task_id` comes from
// target_task_prop() and is not required, while the field being set is. Only set_parent writes its
// own `task_id` text, because its rules on which task may be moved are longer. The branch name
// does not follow the title, so a retitled task may sit on a branch that still carries the old
// wording.
Value set_title_def() {
  return tool(
      "set_title",
      "Set a task's title. Use it while a task is being shaped, to give it a clear and concise name, and while "
      "it is being worked, once the work shows the title no longer describes it: the bug lies somewhere else "
      "than thought, or the scope proved different. Keep it short: it is what the task is called on the board. "
      "The task's branch keeps its current name.",
      {{"task_id", target_task_prop()}, {"title", string_prop("")}}, {"title"});
}

// Replaces the whole field, so the safe order is to read the current text with get_task, edit it,
// then send all of it back; sending only the new paragraph would drop the rest. update_task can
// write the same field, and neither tool appends. Notes on what was done go to add_comment, which
// leaves the standing brief intact.
Value set_description_def() {
  return tool(
      "set_description",
      "Set a task's full description, in Markdown: the standing statement of what the work has to do. Use it "
      "while shaping a task, to write up the plan, scope and acceptance criteria you and the user agree on, and "
      "while working one, to correct the brief you were given: the scope turned out different, an acceptance "
      "criterion does not hold, or the approved plan should be written down where the next reader will find "
      "it.\n\nIt is a whole-field write, not an append: pass the description the task is to have, carrying over "
      "what is still true, and do not replace the brief with a summary of what you did. What you did, found or "
      "are about to try is a progress note, which goes in `add_comment`.",
      {{"description", string_prop("")}, {"task_id", target_task_prop()}}, {"description"});
}

// The one setter here that can also change files on disk: when a workspace exists, the task's
// commits are rebased onto the new base during the call. Committing first is therefore a
// precondition, as a worktree with uncommitted changes is refused. On conflicts the move is rolled
// back and the old base stays recorded. `base_branch` is required although an empty string is
// valid, so that clearing the base is always a deliberate act.
Value set_base_branch_def() {
  return tool(
      "set_base_branch",
      "Change the branch a task's work is based on: the branch its own branch is cut from, diffed against and "
      "merged into. An empty string clears it, and the task falls back to the repository's base. It is for work "
      "that proves to belong on top of a different branch: work building on a feature branch not yet landed, "
      "or work cut from the wrong branch. The branch has to exist in at least one of the project's "
      "repositories.\n\nIf the task already has a workspace, its branch is MOVED onto the new base right away, "
      "in every repository, with `git rebase --onto`, keeping only the task's own commits. So commit before you "
      "call: a worktree holding uncommitted changes is refused, and a move that runs into conflicts is rolled "
      "back with nothing recorded. After a move the worktree holds the new base plus your commits, so re-read "
      "anything you were relying on.",
      {{"base_branch", string_prop("The branch to base the task on, by name as git knows it (`main`, `feature/login`). "
                                   "An empty string clears the task's own base.")},
       {"task_id", target_task_prop()}},
      {"base_branch"});
}

// The allowed values come from priorities(), as in update_task, so both tools accept the same set.
// No way to clear the value is described, in contrast to the model, the dates and the Initiative,
// where an empty string does that.
Value set_priority_def() {
  return tool("set_priority", "Set a task's priority.",
                     {{"priority", string_enum("", priorities())}, {"task_id", target_task_prop()}}, {"priority"});
}

// The description ends with the text from model_choices(), fetched each time the definition is
// built, so the list of models is not written out here. The literal before it ends in a colon and
// a space to lead into that list. `model` is a free string and not an enum because full ids are
// accepted too. A running session keeps its model, so the call has to come before the session it
// is meant for.
Value set_model_def() {
  return tool(
      "set_model",
      "Set or clear the model a task's agent runs on: the task's own choice, which wins over the project's. An "
      "empty string clears it, and the task runs on the project's model again. A change takes effect from the "
      "task's next agent session; a session already running keeps the model it started with. A model belongs "
      "to one harness: " + model_choices(),
      {{"model", string_prop("The model, as the task's harness takes it (`sonnet`, `opus`, or a full id). An empty "
                             "string clears the task's own choice.")},
       {"task_id", target_task_prop()}},
      {"model"});
}

// The field is a plain string whose date format is told only in words, since an empty string must
// also be accepted in order to clear the date. `due_date` is required here, whereas in update_task
// it may be left out to mean unchanged. Words such as "the 12th" have to be turned into a date
// before the call: said on 2026-03-05, it would be sent as `2026-03-12`.
Value set_due_date_def() {
  return tool(
      "set_due_date",
      "Set or clear a task's due date: the calendar day by which the work is wanted. An empty string clears it. "
      "It is a date, not a time, written YYYY-MM-DD; resolve anything the user said in words (\"end of the "
      "week\", \"the 12th\") against today's date before the call. The user is reminded on the day and once the "
      "date slips; setting a due date does not schedule, start or reorder anything.",
      {{"due_date", string_prop("The day the work is due, as YYYY-MM-DD. An empty string clears it.")},
       {"task_id", target_task_prop()}},
      {"due_date"});
}

// Twin of set_due_date with the same format and the same way of clearing, but the two dates are
// set independently, and this text states no rule that the start must come before the due date.
// Despite the name it starts nothing; the wording says so because an agent might otherwise use it
// to schedule a run, which is what `request_start` and the driver are for.
Value set_start_date_def() {
  return tool(
      "set_start_date",
      "Set or clear a task's start date: the calendar day a person intends the work to begin. With the due date "
      "it is the span the task occupies on the Gantt. An empty string clears it. Write it YYYY-MM-DD, resolving "
      "anything said in words against today's date. It is a plan, not a trigger: nothing is started on that day, "
      "and the date implies nothing about how long an agent needs.",
      {{"start_date", string_prop("The day the work is planned to begin, as YYYY-MM-DD. An empty string clears it.")},
       {"task_id", target_task_prop()}},
      {"start_date"});
}

// An Initiative is matched by name, and an unknown name creates a new one instead of failing, so a
// misspelling leaves the task alone in a fresh Draft. That is why the text asks for the exact name
// from `list_initiatives`. Sub-tasks follow their parent: set it on the top task and the whole
// branch moves, while a call on a child whose parent is in an Initiative is refused.
Value set_initiative_def() {
  return tool(
      "set_initiative",
      "Put a task in an Initiative (an end goal within the project that tasks under unrelated parents can "
      "serve), or take it out with an empty string. A sub-task is always in its parent's Initiative: the call "
      "is refused on a sub-task whose parent is in one, and setting an Initiative on a task takes its sub-tasks "
      "along. A name the project has no Initiative for silently starts a new one, as a Draft, so where "
      "`list_initiatives` is available take the exact name from it. A Reached or Abandoned Initiative takes no "
      "new tasks. Where an Initiative has a Steward, the driver starts its tasks as each becomes ready; order "
      "them among themselves with `add_dependency`.",
      {{"initiative", string_prop("")}, {"task_id", target_task_prop()}}, {"initiative"});
}

// Two separate conditions decide whether a coding session may move a task without asking: it must
// have filed the task itself, and the new parent must belong to the family of its own work. A task
// it filed, moved under a stranger's task, still waits for the user; so does its own task moved
// under a relative. Refusing the task itself and its descendants as parents keeps the hierarchy
// free of cycles. `parent_id` is required, with an empty string meaning top level.
Value set_parent_def() {
  return tool(
      "set_parent",
      "Move a task in the hierarchy: make it a sub-task of another task or, given an empty string, promote it "
      "back to top level. A sub-task is still a full, independently worked task: the parent is organisational "
      "and neither owns nor runs its children. Use it to regroup work that proves to belong together: create a "
      "task for what the group is about and file every piece beneath it, so the pieces read as a single job "
      "rather than one row apiece. The new parent must be in this project, and cannot be the task itself or "
      "one of its own descendants.",
      {{"parent_id", string_prop("The id of the new parent, as `get_task` or `list_subtasks` give it or as the receipt "
                                 "of the `create_task` call that filed it shows it; the empty string makes the task "
                                 "top-level again. Without asking, a coding session may file work under any task of "
                                 "the family its own work belongs to: its own task, the tasks above and below it, "
                                 "the tasks filed alongside it, and the tasks it filed itself (which is how a task "
                                 "created to name a group becomes that group's parent). Any other parent asks the "
                                 "user: the call waits while they accept or reject it.")},
       {"task_id", string_prop("The task to move; left out, the session's own task. Without asking, a coding session "
                               "may re-file only the tasks it filed itself with `create_task` or `create_subtask`: "
                               "such tasks start at the root, and gathering them under one parent is what this tool "
                               "is for. Moving any other task, the session's own included, asks the user, because "
                               "where the board's work sits in the tree is the user's own filing: the call waits "
                               "while they accept or reject, and fails on a rejection. An authoring session may move "
                               "any task of the project. A session without a task of its own (the chat panel) must "
                               "pass it.")}},
      {"parent_id"});
}

// Each row sets one field, so a change is proposed and judged by itself, while update_task in the
// filing table can write several at once. Title, description, priority and due date can be set
// through both, so a change to how one of them is described usually concerns two builders.
constexpr Builder kTaskFieldTools[] = {
    {"set_title", set_title_def},
    {"set_description", set_description_def},
    {"set_base_branch", set_base_branch_def},
    {"set_priority", set_priority_def},
    {"set_model", set_model_def},
    {"set_due_date", set_due_date_def},
    {"set_start_date", set_start_date_def},
    {"set_initiative", set_initiative_def},
    {"set_parent", set_parent_def},
};
}  // namespace

// Last of the four accessors in this source. Each returns its own table and none joins them, so a
// caller that wants all the task tools has to ask for each family in turn.
std::span<const Builder> task_field_tools() { return kTaskFieldTools; }

}  // namespace calvorine_machine::mcp::tools
