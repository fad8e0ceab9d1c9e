/*
 * Gives sign-offs and hand-offs their JSON form and holds the rules for replacing a sign-off and
 * for looking into a hand-off. Definitions in namespace json name the fields of each struct, and
 * the macros in namespace domain follow the definitions they use: a specialization of `record`
 * must be declared before anything would instantiate the general template. The union alternatives
 * come first, then the tagged unions, then the records that hold them. The functions at the end
 * work on plain vectors by linear search and keep no state of their own.
 */
#include "domain/handoff.h"

#include <utility>

#include "json/record.h"

namespace calvorine_core::json {

template <>
constexpr auto record<domain::SignOffSubject::Whole> = record_def("variant SignOffSubject::Whole");
template <>
constexpr auto record<domain::SignOffSubject::Slice> =
    record_def("variant SignOffSubject::Slice", field("taskId", &domain::SignOffSubject::Slice::task_id));

// Fields that may be left out pair an omit marker with or_default, so that what is not written
// reads back as the same default. A new optional field needs both to keep that round trip.
template <>
constexpr auto record<domain::HandedFinding> =
    record_def("HandedFinding", field("commentId", &domain::HandedFinding::comment_id),
               field("taskId", &domain::HandedFinding::task_id),
               field("kind", &domain::HandedFinding::kind).omit_default().or_default(),
               field("severity", &domain::HandedFinding::severity).omit_none().or_default(),
               field("title", &domain::HandedFinding::title).omit_none().or_default(),
               field("body", &domain::HandedFinding::body),
               field("location", &domain::HandedFinding::location).omit_none().or_default());

using FA = domain::FindingAnswer;
template <>
constexpr auto record<FA::Changed> =
    record_def("variant FindingAnswer::Changed", field("summary", &FA::Changed::summary),
               field("evidence", &FA::Changed::evidence).omit_empty().or_default());
template <>
constexpr auto record<FA::Answered> =
    record_def("variant FindingAnswer::Answered", field("text", &FA::Answered::text),
               field("evidence", &FA::Answered::evidence).omit_empty().or_default());
template <>
constexpr auto record<FA::PushedBack> =
    record_def("variant FindingAnswer::PushedBack", field("why", &FA::PushedBack::why));

}  // namespace calvorine_core::json

namespace calvorine_core::domain {

CALVORINE_JSON_RECORD_IMPL(SignOffSubject::Whole)
CALVORINE_JSON_RECORD_IMPL(SignOffSubject::Slice)
CALVORINE_JSON_RECORD_IMPL(HandedFinding)
CALVORINE_JSON_RECORD_IMPL(FindingAnswer::Changed)
CALVORINE_JSON_RECORD_IMPL(FindingAnswer::Answered)
CALVORINE_JSON_RECORD_IMPL(FindingAnswer::PushedBack)

namespace {
// The tags stand in the order of the variant's alternatives, Whole then Slice, and those below
// follow Changed, Answered, PushedBack. Keep both orders in step when adding an alternative, since
// nothing else here ties a tag to its type.
constexpr std::string_view kSignOffTags[] = {"whole", "slice"};
constexpr json::TaggedDef kSignOffDef{"kind", "SignOffSubject", kSignOffTags};
constexpr std::string_view kAnswerTags[] = {"changed", "answered", "pushed_back"};
constexpr json::TaggedDef kAnswerDef{"kind", "FindingAnswer", kAnswerTags};
}  // namespace

CALVORINE_JSON_TAGGED_IMPL(SignOffSubject, kSignOffDef)
CALVORINE_JSON_TAGGED_IMPL(FindingAnswer, kAnswerDef)

}  // namespace calvorine_core::domain

