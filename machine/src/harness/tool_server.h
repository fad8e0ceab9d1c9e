// How started agent programs are pointed at the application's tool server: the hook address beside
// its "/mcp" endpoint, and the checks that text spliced into TOML or shell words is the
// application's own. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace calvorine_machine::harness {

// The address with one trailing "/mcp" removed (when it ends so), then "/hook".
std::string hook_url(std::string_view mcp_url);

// True for an address the application's own tool server has: "http://127.0.0.1:{port}" followed
// by a path of [A-Za-z0-9/._-]. Anything else could break out of a quoted TOML value or shell word.
bool is_loopback_url(std::string_view url);

// True for a non-empty name of [A-Za-z0-9._-] only.
bool is_plain_name(std::string_view name);

}  // namespace calvorine_machine::harness
