// The review queue: the project's tasks waiting for a reader, longest-waiting first, with what has
// happened since, folded afresh from the ledger on each request. Any thread holding the connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/review.h"
#include "json/codec.h"
#include "store/error.h"
#include "store/sqlite.h"
#include "task_values/workflow.h"

namespace calvorine_lib::review_queue {

// The task's latest review verdict as the queue counts it.
struct QueueVerdict {
  calvorine_core::domain::ReviewVerdict verdict{};
  std::string summary;
  std::optional<std::string> not_checked;
  std::int64_t at = 0;
  std::uint32_t findings = 0;
  std::uint32_t unresolved = 0;
  std::uint32_t commits_since = 0;
  bool operator==(const QueueVerdict&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(QueueVerdict)

// One queued task. Every key is always written; absent values are null.
struct ReviewQueueEntry {
  std::string task_id;
  std::int64_t number = 0;
  std::string title;
  calvorine_core::domain::TaskState state{};
  std::int64_t waiting_since = 0;
  std::uint32_t findings = 0;
  std::uint32_t feedback = 0;
  std::optional<QueueVerdict> verdict;
  std::uint32_t commits = 0;
  std::uint32_t files_touched = 0;
  std::vector<std::string> failing_checks;
  bool operator==(const ReviewQueueEntry&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ReviewQueueEntry)

// The tasks in "in_review" or "changes_requested", by ascending waitingSince then number. Two
// queries whatever the number of tasks; the events are not read when nothing is queued. Reads only.
calvorine_core::store::Result<std::vector<ReviewQueueEntry>> review_queue(calvorine_core::store::sqlite::Connection& conn);

}  // namespace calvorine_lib::review_queue
