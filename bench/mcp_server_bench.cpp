// The agent tool server under load: ping and tools/call latency (p50/p99, per client thread,
// averaged) with 1, 8 and 64 concurrent sessions, against a bare handler on the same transport that
// answers constants (an empty result, and a real get_task result of the same size); hook-post
// throughput; ping latency while 50 approvals wait for a person; and a fresh connection's ping
// while waves of half-sent connections without a token knock.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "domain/actor.h"
#include "domain/event.h"
#include "json/source.h"
#include "json/value.h"
#include "json/write.h"
#include "mcp/server.h"
#include "tool_server/tool_state.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/paths.h"

namespace {

namespace json = calvorine_core::json;
namespace mcp = calvorine_machine::mcp;
namespace server = calvorine_machine::mcp::server;
using calvorine_machine::mcp::SessionKind;
using calvorine_machine::mcp::TaskScope;

constexpr const char* kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
constexpr const char* kCall = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_task","arguments":{}}})";
constexpr const char* kHook = R"({"hook_event_name":"PostToolUse","tool_name":"Read","tool_input":{"file_path":"/w/a"}})";
// Sessions 0 … kCallers-1 call the tools; the ones after them ask for approvals.
constexpr int kCallers = 64;
constexpr const char* kAsk = R"({"hook_event_name":"PermissionRequest","tool_name":"WebFetch","tool_input":{}})";

// The same transport with nothing behind it: it answers every call with one constant result.
class BareHandler : public calvorine_machine::mcp::Handler {
 public:
  BareHandler() = default;
  explicit BareHandler(json::Value reply) : reply_(std::move(reply)) {}
  std::optional<TaskScope> scope_for(const std::string& token) override {
    if (!token.starts_with("tok-")) return std::nullopt;
    return TaskScope{"p", token, std::nullopt, SessionKind::Coding};
  }
  json::Value tools(const TaskScope&) override { return json::Value(json::Array{}); }
  std::expected<json::Value, calvorine_core::store::StoreError> call(const TaskScope&, const json::Value&) override {
    return reply_;
  }
  std::optional<json::Value> hook(const TaskScope&, std::string_view) override { return std::nullopt; }
  std::string server_version() override { return "0"; }

