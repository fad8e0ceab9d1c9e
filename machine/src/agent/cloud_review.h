// The question every agent start asks first: whether the checkout it would run in holds unread
// cloud work that must be read before a program runs there. The application installs the check
// at start-up; any thread (the installed check is guarded by its own mutex).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace calvorine_machine::agent::cloud_review {

using RefusalCheck = std::function<std::optional<std::string>(const std::filesystem::path& dir)>;

// Replaces the installed check; an empty function removes it.
void install_refusal_check(RefusalCheck check);

// The refusal text for starting a program in `dir`, or none (also when no check is installed).
std::optional<std::string> refusal_in(const std::filesystem::path& dir);

}  // namespace calvorine_machine::agent::cloud_review
