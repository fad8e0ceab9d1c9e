// Agent sessions: terminal throughput and latency against a plain pipe, the headless stop while
// the kill grace runs, fleet hook posts against a bare map update, and transcript usage sums
// against a plain split and parse. The program also serves as the writing child of the terminal
// runs (CALVORINE_BENCH_WRITER), before any benchmark starts.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "agent/fleet/fleet.h"
#include "agent/session/headless.h"
#include "agent/session/pty.h"
#include "agent/session/session_manager.h"
#include "bench_support.h"
#include "discovery/discovery.h"
#include "harness/claude_transcript.h"
#include "host/services.h"
#include "json/source.h"
#include "process/spawn.h"

namespace {

namespace json = calvorine_core::json;
namespace ss = calvorine_machine::agent::session;
namespace cp = calvorine_core::process;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFloodBytes = 50 * 1024 * 1024;

std::int64_t mono_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void put(const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(1, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// The writing child: "flood" writes 50 MB of 100-byte lines in 8 KiB writes; "ticks" writes 300
// lines stamped with the monotonic clock, 3 ms apart.
[[maybe_unused]] const bool kWriter = [] {
  const char* mode = std::getenv("CALVORINE_BENCH_WRITER");
  if (mode == nullptr) return false;
  if (std::strcmp(mode, "flood") == 0) {
    std::string line(99, 'x');
    line += '\n';
    std::string chunk;
    while (chunk.size() + line.size() <= 8192) chunk += line;
    for (std::size_t sent = 0; sent < kFloodBytes; sent += chunk.size()) put(chunk);
  } else {
    for (int i = 0; i < 300; ++i) {
      put("T " + std::to_string(mono_ns()) + "\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  }
  std::_Exit(0);
}();

std::string self() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) calvorine_bench::die("cannot find this program");
  return std::string(buf, static_cast<std::size_t>(n));
}

class WriterDriver : public ss::AgentDriver {
 public:
  explicit WriterDriver(std::string mode) : mode_(std::move(mode)) {}
  std::string cli_name() const override { return "writer"; }
  std::string install_hint() const override { return ""; }
  std::optional<std::filesystem::path> cli_path() const override { return self(); }
  bool caller_chosen_session_id() const override { return true; }
  bool native_sandbox() const override { return false; }
  void prepare() const override {}
  std::vector<std::string> interactive_argv(const ss::SessionSpec&) const override { return {}; }
  bool reviews_own_approvals(const ss::SessionSpec&) const override { return false; }
  bool resume_lost(std::string_view) const override { return false; }
  std::vector<std::string> headless_argv(const ss::HeadlessSpec&) const override { return {}; }
  std::vector<std::string> conversation_argv(const ss::ConversationSpec&) const override { return {}; }
  ss::EnvPairs spawn_env(const ss::McpAccess&, const calvorine_machine::harness::RunConfig&) const override {
    return {{"CALVORINE_BENCH_WRITER", mode_}};
  }
  std::optional<ss::StreamItem> parse_stream_line(const json::Value&) const override { return std::nullopt; }
  std::vector<ss::ToolDetail> parse_tool_details(const json::Value&) const override { return {}; }

 private:
  std::string mode_;
};

// Counts output bytes, stamps the last output event, and keeps the latency of each stamped line.
class TimingHost : public calvorine_machine::host::Host {
 public:
  void emit(std::string_view event, const json::Value& payload) override {
    if (event == "session://exit") {
      std::lock_guard lock(mu_);
      ended_ = true;
      cv_.notify_all();
      return;
    }
    const std::int64_t now = mono_ns();
    const std::string& data = payload.find("data")->as_string();
    std::lock_guard lock(mu_);
    bytes_ += data.size();
    ++events_;
    last_ = Clock::now();
    if (!stamped_) return;
    pending_ += data;
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (pending_.compare(start, 2, "T ") == 0) {
        latencies_.push_back(now - std::stoll(pending_.substr(start + 2, nl - start - 2)));
      }
    }
    pending_.erase(0, start);
  }
  explicit TimingHost(bool stamped) : stamped_(stamped) {}
  Clock::time_point wait_end() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ended_; });
    return last_;
  }
  std::size_t bytes() const { return bytes_; }
  std::size_t events() const { return events_; }
  std::vector<std::int64_t> latencies() const { return latencies_; }

 private:
  const bool stamped_;
  std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  bool ended_ = false;
  std::size_t bytes_ = 0;
  std::size_t events_ = 0;
  Clock::time_point last_;
  std::string pending_;
  std::vector<std::int64_t> latencies_;
};

double terminal_seconds(const std::string& mode, std::vector<std::int64_t>* latencies, std::size_t* bytes,
                        std::size_t* events = nullptr) {
  WriterDriver driver(mode);
  auto host = std::make_shared<TimingHost>(latencies != nullptr);
  ss::SessionManager manager;
  ss::SessionLaunch launch;
  launch.key = "bench";
  launch.harness = &driver;
  launch.session_id = "bench";
  launch.cwd = std::filesystem::temp_directory_path();
  const auto start = Clock::now();
  calvorine_bench::must(manager.spawn(host, launch), "spawn");
  const auto last = host->wait_end();
  manager.kill_all();
  if (latencies) *latencies = host->latencies();
  if (bytes) *bytes = host->bytes();
  if (events) *events = host->events();
  return std::chrono::duration<double>(last - start).count();
}

