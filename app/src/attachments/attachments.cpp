/*
 * Stores files attached to a task, records them in the project's ledger, and reads, opens,
 * detaches and sweeps them. Attaching checks the task and the size limit, stages the bytes in a
 * temporary file that is linked to a free name, and only then appends the event; if that append
 * fails, the stored file is removed again. Detaching appends its event first and deletes the file
 * afterwards, so a record is not left pointing at bytes already deleted by a failed detach. Later
 * calls find a file only through its ledger record, whose name must pass the file name rules again
 * before it is joined to a path. The Base64 functions carry contents in and out as text.
 */
#include "attachments/attachments.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "registry/registry_settings.h"

#include "refusal_texts/texts.h"
#include "domain/event.h"
#include "domain/payloads/notes.h"
#include "net/loopback_server.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/paths.h"
#include "util/capped_read.h"
#include "util/log.h"
#include "util/text.h"

namespace calvorine_lib::commands {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;

// ---- Base64 -------------------------------------------------------------------------------

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a byte to its 6-bit value, 'A' to 0 and '/' to 63, and every byte outside the alphabet to
// -1, '=' included. With 256 entries an unsigned char can index it without a range check.
constexpr std::array<std::int8_t, 256> decode_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kDecode = decode_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  // Every started group of three bytes takes four characters, so 4 bytes give 8. The string is
  // filled with '=' beforehand, and the tail step below overwrites only the places that carry
  // data.
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t whole = bytes.size() / 3 * 3;
  char* o = out.data();
  for (std::size_t i = 0; i < whole; i += 3) {
    const std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
    o += 4;
  }
  const std::size_t rest = bytes.size() - whole;
  // One left-over byte fills two characters and two bytes fill three; the missing low bits are
  // zero. "M" (0x4D) gives the values 19 and 16, so "TQ==".
  if (rest > 0) {
    std::uint32_t v = std::uint32_t(in[whole]) << 16;
    if (rest == 2) v |= std::uint32_t(in[whole + 1]) << 8;
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    if (rest == 2) o[2] = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

// Strict decoding: the length must be a multiple of four, and white space or any other foreign
// byte is refused with its offset. Empty text decodes to an empty string.
std::expected<std::string, std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected("invalid input length " + std::to_string(text.size()));
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  std::string out;
  // The exact decoded length: "TQ==" gives 4 / 4 * 3 - 2 = 1 byte.
  out.resize(text.size() / 4 * 3 - pad);
  char* o = out.data();
  // A padded last group is left to the block after the loop. A '=' anywhere before it therefore
  // reaches the table as -1 and is refused.
  const std::size_t body = text.size() - (pad > 0 ? 4 : 0);
  auto bad = [&](std::size_t at) {
    return std::unexpected("invalid symbol " + std::to_string(static_cast<unsigned char>(text[at])) + " at offset " +
                           std::to_string(at));
  };
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::int8_t d = kDecode[static_cast<unsigned char>(text[i + k])];
      if (d < 0) return bad(i + k);
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    o[0] = static_cast<char>(v >> 16);
    o[1] = static_cast<char>((v >> 8) & 0xff);
    o[2] = static_cast<char>(v & 0xff);
    o += 3;
  }
  if (pad > 0) {
    const std::size_t i = body;
    // Two data characters when the padding is "==", three when it is "=".
    const std::size_t data = 4 - pad;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < data; ++k) {
      const std::int8_t d = kDecode[static_cast<unsigned char>(text[i + k])];
      if (d < 0) return bad(i + k);
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    // Canonical padding: the bits the padding stands for must be zero.
    if (pad == 2) {
      // Two characters hold 12 bits, of which the upper 8 are the byte. "TQ==" gives 0x4D0 and so
      // 0x4D, "M"; "TR==" gives 0x4D1 and is refused, so two different texts cannot decode to the
      // same bytes.
      if ((v & 0xf) != 0) return std::unexpected(std::string("invalid last symbol at offset ") + std::to_string(i + 1));
      o[0] = static_cast<char>(v >> 4);
    } else {
      // Three characters hold 18 bits: two bytes and two spare bits. "TWE=" gives 0x13584, from
      // which the shifts by 10 and 2 take "M" and "a".
      if ((v & 0x3) != 0) return std::unexpected(std::string("invalid last symbol at offset ") + std::to_string(i + 2));
      o[0] = static_cast<char>(v >> 10);
      o[1] = static_cast<char>((v >> 2) & 0xff);
    }
  }
  return out;
}

