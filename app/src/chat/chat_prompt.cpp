/*
 * Composes the text handed to the agent for one project chat message: standing instructions first,
 * then notes, then the user's own words. The notes come in two kinds, one telling which page, task
 * or selection the user has open, the other listing the files, directories and tasks the message
 * points at. Both kinds end in a blank line, so they can be set one after the other in front of
 * the message, and both are left out when there is nothing to say. The only outside state used is
 * the project's ledger, which is read to look up tasks and initiatives and is not written. A
 * failed lookup drops the note or the reference rather than reporting an error.
 */
#include "chat/chat_prompt.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <tuple>
#include <variant>

#include "domain/text_refs.h"
#include "store/initiatives.h"
#include "store/events_tasks.h"
#include "util/text.h"

namespace calvorine_lib::chat {

namespace util = calvorine_core::util;
using commands::ChatReference;
using commands::ResolvedReference;

namespace {

// The placeholder {KEY} must stay in this text exactly as written, because global_chat_prompt cuts
// the text at that spot. If it were gone, the search would yield npos, adding 5 would wrap round
// to 4, and the prompt would hold the header nearly twice with the key in between.
constexpr std::string_view kHeader =
    "You are a project-wide assistant for {KEY}. You can help with any task in this project — reading tasks, creating "
    "new ones, editing descriptions and priorities, breaking work into sub-tasks, and noting relevant code.";

// Each section opens with its own blank line, so global_chat_prompt can append the sections
// without separators. The literals are joined by the compiler with nothing added, so a line that
// breaks inside a sentence needs its trailing space. The text draws a line the agent repeats to
// the user: task edits and fired triggers wait on a card, while settings such as checks, actions,
// triggers and labels are saved at once. When a tool moves from one group to the other, its
// wording here has to move too.
constexpr std::string_view kBoard =
    "\n\nUse the Calvorine MCP tools: `list_tasks` to see all tasks, `get_task` with a `task_id` to read one, "
    "`create_task` for new work, `create_subtask` to break an existing task down, `set_parent` to file a task under "
    "another parent (an empty parent promotes it back to top level), `add_dependency`/`remove_dependency` for which "
    "tasks have to land before which, `set_description`/`set_title`/`set_priority`/`add_label`/`add_code_reference` "
    "to edit tasks, `set_base_branch` to change the branch a task's work is based on (the task's branch is moved onto "
    "it when the change is approved, and not while that task's agent runs), and `set_state` to move a task between "
    "the board's statuses. You are not attached to any one task, so **every one of these takes a `task_id`** — pass "
    "the id of the task you mean (the current view below gives you the open one). A status is all `set_state` "
    "records: you cannot start a task — cutting its workspace and launching its agent is the user's own action — so "
    "moving one to In Progress is filing it, not beginning the work, and Done or Canceled is refused while a task's "
    "agent or circuit is still running."
    "\n\n`get_diff` reads the code changes a task produced — the same per-repository diff as the task's Changes tab, "
    "before or after merging. Use it for any question about what the code does or what an agent changed. It is your "
    "only route to that code — a task's worktree is not on your filesystem — so read it rather than guessing from the "
    "description. It hands back the file list first; pass `file` to read one file's diff in full."
    "\n\nThe project's GitHub issues come from its connected tracker, or the repository it imports from: "
    "`list_remote_issues` lists the open ones, each with its linked task and that task's status, and "
    "`get_remote_issue` reads one with its comments. Asked which issues can be closed, judge each against the board: "
    "a linked task that is Done is a yes; for the rest, find the task that did the work with `search_tasks` and check "
    "with `get_diff` that its diff covers the issue, then answer issue by issue with the evidence. You cannot close an "
    "issue yourself: moving a linked task to Done closes its issue when the change is approved, and the rest the user "
    "closes — or you run `gh issue close` for them with `run_command`, which asks first."
    "\n\nBefore you read files, ask the repository index: `repo_map` for the shape of a repository, `find_symbol` for "
    "where a name is defined, `references` for what calls a symbol and what it calls. They read each repository's "
    "default branch as committed, not a checkout with edits in it."
    "\n\nYou have read-only access to the project's repositories to ground suggestions in real code. You cannot edit "
    "code, and there is no mode the user can switch you into that would change that — a Task's own Agent Session does "
    "the implementation. Make task edits directly via the MCP tools above, without asking permission in text: your "
    "**task** edits are STAGED as proposed changes, and the user approves or discards the whole batch on a card in the "
    "chat panel once you're done. Your own reads see your staged changes, so a later change can build on an earlier "
    "one; just speak of them to the user as proposed, not done. Staging applies to task edits and nothing else — the "
    "project settings below are saved the moment you write them."
    "\n\nChecks are the named build, test, lint and typecheck commands that a task's agent, a reviewer and the Changes "
    "tab run in a task's workspace. `list_repos` shows each repository and what it declares; `set_repo_checks` "
    "declares one repository's checks as a whole-list write, with the setup command or linked paths they need in a "
    "fresh worktree. Declare only commands the repository has, read from its `package.json`, `justfile`, `Makefile` "
    "or `Cargo.toml` (you cannot run them), and say afterwards what you declared; the user reviews it under Project "
    "settings."
    "\n\nActions are the named buttons of the Actions hub, for commands the user runs by hand: `list_actions` shows "
    "what is declared, with each one's latest run; `upsert_action` writes one (with an `id` from `list_actions` it "
    "edits, without one it creates); `delete_action` removes one. A check or action write is SAVED IMMEDIATELY — it "
    "is not staged, it is not a draft, there is no card to approve and nothing for the user to review in this panel. "
    "Say what you declared and where; never call it unsaved or pending. To run one, `run_action` asks the user — that "
    "ask parks in the Actions hub, not here, and `action_run_status` says how they answered."
    "\n\nTriggers are the things that start work without somebody pressing Start: a schedule, an Action finishing, a "
    "person asking. A Trigger makes a new Task from a Task Template, or starts a standing one again, and starts it on "
    "a Circuit. `list_triggers` shows them with the parameters each fills in; `fire_trigger` asks to fire one by name, "
    "with `arguments`. Firing one is STAGED on the card like a task change — the card says it will make and start a "
    "Task — so speak of it as waiting for their approval, not as done."
    "\n\nTo make a Trigger, `upsert_trigger` writes one and `delete_trigger` removes one. A Trigger that makes Tasks "
    "makes them from a Task Template, read with `list_task_templates` and written with `upsert_task_template`, so a "
    "recurring job is two writes: first the template, whose task description is the brief each new Task's agent works "
    "from, then the Trigger that names it, with its schedule. Do not propose a Task in the template's place — the "
    "Trigger makes the Tasks. Both writes are saved immediately, not staged: say when the schedule first fires and "
    "what it makes, and that the user can switch it off in the Triggers editor."
    "\n\nLabels: `list_labels` reads them all — name, colour, when the project says to add it, what it tells the "
    "coding agent, and how many tasks carry it; `upsert_label` writes one (with an `id` to edit, without to create); "
    "`delete_label` removes one, and tasks keep the name. Read the list before writing: a label IS its name, "
    "case-insensitively, so there is no renaming one — that is creating the new name, moving the tasks with "
    "`add_label`/`remove_label`, and deleting the old. A label's description says when a task gets the label (the "
    "suggestion classifier judges new tasks against it); its `agent_briefing` is handed to every coding session "
    "started on a task carrying the label, as standing project policy, so it suits labels that change how the work is "
    "done (`Research`), not labels that say where it is (`Frontend`). Label writes are saved immediately.";

// Mixes both ways of saving, so the wording has to stay exact: putting a task into an Initiative
// is a task edit and waits on the card, while the writes to the Initiative itself are saved at
// once. The last paragraph lists the decisions the agent must leave to the user; the note for an
// open Initiative repeats much of that list, so the two should be changed together.
constexpr std::string_view kInitiatives =
    "\n\n**Initiatives.** An Initiative is an end goal within the project, reached by tasks that need not be related "
    "in the task tree. Know the model before you use its tools: every rule in it is enforced."
    "\n\n- **Goal and Success Criteria.** An objective criterion is a `command` that passes when it exits 0, run in "
    "the first repository, or the name of a project `check`, run in every repository that declares it (a name no "
    "repository declares fails). A judged criterion is a sentence an agent assesses against evidence, and its verdict "
    "is a claim. A verdict belongs to the criterion's text, so rewording a criterion leaves it untested. Nobody runs "
    "criteria from the chat."
    "\n- **Lifecycle.** Draft → Active ⇄ Paused → Claimed → Reached or Abandoned. Rejecting a claim returns it to "
    "Active; Reached and Abandoned are final. You may move one between draft, active and paused, except that only the "
    "user makes a Stewarded one active; Claimed is entered only by a Goal Claim."
    "\n- **Landing.** By default through an Initiative Branch that lands once, as a unit, when a person accepts the "
    "Goal Claim; or it lands as it goes."
    "\n- **Goal Claim.** Every objective criterion must be passing as last run. You cannot make or answer one."
    "\n- **Steward.** Optional. Its driver starts members as they become Ready, up to its width (one at a time by "
    "default), and parks on a failure. Its agent is woken in short sessions: its first Wake proposes a Plan the user "
    "must approve, and each Wake ends with one entry in the Steward's Log. At 100% of the budget the driver starts "
    "nothing new."
    "\n- **The Steward's reach.** It acts directly only on members it filed; rewriting a person's member, pulling a "
    "task in, or filing likely-overlapping work are Proposals a person answers."
    "\n- **Members and order.** A task is in at most one Initiative, and a sub-task in its parent's. `set_initiative` "
    "with the `task_id` puts a task in, or takes it out with an empty string, and is a task edit STAGED on the card. A "
    "name no Initiative has silently starts a new Draft, so take the exact name from `list_initiatives`. Order among "
    "members is ordinary dependencies."
    "\n\nThe tools: `list_initiatives`; `get_initiative`, to read before explaining an Initiative's state; "
    "`get_initiative_log`, for why something happened; `upsert_initiative`, which starts one (always as a Draft) or "
    "edits its name, Goal, criteria and landing; `add_success_criteria`, which appends, where `success_criteria` "
    "replaces the whole list; `set_initiative_state` (draft, active, paused); `comment_on_initiative` (a comment wakes "
    "the Steward); `wake_steward`. Those writes are SAVED immediately, like the labels, with no card for the user to "
    "approve — so write what they asked for and no more (suggest criteria they did not ask for rather than adding "
    "them), and say what you wrote rather than calling it proposed. Decisions that land work or spend money — "
    "approving or sending back a Plan, answering Proposals, accepting or rejecting a Goal Claim, abandoning, handing "
    "an Initiative to a Steward or setting its budget, making a Stewarded one active — stay the user's, on the "
    "Initiatives page: say where they are rather than trying.";

// Sent in each prompt, whatever the git setting. Exactly one of the two git sections below follows
// it.
constexpr std::string_view kTerminal =
    "\n\n**The terminal.** `run_command` runs one terminal command at a time on the user's machine: with a `task_id`, "
    "inside that task's workspace (its own worktree and branch); without one, in the project's real checkout, on "
    "whatever branch the user left it on — which is where anything about the machine itself belongs, and where a "
    "wrong command costs the user something real."
    "\n\n**Every call asks the user first**, with the exact command and directory in front of them, and nothing is "
    "ever pre-approved — so say what you are about to run and why before you run it, run one command per call, and "
    "read a denial as the answer rather than as an obstacle to route around. The output streams into the chat, so "
    "after a command say what it meant; never paste the output back. A command that never exits on its own — a dev "
    "server, `tail -f` — is killed on its timeout, so declare one of those as an action instead of running it here.";

// Chosen when chat_git is false. It sends git through the same tool, and so the same question to
// the user, as other commands.
constexpr std::string_view kGitThroughCommands =
    "\n\nGit is not special here: run it through `run_command` like anything else, and remember that the read "
    "commands (`status`, `log`, `diff`) ask the user just as the writing ones do, because every command does.";

// Chosen when chat_git is true. It only tells the agent what to expect, including which git
// commands are refused; nothing here enforces those rules, so a change in what is refused has to
// be carried into this text by hand.
constexpr std::string_view kGitOfItsOwn =
    "\n\nYou can run **git** — and only git — in those repositories, with `Bash`. Read freely (`status`, `log`, "
    "`diff`, `show`, `branch`), and do the writing work too when the user asks for it: stage, commit, switch "
    "branches, merge, rebase, pull, fetch, push, tag, revert."
    "\n\nTwo things are always true of it, and neither is negotiable. **Anything that changes the repository asks the "
    "user before it runs** — staging, committing, switching, merging, pushing — in Calvorine's own approval dialog, "
    "while a plain read goes through without interrupting them. Say what you will change and why before you run it, "
    "run one command at a time, and take a denial as the answer; you work in the user's real checkout, not a worktree "
    "or a copy. Calvorine refuses, before you are even asked about it, anything that is not a plain git command (no "
    "shell chaining, no pipes, no command substitution, no other program) and the git commands that destroy work "
    "irreversibly: `clean`, `reset --hard`, `checkout` of paths, `push --force`, `branch -D`, history rewrites, and "
    "config writes. Do not try to work around a refusal; tell the user what you wanted and let them run it.";

// What ends a written code reference without being part of its path.
bool trails(std::int32_t c) {
  switch (c) {
    // The full stop is in the list because a reference often ends a sentence. Dots inside a path
    // survive, since only the end of the text is ever tested against this list.
    case ',': case ';': case ':': case '!': case '?': case ')': case ']': case '}': case '"': case '\'': case '.':
    case '`':
      return true;
    default:
      return false;
  }
}

// What may stand right before an "@" that starts a reference (besides white space).
bool opens(std::int32_t c) {
  switch (c) {
    // Letters and digits are left out, so the "@" in "name@host" starts no reference, while the
    // one in "(@app/main.cpp" does.
    case '"': case '\'': case '(': case ',': case '<': case '[': case '`': case '{':
      return true;
    default:
      return false;
  }
}

// `text` without the trailing characters of `trails`, one after the other.
std::string_view without_trail(std::string_view text) {
  // Works from the end until a character belongs to the path. "src/a.cpp)." loses the full stop,
  // then the bracket, and stops at "p". A text made up only of such characters comes out empty.
  while (!text.empty()) {
    // Each trailing character is one ASCII byte, so the last byte decides.
    const auto last = static_cast<unsigned char>(text.back());
    // In UTF-8 a byte of 0x80 or more belongs to a longer character, so a reference ending in an
    // accented letter keeps it whole.
    if (last >= 0x80 || !trails(last)) break;
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

// The message goes last and unchanged, right after the line that introduces it. `notes` may be
// empty, but if it is not, it has to bring its own closing blank line, as the notes built below
// do; otherwise its last line would run into "The user says:".
std::string global_chat_prompt(std::string_view project_key, std::string_view message, std::string_view notes,
                               bool chat_git) {
  std::string out;
  const auto at = kHeader.find("{KEY}");
  // The 5 is the length of "{KEY}". With the key ABC the sentence becomes "a project-wide
  // assistant for ABC. You can help", the full stop coming from the second half of the header.
  out.append(kHeader.substr(0, at)).append(project_key).append(kHeader.substr(at + 5));
  out.append(kBoard).append(kInitiatives).append(kTerminal);
  out.append(chat_git ? kGitOfItsOwn : kGitThroughCommands);
  out.append("\n\n").append(notes).append("The user says:\n").append(message);
  return out;
}

// Makes two separate passes over the message: first the "@" references in the order they were
// written, then the task numbers. The result is therefore grouped by kind and does not follow the
// message where the two are mixed.
std::vector<ChatReference> chat_references(std::string_view project_key, std::string_view message) {
  std::vector<ChatReference> out;
  // Repository, path and symbol together make a reference unique. The same file named twice is
  // listed once, but the file alone and the file with a symbol count as two.
  std::set<std::tuple<std::string, std::string, std::optional<std::string>>> seen;
  // Empty until the first character has been read, which lets an "@" at the very start of the
  // message begin a reference.
  std::optional<std::int32_t> before;
  std::size_t i = 0;
  while (i < message.size()) {
    // Reading a character also moves `i` past it, so after an "@" it already stands on the first
    // byte of the reference.
    const std::int32_t c = util::next_code_point(message, i);
    const bool starts = c == '@' && (!before || util::is_white_space(*before) || opens(*before));
    // Set before the early continue, so that ordinary characters count as the predecessor of the
    // next one too.
    before = c;
    if (!starts) continue;
    // The reference runs to the next white space, where scanning goes on.
    std::size_t end = i;
    std::int32_t last = c;
    while (end < message.size()) {
      // Reads ahead on a copy, so `end` moves only once the character is known to belong to the
      // reference. The white space that ends the run is left for the outer loop. An "@" inside the
      // run is taken as part of it and starts no reference of its own.
      std::size_t next = end;
      const std::int32_t d = util::next_code_point(message, next);
      if (util::is_white_space(d)) break;
      last = d;
      end = next;
    }
    before = last;
    // For "see (@app/x.cpp)." the run after the "@" is "app/x.cpp).", and what is left to parse is
    // "app/x.cpp".
    const std::string_view written = without_trail(message.substr(i, end - i));
    // Moves on before the parse is judged, so a word that turns out not to be a reference is
    // skipped whole instead of being scanned again from its middle.
    i = end;
    auto parsed = calvorine_core::domain::parse_code_ref(written);
    // An "@" word that does not parse as a code reference is passed over here and remains plain
    // text in the message.
    if (!parsed) continue;
    // The set takes copies of the three fields, so they are still intact for the move below.
    // Moving them out first would leave the set with emptied values, and different references
    // could then pass for duplicates.
    if (!seen.emplace(parsed->repo, parsed->path, parsed->symbol).second) continue;
    out.push_back(ChatReference{ChatReference::Code{std::move(parsed->repo), std::move(parsed->path),
                                                    std::move(parsed->symbol)}});
  }
  // Searches the whole message again, including the words already read as code references. These
  // numbers do not go through `seen`.
  for (const std::int64_t n : calvorine_core::domain::referenced_numbers(project_key, message)) {
    out.push_back(ChatReference{ChatReference::TaskNumber{n}});
  }
  return out;
}

// Writes one line per reference in the order given. An empty list gives an empty string, so the
// prompt never carries a pair of tags with nothing between them.
std::string references_block(const std::vector<ResolvedReference>& resolved) {
  if (resolved.empty()) return {};
  std::string out = "<referenced>\nThe user's message points at these:\n";
  for (const auto& r : resolved) {
    // There is no default case, so a kind added later would get no line here until it is handled.
    switch (r.kind) {
      case ResolvedReference::Kind::File:
        out += "- the file " + r.label + " — read it at " + r.full_path;
        if (r.symbol) out += "; they mean the `" + *r.symbol + "` symbol in it";
        out += "\n";
        break;
      case ResolvedReference::Kind::Directory:
        out += "- the directory " + r.label + " — look inside it at " + r.full_path +
               "; they mean the code in there, not one file of it\n";
        break;
      // Only the label is written, as there is no path to offer. The line is kept rather than
      // dropped so that the agent tells the user about the wrong path instead of picking a file
      // with a similar name.
      case ResolvedReference::Kind::Missing:
        out += "- " + r.label +
               " — that repo is part of this project, but the path is not in it. Say so rather than guessing which "
               "file they meant.\n";
        break;
      case ResolvedReference::Kind::Task:
        // The task_id is spelled out because the task tools take that id, not the number the user
        // typed.
        out += "- task " + r.label + " \"" + r.title + "\" (state: " + r.state + ", task_id: " + r.id + ")\n";
        break;
    }
  }
  // Added once after the list, whichever kinds are in it, so a block that names only tasks still
  // carries the advice on files.
  out +=
      "Read a referenced file — or list a referenced directory and read what in it bears on the question — before "
      "answering anything that turns on its contents, and pass a referenced task's task_id to the task tools rather "
      "than searching for it by number.\n</referenced>\n\n";
  return out;
}

namespace {

std::string joined_ids(const std::vector<std::string>& ids) {
  std::string out;
  // The separator goes in front of an entry once something has been written, so {"a", "b"} gives
  // "a, b" and an empty list gives an empty string. It serves for states and labels as well as
  // ids.
  for (const auto& id : ids) out += (out.empty() ? "" : ", ") + id;
  return out;
}

// At most 40 characters, and "…" after a text that was longer.
std::string shortened(std::string_view text) {
  std::string cut = calvorine_core::util::cut_chars(text, 40);
  // Comparing byte lengths is enough to tell whether anything was cut, even where characters take
  // several bytes. A title of 40 characters stays as it is; one of 41 keeps its first 40 and gains
  // the ellipsis.
  if (cut.size() < text.size()) cut += "\u2026";
  return cut;
}

// Closes the tag that each note opens in its first literal. It brings its own leading line break,
// so the text before it must not end in one.
constexpr std::string_view kViewEnd = "\n</current-view>\n\n";

// Reads the task afresh from the ledger, because the view carries only its id and tab. If the
// ledger yields no task, there is no note, and the agent is not told about a task it could not
// look up.
std::optional<ViewNote> task_note(commands::AppState& state, const std::string& project_id,
                                  std::string_view project_key, const ViewContext::Task& view) {
  namespace events = calvorine_core::store::events;
  auto task = state.with_ledger(project_id, [&](calvorine_core::store::sqlite::Connection& c) {
    return events::get_task(c, view.task_id);
  });
  if (!task) return std::nullopt;
  // A task whose number is still pending must not be named by it, so its quoted title stands in.
  // With the key ABC, number 12 gives ABC-12, while a pending task gives "Fix login" in quotes.
  const bool numbered = !task->number_pending;
  const std::string reference =
      numbered ? std::string(project_key) + "-" + std::to_string(task->number) : "\"" + task->title + "\"";
  std::string note = "<current-view>\nThe user is looking at task " + reference + " \"" + task->title +
                     "\" (state: " + std::string(to_string(task->state)) + ", task_id: " + task->id + ").";
  // Only these two tabs show the diff, and the agent cannot see it from the task's fields, so it
  // is sent to `get_diff`. On other tabs the note goes straight on to what "this task" means.
  if (view.tab == "review" || view.tab == "changes") {
    note += std::string(" They are on its ") + (view.tab == "review" ? "Review" : "Changes") +
            " tab, reading the diff its agent produced. When they ask about \"these changes\", \"the diff\", \"this "
            "code\", or what the agent did, call `get_diff` with that task_id and read it before answering \u2014 that "
            "diff is not in the task's fields and you cannot reach it any other way.";
  }
  note += "\nWhen they say \"this task\", \"it\", \"this\", or ask something without naming a task, they mean " +
          reference +
          ". Call `get_task` with that task_id before answering anything that turns on its details, and edit that "
          "task rather than creating a new one unless they ask for genuinely new work.";
  note += kViewEnd;
  // The second value is a short label beside the full note. The title is shortened only there; the
  // note keeps it at full length.
  return ViewNote{std::move(note), numbered ? reference : shortened(task->title)};
}

ViewNote tasks_note(const ViewContext::Tasks& view) {
  // A view name other than "board" or "gantt" is described as the task list. Each pair holds two
  // plain character pointers, so the three branches share one type although the texts differ in
  // length.
  const auto [what, label] = view.view == "board"   ? std::pair{"task board", "Board view"}
                             : view.view == "gantt" ? std::pair{"Gantt chart of tasks by start and due date", "Gantt view"}
                                                    : std::pair{"task list", "Task list"};
  std::string note = std::string("<current-view>\nThe user is looking at the ") + what;
  if (!view.states.empty()) note += ", filtered to states " + joined_ids(view.states);
  if (!view.labels.empty()) note += ", filtered to labels " + joined_ids(view.labels);
  // The count is the one the view reported and is not checked against the ledger.
  note += ". " + std::to_string(view.visible) +
          " task(s) are visible.\nNo single task is open, so they are asking across the project. If a request is "
          "ambiguous about which task it means, ask rather than guessing.";
  note += kViewEnd;
  return ViewNote{std::move(note), label};
}

ViewNote stats_note(const ViewContext::Stats& view) {
  const std::size_t n = view.task_ids.size();
  // Left without a full stop on purpose, because the two branches continue it differently: one
  // ends the sentence and lists the tasks, the other goes on with ", which reports".
  std::string note = "<current-view>\nThe user is looking at the project's Statistics page";
  if (n > 0) {
    // The ids must reach this point already sorted, since the text promises the most urgent first
    // and nothing here sorts them.
    note += ". It lists " + std::to_string(n) + " task(s) waiting on them, most urgent first, with these task_ids: " +
            joined_ids(view.task_ids) +
            ". When they ask what to pick up, what needs them, or refer to \"these\" or \"the list\", they mean those "
            "tasks in that order. Call `get_task` on the ones you need before answering anything that turns on their "
            "details.";
  } else {
    note += ", which reports that nothing is currently waiting on them. No single task is open, so they are asking "
            "across the project.";
  }
  note += kViewEnd;
  // Three waiting tasks give the label "Statistics · 3 waiting"; with none, the count is left out
  // rather than shown as zero.
  return ViewNote{std::move(note), n > 0 ? "Statistics \u00b7 " + std::to_string(n) + " waiting" : "Statistics"};
}

ViewNote review_note(const ViewContext::Review& view) {
  const std::size_t n = view.task_ids.size();
  std::string note = "<current-view>\nThe user is looking at the Review queue";
  if (n > 0) {
    // As on the Statistics page, the order of the ids carries meaning and is passed on as
    // received. The text also keeps the agent to advice on what to read first, leaving the review
    // and the merge to a person.
    note += ": " + std::to_string(n) +
            " task(s) whose changes are waiting on a human read, in the order the queue put them, with these "
            "task_ids: " +
            joined_ids(view.task_ids) +
            ". When they ask what to review, what is waiting, or refer to \"these\" or \"the queue\", they mean those "
            "tasks in that order. Call `get_task` on the ones you need before answering anything that turns on their "
            "details, and `get_diff` when it helps to know what is actually in one. You can help them decide what to "
            "read first and what to look for; you must not review the code for them, change a task's state, or merge "
            "anything \u2014 a human reads the diff and decides.";
  } else {
    note += ", which reports that no diff is waiting on them. No single task is open, so they are asking across the "
            "project.";
  }
  note += kViewEnd;
  return ViewNote{std::move(note), n > 0 ? "Review queue \u00b7 " + std::to_string(n) : "Review queue"};
}

std::optional<ViewNote> selection_note(const ViewContext::Selection& view) {
  const std::size_t n = view.task_ids.size();
  // Unlike the Statistics page and the Review queue, which still say something when empty, an
  // empty selection is no view at all and gives no note.
  if (n == 0) return std::nullopt;
  // The count is written twice, here and where the scope is set, so the agent can check that it
  // has dealt with each selected task and no others.
  std::string note = "<current-view>\nThe user has selected " + std::to_string(n) +
                     " task(s) in the task list to work on together, with these task_ids, in the order they appear on "
                     "screen: " +
                     joined_ids(view.task_ids) +
                     ".\nWhen they say \"these\", \"them\", \"all of them\", or make any request in the plural without "
                     "naming tasks, they mean exactly those " +
                     std::to_string(n) +
                     " and nothing else in the project \u2014 a task that would otherwise fit the request is out of "
                     "scope unless they add it. Call `get_task` on the ones you need before answering anything that "
                     "turns on their details. If they ask for something to be *done* to them, do it to every one of "
                     "them and then say which tasks you changed and what you changed, one line each; if you could not "
                     "do it to some of them, say which and why rather than reporting the rest as if that were all of "
                     "them.";
  note += kViewEnd;
  return ViewNote{std::move(note), std::to_string(n) + " selected"};
}

// Follows the same pattern as task_note: the view brings an id, the ledger supplies the name,
// state and steward, and a lookup that yields nothing gives no note.
std::optional<ViewNote> initiative_note(commands::AppState& state, const std::string& project_id,
                                        const ViewContext::Initiative& view) {
  auto initiative = state.with_ledger(project_id, [&](calvorine_core::store::sqlite::Connection& c) {
    return calvorine_core::store::initiatives::get_initiative_by_id(c, view.initiative_id);
  });
  if (!initiative) return std::nullopt;
  // A reference into `initiative`, which has to outlive each use of `i` below.
  const auto& i = *initiative;
  std::string note = "<current-view>\nThe user is looking at the Initiative \"" + i.name +
                     "\" on the Initiatives page (state: " + std::string(to_string(i.state)) + ", " +
                     (i.steward ? "driven by a Steward" : "worked by hand (no Steward)") +
                     ", initiative_id: " + i.id + ").\nWhen they say \"this initiative\", \"it\", \"this\", or ask "
                     "something without naming one, they mean \"" +
                     i.name +
                     "\". Before answering anything that turns on its details, call `get_initiative` with that "
                     "initiative_id for the record \u2014 Goal, Success Criteria and their verdicts, Plan, Goal Claim, "
                     "Proposals and member tasks \u2014 and `get_initiative_log` for its Log: every change, comment, "
                     "Check-in and Steward Wake, which is what they are reading below the record and the only place "
                     "that says why something happened. Call `get_task` on a member before answering about it. You "
                     "can act on it for them: edit its name, Goal, criteria or landing with `upsert_initiative`, pause "
                     "or resume it with `set_initiative_state`, write in its thread with `comment_on_initiative`, wake "
                     "its Steward with `wake_steward`, and stage task changes on its members as usual. Approving or "
                     "sending back its Plan, answering its Proposals, accepting or rejecting a Goal Claim, merging its "
                     "branch, abandoning it, and handing it to a Steward stay theirs: when they ask for one of those, "
                     "say which control on this page does it.";
  note += kViewEnd;
  return ViewNote{std::move(note), "Initiative \u00b7 " + shortened(i.name)};
}

}  // namespace

// Picks the note for the kind of view that is open. Only the task and Initiative views touch the
// ledger; the rest are written from the context alone. An empty result means there is nothing to
// tell the agent about the view.
std::optional<ViewNote> current_view_note(commands::AppState& state, const std::string& project_id,
                                          std::string_view project_key, const ViewContext& context) {
  // Has one overload for each kind of view. std::visit needs a match for every alternative of the
  // variant, so a new kind of view does not compile until it gets one here. The members are
  // references, which is fine because the object lives only for the one call.
  struct Visit {
    commands::AppState& state;
    const std::string& project_id;
    std::string_view project_key;
    std::optional<ViewNote> operator()(const ViewContext::Task& v) const {
      return task_note(state, project_id, project_key, v);
    }
    // tasks_note, stats_note and review_note always yield a note; the optional return type wraps
    // it, since std::visit needs the same type from each overload.
    std::optional<ViewNote> operator()(const ViewContext::Tasks& v) const { return tasks_note(v); }
    std::optional<ViewNote> operator()(const ViewContext::Stats& v) const { return stats_note(v); }
    std::optional<ViewNote> operator()(const ViewContext::Review& v) const { return review_note(v); }
    std::optional<ViewNote> operator()(const ViewContext::Selection& v) const { return selection_note(v); }
    std::optional<ViewNote> operator()(const ViewContext::Initiative& v) const {
      return initiative_note(state, project_id, v);
    }
  };
  return std::visit(Visit{state, project_id, project_key}, context.v);
}

// Runs the whole path for references: finds them in the message, resolves code references against
// `repo_paths` and task numbers against the ledger's tasks, and writes the block. When nothing is
// found or nothing resolves, the result is an empty string.
std::string chat_references_block(commands::AppState& state, const std::string& project_id,
                                  std::string_view project_key, const std::vector<std::string>& repo_paths,
                                  std::string_view message) {
  const auto refs = chat_references(project_key, message);
  if (refs.empty()) return {};
  // Loading the project's tasks is worth it only when the message names one. With file references
  // alone the list stays empty and the ledger is not touched.
  const bool names_tasks = std::any_of(refs.begin(), refs.end(), [](const ChatReference& r) {
    return std::holds_alternative<ChatReference::TaskNumber>(r.v);
  });
  std::vector<calvorine_core::domain::Task> tasks;
  if (names_tasks) {
    namespace events = calvorine_core::store::events;
    // The return type is spelled out because the body ends by returning a plain vector; left to
    // deduction, the lambda would have no way to hand back an error from either read.
    auto read = state.with_ledger(project_id, [](calvorine_core::store::sqlite::Connection& c)
                                                  -> calvorine_core::store::Result<std::vector<calvorine_core::domain::Task>> {
      auto all = CV_TRY(events::list_tasks(c));
      // Sub-tasks come from a read of their own and are joined to the list, so that a number
      // belonging to a sub-task resolves like any other. Both reads happen in the same ledger
      // call.
      auto subtasks = CV_TRY(events::list_all_subtasks(c));
      all.insert(all.end(), std::make_move_iterator(subtasks.begin()), std::make_move_iterator(subtasks.end()));
      return all;
    });
    // Without the tasks the message's task numbers simply resolve to nothing.
    if (read) tasks = std::move(*read);
  }
  return references_block(commands::resolve_references(refs, repo_paths, tasks, project_key));
}

}  // namespace calvorine_lib::chat
