// The main of every test binary. Run plainly it is GoogleTest's own main. With
// CALVORINE_TEST_EACH_ALONE set it runs each test alone in a process of its own, as ctest would,
// but forked from this one after start-up instead of started afresh: under the sanitizers a fresh
// start of a large test binary costs most of a second, which over thousands of tests was the
// longest part of the check. Single-threaded: it forks only while it has no other thread.
//
// CALVORINE_TEST_JOBS caps how many tests run at once (default: the processors); when
// CALVORINE_TEST_JOBSERVER names a FIFO holding one byte per free place, every binary running
// beside this one takes its places from it, so that together they keep the machine just full.
// A test's output is shown when it fails; each has CALVORINE_TEST_TIMEOUT seconds (default 600).
// Leaks are not looked for here: scripts/test-shuffled runs every test again and looks at its end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;

long env_number(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') {
    return fallback;
  }
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return (end != nullptr && *end == '\0' && value > 0) ? value : fallback;
}

// The tests ctest would run: every test of the binary but the disabled ones.
std::vector<std::string> runnable_tests() {
  std::vector<std::string> names;
  const testing::UnitTest& all = *testing::UnitTest::GetInstance();
  for (int s = 0; s < all.total_test_suite_count(); ++s) {
    const testing::TestSuite& suite = *all.GetTestSuite(s);
    const std::string suite_name = suite.name();
    if (suite_name.starts_with("DISABLED_")) {
      continue;
    }
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const std::string name = suite.GetTestInfo(t)->name();
      if (!name.starts_with("DISABLED_")) {
        names.push_back(suite_name + "." + name);
      }
    }
  }
  return names;
}

int thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) {
      return std::atoi(line.c_str() + 8);
    }
  }
  return -1;
}

std::string read_all(int fd) {
  std::string text;
  char buffer[65536];
  lseek(fd, 0, SEEK_SET);
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) {
      return text;
    }
    text.append(buffer, static_cast<size_t>(got));
  }
}

struct Running {
  std::string name;
  int output = -1;
  Clock::time_point started;
  bool timed_out = false;
};

// The places this binary may use: its own count, or bytes taken from the shared FIFO.
class Places {
 public:
  Places() {
    limit_ = env_number("CALVORINE_TEST_JOBS", static_cast<long>(std::thread::hardware_concurrency()));
    if (const char* path = std::getenv("CALVORINE_TEST_JOBSERVER"); path != nullptr && *path != '\0') {
      fifo_ = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fifo_ < 0) {
        std::fprintf(stderr, "cannot open the job server %s: %s\n", path, std::strerror(errno));
        std::exit(2);
      }
    }
  }
  // Takes a place if one is free now.
  bool take(int running) {
    if (running >= limit_) {
      return false;
    }
    if (fifo_ < 0) {
      return true;
    }
    char token = 0;
    return read(fifo_, &token, 1) == 1;
  }
  void give_back() {
    if (fifo_ < 0) {
      return;
    }
    const char token = '+';
    while (write(fifo_, &token, 1) != 1 && errno == EINTR) {
    }
  }
  int fifo() const { return fifo_; }

 private:
  long limit_ = 1;
  int fifo_ = -1;
};

// In the child: this one test alone, its output into `output`; never returns.
[[noreturn]] void run_one(const std::string& name, int output, const char* self, bool exec_afresh) {
  setpgid(0, 0);
  const int null_in = open("/dev/null", O_RDONLY);
  dup2(null_in, 0);
  dup2(output, 1);
  dup2(output, 2);
  signal(SIGPIPE, SIG_DFL);
  if (exec_afresh) {
    const std::string filter = "--gtest_filter=" + name;
    execl(self, self, filter.c_str(), static_cast<char*>(nullptr));
    std::fprintf(stderr, "cannot start %s: %s\n", self, std::strerror(errno));
    _exit(127);
  }
  GTEST_FLAG_SET(filter, name);
  const int result = RUN_ALL_TESTS();
  std::fflush(nullptr);
  // Out at once, without the leak check and the static destructors: the whole-binary run runs every
  // test again and does both at its end, and here the leak check of the whole inherited memory was
  // nearly half of each test's cost.
  _exit(result);
}

