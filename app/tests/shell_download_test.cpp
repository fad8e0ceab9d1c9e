// A task's attachment fetched by address from the running shell: streamed from its file with its
// length and name, the program's memory not growing with the file, and refused in the commands'
// words (or with 401 without the page's token).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "link_commands_fixture.h"
#include "shell/http_shell.h"
#include "startup/downloads.h"

namespace calvorine_test {
namespace {

// Starts a real shell on a loopback port, runs its loop on a second thread and fetches attachments
// from it over HTTP. The server has to be started, a window named main opened and the download
// handler handed over before a page's download can be answered. The big file is filled from a
// function of the byte's position, and the same function checks what arrives while memory is
// sampled. The other tests look at the raw header lines and at the refusals.
constexpr std::size_t kFileBytes = 50u * 1024u * 1024u;

// The first term repeats every 256 bytes; the second moves the pattern on by one for each 4096
// bytes, so neighbouring blocks differ and one dropped or swapped shows as a mismatch. Position 0
// gives 0, while position 4096 gives 126976 + 1, whose low byte is 1.
char byte_at(std::size_t i) { return static_cast<char>((i * 31 + (i >> 12)) & 0xff); }

// The resident memory of this process now, in bytes.
std::size_t resident_bytes() {
  // The kernel counts in pages here, total size first and resident size second, so the first
  // number is read only to get past it. If the file can't be read the result is 0.
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

class ShellDownload : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    calvorine_lib::shell::HttpShellOptions o;
    o.open_browser = false;
    o.print = [](const std::string&) {};
    http_ = std::make_unique<calvorine_lib::shell::HttpShell>(calvorine_lib::shell::Assets{}, o);
    ASSERT_TRUE(http_->start().has_value());
    // A page's download names the window it comes from.
    calvorine_lib::shell::WindowSpec main_window;
    main_window.label = "main";
    ASSERT_TRUE(http_->build_window(main_window).has_value());
    calvorine_lib::shell::Handlers h;
    // Called while the loop runs and reaches the app through the fixture, so the app must stay
    // alive until the thread is joined.
    h.download = [this](std::string_view kind, const calvorine_lib::shell::DownloadQuery& query) {
      return calvorine_lib::open_download(*app_, kind, query);
    };
    // run holds its thread until an exit is requested, hence a thread of its own. Without mutable
    // the captured handlers would be const and the move into run would become a copy.
    main_ = std::thread([this, h = std::move(h)]() mutable { http_->run(std::move(h)); });
  }
  void TearDown() override {
    // The order matters: the loop is told to end, the join waits until it has, and only then may
    // the shell go. The base fixture comes last because the download handler uses its app.
    http_->request_exit(0);
    main_.join();
    http_.reset();
    LinkFixture::TearDown();
  }
  // The whole answer to a GET with the page's token, as the server wrote it.
  std::string raw_get(const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(http_->port());
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    // A failed connection comes back as readable text, which has no header end and so fails the
    // caller's check with that text printed.
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return "<no connection>";
    // Connection: close has the server hang up after its answer, and that is what ends the read
    // loop below.
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(http_->port()) +
                                "\r\nX-Calvorine-Token: " + http_->token() +
                                "\r\nX-Calvorine-Window: main\r\nConnection: close\r\n\r\n";
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[4096];
    // recv gives 0 when the server has closed and -1 on an error; both end the loop. The count is
    // passed to append because a body may hold zero bytes.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
  }
  // The ids go in unescaped, so they must already be fit for a query string.
  std::string address(const std::string& project, const std::string& task, const std::string& attachment) {
    return "/api/download/attachment?projectId=" + project + "&taskId=" + task + "&attachmentId=" + attachment;
  }

