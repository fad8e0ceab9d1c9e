/*
 * Holds a page's pending events, keeping terminal output raw and turning everything else into
 * finished message text on entry. Raw output can still grow by joining or lose its oldest bytes in
 * thin; take frames it only as it leaves. waiting_ counts the raw bytes queued per task, and push,
 * thin and take must all keep it in step with the queue, since it decides when thinning starts.
 */
#include "shell/event_queue.h"

#include <utility>

#include "agent/session/live_run.h"
#include "json/write.h"
#include "process_groups/start_trace.h"

namespace calvorine_lib::shell {

namespace json = calvorine_core::json;
namespace session = calvorine_machine::agent::session;

namespace {

constexpr std::string_view kOutput = "session://output";

// The task and text of terminal output in exactly the shape the session manager sends.
bool output_parts(const json::Value& payload, const std::string** task, const std::string** data) {
  // A third field would be lost when take rebuilds the payload from task and data, so such an
  // event is framed whole instead.
  if (!payload.is_object() || payload.as_object().size() != 2) return false;
  const json::Value* d = payload.find("data");
  const json::Value* t = payload.find("taskId");
  if (d == nullptr || t == nullptr || !d->is_string() || !t->is_string()) return false;
  *task = &t->as_string();
  *data = &d->as_string();
  return true;
}

// An empty framed text is what marks an entry as terminal output.
bool is_output_of(const std::string& framed, const std::string& of, const std::string& task) { return framed.empty() && of == task; }

}  // namespace

std::string sse_message(std::string_view event, const json::Value& payload) {
  std::string out = "data: {\"event\":";
  json::write_string(out, event);
  out += ",\"payload\":";
  json::write_value(out, payload);
  out += "}\n\n";
  return out;
}

std::string sse_message_text(std::string_view event, std::string_view payload) {
  std::string out = "data: {\"event\":";
  json::write_string(out, event);
  out += ",\"payload\":";
  out += payload;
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
  calvorine_machine::process::trace_start_once(*task, "first output queued for a page");
  auto waiting = waiting_.find(*task);
  if (waiting == waiting_.end()) waiting = waiting_.emplace(*task, 0).first;
  waiting->second += data->size();
  bool joined = false;
  if (!queue_.empty()) {
    Entry& last = queue_.back();
    // Only the newest entry is tried, which keeps the order. With 40 KiB there, 30 KiB more would
    // pass the 64 KiB limit and starts a new entry; a single larger piece stays whole in its own.
    if (last.framed.empty() && last.task == *task && last.data.size() + data->size() <= kMostJoined) {
      last.data += *data;
      joined = true;
    }
  }
  if (!joined) queue_.push_back(Entry{std::string(), *task, *data});
  // The task name belongs to the caller's payload, not to a queue entry, so it stays valid while
  // thin rebuilds the queue.
  if (waiting->second > kWindow) thin(*task);
}

void EventQueue::thin(const std::string& task) {
  // From the newest back, the task's output that makes up the last kOutputCap bytes.
  std::size_t kept = 0;
  auto boundary = queue_.end();
  for (auto it = queue_.end(); it != queue_.begin();) {
    --it;
    if (!is_output_of(it->framed, it->task, task)) continue;
    kept += it->data.size();
    if (kept >= session::kOutputCap) {
      boundary = it;
      break;
    }
  }
  // Less than the cap is waiting, so nothing is dropped.
  if (boundary == queue_.end()) return;
  // The cut moves on to the next line start within the search window, as the session's own
  // buffer cuts; without one it stays where it is, at a character start.
  const std::size_t cut = kept - session::kOutputCap;
  auto at = boundary;
  std::size_t from = cut;
  // The search budget is shared by the entries it crosses, so a line that continues in the task's
  // next entry is still followed.
  std::size_t budget = session::kLineSearch;
  bool found = false;
  for (auto it = boundary; it != queue_.end() && budget > 0; ++it) {
    if (!is_output_of(it->framed, it->task, task)) continue;
    const std::size_t start = it == boundary ? cut : 0;
    const std::string_view piece = std::string_view(it->data).substr(start, budget);
    if (const auto nl = piece.find('\n'); nl != std::string_view::npos) {
      at = it;
      // This can equal the entry's length when the line feed is its last byte, which leaves the
      // entry empty.
      from = start + nl + 1;
      found = true;
      break;
    }
    budget -= piece.size();
  }
  if (!found) {
    while (from < at->data.size() && (static_cast<unsigned char>(at->data[from]) & 0xC0) == 0x80) ++from;
  }
  // The task's output before the cut goes; the event it falls in keeps its end and carries the gap
  // (even when nothing of it is left: the page must still clear what it showed).
  std::uint64_t gap = from;
  std::uint64_t carried = 0;  // gaps of earlier thinning, already counted
  std::deque<Entry> rest;
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it == at) {
      carried += it->gap;
      gap += it->gap;
      it->data.erase(0, from);
      it->gap = gap;
      rest.push_back(std::move(*it));
      // The inner loop moves everything after the cut and runs the iterator to the end, so the
      // break must follow before the outer loop advances it again.
      for (++it; it != queue_.end(); ++it) rest.push_back(std::move(*it));
      break;
    }
    if (is_output_of(it->framed, it->task, task)) {
      carried += it->gap;
      gap += it->gap + it->data.size();
      continue;
    }
    // Framed messages and other tasks' output ahead of the cut stay, in their order.
    rest.push_back(std::move(*it));
  }
  queue_ = std::move(rest);
  std::size_t waiting = 0;
  for (const auto& e : queue_) {
    if (is_output_of(e.framed, e.task, task)) waiting += e.data.size();
  }
  waiting_[task] = waiting;
  // Only newly dropped bytes are added. If a dropped entry held 500 bytes and an earlier gap of
  // 100, and the cut takes 20 from an entry without a gap, the page is told 620 while the total
  // grows by 520.
  thinned_ += gap - carried;
}

// The message must not be empty, or the entry would pass for terminal output.
void EventQueue::push_framed(std::string message) { queue_.push_back(Entry{std::move(message), {}, {}}); }

std::string EventQueue::take(std::size_t most) {
  std::string out;
  // The size is tested before an entry is added, so the result can pass the limit by part of the
  // last one.
  while (!queue_.empty() && (out.empty() || out.size() < most)) {
    Entry e = std::move(queue_.front());
    queue_.pop_front();
    if (!e.framed.empty()) {
      out += e.framed;
      continue;
    }
    auto waiting = waiting_.find(e.task);
    // The subtraction is capped so the unsigned count cannot wrap, and a task with nothing waiting
    // leaves the map. This has to come before the data is moved into the payload.
    if (waiting != waiting_.end() && (waiting->second -= std::min(waiting->second, e.data.size())) == 0) waiting_.erase(waiting);
    json::Object payload;
    payload.reserve(3);
    payload.emplace_back("data", json::Value(std::move(e.data)));
    if (e.gap > 0) payload.emplace_back("gap", json::Value(e.gap));
    calvorine_machine::process::trace_start_once(e.task, "first output taken for a page stream");
    payload.emplace_back("taskId", json::Value(std::move(e.task)));
    out += sse_message(kOutput, json::Value::object(std::move(payload)));
  }
  return out;
}

}  // namespace calvorine_lib::shell
