#include "startup/folder_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace calvorine_lib {

namespace fs = std::filesystem;

fs::path folder_lock_path(const fs::path& data_dir) { return data_dir / "calvorine.lock"; }

std::expected<void, FolderLockRefusal> hold_data_folder(const fs::path& data_dir) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  const fs::path file = folder_lock_path(data_dir);
  // Never closed: the lock lasts as long as the process, and goes with it however it ends. Not
  // inherited by the programs this one starts.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(FolderLockRefusal{false, "could not lock the data folder " + data_dir.string() + ": " +
                                                        std::strerror(errno)});
  }
  // A record lock, not flock(2): its holder's process id can be asked of the kernel.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(fd, F_SETLK, &whole) == 0) return {};
  const int why = errno;
  if (why != EACCES && why != EAGAIN) {
    ::close(fd);
    return std::unexpected(FolderLockRefusal{false, "could not lock the data folder " + data_dir.string() + ": " +
                                                        std::strerror(why)});
  }
  struct flock asked {};
  asked.l_type = F_WRLCK;
  asked.l_whence = SEEK_SET;
  std::string holder = "unknown";
  if (::fcntl(fd, F_GETLK, &asked) == 0 && asked.l_type != F_UNLCK) holder = std::to_string(asked.l_pid);
  ::close(fd);
  return std::unexpected(FolderLockRefusal{
      true, "calvorine: the data folder " + data_dir.string() + " is in use by another running Calvorine (process " +
                holder + "); quit that one first, or start this one with CALVORINE_DATA_DIR set to another folder"});
}

}  // namespace calvorine_lib
