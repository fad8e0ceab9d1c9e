// SHA-256 of a run of bytes in lower-case hexadecimal, the one digest the stores, the editor's
// save guard and the notices' stable ids share. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace calvorine_core::util {

std::string sha256_hex(std::string_view bytes);

}  // namespace calvorine_core::util
