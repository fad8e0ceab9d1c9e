/*
 * Lists, reads and saves files below a root folder, telling ordinary answers such as a missing
 * file or a conflicting save (outcome variants) apart from failures (StoreError). Reading picks a
 * size limit by the file's name, loads the bytes and lets classify decide by content what they
 * are. Saving hashes the file as it is now, compares that with the hash the caller holds, and only
 * then makes folders and overwrites in place. No state is kept between calls, so the hash handed
 * out by a read is what ties a later save to it.
 */
#include "editor/files.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "editor/beneath.h"
#include "editor/git.h"
#include "json/record.h"
#include "util/sha256.h"
#include "util/utf8.h"

namespace calvorine_core::json {
namespace ef = calvorine_machine::editor::files;
using RO = ef::ReadOutcome;
using WO = ef::WriteOutcome;
template <>
constexpr auto record<ef::TreeEntry> =
    record_def("TreeEntry", field("path", &ef::TreeEntry::path), field("kind", &ef::TreeEntry::kind));
template <>
constexpr auto record<RO::Text> = record_def("variant ReadOutcome::Text", field("content", &RO::Text::content),
                                             field("hash", &RO::Text::hash), field("size", &RO::Text::size));
template <>
constexpr auto record<RO::Image> =
    record_def("variant ReadOutcome::Image", field("mime", &RO::Image::mime), field("size", &RO::Image::size),
               field("hash", &RO::Image::hash), field("data", &RO::Image::data));
template <>
constexpr auto record<RO::Binary> =
    record_def("variant ReadOutcome::Binary", field("size", &RO::Binary::size), field("hash", &RO::Binary::hash));
template <>
constexpr auto record<RO::NotUtf8> =
    record_def("variant ReadOutcome::NotUtf8", field("size", &RO::NotUtf8::size), field("hash", &RO::NotUtf8::hash));
template <>
constexpr auto record<RO::TooLarge> = record_def("variant ReadOutcome::TooLarge", field("size", &RO::TooLarge::size),
                                                 field("limit", &RO::TooLarge::limit));
template <>
constexpr auto record<RO::Missing> = record_def("variant ReadOutcome::Missing");
template <>
constexpr auto record<RO::NotAFile> = record_def("variant ReadOutcome::NotAFile");
template <>
constexpr auto record<WO::Written> = record_def("variant WriteOutcome::Written", field("hash", &WO::Written::hash));
template <>
constexpr auto record<WO::Conflict> =
    record_def("variant WriteOutcome::Conflict", field("current", &WO::Conflict::current));
}  // namespace calvorine_core::json

