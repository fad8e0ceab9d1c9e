/*
 * Names session kinds through a table lookup and takes the initiative id out of a Steward scope's
 * task key.
 */
#include "mcp/handler.h"

#include <array>

namespace calvorine_machine::mcp {

std::string_view to_string(SessionKind kind) {
  // Indexed by the enum's numeric value, so the order must match SessionKind and a new kind needs
  // its name here.
  static constexpr std::array<std::string_view, 15> kNames = {
      "Coding", "Planning", "Full",  "Chat",  "Eval",   "Global",     "Fill",  "Ask",
      "Propose", "CircuitDesign", "Steward", "Shape", "Review", "ReviewEval", "Helper"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::optional<std::string> TaskScope::steward_of() const {
  constexpr std::string_view kPrefix = "steward:";
  if (kind != SessionKind::Steward || !task_id.starts_with(kPrefix)) return std::nullopt;
  // "steward:42" gives "42"; a bare "steward:" gives an empty id, not none.
  return task_id.substr(kPrefix.size());
}

}  // namespace calvorine_machine::mcp
