// The task-fold tests' stream builder: one task's events in append order, folded on demand.
// Test-thread only; each test builds its own stream.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "task_stream/fold.h"

namespace calvorine_core::domain {

// A task stream under construction: task_created first, then one event every 10 ms.
class Stream {
 public:
  explicit Stream(payload::TaskCreated created = {1, "T", std::nullopt, std::nullopt}) { add(std::move(created)); }
  Event& add(EventPayload p) {
    Event e;
    e.id = "e" + std::to_string(events.size() + 1);
    e.task_id = "t1";
    e.seq = static_cast<std::int64_t>(events.size() + 1);
    e.timestamp = next_;
    e.hlc = Hlc{next_, 0};
    e.replica_id = "r1";
    e.author_user_id = "u1";
    e.payload = std::move(p);
    next_ += 10;
    events.push_back(std::move(e));
    return events.back();
  }
  // The event's time is set before the next one is added.
  Event& add_at(std::int64_t ts, EventPayload p) {
    Event& e = add(std::move(p));
    e.timestamp = ts;
    return e;
  }
  Task fold() const {
    auto t = task_stream::fold_task(events);
    EXPECT_TRUE(t.has_value());
    return t ? *t : Task{};
  }
  std::vector<Event> events;

 private:
  std::int64_t next_ = 1000;
};

}  // namespace calvorine_core::domain
