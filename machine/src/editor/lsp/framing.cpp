/*
 * Moves JSON messages over a pair of pipe descriptors. read_message takes header lines through
 * read_line until the blank line, then the declared number of body bytes through read_exact; both
 * draw on the same BufReader, so body bytes that arrived together with the header are used and not
 * lost. write_message puts header and body into a BufWriter and flushes once. Failures travel
 * upward as IoError values. file_uri stands apart and keeps no state.
 */
#include "editor/lsp/framing.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "git/names.h"
#include "json/source.h"
#include "json/write.h"
#include "process/spawn.h"
#include "util/text.h"
#include "util/utf8.h"

namespace calvorine_machine::editor::lsp {

namespace json = calvorine_core::json;

namespace {

IoError framing_error(IoError::Kind kind, std::string message) { return IoError{kind, std::move(message)}; }

IoError os_failure(int err) { return IoError{IoError::Kind::os, std::strerror(err)}; }


// The header value as a debugging quote shows it: between double quotes, with quotes, backslashes
// and control characters escaped, so a reader sees the blank or the stray byte that was refused.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 0xF];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

// Digits only with one leading plus allowed, within 64 bits.
std::optional<std::uint64_t> parse_length(std::string_view text) {
  // from_chars accepts no plus sign, so one is removed here; a second one fails the digit check
  // below.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // All characters are digits by now, so this catches overflow: 18446744073709551616 is one past
  // the largest value and gives none.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

BufReader::BufReader(int fd, std::size_t capacity) : fd_(fd), buf_(capacity, '\0') {}

BufReader::~BufReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<bool, IoError> BufReader::fill() {
  // Resets both positions before reading, so this may be called only once every held byte has been
  // taken; anything left would be lost.
  start_ = 0;
  end_ = 0;
  for (;;) {
    const ssize_t n = ::read(fd_, buf_.data(), buf_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_failure(errno));
    end_ = static_cast<std::size_t>(n);
    return n > 0;
  }
}

std::expected<std::size_t, IoError> BufReader::read_line(std::string& line) {
  std::size_t taken = 0;
  for (;;) {
    if (start_ == end_) {
      auto more = fill();
      if (!more) return std::unexpected(more.error());
      // A last line without a line feed is still reported by its length; the call after it answers
      // 0.
      if (!*more) return taken;
    }
    const char* from = buf_.data() + start_;
    const auto* nl = static_cast<const char*>(std::memchr(from, '\n', end_ - start_));
    // The line feed counts as part of the line. With "ab\ncd" held, n is 3 and "cd" stays in the
    // buffer for the next read_line or read_exact.
    const std::size_t n = nl ? static_cast<std::size_t>(nl - from) + 1 : end_ - start_;
    line.append(from, n);
    start_ += n;
    taken += n;
    if (nl) return taken;
  }
}

std::expected<void, IoError> BufReader::read_exact(char* out, std::size_t n) {
  // Bytes that read_line fetched past the header come first, since they are the start of the body.
  const std::size_t held = std::min(n, end_ - start_);
  std::memcpy(out, buf_.data() + start_, held);
  start_ += held;
  std::size_t got = held;
  // What the buffer cannot hold goes straight into the caller's memory: a large body is copied once.
  while (got < n) {
    const ssize_t r = ::read(fd_, out + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(os_failure(errno));
    if (r == 0) return std::unexpected(framing_error(IoError::Kind::unexpected_eof, "failed to fill whole buffer"));
    got += static_cast<std::size_t>(r);
  }
  return {};
}

BufWriter::BufWriter(int fd, std::size_t capacity) : fd_(fd), capacity_(capacity) { buf_.reserve(capacity); }

BufWriter::~BufWriter() {
  // Closing does not flush, so bytes still in buf_ are dropped; write_message flushes before it
  // returns.
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, IoError> BufWriter::write(std::string_view data) {
  if (buf_.size() + data.size() <= capacity_) {
    buf_.append(data);
    return {};
  }
  // Held bytes must go out before newer ones to keep the order. With a capacity of 8192 and 8000
  // held, a 300-byte piece causes a flush and is then buffered, while a 9000-byte piece causes a
  // flush and is written directly.
  if (auto flushed = flush(); !flushed) return flushed;
  if (data.size() < capacity_) {
    buf_.append(data);
    return {};
  }
  if (!calvorine_core::process::write_all(fd_, data)) return std::unexpected(os_failure(errno ? errno : EPIPE));
  return {};
}

std::expected<void, IoError> BufWriter::flush() {
  if (buf_.empty()) return {};
  const bool ok = calvorine_core::process::write_all(fd_, buf_);
  // Emptied even when the write failed, so a later flush cannot repeat bytes that may already have
  // gone out.
  buf_.clear();
  if (!ok) return std::unexpected(os_failure(errno ? errno : EPIPE));
  return {};
}

std::expected<std::optional<json::Value>, IoError> read_message(BufReader& reader) {
  std::string line;
  std::optional<std::uint64_t> length;
  for (;;) {
    line.clear();
    auto got = reader.read_line(line);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) {
      // Once a length has been read a body is owed, so the end is an error. Before that it counts
      // as the normal end, even after blank lines or other headers.
      if (length) return std::unexpected(framing_error(IoError::Kind::unexpected_eof, "stream ended inside a header"));
      return std::optional<json::Value>{};
    }
    if (!calvorine_core::util::valid_utf8(line)) return std::unexpected(framing_error(IoError::Kind::invalid_data, "stream did not contain valid UTF-8"));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty()) {
      // A blank line closes the header only when a length is known; earlier blank lines are
      // skipped.
      if (length) break;
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = calvorine_core::util::trim(std::string_view(line).substr(0, colon));
    // Other headers, and lines without a colon, are ignored.
    if (!calvorine_core::util::ascii_equal_ignore_case(name, "content-length")) continue;
    const std::string_view raw = std::string_view(line).substr(colon + 1);
    const auto value = parse_length(calvorine_core::util::trim(raw));
    if (!value) return std::unexpected(framing_error(IoError::Kind::invalid_data, "bad Content-Length " + debug_quoted(raw)));
    // Checked before the body is allocated, so a huge declared size costs no memory: 67108864
    // passes, 67108865 is refused.
    if (*value > kMaxMessageBytes) {
      return std::unexpected(framing_error(IoError::Kind::invalid_data, "a " + std::to_string(*value) + "-byte message"));
    }
    // If the header is repeated, the last value counts.
    length = *value;
  }
  // The loop is left by break only when length is set, so the dereference holds.
  std::string body(static_cast<std::size_t>(*length), '\0');
  if (auto filled = reader.read_exact(body.data(), body.size()); !filled) return std::unexpected(filled.error());
  auto value = json::parse(body);
  if (!value) return std::unexpected(framing_error(IoError::Kind::invalid_data, value.error().display()));
  return std::optional<json::Value>(std::move(*value));
}

std::expected<void, IoError> write_message(BufWriter& writer, const json::Value& message) {
  const std::string body = json::to_string(message);
  // size() counts bytes, not characters, which is the unit Content-Length needs.
  const std::string header = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  if (auto w = writer.write(header); !w) return w;
  if (auto w = writer.write(body); !w) return w;
  return writer.flush();
}

std::string file_uri(std::string_view path) {
  std::string text = ::calvorine_machine::git::lossy_utf8(path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (text.empty() || text.front() != '/') text.insert(text.begin(), '/');
  static constexpr std::string_view kEncoded = " \"#%<>?[]^`{}|";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  out.reserve(out.size() + text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Works byte by byte, so a two-byte é becomes %C3%A9. The percent sign is encoded too, so a
    // file really named a%20 becomes a%2520 and is not read back as a blank.
    if (c < 0x20 || c >= 0x7F || kEncoded.find(ch) != std::string_view::npos) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace calvorine_machine::editor::lsp
