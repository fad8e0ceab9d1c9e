/*
 * Defines the JSON form of an initiative and its sub-records, then answers questions about an
 * initiative from its fields alone. Each `record<>` table fixes both the object keys and, by field
 * order, the positions of the array form; the macros after the tables build the codecs from them.
 * The queries change nothing, and those that return pointers point into the initiative's own
 * vectors, so a result is good only while that initiative lives and the vector stays unchanged.
 * The last functions derive branch and workspace names from a hash of the ids, so equal input
 * gives equal names on every machine.
 */
#include "domain/initiative_records.h"

#include <algorithm>

#include "domain/project_config.h"
#include "json/record.h"
#include "util/slug.h"
#include "util/text.h"

namespace calvorine_core::json {

// Optional values with omit_none() alone are optional in the object form only: the array form
// still needs their slot (null for none). Those with or_default() as well may end the array.

template <>
constexpr auto record<domain::CriterionVerdict> = [] {
  using R = domain::CriterionVerdict;
  // `evidence` and `commit` stand before the required `by`, so an array without either is
  // [outcome, at, null, null, by], while an object just leaves the keys out.
  return record_def("CriterionVerdict", field("outcome", &R::outcome), field("at", &R::at),
                    field("evidence", &R::evidence).omit_none(), field("commit", &R::commit).omit_none(),
                    field("by", &R::by));
}();

template <>
constexpr auto record<domain::ClaimRejection> = [] {
  using R = domain::ClaimRejection;
  return record_def("ClaimRejection", field("at", &R::at), field("missing", &R::missing));
}();

template <>
constexpr auto record<domain::GoalClaim> = [] {
  using R = domain::GoalClaim;
  // The shortest array has five values, ending with `evidence`, with null for a missing `summary`
  // or `changesSummary`. The three outcomes after it may be left off, so a claim nobody has acted
  // on needs none of them.
  return record_def("GoalClaim", field("at", &R::at), field("by", &R::by), field("summary", &R::summary).omit_none(),
                    field("changesSummary", &R::changes_summary).omit_none(), field("evidence", &R::evidence),
                    field("rejected", &R::rejected).omit_none().or_default(),
                    field("approvedAt", &R::approved_at).omit_none().or_default(),
                    field("acceptedAt", &R::accepted_at).omit_none().or_default());
}();

template <>
constexpr auto record<domain::InitiativeDriver> = [] {
  using R = domain::InitiativeDriver;
  // An array needs null for a missing label or user id, or `claimedAt` would slide out of the
  // fourth place.
  return record_def("InitiativeDriver", field("replicaId", &R::replica_id),
                    field("replicaLabel", &R::replica_label).omit_none(), field("userId", &R::user_id).omit_none(),
                    field("claimedAt", &R::claimed_at));
}();

template <>
constexpr auto record<domain::InitiativePark> = [] {
  using R = domain::InitiativePark;
  return record_def("InitiativePark", field("cause", &R::cause), field("reason", &R::reason), field("at", &R::at));
}();

template <>
constexpr auto record<domain::CheckIn> = [] {
  using R = domain::CheckIn;
  // A check-in that is not quiet and has no percentage is written as an object with just `at` and
  // `summary`; reading it back gives the same value.
  return record_def("CheckIn", field("at", &R::at), field("summary", &R::summary),
                    field("quiet", &R::quiet).omit_false().or_default(),
                    field("vazPercent", &R::vaz_percent).omit_none().or_default());
}();

template <>
constexpr auto record<domain::SpinOff> = [] {
  using R = domain::SpinOff;
  // `triaged` has a default but no omit rule: it is written even when false, and a record lacking
  // it reads as not yet triaged.
  return record_def("SpinOff", field("taskId", &R::task_id), field("fromTaskId", &R::from_task_id),
                    field("filedAt", &R::filed_at), field("triaged", &R::triaged).or_default());
}();

template <>
constexpr auto record<domain::WakeRecord> = [] {
  using R = domain::WakeRecord;
  // Only the first three values are required, which fits a wake that has started but not ended.
  // `landed` and `members` are written even at 0; the optional values after them appear once set.
  return record_def("WakeRecord", field("id", &R::id), field("trigger", &R::trigger),
                    field("startedAt", &R::started_at), field("landed", &R::landed).or_default(),
                    field("members", &R::members).or_default(),
                    field("endedAt", &R::ended_at).omit_none().or_default(),
                    field("saw", &R::saw).omit_none().or_default(),
                    field("decided", &R::decided).omit_none().or_default(),
                    field("costCents", &R::cost_cents).omit_none().or_default(),
                    field("waitingOn", &R::waiting_on).omit_none().or_default());
}();

template <>
constexpr auto record<domain::ProposalAnswer> = [] {
  using R = domain::ProposalAnswer;
  return record_def("ProposalAnswer", field("accepted", &R::accepted), field("reason", &R::reason).omit_none(),
                    field("at", &R::at), field("by", &R::by));
}();

template <>
constexpr auto record<domain::Proposal> = [] {
  using R = domain::Proposal;
  // A missing `answer` is what marks a proposal as open; the open-proposal queries below test just
  // that.
  return record_def("Proposal", field("id", &R::id), field("change", &R::change), field("reason", &R::reason),
                    field("at", &R::at), field("by", &R::by), field("answer", &R::answer).omit_none().or_default());
}();

// The array form needs the first six values (up to `state`); every later one may be left off.
template <>
constexpr auto record<domain::Initiative> = [] {
  using R = domain::Initiative;
  // `successCriteria` has a default, yet an array cannot skip it because the required `state`
  // follows; the default helps the object form only. Array positions come from this order, so a
  // new field belongs at the end with `or_default()`; put anywhere else, it would shift the values
  // of arrays already written.
  return record_def(
      "Initiative", field("id", &R::id), field("name", &R::name), field("goal", &R::goal).omit_none(),
      field("targetDate", &R::target_date).omit_none(), field("successCriteria", &R::success_criteria).or_default(),
      field("state", &R::state), field("landAsItGoes", &R::land_as_it_goes).or_default(),
      field("branch", &R::branch).omit_none().or_default(), field("verdicts", &R::verdicts).or_default(),
      field("claim", &R::claim).omit_none().or_default(), field("steward", &R::steward).omit_none().or_default(),
      field("driver", &R::driver).omit_none().or_default(), field("parked", &R::parked).omit_none().or_default(),
      field("lastCheckIn", &R::last_check_in).omit_none().or_default(),
      field("spentCents", &R::spent_cents).omit_none().or_default(),
      field("budgetNoticed", &R::budget_noticed).omit_none().or_default(),
      field("filingLimitNoticed", &R::filing_limit_noticed).omit_none().or_default(),
      field("planRevisions", &R::plan_revisions).omit_empty().or_default(),
      field("proposals", &R::proposals).omit_empty().or_default(),
      field("lastWake", &R::last_wake).omit_none().or_default(),
      field("wakeSpentCents", &R::wake_spent_cents).omit_default().or_default(),
      field("startOrder", &R::start_order).omit_empty().or_default(),
      field("keptApart", &R::kept_apart).omit_empty().or_default(),
      field("spinOffs", &R::spin_offs).omit_empty().or_default(),
      field("signOffs", &R::sign_offs).omit_empty().or_default(),
      field("reviewFindings", &R::review_findings).omit_empty().or_default());
}();

}  // namespace calvorine_core::json

