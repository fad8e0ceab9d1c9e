/*
 * Fills 16 bytes from getrandom, sets the version and variant bits and prints them as dashed
 * hexadecimal.
 */
#include "util/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace calvorine_core::util {

std::string new_uuid_v4() {
  std::uint8_t b[16];
  std::size_t got = 0;
  while (got < sizeof b) {
    // A call may return fewer bytes than asked, so each round requests only what is still lacking.
    const ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no random source: ids would collide, nothing sensible can go on
    }
    got += static_cast<std::size_t>(n);
  }
  // Byte 6 then prints as 4x, and byte 8 starts with 8, 9, a or b; the other 122 bits stay random.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += kHex[b[i] >> 4];
    s += kHex[b[i] & 0xf];
  }
  return s;
}

}  // namespace calvorine_core::util
