/*
 * Hashes the bytes in one OpenSSL call and spells the digest in hexadecimal, so 32 bytes give 64
 * characters.
 */
#include "util/sha256.h"

#include <openssl/evp.h>

namespace calvorine_core::util {

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: byte 0xa5 gives "a5".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0f];
  }
  return out;
}

}  // namespace calvorine_core::util
