/*
 * Rebuilds a project's initiatives by applying its events in order. InitiativeFold keeps a list of
 * entries and a map from id to entry index; entries are marked as merged rather than removed, so
 * an index stays good for the life of the fold. Its apply handles description, creation and
 * renaming itself, because these can add or join entries, and hands other initiative kinds to
 * apply_to for the entry their id leads to. Its finish gives the unmerged entries sorted by name
 * key. The history function runs a fold of its own, fed only with naming events, to tell which
 * events belong to one initiative.
 */
#include "domain/initiative_fold.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "domain/project_config.h"
#include "util/text.h"

namespace calvorine_core::domain {
namespace {

// The initiative kinds sit together among the payload kinds, from initiative_described to
// initiative_wake_logged; all but initiative_described name their initiative by `initiative_id`.
constexpr std::size_t kFirstInitiativeKind = payload::InitiativeDescribed::kIndex;
// Both walks over events skip payload indexes outside this range, so a kind added after the last
// one is ignored until this constant moves.
constexpr std::size_t kLastInitiativeKind = payload::InitiativeWakeLogged::kIndex;

// The pointer leads into the payload and lives no longer than it does.
template <class K>
const std::string* id_if(const EventPayload& p) {
  const K* kind = p.get_if<K>();
  return kind == nullptr ? nullptr : &kind->initiative_id;
}

template <class... K>
struct IdKindList {
  // Every kind after initiative_described up to the last initiative kind, each once.
  static constexpr bool covers_the_id_kinds() {
    // The count, range and duplicate tests together prove full cover. Were the first kind 40 and
    // the last 43, three distinct indexes from 41 to 43 could only be 41, 42 and 43.
    if (sizeof...(K) != kLastInitiativeKind - kFirstInitiativeKind) return false;
    bool seen[kLastInitiativeKind + 1] = {};
    for (const std::size_t index : {K::kIndex...}) {
      // The range tests must come before seen[index], which would otherwise read past the array.
      if (index <= kFirstInitiativeKind || index > kLastInitiativeKind || seen[index]) return false;
      seen[index] = true;
    }
    return true;
  }

