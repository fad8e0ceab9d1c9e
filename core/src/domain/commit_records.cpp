/*
 * Defines the JSON form of what is recorded about a task's code: commits, merges, pull requests,
 * tracker links and check runs. It holds no logic beyond the key tables and the codec macros that
 * use them. The keys are the stored form, so renaming a member is harmless while renaming a key
 * makes existing records unreadable or silently loses an optional value.
 */
#include "domain/commit_records.h"

#include "json/record.h"

namespace calvorine_core::json {

// fastForward has no or_default, so a record must say outright whether the merge was one. base and
// onto may each be missing, independently of the other.
template <>
constexpr auto record<domain::MergeRecord> =
    record_def("MergeRecord", field("repo", &domain::MergeRecord::repo), field("sha", &domain::MergeRecord::sha),
               field("shortSha", &domain::MergeRecord::short_sha),
               field("fastForward", &domain::MergeRecord::fast_forward),
               field("base", &domain::MergeRecord::base).omit_none().or_default(),
               field("onto", &domain::MergeRecord::onto).omit_none().or_default());

template <>
constexpr auto record<domain::MergeTarget> =
    record_def("MergeTarget", field("taskId", &domain::MergeTarget::task_id),
               field("number", &domain::MergeTarget::number), field("title", &domain::MergeTarget::title),
               field("branch", &domain::MergeTarget::branch));

}  // namespace calvorine_core::json

namespace calvorine_core::domain {

CALVORINE_JSON_RECORD_IMPL(MergeRecord)
CALVORINE_JSON_RECORD_IMPL(MergeTarget)

}  // namespace calvorine_core::domain

namespace calvorine_core::json {

template <>
constexpr auto record<domain::CommitRecord> = record_def(
    "CommitRecord", field("repo", &domain::CommitRecord::repo), field("sha", &domain::CommitRecord::sha),
    field("shortSha", &domain::CommitRecord::short_sha), field("message", &domain::CommitRecord::message),
    field("author", &domain::CommitRecord::author), field("files", &domain::CommitRecord::files),
    field("committedAt", &domain::CommitRecord::committed_at));

// review and checks may be unknown while state is known, so each is left out on its own. polledAt
// is required, which means a status cannot be read without the time it was seen.
template <>
constexpr auto record<domain::PrStatus> =
    record_def("PrStatus", field("state", &domain::PrStatus::state),
               field("review", &domain::PrStatus::review).omit_none().or_default(),
               field("checks", &domain::PrStatus::checks).omit_none().or_default(),
               field("polledAt", &domain::PrStatus::polled_at));

// A missing status means that none is recorded, which differs from a status whose review and
// checks are absent.
template <>
constexpr auto record<domain::PullRequest> =
    record_def("PullRequest", field("repo", &domain::PullRequest::repo), field("url", &domain::PullRequest::url),
               field("number", &domain::PullRequest::number),
               field("status", &domain::PullRequest::status).omit_none().or_default());

// adopted is written even when false; input without the key reads as false.
template <>
constexpr auto record<domain::TrackerLink> =
    record_def("TrackerLink", field("tracker", &domain::TrackerLink::tracker),
               field("key", &domain::TrackerLink::key), field("url", &domain::TrackerLink::url),
               field("linkedAt", &domain::TrackerLink::linked_at),
               field("adopted", &domain::TrackerLink::adopted).or_default());

// exitCode is left out when there is none, so a missing key must not be taken for success: an exit
// code of 0 is written as 0. timedOut and dirty are written even when false and read as false when
// missing. outputTail is required, though it may be an empty string.
template <>
constexpr auto record<domain::CheckRecord> = record_def(
    "CheckRecord", field("name", &domain::CheckRecord::name), field("repo", &domain::CheckRecord::repo),
    field("command", &domain::CheckRecord::command),
    field("exitCode", &domain::CheckRecord::exit_code).omit_none().or_default(),
    field("timedOut", &domain::CheckRecord::timed_out).or_default(),
    field("durationMs", &domain::CheckRecord::duration_ms),
    field("commit", &domain::CheckRecord::commit).omit_none().or_default(),
    field("dirty", &domain::CheckRecord::dirty).or_default(),
    field("outputTail", &domain::CheckRecord::output_tail),
    field("recordedAt", &domain::CheckRecord::recorded_at));

}  // namespace calvorine_core::json

namespace calvorine_core::domain {

CALVORINE_JSON_RECORD_IMPL(CommitRecord)
CALVORINE_JSON_RECORD_IMPL(PrStatus)
CALVORINE_JSON_RECORD_IMPL(PullRequest)
CALVORINE_JSON_RECORD_IMPL(TrackerLink)
CALVORINE_JSON_RECORD_IMPL(CheckRecord)

}  // namespace calvorine_core::domain
