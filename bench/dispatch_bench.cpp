// Round trips of a trivial synchronous command through the loopback shell, against a bare
// handler of the same bounded server answering the same bytes (and, for scale, a bare handler of
// the HTTP library the shell used before); and 100 concurrent asynchronous calls that each wait
// one second.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "lib/app.h"
#include "bindings/dispatch.h"
#include "lib/jobs.h"
#include "net/loopback_server.h"
#include "shell/http_shell.h"

namespace {

using namespace calvorine_lib;

std::expected<void, std::string> nothing(App&) { return {}; }
std::expected<void, std::string> wait_a_second(App&) {
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return {};
}
constexpr dispatch::Command kTable[] = {
    {"trivial_sync", dispatch::Kind::Sync, &dispatch::bind<&nothing>},
    {"wait_one_second", dispatch::Kind::Async, &dispatch::bind<&wait_a_second>},
};

// One keep-alive client posting the trivial call for as long as the benchmark runs.
void round_trips(benchmark::State& state, std::uint16_t port, const std::string& token) {
  httplib::Client c("127.0.0.1", port);
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);
  const httplib::Headers h{{"X-Calvorine-Token", token}, {"X-Calvorine-Window", "main"}};
  for (auto _ : state) {
    auto res = c.Post("/ipc/trivial_sync", h, "{}", "application/json");
    if (!res || res->status != 200 || res->body != "null") state.SkipWithError("bad answer");
  }
  state.SetItemsProcessed(state.iterations());
}

struct Shell {
  Shell() : sh(shell::Assets{}, options()), app(sh, jobs) {
    if (!sh.start()) std::abort();
    shell::WindowSpec main_window;
    main_window.label = "main";
    if (!sh.build_window(main_window)) std::abort();
    shell::Handlers h;
    h.dispatch = [this](shell::Invocation&& inv) { return dispatch::dispatch(app, kTable, std::move(inv)); };
    main = std::thread([this, h = std::move(h)]() mutable { sh.run(std::move(h)); });
  }
  ~Shell() {
    sh.request_exit(0);
    main.join();
  }
  static shell::HttpShellOptions options() {
    shell::HttpShellOptions o;
    o.open_browser = false;
    o.print = [](const std::string&) {};
    return o;
  }
  shell::HttpShell sh;
  JobPool jobs;
  App app;
  std::thread main;
};

void BM_ShellSyncRoundTrip(benchmark::State& state) {
  Shell s;
  round_trips(state, s.sh.port(), s.sh.token());
}
BENCHMARK(BM_ShellSyncRoundTrip)->UseRealTime()->MinTime(2.0);

// The same server and limits as the shell; the handler writes the shell's answer bytes.
void BM_BareHandlerRoundTrip(benchmark::State& state) {
  calvorine_machine::net::LoopbackServer svr;
  auto port = svr.start("127.0.0.1", 0, false, {}, nullptr, [](calvorine_machine::net::HttpRequest&) {
    calvorine_machine::net::HttpResponse res;
    res.headers.emplace_back("X-Calvorine-Outcome", "ok");
    res.headers.emplace_back("Cache-Control", "no-store");
    res.content_type = "application/json; charset=utf-8";
    res.body = "null";
    return res;
  });
  if (!port) std::abort();
  round_trips(state, *port, std::string(64, 'a'));
}
BENCHMARK(BM_BareHandlerRoundTrip)->UseRealTime()->MinTime(2.0);

// The HTTP library the shell ran on before, with the pool size and socket settings it had.
void BM_BareHttplibHandlerRoundTrip(benchmark::State& state) {
  httplib::Server svr;
  svr.new_task_queue = [] { return new httplib::ThreadPool(256); };
  svr.set_socket_options([](socket_t) {});
  svr.set_tcp_nodelay(true);
  svr.set_keep_alive_max_count(1000000);
  svr.set_keep_alive_timeout(30);
  svr.Post(R"(/ipc/(.*))", [](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_header("X-Calvorine-Outcome", "ok");
    res.set_header("Cache-Control", "no-store");
    res.set_content("null", "application/json");
  });
  const int port = svr.bind_to_any_port("127.0.0.1");
  std::thread t([&] { svr.listen_after_bind(); });
  while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  round_trips(state, static_cast<std::uint16_t>(port), std::string(64, 'a'));
  // The client's keep-alive connection is closed first: a worker still waiting on it would hold
  // stop() for the whole keep-alive timeout.
  svr.stop();
  t.join();
}
BENCHMARK(BM_BareHttplibHandlerRoundTrip)->UseRealTime()->MinTime(2.0);

void BM_HundredAsyncCallsOfOneSecond(benchmark::State& state) {
  Shell s;
  for (auto _ : state) {
    std::vector<std::future<bool>> calls;
    for (int i = 0; i < 100; ++i) {
      calls.push_back(std::async(std::launch::async, [&s] {
        httplib::Client c("127.0.0.1", s.sh.port());
        c.set_read_timeout(30, 0);
        auto res = c.Post("/ipc/wait_one_second", {{"X-Calvorine-Token", s.sh.token()}, {"X-Calvorine-Window", "main"}}, "{}",
                          "application/json");
        return res && res->status == 200;
      }));
    }
    int ok = 0;
    for (auto& f : calls) ok += f.get();
    if (ok != 100) state.SkipWithError("a call failed");
  }
}
BENCHMARK(BM_HundredAsyncCallsOfOneSecond)->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