namespace calvorine_core::json {

// `note` has or_default but no omit marker, unlike `by`: an empty note is still written, while a
// missing one is accepted on reading.
template <>
constexpr auto record<domain::AnswerCheck> =
    record_def("AnswerCheck", field("verdict", &domain::AnswerCheck::verdict),
               field("note", &domain::AnswerCheck::note).or_default(),
               field("checkedAt", &domain::AnswerCheck::checked_at),
               field("by", &domain::AnswerCheck::by).omit_empty().or_default());

template <>
constexpr auto record<domain::AnswerReopen> =
    record_def("AnswerReopen", field("reply", &domain::AnswerReopen::reply), field("at", &domain::AnswerReopen::at),
               field("authorUserId", &domain::AnswerReopen::author_user_id).omit_none().or_default());

template <>
constexpr auto record<domain::FixAnswer> =
    record_def("FixAnswer", field("commentId", &domain::FixAnswer::comment_id),
               field("answer", &domain::FixAnswer::answer),
               field("tips", &domain::FixAnswer::tips).omit_empty().or_default(),
               field("answeredAt", &domain::FixAnswer::answered_at),
               field("check", &domain::FixAnswer::check).omit_none().or_default(),
               field("reopened", &domain::FixAnswer::reopened).omit_none().or_default());

template <>
constexpr auto record<domain::SignOff> =
    record_def("SignOff", field("id", &domain::SignOff::id), field("subject", &domain::SignOff::subject),
               field("tips", &domain::SignOff::tips).omit_empty().or_default(),
               field("contentFingerprint", &domain::SignOff::content_fingerprint),
               field("signedAt", &domain::SignOff::signed_at),
               field("authorUserId", &domain::SignOff::author_user_id).omit_none().or_default(),
               field("replicaId", &domain::SignOff::replica_id).omit_empty().or_default());

template <>
constexpr auto record<domain::Handoff> =
    record_def("Handoff", field("id", &domain::Handoff::id), field("subject", &domain::Handoff::subject),
               field("findings", &domain::Handoff::findings),
               field("tips", &domain::Handoff::tips).omit_empty().or_default(),
               field("forkFrom", &domain::Handoff::fork_from).omit_none().or_default(),
               field("answeringTips", &domain::Handoff::answering_tips).omit_empty().or_default(),
               field("handedAt", &domain::Handoff::handed_at),
               field("authorUserId", &domain::Handoff::author_user_id).omit_none().or_default(),
               field("answers", &domain::Handoff::answers).omit_empty().or_default());

}  // namespace calvorine_core::json

namespace calvorine_core::domain {

CALVORINE_JSON_RECORD_IMPL(AnswerCheck)
CALVORINE_JSON_RECORD_IMPL(AnswerReopen)
CALVORINE_JSON_RECORD_IMPL(FixAnswer)
CALVORINE_JSON_RECORD_IMPL(SignOff)
CALVORINE_JSON_RECORD_IMPL(Handoff)

namespace {

// Comparing the indexes first is what lets std::get on `b` go without a test; it would throw if
// `b` held Whole while `a` held Slice.
bool same_subject(const SignOffSubject& a, const SignOffSubject& b) {
  if (a.v.index() != b.v.index()) return false;
  const auto* sa = std::get_if<SignOffSubject::Slice>(&a.v);
  if (sa == nullptr) return true;  // both whole
  return sa->task_id == std::get<SignOffSubject::Slice>(b.v).task_id;
}

// The newer sign-off decides what is compared. With a user, only the user counts, whatever the
// machine. Without one, the earlier must have no user either: a sign-off by user u on machine r is
// not matched by a later userless one from r.
bool same_signer(const SignOff& earlier, const SignOff& now) {
  if (now.author_user_id) return earlier.author_user_id == now.author_user_id;
  return !earlier.author_user_id && earlier.replica_id == now.replica_id;
}

}  // namespace

// The id test comes before the erase because the sign-off already stored would match itself: a
// replay would drop it and append it again at the end, changing the order.
void record_sign_off(std::vector<SignOff>& sign_offs, SignOff sign_off) {
  for (const SignOff& s : sign_offs) {
    if (s.id == sign_off.id) return;  // a replayed event
  }
  // Leaves at most one sign-off for a subject and signer. If u1 and then u2 sign the whole and u1
  // signs it again, the list becomes u2, u1. A sign-off of a slice stays beside one of the whole.
  std::erase_if(sign_offs, [&](const SignOff& s) {
    return same_subject(s.subject, sign_off.subject) && same_signer(s, sign_off);
  });
  // Moved only now, since the lambda above still reads the subject and signer from it.
  sign_offs.push_back(std::move(sign_off));
}

bool Handoff::carries(std::string_view comment_id) const {
  for (const HandedFinding& f : findings) {
    if (f.comment_id == comment_id) return true;
  }
  return false;
}

bool Handoff::questions_only() const {
  // Without this test the loop would find no counterexample in an empty list and return true.
  if (findings.empty()) return false;
  for (const HandedFinding& f : findings) {
    if (f.kind != ReviewCommentKind::Question) return false;
  }
  return true;
}

// The pointer leads into `answers`, so it dangles once that vector reallocates or the hand-off is
// gone. The id is not checked against `findings`; use carries for that.
const FixAnswer* Handoff::answer_to(std::string_view comment_id) const {
  for (const FixAnswer& a : answers) {
    if (a.comment_id == comment_id) return &a;
  }
  return nullptr;
}

}  // namespace calvorine_core::domain
