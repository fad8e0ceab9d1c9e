/*
 * Turns an initiative's events into text entries in a single forward pass. Wake starts give no
 * entry but leave their trigger in a map, from which the later wake log event picks it up by wake
 * id, so the events must come in ledger order. The entry limit is applied at the end.
 */
#include "circuit_ledger/recent_log.h"

#include <map>
#include <optional>

#include "domain/actor.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/initiative_steering.h"
#include "util/text.h"

namespace calvorine_lib::circuit::wake {

namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Event;
using calvorine_core::util::trim;

namespace {

// A comment by anyone but this initiative's own Steward is a person's word to it; the Steward's
// own comments are already in its wake logs.
std::optional<std::string> comment_entry(const Event& e, const payload::InitiativeCommented& k) {
  if (e.actor == calvorine_core::domain::steward_actor(k.initiative_id)) return std::nullopt;
  const std::string body = trim(k.body);
  std::string shown = calvorine_core::util::cut_chars(body, kCommentChars);
  // The cut text is compared by byte length with the trimmed one, so the ellipsis appears only if
  // something was removed: 400 characters stay as they are, 401 get it.
  if (shown.size() < body.size()) shown += "…";
  return "- A person wrote: \"" + shown + "\"";
}

std::string check_in_entry(const payload::InitiativeCheckedIn& k) {
  // A quiet check-in without a percentage falls through to the plain form.
  if (k.quiet && k.vaz_percent) {
    return "- Quiet Check-in (Vaz: " + std::to_string(static_cast<unsigned>(*k.vaz_percent)) +
           "% likely to need you): " + trim(k.summary);
  }
  return "- Check-in: " + trim(k.summary);
}

std::string wake_entry(const payload::InitiativeWakeLogged& k, const std::map<std::string, std::string>& triggers) {
  const auto trigger = triggers.find(k.wake_id);
  // A wake whose start is not in `history` keeps its entry, with an empty reason.
  std::string entry = "- Woken because: " + (trigger == triggers.end() ? std::string() : trigger->second);
  const std::string saw = trim(k.saw);
  if (!saw.empty()) entry += "\n  Saw: " + saw;
  entry += "\n  Decided: " + trim(k.decided);
  const std::string waiting = k.waiting_on ? trim(*k.waiting_on) : std::string();
  if (!waiting.empty()) entry += "\n  Waiting on a person for: " + waiting;
  return entry;
}

}  // namespace

std::vector<std::string> recent_log(std::span<const Event> history) {
  std::vector<std::string> entries;
  std::map<std::string, std::string> triggers;  // wake id → its trigger
  for (const Event& e : history) {
    const auto& p = e.payload;
    if (const auto* k = p.get_if<payload::InitiativeCommented>()) {
      if (auto entry = comment_entry(e, *k)) entries.push_back(std::move(*entry));
    } else if (const auto* k = p.get_if<payload::InitiativeCheckedIn>()) {
      entries.push_back(check_in_entry(*k));
    } else if (const auto* k = p.get_if<payload::InitiativeWakeStarted>()) {
      triggers[k->wake_id] = k->trigger;
    } else if (const auto* k = p.get_if<payload::InitiativeWakeLogged>()) {
      entries.push_back(wake_entry(*k, triggers));
    }
  }
  // Cutting last means an old start can still explain a recent wake, and events without an entry
  // do not use up the limit. With 20 entries the first 4 go; the size test keeps the iterator from
  // passing the beginning.
  if (entries.size() > kRecentLogEntries) {
    entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(kRecentLogEntries));
  }
  return entries;
}

}  // namespace calvorine_lib::circuit::wake
