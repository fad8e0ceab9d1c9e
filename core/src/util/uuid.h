// Fresh random identifiers (UUID version 4) from the operating system's random source.
// Any thread.
#pragma once

#include <string>

namespace calvorine_core::util {

// 36 characters: lower-case hexadecimal in groups 8-4-4-4-12, version 4, RFC 4122 variant.
std::string new_uuid_v4();

}  // namespace calvorine_core::util
