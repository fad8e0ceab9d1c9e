/*
 * Turns a picture into Base64 text for a report, from a file on disk or from a capture that
 * already arrives as Base64. The file path opens first and then asks the open descriptor for type
 * and size, so the checks and the read concern the same file. The capture path decodes, tests the
 * leading bytes and encodes again. Neither keeps state between calls.
 */
#include "feedback/pictures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "attachments/attachments.h"
#include "project_commands/repositories.h"

namespace calvorine_lib::feedback {

namespace {

// The literal holds no zero byte, so the view spans all eight signature bytes.
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

std::string could_not_read(const std::string& path, std::string_view why) {
  return "Could not read " + path + ": " + std::string(why);
}

// Closes the descriptor on every way out.
struct Fd {
  // A negative value means nothing is open and nothing is closed. A copy would close the same
  // descriptor again, so keep one owner.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::expected<std::string, std::string> read_feedback_image(const std::string& path) {
  const std::string expanded = commands::expand_tilde(path);
  // Not blocking on open: a named pipe picked by mistake must not hold the command for ever.
  Fd file{::open(expanded.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) return std::unexpected(could_not_read(expanded, std::strerror(errno)));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return std::unexpected(could_not_read(expanded, std::strerror(errno)));
  if (S_ISDIR(st.st_mode)) return std::unexpected(could_not_read(expanded, std::strerror(EISDIR)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(could_not_read(expanded, "not a regular file"));
  // The limit is inclusive: a file of exactly 26,214,400 bytes passes and one byte more is
  // refused.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxImageBytes) {
    return std::unexpected(std::string("That image is too large to attach."));
  }
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    // A read may return fewer bytes than asked for, so only 0 ends the loop; an interrupted call
    // is simply repeated.
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(could_not_read(expanded, std::strerror(errno)));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // The file grew while it was read.
    if (bytes.size() > kMaxImageBytes) return std::unexpected(std::string("That image is too large to attach."));
  }
  return commands::base64_encode(bytes);
}

std::expected<std::string, std::string> checked_capture(const std::string& png_base64) {
  // An empty text gets its own message here, before decoding, so it is told apart from broken
  // Base64.
  if (png_base64.empty()) return std::unexpected(std::string("The screenshot had no bitmap."));
  auto bytes = commands::base64_decode(png_base64);
  if (!bytes) return std::unexpected(std::string("The screenshot's bitmap could not be read."));
  if (!bytes->starts_with(kPngSignature)) return std::unexpected(std::string("The screenshot could not be encoded as PNG."));
  return commands::base64_encode(*bytes);
}

}  // namespace calvorine_lib::feedback