 private:
  json::Value reply_ = json::Value::object({{"content", json::Value(json::Array{})}});
};

struct Servers {
  std::shared_ptr<mcp::McpState> state = std::make_shared<mcp::McpState>();
  // The application names ledgers by project ids of this form only.
  const std::string project = calvorine_core::domain::Event::new_id();
  std::uint16_t state_port = 0;
  std::uint16_t bare_port = 0;
  // A bare handler whose constant is a real get_task result: the transport carries as many bytes
  // as for the tool server, so what differs is only the work behind the call.
  std::uint16_t sized_port = 0;
  std::size_t reply_bytes = 0;
  // The running program holds each open project's ledger connection for as long as it runs; the tool
  // host's per-call connections are never the last one, so none of them checkpoints the log as it
  // closes. Kept here for the same reason.
  std::optional<calvorine_core::store::events::Connection> app_ledger;
  Servers() {
    ::setenv("CALVORINE_DATA_DIR", (calvorine_bench::scratch_root() / "data").c_str(), 1);
    // The catalogue's examples keep their key: no registry read per listing.
    {
    mcp::SessionServices sv;
    sv.project_key = [](const TaskScope&) { return std::string("VOQ"); };
    state->set_services(sv);
  }
    // The sessions that call get_task read a real task of their own from the project's ledger.
    auto ledger = calvorine_bench::must(
        calvorine_core::store::events::open_in(calvorine_core::store::paths::DataDir(calvorine_bench::scratch_root() / "data"), project),
        "ledger");
    for (int i = 0; i < 200; ++i) {
      const std::string t = "tok-" + std::to_string(i);
      std::string task_id = t;
      if (i < kCallers) {
        auto made = calvorine_bench::must(calvorine_core::store::events::create_task(
                                              ledger, calvorine_core::domain::Actor::user(), "Task " + std::to_string(i),
                                              std::nullopt, std::nullopt, 1000 + i),
                                          "create_task");
        task_id = made.task.id;
      }
      state->register_token(t, TaskScope{project, task_id, std::nullopt, SessionKind::Coding});
    }
    app_ledger.emplace(std::move(ledger));
    auto sample = state->call(*state->scope_for("tok-0"), *json::parse(R"({"name":"get_task","arguments":{}})"));
    if (!sample) calvorine_bench::die("get_task");
    reply_bytes = json::to_string(*sample).size();
    auto a = server::Listener::bind(0);
    auto b = server::Listener::bind(0);
    auto c = server::Listener::bind(0);
    if (!a || !b || !c) calvorine_bench::die("bind");
    state_port = a->port();
    bare_port = b->port();
    sized_port = c->port();
    server::serve(std::move(*a), state);
    server::serve(std::move(*b), std::make_shared<BareHandler>());
    server::serve(std::move(*c), std::make_shared<BareHandler>(std::move(*sample)));
  }
};

Servers& servers() {
  static auto* s = new Servers();
  return *s;
}

// Round trips on one keep-alive connection per benchmark thread; the thread's own p50 and p99
// (microseconds) are averaged over the threads.
void latencies(benchmark::State& st, std::uint16_t port, const std::string& path, const char* body) {
  httplib::Client c("127.0.0.1", port);
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);  // else delayed acknowledgements, not the server, decide the latency
  const httplib::Headers h{{"Authorization", "Bearer tok-" + std::to_string(st.thread_index())}};
  std::vector<double> us;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    auto res = c.Post(path, h, body, "application/json");
    const auto t1 = std::chrono::steady_clock::now();
    if (!res || res->status >= 300) {
      st.SkipWithError("request failed");
      break;
    }
    // A refused tool call would measure the refusal, not the read.
    if (res->body.find("\"isError\":true") != std::string::npos || res->body.find("\"error\":") != std::string::npos) {
      st.SkipWithError(("the tool call failed: " + res->body).c_str());
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  st.counters["p50_us"] = benchmark::Counter(us[us.size() / 2], benchmark::Counter::kAvgThreads);
  st.counters["p99_us"] = benchmark::Counter(us[std::min(us.size() - 1, us.size() * 99 / 100)],
                                             benchmark::Counter::kAvgThreads);
  st.SetItemsProcessed(static_cast<std::int64_t>(us.size()));
}

void BM_PingToolServer(benchmark::State& st) { latencies(st, servers().state_port, "/mcp", kPing); }
void BM_PingBareHandler(benchmark::State& st) { latencies(st, servers().bare_port, "/mcp", kPing); }
void BM_CallToolServer(benchmark::State& st) { latencies(st, servers().state_port, "/mcp", kCall); }
void BM_CallBareHandler(benchmark::State& st) { latencies(st, servers().bare_port, "/mcp", kCall); }
void BM_CallBareSameBytes(benchmark::State& st) {
  latencies(st, servers().sized_port, "/mcp", kCall);
  st.counters["reply_bytes"] = benchmark::Counter(static_cast<double>(servers().reply_bytes), benchmark::Counter::kAvgThreads);
}
void BM_HookToolServer(benchmark::State& st) { latencies(st, servers().state_port, "/hook", kHook); }
void BM_HookBareHandler(benchmark::State& st) { latencies(st, servers().bare_port, "/hook", kHook); }

BENCHMARK(BM_PingToolServer)->UseRealTime()->MinTime(1.0)->Threads(1)->Threads(8)->Threads(64);
BENCHMARK(BM_PingBareHandler)->UseRealTime()->MinTime(1.0)->Threads(1)->Threads(8)->Threads(64);
BENCHMARK(BM_CallToolServer)->UseRealTime()->MinTime(1.0)->Threads(1)->Threads(8)->Threads(64);
BENCHMARK(BM_CallBareHandler)->UseRealTime()->MinTime(1.0)->Threads(1)->Threads(8)->Threads(64);
BENCHMARK(BM_CallBareSameBytes)->UseRealTime()->MinTime(1.0)->Threads(1)->Threads(8)->Threads(64);
BENCHMARK(BM_HookToolServer)->UseRealTime()->MinTime(1.0)->Threads(1)->Threads(8);
BENCHMARK(BM_HookBareHandler)->UseRealTime()->MinTime(1.0)->Threads(1)->Threads(8);

// Ping on one connection, idle and then with 50 permission requests of other sessions waiting.
void BM_PingWhileApprovalsWait(benchmark::State& st) {
  Servers& s = servers();
  const int waiting = static_cast<int>(st.range(0));
  std::vector<std::thread> askers;
  for (int i = 0; i < waiting; ++i) {
    askers.emplace_back([&s, i] {
      httplib::Client c("127.0.0.1", s.state_port);
      c.set_read_timeout(600, 0);
      (void)c.Post("/hook", {{"Authorization", "Bearer tok-" + std::to_string(100 + i)}}, kAsk, "application/json");
    });
  }
  while (s.state->pending_count() < static_cast<std::size_t>(waiting)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  latencies(st, s.state_port, "/mcp", kPing);
  for (int i = 0; i < waiting; ++i) s.state->cancel_pending("tok-" + std::to_string(100 + i));
  for (auto& t : askers) t.join();
  st.counters["pending"] = waiting;
}
BENCHMARK(BM_PingWhileApprovalsWait)->Arg(0)->Arg(50)->UseRealTime()->MinTime(1.0);

// A ping with a token on a connection of its own each time, while a neighbour re-opens waves of
// connections without a token whose heads never end (2100 a wave, more than the whole cap). The
// calls that found no room are counted, not measured.
void BM_FreshPingWhileStrangersHalfSend(benchmark::State& st) {
  Servers& s = servers();
  calvorine_machine::net::raise_descriptor_limit();
  const int per_wave = static_cast<int>(st.range(0));
  std::atomic<bool> done{false};
  std::thread waves([&] {
    const std::string half = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.state_port) + "\r\nX-Partial: ";
    std::vector<int> held;
    while (!done && per_wave > 0) {
      for (int fd : held) ::close(fd);
      held.clear();
      for (int i = 0; i < per_wave && !done; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(s.state_port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
          ::close(fd);
          continue;
        }
        (void)::send(fd, half.data(), half.size(), MSG_NOSIGNAL);
        held.push_back(fd);
      }
      for (int i = 0; i < 50 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int fd : held) ::close(fd);
  });
  // The first wave is in before anything is measured.
  std::this_thread::sleep_for(std::chrono::milliseconds(per_wave > 0 ? 300 : 0));
  const httplib::Headers h{{"Authorization", "Bearer tok-0"}};
  std::vector<double> us;
  std::int64_t refused = 0;
  for (auto _ : st) {
    httplib::Client c("127.0.0.1", s.state_port);
    c.set_tcp_nodelay(true);
    c.set_read_timeout(5, 0);
    const auto t0 = std::chrono::steady_clock::now();
    auto res = c.Post("/mcp", h, kPing, "application/json");
    const auto t1 = std::chrono::steady_clock::now();
    if (!res || res->status != 200) {
      ++refused;
      continue;
    }
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  done = true;
  waves.join();
  st.counters["refused"] = static_cast<double>(refused);
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  st.counters["p50_us"] = us[us.size() / 2];
  st.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}
BENCHMARK(BM_FreshPingWhileStrangersHalfSend)->Arg(0)->Arg(2100)->UseRealTime()->MinTime(1.0);

}  // namespace
