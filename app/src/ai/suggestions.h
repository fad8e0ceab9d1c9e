// Task suggestions: a task being written is sent to the judgement service with its candidate
// labels, initiatives and (when undecided) its priority as questions, and the answers are read
// back against fixed thresholds. Pure builders and readers plus one blocking call; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/revadore.h"
#include "json/codec.h"

namespace calvorine_lib::ai::revadore {

struct Candidate {
  std::string name;
  std::optional<std::string> description;
};
CALVORINE_JSON_RECORD_CODEC(Candidate)

struct SuggestionRequest {
  std::vector<Candidate> labels;
  std::vector<Candidate> initiatives;
  std::optional<std::string> current_initiative;
  std::optional<std::string> current_priority;
  std::string_view title;
  std::string_view description;
  std::size_t min_text_len = 12;
};

struct LabelSuggestion {
  std::string name;
  float probability = 0;
  bool operator==(const LabelSuggestion&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(LabelSuggestion)

struct SuggestionDiagnostics {
  std::vector<RawJudgment> labels;
  float label_threshold = 0;
  std::vector<RawJudgment> initiatives;
  std::optional<std::string> initiative_choice;
  float initiative_threshold = 0;
  std::vector<RawJudgment> priorities;
  std::optional<std::string> priority_choice;
  float priority_opinion = 0;
  float priority_level_share = 0;
  std::uint64_t label_candidates = 0;
  std::uint64_t initiative_candidates = 0;
  std::uint64_t questions = 0;
  std::optional<std::string> skipped;
  std::uint64_t ms = 0;
  std::string model{kModel};
};
CALVORINE_JSON_RECORD_CODEC(SuggestionDiagnostics)

struct TaskSuggestions {
  std::vector<LabelSuggestion> labels;
  std::optional<std::string> initiative;
  std::optional<float> initiative_confidence;
  std::optional<std::string> priority;
  std::optional<float> priority_confidence;
  std::optional<SuggestionDiagnostics> diagnostics;
};
CALVORINE_JSON_RECORD_CODEC(TaskSuggestions)

inline constexpr std::size_t kCandidatesPerKind = 24;
inline constexpr float kLabelThreshold = 0.65f;
inline constexpr float kInitiativeThreshold = 0.55f;
inline constexpr float kPriorityLevelShare = 0.35f;
inline constexpr float kPriorityOpinion = 0.6f;
inline constexpr float kPriorityConfidence = 0.7f;

struct BuiltRequest {
  Request request;
  std::vector<std::string> label_names;  // the n-th is the label of question "label_{n}"
};
// The request, or why nothing is asked.
std::expected<BuiltRequest, std::string> build_request(const SuggestionRequest& in);

TaskSuggestions read_answers(const std::map<std::string, Answer>& answers, const std::vector<std::string>& label_names,
                             const std::optional<std::string>& current_initiative,
                             const std::optional<std::string>& current_priority);

// Asks the service at `base_url`; only the client's failures are errors.
std::expected<TaskSuggestions, std::string> suggest(std::string_view key, const SuggestionRequest& in,
                                                    const std::string& base_url);

}  // namespace calvorine_lib::ai::revadore
