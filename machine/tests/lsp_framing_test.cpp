// The language servers' framing over real pipes: header blocks in the shapes servers send, the
// bad headers and the 64 MiB bound refused with their texts, the written bytes, and file URIs.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "editor/lsp/framing.h"
#include "json/write.h"

namespace {

using calvorine_machine::editor::lsp::BufReader;
using calvorine_machine::editor::lsp::BufWriter;
using calvorine_machine::editor::lsp::IoError;
using calvorine_machine::editor::lsp::file_uri;
using calvorine_machine::editor::lsp::read_message;
using calvorine_machine::editor::lsp::write_message;
namespace json = calvorine_core::json;

// A reader over the bytes, written from a thread of their own so that a large input never fills
// the pipe under a reader that has not started.
struct FramedInput {
  // Puts the whole input through a real pipe. The thread owns both its bytes and the write end, so
  // a test can stop reading at any point without touching either.
  explicit FramedInput(std::string bytes) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    reader = std::make_unique<BufReader>(fds[0]);
    writer = std::thread([fd = fds[1], bytes = std::move(bytes)] {
      std::size_t at = 0;
      // One write may take only part of a large input, so the loop goes on from `at`. The close
      // after it is what the reader sees as the end of the stream.
      while (at < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
  }
  ~FramedInput() {
    // The reader goes before the join: a writer blocked on a full pipe that nobody reads would
    // otherwise keep the join waiting.
    reader.reset();
    writer.join();
  }
  std::unique_ptr<BufReader> reader;
  std::thread writer;
};

// Folds the three outcomes into one string for the tables: an error's text, "end" for a stream
// that finished between messages, or the message as compact JSON.
std::string lsp_text_of(const std::expected<std::optional<json::Value>, IoError>& got) {
  if (!got) return "error: " + got.error().message;
  if (!*got) return "end";
  return json::to_string(**got);
}

TEST(LspFraming, ReadsTheShapesServersSend) {
  // Names match in either case and spaces around name and value are dropped, but a refused value
  // is quoted with its leading space. Of two lengths the last counts, so 9 then 2 reads two bytes.
  // A block without a length is skipped, which is why a lone Content-Type gives "end". 67108865 is
  // one byte over 64 MiB and is refused by its number, with no body sent.
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"Content-Length: 2\r\n\r\n{}", "{}"},
      {"content-LENGTH: 2\n\n{}", "{}"},
      {"Content-Type: application/vscode-jsonrpc\r\nContent-Length: 7\r\n\r\n[1,\"a\"]", "[1,\"a\"]"},
      {"Content-Length: 4\r\nContent-Type: x\r\n\r\nnull", "null"},
      {"\r\n\nno colon here\r\nContent-Length: 1\r\n\r\n5", "5"},
      {"  Content-Length  :  +2 \r\n\r\n{}", "{}"},
      {"Content-Length: 9\r\nContent-Length: 2\r\n\r\n{}", "{}"},
      {"", "end"},
      {"Content-Type: x\r\n\r\n", "end"},
      {"Content-Length: 2\r\n", "error: stream ended inside a header"},
      {"Content-Length: -1\r\n\r\n", "error: bad Content-Length \" -1\""},
      {"Content-Length: +\r\n\r\n", "error: bad Content-Length \" +\""},
      {"Content-Length:\r\n\r\n", "error: bad Content-Length \"\""},
      {"Content-Length: 12a\r\n\r\n", "error: bad Content-Length \" 12a\""},
      {"Content-Length: 99999999999999999999\r\n\r\n", "error: bad Content-Length \" 99999999999999999999\""},
      {"Content-Length: 67108865\r\n\r\n", "error: a 67108865-byte message"},
      {"Content-Length: 5\r\n\r\n{}", "error: failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    FramedInput in(c.input);
    EXPECT_EQ(lsp_text_of(read_message(*in.reader)), c.expected) << c.input;
  }
}

TEST(LspFraming, ErrorKindsTellACutStreamFromBadData) {
  {
    // The header promises 10 bytes and 2 come, so this is a cut stream, not bad JSON.
    FramedInput in("Content-Length: 10\r\n\r\n{}");
    auto got = read_message(*in.reader);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, IoError::Kind::unexpected_eof);
  }
  // An empty body, a body that is not JSON, and a header name holding a byte that is not UTF-8.
  for (const char* bad : {"Content-Length: 0\r\n\r\n", "Content-Length: 3\r\n\r\n{x}", "Content-\xff: 1\r\n\r\n1"}) {
    FramedInput in(bad);
    auto got = read_message(*in.reader);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().kind, IoError::Kind::invalid_data) << bad;
  }
}

