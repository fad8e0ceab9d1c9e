// UTF-8 checks, the lossy decoding of every text git or a blob gives the index, and paths written on
// one line of an answer. Pure functions; any thread.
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
// The text without the UTF-8 byte order mark a file may open with.
std::string_view without_bom(std::string_view text);
// A path as one line of an answer shows it: unchanged, unless it holds a control character or a
// double quote; then in double quotes with backslash escapes (\n, \t, \r, \", \\, \xNN for the
// other control characters), so that a committed name cannot split or fake a "path:line".
std::string one_line_path(std::string_view path);

}  // namespace calvorine_index::text