// ---- Names and types ----------------------------------------------------------------------

std::string safe_filename(std::string_view name) {
  // Both kinds of separator count on every platform, so "C:\docs\a.txt" becomes "a.txt". A name
  // that ends in a separator becomes empty here and ends as "file".
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string s = calvorine_core::util::trim(name);
  std::size_t dots = 0;
  while (dots < s.size() && s[dots] == '.') ++dots;
  // Leading dots are dropped: ".env" becomes "env", and ".." becomes empty and then "file".
  s.erase(0, dots);
  std::string cleaned;
  cleaned.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // C1 controls, bidirectional and zero-width characters would show a name in another order
    // than it is stored ("txt.exe" reversed) or make two names look alike.
    if (const std::size_t hidden = calvorine_core::util::hidden_char_at(s, i)) {
      cleaned += '_';
      // `hidden` is the length of the character in bytes. The whole character becomes one
      // underscore, and the loop's own ++i steps over its last byte.
      i += hidden - 1;
      continue;
    }
    if (c < 32 || c == 127) {
      cleaned += '_';
      continue;
    }
    switch (c) {
      // These are characters that Windows does not allow in file names. The `continue` belongs to
      // the for loop, so the character itself is not added.
      case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        cleaned += '_';
        continue;
      default:
        cleaned += static_cast<char>(c);
    }
  }
  // Dropping dots can expose a space at the front, so the name is trimmed a second time before the
  // test for emptiness.
  std::string out = calvorine_core::util::trim(cleaned);
  if (out.empty()) return "file";
  // The limit is in bytes, so the cut may fall inside a UTF-8 character. It moves back while the
  // first dropped byte is a continuation byte: if a two-byte character starts at 119, the name
  // keeps 119 bytes and loses that character whole.
  if (out.size() > 120) {
    std::size_t cut = 120;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

// Goes by the text after the last dot, ignoring ASCII case: "Photo.JPG" is image/jpeg and
// "a.tar.gz" is application/gzip. A name without a dot, or whose only dot comes first as in
// ".png", gets the general type.
std::string mime_from_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"md", "text/markdown"},       {"js", "application/javascript"}, {"ts", "text/typescript"},
      {"gz", "application/gzip"},    {"json", "application/json"},     {"html", "text/html"},
      {"htm", "text/html"},          {"txt", "text/plain"},            {"css", "text/css"},
      {"csv", "text/csv"},           {"xml", "application/xml"},       {"png", "image/png"},
      {"jpg", "image/jpeg"},         {"jpeg", "image/jpeg"},           {"gif", "image/gif"},
      {"webp", "image/webp"},        {"svg", "image/svg+xml"},         {"heic", "image/heic"},
      {"heif", "image/heif"},        {"mov", "video/quicktime"},       {"mp4", "video/mp4"},
      {"pdf", "application/pdf"},    {"zip", "application/zip"},       {"tar", "application/x-tar"},
  };
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return std::string(type);
  }
  return "application/octet-stream";
}

// ---- Byte store ---------------------------------------------------------------------------

CmdResult<std::filesystem::path> attachments_dir(std::string_view project_id, std::string_view task_id) {
  // The id becomes a folder name, so its form is checked before a path is built from it.
  if (!is_project_id(project_id)) return std::unexpected(StoreError::project_not_found(std::string(project_id)));
  const std::string root = CV_TRY(core_data_dir());
  return calvorine_core::store::paths::DataDir(root).attachments_dir(project_id, task_id);
}