  std::unique_ptr<calvorine_lib::shell::HttpShell> http_;
  std::thread main_;
};

TEST_F(ShellDownload, AnAttachmentIsStreamedFromItsFileWithoutGrowingMemory) {
  const std::string project = this->project("Voqa", "VOQ");
  const std::string task = this->task(project, "With a big file");
  const auto source = root_ / "big report.bin";
  {
    // The inner block closes the stream, so the whole file is on disk before it is attached.
    std::ofstream out(source, std::ios::binary);
    std::string chunk(1u << 20, '\0');
    // 50 MiB is exactly 50 chunks of 1 MiB, so the last write needs no trimming.
    for (std::size_t at = 0; at < kFileBytes; at += chunk.size()) {
      for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = byte_at(at + i);
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  const json::Value attached =
      ok("attach_file", R"({"projectId":)" + quote(project) + R"(,"taskId":)" + quote(task) +
                            R"(,"sourcePath":)" + quote(source.string()) + "}");
  const std::string id = text_of(attached.find("attachments")->as_array().at(0), "id");

  httplib::Client client("127.0.0.1", http_->port());
  client.set_read_timeout(60, 0);
  // The baseline is taken after the file was written and attached, so that work is not counted.
  // peak starts there and only rises, so the unsigned subtraction at the end can't wrap.
  const std::size_t before = resident_bytes();
  std::size_t peak = before;
  std::size_t received = 0;
  std::size_t next_sample = 0;
  bool same = true;
  auto res = client.Get(address(project, task, id), {{"X-Calvorine-Token", http_->token()}, {"X-Calvorine-Window", "main"}},
                        [&](const char* data, std::size_t n) {
                          // received is the position in the file of this piece's first byte,
                          // whatever size the pieces come in. After the first mismatch comparing
                          // stops, but the count goes on.
                          for (std::size_t i = 0; i < n && same; ++i) same = data[i] == byte_at(received + i);
                          received += n;
                          // Samples at the first piece and then about once per MiB, so reading the
                          // memory figure doesn't happen for every small piece.
                          if (received >= next_sample) {
                            peak = std::max(peak, resident_bytes());
                            next_sample = received + (1u << 20);
                          }
                          // Returning false would cancel the download.
                          return true;
                        });
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(kFileBytes));
  EXPECT_EQ(received, kFileBytes);
  EXPECT_TRUE(same) << "the bytes differ from the file's";
  // As one Base64 answer the file would take its own size twice over, and more.
  EXPECT_LT(peak - before, 16u * 1024u * 1024u) << "resident memory grew while the file was sent";
}

TEST_F(ShellDownload, TheFileKeepsItsNameAndTypeAsSent) {
  const std::string project = this->project("Voqa", "VOQ");
  const std::string task = this->task(project, "Notes");
  const json::Value attached =
      ok("attach_file_bytes", R"({"projectId":)" + quote(project) + R"(,"taskId":)" + quote(task) +
                                  R"(,"filename":"notes été.txt","contents":"aGVsbG8=")" + "}");
  const std::string id = text_of(attached.find("attachments")->as_array().at(0), "id");
  // On the wire, not through a client that decodes header values for its caller.
  const std::string answer = raw_get(address(project, task, id));
  const std::size_t blank = answer.find("\r\n\r\n");
  ASSERT_NE(blank, std::string::npos) << answer;
  const std::string head = answer.substr(0, blank);
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 ")) << head;
  // The é is two bytes in UTF-8, C3 and A9, each percent-encoded, and the space becomes %20. The
  // line ends on both sides make this match a whole header line.
  EXPECT_NE(head.find("\r\nContent-Disposition: attachment; filename*=UTF-8''notes%20%C3%A9t%C3%A9.txt\r\n"),
            std::string::npos)
      << head;
  EXPECT_NE(head.find("\r\nContent-Type: text/plain\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << head;
  EXPECT_EQ(answer.substr(blank + 4), "hello");
}

TEST_F(ShellDownload, RefusalsAreTheCommandsWordsAndTheTokenIsRequired) {
  const std::string project = this->project("Voqa", "VOQ");
  const std::string task = this->task(project, "No files");
  httplib::Client client("127.0.0.1", http_->port());
  const httplib::Headers token{{"X-Calvorine-Token", http_->token()}, {"X-Calvorine-Window", "main"}};
  struct Case {
    const char* name;
    std::string path;
    std::string answer;
  };
  const std::string made_up = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const Case cases[] = {
      {"unknown attachment", address(project, task, "nope"), quote("attachment 'nope' not found")},
      {"unknown project", address(made_up, task, "nope"), quote("project not found: " + made_up)},
      {"another kind", "/api/download/screenshot?projectId=" + project, quote("not found")},
      {"arguments missing", "/api/download/attachment?projectId=" + project,
       quote("projectId, taskId and attachmentId are required")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = client.Get(c.path, token);
    ASSERT_TRUE(res);
    // Status and outcome header are the same for all four refusals; only the body tells them
    // apart.
    EXPECT_EQ(res->status, 422);
    EXPECT_EQ(res->get_header_value("X-Calvorine-Outcome"), "error");
    EXPECT_EQ(res->body, c.answer);
  }
  // With the token this missing attachment was answered with 422. Without it the answer is 401, so
  // the refusal doesn't tell whether the attachment exists.
  auto bare = client.Get(address(project, task, "nope"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 401);
}

}  // namespace
}  // namespace calvorine_test
