// Hand-offs between reviewer and author: what a sign-off covers, the findings handed over, and
// the author's answers. Plain values; any thread.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "domain/case_records.h"
#include "domain/review.h"
#include "json/codec.h"

namespace calvorine_core::domain {

// Union alternatives carry no member initializers (std::variant must find the first one
// default-constructible inside the enclosing struct): give every member, or start from {}.
// {"kind":"whole"} or {"kind":"slice","taskId":…}.
struct SignOffSubject {
  struct Whole {
    bool operator==(const Whole&) const = default;
  };
  struct Slice {
    std::string task_id;
    bool operator==(const Slice&) const = default;
  };
  std::variant<Whole, Slice> v;
  bool operator==(const SignOffSubject&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(SignOffSubject::Whole)
CALVORINE_JSON_RECORD_CODEC(SignOffSubject::Slice)
CALVORINE_JSON_CODEC(SignOffSubject)

// "kind" is left out when it is Change.
struct HandedFinding {
  std::string comment_id{};
  std::string task_id{};
  ReviewCommentKind kind = ReviewCommentKind::Change;
  std::optional<ReviewSeverity> severity{};
  std::optional<std::string> title{};
  std::string body{};
  std::optional<std::string> location{};
  bool operator==(const HandedFinding&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(HandedFinding)

// Tagged by "kind": changed / answered / pushed_back.
struct FindingAnswer {
  struct Changed {
    std::string summary;
    std::vector<Evidence> evidence;
    bool operator==(const Changed&) const = default;
  };
  struct Answered {
    std::string text;
    std::vector<Evidence> evidence;
    bool operator==(const Answered&) const = default;
  };
  struct PushedBack {
    std::string why;
    bool operator==(const PushedBack&) const = default;
  };
  std::variant<Changed, Answered, PushedBack> v;
  bool operator==(const FindingAnswer&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(FindingAnswer::Changed)
CALVORINE_JSON_RECORD_CODEC(FindingAnswer::Answered)
CALVORINE_JSON_RECORD_CODEC(FindingAnswer::PushedBack)
CALVORINE_JSON_CODEC(FindingAnswer)

}  // namespace calvorine_core::domain
