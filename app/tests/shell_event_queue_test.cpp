// A page's queue of events: terminal output that piles up is joined per task without changing the
// bytes or their order, and nothing else is ever joined or moved.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/codec.h"
#include "json/value.h"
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

}  // namespace
}  // namespace calvorine_lib::shell
