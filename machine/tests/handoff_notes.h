// Review notes for the hand-off tests: a handed finding and a note that may carry one. Test-only.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "session/handoff.h"

namespace calvorine_test::handoff {

namespace domain = calvorine_core::domain;

inline domain::HandedFinding finding(const std::string& id, bool question = false) {
  domain::HandedFinding f;
  f.comment_id = id;
  f.task_id = "t";
  f.kind = question ? domain::ReviewCommentKind::Question : domain::ReviewCommentKind::Change;
  f.body = "b";
  return f;
}

inline calvorine_machine::session::Note note(std::string body, bool question = false,
                                             std::optional<std::string> finding_id = std::nullopt) {
  calvorine_machine::session::Note n;
  n.body = std::move(body);
  n.question = question;
  if (finding_id) n.finding = finding(*finding_id, question);
  return n;
}

}  // namespace calvorine_test::handoff
