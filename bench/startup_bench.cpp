// The program's first answer after it starts: the built program started on a data folder holding
// one project of 50,000 events (10,000 tasks, each made and then edited four times), against the
// same start on an empty data folder, in one run. Each start is timed from the spawn to the first
// answered `list_projects`; the program is stopped and waited for after each. The program is the
// build's own, or the one CALVORINE_BIN names (another build's, to compare).
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "bench_support.h"
#include "domain/payloads/task_fields.h"
#include "registry/projects.h"
#include "registry/registry.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/paths.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_bench::die;
using calvorine_bench::must;
using calvorine_core::domain::Actor;

constexpr int kTasks = 10'000;
constexpr int kEditsPerTask = 4;

// A data folder whose one project holds kTasks * (1 + kEditsPerTask) events.
fs::path full_data() {
  static const fs::path dir = [] {
    const fs::path d = calvorine_bench::scratch_root() / "full";
    fs::create_directories(d);
    ::setenv("CALVORINE_DATA_DIR", d.c_str(), 1);
    auto reg = must(calvorine_lib::store::registry::open(), "registry");
    const auto project = must(calvorine_lib::store::registry::create_project(reg.connection(), "Bench", "BEN", {}, 1), "project");
    auto conn = must(events::open_in(calvorine_core::store::paths::DataDir(d), project.id), "ledger");
    // Set-up only: the program itself syncs as always.
    must(conn.exec("PRAGMA synchronous=OFF"), "pragma");
    std::int64_t at = 1'700'000'000'000;
    for (int i = 0; i < kTasks; ++i) {
      auto made = must(events::create_task(conn, Actor::user(), "Task number " + std::to_string(i), std::nullopt,
                                           std::nullopt, ++at),
                       "task");
      auto group = must(events::AppendGroup::begin(conn), "group");
      for (int e = 0; e < kEditsPerTask; ++e) {
        must(events::append_event(conn, made.task.id, Actor::user(),
                                  payload::DescriptionChanged{"Edit " + std::to_string(e) + " of task " + std::to_string(i)},
                                  ++at),
             "edit");
      }
      must(group.commit(), "commit");
    }
    ::unsetenv("CALVORINE_DATA_DIR");
    return d;
  }();
  return dir;
}

fs::path empty_data() {
  const fs::path d = calvorine_bench::scratch_root() / "empty";
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// The whole answer of one request on a fresh connection to the loopback port.
std::string ask_port(int port, const std::string& request) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) die("socket failed");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[65536];
    for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(s);
  return out;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts the program on `data`, answers the seconds from the spawn to its first answered
// command, then stops it and waits for it.
double first_answer(const fs::path& data) {
  const char* named = std::getenv("CALVORINE_BIN");
  const std::string program = named && *named ? named : CALVORINE_PROGRAM;
  const fs::path err = data / "stderr.txt";
  const std::string env_data = "CALVORINE_DATA_DIR=" + data.string();
  const std::string env_home = "HOME=" + data.string();
  const std::string env_path = "PATH=/usr/bin:/bin";
  char* envp[] = {const_cast<char*>(env_data.c_str()), const_cast<char*>(env_home.c_str()),
                  const_cast<char*>(env_path.c_str()), nullptr};
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), &files, nullptr, argv, envp) != 0) die("the program did not start");
  posix_spawn_file_actions_destroy(&files);
  const std::regex launch(R"(http://127\.0\.0\.1:(\d+)(/launch\?code=[0-9a-f]+&next=\S+))");
  const auto deadline = start + std::chrono::seconds(60);
  int port = 0;
  std::string path;
  while (port == 0) {
    if (std::chrono::steady_clock::now() > deadline) die("the program printed no launch address");
    std::smatch m;
    const std::string text = read_file(err);
    if (std::regex_search(text, m, launch)) {
      port = std::stoi(m[1]);
      path = m[2];
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string page = ask_port(port, "GET " + path + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
  std::smatch token, label;
  if (!std::regex_search(page, token, std::regex("#token=([0-9a-f]+)"))) die("the launch page gave no token");
  if (!std::regex_search(page, label, std::regex("label=([A-Za-z0-9_-]+)"))) die("the launch page named no window");
  const std::string body = "{}";
  const std::string call = "POST /ipc/list_projects HTTP/1.1\r\n" + host + "X-Calvorine-Token: " + token[1].str() +
                           "\r\nX-Calvorine-Window: " + label[1].str() +
                           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: close\r\n\r\n" + body;
  // A refusal is no answer: the call is made again until one comes.
  std::string answer = ask_port(port, call);
  while (!answer.starts_with("HTTP/1.1 200") && std::chrono::steady_clock::now() < deadline) answer = ask_port(port, call);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!answer.starts_with("HTTP/1.1 200")) die("list_projects was not answered: " + answer.substr(0, 200));
  return seconds;
}

void BM_FirstAnswerEmptyData(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(first_answer(empty_data()));
}

void BM_FirstAnswer50kEvents(benchmark::State& state) {
  const fs::path data = full_data();
  for (auto _ : state) state.SetIterationTime(first_answer(data));
  state.counters["events"] = kTasks * (1 + kEditsPerTask);
}

BENCHMARK(BM_FirstAnswerEmptyData)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_FirstAnswer50kEvents)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