TEST(LspFraming, ConsumesOneMessageAtATimeAndTheLargestBodyAllowed) {
  // 0x4000000 is 67108864, exactly 64 MiB. The two quotes count towards the body, so the string
  // inside is two bytes shorter.
  const std::size_t big = 0x4000000;
  std::string body = "\"" + std::string(big - 2, 'x') + "\"";
  // The messages follow each other with no gap, so bytes buffered past the end of one must be kept
  // for the next read.
  FramedInput in("Content-Length: 8\r\n\r\n{\"id\":1}Content-Length: " + std::to_string(big) + "\r\n\r\n" + body +
                 "Content-Length: 4\r\n\r\ntrue");
  EXPECT_EQ(lsp_text_of(read_message(*in.reader)), "{\"id\":1}");
  auto second = read_message(*in.reader);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->as_string().size(), big - 2);
  EXPECT_EQ(lsp_text_of(read_message(*in.reader)), "true");
  EXPECT_EQ(lsp_text_of(read_message(*in.reader)), "end");
}

TEST(LspFraming, WritesTheHeaderAndCompactBodyInOneFlush) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  {
    BufWriter writer(fds[1]);
    ASSERT_TRUE(write_message(writer, json::Value::object({{"id", 1}})));
    // The keys go in as b, a and come out as a, b.
    ASSERT_TRUE(write_message(writer, json::Value::object({{"b", 2}, {"a", json::Array{true}}})));
  }
  std::string got(256, '\0');
  // Both messages are 69 bytes together (29 and 40), so they fit in the pipe with nobody reading
  // yet, and one read collects them.
  const ssize_t n = ::read(fds[0], got.data(), got.size());
  ::close(fds[0]);
  got.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(got, "Content-Length: 8\r\n\r\n{\"id\":1}Content-Length: 18\r\n\r\n{\"a\":[true],\"b\":2}");
  EXPECT_EQ(got.find("Content-Length: 18"), 29u);  // the first message is exactly 29 bytes
}

TEST(LspFraming, AWriteToAServerThatWentFails) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  // Writing to a pipe with no reader also raises SIGPIPE, which ends the process by default; the
  // error can be seen here only while that signal is ignored or blocked.
  BufWriter writer(fds[1]);
  auto wrote = write_message(writer, json::Value::object({{"id", 1}}));
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error().kind, IoError::Kind::os);
}

TEST(LspFraming, FileUris) {
  EXPECT_EQ(file_uri(""), "file:///");
  EXPECT_EQ(file_uri("C:\\x\\y"), "file:///C:/x/y");
  // Left as they are, # and ? would begin a fragment and a query and cut the path short.
  EXPECT_EQ(file_uri("/a/b#c?d"), "file:///a/b%23c%3Fd");
  EXPECT_EQ(file_uri("/tmp/my project/\xc3\xa4.rs"), "file:///tmp/my%20project/%C3%A4.rs");
  EXPECT_EQ(file_uri("/x/%\"<>[]^`{}|\x01\x7f"), "file:///x/%25%22%3C%3E%5B%5D%5E%60%7B%7D%7C%01%7F");
  EXPECT_EQ(file_uri("/keep!$&'()*+,-.:;=_~@"), "file:///keep!$&'()*+,-.:;=_~@");
  // A byte that is not UTF-8 becomes U+FFFD, whose three bytes are then escaped.
  EXPECT_EQ(file_uri("/bad\xff"), "file:///bad%EF%BF%BD");
}

}  // namespace
