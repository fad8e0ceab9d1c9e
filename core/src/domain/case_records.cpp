/*
 * Maps cases and their evidence to JSON, and answers two questions about a case revision: whether
 * it speaks for a given list of commits, and what a check said about one piece of evidence. Each
 * record definition ties JSON keys to members, and the macros further down supply the codec
 * functions the header declares. The definitions come ahead of those macros because a template
 * specialization must be declared before the first use that would instantiate it.
 */
#include "domain/case_records.h"

#include <algorithm>

#include "json/record.h"

namespace calvorine_core::json {

template <>
constexpr auto record<domain::CaseTip> =
    record_def("CaseTip", field("repo", &domain::CaseTip::repo), field("commit", &domain::CaseTip::commit));

template <>
constexpr auto record<domain::RejectedAlternative> =
    record_def("RejectedAlternative", field("alternative", &domain::RejectedAlternative::alternative),
               field("why", &domain::RejectedAlternative::why));

template <>
constexpr auto record<domain::CaseScreenshot> =
    record_def("CaseScreenshot", field("attachmentId", &domain::CaseScreenshot::attachment_id),
               field("filename", &domain::CaseScreenshot::filename),
               field("caption", &domain::CaseScreenshot::caption));

using EP = domain::EvidencePointer;
// omit_none and or_default work as a pair: the first drops an absent repo, range or name when
// writing, the second accepts the missing key when reading. Using only the first would make the
// writer's own output unreadable.
template <>
constexpr auto record<EP::Test> =
    record_def("variant EvidencePointer::Test", field("repo", &EP::Test::repo).omit_none().or_default(),
               field("path", &EP::Test::path), field("range", &EP::Test::range).omit_none().or_default(),
               field("name", &EP::Test::name).omit_none().or_default());
// Here the range is required, unlike in a test pointer. An empty note is still written, yet input
// without one can be read.
template <>
constexpr auto record<EP::Code> =
    record_def("variant EvidencePointer::Code", field("repo", &EP::Code::repo).omit_none().or_default(),
               field("path", &EP::Code::path), field("range", &EP::Code::range),
               field("note", &EP::Code::note).or_default());
template <>
constexpr auto record<EP::Ran> = record_def("variant EvidencePointer::Ran", field("command", &EP::Ran::command),
                                            field("outcome", &EP::Ran::outcome));
template <>
constexpr auto record<EP::None> = record_def("variant EvidencePointer::None");

template <>
constexpr auto record<domain::Evidence> =
    record_def("Evidence", field("claim", &domain::Evidence::claim), field("pointer", &domain::Evidence::pointer),
               field("origin", &domain::Evidence::origin));

template <>
constexpr auto record<domain::TourStop> =
    record_def("TourStop", field("repo", &domain::TourStop::repo).omit_none().or_default(),
               field("path", &domain::TourStop::path), field("range", &domain::TourStop::range),
               field("note", &domain::TourStop::note));

// verdict starts as Holds in the struct but has no or_default here, so a place that lacks a
// verdict is refused instead of being read as one that holds.
template <>
constexpr auto record<domain::ProbePlace> =
    record_def("ProbePlace", field("n", &domain::ProbePlace::n), field("anchor", &domain::ProbePlace::anchor),
               field("name", &domain::ProbePlace::name), field("verdict", &domain::ProbePlace::verdict),
               field("why", &domain::ProbePlace::why).or_default());

// evidenceIndex and section are independent, so a claim may carry either, both or neither. An
// index of 0 is written like other numbers, since omit_none drops an absent value and not a zero.
template <>
constexpr auto record<domain::CaseClaim> =
    record_def("CaseClaim", field("caseRevision", &domain::CaseClaim::case_revision),
               field("evidenceIndex", &domain::CaseClaim::evidence_index).omit_none().or_default(),
               field("section", &domain::CaseClaim::section).omit_none().or_default());

template <>
constexpr auto record<domain::SliceAnchor> =
    record_def("SliceAnchor", field("taskId", &domain::SliceAnchor::task_id));

template <>
constexpr auto record<domain::ClaimEvidence> =
    record_def("ClaimEvidence", field("criterion", &domain::ClaimEvidence::criterion),
               field("evidence", &domain::ClaimEvidence::evidence));

}  // namespace calvorine_core::json

