// A page's queue of events: terminal output that piles up is joined per task without changing the
// bytes or their order, and nothing else is ever joined or moved; past its window a task's waiting
// output is thinned to the session's kept tail behind a gap mark.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "json/codec.h"
#include "json/value.h"
#include "agent/session/live_run.h"
#include "shell/event_queue.h"

namespace calvorine_lib::shell {
namespace {

namespace json = calvorine_core::json;

json::Value output(const std::string& task, const std::string& data) {
  json::Object o;
  o.emplace_back("data", json::Value(data));
  o.emplace_back("taskId", json::Value(task));
  return json::Value::object(std::move(o));
}

struct Pushed {
  std::string event;
  json::Value payload;
};

// Each message of the framed text as "event|taskId|data" (or the event alone).
std::vector<std::string> messages(const std::string& framed) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (auto end = framed.find("\n\n"); end != std::string::npos; end = framed.find("\n\n", from)) {
    const std::string line = framed.substr(from, end - from);
    from = end + 2;
    EXPECT_TRUE(line.starts_with("data: ")) << line;
    auto v = json::from_text<json::Value>(line.substr(6));
    EXPECT_TRUE(v) << line;
    if (!v) continue;
    std::string text = v->find("event")->as_string();
    const json::Value* p = v->find("payload");
    if (p != nullptr && p->is_object() && p->find("taskId") != nullptr && p->find("data") != nullptr) {
      text += "|" + p->find("taskId")->as_string() + "|" + p->find("data")->as_string();
    }
    out.push_back(text);
  }
  EXPECT_EQ(from, framed.size()) << "an unfinished message";
  return out;
}

TEST(ShellEventQueue, OutputIsJoinedPerTaskAndNothingIsMovedOrLost) {
  const std::string out = "session://output";
  const std::string colour = "\x1b[32m\xc3\xa9\r\n\"q\"";
  json::Object more;
  more.emplace_back("data", json::Value("m"));
  more.emplace_back("taskId", json::Value("a"));
  more.emplace_back("extra", json::Value(true));
  struct Case {
    const char* what;
    std::vector<Pushed> pushed;
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases = {
      {"one task's output in a row is one event",
       {{out, output("a", "x")}, {out, output("a", colour)}, {out, output("a", "z")}},
       {out + "|a|x" + colour + "z"}},
      {"another task's output keeps them apart",
       {{out, output("a", "1")}, {out, output("b", "2")}, {out, output("a", "3")}},
       {out + "|a|1", out + "|b|2", out + "|a|3"}},
      {"another event between is never jumped",
       {{out, output("a", "1")}, {"session://exit", output("a", "")}, {out, output("a", "2")}},
       {out + "|a|1", "session://exit|a|", out + "|a|2"}},
      {"other events are never joined", {{"review-session://output", output("a", "1")}, {"review-session://output", output("a", "2")}},
       {"review-session://output|a|1", "review-session://output|a|2"}},
      {"a payload of another shape is left as it is",
       {{out, output("a", "1")}, {out, json::Value::object(std::move(more))}, {out, output("a", "2")}},
       {out + "|a|1", out + "|a|m", out + "|a|2"}},
      {"one event carries at most the cap",
       {{out, output("a", std::string(EventQueue::kMostJoined - 1, 'x'))}, {out, output("a", "yy")}, {out, output("a", "z")}},
       {out + "|a|" + std::string(EventQueue::kMostJoined - 1, 'x'), out + "|a|yyz"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EventQueue q;
    for (const auto& p : c.pushed) q.push(p.event, p.payload);
    EXPECT_FALSE(q.empty());
    EXPECT_EQ(messages(q.take()), c.sent);
    EXPECT_TRUE(q.empty());
  }
}

TEST(ShellEventQueue, WhatWasTakenIsNotJoinedAgainAndFramedMessagesKeepTheirPlace) {
  EventQueue q;
  q.push("session://output", output("a", "1"));
  EXPECT_EQ(messages(q.take()), std::vector<std::string>{"session://output|a|1"});
  EXPECT_EQ(q.take(), "");
  q.push("session://output", output("a", "2"));
  q.push_framed(sse_message("shell://close", json::Value()));
  q.push("session://output", output("a", "3"));
  EXPECT_EQ(messages(q.take()),
            (std::vector<std::string>{"session://output|a|2", "shell://close", "session://output|a|3"}));
}

// Each message as the page reads it: event, task, text and the gap it carries (0 without one).
struct Sent {
  std::string event;
  std::string task;
  std::string data;
  std::uint64_t gap = 0;
  bool operator==(const Sent&) const = default;
};

std::vector<Sent> sent(const std::string& framed) {
  std::vector<Sent> out;
  std::size_t from = 0;
  for (auto end = framed.find("\n\n"); end != std::string::npos; end = framed.find("\n\n", from)) {
    auto v = json::from_text<json::Value>(framed.substr(from + 6, end - from - 6));
    from = end + 2;
    EXPECT_TRUE(v);
    if (!v) continue;
    Sent s{v->find("event")->as_string(), "", "", 0};
    if (const json::Value* p = v->find("payload"); p != nullptr && p->is_object() && p->find("taskId") != nullptr) {
      s.task = p->find("taskId")->as_string();
      s.data = p->find("data")->as_string();
      if (const json::Value* g = p->find("gap")) s.gap = g->as_u64();
    }
    out.push_back(std::move(s));
  }
  EXPECT_EQ(from, framed.size()) << "an unfinished message";
  return out;
}

// Numbered lines of about 80 bytes, `count` of them from `first`.
std::string lines(int first, int count) {
  std::string out;
  for (int i = first; i < first + count; ++i) out += "\x1b[32mL" + std::to_string(i) + "\x1b[0m " + std::string(64, 'x') + "\r\n";
  return out;
}

// `shown` is what is left of `all` after thinning: its end, starting at a line start, holding at
// least the whole tail the session keeps of the same output.
void expect_tail_of(const std::string& all, const std::string& shown) {
  std::string tail;
  calvorine_machine::agent::session::append_output(tail, all);
  ASSERT_LE(shown.size(), all.size());
  EXPECT_TRUE(all.ends_with(shown)) << "not the end of the output";
  EXPECT_TRUE(shown.ends_with(tail)) << "less than the session keeps";
  EXPECT_EQ(all[all.size() - shown.size() - 1], '\n') << "not at a line start";
}

TEST(ShellEventQueue, PastItsWindowATasksWaitingOutputIsThinnedToTheSessionsTailBehindAGap) {
  const std::string out = "session://output";
  struct Case {
    const char* what;
    std::size_t bytes;  // how much of task "a" is pushed, in chunks of 400 lines
    bool thinned;
    bool just_the_tail;  // thinned by the last push: exactly what the session keeps
  };
  const std::vector<Case> cases = {
      {"at the window nothing goes", EventQueue::kWindow, false, false},
      {"just past the window", EventQueue::kWindow + 2000, true, true},
      {"many windows' worth", 9 * EventQueue::kWindow, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EventQueue q;
    std::string all;
    int line = 0;
    while (all.size() < c.bytes) {
      std::string chunk = lines(line, 400);
      line += 400;
      if (all.size() + chunk.size() > c.bytes) chunk.resize(c.bytes - all.size());
      all += chunk;
      q.push(out, output("a", chunk));
    }
    const std::vector<Sent> got = sent(q.take());
    ASSERT_FALSE(got.empty());
    std::string shown;
    std::uint64_t gaps = 0;
    for (const auto& s : got) {
      shown += s.data;
      gaps += s.gap;
    }
    // What reaches the page is the tail the session itself keeps of the same output.
    std::string tail;
    calvorine_machine::agent::session::append_output(tail, all);
    if (!c.thinned) {
      EXPECT_EQ(shown, all);
    } else {
      expect_tail_of(all, shown);
    }
    if (c.just_the_tail) {
      EXPECT_EQ(shown, tail);
    }
    EXPECT_LE(shown.size(), EventQueue::kWindow);
    EXPECT_EQ(gaps, all.size() - shown.size());
    EXPECT_EQ(q.thinned(), gaps);
    // The gap comes first, on the event that starts the tail.
    EXPECT_EQ(got.front().gap, gaps);
    for (std::size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i].gap, 0u) << i;
  }
}

TEST(ShellEventQueue, ThinningKeepsEveryOtherEventAndTaskInItsPlace) {
  const std::string out = "session://output";
  EventQueue q;
  std::vector<Sent> others;  // what is not task a's output, in the order pushed
  std::string all;
  for (int round = 0; round < 40; ++round) {
    const std::string chunk = lines(round * 400, 400);
    all += chunk;
    q.push(out, output("a", chunk));
    if (round % 5 == 0) {
      q.push("task://updated", output("a", "r" + std::to_string(round)));
      others.push_back({"task://updated", "a", "r" + std::to_string(round), 0});
    }
    if (round % 7 == 0) {
      q.push(out, output("b", "b" + std::to_string(round)));
      others.push_back({out, "b", "b" + std::to_string(round), 0});
    }
  }
  const std::vector<Sent> got = sent(q.take());
  std::vector<Sent> kept_others;
  std::string shown;
  bool cleared = false;
  for (const auto& s : got) {
    if (s.event == out && s.task == "a") {
      // The first of a's events kept carries the gap; none after it does.
      EXPECT_EQ(s.gap > 0, !cleared);
      cleared = true;
      shown += s.data;
      continue;
    }
    kept_others.push_back(s);
  }
  EXPECT_TRUE(cleared);
  EXPECT_EQ(kept_others, others);
  expect_tail_of(all, shown);
  EXPECT_LT(shown.size(), all.size());
  EXPECT_EQ(q.thinned(), all.size() - shown.size());
}

TEST(ShellEventQueue, TakingALittleAtATimeLeavesTheRestToCountAgainstTheWindow) {
  const std::string out = "session://output";
  EventQueue q;
  std::string all;
  for (int i = 0; i < 6; ++i) {
    all += lines(i * 400, 400);
    q.push(out, output("a", lines(i * 400, 400)));
  }
  // Bounded takes hand over whole messages from the front and keep the rest.
  std::string taken = q.take(1);
  std::vector<Sent> first = sent(taken);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_FALSE(q.empty());
  std::string shown = first[0].data;
  while (!q.empty()) {
    const std::string more = q.take(100 * 1024);
    EXPECT_LE(more.size(), 100 * 1024 + 2 * EventQueue::kMostJoined);
    for (const auto& s : sent(more)) shown += s.data;
  }
  EXPECT_EQ(shown, all);
  EXPECT_EQ(q.thinned(), 0u);
  // What was taken no longer counts: a window's worth more, after a take, is not thinned.
  std::string again;
  const std::string chunk = lines(0, 400);
  while (again.size() + chunk.size() <= EventQueue::kWindow) {
    again += chunk;
    q.push(out, output("a", chunk));
  }
  ASSERT_GT(again.size() + all.size(), EventQueue::kWindow);
  std::string rest;
  for (const auto& s : sent(q.take())) rest += s.data;
  EXPECT_EQ(rest, again);
  EXPECT_EQ(q.thinned(), 0u);
}

}  // namespace
}  // namespace calvorine_lib::shell
