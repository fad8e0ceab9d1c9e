/*
 * Opens a file, checks its type and size on the open descriptor, then reads to the end while
 * holding the total to the cap.
 */
#include "util/capped_read.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace calvorine_core::util {

namespace {

CappedReadError capped_io_error(int err) { return CappedReadError{std::error_code(err, std::generic_category()), 0}; }

// Closes the descriptor on every way out of the read.
struct CappedReadFd {
  int fd;
  ~CappedReadFd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::expected<std::string, CappedReadError> read_capped(const std::filesystem::path& path, std::uint64_t cap,
                                                        Links links) {
  const int flags = O_RDONLY | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0);
  const CappedReadFd file{::open(path.c_str(), flags)};
  if (file.fd < 0) return std::unexpected(capped_io_error(errno));
  struct stat st{};
  // Asks the descriptor, not the path, so the file measured is the one read even if the path is
  // replaced meanwhile.
  if (::fstat(file.fd, &st) != 0) return std::unexpected(capped_io_error(errno));
  // Only a regular file's size says anything about what the read will bring.
  if (!S_ISREG(st.st_mode)) return std::unexpected(capped_io_error(EISDIR));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > cap) return std::unexpected(CappedReadError{{}, size});
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size));
  char buf[65536];
  // Reads until end of file, not up to the size found above, as the file may change meanwhile.
  for (;;) {
    const ssize_t got = ::read(file.fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(capped_io_error(errno));
    if (got == 0) break;
    // Checked before appending: with a cap of 100000, reads of 65536 and 40000 make 105536 and are
    // refused.
    const std::uint64_t seen = bytes.size() + static_cast<std::uint64_t>(got);
    if (seen > cap) return std::unexpected(CappedReadError{{}, seen});
    bytes.append(buf, static_cast<std::size_t>(got));
  }
  return bytes;
}

}  // namespace calvorine_core::util
