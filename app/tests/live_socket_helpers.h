// What the live socket tests share: one event pushed to the fake cloud as another machine's sync
// would push it, and a bounded wait. Test-only, from the test's own thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "http_client/cloud_wire.h"
#include "live_socket/live_socket.h"
#include "sync/transport.h"

namespace calvorine_test {

// A task's creation pushed by `token` to `project` under the event id `id`.
inline void push_one_event(const std::string& url, const std::string& token,
                           const std::shared_ptr<calvorine_lib::net::CloudWire>& http, const std::string& project,
                           const std::string& id) {
  namespace cloudtx = calvorine_core::sync::transport;
  cloudtx::SyncTransport client(url, token, http);
  cloudtx::PushEvent e;
  e.id = id;
  e.task_id = "t-1";
  e.seq = 1;
  e.hlc_wall = calvorine_lib::live_socket::now_millis().value();
  e.replica_id = "r-other";
  e.actor_kind = "user";
  e.event_type = "task_created";
  e.payload = calvorine_core::json::Value::object({{"type", calvorine_core::json::Value("task_created")}});
  e.timestamp = e.hlc_wall;
  auto pushed = client.push_events(project, {e});
  ASSERT_TRUE(pushed.has_value()) << pushed.error().display();
}

// True once `pred` holds, checked every 20 ms for at most `limit`.
inline bool wait_until(std::chrono::milliseconds limit, const std::function<bool()>& pred) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

}  // namespace calvorine_test
