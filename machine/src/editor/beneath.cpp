/*
 * Opens a path relative to a root folder and keeps the result inside that root, using Linux's
 * openat2. The kernel judges the path first; only if it answers EXDEV is the path resolved here,
 * compared with the canonical root and opened again with links forbidden. Failures carry either an
 * errno or a refusal text, and beneath_error turns them into store errors.
 */
#include "editor/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "git/names.h"

namespace calvorine_machine::editor {

namespace fs = std::filesystem;

Fd& Fd::operator=(Fd&& other) noexcept {
  // On a self-move, the code below would close the descriptor and then keep its dead number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

// "/a//./b/" gives "a" and "b", so a leading slash does not make the path absolute. ".." is kept
// for the kernel to judge.
std::vector<std::string> path_parts(std::string_view rel) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    const std::string_view part = rel.substr(start, end - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

namespace {

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  // openat2 refuses an empty path, so no parts means the folder itself.
  return out.empty() ? std::string(".") : out;
}

// openat2 with the path held beneath `dir`; -1 with errno on failure.
int open_under(int dir, const std::string& rel, int flags, mode_t mode, std::uint64_t extra) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  // openat2 rejects a non-zero mode when nothing is to be created.
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | extra;
  // EAGAIN: a rename elsewhere raced the walk; the kernel asks for another try.
  for (int tries = 0; tries < 64; ++tries) {
    const long fd = ::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != EAGAIN && errno != EINTR) return -1;
  }
  return -1;
}

BeneathError outside(const fs::path& path, const fs::path& canon_root) {
  return BeneathError{0, git::lossy_utf8(path.native()) + " leads outside " + git::lossy_utf8(canon_root.native())};
}

}  // namespace

std::expected<Fd, BeneathError> open_beneath(const fs::path& root, std::string_view rel, int flags, mode_t mode) {
  const Fd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return std::unexpected(BeneathError{errno, {}});
  const std::string inside = joined(path_parts(rel));
  if (const int fd = open_under(dir.get(), inside, flags, mode, 0); fd >= 0) return Fd(fd);
  if (errno != EXDEV) return std::unexpected(BeneathError{errno, {}});

  // The kernel refuses every absolute link beneath a folder, and every link leading out. Judge the
  // path in canonical form, then open that form again with no link followed at all, so that a
  // link turning up in between fails the open instead of being followed.
  std::error_code ec;
  const fs::path canon_root = fs::canonical(root, ec);
  if (ec) return std::unexpected(BeneathError{ec.value(), {}});
  const fs::path asked = root / inside;
  fs::path probe = asked;
  // Canonicalising needs an existing path, but the file may be yet to be created, so missing names
  // move from `probe` to `rest`. If /r/d links to /r/e, "d/new/f" stops at /r/d with `rest`
  // "new/f", giving /r/e/new/f.
  fs::path rest;
  fs::path canon;
  while (true) {
    canon = fs::canonical(probe, ec);
    if (!ec) break;
    if (probe == root || !probe.has_relative_path()) return std::unexpected(BeneathError{ENOENT, {}});
    rest = rest.empty() ? probe.filename() : probe.filename() / rest;
    probe = probe.parent_path();
  }
  if (!rest.empty()) canon /= rest;
  auto r = canon_root.begin();
  auto p = canon.begin();
  std::vector<std::string> below;
  // Comparing whole components keeps /root2 from passing as being below /root.
  for (; r != canon_root.end(); ++r, ++p) {
    if (p == canon.end() || *p != *r) return std::unexpected(outside(asked, canon_root));
  }
  for (; p != canon.end(); ++p) below.push_back(p->string());
  const Fd canon_dir(::open(canon_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (canon_dir.get() < 0) return std::unexpected(BeneathError{errno, {}});
  if (const int fd = open_under(canon_dir.get(), joined(below), flags, mode, RESOLVE_NO_SYMLINKS); fd >= 0) {
    return Fd(fd);
  }
  // A dangling link stays unresolved in `rest` and ends here as ELOOP.
  if (errno == ELOOP || errno == EXDEV) return std::unexpected(outside(asked, canon_root));
  return std::unexpected(BeneathError{errno, {}});
}

StoreError beneath_error(const BeneathError& e) {
  if (!e.refusal.empty()) return StoreError::other(e.refusal);
  return StoreError::io(std::error_code(e.err, std::generic_category()));
}

}  // namespace calvorine_machine::editor