double pipe_seconds(std::size_t* bytes) {
  cp::Command command;
  command.argv = {self()};
  command.env = {{"CALVORINE_BENCH_WRITER", "flood"}};
  const auto start = Clock::now();
  auto child = calvorine_bench::must(cp::Child::start(command), "start");
  const int fd = child.stdout_fd();
  char buf[8192];
  std::size_t total = 0;
  auto last = start;
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    total += static_cast<std::size_t>(n);
    last = Clock::now();
  }
  (void)child.wait_for(std::chrono::seconds(10));
  *bytes = total;
  return std::chrono::duration<double>(last - start).count();
}

// The same writer on a bare terminal read 8 KiB at a time, nothing done with the bytes: what the
// kernel's terminal costs by itself.
double bare_terminal_seconds(std::size_t* bytes, std::size_t* reads) {
  auto opened = ss::Pty::open(40, 120);
  if (!opened) calvorine_bench::die(opened.error());
  auto [pty, subordinate] = std::move(*opened);
  ss::PtyCommand command;
  command.program = self();
  command.env = {{"CALVORINE_BENCH_WRITER", "flood"}};
  const auto start = Clock::now();
  auto pid = ss::Pty::spawn(command, std::move(subordinate));
  if (!pid) calvorine_bench::die(pid.error());
  ss::PtyChild child(*pid);
  char buf[8192];
  std::size_t total = 0, count = 0;
  auto last = start;
  for (ssize_t n; (n = ::read(pty.fd(), buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;  // EIO: the writer is gone and its output drained
    total += static_cast<std::size_t>(n);
    ++count;
    last = Clock::now();
  }
  child.wait();
  *bytes = total;
  *reads = count;
  return std::chrono::duration<double>(last - start).count();
}

// Time to the last output event of 50 MB through a terminal, against the same writer on a bare
// terminal read 8 KiB at a time (target: at most 1.5 times). The bare terminal is the like-for-like
// baseline: the same bytes through the same kernel terminal (whose line discipline turns each line
// feed into CR LF) in reads of the same size, one event per read. The plain pipe is kept as a
// figure of its own: a kernel terminal by itself is many times slower than a pipe, a cost no
// session can remove. The session start's one-time capture of the login shell's environment is
// taken before the first timing, as the application takes it once for its whole life.
void BM_TerminalThroughput(benchmark::State& state) {
  (void)calvorine_machine::discovery::login_shell_env();
  double terminal = 0, pipe = 0, bare = 0;
  std::size_t terminal_bytes = 0, pipe_bytes = 0, bare_bytes = 0, bare_reads = 0, terminal_events = 0;
  for (auto _ : state) {
    pipe += pipe_seconds(&pipe_bytes);
    bare += bare_terminal_seconds(&bare_bytes, &bare_reads);
    terminal += terminal_seconds("flood", nullptr, &terminal_bytes, &terminal_events);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["bare_terminal_s"] = bare / n;
  state.counters["terminal_s"] = terminal / n;
  state.counters["pipe_s"] = pipe / n;
  state.counters["ratio"] = terminal / bare;
  state.counters["ratio_to_pipe"] = terminal / pipe;
  state.counters["bare_to_pipe"] = bare / pipe;
  state.counters["terminal_MB"] = static_cast<double>(terminal_bytes) / 1e6;
  state.counters["bare_MB"] = static_cast<double>(bare_bytes) / 1e6;
  state.counters["pipe_MB"] = static_cast<double>(pipe_bytes) / 1e6;
  // Of the last run of each: how the bytes arrived.
  state.counters["bare_reads"] = static_cast<double>(bare_reads);
  state.counters["terminal_events"] = static_cast<double>(terminal_events);
}
BENCHMARK(BM_TerminalThroughput)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// From a stamped write to its output event (target: 99th percentile under 15 ms).
void BM_TerminalChunkLatency(benchmark::State& state) {
  std::vector<std::int64_t> all;
  for (auto _ : state) {
    std::vector<std::int64_t> got;
    terminal_seconds("ticks", &got, nullptr);
    all.insert(all.end(), got.begin(), got.end());
  }
  std::sort(all.begin(), all.end());
  if (all.empty()) calvorine_bench::die("no stamped lines arrived");
  state.counters["lines"] = static_cast<double>(all.size());
  state.counters["p50_ms"] = static_cast<double>(all[all.size() / 2]) / 1e6;
  state.counters["p99_ms"] = static_cast<double>(all[all.size() * 99 / 100]) / 1e6;
  state.counters["max_ms"] = static_cast<double>(all.back()) / 1e6;
}
BENCHMARK(BM_TerminalChunkLatency)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// HeadlessRegistry::stop of a run whose program ignores SIGTERM and SIGHUP (target: under 10 ms;
// the grace is spent elsewhere).
void BM_HeadlessStopReturns(benchmark::State& state) {
  auto registry = std::make_shared<ss::HeadlessRegistry>();
  double worst = 0;
  for (auto _ : state) {
    state.PauseTiming();
    cp::Command command;
    command.argv = {"/bin/sh", "-c", "trap '' TERM HUP; sleep 30"};
    command.new_group = true;
    auto shared = std::make_shared<ss::SharedChild>(calvorine_bench::must(cp::Child::start(command), "start"));
    const auto id = registry->insert(
        ss::HeadlessRun{"k", "kind", std::nullopt, std::make_shared<std::atomic<bool>>(false), 0, nullptr});
    registry->attach(id, shared);
    state.ResumeTiming();
    const auto start = Clock::now();
    auto report = registry->stop("k", "kind");
    worst = std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    benchmark::DoNotOptimize(report);
  }
  state.counters["worst_ms"] = worst;
  // Let the last grace threads finish before the program ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
}
BENCHMARK(BM_HeadlessStopReturns)->Iterations(20)->Unit(benchmark::kMicrosecond)->UseRealTime();

std::vector<json::Value> hook_posts() {
  std::vector<json::Value> posts;
  const char* lines[] = {
      R"({"hook_event_name":"UserPromptSubmit","session_id":"s-1","transcript_path":"/t/s-1.jsonl","prompt":"go"})",
      R"({"hook_event_name":"PreToolUse","session_id":"s-1","tool_name":"Bash","tool_input":{"command":"git status --short"}})",
      R"({"hook_event_name":"PostToolUse","session_id":"s-1","tool_name":"Bash","tool_input":{"command":"git status"},"tool_response":{"stdout":"M a"}})",
      R"({"hook_event_name":"PreToolUse","session_id":"s-1","tool_name":"Edit","tool_input":{"file_path":"/w/src/main.cpp"}})",
      R"({"hook_event_name":"Stop","session_id":"s-1"})",
  };
  for (const char* l : lines) posts.push_back(calvorine_bench::must(json::parse(l), "post"));
  return posts;
}

// Fleet::observe over a cycle of hook posts on 64 live rows, against a bare keyed update of the
// same rows (target: at least 0.3 times its rate).
void BM_FleetObserve(benchmark::State& state) {
  calvorine_machine::agent::fleet::Fleet fleet;
  const auto posts = hook_posts();
  std::vector<calvorine_machine::mcp::TaskScope> scopes;
  for (int i = 0; i < 64; ++i) {
    scopes.push_back({"p", "task-" + std::to_string(i), std::nullopt, calvorine_machine::mcp::SessionKind::Coding});
  }
  std::size_t i = 0;
  for (auto _ : state) {
    fleet.observe(scopes[i % scopes.size()], posts[i % posts.size()], 1000 + i);
    ++i;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(i));
}
BENCHMARK(BM_FleetObserve);

void BM_FleetBareMapUpdate(benchmark::State& state) {
  struct Row {
    std::optional<std::string> session_id;
    std::uint64_t last = 0;
  };
  std::mutex mu;
  std::unordered_map<std::string, Row> rows;
  const auto posts = hook_posts();
  std::vector<std::string> keys;
  for (int i = 0; i < 64; ++i) keys.push_back("task-" + std::to_string(i));
  std::size_t i = 0;
  for (auto _ : state) {
    std::lock_guard lock(mu);
    Row& row = rows[keys[i % keys.size()]];
    row.session_id = posts[i % posts.size()].find("session_id")->as_string();
    row.last = 1000 + i;
    ++i;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(i));
}
BENCHMARK(BM_FleetBareMapUpdate);

// A 50 MB transcript of assistant lines with usage, each message over two lines.
const std::string& transcript() {
  static const std::string text = [] {
    std::string out;
    for (std::size_t n = 0; out.size() < kFloodBytes; ++n) {
      const std::string id = "msg_" + std::to_string(n / 2);
      out += R"({"parentUuid":"p","isSidechain":false,"type":"assistant","uuid":"u-)" + std::to_string(n) +
             R"(","timestamp":"2026-12-27T10:00:00.000Z","message":{"id":")" + id +
             R"(","model":"claude-sonnet-4","role":"assistant","content":[{"type":"text","text":"Some words of the reply, long enough to be typical of a transcript line."}],"usage":{"input_tokens":12,"output_tokens":340,"cache_creation_input_tokens":1200,"cache_read_input_tokens":50000}}})";
      out += '\n';
    }
    return out;
  }();
  return text;
}

void BM_SumUsage(benchmark::State& state) {
  const std::string& text = transcript();
  for (auto _ : state) benchmark::DoNotOptimize(calvorine_machine::harness::claude::sum_usage(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SumUsage)->Unit(benchmark::kMillisecond);

void BM_SplitAndParse(benchmark::State& state) {
  const std::string& text = transcript();
  for (auto _ : state) {
    std::size_t parsed = 0;
    std::string_view rest = text;
    while (!rest.empty()) {
      const auto nl = rest.find('\n');
      const std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      if (auto v = json::parse(line)) ++parsed;
    }
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SplitAndParse)->Unit(benchmark::kMillisecond);

}  // namespace
