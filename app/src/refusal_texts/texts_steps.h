// The refusal texts of the circuit steps' host work: choosing the actions an action step runs, and
// making a sub-task's inherited base branch exist. Word for word; pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace calvorine_lib::commands::texts {

// ---- Action steps --------------------------------------------------------------------------------
// `declared` is every declared action's name in declaration order, joined with ", ".
inline std::string no_action_named(std::string_view name, std::string_view declared) {
  return "no action named \"" + std::string(name) + "\" is declared; the declared actions are: " +
         std::string(declared);
}
inline std::string action_asks_for_input(std::string_view name) {
  return "\"" + std::string(name) +
         "\" asks for input while it runs, so only someone at the keyboard can run it \u2014 press it in the "
         "Actions hub. A circuit step cannot answer it, and a run parked at a prompt would just time out.";
}

// ---- Inherited base branches ---------------------------------------------------------------------
inline std::string initiative_branch_unavailable(std::string_view initiative) {
  return "the branch of initiative \"" + std::string(initiative) +
         "\" cannot be made on this machine yet \u2014 give the task a base branch of its own";
}

}  // namespace calvorine_lib::commands::texts