namespace calvorine_core::domain {

// These stand below the tables because a template specialization must be declared before the first
// use that would instantiate it.
CALVORINE_JSON_RECORD_IMPL(CriterionVerdict)
CALVORINE_JSON_RECORD_IMPL(ClaimRejection)
CALVORINE_JSON_RECORD_IMPL(GoalClaim)
CALVORINE_JSON_RECORD_IMPL(InitiativeDriver)
CALVORINE_JSON_RECORD_IMPL(InitiativePark)
CALVORINE_JSON_RECORD_IMPL(CheckIn)
CALVORINE_JSON_RECORD_IMPL(SpinOff)
CALVORINE_JSON_RECORD_IMPL(WakeRecord)
CALVORINE_JSON_RECORD_IMPL(ProposalAnswer)
CALVORINE_JSON_RECORD_IMPL(Proposal)
CALVORINE_JSON_RECORD_IMPL(Initiative)

namespace {

// FNV-1a, 64 bits: xor a byte in, then multiply, with overflow wrapping modulo 2^64. Empty input
// returns the starting value. Branch and workspace names are built from the result, so any change
// here would make existing ones unfindable by name.
std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    // The cast matters where `char` is signed: a byte of 0x80 or more would otherwise be
    // sign-extended and flip the upper bits of the hash too.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

// Fills the string from the right, one hex digit per four bits, so the width is fixed: 0x2af with
// 6 digits gives "0002af". Higher bits that do not fit are dropped: with 2 digits it gives "af".
std::string hex(std::uint64_t v, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = kDigits[v & 0xF];
  return out;
}

}  // namespace

bool Initiative::is_driven_by(std::string_view replica_id) const {
  // A driver record alone is not enough: a parked initiative, or one without a steward, is driven
  // by nobody even while `driver` is still set.
  return state == InitiativeState::Active && steward && !parked && driver && driver->replica_id == replica_id;
}

bool Initiative::keeps_apart(std::string_view a, std::string_view b) const {
  // Without this check both searches below would find the same element, and a task in any group
  // would be kept apart from itself.
  if (a == b) return false;
  // Both ids must be in the same group; groups do not chain. With {A, B} and {B, C}, A and C are
  // not kept apart.
  return std::any_of(kept_apart.begin(), kept_apart.end(), [&](const std::vector<std::string>& group) {
    return std::find(group.begin(), group.end(), a) != group.end() &&
           std::find(group.begin(), group.end(), b) != group.end();
  });
}

const PlanRevision* Initiative::current_plan() const {
  // Searches from the back because the newest revision is last, skipping superseded ones: for
  // [approved, superseded] it returns the first.
  for (auto it = plan_revisions.rbegin(); it != plan_revisions.rend(); ++it) {
    if (it->status != PlanRevisionStatus::Superseded) return &*it;
  }
  return nullptr;
}

const PlanRevision* Initiative::approved_plan() const {
  const PlanRevision* plan = current_plan();
  // Only the current plan is looked at, so a newer revision that is neither approved nor
  // superseded hides an older approved one.
  if (plan == nullptr || plan->status != PlanRevisionStatus::Approved) return nullptr;
  return plan;
}

// If a task has several records the first one counts, so `awaits_triage` ignores the `triaged`
// flag of later ones.
const SpinOff* Initiative::spin_off(std::string_view task_id) const {
  for (const SpinOff& s : spin_offs) {
    if (s.task_id == task_id) return &s;
  }
  return nullptr;
}

bool Initiative::awaits_triage(std::string_view task_id) const {
  const SpinOff* s = spin_off(task_id);
  return s != nullptr && !s->triaged;
}

std::optional<std::string> Initiative::goal_text() const {
  if (!goal) return std::nullopt;
  // Trims a copy; the stored `goal` keeps its blanks.
  std::string text = util::trim(*goal);
  if (text.empty()) return std::nullopt;
  return text;
}

std::vector<const Proposal*> Initiative::open_proposals() const {
  std::vector<const Proposal*> out;
  for (const Proposal& p : proposals) {
    // Any answer closes a proposal, whether it accepted or refused.
    if (!p.answer) out.push_back(&p);
  }
  return out;
}

bool Initiative::awaits_criterion_correction(const SuccessCriterion& criterion) const {
  return std::any_of(proposals.begin(), proposals.end(), [&](const Proposal& p) {
    const auto* change = std::get_if<ProposedChange::Criterion>(&p.change.v);
    // `change` is null for the other kinds of proposal, and one without `from` corrects no
    // existing criterion, so both are checked before the comparison.
    return !p.answer && change != nullptr && change->from && *change->from == criterion;
  });
}

bool Initiative::awaits_filing(std::string_view task_id, std::string_view title) const {
  // Both titles go through `initiative_key`, so differences that the key ignores do not matter;
  // the task id must match exactly.
  const std::string wanted = initiative_key(title);
  return std::any_of(proposals.begin(), proposals.end(), [&](const Proposal& p) {
    const auto* change = std::get_if<ProposedChange::File>(&p.change.v);
    return !p.answer && change != nullptr && change->task_id == task_id && initiative_key(change->title) == wanted;
  });
}

std::string initiative_branch_name_under(std::string_view prefix, std::string_view key, const Initiative& initiative) {
  // A pinned branch is returned as it is, without prefix or key. Until one is pinned, the result
  // follows the name, so a rename changes it.
  if (initiative.branch) return *initiative.branch;
  std::string slug = util::title_slug(initiative.name);
  // Covers a name that leaves no slug: prefix "p/" and key "ABC" then give
  // "p/abc-initiative-initiative-" and the six digits.
  if (slug.empty()) slug = "initiative";
  // The mask keeps the low 24 bits, exactly six hex digits. They come from the id, so two
  // initiatives whose names give the same slug still normally get different branches.
  return std::string(prefix) + util::lower_full(key) + "-initiative-" + slug + "-" +
         hex(fnv1a64(initiative.id) & 0xFFFFFF, 6);
}

std::string initiative_workspace_key(std::string_view project_id, std::string_view initiative_id) {
  // The slash keeps the boundary between the ids in the hash: "ab" with "c" hashes "ab/c", "a"
  // with "bc" hashes "a/bc". The name takes no part, so a rename leaves the directory where it is.
  return "initiative-" + hex(fnv1a64(std::string(project_id) + "/" + std::string(initiative_id)), 16);
}

}  // namespace calvorine_core::domain
