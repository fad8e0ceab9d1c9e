// Trimming by the Unicode white-space property, for texts that come from diffs and commit
// listings (a no-break space at the start of a line still indents it). Pure functions; any thread.
#pragma once

#include <string_view>

namespace calvorine_index::text {

std::string_view trim_unicode_start(std::string_view text);
std::string_view trim_unicode(std::string_view text);

}  // namespace calvorine_index::text
