// Plans: decisions to carry out, plan revisions and their status, plan-decision requests, and
// who chose a model. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "domain/actor.h"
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

struct Event;

// Who chose a task's model or effort level, and when. "authorUserId" is written as null when none.
struct ChoiceAuthor {
  Actor actor{};
  std::string replica_id{};
  std::optional<std::string> author_user_id{};
  std::int64_t at = 0;
  // Stamped from the event that made the choice.
  static ChoiceAuthor from(const Event& event);
  bool operator==(const ChoiceAuthor&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ChoiceAuthor)

enum class PlanRevisionStatus : std::uint8_t { Proposed, Superseded, Approved, Split, SetAside };
CALVORINE_JSON_ENUM(PlanRevisionStatus, "proposed", "superseded", "approved", "split", "set_aside")

// One plan proposed in plan mode; numbered from 1 in order of arrival.
struct PlanRevision {
  std::string id{};
  std::uint32_t number = 0;
  std::string text{};
  std::optional<std::string> session_id{};
  std::optional<std::string> plan_file{};
  bool user_authored = false;
  std::int64_t proposed_at = 0;
  PlanRevisionStatus status = PlanRevisionStatus::Proposed;
  std::optional<std::string> feedback{};
  std::optional<std::int64_t> decided_at{};
  bool operator==(const PlanRevision&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(PlanRevision)

// A request, possibly from another machine, that a plan decision be carried out where the task
// runs. It counts only while not canceled, not honoured and before `expires_at`.
struct PlanDecisionRequest {
  std::string id{};
  std::string revision_id{};
  RequestedPlanDecision decision{};
  std::int64_t requested_at = 0;
  std::int64_t expires_at = 0;
  bool canceled = false;
  std::optional<std::string> requested_by{};
  std::optional<std::int64_t> honored_at{};
  bool operator==(const PlanDecisionRequest&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(PlanDecisionRequest)

}  // namespace calvorine_core::domain
