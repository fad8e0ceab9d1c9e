/*
 * Maps each event payload for commits, pull requests, tracker links, merges, rebases, clean-ups
 * and checks to its JSON keys, then generates the codecs from those tables. The marks on a field
 * set its rule: omit_none leaves the key out when the member is none, and or_default lets a
 * missing key read as the member's default. A field with no mark is always written and has to be
 * present on reading. The key strings are the stored form, so a member can be renamed freely but
 * changing its string makes events already written unreadable.
 */
#include "domain/payloads/commits_checks.h"

#include "json/record.h"

namespace calvorine_core::json {

template <>
constexpr auto record<domain::payload::CommitRecorded> = [] {
  using P = domain::payload::CommitRecorded;
  return record_def("variant EventPayload::CommitRecorded",
    field("repo", &P::repo),
    field("sha", &P::sha),
    field("shortSha", &P::short_sha),
    field("message", &P::message),
    field("author", &P::author),
    field("files", &P::files),
    field("committedAt", &P::committed_at));
}();

template <>
constexpr auto record<domain::payload::PrCreated> = [] {
  using P = domain::payload::PrCreated;
  // The initialiser number = 0 in the struct does not make the key optional; only or_default
  // would, and number lacks it.
  return record_def("variant EventPayload::PrCreated",
    field("repo", &P::repo),
    field("url", &P::url),
    field("number", &P::number));
}();

template <>
constexpr auto record<domain::payload::PrStatusChanged> = [] {
  using P = domain::payload::PrStatusChanged;
  // A status with neither review nor checks is written with url and state alone, and both read
  // back as none.
  return record_def("variant EventPayload::PrStatusChanged",
    field("url", &P::url),
    field("state", &P::state),
    field("review", &P::review).omit_none().or_default(),
    field("checks", &P::checks).omit_none().or_default());
}();

template <>
constexpr auto record<domain::payload::TrackerLinked> = [] {
  using P = domain::payload::TrackerLinked;
  // Since adopted has or_default without an omit mark, it is written even when false, while a link
  // stored without the key reads as not adopted.
  return record_def("variant EventPayload::TrackerLinked",
    field("tracker", &P::tracker),
    field("key", &P::key),
    field("url", &P::url),
    field("adopted", &P::adopted).or_default());
}();

template <>
constexpr auto record<domain::payload::TrackerUnlinked> = [] {
  using P = domain::payload::TrackerUnlinked;
  return record_def("variant EventPayload::TrackerUnlinked",
    field("tracker", &P::tracker),
    field("key", &P::key));
}();

template <>
constexpr auto record<domain::payload::Merged> = [] {
  using P = domain::payload::Merged;
  // An empty commits list is still written as a list, whereas an into of none leaves no key. On
  // reading, either key may be missing.
  return record_def("variant EventPayload::Merged",
    field("summary", &P::summary),
    field("commits", &P::commits).or_default(),
    field("into", &P::into).omit_none().or_default());
}();

template <>
constexpr auto record<domain::payload::SubtaskMerged> = [] {
  using P = domain::payload::SubtaskMerged;
  return record_def("variant EventPayload::SubtaskMerged",
    field("taskId", &P::task_id),
    field("number", &P::number),
    field("title", &P::title),
    field("branch", &P::branch),
    field("summary", &P::summary),
    field("commits", &P::commits).or_default());
}();

template <>
constexpr auto record<domain::payload::MergeUndone> = [] {
  using P = domain::payload::MergeUndone;
  return record_def("variant EventPayload::MergeUndone",
    field("summary", &P::summary),
    field("commits", &P::commits).or_default());
}();

template <>
constexpr auto record<domain::payload::Rebased> = [] {
  using P = domain::payload::Rebased;
  // The three optional keys are independent of each other, so nothing in the table ensures that
  // oldHead and newHead come together. Code that reads them has to test each one.
  return record_def("variant EventPayload::Rebased",
    field("base", &P::base),
    field("ai", &P::ai),
    field("repo", &P::repo).omit_none().or_default(),
    field("oldHead", &P::old_head).omit_none().or_default(),
    field("newHead", &P::new_head).omit_none().or_default());
}();

template <>
constexpr auto record<domain::payload::WorkspaceCleanedUp> = [] {
  using P = domain::payload::WorkspaceCleanedUp;
  // A missing discardedCommits or freedBytes reads as 0, so after decoding it looks the same as a
  // recorded 0. A missing deletedBranch stays distinct, as none.
  return record_def("variant EventPayload::WorkspaceCleanedUp",
    field("repos", &P::repos),
    field("deletedBranch", &P::deleted_branch).omit_none().or_default(),
    field("discardedCommits", &P::discarded_commits).or_default(),
    field("freedBytes", &P::freed_bytes).or_default());
}();

template <>
constexpr auto record<domain::payload::CheckRecorded> = [] {
  using P = domain::payload::CheckRecorded;
  // Only none drops exitCode: a run that exits with 0 writes "exitCode":0, while a run without an
  // exit code has no such key and reads back as none. Testing the optional's value as if it were
  // always set would lose that difference. The flags timedOut and dirty are written even when
  // false.
  return record_def("variant EventPayload::CheckRecorded",
    field("name", &P::name),
    field("repo", &P::repo),
    field("command", &P::command),
    field("exitCode", &P::exit_code).omit_none().or_default(),
    field("timedOut", &P::timed_out).or_default(),
    field("durationMs", &P::duration_ms),
    field("commit", &P::commit).omit_none().or_default(),
    field("dirty", &P::dirty).or_default(),
    field("outputTail", &P::output_tail));
}();

}  // namespace calvorine_core::json

namespace calvorine_core::domain::payload {

// A new payload needs its struct and codec declaration in the header, a table above and a line
// here.
CALVORINE_JSON_PAYLOAD_IMPL(CommitRecorded)
CALVORINE_JSON_PAYLOAD_IMPL(PrCreated)
CALVORINE_JSON_PAYLOAD_IMPL(PrStatusChanged)
CALVORINE_JSON_PAYLOAD_IMPL(TrackerLinked)
CALVORINE_JSON_PAYLOAD_IMPL(TrackerUnlinked)
CALVORINE_JSON_PAYLOAD_IMPL(Merged)
CALVORINE_JSON_PAYLOAD_IMPL(SubtaskMerged)
CALVORINE_JSON_PAYLOAD_IMPL(MergeUndone)
CALVORINE_JSON_PAYLOAD_IMPL(Rebased)
CALVORINE_JSON_PAYLOAD_IMPL(WorkspaceCleanedUp)
CALVORINE_JSON_PAYLOAD_IMPL(CheckRecorded)

}  // namespace calvorine_core::domain::payload