// Deletes files in the project's task folders that no file_attached record names. A file that has
// been staged but not yet recorded looks just like an abandoned one, so this must not run while an
// attach to the same project is under way.
CmdResult<std::size_t> sweep_unrecorded_attachments(AppState& state, std::string_view project_id) {
  if (!is_project_id(project_id)) return std::unexpected(StoreError::project_not_found(std::string(project_id)));
  const std::string root = CV_TRY(core_data_dir());
  const auto folder = calvorine_core::store::paths::DataDir(root).project_dir(project_id) / "attachments";
  std::error_code ec;
  // A project without an attachments folder has nothing to sweep, which is not an error.
  if (!std::filesystem::is_directory(folder, ec)) return std::size_t{0};
  // Every name a record gave a file, detached ones included (their files go with the detach).
  std::set<std::pair<std::string, std::string>> named;
  // The names are collected in full before the first file is touched. An error while reading the
  // ledger ends the sweep here; going on with a partial set would delete files that are recorded.
  CV_TRY_VOID(with_checked_ledger(state, project_id, [&](sqlite::Connection& c) -> CmdResult<void> {
    auto stmt = CV_TRY(c.prepare(
        "SELECT task_id, json_extract(payload, '$.attachment.filename') FROM events WHERE type = 'file_attached'"));
    while (CV_TRY(stmt.step())) {
      auto name = stmt.column_text(1);
      if (!name) continue;  // a record without a name names no file
      // Keyed by task and name together, since two tasks may each hold a file of the same name.
      named.emplace(CV_TRY(stmt.column_text(0)), std::move(*name));
    }
    return {};
  }));
  std::size_t removed = 0;
  for (const auto& task : std::filesystem::directory_iterator(folder, ec)) {
    const std::string task_id = task.path().filename().string();
    // Only a task's own folder, by the form its id has; nothing else here is this sweep's.
    if (!attachments_dir(project_id, task_id) || !task.is_directory(ec)) continue;
    for (const auto& file : std::filesystem::directory_iterator(task.path(), ec)) {
      // Temporary files left by an interrupted write are named by no record and go here too.
      // Anything that is not a regular file stays.
      if (!file.is_regular_file(ec) || named.contains({task_id, file.path().filename().string()})) continue;
      // A file that cannot be removed is not counted and does not stop the sweep.
      if (std::filesystem::remove(file.path(), ec)) ++removed;
    }
  }
  return removed;
}

