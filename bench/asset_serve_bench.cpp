// Serving the interface's largest file with its Brotli stream decoded on every request, and through
// the shell (which keeps decoded copies), against the same bytes kept plain and answered by the
// same loopback server; one keep-alive connection each, p50 and p99 per request, in one run.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "bench_support.h"
#include "net/loopback_server.h"
#include "shell/http_shell.h"

namespace {

namespace assets = calvorine_lib::assets;
namespace net = calvorine_machine::net;
namespace shell = calvorine_lib::shell;

// The path and decoded bytes of one built-in asset. All three benchmarks request this path, the
// plain server answers with these bytes, and `latencies` checks every answer against their size.
struct Largest {
  std::string path;
  std::string bytes;
};

// The search decodes every record once, on the first call. `Servers` makes that call while it is
// being built, so the search never falls inside a timed request.
const Largest& largest() {
  static const Largest l = [] {
    Largest out;
    for (const auto& r : assets::built_in().records()) {
      auto bytes = assets::built_in().get(r.path);
      // The strict comparison keeps the first of two assets of equal size and passes over records
      // that give no bytes. The size is read before the bytes are moved out.
      if (bytes && bytes->size() > out.bytes.size()) out = Largest{std::string(r.path), std::move(*bytes)};
    }
    // The path stays empty when there are no records, or when none of them gives a non-empty body.
    if (out.path.empty()) calvorine_bench::die("no embedded asset");
    return out;
  }();
  return l;
}

struct Servers {
  std::unique_ptr<shell::HttpShell> shell;
  net::LoopbackServer plain;
  std::uint16_t plain_port = 0;
  net::LoopbackServer decoding;
  std::uint16_t decoding_port = 0;

  Servers() {
    shell::HttpShellOptions o;
    o.open_browser = false;
    o.print = [](const std::string&) {};
    shell = std::make_unique<shell::HttpShell>(shell::builtin_assets(), o);
    if (!shell->start()) calvorine_bench::die("start the shell");
    // The plain handler runs after this constructor has returned, so it captures the type by
    // value.
    const std::string type(assets::content_type(largest().path));
    // Port 0 lets the system pick a free port, and the one chosen comes back in the result. The
    // first callback answers nothing, which leaves each request to the second.
    auto port = plain.start("127.0.0.1", 0, false, net::ServerLimits{},
                            [](net::HttpRequest&) { return std::optional<net::HttpResponse>(); },
                            [type](net::HttpRequest&) {
                              net::HttpResponse res;
                              res.headers.emplace_back("Cache-Control", "no-store");
                              res.content_type = type;
                              // The body is copied for each request, so the plain figure still
                              // includes one copy of the asset but no decoding.
                              res.body = largest().bytes;
                              return res;
                            });
    if (!port) calvorine_bench::die("start the plain server");
    plain_port = *port;
    auto decoding_at = decoding.start("127.0.0.1", 0, false, net::ServerLimits{},
                                      [](net::HttpRequest&) { return std::optional<net::HttpResponse>(); },
                                      [](net::HttpRequest& req) {
                                        auto served = assets::serve(assets::built_in(), req.path);
                                        if (!served) return net::HttpResponse::text(404, "not found");
                                        net::HttpResponse res;
                                        res.headers.emplace_back("Cache-Control", "no-store");
                                        res.content_type = std::string(served->content_type);
                                        // The freshly decoded body is moved into the response, so
                                        // this path adds no copy of its own.
                                        res.body = std::move(served->body);
                                        return res;
                                      });
    if (!decoding_at) calvorine_bench::die("start the decoding server");
    decoding_port = *decoding_at;
  }
};

// The object is never deleted, so the ports stay open until the process ends and no server
// destructor runs at exit.
Servers& servers() {
  static auto* s = new Servers();
  return *s;
}

void latencies(benchmark::State& st, std::uint16_t port) {
  httplib::Client c("127.0.0.1", port);
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);  // else delayed acknowledgements, not the server, decide the latency
  std::vector<double> us;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    auto res = c.Get(largest().path);
    const auto t1 = std::chrono::steady_clock::now();
    if (!res || res->status != 200 || res->body.size() != largest().bytes.size()) {
      st.SkipWithError("the asset did not come back whole");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  // Nothing was sampled when the very first request failed, and `us.size() - 1` below would wrap
  // around.
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  // Both percentiles are read by index from the sorted samples: with 200 of them, p50 is `us[100]`
  // and p99 is `us[198]`.
  st.counters["p50_us"] = us[us.size() / 2];
  st.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  st.counters["asset_bytes"] = static_cast<double>(largest().bytes.size());
  st.SetBytesProcessed(static_cast<std::int64_t>(us.size() * largest().bytes.size()));
}

// The argument is evaluated before `latencies` begins, so starting the servers is not timed.
void BM_ServeSameBytesPlain(benchmark::State& st) { latencies(st, servers().plain_port); }
void BM_ServeAssetBrotliPerRequest(benchmark::State& st) { latencies(st, servers().decoding_port); }
void BM_ServeAssetThroughShell(benchmark::State& st) { latencies(st, servers().shell->port()); }

// The answers are produced on server threads, so real time is measured rather than this thread's
// CPU time. Three seconds gives the percentiles more samples to rest on.
BENCHMARK(BM_ServeSameBytesPlain)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_ServeAssetBrotliPerRequest)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_ServeAssetThroughShell)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(3.0);

}  // namespace
