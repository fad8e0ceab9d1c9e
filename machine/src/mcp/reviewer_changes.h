// What a Review session is bound to, as the reviewer's tools read it. A plain value; any thread.
#pragma once

#include <string>
#include <vector>

#include "domain/review.h"

namespace calvorine_machine::mcp::review {

// The Changes, the review session's id (its actor) and the Slices' task ids, each once, in binding order.
struct ReviewerChanges {
  calvorine_core::domain::ChangesSubject subject;
  std::string session;
  std::vector<std::string> slice_tasks;
  bool operator==(const ReviewerChanges&) const = default;
};

}  // namespace calvorine_machine::mcp::review
