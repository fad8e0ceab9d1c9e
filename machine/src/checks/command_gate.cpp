#include "checks/command_gate.h"

#include <mutex>

namespace calvorine_machine::checks {

namespace {

std::mutex g_gate_mutex;
AllowedLookup& installed() {  // guarded by g_gate_mutex
  static AllowedLookup lookup;
  return lookup;
}

}  // namespace

void install_command_gate(AllowedLookup lookup) {
  std::lock_guard lock(g_gate_mutex);
  installed() = std::move(lookup);
}

std::optional<std::string> command_refusal(const std::string& command) {
  AllowedLookup lookup;
  {
    std::lock_guard lock(g_gate_mutex);
    lookup = installed();
  }
  // Asked outside the lock: the lookup reads the registry.
  if (!lookup || lookup(command)) return std::nullopt;
  return "the command \"" + command +
         "\" did not come from you on this machine (it arrived with settings from elsewhere); it runs once you have "
         "allowed this exact text here";
}

}  // namespace calvorine_machine::checks
