// The text work of the one-shot AI assists: their user prompts, the fixed answers given without a
// model, the note budget of a diff, the middle cut of long diffs, and the lenient readers of model
// replies. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git/history.h"
#include "json/codec.h"
#include "json/value.h"

namespace calvorine_lib::ai::types {

namespace json = calvorine_core::json;
using calvorine_machine::git::CommitMessage;

// One note on a region of a file's diff, lines of the new file, first and last inclusive.
struct DiffAnnotation {
  std::uint32_t start_line = 1;
  std::uint32_t end_line = 1;
  std::string note;
  bool risk = false;
  bool operator==(const DiffAnnotation&) const = default;
};
void write_json(std::string& out, const DiffAnnotation& a);

// A model's judgement of a tool call waiting for approval: 10 safe, 0 dangerous; none when the
// reply gave no rating.
struct ToolCallAssessment {
  std::optional<std::uint8_t> rating;
  std::string summary;
  bool operator==(const ToolCallAssessment&) const = default;

  static ToolCallAssessment from_completion(std::string_view reply);
};
void write_json(std::string& out, const ToolCallAssessment& a);

// Both prompts keep at most this many characters of a diff.
inline constexpr std::size_t kDiffCharLimit = 24000;

// The text itself when it has at most `limit` characters; else two thirds of the limit from its
// start and the rest from its end, around a line that says how many characters were left out.
std::string truncate_middle(std::string_view text, std::size_t limit);

// How many notes a model may write for a diff: 1 + min(changed lines / 60, 4).
std::uint32_t annotation_budget(std::string_view diff);

// The fixed answer when a diff holds nothing a model could explain (empty, binary), else none.
std::optional<std::string> non_explainable_reason(std::string_view diff);

// The JSON object (or array) between the first opening and the last closing bracket of a reply,
// or none when there is no such slice or it does not parse.
std::optional<json::Value> extract_json_object(std::string_view reply);
std::optional<json::Value> extract_json_array(std::string_view reply);

std::string build_diff_annotation_prompt(std::string_view repo, std::string_view path, std::string_view status,
                                         std::string_view diff, const std::vector<CommitMessage>& commits,
                                         std::uint32_t budget);
std::string build_code_explanation_prompt(std::string_view repo, std::string_view path, std::string_view status,
                                          std::string_view diff,
                                          std::optional<std::pair<std::uint32_t, std::uint32_t>> lines,
                                          const std::optional<std::string>& commit_message);

// The notes a reply holds, merged where they start within a dozen lines of each other and capped
// at the budget, risks first; never an error.
std::vector<DiffAnnotation> parse_diff_annotations(std::string_view reply, std::uint32_t budget);

}  // namespace calvorine_lib::ai::types