  // The `initiative_id` of a payload of one of these kinds; null for any other kind.
  static const std::string* initiative_id_of(const EventPayload& p) {
    // The fold expression tries the kinds in list order and, once one matches, carries its pointer
    // through the rest without testing them.
    const std::string* id = nullptr;
    ((id = id != nullptr ? id : id_if<K>(p)), ...);
    return id;
  }
};

using IdKinds = IdKindList<
    payload::InitiativeCreated, payload::InitiativeRenamed, payload::InitiativeGoalSet,
    payload::InitiativeTargetDateSet, payload::InitiativeCriteriaSet, payload::InitiativeStateChanged,
    payload::InitiativeLandingSet, payload::InitiativeBranchPinned, payload::InitiativeCommented,
    payload::InitiativeSignedOff, payload::InitiativeReviewCommentAdded,
    payload::InitiativeReviewCommentStatusChanged, payload::InitiativeCriterionVerdict,
    payload::InitiativeGoalClaimed, payload::InitiativeClaimRejected, payload::InitiativeClaimApproved,
    payload::InitiativeClaimAccepted, payload::InitiativeStewardSet, payload::InitiativeDriverClaimed,
    payload::InitiativeParked, payload::InitiativeUnparked, payload::InitiativeSpinOffFiled,
    payload::InitiativeStartOrderSet, payload::InitiativeKeptApartSet, payload::InitiativeWakeRequested,
    payload::InitiativeCheckedIn, payload::InitiativeBudgetNoticed, payload::InitiativeFilingLimitNoticed,
    payload::InitiativePlanProposed, payload::InitiativePlanSuperseded, payload::InitiativePlanApproved,
    payload::InitiativeProposalMade, payload::InitiativeProposalAnswered, payload::InitiativeWakeStarted,
    payload::InitiativeWakeLogged>;
// A new id kind left out of the list stops the build here. Without this check its events would get
// a null id and be dropped silently by apply.
static_assert(IdKinds::covers_the_id_kinds());

bool blank(std::string_view text) { return util::trim(text).empty(); }

// Blank text gives none, so an optional member filled from it does not hold an empty string.
std::optional<std::string> trimmed_text(std::string_view text) {
  std::string t = util::trim(text);
  if (t.empty()) return std::nullopt;
  return t;
}

using util::trimmed_or_none;

// `ids` trimmed, blank ones dropped, each kept at its first place only.
std::vector<std::string> unique_ids(const std::vector<std::string>& ids) {
  // For example {" a", "", "b", "a"} gives {"a", "b"}. The search is linear, which suits short
  // lists and keeps the given order.
  std::vector<std::string> out;
  for (const std::string& raw : ids) {
    std::string id = util::trim(raw);
    if (id.empty() || std::find(out.begin(), out.end(), id) != out.end()) continue;
    out.push_back(std::move(id));
  }
  return out;
}

// The pointer leads into `records` and is good only until that vector next grows.
template <class Record>
Record* find_by_id(std::vector<Record>& records, const std::string& id) {
  for (Record& r : records) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

// Superseded does not count as decided, which lets a superseding event still add its time and
// feedback to a revision that a newer plan has replaced.
bool decided(PlanRevisionStatus status) {
  return status == PlanRevisionStatus::Approved || status == PlanRevisionStatus::Split ||
         status == PlanRevisionStatus::SetAside;
}

// Final states: no rule in apply_to moves an initiative out of either one.
bool has_ended(InitiativeState state) {
  return state == InitiativeState::Reached || state == InitiativeState::Abandoned;
}

// Tests against max - b because a + b would already have wrapped. With a = max - 1 and b = 3, a is
// above max - 3, so the result is max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The rules of the initiative kinds that name their initiative by id, on its entry.
void apply_to(InitiativeEntry& entry, const Event& e) {
  Initiative& ini = entry.initiative;
  const EventPayload& p = e.payload;
  // Times come from the event and not from a clock, so applying the same events again gives the
  // same entry.
  const std::int64_t now = e.timestamp;

  if (const auto* k = p.get_if<payload::InitiativeGoalSet>()) {
    ini.goal = trimmed_or_none(k->goal);
  } else if (const auto* k = p.get_if<payload::InitiativeTargetDateSet>()) {
    ini.target_date = k->target_date;
  } else if (const auto* k = p.get_if<payload::InitiativeCriteriaSet>()) {
    ini.success_criteria = cleaned_criteria(k->criteria);
  } else if (const auto* k = p.get_if<payload::InitiativeStateChanged>()) {
    if (has_ended(ini.state)) return;
    ini.state = k->state;
    // An accepted state change also lifts the parking, even when it sets the state already held.
    ini.parked.reset();
  } else if (const auto* k = p.get_if<payload::InitiativeLandingSet>()) {
    ini.land_as_it_goes = k->land_as_it_goes;
  } else if (const auto* k = p.get_if<payload::InitiativeBranchPinned>()) {
    // The first pin holds.
    if (ini.branch) return;
    ini.branch = trimmed_text(k->branch);
  } else if (const auto* k = p.get_if<payload::InitiativeGoalClaimed>()) {
    if (has_ended(ini.state)) return;
    ini.state = InitiativeState::Claimed;
    // A second claim replaces the first as a whole, so an approval or rejection of the earlier one
    // does not carry over.
    ini.claim = GoalClaim{now, e.actor, trimmed_or_none(k->summary), trimmed_or_none(k->changes_summary),
                          k->evidence, std::nullopt, std::nullopt, std::nullopt};
  } else if (const auto* k = p.get_if<payload::InitiativeClaimRejected>()) {
    // Only a claimed initiative can be turned back, so a late rejection cannot reopen one that has
    // been reached or abandoned.
    if (ini.state != InitiativeState::Claimed) return;
    ini.state = InitiativeState::Active;
    // A state change can set Claimed with no claim recorded. The state goes back to Active even
    // then; there is just no claim to mark.
    if (!ini.claim) return;
    ini.claim->approved_at.reset();
    ini.claim->rejected = ClaimRejection{now, util::trim(k->missing)};
  } else if (p.get_if<payload::InitiativeClaimApproved>() != nullptr) {
    // Approval leaves the state at Claimed, and the first approval time holds against later ones.
    if (ini.state != InitiativeState::Claimed || !ini.claim || ini.claim->approved_at) return;
    ini.claim->approved_at = now;
  } else if (p.get_if<payload::InitiativeClaimAccepted>() != nullptr) {
    // Acceptance needs neither the Claimed state nor a claim; any initiative that has not ended
    // becomes Reached.
    if (has_ended(ini.state)) return;
    ini.state = InitiativeState::Reached;
    if (ini.claim) ini.claim->accepted_at = now;
  } else if (const auto* k = p.get_if<payload::InitiativeCriterionVerdict>()) {
    auto key = k->criterion.cleaned();
    if (!key) return;
    // The latest verdict on a criterion holds. It is stored even when the criterion is not in
    // success_criteria, because InitiativeEntry::finish does the matching; a criterion taken out
    // and put back gets its verdict again. The erase must come before the key is moved below.
    std::erase_if(entry.verdict_records, [&](const auto& record) { return record.first == *key; });
    entry.verdict_records.emplace_back(
        std::move(*key),
        CriterionVerdict{k->outcome, now, trimmed_or_none(k->evidence), trimmed_or_none(k->commit), e.actor});
  } else if (const auto* k = p.get_if<payload::InitiativeStewardSet>()) {
    // Reset first, so that an event without a steward clears the one held.
    ini.steward.reset();
    if (k->steward) ini.steward = k->steward->normalized();
  } else if (const auto* k = p.get_if<payload::InitiativeDriverClaimed>()) {
    ini.driver = InitiativeDriver{e.replica_id, trimmed_or_none(k->replica_label), e.author_user_id, now};
  } else if (const auto* k = p.get_if<payload::InitiativeParked>()) {
    ini.parked = InitiativePark{k->cause, util::trim(k->reason), now};
    // An event without the figure keeps the spending known so far.
    if (k->spent_cents) ini.spent_cents = k->spent_cents;
  } else if (p.get_if<payload::InitiativeUnparked>() != nullptr) {
    ini.parked.reset();
  } else if (const auto* k = p.get_if<payload::InitiativeCheckedIn>()) {
    ini.last_check_in = CheckIn{now, util::trim(k->summary), k->quiet, k->vaz_percent};
    if (k->spent_cents) ini.spent_cents = k->spent_cents;
  } else if (const auto* k = p.get_if<payload::InitiativeBudgetNoticed>()) {
    ini.spent_cents = k->spent_cents;
    ini.budget_noticed = k->budget_cents;
  } else if (const auto* k = p.get_if<payload::InitiativeFilingLimitNoticed>()) {
    ini.filing_limit_noticed = k->limit;
  } else if (const auto* k = p.get_if<payload::InitiativeSpinOffFiled>()) {
    // A task counts as a spin-off once; the origin and filing time first recorded for it stay.
    const bool known = std::any_of(ini.spin_offs.begin(), ini.spin_offs.end(),
                                   [&](const SpinOff& s) { return s.task_id == k->task_id; });
    if (known) return;
    ini.spin_offs.push_back(SpinOff{k->task_id, k->from_task_id, now, false});
  } else if (const auto* k = p.get_if<payload::InitiativeStartOrderSet>()) {
    ini.start_order = unique_ids(k->task_ids);
  } else if (const auto* k = p.get_if<payload::InitiativeKeptApartSet>()) {
    ini.kept_apart = clean_groups(k->groups);
  } else if (const auto* k = p.get_if<payload::InitiativePlanProposed>()) {
    // Must come before the loop below: a replayed proposal would otherwise supersede each
    // revision, its own included.
    if (find_by_id(ini.plan_revisions, k->revision_id) != nullptr) return;
    // A new plan replaces every earlier one, decided ones too.
    for (PlanRevision& r : ini.plan_revisions) r.status = PlanRevisionStatus::Superseded;
    PlanRevision revision;
    revision.id = k->revision_id;
    // Counted before the push, so with two revisions held the new one is number 3. No rule here
    // removes a revision, so numbers do not repeat.
    revision.number = static_cast<std::uint32_t>(ini.plan_revisions.size() + 1);
    revision.text = k->text;
    revision.user_authored = e.actor.kind() == Actor::Kind::User;
    revision.proposed_at = now;
    revision.status = PlanRevisionStatus::Proposed;
    ini.plan_revisions.push_back(std::move(revision));
  } else if (const auto* k = p.get_if<payload::InitiativePlanSuperseded>()) {
    PlanRevision* r = find_by_id(ini.plan_revisions, k->revision_id);
    // A revision superseded by a newer proposal passes this test and gets its decided_at and
    // feedback here, since the proposal set only its status.
    if (r == nullptr || decided(r->status)) return;
    r->status = PlanRevisionStatus::Superseded;
    r->decided_at = now;
    // Blank feedback leaves any earlier feedback in place.
    if (auto feedback = trimmed_text(k->feedback)) r->feedback = std::move(feedback);
  } else if (const auto* k = p.get_if<payload::InitiativePlanApproved>()) {
    PlanRevision* r = find_by_id(ini.plan_revisions, k->revision_id);
    // Stricter than decided(): a revision that a newer plan has superseded cannot be approved any
    // more.
    if (r == nullptr || r->status != PlanRevisionStatus::Proposed) return;
    r->status = PlanRevisionStatus::Approved;
    r->decided_at = now;
  } else if (const auto* k = p.get_if<payload::InitiativeSignedOff>()) {
    SignOff s;
    // The event id serves as the sign-off id, which is how record_sign_off knows a replay. With
    // the subject fixed to Whole, one sign-off per signer remains.
    s.id = e.id;
    s.subject = SignOffSubject{SignOffSubject::Whole{}};
    s.tips = k->tips;
    s.content_fingerprint = k->content_fingerprint;
    s.signed_at = now;
    s.author_user_id = e.author_user_id;
    s.replica_id = e.replica_id;
    record_sign_off(ini.sign_offs, std::move(s));
  } else if (const auto* k = p.get_if<payload::InitiativeReviewCommentAdded>()) {
    const bool known = std::any_of(ini.review_findings.begin(), ini.review_findings.end(),
                                   [&](const ReviewFinding& f) { return f.comment_id == k->comment_id; });
    if (known) return;
    ReviewFinding f;
    f.comment_id = k->comment_id;
    f.kind = k->kind;
    f.status = ReviewCommentStatus::Open;
    // A severity sent with any other kind is dropped.
    if (k->kind == ReviewCommentKind::Change) f.severity = k->severity;
    ini.review_findings.push_back(std::move(f));
  } else if (const auto* k = p.get_if<payload::InitiativeReviewCommentStatusChanged>()) {
    // Adding refuses a comment id already held, so the first match is the only one. A status for
    // an unknown comment changes nothing.
    for (ReviewFinding& f : ini.review_findings) {
      if (f.comment_id != k->comment_id) continue;
      f.status = k->status;
      return;
    }
  } else if (const auto* k = p.get_if<payload::InitiativeProposalMade>()) {
    const bool known = std::any_of(ini.proposals.begin(), ini.proposals.end(),
                                   [&](const Proposal& pr) { return pr.id == k->proposal_id; });
    if (known) return;
    ini.proposals.push_back(Proposal{k->proposal_id, k->change, util::trim(k->reason), now, e.actor, std::nullopt});
  } else if (const auto* k = p.get_if<payload::InitiativeProposalAnswered>()) {
    // An answered proposal keeps its first answer.
    for (Proposal& pr : ini.proposals) {
      if (pr.id != k->proposal_id || pr.answer) continue;
      pr.answer = ProposalAnswer{k->accepted, trimmed_or_none(k->reason), now, e.actor};
      return;
    }
  } else if (const auto* k = p.get_if<payload::InitiativeWakeStarted>()) {
    WakeRecord wake;
    wake.id = k->wake_id;
    wake.trigger = util::trim(k->trigger);
    wake.started_at = now;
    wake.landed = k->landed;
    wake.members = k->members;
    // Only the latest wake is kept; it replaces the one before, ended or not.
    ini.last_wake = std::move(wake);
  } else if (const auto* k = p.get_if<payload::InitiativeWakeLogged>()) {
    // Spending counts whatever wake it belongs to.
    ini.wake_spent_cents = saturating_add(ini.wake_spent_cents, k->cost_cents.value_or(0));
    // The log of a wake that has been replaced stops here: its cost is in the total, but it must
    // not end or describe the newer wake.
    if (!ini.last_wake || ini.last_wake->id != k->wake_id) return;
    WakeRecord& wake = *ini.last_wake;
    for (SpinOff& s : ini.spin_offs) {
      // A wake can only have dealt with what was filed by its start. For one started at 500 and
      // logged at 900, a spin-off filed at 500 is triaged and one filed at 700 waits for a later
      // wake.
      if (s.filed_at <= wake.started_at) s.triaged = true;
    }
    wake.ended_at = now;
    wake.saw = trimmed_text(k->saw);
    wake.decided = trimmed_text(k->decided);
    // Stays none when no cost was reported, although the total above counted it as 0.
    wake.cost_cents = k->cost_cents;
    wake.waiting_on = trimmed_or_none(k->waiting_on);
  }
}

// The event with its payload replaced, placed on `stream_id`.
Event moved_event(const Event& from, std::string_view stream_id, EventPayload payload) {
  // Keeps the id, sequence and stamp, so the moved event sorts and is recognised like its source.
  // Members are copied one by one: a member added to Event must be added here too, or it comes out
  // at its default.
  Event e;
  e.id = from.id;
  e.task_id = std::string(stream_id);
  e.seq = from.seq;
  e.hlc = from.hlc;
  e.replica_id = from.replica_id;
  e.actor = from.actor;
  e.timestamp = from.timestamp;
  e.payload = std::move(payload);
  e.author_user_id = from.author_user_id;
  return e;
}

}  // namespace

// An id whose entry was merged leads straight to the surviving entry, because rename rewrites the
// map.
std::optional<std::size_t> InitiativeFold::entry_of(std::string_view id) const {
  const auto it = by_id.find(id);
  if (it == by_id.end()) return std::nullopt;
  return it->second;
}

// Names match by initiative_key and not by spelling. Merged entries are skipped, or a name that
// has been given up would still lead to a dead entry.
std::optional<std::size_t> InitiativeFold::by_name(std::string_view name) const {
  const std::string wanted = initiative_key(name);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].merged()) continue;
    if (initiative_key(entries[i].name) == wanted) return i;
  }
  return std::nullopt;
}

