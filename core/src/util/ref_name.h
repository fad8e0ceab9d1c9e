// Whether a text is a branch name git accepts, checked without running git so that a name from
// outside is refused before it reaches a command line. Pure; any thread.
#pragma once

#include <string_view>

namespace calvorine_core::util {

// 1 to 200 bytes, no leading ".", "-" or "/", no trailing "." or "/" or ".lock", none of "..",
// "//", "/.", "@{", not "@" alone, no control characters, spaces or any of ~^:?*[\ .
bool valid_ref_name(std::string_view name);

}  // namespace calvorine_core::util
