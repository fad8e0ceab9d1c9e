// The one rule by which cloud server URLs are compared: their canonical form (scheme and host
// lower-cased, the default port and trailing slashes dropped, the path kept). Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace calvorine_core::sync {

std::string canonical_server_url(std::string_view url);
// True when both URLs have the same canonical form, byte for byte.
bool same_server(std::string_view a, std::string_view b);

}  // namespace calvorine_core::sync
