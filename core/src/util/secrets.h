// Cutting secrets out of a text another machine wrote: the body of an error answer, which may echo
// the token or password of the request it answers or a secret this program keeps, before it is
// shown or logged. Any thread; the kept secrets are guarded by their own mutex.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace calvorine_core::util {

// `text` with every occurrence of each non-empty secret replaced by "(hidden)": as sent, and in
// every form a JSON writer may give it inside a string, where each character may stand raw or
// escaped (\" \\ \/ \b \f \n \r \t, or \uXXXX in either case, a surrogate pair past U+FFFF).
std::string without_secrets(std::string text, std::initializer_list<std::string_view> secrets);

// Names a secret this program keeps (a refresh token, an invitation's token): from now on every
// server's error text has it cut too, whatever request it answers. The newest 64 are kept; the
// list is process-wide and guarded by its own mutex.
void cut_from_every_error(std::string_view secret);

// The most characters of a server's error text that are shown or logged.
inline constexpr std::size_t kServerErrorChars = 2000;

// A server's error text as it may be shown and logged: its secrets and the kept ones cut out, then no longer than
// `kServerErrorChars` characters, "…" marking a cut.
std::string server_error_text(std::string_view text, std::initializer_list<std::string_view> secrets);

}  // namespace calvorine_core::util
