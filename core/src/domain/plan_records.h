// A plan decision to carry out: implement, refine with feedback, split, leave, or ask a question.
// Plain value; any thread.
#pragma once

#include <string>
#include <variant>

#include "json/codec.h"

namespace calvorine_core::domain {

// Union alternatives carry no member initializers (std::variant must find the first one
// default-constructible inside the enclosing struct): give every member, or start from {}.
// Tagged by "kind": implement / refine / split / leave / ask.
struct RequestedPlanDecision {
  struct Implement {
    bool operator==(const Implement&) const = default;
  };
  struct Refine {
    std::string feedback;
    bool operator==(const Refine&) const = default;
  };
  struct Split {
    bool operator==(const Split&) const = default;
  };
  struct Leave {
    bool operator==(const Leave&) const = default;
  };
  struct Ask {
    std::string question;
    std::string comment_id;
    bool operator==(const Ask&) const = default;
  };
  std::variant<Implement, Refine, Split, Leave, Ask> v;
  bool operator==(const RequestedPlanDecision&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RequestedPlanDecision::Implement)
CALVORINE_JSON_RECORD_CODEC(RequestedPlanDecision::Refine)
CALVORINE_JSON_RECORD_CODEC(RequestedPlanDecision::Split)
CALVORINE_JSON_RECORD_CODEC(RequestedPlanDecision::Leave)
CALVORINE_JSON_RECORD_CODEC(RequestedPlanDecision::Ask)
CALVORINE_JSON_CODEC(RequestedPlanDecision)

}  // namespace calvorine_core::domain