int run_each_alone(const char* self) {
  const std::vector<std::string> tests = runnable_tests();
  const long timeout = env_number("CALVORINE_TEST_TIMEOUT", 600);
  // A process with threads cannot be forked safely: then each test starts afresh, only slower.
  const bool exec_afresh = thread_count() != 1;
  if (exec_afresh) {
    std::fprintf(stderr, "this test binary has threads before any test runs: each test starts afresh\n");
  }
  std::fflush(nullptr);
  Places places;
  std::map<pid_t, Running> running;
  std::vector<std::string> failed;
  // How long each test took, so that the line of counts can name the slowest: they decide how long
  // the run lasts once the quick ones are done.
  std::vector<std::pair<double, std::string>> took;
  size_t next = 0;
  const Clock::time_point began = Clock::now();

  while (next < tests.size() || !running.empty()) {
    while (next < tests.size() && places.take(static_cast<int>(running.size()))) {
      const std::string& name = tests[next++];
      const int output = memfd_create("test-output", MFD_CLOEXEC);
      if (output < 0) {
        std::perror("memfd_create");
        return 2;
      }
      const pid_t pid = fork();
      if (pid < 0) {
        std::perror("fork");
        return 2;
      }
      if (pid == 0) {
        run_one(name, output, self, exec_afresh);
      }
      setpgid(pid, pid);
      running.emplace(pid, Running{name, output, Clock::now(), false});
    }

    int status = 0;
    const pid_t done = waitpid(-1, &status, WNOHANG);
    if (done > 0) {
      auto it = running.find(done);
      if (it == running.end()) {
        continue;
      }
      Running finished = std::move(it->second);
      running.erase(it);
      places.give_back();
      took.emplace_back(std::chrono::duration<double>(Clock::now() - finished.started).count(), finished.name);
      // Whatever the test left running in its group goes with it.
      kill(-done, SIGKILL);
      const bool passed = !finished.timed_out && WIFEXITED(status) && WEXITSTATUS(status) == 0;
      if (!passed) {
        std::string why = finished.timed_out ? "timed out after " + std::to_string(timeout) + " s"
                          : WIFSIGNALED(status) ? std::string("killed by signal ") + strsignal(WTERMSIG(status))
                                                : "exit code " + std::to_string(WEXITSTATUS(status));
        std::printf("---- %s FAILED (%s); its output:\n%s\n---- end of %s\n", finished.name.c_str(), why.c_str(),
                    read_all(finished.output).c_str(), finished.name.c_str());
        std::fflush(stdout);
        failed.push_back(finished.name);
      }
      close(finished.output);
      continue;
    }
    const Clock::time_point now = Clock::now();
    for (auto& [pid, run] : running) {
      if (!run.timed_out && now - run.started > std::chrono::seconds(timeout)) {
        run.timed_out = true;
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
      }
    }
    pollfd wait_for{places.fifo(), POLLIN, 0};
    poll(&wait_for, places.fifo() >= 0 && next < tests.size() ? 1 : 0, 20);
  }

  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  std::printf("%s: %zu tests, each alone, %zu failed, %.0f s\n", std::filesystem::path(self).filename().c_str(),
              tests.size(), failed.size(), seconds);
  for (const std::string& name : failed) {
    std::printf("  failed: %s\n", name.c_str());
  }
  const size_t shown = std::min<size_t>(took.size(), 5);
  std::partial_sort(took.begin(), took.begin() + static_cast<std::ptrdiff_t>(shown), took.end(),
                    [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t i = 0; i < shown; ++i) {
    std::printf("  slowest: %s %.1f s\n", took[i].second.c_str(), took[i].first);
  }
  return failed.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const char* alone = std::getenv("CALVORINE_TEST_EACH_ALONE");
  if (alone == nullptr || *alone == '\0') {
    return RUN_ALL_TESTS();
  }
  // The children must not see the switch: a test that starts this binary again runs it plainly.
  unsetenv("CALVORINE_TEST_EACH_ALONE");
  std::error_code error;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
  return run_each_alone(error ? argv[0] : self.c_str());
}
