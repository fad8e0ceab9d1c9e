/*
 * Ties the members of the changes view's records to their JSON names, one definition per type,
 * then runs the codec implementation macro for each of those types. The definitions stand in the
 * template's own namespace, and ahead of the macro lines, because a specialisation must be
 * declared before anything instantiates it. A record held by another is defined before its holder:
 * Supersession, then SliceHunk, then Slice. The quoted names are the JSON contract, so a member
 * can be renamed freely while a changed string breaks stored or exchanged data.
 */
#include "changes/records.h"

#include "json/record.h"

namespace calvorine_core::json {
namespace c = calvorine_machine::changes;
// The task id is unset for lines that are gone at the subject's end though no later slice removed
// them.
template <>
constexpr auto record<c::Supersession> =
    record_def("Supersession", field("taskId", &c::Supersession::task_id), field("lines", &c::Supersession::lines));
// The surviving count and the superseded lines can add up to less than the added count: an added
// line without a blame origin is in neither.
template <>
constexpr auto record<c::SliceHunk> = record_def(
    "SliceHunk", field("path", &c::SliceHunk::path), field("oldStart", &c::SliceHunk::old_start),
    field("oldLines", &c::SliceHunk::old_lines), field("newStart", &c::SliceHunk::new_start),
    field("newLines", &c::SliceHunk::new_lines), field("added", &c::SliceHunk::added),
    field("surviving", &c::SliceHunk::surviving), field("supersededBy", &c::SliceHunk::superseded_by));
template <>
constexpr auto record<c::Slice> = record_def(
    "Slice", field("taskId", &c::Slice::task_id), field("merge", &c::Slice::merge),
    field("shortMerge", &c::Slice::short_merge), field("firstParent", &c::Slice::first_parent),
    field("matched", &c::Slice::matched), field("files", &c::Slice::files), field("hunks", &c::Slice::hunks),
    field("fingerprint", &c::Slice::fingerprint));
// The single slice is the latest merge's task among those listed; direct can be true beside it
// when other lines of the hunk trace to no slice.
template <>
constexpr auto record<c::WholeHunk> = record_def(
    "WholeHunk", field("path", &c::WholeHunk::path), field("oldStart", &c::WholeHunk::old_start),
    field("oldLines", &c::WholeHunk::old_lines), field("newStart", &c::WholeHunk::new_start),
    field("newLines", &c::WholeHunk::new_lines), field("slice", &c::WholeHunk::slice),
    field("slices", &c::WholeHunk::slices), field("direct", &c::WholeHunk::direct));
template <>
constexpr auto record<c::RepoChanges> = record_def(
    "RepoChanges", field("whole", &c::RepoChanges::whole), field("point", &c::RepoChanges::point),
    field("tip", &c::RepoChanges::tip), field("hasUncommitted", &c::RepoChanges::has_uncommitted),
    field("hunks", &c::RepoChanges::hunks), field("fingerprint", &c::RepoChanges::fingerprint),
    field("slices", &c::RepoChanges::slices));
template <>
constexpr auto record<c::Changes> =
    record_def("Changes", field("subject", &c::Changes::subject), field("repos", &c::Changes::repos));
// Both done and total are 0 in phases without a count, such as slices and attributing, so total is
// no divisor until checked.
template <>
constexpr auto record<c::Progress> = record_def(
    "Progress", field("phase", &c::Progress::phase), field("repo", &c::Progress::repo),
    field("repoIndex", &c::Progress::repo_index), field("repos", &c::Progress::repos), field("done", &c::Progress::done),
    field("total", &c::Progress::total));
template <>
constexpr auto record<c::CommitChanges> = record_def(
    "CommitChanges", field("repo", &c::CommitChanges::repo), field("sha", &c::CommitChanges::sha),
    field("shortSha", &c::CommitChanges::short_sha), field("parents", &c::CommitChanges::parents),
    field("author", &c::CommitChanges::author), field("date", &c::CommitChanges::date),
    field("subject", &c::CommitChanges::subject), field("body", &c::CommitChanges::body),
    field("files", &c::CommitChanges::files));
template <>
constexpr auto record<c::ReviewedTip> =
    record_def("ReviewedTip", field("repo", &c::ReviewedTip::repo), field("sha", &c::ReviewedTip::sha));
template <>
constexpr auto record<c::RepoSinceReview> = record_def(
    "RepoSinceReview", field("repo", &c::RepoSinceReview::repo), field("branch", &c::RepoSinceReview::branch),
    field("reviewed", &c::RepoSinceReview::reviewed), field("tip", &c::RepoSinceReview::tip),
    field("files", &c::RepoSinceReview::files));
}  // namespace calvorine_core::json

namespace calvorine_machine::changes {
// Each record defined above needs its line here, matching the codec macro beside its struct.
CALVORINE_JSON_RECORD_IMPL(Supersession)
CALVORINE_JSON_RECORD_IMPL(SliceHunk)
CALVORINE_JSON_RECORD_IMPL(Slice)
CALVORINE_JSON_RECORD_IMPL(WholeHunk)
CALVORINE_JSON_RECORD_IMPL(RepoChanges)
CALVORINE_JSON_RECORD_IMPL(Changes)
CALVORINE_JSON_RECORD_IMPL(Progress)
CALVORINE_JSON_RECORD_IMPL(CommitChanges)
CALVORINE_JSON_RECORD_IMPL(ReviewedTip)
CALVORINE_JSON_RECORD_IMPL(RepoSinceReview)
}  // namespace calvorine_machine::changes
