// The calvorine program itself: it prints its address, hands the page its token behind the launch
// address, answers a command, ends in order on SIGTERM whatever is connected, leaving the layout
// file and a free port, and takes that port again on the next run.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path program() { return fs::read_symlink("/proc/self/exe").parent_path() / "calvorine"; }

// A connection that stays open: idle, or with half a request sent.
int open_connection(int port, std::string_view sent) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  if (!sent.empty()) (void)::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL);
  return fd;
}

struct Program {
  pid_t pid = 0;
  int port = 0;
  std::string launch_path;
  std::string output;
};

Program start_program(const fs::path& dir) {
  const fs::path err = dir / "stderr.txt";
  std::vector<std::string> env_text = {"CALVORINE_DATA_DIR=" + dir.string(), "HOME=" + dir.string(),
                                       "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string path = program().string();
  char* argv[] = {path.data(), nullptr};
  Program p;
  EXPECT_EQ(::posix_spawn(&p.pid, path.c_str(), &fa, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);

  std::smatch m;
  const std::regex launch(R"(http://127\.0\.0\.1:(\d+)(/launch\?code=[0-9a-f]+&next=\S+))");
  for (int i = 0; i < 300 && !std::regex_search(p.output, m, launch); ++i) {
    std::this_thread::sleep_for(20ms);
    std::ifstream in(err);
    p.output.assign(std::istreambuf_iterator<char>(in), {});
  }
  if (!std::regex_search(p.output, m, launch)) {
    ADD_FAILURE() << p.output;
    return p;
  }
  p.port = std::stoi(m[1]);
  p.launch_path = m[2].str();
  return p;
}

// Sends SIGTERM and waits, at most ten seconds, for the exit status.
std::optional<int> stop_program(pid_t pid) {
  if (::kill(pid, SIGTERM) != 0) return std::nullopt;
  int status = 0;
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return std::nullopt;
}

TEST(StartupProgram, RunsServesAndExitsInOrderOnSigterm) {
  if (!fs::exists(program())) GTEST_SKIP() << "the program is not built next to the tests";
  const fs::path dir = fs::temp_directory_path() / ("calvorine-startup-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "sandbox" / "left");

  Program p = start_program(dir);
  ASSERT_NE(p.port, 0);
  EXPECT_NE(p.output.find("Calvorine is listening on http://127.0.0.1:" + std::to_string(p.port)), std::string::npos);

  httplib::Client c("127.0.0.1", p.port);
  auto launched = c.Get(p.launch_path.c_str());
  ASSERT_TRUE(launched);
  EXPECT_EQ(launched->status, 303);
  const std::string location = launched->get_header_value("Location");
  const auto mark = location.find("#token=");
  ASSERT_NE(mark, std::string::npos) << location;
  const std::string token = location.substr(mark + 7);
  auto page = c.Get("/index.html?label=main");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  auto answer = c.Post("/ipc/get_approve_cross_task_comments", {{"X-Calvorine-Token", token}, {"X-Calvorine-Window", "main"}},
                       "{}", "application/json");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "false");
  EXPECT_FALSE(fs::exists(dir / "sandbox"));  // cleared by the setup step

  // Exit does not wait for what is connected: an idle connection, half a request, a page's
  // event stream.
  const int idle = open_connection(p.port, "");
  const int half = open_connection(p.port, "POST /ipc/x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Len");
  const int events = open_connection(p.port, "GET /api/events?label=main HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                 std::to_string(p.port) + "\r\nX-Calvorine-Token: " + token +
                                                 "\r\n\r\n");
  ASSERT_GE(idle, 0);
  ASSERT_GE(half, 0);
  ASSERT_GE(events, 0);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(stop_program(p.pid), 0);
  for (int fd : {idle, half, events}) ::close(fd);
  EXPECT_TRUE(fs::exists(dir / "windows.json"));
  EXPECT_FALSE(httplib::Client("127.0.0.1", p.port).Get("/"));

  // The next run takes the same port while it is free, so old tabs and bookmarks still reach it.
  Program again = start_program(dir);
  EXPECT_EQ(again.port, p.port);
  EXPECT_EQ(stop_program(again.pid), 0);
  fs::remove_all(dir);
}

}  // namespace