// Keeps by_id and the `ids` lists in step: an id stands in the list of just the entry it maps to,
// so moving it takes it out of the old list first. `id` must not view a string inside one of those
// lists, as the erase shifts them.
void InitiativeFold::map_id(std::string_view id, std::size_t to) {
  const auto it = by_id.find(id);
  if (it != by_id.end()) {
    // Mapping an id again to its own entry would otherwise list it twice.
    if (it->second == to) return;
    std::erase(entries[it->second].ids, id);
    it->second = to;
  } else {
    by_id.emplace(std::string(id), to);
  }
  entries[to].ids.emplace_back(id);
}

// The id and name are copied before the initiative is moved from, and the entry is in the list
// before map_id writes to it. Growing the list invalidates references to entries, so callers hold
// indexes.
std::size_t InitiativeFold::push(Initiative initiative) {
  const std::size_t at = entries.size();
  InitiativeEntry entry;
  entry.id = initiative.id;
  entry.name = initiative.name;
  entry.initiative = std::move(initiative);
  entries.push_back(std::move(entry));
  map_id(entries[at].id, at);
  return at;
}

// Does not look for the name first; the caller must have found it unused, or two live entries
// would share a key.
std::size_t InitiativeFold::add_carried_over(std::string_view name) { return push(Initiative::carried_over(name)); }

