// A person's review commands on a task or an initiative: changes requested, review comments and
// their status, the review queue and the rebuild of a project's read models. Any thread; the ledger
// work runs under the project's ledger lock, the sync wake-up after it is released.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/common.h"
#include "domain/case_records.h"
#include "domain/initiative_fold.h"
#include "domain/review.h"
#include "review_commands/review_queue.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::commands {

// None when the file is blank once trimmed; else the trimmed file, the line, and the end line only
// when it lies past the line.
std::optional<calvorine_core::domain::ReviewRange> normalized_range(const calvorine_core::domain::ReviewRange& range);

// The task sent back: state changes_requested, no reason, as the user.
CmdResult<Task> request_changes(App& app, std::string project_id, std::string task_id);
// The new status of a review comment; the id is not checked against the task's comments.
CmdResult<Task> set_review_comment_status(App& app, std::string project_id, std::string task_id,
                                          std::string comment_id, calvorine_core::domain::ReviewCommentStatus status);
// A review comment under a fresh id, the body as given (an empty one too); a question carries no
// severity; ranges normalised, blank ones dropped.
CmdResult<Task> add_review_comment(App& app, std::string project_id, std::string task_id, std::string body,
                                   std::optional<std::string> file, std::optional<std::uint32_t> line,
                                   std::optional<std::uint32_t> end_line,
                                   std::optional<calvorine_core::domain::ReviewSeverity> severity,
                                   std::optional<calvorine_core::domain::ReviewCommentKind> kind,
                                   std::optional<std::vector<calvorine_core::domain::ReviewRange>> ranges,
                                   std::optional<calvorine_core::domain::CaseClaim> case_claim,
                                   std::optional<calvorine_core::domain::SliceAnchor> slice);

// The same on an initiative's changes, on the project stream: a blank body is refused ("a finding
// needs something said") and the body is trimmed; an initiative known only from its tasks is
// recorded first.
CmdResult<calvorine_core::domain::Initiative> add_initiative_review_comment(
    App& app, std::string project_id, std::string initiative_id, std::string body, std::optional<std::string> file,
    std::optional<std::uint32_t> line, std::optional<std::uint32_t> end_line,
    std::optional<calvorine_core::domain::ReviewSeverity> severity,
    std::optional<calvorine_core::domain::ReviewCommentKind> kind,
    std::optional<std::vector<calvorine_core::domain::ReviewRange>> ranges);
// "no finding {} on this Initiative" when none of its review findings has the id.
CmdResult<calvorine_core::domain::Initiative> set_initiative_review_comment_status(
    App& app, std::string project_id, std::string initiative_id, std::string comment_id,
    calvorine_core::domain::ReviewCommentStatus status);

// The interface's bindings of the two initiative commands: the initiative has no JSON form yet, so
// they answer its review findings as they are now (each with its comment id).
CmdResult<std::vector<calvorine_core::domain::ReviewFinding>> add_initiative_review_comment_command(
    App& app, std::string project_id, std::string initiative_id, std::string body, std::optional<std::string> file,
    std::optional<std::uint32_t> line, std::optional<std::uint32_t> end_line,
    std::optional<calvorine_core::domain::ReviewSeverity> severity,
    std::optional<calvorine_core::domain::ReviewCommentKind> kind,
    std::optional<std::vector<calvorine_core::domain::ReviewRange>> ranges);
CmdResult<std::vector<calvorine_core::domain::ReviewFinding>> set_initiative_review_comment_status_command(
    App& app, std::string project_id, std::string initiative_id, std::string comment_id,
    calvorine_core::domain::ReviewCommentStatus status);

// The project stream alone knows an initiative once it was created there; one that only tasks
// name is written there first (as the user), so what is appended after it folds onto a record.
CmdResult<void> record_if_carried(sqlite::Connection& c, const calvorine_core::domain::Initiative& initiative,
                                  std::int64_t now);

// The project's queue of tasks waiting for review, read under the ledger's lock.
CmdResult<std::vector<review_queue::ReviewQueueEntry>> review_queue_command(App& app, std::string project_id);

// Rebuilds the project's task projections from its events under the ledger's lock, then starts
// the filling of its task vectors anew. A failed rebuild leaves the vector filling as it was.
CmdResult<void> rebuild_projections(App& app, std::string project_id);

}  // namespace calvorine_lib::commands
