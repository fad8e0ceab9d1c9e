/*
 * Keeps attachments as plain files, one folder per task under the data directory, and checks their
 * bytes against a record. Each FsBlobs method first goes through path_of, which validates the
 * names and builds the path, so an unusable name fails before the file system is touched. Writes
 * go to a temporary file that replaces the target by rename. verify stands apart: it compares
 * bytes already in memory with a recorded size and digest.
 */
#include "store/blobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/capped_read.h"
#include "util/sha256.h"

namespace calvorine_core::store::blobs {

namespace {

StoreError blob_io_error(int err) { return StoreError::io(std::error_code(err, std::generic_category())); }

StoreError too_large(std::string_view filename, std::uint64_t size) {
  return StoreError::other("attachment " + std::string(filename) + " is " + std::to_string(size) +
                           " bytes, more than the " + std::to_string(kMaxBlobBytes) + " a file may be");
}

// One write may take only part of the data, so the loop goes on from where it stopped. An
// interrupted call is repeated, and a result of zero counts as failure, which keeps the loop from
// spinning.
bool blob_write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// Whole milliseconds, with the rest cut off: 5 s and 250,999,999 ns give 5250. Times before 1970
// give no value.
std::optional<std::int64_t> modified_millis(const struct stat& st) {
  const std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return ms;
}

}  // namespace

Result<std::filesystem::path> FsBlobs::path_of(std::string_view project_id, std::string_view task_id,
                                               std::string_view filename) const {
  auto dir = CV_TRY(paths::DataDir(data_dir_).attachments_dir(project_id, task_id));
  // A name from another machine's event must not climb out of the task's folder, nor name the
  // hidden files a write goes through.
  if (!paths::is_plain_segment(filename) || filename.front() == '.') {
    return std::unexpected(StoreError::other("invalid attachment file name for a file path: " + std::string(filename)));
  }
  return dir / std::filesystem::path(filename);
}

Result<std::string> FsBlobs::read(std::string_view project_id, std::string_view task_id,
                                  std::string_view filename) const {
  const std::filesystem::path path = CV_TRY(path_of(project_id, task_id, filename));
  auto bytes = util::read_capped(path, kMaxBlobBytes, util::Links::Refuse);
  if (bytes) return std::move(*bytes);
  // A file over the limit gets a sentence with its name and size; other failures pass on the
  // system error.
  if (bytes.error().too_large()) return std::unexpected(too_large(filename, bytes.error().seen_bytes));
  return std::unexpected(StoreError::io(bytes.error().io));
}

Result<void> FsBlobs::write(std::string_view project_id, std::string_view task_id, std::string_view filename,
                            std::string_view bytes) const {
  const std::filesystem::path path = CV_TRY(path_of(project_id, task_id, filename));
  if (bytes.size() > kMaxBlobBytes) return std::unexpected(too_large(filename, bytes.size()));
  CV_TRY_VOID(paths::ensure_dir(path.parent_path()));
  // Written beside its place and renamed over it, so that a crash or a failed write leaves the
  // old file or none, never a part that would later pass for the whole.
  std::string temp = (path.parent_path() / ("." + std::string(filename) + ".XXXXXX")).string();
  // mkostemp replaces the six X in temp with the name it chose, so temp names the real file
  // afterwards. The leading dot keeps it out of reach of the other methods, as path_of refuses
  // such names.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(blob_io_error(errno));
  // The error number arrives by value, so close and unlink cannot overwrite it before it is
  // reported.
  const auto fail = [&](int err) -> Result<void> {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(blob_io_error(err));
  };
  if (!blob_write_all(fd, bytes.data(), bytes.size())) return fail(errno);
  // The bytes are flushed before the rename; otherwise the new name could reach the disk ahead of
  // its content.
  if (::fsync(fd) != 0) return fail(errno);
  // The fail helper is not used here, since it would close the descriptor a second time and could
  // hit one that another thread has just opened.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(blob_io_error(err));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(blob_io_error(err));
  }
  return {};
}

Result<void> FsBlobs::remove(std::string_view project_id, std::string_view task_id,
                             std::string_view filename) const {
  const std::filesystem::path path = CV_TRY(path_of(project_id, task_id, filename));
  // A file or folder that is already gone counts as removed, so the call can be repeated.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) return std::unexpected(blob_io_error(errno));
  return {};
}

Result<std::optional<BlobMetadata>> FsBlobs::metadata(std::string_view project_id, std::string_view task_id,
                                                      std::string_view filename) const {
  const std::filesystem::path path = CV_TRY(path_of(project_id, task_id, filename));
  struct stat st{};
  // lstat does not follow links, so a symbolic link is reported as absent, like a folder. A failed
  // lstat also gives an empty result and not an error.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::optional<BlobMetadata>();
  return std::optional<BlobMetadata>(BlobMetadata{static_cast<std::uint64_t>(st.st_size), modified_millis(st)});
}

Result<void> verify(std::string_view filename, std::string_view bytes, std::uint64_t size,
                    const std::optional<std::string>& sha256) {
  // The size comes first: it costs nothing and gives a more exact message than a digest mismatch.
  if (bytes.size() != size) {
    return std::unexpected(StoreError::other("attachment " + std::string(filename) + " is " +
                                             std::to_string(bytes.size()) + " bytes, its record says " +
                                             std::to_string(size)));
  }
  // Without a recorded digest only the size is checked. The digests are compared as text, so the
  // record has to use the same spelling as sha256_hex.
  if (sha256 && util::sha256_hex(bytes) != *sha256) {
    return std::unexpected(StoreError::other("attachment " + std::string(filename) + " does not match its digest"));
  }
  return {};
}

}  // namespace calvorine_core::store::blobs
