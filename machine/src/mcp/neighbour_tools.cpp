#include "mcp/neighbour_tools.h"

#include "mcp/tool_schema.h"

namespace calvorine_machine::mcp {

using calvorine_core::json::Array;
using calvorine_core::json::Value;
using tools::integer_prop;
using tools::string_prop;
using tools::tool;

namespace {
Value slice_task_prop() {
  return string_prop("When several tasks' changes are reviewed together: the task whose share (Slice) to read. "
                     "Omitted, the task under review.");
}
}  // namespace

namespace {

// The flat form of one evidence row, shared by `submit_case` (described) and `answer_finding` (bare).
Value evidence_item(bool described) {
  auto d = [&](std::string_view text) { return described ? text : std::string_view(); };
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
Value get_review_context_def() {
  return tool("get_review_context",
              "Read what this review is about: the task or tasks under review, their briefs, their Cases and "
              "what the person asked you to look at.",
              {});
}

Value get_scope_diff_def() {
  return tool("get_scope_diff", "Read the whole diff under review, every repository, as the Changes show it.",
              {{"file", string_prop("One changed file's path, to read only that file's diff.")}});
}

Value get_slice_def() {
  return tool("get_slice", "Read one task's share (Slice) of the changes under review.",
              {{"task_id", slice_task_prop()}});
}

Value get_slice_transcript_def() {
  return tool("get_slice_transcript",
              "Read the agent session that produced one task's share of the changes, to see why it was "
              "done that way.",
              {{"task_id", slice_task_prop()}});
}

Value check_evidence_def() {
  return tool("check_evidence", "Check one piece of a Case's evidence against the changes it claims to show.",
              {{"index", integer_prop("The piece's 0-based position in the Case's evidence list.")},
               {"task_id", slice_task_prop()}},
              {"index"});
}

Value add_evidence_def() {
  return tool("add_evidence", "Add a piece of evidence you gathered to the Case under review.",
              {{"body", string_prop("What the evidence shows, in Markdown.")}, {"task_id", slice_task_prop()}},
              {"body"});
}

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
  return tool("record_tour", "Record the order in which the person should read these Changes, stop by stop.",
              {{"stops", tools::string_array("The stops, in reading order: a file and line each.")}},
              {"stops"});
}

Value verify_probe_def() {
  return tool("verify_probe", "Run one of the Case's probes and report whether it still holds.",
              {{"index", integer_prop("The probe's 0-based position in the Case.")}}, {"index"});
}

Value draw_overlay_def() {
  return tool("draw_overlay", "Draw a note over a place in these Changes for the person reading them.",
              {{"file", string_prop("The file, as the diff names it.")},
               {"line", integer_prop("The line after the change.")},
               {"note", string_prop("What to draw, in a sentence.")}},
              {"file", "note"});
}

// A verdict's schema carries no description of its own: the tool's description says what each word means.
Value verdict_prop() {
  Array words;
  for (const char* w : {"holds", "does_not_hold", "could_not_check"}) words.emplace_back(w);
  return Value::object({{"type", Value("string")}, {"enum", Value(std::move(words))}});
}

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
               {"note", string_prop("One or two sentences: what you read or ran, and what came of it.")}},
              {"comment_id", "verdict", "note"});
}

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

std::span<const tools::Builder> review::tool_builders() { return kReviewTools; }

Value review::tool_schemas() {
  Array out;
  for (const tools::Builder& b : kReviewTools) out.push_back(b.build());
  return Value(std::move(out));
}

namespace {
// Every code-index tool reads one or all of the call's repositories.
Value repo_prop() {
  return string_prop("Which of the task's repos to read, by directory name. Omit to read every repo in the workspace.");
}

constexpr std::string_view kCommittedOnly =
    "Reads committed code only: your worktree's HEAD, or, with no Task, the default branch's tip.";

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

constexpr tools::Builder kIndexTools[] = {
    {"repo_map", repo_map_def},
    {"find_symbol", find_symbol_def},
    {"references", references_def},
    {"impact", impact_def},
};
}  // namespace

std::span<const tools::Builder> index_tools::tool_builders() { return kIndexTools; }

Value index_tools::tool_schemas() {
  Array out;
  for (const tools::Builder& b : kIndexTools) out.push_back(b.build());
  return Value(std::move(out));
}

Value review_eval::get_findings_schema() {
  return tool("get_findings", "Read the findings filed on the task under review, to evaluate them.", {});
}

}  // namespace calvorine_machine::mcp
