// The branch-name slug of a task title. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace calvorine_core::util {

// ASCII letters and digits of the title, lower-cased, every run of anything else one "-", none at
// either end, at most 40 characters (a "-" left at the cut dropped).
std::string title_slug(std::string_view title);

}  // namespace calvorine_core::util
