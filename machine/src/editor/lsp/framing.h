// The language servers' base protocol: one message is a header block with its Content-Length, an
// empty line and a JSON body, read from a server's standard output and written to its standard
// input through buffered pipes; and the file URI a path is named by. No shared state: a reader or
// writer belongs to the one thread that uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace calvorine_machine::editor::lsp {

// The largest body accepted from a server (64 MiB): the body buffer is made at its declared size.
inline constexpr std::uint64_t kMaxMessageBytes = 0x4000000;

// A failed read or write of a message, with its kind: the stream ended too soon, what came is not
// a message, or the operating system refused.
struct IoError {
  enum class Kind : std::uint8_t { unexpected_eof, invalid_data, os };
  Kind kind = Kind::os;
  std::string message;
  std::string display() const { return message; }
};

// A buffered reader over a descriptor it owns (closed when it goes).
class BufReader {
 public:
  explicit BufReader(int fd, std::size_t capacity = 8192);
  BufReader(const BufReader&) = delete;
  BufReader& operator=(const BufReader&) = delete;
  ~BufReader();

  // Appends the bytes up to and including the next line feed (or the end of the stream) to
  // `line`; answers how many were read, 0 at the end of the stream.
  std::expected<std::size_t, IoError> read_line(std::string& line);
  // Fills all of `out`, from what is held first; a stream that ends sooner is an unexpected end.
  std::expected<void, IoError> read_exact(char* out, std::size_t n);

 private:
  std::expected<bool, IoError> fill();  // false at the end of the stream

  int fd_;
  std::string buf_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// A buffered writer over a descriptor it owns (closed when it goes, which ends the reader's input).
// Writes never raise SIGPIPE in this process: a reader that went is an error.
class BufWriter {
 public:
  explicit BufWriter(int fd, std::size_t capacity = 8192);
  BufWriter(const BufWriter&) = delete;
  BufWriter& operator=(const BufWriter&) = delete;
  ~BufWriter();

  std::expected<void, IoError> write(std::string_view data);
  std::expected<void, IoError> flush();

 private:
  int fd_;
  std::size_t capacity_;
  std::string buf_;
};

// Reads one header block and one body and nothing beyond them: the message, none at the end of
// the stream between messages, or the error ("stream ended inside a header", "bad Content-Length
// \"…\"", "a 67108865-byte message", a body cut short or not JSON).
std::expected<std::optional<calvorine_core::json::Value>, IoError> read_message(BufReader& reader);

// Writes the message as compact JSON after its Content-Length header, then flushes.
std::expected<void, IoError> write_message(BufWriter& writer, const calvorine_core::json::Value& message);

// The "file://" URI a server knows a path by: backslashes as slashes, one leading slash, and the
// bytes a URI cannot carry percent-encoded.
std::string file_uri(std::string_view path);

}  // namespace calvorine_machine::editor::lsp
