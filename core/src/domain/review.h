// Review values: what changes are about, review comments' kind, severity and status, verdicts,
// places in files, reviewer tags and review run requests. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/codec.h"

namespace calvorine_core::domain {

// Union alternatives carry no member initializers (std::variant must find the first one
// default-constructible inside the enclosing struct): give every member, or start from {}.
// {"kind":"task","id":…} or {"kind":"initiative","id":…}.
struct ChangesSubject {
  struct Task {
    std::string id;
    bool operator==(const Task&) const = default;
  };
  struct Initiative {
    std::string id;
    bool operator==(const Initiative&) const = default;
  };
  std::variant<Task, Initiative> v;
  bool operator==(const ChangesSubject&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ChangesSubject::Task)
CALVORINE_JSON_RECORD_CODEC(ChangesSubject::Initiative)
CALVORINE_JSON_CODEC(ChangesSubject)

enum class ReviewSeverity : std::uint8_t { Blocker, ShouldFix, Nit };
CALVORINE_JSON_ENUM(ReviewSeverity, "blocker", "should_fix", "nit")

// Change is the default where a payload leaves the kind out.
enum class ReviewCommentKind : std::uint8_t { Change, Question };
CALVORINE_JSON_ENUM(ReviewCommentKind, "change", "question")

enum class ReviewCommentStatus : std::uint8_t { Open, Addressed, Dismissed };
CALVORINE_JSON_ENUM(ReviewCommentStatus, "open", "addressed", "dismissed")

enum class ReviewVerdict : std::uint8_t { Pass, Fail };
CALVORINE_JSON_ENUM(ReviewVerdict, "pass", "fail")

struct ReviewRange {
  std::string file{};
  std::uint32_t line = 0;
  std::optional<std::uint32_t> end_line{};
  bool operator==(const ReviewRange&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ReviewRange)

struct ReviewerTag {
  std::string name{};
  std::optional<std::string> aspect{};
  std::optional<std::string> run_id{};
  std::optional<std::string> step_run_id{};
  std::optional<std::string> harness{};
  std::optional<std::string> model{};
  bool operator==(const ReviewerTag&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ReviewerTag)

// Every key may be absent on reading.
struct ReviewRunRequest {
  std::vector<std::string> aspects{};
  std::optional<std::string> depth{};
  bool nits = false;
  std::optional<std::string> instructions{};
  std::optional<std::string> harness{};
  std::optional<std::string> model{};
  std::optional<std::string> effort{};
  std::optional<std::string> reviewer_kind{};
  bool operator==(const ReviewRunRequest&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ReviewRunRequest)

// What a task keeps of one review comment. Written "commentId", "severity" (left out when
// absent), "status", "kind" (left out when Change).
struct ReviewFinding {
  std::string comment_id{};
  ReviewCommentKind kind = ReviewCommentKind::Change;
  ReviewCommentStatus status = ReviewCommentStatus::Open;
  std::optional<ReviewSeverity> severity{};
  bool operator==(const ReviewFinding&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ReviewFinding)

}  // namespace calvorine_core::domain
