#include "shell/event_queue.h"

#include <utility>

#include "json/write.h"

namespace calvorine_lib::shell {

namespace json = calvorine_core::json;

namespace {

constexpr std::string_view kOutput = "session://output";

// The task and text of terminal output in exactly the shape the session manager sends.
bool output_parts(const json::Value& payload, const std::string** task, const std::string** data) {
  if (!payload.is_object() || payload.as_object().size() != 2) return false;
  const json::Value* d = payload.find("data");
  const json::Value* t = payload.find("taskId");
  if (d == nullptr || t == nullptr || !d->is_string() || !t->is_string()) return false;
  *task = &t->as_string();
  *data = &d->as_string();
  return true;
}

}  // namespace

std::string sse_message(std::string_view event, const json::Value& payload) {
  std::string out = "data: {\"event\":";
  json::write_string(out, event);
  out += ",\"payload\":";
  json::write_value(out, payload);
  out += "}\n\n";
  return out;
}

void EventQueue::push(std::string_view event, const json::Value& payload) {
  const std::string* task = nullptr;
  const std::string* data = nullptr;
  if (event != kOutput || !output_parts(payload, &task, &data)) {
    push_framed(sse_message(event, payload));
    return;
  }
  if (!queue_.empty()) {
    Entry& last = queue_.back();
    if (last.framed.empty() && last.task == *task && last.data.size() + data->size() <= kMostJoined) {
      last.data += *data;
      return;
    }
  }
  queue_.push_back(Entry{std::string(), *task, *data});
}

void EventQueue::push_framed(std::string message) { queue_.push_back(Entry{std::move(message), {}, {}}); }

std::string EventQueue::take() {
  std::string out;
  for (auto& e : queue_) {
    if (!e.framed.empty()) {
      out += e.framed;
      continue;
    }
    json::Object payload;
    payload.reserve(2);
    payload.emplace_back("data", json::Value(std::move(e.data)));
    payload.emplace_back("taskId", json::Value(std::move(e.task)));
    out += sse_message(kOutput, json::Value::object(std::move(payload)));
  }
  queue_.clear();
  return out;
}

}  // namespace calvorine_lib::shell
