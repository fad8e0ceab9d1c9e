/*
 * Reads minisign keys and signatures from text into fixed-size fields and checks a message against
 * them with libsodium. Both parsers split the text into lines, test the comment prefixes and
 * decode the Base64 lines, whose exact byte lengths make the later copies stay in bounds. The
 * checking step takes only such parsed values and needs two signatures to hold: one over the
 * message, one over the first signature and its comment. Failures come back as sentences for the
 * user, never as exceptions of this code.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace calvorine_lib::updater::minisign {

namespace {

// Both prefixes end in a space, and a line without it is refused.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  // sodium_init gives 0 on the first start, 1 when already started and -1 on failure. The static
  // runs it once, even with several threads calling.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The lines of a text, each without its "\n" or "\r\n"; a last empty line is dropped.
std::vector<std::string_view> minisign_lines(std::string_view text) {
  // Empty lines in the middle are kept, so they count against the parsers' exact line numbers:
  // "a\n\nb\n" gives three lines, "a\n" gives one.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

std::expected<std::string, UpdateError> base64_decode(std::string_view text) {
  if (!sodium_ready()) return std::unexpected(UpdateError("the signature library could not start"));
  // Room for the largest result and a little more: 56 characters decode to at most 42 bytes and
  // get a buffer of 45.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first foreign character without failing, so the
  // end has to be compared with the text's own. No characters are skipped, which makes a line
  // break inside the text an error.
  if (text.empty() || text.size() % 4 != 0 ||
      sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::unexpected(UpdateError("the text is not Base64"));
  }
  out.resize(len);
  return out;
}

std::string base64_encode(std::string_view bytes) {
  // The length counts a closing NUL: 42 bytes need 57, and 56 characters remain.
  const std::size_t size = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(size, '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(size - 1);  // the terminating NUL
  return out;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Last byte first: an id of 01 2A followed by six zero bytes becomes "0000000000002A01", then
  // "2A01". An id of zeros only keeps its last digit and reads "0".
  for (std::size_t i = id.size(); i-- > 0;) {
    out.push_back(kHex[id[i] >> 4]);
    out.push_back(kHex[id[i] & 0x0f]);
  }
  // Without leading zeros, as minisign itself names a key.
  const std::size_t first = std::min(out.find_first_not_of('0'), out.size() - 1);
  return out.substr(first);
}

std::expected<PublicKey, UpdateError> parse_public_key(std::string_view text) {
  const auto lines = minisign_lines(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
    return std::unexpected(UpdateError("the update key is not a minisign public key"));
  }
  auto raw = base64_decode(lines[1]);
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key, which the offsets 2 and 10 below rely
  // on.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) {
    return std::unexpected(UpdateError("the update key is not a minisign public key"));
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::expected<Signature, UpdateError> parse_signature(std::string_view text) {
  const UpdateError bad("the release's signature is not a minisign signature");
  const auto lines = minisign_lines(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return std::unexpected(bad);
  }
  auto raw = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature; the second signature is 64 bytes
  // bare.
  if (!raw || raw->size() != 74 || !global || global->size() != 64) return std::unexpected(bad);
  Signature sig;
  if (raw->compare(0, 2, "ED") == 0) {
    sig.prehashed = true;
  } else if (raw->compare(0, 2, "Ed") != 0) {
    return std::unexpected(UpdateError("the release's signature uses an algorithm this program does not know"));
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // Kept without its prefix, because the second signature covers only the text after it.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

std::expected<void, UpdateError> verify(const PublicKey& key, const Signature& signature, std::string_view message) {
  if (!sodium_ready()) return std::unexpected(UpdateError("the signature library could not start"));
  // Comparing the ids first lets the message name both keys instead of reporting a plain mismatch.
  if (signature.key_id != key.key_id) {
    return std::unexpected(UpdateError("the release was signed with key " + key_id_text(signature.key_id) +
                                       ", not with this program's update key " + key_id_text(key.key_id)));
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  const unsigned char* signed_bytes = bytes;
  std::size_t signed_len = message.size();
  if (signature.prehashed) {
    // An unkeyed BLAKE2b hash of 64 bytes; its length must match what the signer hashed to.
    crypto_generichash(hash.data(), hash.size(), bytes, message.size(), nullptr, 0);
    signed_bytes = hash.data();
    signed_len = hash.size();
  }
  if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes, signed_len, key.key.data()) != 0) {
    return std::unexpected(UpdateError("the release's signature does not match its contents"));
  }
  // The signed bytes are the 64 of the first signature directly followed by the comment, with no
  // separator.
  std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                                  key.key.data()) != 0) {
    return std::unexpected(UpdateError("the release's trusted comment does not match its signature"));
  }
  return {};
}

}  // namespace calvorine_lib::updater::minisign