namespace {

StoreError io_error(int err) { return StoreError::io(std::error_code(err, std::generic_category())); }

// The name of the n-th try: the name itself, then stem_n.ext (name_n without an extension).
std::string numbered(const std::string& name, int n) {
  if (n == 1) return name;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name + "_" + std::to_string(n);
  // The number goes before the last extension: "a.txt" becomes "a_2.txt" and "a.tar.gz" becomes
  // "a.tar_2.gz".
  return name.substr(0, dot) + "_" + std::to_string(n) + name.substr(dot);
}

// Reads the whole file, refused before any byte is read when it is larger than `limit`; a file
// that grows past the limit while it is read is refused as well.
CmdResult<std::string> read_within(const std::filesystem::path& path, std::uint64_t limit) {
  auto bytes = calvorine_core::util::read_capped(path, limit, calvorine_core::util::Links::Follow);
  if (bytes) return std::move(*bytes);
  // Only the size refusal gets the attachment wording; other failures keep their system error.
  if (bytes.error().too_large()) return std::unexpected(StoreError::other(texts::attachment_too_large(limit)));
  return std::unexpected(StoreError::io(bytes.error().io));
}

// write() may take only part of the data, so the position moves on by what was taken, and a call
// interrupted by a signal is repeated. Empty data succeeds without a write. Callers read errno
// right after a false result, before another call can change it.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// A new attachment's bytes go first into a hidden file beside its place, and take their name only
// once whole: a kill mid-write leaves no part under a name a record could take for the whole (the
// start-up sweep removes what is left). Readable by this user only.
struct NewFile {
  // Nothing closes this by itself: each file from create_temp() must go to finish_file() once, on
  // success and on failure, which closes the descriptor and removes the temporary name.
  int fd = -1;
  std::filesystem::path temp;
  std::string safe;
};
CmdResult<NewFile> create_temp(const std::filesystem::path& dir, const std::string& safe) {
  // mkostemp() replaces the X's in this string, so `temp` then holds the real name. The file must
  // lie in the target folder because a hard link cannot cross file systems.
  std::string temp = (dir / ("." + safe + ".part-XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error(errno));
  return NewFile{fd, std::filesystem::path(temp), safe};
}

// Closes the whole file and gives it the safe name or the first of its numbered forms that is free
// (a link fails on a name another attach took a moment ago, which is passed over, never replaced);
// on a failure the file is removed and the error returned.
CmdResult<std::string> finish_file(NewFile& f, std::optional<StoreError> failure) {
  // The bytes are flushed to disk before the file gets its name, and so before any record mentions
  // it. After an earlier failure the file is to be removed, so flushing is skipped.
  if (!failure && ::fsync(f.fd) != 0) failure = io_error(errno);
  // Closed even after a failure, so the descriptor does not leak. An error from close() counts
  // only when nothing failed earlier, and the first failure is the one reported.
  const bool closed = ::close(f.fd) == 0;
  const int err = errno;
  f.fd = -1;
  if (!failure && !closed) failure = io_error(err);
  if (!failure) {
    const auto dir = f.temp.parent_path();
    for (int n = 1; n <= 999; ++n) {
      std::string name = numbered(f.safe, n);
      // link() tests and takes the name in one step, where rename() would silently replace an
      // existing file. Afterwards the file has two names, and removing the temporary one leaves
      // the content in place.
      if (::link(f.temp.c_str(), (dir / name).c_str()) == 0) {
        ::unlink(f.temp.c_str());
        return name;
      }
      if (errno == EEXIST) continue;
      // An error other than a taken name would not be cured by another number, so the search ends.
      failure = io_error(errno);
      break;
    }
    // No failure at this point means that all 999 names were taken.
    if (!failure) failure = StoreError::other(texts::no_free_name(f.safe));
  }
  ::unlink(f.temp.c_str());
  return std::unexpected(std::move(*failure));
}

// `name` is the name the file really got, number included, and the media type follows from it and
// not from the content.
Attachment new_record(const std::string& name, std::uint64_t size, std::int64_t at) {
  Attachment a;
  a.id = calvorine_core::domain::Event::new_id();
  a.filename = name;
  a.content_type = mime_from_extension(name);
  a.size = size;
  a.attached_at = at;
  return a;
}

// The safe stored name of a record read back, refused when it is not its own safe form.
CmdResult<std::string> checked_stored_name(const Attachment& a) {
  // The name comes from the ledger and is about to be joined to a folder. "../x" has the safe form
  // "x", which differs, so it is refused before any path outside the folder is formed.
  if (a.filename.empty() || safe_filename(a.filename) != a.filename) {
    return std::unexpected(StoreError::other(texts::unsafe_stored_name(a.filename)));
  }
  return a.filename;
}

// Searches only the given task, so the id of an attachment on another task is reported as not
// found.
CmdResult<Attachment> find_attachment(AppState& state, std::string_view project_id, std::string_view task_id,
                                   std::string_view attachment_id) {
  auto task = with_checked_ledger(state, project_id,
                                  [&](sqlite::Connection& c) { return events::get_task(c, task_id); });
  if (!task) return std::unexpected(std::move(task).error());
  for (Attachment& a : task->attachments) {
    if (a.id == attachment_id) return std::move(a);
  }
  return std::unexpected(StoreError::other(texts::attachment_not_found(attachment_id)));
}

// Loads the task only for the error it may give, so that an unknown task is refused before any
// file is staged.
CmdResult<void> require_task(AppState& state, std::string_view project_id, std::string_view task_id) {
  auto task = with_checked_ledger(state, project_id,
                                  [&](sqlite::Connection& c) { return events::get_task(c, task_id); });
  if (!task) return std::unexpected(std::move(task).error());
  return {};
}

CmdResult<Task> record_attached(AppState& state, std::string_view project_id, std::string_view task_id,
                             Attachment attachment) {
  // Copied before the attachment is moved into the payload, because the clean-up below still needs
  // the name.
  const std::string stored = attachment.filename;
  payload::FileAttached p;
  p.attachment = std::move(attachment);
  auto task = append_user(state, project_id, task_id, p);
  if (!task) {
    // The bytes of an attachment that was never recorded would be found by no one.
    if (auto dir = attachments_dir(project_id, task_id)) {
      std::error_code ec;
      // A failure to remove is ignored; the caller gets the error of the append, which is the
      // cause.
      std::filesystem::remove(*dir / stored, ec);
    }
  }
  return task;
}

}  // namespace

CmdResult<Attachment> stage_bytes(std::string_view project_id, std::string_view task_id, std::string_view filename,
                               std::string_view bytes, std::int64_t at) {
  const std::filesystem::path dir = CV_TRY(attachments_dir(project_id, task_id));
  CV_TRY_VOID(calvorine_core::store::paths::ensure_dir(dir));
  NewFile f = CV_TRY(create_temp(dir, safe_filename(filename)));
  std::optional<StoreError> failure;
  // A failed write is not returned at once but handed to finish_file(), which closes and removes
  // the temporary file and returns the same error.
  if (!write_all(f.fd, bytes.data(), bytes.size())) failure = io_error(errno);
  const std::string name = CV_TRY(finish_file(f, std::move(failure)));
  return new_record(name, bytes.size(), at);
}

CmdResult<Attachment> stage_file(std::string_view project_id, std::string_view task_id,
                                 const std::filesystem::path& source, std::int64_t at, std::uint64_t limit) {
  // The size is checked before anything is read or created.
  struct stat st{};
  // This early test spares the copying of a file already known to be too large; the loop below
  // enforces the limit again on the bytes really read.
  if (::stat(source.c_str(), &st) != 0) return std::unexpected(io_error(errno));
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    return std::unexpected(StoreError::other(texts::attachment_too_large(limit)));
  }
  // The source is opened before the task's folder is made, so a source that cannot be read leaves
  // no empty folder behind.
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(io_error(errno));
  const std::filesystem::path dir = CV_TRY(attachments_dir(project_id, task_id));
  if (auto made = calvorine_core::store::paths::ensure_dir(dir); !made) {
    ::close(in);
    return std::unexpected(std::move(made).error());
  }
  auto created = create_temp(dir, safe_filename(source.filename().string()));
  if (!created) {
    ::close(in);
    return std::unexpected(std::move(created).error());
  }
  NewFile f = std::move(*created);
  // Copied in chunks, so a file near the limit never sits in memory whole.
  std::optional<StoreError> failure;
  std::uint64_t copied = 0;
  char buf[65536];
  for (;;) {
    const ssize_t got = ::read(in, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failure = io_error(errno);
      break;
    }
    if (got == 0) break;
    copied += static_cast<std::uint64_t>(got);
    // Tested before the chunk is written, so the temporary file never holds more than `limit`
    // bytes.
    if (copied > limit) {
      // It grew past the limit since its size was read.
      failure = StoreError::other(texts::attachment_too_large(limit));
      break;
    }
    if (!write_all(f.fd, buf, static_cast<std::size_t>(got))) {
      failure = io_error(errno);
      break;
    }
  }
  ::close(in);
  const std::string name = CV_TRY(finish_file(f, std::move(failure)));
  // The size recorded is the number of bytes copied, which may differ from the size measured at
  // the start.
  return new_record(name, copied, at);
}

CmdResult<std::uint64_t> attachment_limit(AppState& state) {
  return state.with_registry(
      [](store::Registry& reg) { return store::registry::get_max_attachment_bytes(reg.connection()); });
}

CmdResult<Task> attach_file(AppState& state, std::string project_id, std::string task_id, std::string source_path) {
  CV_TRY_VOID(core_data_dir());
  // Only "~" itself and "~/" are expanded: with HOME=/home/u, "~/a.txt" becomes "/home/u/a.txt",
  // while "~name/a.txt" is kept as it is. Without a HOME the path also stays unchanged.
  if (source_path == "~" || source_path.starts_with("~/")) {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
      source_path = std::string(home) + source_path.substr(1);
    }
  }
  const std::int64_t now = now_millis();
  std::error_code ec;
  // Refuses folders and missing paths, and also pipes, on which opening or reading could block. A
  // symbolic link to a regular file is accepted.
  if (!std::filesystem::is_regular_file(source_path, ec)) {
    return std::unexpected(StoreError::other(texts::not_a_file(source_path)));
  }
  CV_TRY_VOID(require_task(state, project_id, task_id));
  const std::uint64_t limit = CV_TRY(attachment_limit(state));
  Attachment a = CV_TRY(stage_file(project_id, task_id, source_path, now, limit));
  return record_attached(state, project_id, task_id, std::move(a));
}

