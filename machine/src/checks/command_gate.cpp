/*
 * Decides whether a stored command text may run by asking one process-wide lookup, and words the
 * refusal when it may not. Installing and reading the lookup share a mutex, but each query calls
 * its own copy after the lock is released. A lookup replaced in the middle of a query therefore
 * still finishes that query.
 */
#include "checks/command_gate.h"

#include <mutex>

namespace calvorine_machine::checks {

namespace {

std::mutex g_gate_mutex;
AllowedLookup& installed() {  // guarded by g_gate_mutex
  static AllowedLookup lookup;
  return lookup;
}

AllowedLookup current_lookup() {
  std::lock_guard lock(g_gate_mutex);
  return installed();
}

std::string not_from_you(const std::string& command) {
  return "the command \"" + command +
         "\" did not come from you on this machine (it arrived with settings from elsewhere); it runs once you have "
         "allowed this exact text here";
}

}  // namespace

void install_command_gate(AllowedLookup lookup) {
  std::lock_guard lock(g_gate_mutex);
  installed() = std::move(lookup);
}

std::optional<std::string> command_refusal(const std::string& command) {
  // Asked outside the lock: the lookup reads the registry.
  const AllowedLookup lookup = current_lookup();
  if (!lookup || lookup(command)) return std::nullopt;
  return not_from_you(command);
}

std::optional<std::string> command_refusal(const std::string& command, const std::string& consent) {
  const AllowedLookup lookup = current_lookup();
  if (!lookup || lookup(consent)) return std::nullopt;
  // The run is refused on either branch; asking about the bare command only picks the wording,
  // telling an unknown command from an allowed one whose surroundings changed.
  if (!lookup(command)) return not_from_you(command);
  return "the command \"" + command +
         "\" now runs with variables, a ground or a repository that you did not set or approve on this machine (an "
         "agent or settings from elsewhere changed them); it runs once you have saved the action yourself or approved "
         "an agent's ask to run it";
}

}  // namespace calvorine_machine::checks