namespace calvorine_core::domain {

CALVORINE_JSON_RECORD_IMPL(CaseTip)
CALVORINE_JSON_RECORD_IMPL(RejectedAlternative)
CALVORINE_JSON_RECORD_IMPL(CaseScreenshot)
CALVORINE_JSON_RECORD_IMPL(EvidencePointer::Test)
CALVORINE_JSON_RECORD_IMPL(EvidencePointer::Code)
CALVORINE_JSON_RECORD_IMPL(EvidencePointer::Ran)
CALVORINE_JSON_RECORD_IMPL(EvidencePointer::None)
CALVORINE_JSON_RECORD_IMPL(Evidence)
CALVORINE_JSON_RECORD_IMPL(TourStop)
CALVORINE_JSON_RECORD_IMPL(ProbePlace)
CALVORINE_JSON_RECORD_IMPL(CaseClaim)
CALVORINE_JSON_RECORD_IMPL(SliceAnchor)
CALVORINE_JSON_RECORD_IMPL(ClaimEvidence)

namespace {
// Same order as the alternatives of EvidencePointer::v: Test, Code, Ran, None. A new alternative
// needs its tag at the matching position, and since input may carry a position in place of a name,
// reordering would change what such input means.
constexpr std::string_view kPointerTags[] = {"test", "code", "ran", "none"};
// Pointers inside event payloads and answers to findings may carry the variant's position.
constexpr json::TaggedDef kPointerDef{"kind", "EvidencePointer", kPointerTags, true};
}  // namespace

CALVORINE_JSON_TAGGED_IMPL(EvidencePointer, kPointerDef)

}  // namespace calvorine_core::domain

namespace calvorine_core::json {

template <>
constexpr auto record<domain::EvidenceCheck> = record_def(
    "EvidenceCheck", field("index", &domain::EvidenceCheck::index), field("verdict", &domain::EvidenceCheck::verdict),
    field("note", &domain::EvidenceCheck::note).or_default(),
    field("checkedAt", &domain::EvidenceCheck::checked_at));

using CR = domain::CaseRevision;
// id, number, need, approach, implications and submittedAt have to be present when reading; the
// other keys may be missing and then leave the member at its default.
template <>
constexpr auto record<CR> = record_def(
    "CaseRevision", field("id", &CR::id), field("number", &CR::number),
    field("tldr", &CR::tldr).omit_none().or_default(), field("need", &CR::need), field("approach", &CR::approach),
    field("rejected", &CR::rejected).omit_empty().or_default(), field("implications", &CR::implications),
    field("evidence", &CR::evidence).omit_empty().or_default(), field("tips", &CR::tips).omit_empty().or_default(),
    field("sessionId", &CR::session_id).omit_none().or_default(), field("submittedAt", &CR::submitted_at),
    field("superseded", &CR::superseded).omit_false().or_default(),
    field("checks", &CR::checks).omit_empty().or_default(),
    field("screenshots", &CR::screenshots).omit_empty().or_default());

}  // namespace calvorine_core::json

namespace calvorine_core::domain {

CALVORINE_JSON_RECORD_IMPL(EvidenceCheck)
CALVORINE_JSON_RECORD_IMPL(CaseRevision)

bool CaseRevision::covers_tips(const std::vector<CaseTip>& given) const {
  // Order does not matter, but the count does: with tips A and B recorded, B and A are covered,
  // while A alone fails here before any lookup. Two empty lists cover each other.
  if (tips.size() != given.size()) return false;
  for (const CaseTip& g : given) {
    if (std::find(tips.begin(), tips.end(), g) == tips.end()) return false;
  }
  return true;
}

const EvidenceCheck* CaseRevision::check_of(std::uint32_t index) const {
  // Matches on the stored index, not on the position in checks: if the list holds checks for rows
  // 5 and 2, asking for 2 returns the second element. The first match wins. The pointer leads into
  // checks, so it must not be used after that list changes or the revision is gone.
  for (const EvidenceCheck& c : checks) {
    if (c.index == index) return &c;
  }
  return nullptr;
}

}  // namespace calvorine_core::domain
