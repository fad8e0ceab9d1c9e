// The short hexadecimal digest that names fingerprints of the index (parsers and queries, rule
// sets): the first 12 bytes of SHA-256, in lower-case hex. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace calvorine_index::text {

std::string short_digest(std::string_view input);

}  // namespace calvorine_index::text