std::optional<std::size_t> InitiativeFold::ensure_carried_over(std::string_view name) {
  if (initiative_key(name).empty()) return std::nullopt;
  if (const auto existing = by_name(name)) return existing;
  return add_carried_over(name);
}

// Under a name already in use, the id becomes another id of that entry, and the state and landing
// choice of this event are ignored. A blank name creates nothing.
void InitiativeFold::create(std::string_view initiative_id, std::string_view name, InitiativeState state,
                            bool land_as_it_goes) {
  std::string trimmed = util::trim(name);
  if (trimmed.empty()) return;
  if (const auto existing = by_name(trimmed)) {
    map_id(initiative_id, *existing);
    return;
  }
  Initiative initiative;
  initiative.id = std::string(initiative_id);
  initiative.name = std::move(trimmed);
  initiative.state = state;
  initiative.land_as_it_goes = land_as_it_goes;
  push(std::move(initiative));
}

void InitiativeFold::rename(std::string_view initiative_id, std::string_view name) {
  std::string trimmed = util::trim(name);
  if (trimmed.empty()) return;
  const auto self = entry_of(initiative_id);
  if (!self) return;
  const auto other = by_name(trimmed);
  // The entry can find itself when the new spelling has the same key; that is a plain rename and
  // must not become a merge with itself.
  if (!other || *other == *self) {
    // The name is held twice: by_name searches the entry's copy, while the finished initiative
    // shows the other.
    entries[*self].name = trimmed;
    entries[*self].initiative.name = std::move(trimmed);
    return;
  }
  // Merge: every id of this entry now names the other one.
  InitiativeEntry& from = entries[*self];
  InitiativeEntry& into = entries[*other];
  // With a at index 0 and b at 1, renaming a to b's name maps both ids to 1 and leaves entry 1
  // with the ids b, a. The goal, claims and other content of entry 0 are not copied over.
  for (std::string& id : from.ids) {
    // Written before the next line moves the string out of `id`.
    by_id[id] = *other;
    into.ids.push_back(std::move(id));
  }
  from.ids.clear();
  // The target is live now but may be merged itself later, so this can lead to another merged
  // entry. Look ids up through by_id, which points at the survivor directly.
  from.merged_into = *other;
}

