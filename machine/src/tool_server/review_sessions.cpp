/*
 * Keeps the Review Sessions in a map from id to ReviewEntry, under one mutex per registry. insert
 * puts an entry in, the setters change it in place, get hands out a copy and take removes it. A
 * setter given an unknown id changes nothing, so a late write cannot bring back a session that was
 * taken. A tool call reaches its entry through its scope: session_of cuts the id out of the token,
 * and bound fetches the copy and checks its binding. sessions_of finds the registry that belongs
 * to a McpState.
 */
#include "tool_server/review_sessions.h"

#include <algorithm>

#include "json/record.h"

namespace calvorine_core::json {

namespace rv = calvorine_machine::mcp::review;

// The strings are the JSON keys, so not_checked is written as "notChecked"; renaming a C++ member
// does not change the JSON.
template <>
constexpr auto record<rv::SessionVerdict> =
    record_def("SessionVerdict", field("verdict", &rv::SessionVerdict::verdict),
               field("summary", &rv::SessionVerdict::summary), field("notChecked", &rv::SessionVerdict::not_checked));

}  // namespace calvorine_core::json

namespace calvorine_machine::mcp::review {

CALVORINE_JSON_RECORD_IMPL(SessionVerdict)

namespace {

// Keeps one probe per key, the newest last. Asking again with a known key replaces the old probe
// and moves it to the end.
void remember(std::vector<ContextProbe>& probes, ContextProbe probe) {
  std::erase_if(probes, [&](const ContextProbe& p) { return p.key == probe.key; });
  probes.push_back(std::move(probe));
}

}  // namespace

void ReviewSessions::insert(const std::string& id, ReviewEntry entry) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(id, std::move(entry));
}

// Finding and erasing happen under one lock, so of two callers taking the same id one gets the
// entry and the other none.
std::optional<ReviewEntry> ReviewSessions::take(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  ReviewEntry entry = std::move(it->second);
  entries_.erase(it);
  return entry;
}

// Changes to the returned copy do not reach the registry; they have to go through the setters.
std::optional<ReviewEntry> ReviewSessions::get(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> ReviewSessions::ids() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [id, entry] : entries_) out.push_back(id);
  return out;
}

// Gives the oldest session first. Sessions without a binding match no subject. The matches are
// copied out under the lock and sorted after it is released.
std::vector<std::string> ReviewSessions::on_subject(const std::string& project_id,
                                                    const calvorine_core::domain::ChangesSubject& subject) const {
  std::vector<std::pair<std::int64_t, std::string>> found;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : entries_) {
      if (!entry.binding || entry.binding->project != project_id || !(entry.binding->subject == subject)) continue;
      found.emplace_back(entry.started_at, id);
    }
  }
  // Pairs order by time, then by the id's bytes.
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& [at, id] : found) out.push_back(std::move(id));
  return out;
}

// The turn is logged and the context returned under the same lock, so the caller works with
// exactly the context the turn recorded, even if set_context runs right after.
std::optional<std::pair<std::shared_ptr<const ReviewBinding>, ReviewContext>> ReviewSessions::begin_turn(
    const std::string& id, std::int64_t at_ms) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  it->second.turns.push_back(ReviewTurn{it->second.context, at_ms});
  return std::make_pair(it->second.binding, it->second.context);
}

bool ReviewSessions::set_context(const std::string& id, ReviewContext context) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  // The probe is copied out before the context is moved from. A context without a probe leaves the
  // earlier probes in place, so they can still be verified.
  if (context.probe) remember(it->second.probes, *context.probe);
  it->second.context = std::move(context);
  return true;
}

// Adds a probe without touching the session's current context, unlike set_context.
void ReviewSessions::ask(const std::string& id, ContextProbe probe) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it != entries_.end()) remember(it->second.probes, std::move(probe));
}

void ReviewSessions::set_overlay(const std::string& id, SessionOverlay overlay) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it != entries_.end()) it->second.overlay = std::move(overlay);
}

void ReviewSessions::set_verdict(const std::string& id, SessionVerdict verdict) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it != entries_.end()) it->second.verdict = std::move(verdict);
}

void ReviewSessions::name_conversation(const std::string& id, std::string conversation) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it != entries_.end()) it->second.conversation = std::move(conversation);
}

std::optional<std::string> session_of(const calvorine_machine::mcp::TaskScope& scope) {
  if (scope.kind != calvorine_machine::mcp::SessionKind::Review) return std::nullopt;
  // A token that is the prefix alone has no id after it and gives none, so an empty id is never
  // looked up.
  if (!scope.task_id.starts_with(kTokenPrefix) || scope.task_id.size() == kTokenPrefix.size()) return std::nullopt;
  return scope.task_id.substr(kTokenPrefix.size());
}

// A scope of another kind, an unknown id and an entry without a binding get the same refusal. On
// success the binding is not null, so callers may use it directly.
std::expected<ReviewEntry, calvorine_core::store::StoreError> bound(const ReviewSessions& sessions,
                                                                    const calvorine_machine::mcp::TaskScope& scope) {
  const auto refused = [] { return std::unexpected(calvorine_core::store::StoreError::other(std::string(kSessionEnded))); };
  const auto id = session_of(scope);
  if (!id) return refused();
  auto entry = sessions.get(*id);
  if (!entry || !entry->binding) return refused();
  return std::move(*entry);
}

std::shared_ptr<ReviewSessions> sessions_of(const std::shared_ptr<McpState>& state) {
  // Kept beside the state rather than inside it, keyed by the state's own count: a state that has
  // gone is dropped before any lookup, so a new state never meets an old one's sessions.
  static std::mutex mutex;  // guards table
  static std::vector<std::pair<std::weak_ptr<McpState>, std::shared_ptr<ReviewSessions>>> table;
  // Without a state there is no owner to file under, so each such call gets a fresh, empty
  // registry that is not kept in the table.
  if (!state) return std::make_shared<ReviewSessions>();
  std::lock_guard lock(mutex);
  std::erase_if(table, [](const auto& row) { return row.first.expired(); });
  for (const auto& [owner, sessions] : table) {
    // Neither pointer ordering before the other means both share one control block. This compares
    // owners without locking the weak pointer, and the weak pointer keeps no state alive.
    if (!owner.owner_before(state) && !state.owner_before(owner)) return sessions;
  }
  table.emplace_back(state, std::make_shared<ReviewSessions>());
  return table.back().second;
}

}  // namespace calvorine_machine::mcp::review