namespace calvorine_machine::editor::files {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;

// These come after the record specialisations above, since a specialisation has to be declared
// before anything instantiates the template for its type.
CALVORINE_JSON_RECORD_IMPL(TreeEntry)
CALVORINE_JSON_RECORD_IMPL(ReadOutcome::Text)
CALVORINE_JSON_RECORD_IMPL(ReadOutcome::Image)
CALVORINE_JSON_RECORD_IMPL(ReadOutcome::Binary)
CALVORINE_JSON_RECORD_IMPL(ReadOutcome::NotUtf8)
CALVORINE_JSON_RECORD_IMPL(ReadOutcome::TooLarge)
CALVORINE_JSON_RECORD_IMPL(ReadOutcome::Missing)
CALVORINE_JSON_RECORD_IMPL(ReadOutcome::NotAFile)
CALVORINE_JSON_RECORD_IMPL(WriteOutcome::Written)
CALVORINE_JSON_RECORD_IMPL(WriteOutcome::Conflict)
namespace {
// In the order of the alternatives of ReadOutcome::v. The array names no types, so a new
// alternative needs its tag at the same index.
constexpr std::string_view kReadTags[] = {"text", "image", "binary", "notUtf8", "tooLarge", "missing", "notAFile"};
constexpr json::TaggedDef kReadDef{"kind", "ReadOutcome", kReadTags};
// Again in variant order: Written is 0, Conflict is 1.
constexpr std::string_view kWriteTags[] = {"written", "conflict"};
constexpr json::TaggedDef kWriteDef{"kind", "WriteOutcome", kWriteTags};
}  // namespace
CALVORINE_JSON_TAGGED_IMPL(ReadOutcome, kReadDef)
CALVORINE_JSON_TAGGED_IMPL(WriteOutcome, kWriteDef)

std::string content_hash(std::string_view bytes) { return calvorine_core::util::sha256_hex(bytes); }

// Chooses a size limit and nothing more; classify goes by the bytes. "a/photo.PNG" gives "png" and
// true, "photo." gives false, and a dot in a folder name does no harm, since "v1.2/readme" gives
// "2/readme", which matches nothing.
bool looks_like_image(std::string_view path) {
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == path.size()) return false;
  std::string ext(path.substr(dot + 1));
  for (char& c : ext) {
    // ASCII only and independent of the locale; other bytes stay as they are and match nothing in
    // the list.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::string_view kImages[] = {"png", "jpg", "jpeg", "gif", "webp", "avif", "bmp", "ico"};
  return std::ranges::find(kImages, std::string_view(ext)) != std::end(kImages);
}

namespace {

// Each test checks the length before it looks at a byte, so short or empty input falls through to
// the empty answer, which means "no known image".
std::string_view image_mime(std::string_view b) {
  // char may be signed, and 0xFF would then read as -1 and never equal 0xFF.
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
  if (b.size() >= 3 && at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF) return "image/jpeg";
  if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return "image/gif";
  // Bytes 4 to 7 hold the RIFF length, which differs from file to file, so they are skipped.
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
  // The first four bytes are the size of the box, so the test starts at byte 4. The brand may be
  // "avif" or "avis".
  if (b.size() >= 12 && b.substr(4, 4) == "ftyp" && b.substr(8, 3) == "avi" && (b[11] == 'f' || b[11] == 's')) {
    return "image/avif";
  }
  // Plain text can begin with "BM", so the four reserved bytes of the header must be zero too. The
  // literal needs its explicit length, or it would end at its first NUL and be empty.
  if (b.size() >= 14 && b.substr(0, 2) == "BM" && b.substr(6, 4) == std::string_view("\0\0\0\0", 4)) return "image/bmp";
  // Reserved word 0, type 1 in little-endian order, and an image count that is not zero.
  if (b.size() >= 6 && at(0) == 0 && at(1) == 0 && at(2) == 1 && at(3) == 0 && (at(4) | at(5)) != 0) {
    return "image/x-icon";
  }
  return {};
}


// Every three bytes, or part of three, become four characters: 4 bytes give 4 * ((4 + 2) / 3) = 8.
std::string base64(std::string_view bytes) {
  // Sized exactly before encoding; EVP_EncodeBlock writes no line breaks.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  // EVP_EncodeBlock also writes a closing NUL. It lands on the string's own terminator, just past
  // size(), where a NUL is the one value that may be stored. The length goes in as an int, which
  // kImageLimit fits with room to spare.
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

StoreError errno_error(int err) { return StoreError::io(std::error_code(err, std::generic_category())); }

// The whole file, or the errno of what failed (ENOENT when it is gone).
std::expected<std::string, int> slurp(const fs::path& path) {
  // O_CLOEXEC keeps the descriptor out of a child process that another thread may start meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string out;
  struct stat st {};
  // The size is only a hint for the reservation. A failed fstat is ignored, and the loop reads to
  // the end whatever the size said.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[64 * 1024];
  while (true) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Kept before close, which may change errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(err);
    }
    if (got == 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return out;
}

}  // namespace

ReadOutcome classify(std::string bytes) {
  // Hash and size are taken first, because the branches below empty or move `bytes`.
  const std::string hash = content_hash(bytes);
  const std::uint64_t size = bytes.size();
  if (const std::string_view mime = image_mime(bytes); !mime.empty()) {
    std::string data = base64(bytes);
    // A swap frees the storage, where clear() would keep the capacity. At the image limit that is
    // 20,971,520 bytes beside 27,962,028 of Base64.
    std::string().swap(bytes);  // the raw bytes are not kept beside their Base64
    return ReadOutcome{ReadOutcome::Image{std::string(mime), size, hash, std::move(data)}};
  }
  // substr stops at the end of a shorter file. A NUL at index 7,999 makes the file binary; one at
  // 8,000 lies outside the window and leaves the decision to the UTF-8 test, which covers the
  // whole file.
  const std::string_view window = std::string_view(bytes).substr(0, kNulWindow);
  if (window.find('\0') != std::string_view::npos) return ReadOutcome{ReadOutcome::Binary{size, hash}};
  if (!calvorine_core::util::valid_utf8(bytes)) return ReadOutcome{ReadOutcome::NotUtf8{size, hash}};
  return ReadOutcome{ReadOutcome::Text{std::move(bytes), hash, size}};
}

// Asks git for tracked files and for untracked ones that are not ignored, then looks each up on
// disk, so the list holds only what exists. -z ends names with a NUL and leaves them unquoted, so
// a line break in a name does no harm.
Result<std::vector<TreeEntry>> list_tree(const Root& root) {
  const std::string out = CV_TRY(git::run(root.path, {"ls-files", "-z", "--cached", "--others", "--exclude-standard"}));
  // Views into `out`, which must stay alive and unchanged until the entries are built.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\0', start);
    // A last name without its NUL runs to the end. For "a\0b\0" the pieces start at 0 and 2, and
    // the loop stops at 4.
    if (end == std::string::npos) end = out.size();
    if (end > start) pieces.emplace_back(out.data() + start, end - start);
    start = end + 1;
  }
  // Sorted by bytes and de-duplicated: an unmerged path is in the index once per stage.
  std::ranges::sort(pieces);
  pieces.erase(std::unique(pieces.begin(), pieces.end()), pieces.end());
  std::vector<TreeEntry> entries;
  entries.reserve(pieces.size());
  // git writes an untracked nested repository with a slash at the end, so "lib/" becomes "lib".
  for (std::string_view piece : pieces) {
    while (!piece.empty() && piece.back() == '/') piece.remove_suffix(1);
    std::error_code ec;
    // Does not follow links: a link to a folder stays a link, and a broken link is still listed.
    // With `ec` given, a failed lookup skips one entry instead of throwing.
    const auto st = fs::symlink_status(fs::path(root.path) / std::string(piece), ec);
    // Deleted but still indexed, or a name git decoded with replacements: nothing on disk matches.
    if (ec || st.type() == fs::file_type::not_found) continue;
    // git lists files, not plain folders, so a directory in its answer is taken for a nested
    // repository.
    EntryKind kind = EntryKind::File;
    if (fs::is_symlink(st)) kind = EntryKind::Symlink;
    else if (fs::is_directory(st)) kind = EntryKind::Repo;
    entries.push_back(TreeEntry{std::string(piece), kind});
  }
  return entries;
}

// Missing, not a regular file and too large are answers, not errors. The size is tested before the
// content is loaded, and classify sees only what passed.
Result<ReadOutcome> read_file(const Root& root, std::string_view path) {
  const fs::path abs = CV_TRY(resolve(root.path, path));
  struct stat st {};
  // stat follows links, so a link to a regular file is read as that file and a broken one is
  // Missing.
  if (::stat(abs.c_str(), &st) != 0) {
    if (errno == ENOENT) return ReadOutcome{ReadOutcome::Missing{}};
    return std::unexpected(errno_error(errno));
  }
  CV_TRY_VOID(contained(root.path, abs));
  if (!S_ISREG(st.st_mode)) return ReadOutcome{ReadOutcome::NotAFile{}};
  // The name sets the limit before the content is known: a PNG of 6,000,000 bytes called
  // "notes.txt" is TooLarge, while text of that size called "notes.png" is read.
  const std::uint64_t limit = looks_like_image(path) ? kImageLimit : kTextLimit;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > limit) return ReadOutcome{ReadOutcome::TooLarge{size, limit}};
  auto bytes = slurp(abs);
  if (!bytes) {
    // The file may have gone since the stat above; the answer is the same as if it had never been
    // there.
    if (bytes.error() == ENOENT) return ReadOutcome{ReadOutcome::Missing{}};
    return std::unexpected(errno_error(bytes.error()));
  }
  return classify(std::move(*bytes));
}

