// Review comment and verdict tools, and the single-answer submissions that end Fill, Ask, Shape and
// Propose sessions.
#include "mcp/tool_families.h"
#include "mcp/tool_schema.h"

namespace calvorine_machine::mcp::tools {

using calvorine_core::json::Array;
using calvorine_core::json::Value;

namespace {
// Builds the schema for one review finding. Only `title` and `body` end up in the required list,
// because a finding may sit on a line, on a whole file, on a piece of the Case or on nothing at
// all. The rules between fields, such as `case_section` not going with `evidence_index`, or
// `severity` applying only to a change, are told to the agent in the description text; the
// required list does not express them.
Value add_review_comment_def() {
  Value range = object_prop("", {{"end_line", integer_prop("Last line, for a span.")},
                                 {"file", string_prop("Path, as for the top-level `file`.")},
                                 {"line", integer_prop("")}},
                            {"file", "line"});
  // The descriptions carry the contract the agent works from: one call per finding, with further
  // places going into `ranges` rather than into further calls. Two numbering schemes meet here:
  // `evidence_index` counts from 0, so the second piece of evidence is 1, while `line` is the
  // file's line number after the change. The defaults named in the text, "change" and the current
  // revision, are prose only; no default is set in this schema.
  return tool(
      "add_review_comment",
      "Record ONE specific finding, anchored to the file and line it is about, and rated. Call it once per "
      "finding; never fold several findings into one call. An anchored finding renders on that line of the diff "
      "the reviewer is reading; an unanchored one makes them hunt for it. Anchor everything you can and rate "
      "everything: the rating is the order a human reads your findings in.",
      {{"aspect", string_enum("What kind of problem this is, given when the review you were asked for names aspects "
                              "to look for (\"Review the Changes\" says which). It is shown on the finding and the "
                              "reader filters by it. `intent`: does not match the brief or Case. `compat`: API and "
                              "compatibility. Leave it out when you were not asked for named aspects.",
                              {"correctness", "intent", "security", "performance", "tests", "design", "compat"})},
       {"body", string_prop("What is wrong and what would fix it, in a sentence or two of Markdown. One finding only. "
                            "The title is shown above the body, so do not repeat it.")},
       {"case_revision", string_prop("Which revision of the Case `evidence_index` and `case_section` refer to: the id "
                                     "from `get_task`. Defaults to the current revision.")},
       {"case_section", string_enum("To file the finding on a section of the task's Case instead of on code. Not "
                                    "together with evidence_index.",
                                    {"need", "approach", "rejected", "implications"})},
       {"end_line", integer_prop("Last line, when the finding covers a range. Omit for a single line.")},
       {"evidence_index", integer_prop("Files the finding on one piece of the task's Case Evidence instead of on code: "
                                       "its 0-based position in the Case's evidence list, as `get_task` shows it. "
                                       "Leave `file` and `line` out then.")},
       {"file", string_prop("The path the finding is about, exactly as the diff names it: relative to the repository "
                            "root (a leading repository directory name is accepted). Omit it only for a finding "
                            "about no single file.")},
       {"kind", string_enum("\"change\" (the default): something should be done. \"question\": you could not tell "
                            "whether it is right and want an answer in words; the coding agent is told to answer it "
                            "without editing code. Use it for what you genuinely cannot decide from the diff, never "
                            "to soften a problem you are sure of.",
                            {"change", "question"})},
       {"line", integer_prop("The line number in the file *after* the change. Omit it for a finding about the file as a "
                             "whole (it should not exist, it is in the wrong place, it is missing something); that "
                             "finding renders under the file's header instead of on a line.")},
       {"ranges", array_of(std::move(range),
                           "More places the SAME finding is about, after the one named by `file`, `line` and "
                           "`end_line`: duplicated logic, or a call site that must change with the definition. "
                           "They may lie in other files. Use this instead of filing one finding per place.")},
       {"severity", string_enum("How badly it wants reading. \"blocker\": do not merge the work as it stands; it is "
                                "wrong, unsafe, or missing what the task asked for. \"should_fix\": genuinely wrong, "
                                "but no reason to stop. \"nit\": worth a mention only if someone is in there anyway. "
                                "Keep \"blocker\" for what earns it: a review where everything blocks orders "
                                "nothing. Severity applies to a change only; a question carries none.",
                                {"blocker", "should_fix", "nit"})},
       {"slice_task_id", string_prop("When several tasks' changes are reviewed together: the task whose share (Slice) "
                                     "the finding is about. With `file` and `line`, the line is one of that task's "
                                     "own diff.")},
       {"title", string_prop("A headline for the finding, a few words (under about ten), plain text: what it is about, "
                             "so the reader can tell findings apart and choose what to open, e.g. \"Retry loop never "
                             "gives up\" or \"Token logged in plain text\". Leave out the severity and the file; "
                             "they are shown beside it.")}},
      {"title", "body"});
}

// Builds the schema for the call that closes a review. It comes after all `add_review_comment`
// calls and is to be made once, unlike the submission tools further down, which may be called
// again.
Value submit_verdict_def() {
  // Only `verdict` is required, so a call with nothing but "pass" fits the schema; `summary` and
  // `not_checked` are asked for in words. The text refers to `add_review_comment` by name, so
  // renaming that tool means editing this string too.
  return tool(
      "submit_verdict",
      "Report the result of the review. Call it exactly once, at the end, after recording each finding with "
      "`add_review_comment`. \"pass\" means the work is good to proceed; \"fail\" means it needs another pass. "
      "This call is how you finish: exit without it and your review is treated as having failed to run.",
      {{"not_checked", string_prop("What you were NOT able to check, said plainly: tests you never ran, a migration you "
                                   "could not apply, a build that failed. Say it even when it is most of the work: it "
                                   "tells the human where to spend their own attention. Omit it only if you truly "
                                   "verified everything.")},
       {"summary", string_prop("One paragraph: what you examined, and what the reader should look at first.")},
       {"verdict", string_enum("Whether the work passes your review.", {"pass", "fail"})}},
      {"verdict"});
}

// Pairs each tool name with the function that builds its definition, not with a finished
// definition, so the table can be constexpr while the JSON values are made when a builder is
// called. Each name is spelled twice, here and in the builder's tool() call, and the two have to
// stay the same.
constexpr Builder kReviewVerdictTools[] = {
    {"add_review_comment", add_review_comment_def},
    {"submit_verdict", submit_verdict_def},
};
}  // namespace

// Gives out a view of the table without copying it. The array has static storage, so the span
// stays valid for the whole run. The unnamed namespace is closed before this point so that the
// function can be linked from other source files while the builders and the table stay private to
// this one.
std::span<const Builder> review_verdict_tools() { return kReviewVerdictTools; }

namespace {
// Builds the schema for filling in a new task. No required list is passed, because the waiting
// step may already have decided any of the fields, and the agent is told to leave those out.
Value submit_task_def() {
  // The parameter names belong to whichever template is in use and are not known here, so this is
  // an open object with no listed properties.
  Value arguments = typed("object", "Values for the template's parameters, by parameter name. Only the parameters you "
                                    "were told are yours to fill.");
  // In JSON Schema this lets any key through as long as its value is a string, so a parameter
  // value of 3 has to be sent as "3". Without it the value types would be unconstrained.
  arguments.set("additionalProperties", typed("string", ""));
  // A sub-task here is just a title with an optional description; it has no dependency field,
  // unlike the items of `submit_shape` and `submit_proposal`.
  Value plain_subtask = object_prop("", {{"description", string_prop("")}, {"title", string_prop("")}}, {"title"});
  // The text promises that a refused call can be repeated and that the last accepted one counts,
  // so whatever receives these calls must replace an earlier submission rather than add to it.
  return tool(
      "submit_task",
      "Report what the new task should say. This is how you finish: a circuit step is waiting to create the "
      "task from exactly what you send. Fill in what the step left to you (it told you which fields those are) "
      "and leave out anything it already decided, which stays as the step wrote it. If the call is refused, "
      "the refusal says what is still missing: answer that and call again. You may call it more than once; the "
      "last accepted call is the one used.",
      {{"arguments", std::move(arguments)},
       {"description", string_prop("The task's description (Markdown): what the work is, why, and what done looks like.")},
       {"subtasks", array_of(std::move(plain_subtask), "Sub-tasks to file under the new task, after any the template "
                                                       "already lays out. Omit when the work is one task.")},
       {"title", string_prop("The task's title: short, specific, imperative — what someone scanning the board needs to "
                             "know.")}});
}

// Builds the schema for answering a step's question. Nothing is marked required, and `choice` is a
// plain string rather than an enum because the choices belong to the step and are not known when
// the schema is built.
Value submit_answer_def() {
  // Has a description but no "type" key. In JSON Schema a missing type accepts every kind of
  // value, so an object, a list or a bare number all fit; adding a type would narrow that.
  Value data = Value::object({{"description", Value("Optional structured result: any JSON value, usually an object, "
                                                    "that later steps read by key.")}});
  return tool(
      "submit_answer",
      "Report your answer to the circuit step that asked. This is how you finish: the step is waiting for "
      "exactly what you send, and later steps read it. Put the answer itself in `answer`, in Markdown, "
      "conclusion first. When the step gave choices, pass exactly one as `choice`. Anything structured you "
      "produced goes in `data`. If the call is refused, the refusal says why: fix that and call again. You may "
      "call it more than once; the last accepted call is the one used.",
      {{"answer", string_prop("Your answer, in Markdown: what a person reads and what later steps quote. Lead with the "
                              "conclusion.")},
       {"choice", string_prop("When the step listed choices: exactly one of them. Omit otherwise.")},
       {"data", std::move(data)}});
}

// Builds the schema for drafting an Initiative. All five parts are optional, since the agent is
// told to send only those it was asked to draft.
Value submit_shape_def() {
  // `kind` selects which of the other fields matters, so it is the only one required: kind
  // "command" goes with `command`, "check" with `check` and "judged" with `sentence`. That pairing
  // is stated in the descriptions and not enforced by this schema.
  Value criterion = object_prop(
      "", {{"check", string_prop("For kind=check: one of the project's declared Checks, verbatim.")},
           {"command", string_prop("For kind=command: a shell command, run at the repository root, that exits 0 exactly "
                                   "when the criterion holds.")},
           {"kind", string_enum("", {"command", "check", "judged"})},
           {"sentence", string_prop("For kind=judged: one concrete sentence an agent can say yes or no to.")}},
      {"kind"});
  // Dependencies are positions in the same `tasks` list, counted from 0: if the third task needs
  // the first, it sends [0]. Reordering the list therefore changes what the indices mean.
  Value member = object_prop(
      "", {{"dependsOn", array_of(typed("integer", ""), "Zero-based indices of earlier tasks in this list that have to "
                                                        "land first.")},
           {"description", string_prop("Markdown: what to change, where, and how the agent knows it is done.")},
           {"title", string_prop("Short and imperative.")}},
      {"title"});
  // `criterion` and `member` are moved into their arrays here, so neither local may be used
  // afterwards. The "two to five" limit on criteria is advice in the text, not a bound in the
  // schema.
  return tool(
      "submit_shape",
      "Report your draft of the Initiative to the person shaping it. This is how you finish: the person is "
      "waiting for exactly what you send, and nothing is saved by this call; they edit the draft and keep what "
      "they want. Include only the parts you were asked to draft. If the call is refused, the refusal says why: "
      "fix that and call again. The last accepted call is the one used.",
      {{"criteria", array_of(std::move(criterion), "Success Criteria, two to five, objective where possible.")},
       {"goal", string_prop("A few sentences of prose: the outcome and why, so somebody could later tell whether it got "
                            "there.")},
       {"name", string_prop("Only when asked for a name: two to five words naming the outcome.")},
       {"notes", string_prop("Short: an assumption you made, or a question the Goal leaves open.")},
       {"tasks", array_of(std::move(member), "Member tasks, each one coding agent's session of work, in order.")}});
}

// Builds the schema for proposing one parent task with sub-tasks. `parent` is required, while
// `subtasks` and `summary` may be missing as far as the schema goes.
Value submit_proposal_def() {
  Value parent = object_prop("The one task the work goes under.",
                             {{"description", string_prop("Markdown.")},
                              {"labels", string_array("")},
                              {"title", string_prop("")}},
                             {"title"});
  // A JSON Schema type list, meaning the value may be an integer or a string. It is written out by
  // hand because a single type name cannot express the choice.
  Value either = Value::object({{"type", Value(Array{Value("integer"), Value("string")})}});
  // Numbers in `dependsOn` count from 1 here, not from 0 as in `submit_shape`: a sub-task that
  // needs the first one sends [1], or that sub-task's exact title. Keep the two conventions apart
  // when handling the calls.
  Value proposed = object_prop(
      "", {{"dependsOn", array_of(std::move(either), "Sub-tasks that must land first: their numbers (from 1) or exact "
                                                     "titles.")},
           {"description", string_prop("What to do, why, and what done looks like. Markdown.")},
           {"labels", string_array("")},
           {"title", string_prop("")}},
      {"title"});
  return tool(
      "submit_proposal",
      "Report the work you propose to the circuit step that asked: one parent task, and a sub-task per piece of "
      "work. This is how you finish. Nothing is filed by this call: a person reviews each item, and only what "
      "they keep is filed. If the call is refused, the refusal says why: fix that and call again. The last "
      "accepted call is the one used.",
      {{"parent", std::move(parent)},
       {"subtasks", array_of(std::move(proposed), "One per piece of work worth doing, in the order to read them.")},
       {"summary", string_prop("Two or three sentences a person reads first: why these.")}},
      {"parent"});
}

// The four calls that end a session with a single result. As in the review table, each entry's
// name must match the one its builder passes to tool().
constexpr Builder kSubmissionTools[] = {
    {"submit_task", submit_task_def},
    {"submit_answer", submit_answer_def},
    {"submit_shape", submit_shape_def},
    {"submit_proposal", submit_proposal_def},
};
}  // namespace

// Kept apart from the review tools so that a caller can offer either family without the other.
std::span<const Builder> submission_tools() { return kSubmissionTools; }

}  // namespace calvorine_machine::mcp::tools
