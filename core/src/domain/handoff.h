// Hand-offs between reviewer and author: what a sign-off covers, the findings handed over, and
// the author's answers. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// The latest check of an answer; "by" is the checking agent's actor id, empty for non-agents.
struct AnswerCheck {
  EvidenceVerdict verdict = EvidenceVerdict::Holds;
  std::string note{};
  std::int64_t checked_at = 0;
  std::string by{};
  bool operator==(const AnswerCheck&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(AnswerCheck)

// The latest reopening of an answer by the reviewer.
struct AnswerReopen {
  std::string reply{};
  std::int64_t at = 0;
  std::optional<std::string> author_user_id{};
  bool operator==(const AnswerReopen&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(AnswerReopen)

// The author's answer to one handed finding, as the hand-off keeps it.
struct FixAnswer {
  std::string comment_id{};
  FindingAnswer answer{};
  std::vector<CaseTip> tips{};
  std::int64_t answered_at = 0;
  std::optional<AnswerCheck> check{};
  std::optional<AnswerReopen> reopened{};
  bool operator==(const FixAnswer&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(FixAnswer)

// A sign-off on a task's changes. "id" is the recording event's id.
struct SignOff {
  std::string id{};
  SignOffSubject subject{};
  std::vector<CaseTip> tips{};
  std::string content_fingerprint{};
  std::int64_t signed_at = 0;
  std::optional<std::string> author_user_id{};
  std::string replica_id{};
  bool operator==(const SignOff&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(SignOff)

// Appends `sign_off` unless one with its id is already there; first drops every earlier sign-off
// of the same subject by the same signer (same user when it has one, else same machine).
void record_sign_off(std::vector<SignOff>& sign_offs, SignOff sign_off);

// A batch of review findings handed back to the author agent.
struct Handoff {
  std::string id{};
  ChangesSubject subject{};
  std::vector<HandedFinding> findings{};
  std::vector<CaseTip> tips{};
  std::optional<std::string> fork_from{};
  std::vector<CaseTip> answering_tips{};
  std::int64_t handed_at = 0;
  std::optional<std::string> author_user_id{};
  std::vector<FixAnswer> answers{};
  // One of the findings has this comment id.
  bool carries(std::string_view comment_id) const;
  // Every finding is a Question (false for a hand-off with no findings).
  bool questions_only() const;
  // The first recorded answer with this comment id; none when there is none.
  const FixAnswer* answer_to(std::string_view comment_id) const;
  bool operator==(const Handoff&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Handoff)

}  // namespace calvorine_core::domain