void InitiativeFold::apply(const Event& event) {
  const EventPayload& p = event.payload;
  if (p.index() < kFirstInitiativeKind || p.index() > kLastInitiativeKind) return;
  if (const auto* described = p.get_if<payload::InitiativeDescribed>()) {
    // This kind names its initiative by name and has no id, so a name not seen before gets an
    // entry here. A blank name changes nothing.
    const auto at = ensure_carried_over(described->initiative);
    if (at) entries[*at].initiative.goal = trimmed_or_none(described->description);
    return;
  }
  if (const auto* created = p.get_if<payload::InitiativeCreated>()) {
    create(created->initiative_id, created->name, created->state, created->land_as_it_goes);
    return;
  }
  if (const auto* renamed = p.get_if<payload::InitiativeRenamed>()) {
    rename(renamed->initiative_id, renamed->name);
    return;
  }
  const std::string* id = IdKinds::initiative_id_of(p);
  if (id == nullptr) return;
  const auto at = entry_of(*id);
  // An event for an id not yet known is dropped and not kept for later, so the creation has to be
  // applied first.
  if (!at) return;
  apply_to(entries[*at], event);
}

std::vector<Initiative> InitiativeFold::finish() const {
  std::vector<std::pair<std::string, Initiative>> keyed;
  for (const InitiativeEntry& entry : entries) {
    if (entry.merged()) continue;
    Initiative done = entry.finish();
    // std::move is only a cast, so the key is computed from an intact `done`, whichever argument
    // is evaluated first.
    keyed.emplace_back(initiative_key(done.name), std::move(done));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Initiative> out;
  out.reserve(keyed.size());
  for (auto& [key, initiative] : keyed) out.push_back(std::move(initiative));
  return out;
}

// The id is made from the name key alone, so the same name gives the same id in each fold.
Initiative Initiative::carried_over(std::string_view name) {
  Initiative out;
  out.id = "initiative:" + initiative_key(name);
  out.name = util::trim(name);
  out.state = InitiativeState::Active;
  out.land_as_it_goes = true;
  return out;
}

// Lines verdicts up with success_criteria by position, none where no verdict is recorded. With
// three criteria and a verdict on the second only, the result is none, verdict, none.
Initiative InitiativeEntry::finish() const {
  Initiative out = initiative;
  out.verdicts.clear();
  out.verdicts.reserve(out.success_criteria.size());
  for (const SuccessCriterion& criterion : out.success_criteria) {
    const auto it = std::find_if(verdict_records.begin(), verdict_records.end(),
                                 [&](const auto& record) { return record.first == criterion; });
    out.verdicts.push_back(it == verdict_records.end() ? std::nullopt : std::optional(it->second));
  }
  return out;
}

std::vector<std::vector<std::string>> clean_groups(const std::vector<std::vector<std::string>>& groups) {
  std::vector<std::vector<std::string>> out;
  for (const auto& group : groups) {
    std::vector<std::string> ids = unique_ids(group);
    // Tested after cleaning, so {"a", " a"} shrinks to one id and is dropped: a single task has
    // nothing to be kept apart from.
    if (ids.size() >= 2) out.push_back(std::move(ids));
  }
  return out;
}

// Works in two passes: the walk notes each event's index with the entry it belonged to at that
// moment, and the loop at the end keeps those whose entry has become the wanted one. Only names
// and ids matter to this fold, so the other kinds are noted but not applied.
std::vector<Event> initiative_history(std::span<const Event> project_events, std::string_view initiative_id) {
  struct Noted {
    std::size_t event;
    std::size_t entry;
  };
  InitiativeFold fold;
  std::vector<Noted> noted;
  for (std::size_t k = 0; k < project_events.size(); ++k) {
    const EventPayload& p = project_events[k].payload;
    if (p.index() < kFirstInitiativeKind || p.index() > kLastInitiativeKind) continue;

    if (const auto* described = p.get_if<payload::InitiativeDescribed>()) {
      if (blank(described->initiative)) continue;
      auto entry = fold.find_by_name(described->initiative);
      if (!entry) entry = fold.add_carried_over(described->initiative);
      noted.push_back({k, *entry});
      continue;
    }
    if (const auto* created = p.get_if<payload::InitiativeCreated>()) {
      // A creation under a name already in use only adds an id to that initiative.
      const bool name_taken = fold.find_by_name(created->name).has_value();
      // name_taken has to be read before this call; afterwards the name would be found even for a
      // new initiative.
      fold.create(created->initiative_id, created->name);
      if (name_taken) continue;
      if (const auto entry = fold.entry_of(created->initiative_id)) noted.push_back({k, *entry});
      continue;
    }
    if (const auto* renamed = p.get_if<payload::InitiativeRenamed>()) {
      if (const auto entry = fold.entry_of(renamed->initiative_id)) noted.push_back({k, *entry});
      fold.rename(renamed->initiative_id, renamed->name);
      continue;
    }
    const std::string* id = IdKinds::initiative_id_of(p);
    if (id == nullptr) continue;
    if (const auto entry = fold.entry_of(*id)) noted.push_back({k, *entry});
  }

  // Looked up after the walk, so an id that was merged away gives the history of the survivor. An
  // unknown id gives an empty list.
  const auto wanted = fold.entry_of(initiative_id);
  if (!wanted) return {};
  std::vector<Event> out;
  // An entry is judged by where its first id leads now. If entry 0 with id a was merged into entry
  // 1, an event noted on 0 resolves through a to 1 and is kept, whether the caller asked for a or
  // for b.
  for (const Noted& n : noted) {
    // Decided after the whole walk, so a later merge pulls in the earlier events too.
    if (fold.entry_of(fold.entries[n.entry].id) != wanted) continue;
    out.push_back(project_events[n.event]);
  }
  return out;
}

// Rewrites initiative review events as the matching task kinds on `stream_id`, so that they can be
// read like a task's review events. The order is kept and other kinds are left out.
std::vector<Event> initiative_review_events(std::span<const Event> events, std::string_view stream_id) {
  std::vector<Event> out;
  for (const Event& e : events) {
    if (const auto* added = e.payload.get_if<payload::InitiativeReviewCommentAdded>()) {
      payload::ReviewCommentAdded task_kind;
      task_kind.comment_id = added->comment_id;
      task_kind.body = added->body;
      task_kind.file = added->file;
      task_kind.line = added->line;
      task_kind.end_line = added->end_line;
      // Copied whatever the kind, unlike in apply_to, which keeps a severity only for Change.
      task_kind.severity = added->severity;
      task_kind.kind = added->kind;
      task_kind.ranges = added->ranges;
      out.push_back(moved_event(e, stream_id, std::move(task_kind)));
      continue;
    }
    if (const auto* changed = e.payload.get_if<payload::InitiativeReviewCommentStatusChanged>()) {
      out.push_back(moved_event(e, stream_id, payload::ReviewCommentStatusChanged{changed->comment_id, changed->status}));
    }
  }
  return out;
}

}  // namespace calvorine_core::domain
