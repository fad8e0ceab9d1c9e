// Verdicts on the git commands the Chat panel's agent asks to run in the user's real repositories:
// one plain git command from a short list, or a refusal text for the agent. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calvorine_machine::agent::git_policy {

// None when the command line may run; otherwise the whole refusal message.
std::optional<std::string> judge(std::string_view command);

// The verdict on one git subcommand with every word after it.
std::optional<std::string> subcommand_verdict(std::string_view subcommand, const std::vector<std::string>& args);

}  // namespace calvorine_machine::agent::git_policy