CmdResult<Task> attach_file_bytes(AppState& state, std::string project_id, std::string task_id, std::string filename,
                               std::string contents) {
  // Base64 carries three bytes in four characters; an over-limit file is refused undecoded.
  const std::uint64_t limit = CV_TRY(attachment_limit(state));
  // Works out the decoded size from the length alone: 8 characters ending in "==" give 6 - 2 = 4
  // bytes. The std::min keeps the unsigned subtraction from wrapping when the text is a lone "=".
  // A length that is not a multiple of four is rounded down here and refused by base64_decode().
  const std::size_t pad = contents.ends_with("==") ? 2 : contents.ends_with("=") ? 1 : 0;
  const std::size_t whole = contents.size() / 4 * 3;
  if (whole - std::min(pad, whole) > limit) return std::unexpected(StoreError::other(texts::attachment_too_large(limit)));
  auto bytes = base64_decode(contents);
  if (!bytes) return std::unexpected(StoreError::other(texts::not_base64(bytes.error())));
  contents = std::string();  // the text is no longer needed; a large one should not stay twice
  CV_TRY_VOID(core_data_dir());
  const std::int64_t now = now_millis();
  CV_TRY_VOID(require_task(state, project_id, task_id));
  Attachment a = CV_TRY(stage_bytes(project_id, task_id, filename, *bytes, now));
  return record_attached(state, project_id, task_id, std::move(a));
}

