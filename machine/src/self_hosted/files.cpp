/*
 * Reads and writes the runner's configuration and finds the agent token, both by default in one
 * folder below home. Loading takes the whole file and parses it through the JSON record declared
 * here; saving builds the text key by key and hands it to a write that replaces the file in one
 * step. The token comes from the environment first and from a file second, and is cleaned and
 * checked before it is returned. Apart from the environment and the file system the functions
 * share no state, so there is no order in which they must be called.
 */
#include "self_hosted/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "json/record.h"
#include "json/value.h"
#include "json/write.h"

namespace calvorine_machine::self_hosted {

namespace fs = std::filesystem;

}  // namespace calvorine_machine::self_hosted

namespace calvorine_core::json {
using calvorine_machine::self_hosted::Config;
// Reading goes by these key names, while config_text writes its own list, so a new or renamed
// field has to be changed in both places. Only `name` and `bases` are marked to take a default
// here.
template <>
constexpr auto record<Config> = record_def(
    "Config", field("controlPlaneUrl", &Config::controlPlaneUrl), field("machineId", &Config::machineId),
    field("name", &Config::name).or_default(), field("credential", &Config::credential), field("mode", &Config::mode),
    field("concurrency", &Config::concurrency), field("image", &Config::image),
    field("bases", &Config::bases).or_default(), field("containerRuntime", &Config::containerRuntime),
    field("claudeTokenFile", &Config::claudeTokenFile));
}  // namespace calvorine_core::json