namespace {

// Stops once it holds more than `limit` bytes, so the result may run over by up to one buffer, and
// that is how the caller tells "too large" from "just fits". 5,242,880 bytes are 80 full buffers;
// the loop then reads once more, and only end of file there leaves the size at the limit. The
// descriptor stays the caller's.
std::expected<std::string, int> read_at_most(int fd, std::uint64_t limit) {
  std::string out;
  char buf[64 * 1024];
  while (out.size() <= limit) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(errno);
    if (got == 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  return out;
}

StoreError not_regular(std::string_view path) {
  return StoreError::other(std::string(path) + " is not a regular file, so the editor does not save to it");
}

// Above the read limit the editor never read the file, and its hash is not worked out.
StoreError too_large_on_disk(std::string_view path, std::uint64_t limit) {
  return StoreError::other(std::string(path) + " is larger on disk than the editor reads (" + std::to_string(limit) +
                           " bytes), so the save cannot tell whether it changed since it was read; nothing was written");
}

}  // namespace

// Hash, compare, make folders, write: the order matters, as a conflict must be found before
// anything on disk changes. With `expected` absent, a present file is a Conflict carrying its
// hash; with `expected` set, a vanished file is a Conflict carrying none.
Result<WriteOutcome> write_file(const Root& root, std::string_view path, std::string_view content,
                                const std::optional<std::string>& expected) {
  const fs::path abs = CV_TRY(resolve(root.path, path));
  CV_TRY_VOID(contained(root.path, abs));
  // What the editor saves it must be able to read back.
  const std::uint64_t limit = looks_like_image(path) ? kImageLimit : kTextLimit;
  if (content.size() > limit) {
    return std::unexpected(StoreError::other(std::string(path) + ": " + std::to_string(content.size()) +
                                             " bytes is more than the editor saves (" + std::to_string(limit) +
                                             " bytes)"));
  }
  // Every open below is walked by the kernel beneath the root: a folder swapped for a link since
  // the check above cannot carry a byte out. Non-blocking, so that a FIFO cannot hold the save.
  std::optional<std::string> current;
  if (auto present = open_beneath(root.path, path, O_RDONLY | O_NONBLOCK | O_NOCTTY)) {
    struct stat st {};
    if (::fstat(present->get(), &st) != 0) return std::unexpected(errno_error(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(path));
    if (static_cast<std::uint64_t>(st.st_size) > limit) return std::unexpected(too_large_on_disk(path, limit));
    auto bytes = read_at_most(present->get(), limit);
    if (!bytes) return std::unexpected(errno_error(bytes.error()));
    // The size from fstat is a snapshot; a file that grew while it was read is caught here.
    if (bytes->size() > limit) return std::unexpected(too_large_on_disk(path, limit));
    current = content_hash(*bytes);
  } else if (present.error().err != ENOENT) {
    // ENOENT alone goes on, with `current` left empty. A path refused as leading outside has err
    // 0, so it ends here too.
    return std::unexpected(beneath_error(present.error()));
  }
  // Nothing is written over content the editor has not seen.
  if (current != expected) return WriteOutcome{WriteOutcome::Conflict{current}};

  // Makes the missing folders one level at a time; the last part is the file itself. For
  // "a/b/c.txt", `made` is "a" and then "a/b", while `above` is "" (the root) and then "a".
  const auto parts = path_parts(path);
  std::string made;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string above = made;
    made += (made.empty() ? "" : "/") + parts[i];
    // O_PATH gives a handle on the folder without needing leave to read it, and O_DIRECTORY fails
    // on anything else.
    if (open_beneath(root.path, made, O_PATH | O_DIRECTORY)) continue;
    auto dir = open_beneath(root.path, above, O_PATH | O_DIRECTORY);
    if (!dir) return std::unexpected(beneath_error(dir.error()));
    // EEXIST is accepted because another process may have made the folder meanwhile. If something
    // other than a folder holds the name, a later open through it fails.
    if (::mkdirat(dir->get(), parts[i].c_str(), 0777) != 0 && errno != EEXIST) {
      return std::unexpected(errno_error(errno));
    }
  }
  CV_TRY_VOID(contained(root.path, abs.parent_path()));

  // In place, no rename: the file keeps its identity, owner, mode and links. Truncated only once
  // the opened file is known to be a regular one.
  const int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CREAT | (expected ? 0 : O_EXCL);
  // Without `expected`, O_EXCL makes the open fail if a file appeared after the comparison, so it
  // is not overwritten. The mode counts only when the file is created, and the umask is taken off
  // it.
  auto opened = open_beneath(root.path, path, flags, 0666);
  if (!opened) {
    if (opened.error().err == EEXIST && !expected) {
      return std::unexpected(StoreError::other(std::string(path) + " appeared while it was being created"));
    }
    return std::unexpected(beneath_error(opened.error()));
  }
  const int fd = opened->get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno_error(errno));
  // Tested again, because the name may now lead to another file than the one hashed above.
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(path));
  if (::ftruncate(fd, 0) != 0) return std::unexpected(errno_error(errno));
  std::size_t done = 0;
  while (done < content.size()) {
    // write may take fewer bytes than asked: if 65,536 of 100,000 go out, the next round sends the
    // remaining 34,464 from there.
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_error(errno));
    done += static_cast<std::size_t>(n);
  }
  // Written is answered only after the data has been flushed, so a disk error that shows up late
  // still fails the save.
  if (::fdatasync(fd) != 0) return std::unexpected(errno_error(errno));
  // The hash of the new content, fit to be `expected` in the next save.
  return WriteOutcome{WriteOutcome::Written{content_hash(content)}};
}

// lstat looks at the entry itself, so a link counts as present whatever it points at; contained
// then has its say. Any lstat failure gives the same "is not in" text.
Result<fs::path> locate(const Root& root, std::string_view path) {
  const fs::path abs = CV_TRY(resolve(root.path, path));
  struct stat st {};
  if (::lstat(abs.c_str(), &st) != 0) {
    return std::unexpected(StoreError::other(std::string(path) + " is not in " + root.name));
  }
  CV_TRY_VOID(contained(root.path, abs));
  return abs;
}

}  // namespace calvorine_machine::editor::files
