// Whether a command text from stored settings may run here: only once the person on this machine
// has allowed that exact text. The application installs the lookup at start-up; any thread (the
// installed lookup is guarded by its own mutex).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace calvorine_machine::checks {

// Answers whether the person allowed exactly this text on this machine.
using AllowedLookup = std::function<bool(const std::string& command)>;

// Replaces the installed lookup; an empty function removes it (every text then runs, as in tests
// that never install one).
void install_command_gate(AllowedLookup lookup);

// The refusal for running `command`, naming it, or none when it may run.
std::optional<std::string> command_refusal(const std::string& command);
// The same for a run whose consent covers more than its command text (`consent`, what the person
// allowed as a whole): it may run only once that was allowed. A command text allowed by itself but
// run with something else changed is refused in words that say so.
std::optional<std::string> command_refusal(const std::string& command, const std::string& consent);

}  // namespace calvorine_machine::checks