namespace calvorine_machine::self_hosted {

CALVORINE_JSON_RECORD_IMPL(Config)

std::uint32_t Config::concurrency_or_default() const {
  if (!concurrency || *concurrency == 0) return 1;
  // Caps large values, so 40 becomes 16. Zero was handled above, since the minimum alone would let
  // it through.
  return std::min<std::uint32_t>(*concurrency, 16);
}

// Only an unset image gets the default; an empty string in the file counts as set and is returned
// unchanged.
std::string Config::image_or_default() const { return image ? *image : std::string(kDefaultImage); }

std::string Config::runtime_or_default() const {
  return containerRuntime ? *containerRuntime : std::string(kDefaultRuntime);
}

namespace {

// An empty file gives an empty string, which differs from the nullopt for a file that cannot be
// read. Callers that need content must test for both.
std::optional<std::string> read_whole(const fs::path& path) {
  // Only a regular file (a link is followed) is read: a folder in its place is no file.
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::string system_text(const std::error_code& ec) { return ec.message(); }

}  // namespace

fs::path home_folder() {
  // An empty HOME is treated like a missing one; otherwise the paths built from it would begin at
  // an empty path.
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return fs::path(h);
  return fs::path(".");
}

fs::path config_dir() { return home_folder() / ".config" / "calvorine"; }

fs::path default_config_path() {
  if (const char* p = std::getenv("CALVORINE_SELF_HOSTED_CONFIG"); p != nullptr) return fs::path(p);
  return config_dir() / "self-hosted.json";
}

fs::path default_token_path() { return config_dir() / "claude-token"; }

fs::path token_path(const Config& config) {
  return config.claudeTokenFile ? fs::path(*config.claudeTokenFile) : default_token_path();
}

// Two failures are kept apart: a file that cannot be read leads to the pairing advice, and one
// that can be read but not parsed reports the parser's fault along with the path.
Result<Config> load_config(const fs::path& path) {
  auto bytes = read_whole(path);
  if (!bytes) {
    return std::unexpected(RunnerError(path.string() +
                                     " does not exist. Pair this machine first: add it in Calvorine's Settings → "
                                     "Machines, and run the command shown there."));
  }
  auto parsed = json::from_text<Config>(*bytes);
  if (!parsed) {
    return std::unexpected(
        RunnerError(path.string() + " is not a configuration this daemon reads: " + parsed.error().display()));
  }
  return std::move(parsed).value();
}

std::string config_text(const Config& c) {
  // Built member by member: a JSON value of the layer keeps its keys sorted, the file keeps them in order.
  json::Object members;
  members.emplace_back("controlPlaneUrl", json::to_value(c.controlPlaneUrl));
  members.emplace_back("machineId", json::to_value(c.machineId));
  members.emplace_back("name", json::to_value(c.name));
  members.emplace_back("credential", json::to_value(c.credential));
  members.emplace_back("mode", json::to_value(c.mode));
  members.emplace_back("concurrency", json::to_value(c.concurrency));
  members.emplace_back("image", json::to_value(c.image));
  members.emplace_back("bases", json::to_value(c.bases));
  members.emplace_back("containerRuntime", json::to_value(c.containerRuntime));
  members.emplace_back("claudeTokenFile", json::to_value(c.claudeTokenFile));
  return json::to_string_pretty(json::Value(std::move(members)));
}

Result<void> save_config(const fs::path& path, const Config& config) {
  if (auto w = write_private(path, config_text(config)); !w) {
    return std::unexpected(RunnerError("could not write " + path.string() + ": " + system_text(w.error())));
  }
  return {};
}

std::expected<void, std::error_code> write_private(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(ec);
  }
  fs::path tmp = path;
  // The temporary file sits beside the target, so the rename stays within one folder:
  // "self-hosted.json" is written as "self-hosted.tmp". Two targets differing only in extension
  // would share this name.
  tmp.replace_extension("tmp");
  // Needed because the exclusive open below fails if the name exists. The error is not examined
  // here; a leftover that could not be removed shows up as a failed open.
  fs::remove(tmp, ec);
  // Exclusive creation guarantees a new file, so mode 0600 applies from the first byte; opening an
  // existing file would keep its old mode. A link at this name is not followed.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may accept fewer bytes than offered, so the loop continues from `done` until all are
    // written. An interrupted call is simply repeated.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(std::error_code(err, std::generic_category()));
    }
    done += static_cast<std::size_t>(n);
  }
  // Synced before the rename, so a crash leaves the old file or the new one, never an empty one.
  if (::fsync(fd) != 0 || ::close(fd) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  // Replaces the old file in one step, so readers see either the previous content or the complete
  // new one.
  if (::rename(tmp.c_str(), path.c_str()) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return {};
}

std::string trim_space(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

bool one_word(std::string_view token) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative and count as below
  // 0x20, rejecting any non-ASCII text. An empty token passes this test, so claude_token checks
  // for emptiness separately.
  return std::ranges::none_of(token, [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; });
}

std::optional<std::string> claude_token(const Config& config) {
  if (const char* env = std::getenv("CLAUDE_CODE_OAUTH_TOKEN"); env != nullptr) {
    std::string t = trim_space(lossy_utf8(env));
    // A variable that is not blank settles the matter: if it holds more than one word the result
    // is none, and the token file is not tried. Only an unset or blank variable leads on to the
    // file.
    if (!t.empty()) return one_word(t) ? std::optional(t) : std::nullopt;
  }
  auto bytes = read_whole(token_path(config));
  if (!bytes) return std::nullopt;
  std::string t = trim_space(lossy_utf8(*bytes));
  if (t.empty() || !one_word(t)) return std::nullopt;
  return t;
}

// Copies well-formed sequences unchanged and replaces the others. For the bytes 61 E2 82 62, E2
// announces three bytes but 62 is no continuation, so E2 and 82 together become one U+FFFD and the
// result is "a", U+FFFD, "b".
std::string lossy_utf8(std::string_view b) {
  std::string out;
  out.reserve(b.size());
  std::size_t i = 0;
  const auto cont = [&](std::size_t at) { return at < b.size() && (static_cast<unsigned char>(b[at]) & 0xC0) == 0x80; };
  while (i < b.size()) {
    const auto c = static_cast<unsigned char>(b[i]);
    // Stays 0 for bytes that cannot begin a sequence: stray continuation bytes, C0 and C1, which
    // could only start overlong forms, and F5 upwards, which lies beyond U+10FFFF.
    std::size_t len = 0;
    if (c < 0x80) len = 1;
    else if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) len = 3;
    else if (c >= 0xF0 && c <= 0xF4) len = 4;
    bool ok = len > 0;
    // The bounds test inside `cont` makes a sequence cut off at the end of the input fail here, so
    // the second-byte reads below stay within the text.
    for (std::size_t k = 1; ok && k < len; ++k) ok = cont(i + k);
    if (ok && len == 3) {
      const auto c1 = static_cast<unsigned char>(b[i + 1]);
      // After E0, a second byte below A0 would be an overlong form; after ED, one from A0 up would
      // encode a surrogate. Neither is valid UTF-8.
      ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
    }
    if (ok && len == 4) {
      const auto c1 = static_cast<unsigned char>(b[i + 1]);
      // The same for four bytes: F0 followed by less than 90 is overlong, and F4 followed by 90 or
      // more exceeds U+10FFFF.
      ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    }
    if (!ok) {
      out += "\xEF\xBF\xBD";
      ++i;
      // One replacement for a broken sequence: skip its continuation bytes.
      while (i < b.size() && (static_cast<unsigned char>(b[i]) & 0xC0) == 0x80) ++i;
      continue;
    }
    out.append(b.substr(i, len));
    i += len;
  }
  return out;
}

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

}  // namespace calvorine_machine::self_hosted
