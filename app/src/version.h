// The program's version text. Any thread.
#pragma once

#include <string_view>

namespace calvorine_lib {
std::string_view version();
}  // namespace calvorine_lib
