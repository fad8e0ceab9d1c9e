/*
 * Builds the definitions (name, instructions and parameter schema) of the tools for filing a Case,
 * answering findings, reviewing Changes and querying the code index. Small helpers supply the
 * parameters that several tools share, so their wording and allowed values stay alike. The review
 * and index tools are each listed in a constant table of name and builder; callers can take the
 * table itself or have the whole list built from it in table order. No state is kept and no tool
 * call is carried out here: each function returns a fresh JSON value.
 */
#include "mcp/neighbour_tools.h"

#include "mcp/tool_schema.h"

namespace calvorine_machine::mcp {

using calvorine_core::json::Array;
using calvorine_core::json::Value;
using tools::integer_prop;
using tools::string_prop;
using tools::tool;


namespace {

// The flat form of one evidence row, shared by `submit_case` (described) and `answer_finding` (bare).
Value evidence_item(bool described) {
  // Passes a text through or drops it, so both callers get the same members, types and required
  // list and differ only in prose. A member added below therefore reaches `submit_case` and
  // `answer_finding` together.
  auto d = [&](std::string_view text) { return described ? text : std::string_view(); };
  // Only `claim` and `kind` are required, because the other members depend on the kind: a `test`
  // row uses `path` and `name`, a `code` row `path`, `start_line` and `note`, a `ran` row
  // `command` and `outcome`. That link is told in the descriptions, not in the required list.
  return tools::object_prop(
      "",
      {{"claim", string_prop(d("What is true of the change, in one short sentence a reviewer can check by reading the "
                               "lines you point at: behaviour, not a description of the code (\"A stale token is "
                               "refused\", not \"Added a check in auth.rs\")."))},
       {"command", string_prop(d("For `ran`: the command."))},
       {"end_line", integer_prop(d("Last line, inclusive. Defaults to `start_line`."))},
       {"kind", tools::string_enum(d("`test`: a test that shows it (path, and the lines or name). `code`: a range of "
                                     "code, with a note. `ran`: a command you ran and its outcome. `none`: nothing "
                                     "to point at."),
                                   {"test", "code", "ran", "none"})},
       {"name", string_prop(d("For `test`: the test's name."))},
       {"note", string_prop(d("For `code`: what to see in those lines."))},
       {"outcome", string_prop(d("For `ran`: what it showed."))},
       {"path", string_prop(d("For `test` and `code`: the file, relative to the repo root."))},
       {"repo", string_prop(d("The workspace repo the path is in. Only needed when the workspace has more than one "
                              "repo with that path."))},
       {"start_line", integer_prop(d("First line (1-based). Required for `code`."))}},
      {"claim", "kind"});
}

}  // namespace

// No required list is given: a later filing may pass only what changed, and what it leaves out
// carries over from the last revision. Marking `need` or `approach` as required would force the
// agent to repeat them each time. Figures such as 240 characters for `tldr` and 10 MB per
// screenshot are text for the agent; the schema itself carries no such limit. Evidence rows use
// the described form of evidence_item.
Value case_::tool_schema() {
  return tool(
      "submit_case",
      "File your Case: your argument for the changes on your branch, which the reviewer reads before the code. It is "
      "required before `update_status('in_review')` — a task you worked does not go to review without a Case for its "
      "current branch tip. Commit first: every Evidence path and line range is checked against your branch tip, and a "
      "pointer to a file or lines that are not there is refused with a message naming it. Lead with `tldr`: the whole "
      "Case in one or two sentences, which is what the reviewer reads first and often all they read before opening "
      "the code. Then say why the work was needed (tied to the task's brief), what you did and the alternatives you "
      "rejected and why, what else it touches (risks, behaviour that changed), and the Evidence: each claim pinned to "
      "a test, a range of code, or a command you ran. A claim with nothing to point at is kind `none` — say so rather "
      "than dressing it up. If you commit again after filing, call this again before `update_status`. The Case "
      "always argues for the whole branch — everything the task changes, from its brief — never just your latest "
      "round: after fixing review findings, a rebase or a follow-up, keep `need` and `approach` about the task as a "
      "whole and pass only the fields your new commits change (usually `evidence`, sometimes `implications`); "
      "everything you leave out carries over from your last revision. What a round of fixes did belongs in your Fix "
      "Report (`answer_finding`), not in the Case. Earlier revisions stay readable. When the change is something a "
      "person can see — a component, a page, a layout, a chart — attach `screenshots` of it (from Storybook, a "
      "browser, the running app) so the reviewer sees what you built before reading the code; skip them when there "
      "is nothing visual to show. `need`, `approach` and `implications` are markdown, and a ```mermaid fenced block "
      "in any of them is drawn as a diagram on the review page: use one when a flow, a state machine, or how the "
      "pieces now connect reads faster as a picture than as prose (a sequence diagram of a new request path, a "
      "flowchart of a decision); leave it out when prose says it as well.",
      {{"approach",
        string_prop("What the whole branch does, and why this way — not only your latest commits. Open with one "
                    "sentence that says it whole (the review folds the rest behind it), then a short list, one item "
                    "per unit of work, each naming the file or definition it is in; not paragraphs. Leave it out on a "
                    "later filing to carry it over; if fixes changed the approach, rewrite it to describe the whole "
                    "of it. Markdown; a ```mermaid block is drawn as a diagram.")},
       {"evidence",
        tools::array_of(evidence_item(true),
                        "The claims a reviewer should check, each pinned to what bears it out. Few and strong: the "
                        "three to six claims the change stands or falls on, the most important first, not one per file "
                        "you touched. The review sorts them into tests, code and commands and quotes the lines under "
                        "each claim, so point at the few lines that show it (a test's body, the branch that decides), "
                        "not a whole file. Prefer a test that would fail if the claim stopped being true. Paths are "
                        "relative to the repo root.")},
       {"implications",
        string_prop("What else this touches: risks, behaviour that changed, follow-ups it leaves. Open with the one "
                    "that matters most in a sentence (the review folds the rest behind it), then one list item each. "
                    "Say \"none\" if there are none.")},
       {"need",
        string_prop("Why this was needed, tied to the task's brief. Markdown. Open with one sentence that says it "
                    "whole: the review shows that sentence and folds the rest until the reader opens it. About the "
                    "whole task, not your latest round of fixes; leave it out on a later filing to carry it over.")},
       {"rejected",
        tools::array_of(tools::object_prop("", {{"alternative", string_prop("")}, {"why", string_prop("Why you rejected it.")}},
                                           {"alternative", "why"}),
                        "Alternatives you considered and did not take.")},
       {"screenshots",
        tools::array_of(
            tools::object_prop(
                "",
                {{"caption", string_prop("What it shows, in a sentence: which component or page, in which state.")},
                 {"path", string_prop("The image file: absolute, or relative to the repo root.")}},
                {"path"}),
            "Optional: images of what the change looks like — a Storybook story of the component you touched, the "
            "page in a browser, a before and after. Each file is copied onto the task as an attachment, so it does not "
            "have to be committed, but it must lie inside this task's workspace. PNG, JPEG, GIF or WebP, up to "
            "10 MB each. Worth taking whenever the change is visible; never needed when it is not. Pass `[]` to drop "
            "the ones a previous revision had.")},
       {"tldr",
        string_prop("The whole Case in one or two plain sentences, at most 240 characters: what changed and the one "
                    "thing the reviewer most needs to know about it (the decision you made, the behaviour that is "
                    "different, the risk). It is set large at the top of the review and is all a reviewer reads in "
                    "the first ten seconds, so write it for somebody who has not seen the task: no headings, no "
                    "lists, no \"this PR\". Leave it out on a later filing to carry it over.")}});
}

// `kind` decides which of the other members matter: `changed` goes with `summary` and `evidence`,
// `answered` with `text` and perhaps `evidence`, `pushed_back` with `why`. Since each of them fits
// some kinds and not others, only `comment_id` and `kind` can be required. The evidence rows carry
// no text of their own and refer to `submit_case` for their meaning, so the two tools are best
// kept in step.
Value fix_report::tool_schema() {
  return tool(
      "answer_finding",
      "Answer ONE review finding you were handed: your Fix Report, which the reviewer reads beside their findings "
      "before anything else. Every finding handed to you needs an answer before `update_status('in_review')` is "
      "accepted; `get_task` lists them under `handoffs` (each with its `commentId`), and which are answered. Answer "
      "with `kind`: `changed` — you changed the code; say what in `summary` and pin `evidence` to the new diff "
      "(commit first: paths and lines are checked against your branch tip). `answered` — the finding is a Question, "
      "or needed only words; put the answer in `text` (with `evidence` if something bears it out). `pushed_back` — "
      "you think the finding is wrong; say why in `why` rather than making a change you do not believe in. A "
      "Question asks for words: answer it `answered` (or `pushed_back`), never by changing code. Answering again "
      "replaces your earlier answer. A `changed` or `answered` answer marks the finding resolved; `pushed_back` "
      "leaves it open for the reviewer to settle. The reviewer can reopen a resolved finding with a reply.",
      {{"comment_id", string_prop("The finding's `commentId`, as `get_task` lists it under `handoffs`.")},
       {"evidence",
        tools::array_of(evidence_item(false),
                        "For `changed` and `answered`: what bears the answer out, each pinned to a test, a range of "
                        "code on your committed branch, or a command you ran — the same shape as `submit_case`'s "
                        "evidence.")},
       {"kind", tools::string_enum("", {"changed", "answered", "pushed_back"})},
       {"summary", string_prop("For `changed`: what you did about it, in a sentence or two.")},
       {"text", string_prop("For `answered`: the answer.")},
       {"why", string_prop("For `pushed_back`: why you think the finding is wrong.")}},
      {"comment_id", "kind"});
}

namespace {

// The texts several review tools share word for word.
constexpr std::string_view kCaseTaskText =
    "The task whose Case it is: the Changes' own task, or one of its Slices' tasks (ids or `VOQ-42` are both accepted; "
    "`get_review_context` lists them). Omit it on a single task's Changes.";
// Shared by add_evidence, record_tour and draw_overlay. The index tools use repo_prop instead,
// because their `repo` picks what to read and does not qualify a path.
constexpr std::string_view kRepoText = "The repo the path is in, when the Changes span several.";
// For tour stops and overlay anchors, which always have a path. add_evidence words its own, since
// there the path applies to `test` and `code` only.
constexpr std::string_view kPathText = "The file, relative to the repo root.";
// Says nothing of a default, unlike the `end_line` of evidence_item, which falls back to
// `start_line`.
constexpr std::string_view kEndLineText = "Last line, inclusive.";
// For the two tools that record a check, check_evidence and check_answer. The `note` of an
// evidence row, a tour stop or an overlay anchor means something else and has its own text.
constexpr std::string_view kNoteText = "One or two sentences: what you read or ran, and what came of it.";

// Used by the four tools that work on one Case: get_slice, get_slice_transcript, check_evidence
// and add_evidence. None of them lists it as required, in keeping with the text, which lets the
// agent omit it on a single task's Changes.
Value case_task_prop() { return string_prop(kCaseTaskText); }
// The one list of Probe names, shared by verify_probe and draw_overlay, so a name added here is
// offered by both. Only the description differs between them.
Value probe_enum(std::string_view description) {
  return tools::string_enum(description, {"forgotten", "breaks", "asked", "arch"});
}
// Declared ahead because check_evidence_def and verify_probe_def use it before its definition
// further down.
Value verdict_prop();

// Takes no parameters, so the agent cannot choose which Changes or which reader it asks about. Its
// answer is where the agent finds the task ids that the `task_id` parameters of the other review
// tools expect.
Value get_review_context_def() {
  return tool("get_review_context",
              "Read what you are reviewing and what the reader is looking at right now: the Changes (their task or "
              "Initiative, each repo's branch, base and the tip your worktree is at), the Slices merged into them "
              "(one per task, with the task's id and number), and the reader's current Scope, file, selected lines "
              "and active Case claim. Each message the reader types is already prefixed with where they were "
              "looking; call this when you need it again, or when the reader says \"this\" and you are not sure what "
              "they mean.",
              {});
}

Value get_scope_diff_def() {
  return tool("get_scope_diff",
              "Read the diff of one Scope of the Changes, as the reader's Review page shows it. `whole`: what will "
              "land \u2014 the collecting branch against where it left its base. `task`: one Slice \u2014 that task's "
              "merge commit against its first parent (pass `slice_task_id`). `commit`: one commit (pass `commit`). "
              "Defaults to the Scope the reader is in. Pass `path` to read one file's diff in full; a large diff is "
              "cut, and says where.",
              {{"scope", tools::string_enum("Which reading. Defaults to the reader's current Scope (Since review reads "
                                            "as Whole).",
                                            {"whole", "task", "commit"})},
               {"repo", string_prop("Which repo, when the Changes span several. Defaults to the reader's, else every "
                                    "repo.")},
               {"slice_task_id", string_prop("For `task`: the Slice's task. Defaults to the Slice the reader is on.")},
               {"commit", string_prop("For `commit`: the commit sha.")},
               {"path", string_prop("One file, relative to the repo root.")}});
}

// The Evidence index it reports is what check_evidence takes as `evidence_index`, so both must go
// on counting from 0. Line numbers in these tools count from 1: the first row of a Case is 0, the
// first line of a file is 1.
Value get_slice_def() {
  return tool("get_slice",
              "Read one Slice's task in full: its title and description (the brief), its current Plan, and its current "
              "Case \u2014 the Need, the Approach and what it rejected, the Implications, and each Evidence row by its "
              "0-based index with how it was last checked. This is where \"why was this needed, and why this way\" is "
              "answered task by task.",
              {{"task_id", case_task_prop()}});
}

// The default of 40 is stated in the text only; integer_prop receives nothing but a description,
// so changing the number here changes what the agent is told and not how many messages are read.
Value get_slice_transcript_def() {
  return tool("get_slice_transcript",
              "Read the end of the coding agent's conversation on one Slice's task: what it was told, what it said and "
              "concluded, most recent last. For when the Case and the Plan do not say why something was done.",
              {{"task_id", case_task_prop()},
               {"max_messages", integer_prop("How many of the last messages to read. Default 40.")}});
}

// `note` is required for each verdict, `holds` included, so that the reader can see what the check
// rested on. A row index means something only within one revision of the Case: row 2 may be
// another claim after a new filing. `case_revision` lets the agent pin the revision it read;
// without it the current one is taken.
Value check_evidence_def() {
  return tool("check_evidence",
              "Record what checking ONE piece of a Case's Evidence found: `holds` (you read or ran what it points at "
              "and it bears the claim out), `does_not_hold` (it does not \u2014 say why), or `could_not_check` (you could "
              "not run or read it \u2014 say what stopped you). Call once per Evidence row, by its 0-based index in "
              "`get_slice`. The verdict is drawn on that row of the Case on the reader's page, labelled as the Review "
              "Session's. Checking a row again replaces your earlier verdict.",
              {{"task_id", case_task_prop()},
               {"evidence_index", integer_prop("The 0-based row of the Case's Evidence.")},
               {"verdict", verdict_prop()},
               {"note", string_prop(kNoteText)},
               {"case_revision", string_prop("The Case revision id you read. Defaults to the current one.")}},
              {"evidence_index", "verdict", "note"});
}

// Written out instead of reusing evidence_item, because the row lies flat beside `task_id` and
// `case_revision` and its kinds are narrower. `none` is left out: Evidence that was found has to
// point at something. As in evidence_item, only `claim` and `kind` are required, and the kind
// tells which of the remaining members are to be filled.
Value add_evidence_def() {
  return tool(
      "add_evidence",
      "Add Evidence you FOUND for a claim of a Case: an existing test, a range of code, or something you ran and its "
      "outcome. Use it for a claim the author left with nothing to point at, or with a pointer that does not bear it "
      "out. It is appended to the Case marked as found by the Review Session \u2014 never as the author's. Paths and "
      "lines are checked against your worktree, which is at the collecting branch tip; point at lines that are there.",
      {{"task_id", case_task_prop()},
       {"claim", string_prop("The claim this supports, in one sentence \u2014 usually the claim as the Case words it.")},
       {"kind", tools::string_enum("`test`: a test that shows it. `code`: a range of code, with a note. `ran`: a "
                                   "command you ran and its outcome.",
                                   {"test", "code", "ran"})},
       {"repo", string_prop(kRepoText)},
       {"path", string_prop("For `test` and `code`: the file, relative to the repo root.")},
       {"start_line", integer_prop("First line (1-based). Required for `code`.")},
       {"end_line", integer_prop(kEndLineText)},
       {"name", string_prop("For `test`: the test's name.")},
       {"note", string_prop("For `code`: what to see in those lines.")},
       {"command", string_prop("For `ran`: the command.")},
       {"outcome", string_prop("For `ran`: what it showed.")},
       {"case_revision", string_prop("The Case revision id. Defaults to the current one.")}},
      {"claim", "kind"});
}

// Takes no parameters, as it reads the latest report on the Changes at hand. The `commentId` it
// gives for each finding is the key that check_answer expects, so the review of a report starts
// here and then makes one check_answer call per answer.
Value get_fix_report_def() {
  return tool("get_fix_report",
              "Read the latest Fix Report on these Changes: every finding the reviewer handed back with Send to "
              "Agent, as it was handed (its `commentId`, kind, where it is and what it said), beside the coding "
              "agent's answer to it \u2014 Changed (what it did, with Evidence), Answered (words) or Pushed back (why the "
              "finding is wrong) \u2014 how each answer was last checked, and any the reviewer reopened. Read the code at "
              "the tip in your worktree to see whether each answer holds.",
              {});
}

Value record_tour_def() {
  // The schema of one stop, built first and then moved into the array below. `end_line` and `repo`
  // may be left out; a stop such as path "src/a.cpp", start_line 10 and a note is complete. `note`
  // is required because a range alone would not tell the reader why to stop there.
  Value stop = tools::object_prop(
      "",
      {{"repo", string_prop(kRepoText)},
       {"path", string_prop(kPathText)},
       {"start_line", integer_prop("First line (1-based).")},
       {"end_line", integer_prop(kEndLineText)},
       {"note", string_prop("One or two sentences: why this stop is worth the reader's time, and what to check "
                            "there.")}},
      {"path", "start_line", "note"});
  // The order of the array is the reading order, so stops carry no number of their own and
  // whatever handles them has to keep the order. A new recording takes the place of the old one on
  // the page, so the agent sends the full path each time and not just added stops.
  return tool("record_tour",
              "Record a Tour of these Changes (Record a Tour): an ORDERED reading path, from the Case's Evidence "
              "outward, through the substantive code \u2014 each stop a range of code and a short note on why it matters "
              "and what to look for. It is saved on the Changes, shown on the reader's page as your reading (never the "
              "author's), and can be shared. Ranges are checked against your worktree at the collecting branch tip; "
              "point at lines that are there. Recording again replaces the Tour as the one the page shows.",
              {{"stops", tools::array_of(std::move(stop),
                                         "The stops, in reading order. Start where the Case's Evidence points, then "
                                         "follow the code outward: callers, callees, what depends on it. Skip the "
                                         "mechanical (renames, generated files, lockfiles).")}},
              {"stops"});
}

Value verify_probe_def() {
  // One verdict on one numbered place. All three members are required: `n` ties the entry to the
  // map, and a verdict without `why` would leave the reader nothing to judge it by.
  Value place = tools::object_prop(
      "",
      {{"n", integer_prop("The place's number on the map.")},
       {"verdict", verdict_prop()},
       {"why", string_prop("One sentence: what you read or ran, and what it showed.")}},
      {"n", "verdict", "why"});
  // `places` is to cover the Probe in full: with 12 numbered places it holds 12 entries, and the
  // summary "4 of 12 hold" counts those with the verdict `holds`. The schema does not know how
  // many places a Probe has, so this rule stands in the text. `probe` is required here, whereas
  // draw_overlay leaves it optional.
  return tool(
      "verify_probe",
      "Record a Verify of the Probe the reader asked you to verify (Verify): for EVERY place its Overlay numbers, "
      "whether what the Probe says of it holds \u2014 `holds` (you read the code, or ran what bears on it, and it is as "
      "the Probe says: really untested, really a partner that should have changed, really not in the Case, really a "
      "new dependency), `does_not_hold` (it is not \u2014 the Probe's index reading was wrong or does not matter here), "
      "or `could_not_check` (say what stopped you) \u2014 each with ONE sentence of why. `get_review_context` lists the "
      "Probe and its places by number. It is recorded as your reading, keyed to the tips you read: places that do "
      "not hold settle back on the reader's map, and places that hold are ringed. Verifying again replaces it.",
      {{"probe", probe_enum("Which Probe.")},
       {"places", tools::array_of(std::move(place), "One entry per numbered place, every one of them.")},
       {"summary", string_prop("One line the Probe's card leads with, like \"4 of 12 hold: the Rust command and the "
                               "three components are really untested.\"")}},
      {"probe", "places", "summary"});
}

Value draw_overlay_def() {
  // Only `path` is required: without `start_line` the anchor means the whole file, and without
  // `role` it is a `place`. `ghost` is numbered like a `place`, while `context` takes no number.
  Value anchor = tools::object_prop(
      "",
      {{"repo", string_prop(kRepoText)},
       {"path", string_prop(kPathText)},
       {"start_line", integer_prop("First line (1-based) of the definition or range; omit for the whole file.")},
       {"end_line", integer_prop(kEndLineText)},
       {"role", tools::string_enum("`place` (default): numbered, an answer. `ghost`: numbered and dashed \u2014 it "
                                   "should have changed and did not. `context`: lit, not numbered.",
                                   {"place", "ghost", "context"})},
       {"note", string_prop("A few words on why it is here.")}},
      {"path"});
  // The cap of 7 applies to numbered anchors, `place` and `ghost` together: five places and two
  // ghosts use it up, and `context` anchors may still be added. The most important come first
  // because the order of the array carries that meaning. `probe` is optional, since the reader's
  // question need not concern one.
  return tool(
      "draw_overlay",
      "Answer the reader by drawing an Overlay on their Code Map: the places that answer what they asked, each lit "
      "and numbered on the map, with a one-line caption saying what you found. Use it when the answer is WHERE "
      "something is \u2014 the callers that matter, the code that should have changed, where to look first \u2014 rather "
      "than describing places in prose. Every anchor is checked against your worktree at the tip, as a Tour stop is: "
      "point at files and lines that are there. It is shown as your reading, never as the index's; the lines between "
      "places stay the index's to draw. Drawing again replaces your Overlay.",
      {{"caption", string_prop("One line: what the Overlay shows.")},
       {"probe", probe_enum("The Probe this answers a question about, if it does.")},
       {"anchors", tools::array_of(std::move(anchor), "The places, most important first. At most 7 are numbered; "
                                                      "`context` places are lit but not numbered.")}},
      {"caption", "anchors"});
}

// A verdict's schema carries no description of its own: the tool's description says what each word means.
Value verdict_prop() {
  // The one list of verdict words, used by check_evidence, verify_probe and check_answer. A word
  // added here is accepted by all three, so each of their descriptions then has to explain it.
  Array words;
  for (const char* w : {"holds", "does_not_hold", "could_not_check"}) words.emplace_back(w);
  // Put together by hand because string_enum takes a description. The result is an object with
  // "type" set to "string" and "enum" set to the three words, in the order of the loop.
  return Value::object({{"type", Value("string")}, {"enum", Value(std::move(words))}});
}

// Identifies the answer by the finding's `commentId`, where check_evidence uses a row index, so no
// revision is needed to make the key clear. All three members are required, as none has a default.
// A verdict here is only a reading: `does_not_hold` leaves the finding in the state it was in.
Value check_answer_def() {
  return tool("check_answer",
              "Record what checking ONE answer of the Fix Report found (Check the Fix Report): `holds` (you read the "
              "code, or ran what it points at, and the answer is true \u2014 for Changed, the finding is dealt with), "
              "`does_not_hold` (it is not \u2014 say what is still wrong), or `could_not_check` (say what stopped you). "
              "Call once per answer, by the finding's `commentId` from `get_fix_report`. It is drawn beside that "
              "answer on the reader's page, labelled as yours. It does not close or reopen anything: the reader "
              "accepts or reopens each finding.",
              {{"comment_id", string_prop("The finding's `commentId`, from `get_fix_report`.")},
               {"verdict", verdict_prop()},
               {"note", string_prop(kNoteText)}},
              {"comment_id", "verdict", "note"});
}

// `all` is a value of the filter and not a state a finding can be in; leaving `status` out means
// the same. review_eval::get_findings_schema builds another tool under this same name without the
// filter, so the two are not meant for one list, where the name would be ambiguous.
Value get_findings_def() {
  return tool("get_findings",
              "List every finding already filed on these Changes \u2014 by the reader, a colleague, a reviewer or you "
              "\u2014 with how it stands: `open`, `addressed` (dealt with) or `dismissed` (the reader judged it wrong or "
              "not worth it). Each has its `commentId`, the task it is on, kind, severity, aspect, who filed it "
              "(`person`, `review_session`, `review_run`, `agent`), where it is anchored, its `title` and its text. "
              "Read it before you file anything: never file one of these again, and never file a dismissed one again "
              "in other words.",
              {{"status", tools::string_enum("Which to list. Defaults to all.", {"open", "addressed", "dismissed", "all"})}});
}

// The order here is the order of the list built by tool_schemas. Each name stands twice, here and
// in the tool call inside its builder, and the two must be changed together: a lookup through the
// table would otherwise find a definition that calls itself something else. A new review tool
// needs its builder above and a row here.
constexpr tools::Builder kReviewTools[] = {
    {"get_review_context", get_review_context_def},
    {"get_scope_diff", get_scope_diff_def},
    {"get_slice", get_slice_def},
    {"get_slice_transcript", get_slice_transcript_def},
    {"check_evidence", check_evidence_def},
    {"add_evidence", add_evidence_def},
    {"get_fix_report", get_fix_report_def},
    {"record_tour", record_tour_def},
    {"verify_probe", verify_probe_def},
    {"draw_overlay", draw_overlay_def},
    {"check_answer", check_answer_def},
    {"get_findings", get_findings_def},
};
}  // namespace

// The span refers to a constant table with static lifetime, so a caller may keep it. It lets a
// caller pick tools by name and build only those, where tool_schemas builds the complete list.
std::span<const tools::Builder> review::tool_builders() { return kReviewTools; }

// Runs each builder again on every call and hands over the array by move, so the caller owns the
// result and may edit definitions in place without affecting later calls.
Value review::tool_schemas() {
  Array out;
  for (const tools::Builder& b : kReviewTools) out.push_back(b.build());
  return Value(std::move(out));
}

namespace {
// Every code-index tool reads one or all of the call's repositories.
Value repo_prop() {
  // Shared by the four index tools and required by none. It speaks of the task's repos and a
  // directory name, while kRepoText speaks of Changes that span several repos.
  return string_prop("Which of the task's repos to read, by directory name. Omit to read every repo in the workspace.");
}

// Appended to the descriptions of find_symbol and references. repo_map ends with the same rule in
// its own literal, so a change to the rule has to be made in both places; impact words it as
// uncommitted edits not being included.
constexpr std::string_view kCommittedOnly =
    "Reads committed code only: your worktree's HEAD, or, with no Task, the default branch's tip.";

// Nothing is required: without focus arguments the map shows the definitions that rank highest
// overall. At about four characters a token, the default of 1024 tokens comes to roughly 4096
// characters and the maximum of 16384 to roughly 65536. Both figures are text for the agent, as
// the schema holds no default or upper bound.
Value repo_map_def() {
  return tool(
      "repo_map",
      "A map of the codebase: its most central definitions, one signature line each with its line number, grouped by "
      "Module (a workspace package, or a directory under a package's `src/` or the repo root, headed `Module "
      "<name>`) and then by file, and cut to a token budget. The ranking is a PageRank over who-references-whom, so "
      "the code everything leans on comes first. Pass `focus_files` (what you are working on) or `focus_symbols` "
      "(names you care about) to bend the map toward that neighbourhood \u2014 the definitions of focus symbols are "
      "always listed first. Use it to find your way around code you have not read before opening files. It reads "
      "committed code only: your worktree's HEAD, or, with no Task, the default branch's tip.",
      {{"focus_files", tools::string_array("Repo-relative paths to centre the map on.")},
       {"focus_symbols", tools::string_array("Symbol names to centre the map on.")},
       {"max_tokens", integer_prop("Budget for the map, in tokens (about four characters each). Default 1024, at most "
                                   "16384.")},
       {"repo", repo_prop()}});
}

// `name` is the only required member; `kind`, `path` and `repo` narrow the answer. `limit` counts
// per repo, so with the default of 20 a workspace of three repos can return up to 60 definitions.
// The common sentence is wrapped in std::string because a literal and a string_view cannot be
// joined with +; the joined temporary lives until `tool` returns.
Value find_symbol_def() {
  return tool(
      "find_symbol",
      "Find where a symbol is defined, by name: each definition's file, line, kind and signature, and how many places "
      "reference it and how many tests cover it. An exact name is matched first; if nothing is called exactly that, "
      "definitions whose name contains it (ignoring case) are listed instead, and the reply says so. Faster and more "
      "precise than grepping for a name that is also called everywhere. " +
          std::string(kCommittedOnly),
      {{"kind", string_prop("Only this kind: function, method, class, interface, type, constant, module, macro.")},
       {"limit", integer_prop("At most this many definitions per repo. Default 20.")},
       {"name", string_prop("The symbol's name, unqualified: `open`, not `Store::open`.")},
       {"path", string_prop("Only definitions in this file, or under this directory.")},
       {"repo", repo_prop()}},
      {"name"});
}

// `limit` applies per definition and per direction: at the default of 30, a name with two
// definitions can bring up to 2 x (30 + 30) = 120 references. That is why `path` is offered, to
// settle on one definition. The text sends the agent to `impact` for a whole diff, so the two
// descriptions should go on agreeing about which tool suits which question.
Value references_def() {
  return tool(
      "references",
      "Who refers to a symbol and what it refers to: for each definition of `name`, the code that references it "
      "(callers, tests, and ties an Analyzer rule knows about, like a frontend `invoke('cmd')` reaching a Tauri "
      "command) and the definitions it references, each with how the name was resolved and a confidence. Use it "
      "before changing a function's signature or behaviour, to see who depends on it. It answers one name per call: "
      "for the callers of everything a diff changed, call `impact` once instead of `references` per function. " +
          std::string(kCommittedOnly),
      {{"limit", integer_prop("At most this many references each way, per definition. Default 30.")},
       {"name", string_prop("The symbol's name, unqualified.")},
       {"path", string_prop("Only the definition(s) in this file or under this directory \u2014 use it when a name is "
                            "defined in several places.")},
       {"repo", repo_prop()}},
      {"name"});
}

// Nothing is required, because a call without `symbols` and `files` has a meaning of its own: the
// committed work of the worktree. Giving either one switches to a planned change. Confidence is
// multiplied along the path, so an item reached over ties of 0.9 and 0.5 has 0.45 and sorts below
// a direct tie of 0.9. `limit` counts reached items per repo.
Value impact_def() {
  return tool(
      "impact",
      "What a change could affect. With no `symbols` or `files`, the Impact of your committed work: the worktree's "
      "diff against the task's base, mapped to the symbols it changed, then everything that reaches them \u2014 "
      "callers, transitively, the tests that cover them, Analyzer-rule ties, and files that historically change "
      "together with the changed ones. With `symbols` or `files`, the same for a change you are about to make to "
      "those. Each reached item comes with its confidence (the product along its path), how many steps away it is, "
      "and the path back to the change, grouped by directory, most confident first. One call covers every changed "
      "definition, so it is the way to see who depends on a whole change \u2014 not a `references` call per "
      "function. Use it to decide what to re-test or re-read before saying you are done. Uncommitted edits are not "
      "included.",
      {{"files", tools::string_array("Repo-relative paths to ask about: every definition in each, and its top-level "
                                     "code.")},
       {"limit", integer_prop("At most this many reached items shown per repo. Default 60.")},
       {"repo", repo_prop()},
       {"symbols", tools::string_array("Symbol names to ask about. Write `path#name` to mean only the definition in "
                                       "that file or directory.")}});
}

// Same arrangement as kReviewTools: names must match those inside the builders, and the order is
// that of the finished list. IndexCalls has one counter for each of these four tools, so a fifth
// tool would need a counter and a JSON key there if its calls are to be counted.
constexpr tools::Builder kIndexTools[] = {
    {"repo_map", repo_map_def},
    {"find_symbol", find_symbol_def},
    {"references", references_def},
    {"impact", impact_def},
};
}  // namespace

// Lives as long as the program, like the review table, so the returned span can be stored.
std::span<const tools::Builder> index_tools::tool_builders() { return kIndexTools; }

// Gives an array of four definitions, `repo_map` first. The strings and schemas are made afresh
// each time, which leaves the caller free to change them.
Value index_tools::tool_schemas() {
  Array out;
  for (const tools::Builder& b : kIndexTools) out.push_back(b.build());
  return Value(std::move(out));
}

// A version of `get_findings` without parameters, for evaluating findings on one task. It belongs
// to neither table, so tool_schemas and tool_builders do not return it, and whoever puts together
// the evaluation list has to add it.
Value review_eval::get_findings_schema() {
  return tool("get_findings", "Read the findings filed on the task under review, to evaluate them.", {});
}

}  // namespace calvorine_machine::mcp
