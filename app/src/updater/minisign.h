// Minisign public keys and signatures read from their text form, and a release checked against
// one: Ed25519 over the file (or its BLAKE2b-512 hash) and over the trusted comment. Pure
// functions over libsodium; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "updater/error.h"

namespace calvorine_lib::updater::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the file's BLAKE2b-512 hash was signed; "Ed": the file itself
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};  // over `signature` followed by the trusted comment
};

// The key's text: an "untrusted comment:" line, then the Base64 line of the key.
std::expected<PublicKey, UpdateError> parse_public_key(std::string_view text);
// The four lines of a ".minisig" file.
std::expected<Signature, UpdateError> parse_signature(std::string_view text);
// Whether `message` was signed by `key`, trusted comment included.
std::expected<void, UpdateError> verify(const PublicKey& key, const Signature& signature, std::string_view message);

// Standard Base64 with "=" padding; none when the text is not exactly that.
std::expected<std::string, UpdateError> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);
// The key id as minisign prints it: upper-case hex, last byte first, without leading zeros.
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

}  // namespace calvorine_lib::updater::minisign
