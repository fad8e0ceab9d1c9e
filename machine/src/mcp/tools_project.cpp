// Check, command, repository, Action and label tools: the chat panel's hold on the project.
#include "mcp/tool_families.h"
#include "mcp/tool_schema.h"

namespace calvorine_machine::mcp::tools {

using calvorine_core::json::Array;
using calvorine_core::json::Value;

namespace {
// Leaving `name` out means every declared check, not an error. The commands are the ones declared
// through `set_repo_checks`, so a check has to exist there before it can be run by name. A run
// also leaves a record on the task's timeline, which running the same command by hand would not.
Value run_check_def() {
  return tool(
      "run_check",
      "Run one of the project's own declared checks (build, test, lint, typecheck), or all of them, in this "
      "task's workspace. These are the user's own commands, run locally with a timeout; each run is recorded on "
      "the task's timeline with its exit code and the tail of its output. Prefer this over running build or "
      "test commands yourself: the declared command is the one the project considers authoritative, and the "
      "recorded result is what reviewers and the review queue read.",
      {{"name", string_prop("The declared check to run, e.g. `test`. Omitted, every declared check runs.")}});
}

// The directory depends on `task_id`: given, the command runs in that task's worktree on its
// branch; left out, in the user's real checkout, where something like `git checkout` changes what
// the user is working on. Only `command` is required, so the real checkout is the default.
Value run_command_def() {
  // With no `timeout_secs` the command gets 120 seconds. A given value replaces that but is capped
  // at 1800, so 600 allows ten minutes and 3600 still only thirty. Expiry kills the whole process
  // group, not just the shell, so the commands in a pipeline go with it.
  return tool(
      "run_command",
      "Run ONE terminal command and show the user its output, live, in the chat. It is a real shell on the "
      "user's own machine, for anything they could type: `lsof -ti:4100 | xargs kill`, `npm run build`, `git "
      "log --oneline -20`, `cargo test`.\n\nThe user approves every single call before anything runs, sees the "
      "exact command and directory in the approval dialog, watches the output stream into the chat, and can "
      "stop a long run part-way. Because they are watching, your job afterwards is to say what the output "
      "MEANT: do not paste the output back at them.\n\nWhere it runs: with `task_id`, inside that task's "
      "workspace, its own git worktree on its own branch (the place for \"build the branch VOQ-42 is on\"); "
      "without it, in the project's real checkout, on whatever branch the user left it on (the place for "
      "anything about the user's machine or current work).\n\nRules of the road: ONE command per call, so each "
      "approval decides one thing. Say what is about to run, and why, BEFORE running it. And "
      "read a denial as the answer rather than as an obstacle to route around: never retry it in another shape. A command that never "
      "exits on its own (a dev server, `tail -f`) is killed at its timeout: start such a thing as an Action "
      "instead.",
      {{"command", string_prop("The command line, run through `sh -c` with the user's login-shell environment: pipes, "
                               "redirection and `&&` are all fine. Keep it non-interactive: nobody can answer a "
                               "prompt it prints.")},
       {"repo", string_prop("Which repository, for a project with more than one: the `path` from `list_repos` (its "
                            "directory name works too). Omitted, the project's primary repository.")},
       {"task_id", string_prop("Run it in this task's workspace, the worktree cut for it, on its own branch. Omitted, "
                               "it runs in the project's own checkout. A task never started has no workspace, and "
                               "the call says so.")},
       {"timeout_secs", integer_prop("Seconds before the command's whole process group is killed. Omitted, 120; raise it "
                                     "for a build or test run known to be slower. Capped at 1800.")}},
      {"command"});
}

// The source of two things other tools need: the `path` passed back as `repo`, and the full list
// of current checks, which a caller must have before `set_repo_checks` replaces it. Environment
// variables appear by name only; including values here would break what the text promises the
// user.
Value list_repos_def() {
  return tool(
      "list_repos",
      "List this project's repositories and what each declares for its workspaces: its checks (the named build, "
      "test, lint and typecheck commands `run_check` runs), how a fresh worktree is provisioned, and the "
      "**names** of the environment variables the user declared for it (`envNames`). The values never leave the "
      "user's machine settings: if a check needs a variable that is not listed, say so rather than guess. Read "
      "this before declaring anything, since `set_repo_checks` replaces a repository's whole list of checks. "
      "Each repository's `path` is what you pass back as `repo`.",
      {});
}

// `checks` is required and replaces what was there: with `build` and `test` declared, passing only
// `test` removes `build`, and a call meant only to change `setup_command` must still resend both.
// The other settings are optional, keep their value when omitted, and are cleared by an empty
// string or an empty array.
Value set_repo_checks_def() {
  // `name` is what `run_check` and a `check` criterion on an Initiative refer to, so a renamed
  // check has to be called by its new name there too. The default limit of 9 minutes equals that
  // of a criterion's command, but no `0` for "no limit" is offered here.
  Value check = object_prop(
      "", {{"command", string_prop("The command, run through the shell in the repository's worktree (`npm test`, `cargo "
                                   "clippy -- -D warnings`), written as the project would run it and kept "
                                   "non-interactive.")},
           {"name", string_prop("What every surface calls the check (`test`): unique within the repository, and short, "
                                "since it is the word in \"test failed\".")},
           {"timeout_secs", integer_prop("Seconds before the run is killed and recorded as timed out. Omitted, the default "
                                         "of 9 minutes; raise it only for a command known to be slower.")}},
      {"name", "command"});
  // Setup runs before any check, and if it fails no agent gets the workspace. A linked path is one
  // shared copy, so a write through it in one workspace shows in the others and in the primary
  // checkout; a copied path costs disk but keeps each workspace apart. Moving a path from one list
  // to the other changes that isolation.
  return tool(
      "set_repo_checks",
      "Declare one repository's checks: the named commands (`build`, `test`, `lint`, `typecheck`) that a task's "
      "agent, a reviewer, the Changes tab and a circuit's check step run in that repository's workspace. It is a "
      "whole-list write: pass every check you want the repo to have, or it is gone. So call `list_repos` "
      "first.\n\nThe checks are the user's own commands, run locally and never inferred: read the repository's "
      "`package.json`, `justfile`, `Makefile` or `Cargo.toml`, declare what is actually there, one check per "
      "command, and prefer the name the project already uses. A check runs in a **fresh worktree**, so when its "
      "command needs dependencies the repository needs provisioning too: `setup_command` (e.g. `npm install`), "
      "or `link_paths` for what can be shared with the primary checkout (`node_modules`, `target`).\n\nThe write "
      "lands immediately and the user can see and edit it in Project settings: make it, then tell the user what "
      "you declared, rather than asking permission first.",
      {{"checks", array_of(std::move(check), "Every check this repo should have, in the order they should run. An empty "
                                             "array declares none.")},
       {"cleanup_command", string_prop("Command run in each workspace when its agent hands the task over for review "
                                       "(`cargo clean`), to free what the worktree built. Omitted, the current cleanup "
                                       "command stays; an empty string clears it. A failure is recorded on the task "
                                       "and does not hold up the review.")},
       {"copy_paths", string_array("Repository-relative paths copied instead of linked (`.env`), so each workspace owns "
                                   "its own; this costs disk. Omitted, the declared list stays; an empty array "
                                   "clears it.")},
       {"link_paths", string_array("Repository-relative paths symlinked from the user's primary checkout into every "
                                   "workspace (`node_modules`, `target`, `.venv`): free and shared, so wrong for "
                                   "anything two concurrent builds would corrupt. Omitted, the declared list stays; "
                                   "an empty array clears it.")},
       {"repo", string_prop("Which repository, as the `path` from `list_repos` (its directory name works too when it is "
                            "unambiguous).")},
       {"setup_command", string_prop("Command run once in each fresh worktree, before any check (`npm install`, `uv "
                                     "sync`). Omitted, the current setup command stays; an empty string clears it. If "
                                     "it fails, the workspace is never handed to an agent.")}},
      {"repo", "checks"});
}

constexpr Builder kCheckRepoTools[] = {
    {"run_check", run_check_def},
    {"run_command", run_command_def},
    {"list_repos", list_repos_def},
    {"set_repo_checks", set_repo_checks_def},
};
}  // namespace

std::span<const Builder> check_repo_tools() { return kCheckRepoTools; }

namespace {
// Returns both handles an Action has: the `id`, which `upsert_action` and `delete_action` take,
// and the unique name, which `run_action` takes.
Value list_actions_def() {
  return tool(
      "list_actions",
      "List this project's Actions, the named buttons in the Actions hub (deploy, tag a release, build the "
      "mobile bundle), each a shell command run in one repository, with each one's definition and latest run. "
      "Read it before writing any Action: names are unique, and editing one means passing its `id` back to "
      "`upsert_action`.",
      {});
}

// `id` decides between edit and create, yet `name`, `repo` and `command` are required in both
// cases. An edit that changes only the timeout therefore sends those three along with the `id`;
// without the `id`, the same call asks for a second Action under a name that is already taken.
Value upsert_action_def() {
  // Both members are required, so setting a variable to nothing takes an explicit empty string.
  Value env = object_prop("", {{"name", string_prop("")}, {"value", string_prop("")}}, {"name", "value"});
  // Describes one hole in the command. For `deploy.sh {{target}}` the entry is
  // `{"name":"target"}`, without the braces, and the value given at launch fills the hole.
  // `required` refuses a launch while the value is blank; `default` only prefills the prompt.
  Value parameter = object_prop("", {{"default", string_prop("Prefilled value; empty means none.")},
                                     {"label", string_prop("What to call it in the launch prompt.")},
                                     {"name", string_prop("The identifier in `{{…}}` — letters, digits, underscores.")},
                                     {"required", boolean_prop("Refuse to launch while blank.")}},
                                {"name"});
  // `mode` decides what the command can affect: `checkout` works on the user's own repository,
  // `worktree` in a checkout that is discarded, or in the task's own worktree when pressed on a
  // task. As `checkout` is the default, a clean-room build has to ask for `worktree`. The timeout
  // defaults to 30 minutes, or 1800 seconds, while `0` means no deadline, so zero and omitted must
  // stay distinct.
  return tool(
      "upsert_action",
      "Create or update ONE Action: a named button the user presses to run a repository-level command (deploy, "
      "release, build). A per-row write: an `id` from `list_actions` edits that Action, no `id` creates a new "
      "one, and other Actions are untouched. The commands are the user's own, never inferred: read the "
      "repository's `justfile`, `package.json`, `Makefile` or CI configuration and declare what is actually "
      "there, in the project's own vocabulary.\n\nChoose `mode` with care: `checkout` runs in the user's real "
      "checkout and is right for anything that commits, tags, pushes or deploys; `worktree` runs in a throwaway "
      "checkout of the base branch and is right for clean-room builds. Set `confirm` on anything with "
      "real-world effects: a deploy button that fires on a stray click is worse than the terminal it replaces. "
      "The write lands immediately and the user sees it in the Actions hub: make it and report what you "
      "declared, rather than asking permission first.",
      {{"command", string_prop("The command, run through the shell in the repository. It may carry `{{name}}` parameters, "
                               "filled at launch. If it asks questions while it runs, set `interactive` rather than "
                               "silencing them.")},
       {"confirm", boolean_prop("Ask before every run — for deploys, releases, anything with real-world effects. Default "
                                "false.")},
       {"description", string_prop("One line on what it does, shown under the name.")},
       {"env", array_of(std::move(env), "Extra environment entries on top of the login-shell env.")},
       {"id", string_prop("The action to edit, from `list_actions`. Omit to create a new one.")},
       {"interactive", boolean_prop("The command PROMPTS while it runs (picks a device from a list, asks whether a port is "
                                    "free, waits for a code) and the user answers in a terminal in the hub. Set it "
                                    "when the command you found is interactive (a mobile app's run-on-device command, "
                                    "`fastlane`, `gh` without `--yes`, anything with a `[Y/n]`); otherwise leave it "
                                    "false, since a non-interactive command gets a cleaner log without one. A circuit "
                                    "step cannot run an interactive Action: nobody is at the keyboard there. Default "
                                    "false.")},
       {"mode", string_enum("`checkout`: the user's real checkout, where tags, commits and deploys are real. `worktree`: "
                            "a throwaway checkout of the base branch, provisioned like a task workspace and discarded; "
                            "the only mode a user can press ON A TASK, where it runs in that task's own worktree "
                            "instead. Declare `worktree` for anything somebody would want to run against a branch "
                            "under review (a dev server, a preview build, a smoke test). Default `checkout`.",
                            {"checkout", "worktree"})},
       {"name", string_prop("What the button says (\"Deploy server\", \"Tag release\"); unique within the project.")},
       {"parameters", array_of(std::move(parameter), "The `{{name}}` holes in the command, prompted at launch.")},
       {"repo", string_prop("Which repository it runs in, as the `path` from `list_repos` (its directory name works too "
                            "when unambiguous).")},
       {"timeout_secs", integer_prop("Seconds before the run is killed and recorded as timed out. Omitted, the default of "
                                     "30 minutes. `0` means NO deadline: the run lasts until the user stops it, the "
                                     "honest setting for a command that by its nature never finishes, such as a dev "
                                     "server, since a run killed on a deadline is recorded as \"timed out\", which "
                                     "reads as the branch being broken.")}},
      {"name", "repo", "command"});
}

// Takes the `id`, not the name that `run_action` uses. Only the definition goes; past runs can
// still be read once the button is gone.
Value delete_action_def() {
  return tool("delete_action",
                     "Delete one Action by its `id` from `list_actions`. Its run history stays readable in the hub.",
                     {{"id", string_prop("The action to delete.")}}, {"id"});
}

// The two label writers depend on this result: an edit or a delete needs the `id`, and the task
// count shows how many tasks a rename will write to, or a delete will leave with a name nothing
// defines.
Value list_labels_def() {
  return tool(
      "list_labels",
      "Read this project's whole label vocabulary: every label's id, name and colour, its two pieces of prose "
      "(`description`, when the project adds the label, and `agentBriefing`, what the label then tells a coding "
      "session working such a task) and how many tasks carry it. This is the definition the label picker and "
      "Project settings → Labels show: the `description` is what the suggestion classifier judges against, and "
      "the `agentBriefing` is what an agent's opening prompt is handed. Read it before answering anything about "
      "how the project tags its work, and always before writing: `upsert_label` edits by `id`, and a label is "
      "its NAME, case-insensitively, so creating one that exists under another casing edits that one instead.",
      {});
}

// What happens follows from `id` and `name` together: `id` alone edits, both together rename, and
// `name` alone creates unless a label has that name in any casing. With `Chore` present,
// `{"name":"chore","color":"#3b82f6"}` recolours `Chore` and keeps its capital, while another
// label's `id` with the name "chore" is refused. A plain required list can't express this, so none
// is given.
Value upsert_label_def() {
  // For both prose fields, an empty string clears what is stored and omission keeps it. Treating
  // the two alike would wipe a briefing during an edit that only changes the colour. `color` has
  // no clearing form: omitted on a create, it becomes a palette colour the project doesn't use
  // yet.
  return tool(
      "upsert_label",
      "Create or edit ONE label in the project's vocabulary: its colour, when to add it, and what it tells the "
      "coding agent. A per-row write: an `id` from `list_labels` edits that label, no `id` creates a new one; "
      "every other label is untouched, and any field left out keeps what it had.\n\nThe two pieces of prose are "
      "for different readers and say different things. `description` is WHEN a task gets this label: what the "
      "classifier that suggests labels on a new task judges against. A name like `Chore` cannot carry what this "
      "team means by it, so the description is the prose most worth writing. `agent_briefing` is WHAT A SESSION "
      "WORKING such a task should do, and writing one is bigger than it looks: it is handed to every coding "
      "session started on a task carrying the label, as standing project policy under the task's own "
      "description. Write a briefing only for labels that change HOW the work is done, such as `Research` (its "
      "deliverable is an answer, not a diff) or `Spike` (its code is meant to be thrown away); `Frontend` says "
      "where the work is, not how to do it, so it gets a description and no briefing: turning every tag into an "
      "instruction buries the one that is.\n\nPassing `name` WITH an `id` RENAMES that label: it keeps its id, "
      "colour and prose, and every task carrying the old name moves to the new one; since tasks store the name, "
      "a rename writes on all of them, and the receipt says how many. Renaming onto a name the project already "
      "has is refused, rather than merging two labels. The write lands immediately and the user sees it in "
      "Project settings → Labels: make it and report what you wrote, rather than asking permission first.",
      {{"agent_briefing", string_prop("WHAT a coding session working a task that carries this label should do, handed to "
                                      "every such session as standing project policy under the task's own "
                                      "description. Write it as an instruction to whoever works the task (\"Write "
                                      "your findings up as a document; don't ship a diff\"), not as a definition of "
                                      "the label. Most labels want none: leaving it empty is how a label stays a tag. "
                                      "An empty string clears it, which is how a label stops briefing the agent; "
                                      "omitted, what is written stays.")},
       {"color", string_prop("Hex, as `#3b82f6` or `3b82f6`. Omitted on a create, the next colour of the interface's "
                             "palette that the project does not use yet, usually the right answer since it keeps the "
                             "labels telling each other apart; omitted on an edit, the colour stays.")},
       {"description", string_prop("WHEN this label should be added, in the project's own words: a sentence for somebody "
                                   "deciding whether it belongs on a task. Shared with everyone on the project and read "
                                   "by the suggestion classifier; it says nothing to the coding agent, which is what "
                                   "`agent_briefing` is for. An empty string clears it; omitted, what is written "
                                   "stays.")},
       {"id", string_prop("The label to edit, from `list_labels`. Omit to create a new one.")},
       {"name", string_prop("On a create: labels ignore capitalisation, so if one already goes by this name under another "
                            "casing the call gets THAT label, edited with whatever else you passed; it keeps its "
                            "existing capitalisation, and a create is not a rename. With `id`, it is the label's NEW "
                            "name, and renames the label.")}});
}

// Removes the definition but leaves the tasks alone: if 12 tasks carry the label, all 12 keep the
// name, now without colour, description or briefing. A rename through `upsert_label` keeps the
// definition and rewrites the tasks instead, so deleting and creating anew is no substitute for
// it.
Value delete_label_def() {
  return tool(
      "delete_label",
      "Remove one label from the project's vocabulary, by its `id` from `list_labels`. Tasks already carrying it "
      "KEEP the name: the label stops being offered in the picker and loses its colour, description and "
      "briefing, but does not come off the board. `list_labels` says how many tasks that is; a label on a lot "
      "of them is worth asking about before deleting. When what you want is another name for the same label, "
      "use `upsert_label` with the label's `id` and the new `name`: that renames the definition and moves the "
      "tasks, where deleting leaves them carrying a name nothing defines.",
      {{"id", string_prop("The label to delete.")}}, {"id"});
}

// First half of an exchange with `action_run_status`. The call parks the request and returns an id
// at once, while the user's answer and the run come later, so a successful return doesn't mean
// that the Action ran. The caller has to keep the id, as it is the one argument the status tool
// takes.
Value run_action_def() {
  Value params = typed("object", "Values for the action's `{{name}}` parameters, by name.");
  // In JSON Schema, a schema under `additionalProperties` applies to members not named elsewhere.
  // Parameter names are therefore open, since each Action declares its own, but the values have to
  // be strings: `{"port":"4100"}` fits and `{"port":4100}` doesn't. Without this line the values
  // would have no declared type.
  params.set("additionalProperties", typed("string", ""));
  // `branch` has a use only for an Action whose `mode` is `worktree`. For a `checkout` Action,
  // naming a branch other than the current one is refused, so the user's repository isn't switched
  // under them.
  return tool(
      "run_action",
      "Ask to run one of the project's Actions. It NEVER runs it directly: it parks the ask for the user, who "
      "approves or denies it in the Actions hub, and no auto-accept applies, by design. The call returns a "
      "request id at once; poll `action_run_status` with it to learn the user's answer and, once the Action "
      "runs, how it went. Say in your reply that the user has been asked, and do not treat the Action as done "
      "until the status says so.",
      {{"branch", string_prop("Which branch to run it on, only for an Action that runs in a clean worktree per run, "
                              "whose worktree is cut from this branch. Leave it out for the repository's base branch, "
                              "and for any Action that runs in the repository's real checkout: such an Action runs on "
                              "whatever branch the checkout is on, and naming another branch is refused rather than "
                              "switching the user's repository.")},
       {"name", string_prop("The action to run, by name from `list_actions`.")},
       {"params", std::move(params)}},
      {"name"});
}

// `action_run_status` sits in a table of its own below. A session given this family needs that one
// too, because `run_action` tells the caller to poll it.
constexpr Builder kProjectActionTools[] = {
    {"list_actions", list_actions_def},
    {"upsert_action", upsert_action_def},
    {"delete_action", delete_action_def},
    {"list_labels", list_labels_def},
    {"upsert_label", upsert_label_def},
    {"delete_label", delete_label_def},
    {"run_action", run_action_def},
};
}  // namespace

std::span<const Builder> project_action_tools() { return kProjectActionTools; }

namespace {
// Meant for polling, so "pending" is a normal answer and not a failure. The outcome comes in
// stages: pending, then denied or launched, and after a launch still going, succeeded or failed. A
// caller should go on asking through both waiting stages, as a launch alone doesn't show how the
// run ended.
Value action_run_status_def() {
  return tool(
      "action_run_status",
      "Report what became of a `run_action` ask: still pending with the user, denied, or launched; and, once "
      "launched, whether the run succeeded, failed (with the tail of its output) or is still going.",
      {{"request_id", string_prop("The id `run_action` returned.")}}, {"request_id"});
}

// One row, but still an array, so that its accessor returns the same span type as the other
// families.
constexpr Builder kActionStatusTool[] = {
    {"action_run_status", action_run_status_def},
};
}  // namespace

std::span<const Builder> action_status_tool() { return kActionStatusTool; }

}  // namespace calvorine_machine::mcp::tools
