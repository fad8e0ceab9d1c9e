// UTF-8 checks and the lossy decoding the index applies to every text git or a blob gives it.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace calvorine_index::text {

bool valid_utf8(std::string_view bytes);
// The bytes with every invalid sequence replaced by U+FFFD (one per maximal invalid prefix).
std::string lossy_utf8(std::string_view bytes);
// White space at both ends removed (ASCII white space, as git's output has).
std::string_view trim_ascii(std::string_view text);

}  // namespace calvorine_index::text
