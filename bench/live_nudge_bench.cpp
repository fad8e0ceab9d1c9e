// A change pushed by one machine to the nudge on another over the live socket, against the same
// push alone (the stand-in service's own time), both against the stand-in cloud service on
// loopback, with p50 and p99 of each as counters.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_cloud.h"
#include "bench_support.h"
#include "http_client/cloud_wire.h"
#include "http_client/http.h"
#include "json/source.h"
#include "live_socket/live_socket.h"
#include "process/spawn.h"
#include "sync/transport.h"

namespace {

namespace ls = calvorine_lib::live_socket;
namespace cloudtx = calvorine_core::sync::transport;
using calvorine_bench::Cloud;
using calvorine_bench::die;
using Clock = std::chrono::steady_clock;

class CountingSink final : public ls::NudgeSink {
 public:
  void events(const std::string&) override {
    {
      std::lock_guard lock(mu);
      ++count;
    }
    cv.notify_all();
  }
  void drafts() override {}
  void notifications() override {}
  void presence(const std::string&, std::vector<ls::PresenceMember>) override {}
  void identity(const std::string&, const std::string&, const std::optional<std::string>&) override {}
  void clock_skew(const std::string&, std::int64_t) override {}
  std::mutex mu;  // guards count
  std::condition_variable cv;
  long count = 0;
};

struct World {
  Cloud cloud;
  std::shared_ptr<calvorine_lib::net::CloudWire> wire = std::make_shared<calvorine_lib::net::CloudWire>(10);
  std::string owner_token, guest_token, project;
  std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
  std::unique_ptr<ls::NudgeSockets> sockets;
  long next_event = 0;

  World() {
    owner_token = cloud.token("owner@example.com");
    guest_token = cloud.token("guest@example.com");
    cloudtx::SyncTransport owner(cloud.url, owner_token, wire);
    auto made = owner.create_project("Bench", "BEN", std::nullopt);
    if (!made) die("create project: " + made.error().display());
    project = made->id;
    auto invite = owner.create_invite(project, "guest@example.com");
    if (!invite) die("invite: " + invite.error().display());
    cloudtx::SyncTransport guest(cloud.url, guest_token, wire);
    if (!guest.accept_invite(invite->token)) die("accept invite");
    sockets = std::make_unique<ls::NudgeSockets>(sink);
    sockets->register_project("local-b", project, cloud.url, guest_token);
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (sockets->channel("local-b").state != ls::PresenceChannel::State::Live) {
      if (Clock::now() > end) die("the live socket did not come up");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The subscription is sent right after the socket goes live; one push proves it arrived.
    push(owner);
    wait_nudges(1);
  }

  void push(cloudtx::SyncTransport& client) {
    cloudtx::PushEvent e;
    e.id = "bench-" + std::to_string(next_event++);
    e.task_id = "t-1";
    e.seq = next_event;
    e.hlc_wall = 1'000'000 + next_event;
    e.replica_id = "r-a";
    e.actor_kind = "user";
    e.event_type = "task_created";
    e.payload = calvorine_core::json::Value::object({{"type", calvorine_core::json::Value("task_created")}});
    e.timestamp = e.hlc_wall;
    if (!client.push_events(project, {e})) die("push failed");
  }

  void wait_nudges(long n) {
    std::unique_lock lock(sink->mu);
    if (!sink->cv.wait_for(lock, std::chrono::seconds(10), [&] { return sink->count >= n; })) die("no nudge came");
  }
};

World& world() {
  static World w;
  return w;
}

void percentiles(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// The service's own time: one push of one event, answered.
void BM_PushAlone(benchmark::State& state) {
  World& w = world();
  cloudtx::SyncTransport owner(w.cloud.url, w.owner_token, w.wire);
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    w.push(owner);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  // The nudges of these pushes are let in before the next benchmark counts its own.
  std::unique_lock lock(w.sink->mu);
  w.sink->cv.wait_for(lock, std::chrono::seconds(5), [&] { return w.sink->count >= w.next_event; });
  percentiles(state, us);
}
BENCHMARK(BM_PushAlone)->Unit(benchmark::kMicrosecond)->Iterations(500)->UseRealTime();

// The same push until the other machine's socket has told its sink.
void BM_PushToNudge(benchmark::State& state) {
  World& w = world();
  cloudtx::SyncTransport owner(w.cloud.url, w.owner_token, w.wire);
  std::vector<double> us;
  for (auto _ : state) {
    long want = 0;
    {
      std::lock_guard lock(w.sink->mu);
      want = w.sink->count + 1;
    }
    const auto t0 = Clock::now();
    w.push(owner);
    w.wait_nudges(want);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  percentiles(state, us);
}
BENCHMARK(BM_PushToNudge)->Unit(benchmark::kMicrosecond)->Iterations(500)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
