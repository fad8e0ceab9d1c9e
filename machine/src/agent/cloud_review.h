// The question every agent start asks first: whether the checkout it would run in holds unread
// cloud work that must be read before a program runs there: the marks of fetched cloud work in the
// checkout's git refs. Any thread (a check installed in its place is guarded by its own mutex).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace calvorine_machine::agent::cloud_review {

using RefusalCheck = std::function<std::optional<std::string>(const std::filesystem::path& dir)>;

// Puts `check` in place of the marks (for tests of the starters); an empty function removes it.
void install_refusal_check(RefusalCheck check);

// The refusal text for starting a program in `dir`, or none.
std::optional<std::string> refusal_in(const std::filesystem::path& dir);

}  // namespace calvorine_machine::agent::cloud_review
