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

Value case_::tool_schema() {
  return tool("submit_case",
              "Submit your Case for the work on this task: why it was needed, the approach you took, the approaches "
              "you rejected, what it implies for the rest of the code, and the evidence that it works. A task you "
              "worked needs a Case for its current branch tip before `update_status` moves it to `in_review`.",
              {{"approach", string_prop("How the change meets the need, in Markdown.")},
               {"implications", string_prop("What the change means for code and people beyond it.")},
               {"need", string_prop("Why the work was needed, in Markdown.")},
               {"rejected", string_prop("Approaches you considered and why you did not take them.")}},
              {"need", "approach"});
}

Value fix_report::tool_schema() {
  return tool("answer_finding",
              "Answer one review finding handed to you: say what you changed for it, or why no change is right. "
              "A question is answered in words, without editing code.",
              {{"answer", string_prop("Your answer, in Markdown.")},
               {"finding_id", string_prop("The finding, by the id `get_task` shows under `reviewFindings`.")}},
              {"finding_id", "answer"});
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
  return tool("get_fix_report", "Read the author's answers to the findings of an earlier round of this review.",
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

Value check_answer_def() {
  return tool("check_answer", "Check the author's answer to one finding against the changes made for it.",
              {{"finding_id", string_prop("The finding, by its id.")}}, {"finding_id"});
}

Value get_findings_def() {
  return tool("get_findings", "Read the findings already raised on these Changes, with their answers.", {});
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
Value repo_map_def() {
  return tool("repo_map", "Read a ranked map of the repository: its main modules and the definitions that matter most.",
              {{"repo", string_prop("Which repository; omitted, the primary one.")}});
}

Value find_symbol_def() {
  return tool("find_symbol", "Find where a symbol is defined, by name.",
              {{"name", string_prop("The symbol's name.")}, {"repo", string_prop("Which repository; omitted, all.")}},
              {"name"});
}

Value references_def() {
  return tool("references", "Find where a symbol is used: its callers and references.",
              {{"name", string_prop("The symbol's name.")}, {"repo", string_prop("Which repository; omitted, all.")}},
              {"name"});
}

Value impact_def() {
  return tool("impact", "Show what a change to a symbol or file would reach: the code that depends on it.",
              {{"path", string_prop("A repo-relative file path.")}, {"symbol", string_prop("A symbol's name.")}});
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
