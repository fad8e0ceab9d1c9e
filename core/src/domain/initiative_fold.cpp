#include "domain/initiative_fold.h"

#include <utility>

#include "util/text.h"

namespace calvorine_core::domain {
namespace {

// The initiative kinds sit together among the payload kinds, from initiative_described to
// initiative_wake_logged; all but initiative_described name their initiative by `initiative_id`.
constexpr std::size_t kFirstInitiativeKind = payload::InitiativeDescribed::kIndex;
constexpr std::size_t kLastInitiativeKind = payload::InitiativeWakeLogged::kIndex;

template <class K>
const std::string* id_if(const EventPayload& p) {
  const K* kind = p.get_if<K>();
  return kind == nullptr ? nullptr : &kind->initiative_id;
}

template <class... K>
struct KindList {
  // Every kind after initiative_described up to the last initiative kind, each once.
  static constexpr bool covers_the_id_kinds() {
    if (sizeof...(K) != kLastInitiativeKind - kFirstInitiativeKind) return false;
    bool seen[kLastInitiativeKind + 1] = {};
    for (const std::size_t index : {K::kIndex...}) {
      if (index <= kFirstInitiativeKind || index > kLastInitiativeKind || seen[index]) return false;
      seen[index] = true;
    }
    return true;
  }

  // The `initiative_id` of a payload of one of these kinds; null for any other kind.
  static const std::string* initiative_id_of(const EventPayload& p) {
    const std::string* id = nullptr;
    ((id = id != nullptr ? id : id_if<K>(p)), ...);
    return id;
  }
};

using IdKinds = KindList<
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
static_assert(IdKinds::covers_the_id_kinds());

bool blank(std::string_view text) { return util::trim(text).empty(); }

// The event with its payload replaced, placed on `stream_id`.
Event moved_event(const Event& from, std::string_view stream_id, EventPayload payload) {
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

std::optional<std::size_t> InitiativeFold::entry_of(std::string_view id) const {
  const auto it = by_id.find(id);
  if (it == by_id.end()) return std::nullopt;
  return it->second;
}

std::optional<std::size_t> InitiativeFold::find_by_name(std::string_view name) const {
  const std::string wanted = util::lower_full(util::trim(name));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].merged_into) continue;
    if (util::lower_full(util::trim(entries[i].name)) == wanted) return i;
  }
  return std::nullopt;
}

std::size_t InitiativeFold::add_carried_over(std::string_view name) {
  const std::size_t at = entries.size();
  InitiativeEntry entry;
  entry.id = "initiative:" + util::lower_full(util::trim(name));
  entry.name = std::string(name);
  if (by_id.try_emplace(entry.id, at).second) entry.ids.push_back(entry.id);
  entries.push_back(std::move(entry));
  return at;
}

void InitiativeFold::create(std::string_view initiative_id, std::string_view name) {
  if (blank(name)) return;
  if (by_id.contains(initiative_id)) return;
  if (const auto existing = find_by_name(name)) {
    by_id.emplace(std::string(initiative_id), *existing);
    entries[*existing].ids.emplace_back(initiative_id);
    return;
  }
  const std::size_t at = entries.size();
  entries.push_back(InitiativeEntry{std::string(initiative_id), {std::string(initiative_id)}, std::string(name), {}});
  by_id.emplace(std::string(initiative_id), at);
}

void InitiativeFold::rename(std::string_view initiative_id, std::string_view name) {
  if (blank(name)) return;
  const auto self = entry_of(initiative_id);
  if (!self) return;
  const auto other = find_by_name(name);
  if (!other || *other == *self) {
    entries[*self].name = std::string(name);
    return;
  }
  // Merge: every id of this entry now names the other one.
  InitiativeEntry& from = entries[*self];
  InitiativeEntry& into = entries[*other];
  for (std::string& id : from.ids) {
    by_id[id] = *other;
    into.ids.push_back(std::move(id));
  }
  from.ids.clear();
  from.merged_into = *other;
}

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

  const auto wanted = fold.entry_of(initiative_id);
  if (!wanted) return {};
  std::vector<Event> out;
  for (const Noted& n : noted) {
    // Decided after the whole walk, so a later merge pulls in the earlier events too.
    if (fold.entry_of(fold.entries[n.entry].id) != wanted) continue;
    out.push_back(project_events[n.event]);
  }
  return out;
}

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
