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
// White space as Unicode defines it removed at both ends, at the start only (a no-break space
// still indents a diff's line) or at the end only, of UTF-8 text.
std::string_view trim_unicode(std::string_view text);
std::string_view trim_unicode_start(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);
// Unicode scalar values in UTF-8 text.
std::size_t char_count(std::string_view text);
// The first `n` characters (not bytes) of UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t n);

}  // namespace calvorine_index::text
