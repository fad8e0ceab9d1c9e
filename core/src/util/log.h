// One-line diagnostics of background work on standard error ("warning: …", "area: …").
// Any thread: each line is written with a single write so lines never interleave.
#pragma once

#include <string_view>

namespace calvorine_core::util {

// "warning: {text}"
void warn(std::string_view text);
// "{area}: {text}", the area in lower case ("circuit", "sync", "trigger scheduler").
void log_area(std::string_view area, std::string_view text);
// A whole line as given.
void log_line(std::string_view line);

}  // namespace calvorine_core::util
