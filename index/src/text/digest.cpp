/*
 * Hashes the input in one OpenSSL call and turns each kept byte into two hex digits, high half
 * first, giving 24 characters.
 */
#include "text/digest.h"

#include <openssl/evp.h>

namespace calvorine_index::text {

std::string short_digest(std::string_view input) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 12; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

}  // namespace calvorine_index::text
