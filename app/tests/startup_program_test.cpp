// The calvorine program itself: it prints its address, serves its page behind the launch address,
// answers a command, and ends in order on SIGTERM, leaving the layout file and a free port.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path program() { return fs::read_symlink("/proc/self/exe").parent_path() / "calvorine"; }

TEST(StartupProgram, RunsServesAndExitsInOrderOnSigterm) {
  if (!fs::exists(program())) GTEST_SKIP() << "the program is not built next to the tests";
  const fs::path dir = fs::temp_directory_path() / ("calvorine-startup-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "sandbox" / "left");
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
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);

  std::smatch m;
  std::string text;
  const std::regex launch(R"(http://127\.0\.0\.1:(\d+)(/launch\?code=[0-9a-f]+&next=\S+))");
  for (int i = 0; i < 300 && !std::regex_search(text, m, launch); ++i) {
    std::this_thread::sleep_for(20ms);
    std::ifstream in(err);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_TRUE(std::regex_search(text, m, launch)) << text;
  const int port = std::stoi(m[1]);
  EXPECT_NE(text.find("Calvorine is listening on http://127.0.0.1:" + m[1].str()), std::string::npos);

  httplib::Client c("127.0.0.1", port);
  auto launched = c.Get(m[2].str().c_str());
  ASSERT_TRUE(launched);
  EXPECT_EQ(launched->status, 303);
  const std::string cookie = launched->get_header_value("Set-Cookie");
  const std::string session = cookie.substr(0, cookie.find(';'));
  auto page = c.Get("/index.html?label=main", {{"Cookie", session}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  auto answer = c.Post("/ipc/get_approve_cross_task_comments", {{"Cookie", session}}, "{}", "application/json");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "false");
  EXPECT_FALSE(fs::exists(dir / "sandbox"));  // cleared by the setup step

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  for (int i = 0; i < 500 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(WIFEXITED(status)) << "still running or killed";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::exists(dir / "windows.json"));
  EXPECT_FALSE(httplib::Client("127.0.0.1", port).Get("/"));
  fs::remove_all(dir);
}

}  // namespace