CmdResult<Task> detach_file(AppState& state, std::string project_id, std::string task_id, std::string attachment_id) {
  // The lookup and the name check come before the event is appended, so a refusal here leaves the
  // attachment recorded and its file in place.
  const Attachment a = CV_TRY(find_attachment(state, project_id, task_id, attachment_id));
  const std::filesystem::path dir = CV_TRY(attachments_dir(project_id, task_id));
  const std::string name = CV_TRY(checked_stored_name(a));
  payload::FileDetached p;
  p.attachment_id = attachment_id;
  // If the append fails, the function returns with the file untouched, and the record that still
  // stands keeps its bytes.
  Task task = CV_TRY(append_user(state, project_id, task_id, p));
  // The record is gone, so the detach stands; bytes that cannot be removed are only left-over space.
  std::error_code ec;
  std::filesystem::remove(dir / name, ec);
  // A file that is already gone is as good as removed; any other failure is logged and the detach
  // still succeeds.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    calvorine_core::util::log_line(texts::left_over_file((dir / name).string(), StoreError::io(ec).display()));
  }
  return task;
}

CmdResult<std::string> read_attachment(AppState& state, std::string project_id, std::string task_id,
                                    std::string attachment_id) {
  const Attachment a = CV_TRY(find_attachment(state, project_id, task_id, attachment_id));
  const std::filesystem::path dir = CV_TRY(attachments_dir(project_id, task_id));
  const std::string name = CV_TRY(checked_stored_name(a));
  const std::uint64_t limit = CV_TRY(attachment_limit(state));
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(dir / name, ec);
  // Chooses the clearer message for a file within the attachment limit but too large to return
  // inline. A file over the limit, or one whose size cannot be read, goes on to read_within(),
  // which gives its own error.
  if (!ec && size <= limit && size > kReadableInlineBytes) {
    return std::unexpected(StoreError::other(texts::too_large_to_read_here(kReadableInlineBytes)));
  }
  // The cap holds also for a file that grew since it was measured.
  const std::string bytes = CV_TRY(read_within(dir / name, std::min(limit, kReadableInlineBytes)));
  return base64_encode(bytes);
}

// Hands out an open file instead of its bytes, so the inline limit of read_attachment() does not
// apply here, only the attachment limit.
CmdResult<OpenedAttachment> open_attachment(AppState& state, const std::string& project_id, const std::string& task_id,
                                            const std::string& attachment_id) {
  Attachment a = CV_TRY(find_attachment(state, project_id, task_id, attachment_id));
  const std::filesystem::path dir = CV_TRY(attachments_dir(project_id, task_id));
  const std::string name = CV_TRY(checked_stored_name(a));
  const std::uint64_t limit = CV_TRY(attachment_limit(state));
  const int fd = ::open((dir / name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error(errno));
  // The size is taken from the open descriptor and not from the path, so it belongs to the very
  // file that will be read, even if the name is replaced meanwhile.
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    // Saved because close() may overwrite errno.
    const int err = errno;
    ::close(fd);
    return std::unexpected(io_error(err));
  }
  // From here on the descriptor is left to the FileBody; this function does not close it on either
  // path below.
  auto file = std::make_shared<const calvorine_machine::net::FileBody>(fd, static_cast<std::uint64_t>(st.st_size));
  if (file->size() > limit) return std::unexpected(StoreError::other(texts::attachment_too_large(limit)));
  return OpenedAttachment{std::move(a), std::move(file)};
}

}  // namespace calvorine_lib::commands
