// The reader thread of a language server: the handshake, the answers to the server's requests,
// its work-done progress as the status, the rest forwarded to the editor, and a crash report when
// the output ends while nobody stopped it.
#include <algorithm>
#include <chrono>

#include "editor/lsp/server.h"
#include "json/write.h"

namespace calvorine_machine::editor::lsp::server {

namespace json = calvorine_core::json;

namespace {

// Answers null for a value that is no object as well as for a missing key, so lookups can follow
// whatever shape the server sent.
const json::Value* member(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

// A non-negative whole percentage, capped at 100; anything else is none.
std::optional<std::uint8_t> percent_of(const json::Value* v) {
  if (!v) return std::nullopt;
  std::uint64_t n = 0;
  switch (v->kind()) {
    // Only an unsigned integer counts: 150 gives 100, while text or a value of any other kind
    // gives none.
    case json::Kind::U64: n = v->as_u64(); break;
    default: return std::nullopt;
  }
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(n, 100));
}

}  // namespace

// Reads state, so the caller must hold the mutex. The entry begun last is the one shown; when it
// ends, the one before it shows again.
Status Shared::status_after_progress() const {
  if (state.progress.empty()) return Status::ready();
  const auto& last = state.progress.back();
  return Status::indexing(last.title, last.percent);
}

// Sorts messages by two members: an id without a method is a response, both together are a
// request, a method alone is a notification, and a message with neither is dropped. A read error
// and a normal end both leave the loop for end_of_output.
void Shared::read_loop(BufReader& reader) {
  for (;;) {
    auto message = read_message(reader);
    if (!message || !*message) break;
    const json::Value& msg = **message;
    const json::Value* method_v = member(msg, "method");
    const std::string* method = method_v && method_v->is_string() ? &method_v->as_string() : nullptr;
    const json::Value* id = member(msg, "id");
    if (id && !method) {
      if (id->is_string() && id->as_string() == kShutdownId) {
        {
          // The flag is set under the lock before the notification, so a thread waiting on it
          // cannot miss the change.
          std::lock_guard lock(mutex);
          state.shutdown_answered = true;
        }
        changed.notify_all();
      } else if (id->is_string() && id->as_string() == kInitializeId) {
        handshake(msg);
      } else {
        relay(msg);
      }
    } else if (id && method) {
      answer(msg);
    } else if (method) {
      if (*method == "$/progress") progress(msg);
      else if (*method == "telemetry/event" || *method == "window/logMessage" || *method == "window/showMessage") continue;
      else relay(msg);
    }
  }
  end_of_output();
}

void Shared::answer(const json::Value& request) {
  // Requests other than workspace/configuration are answered with this default value, so the
  // server is not left waiting for a reply.
  json::Value result;
  if (member(request, "method")->as_string() == "workspace/configuration") {
    json::Array values;
    const json::Value* params = member(request, "params");
    const json::Value* items = params ? member(*params, "items") : nullptr;
    if (items && items->is_array()) {
      for (const auto& item : items->as_array()) {
        const json::Value* section = member(item, "section");
        // Each item yields one value, even without a section, because the server matches values to
        // items by position.
        values.push_back(spec.setting(section && section->is_string() ? std::optional(section->as_string()) : std::nullopt));
      }
    }
    result = json::Value(std::move(values));
  }
  std::lock_guard lock(mutex);
  if (!state.outbox) return;
  // The id is copied as it came, so a number stays a number and the server can match the reply.
  state.outbox->send(json::Value::object({{"jsonrpc", "2.0"}, {"id", *member(request, "id")}, {"result", std::move(result)}}));
}

void Shared::progress(const json::Value& notification) {
  const json::Value* params = member(notification, "params");
  const json::Value* token_v = params ? member(*params, "token") : nullptr;
  if (!token_v) return;
  // A token may be text or a number; a number is kept as its JSON text, so 7 is stored as "7".
  const std::string token = token_v->is_string() ? token_v->as_string() : json::to_string(*token_v);
  const json::Value* value = member(*params, "value");
  const json::Value* kind_v = value ? member(*value, "kind") : nullptr;
  const std::string kind = kind_v && kind_v->is_string() ? kind_v->as_string() : std::string();
  const auto percent = percent_of(value ? member(*value, "percentage") : nullptr);

  std::unique_lock lock(mutex);
  auto& entries = state.progress;
  auto drop_token = [&] { std::erase_if(entries, [&](const Progress& p) { return p.token == token; }); };
  if (kind == "begin") {
    // A repeated begin replaces the older entry and moves it to the end, which makes it the one
    // shown.
    drop_token();
    const json::Value* title = member(*value, "title");
    entries.push_back(Progress{token, title && title->is_string() ? title->as_string() : "Working", percent});
  } else if (kind == "report") {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const Progress& p) { return p.token == token; });
    // A report without a usable percentage keeps the last one; a report for an unknown token
    // changes nothing.
    if (it != entries.end() && percent) it->percent = percent;
  } else if (kind == "end") {
    drop_token();
  } else {
    return;
  }
  // Progress before the handshake is recorded but not shown; handshake works out the status from
  // the same entries when it completes.
  if (!state.initialized) return;
  const Status next = status_after_progress();
  lock.unlock();
  set_status(next);
}

void Shared::handshake(const json::Value& response) {
  if (const json::Value* error = member(response, "error")) {
    std::unique_ptr<calvorine_core::process::Child> child;
    {
      std::lock_guard lock(mutex);
      // Set before the process is ended, so that end_of_output, which runs once the output closes,
      // returns early and does not replace the refusal message with a second crash report.
      state.stopped = true;
      state.outbox.reset();
      child = std::move(state.child);
    }
    end_process(std::move(child));
    set_status(Status::crashed("initialize was refused: " + json::to_string(*error)));
    return;
  }
  std::unique_lock lock(mutex);
  const json::Value* result = member(response, "result");
  const json::Value* caps = result ? member(*result, "capabilities") : nullptr;
  state.capabilities = caps ? std::optional(*caps) : std::nullopt;
  if (!state.outbox) return;
  std::optional<Sender> sender(*state.outbox);
  // The order matters: initialized, then the settings, then the messages queued in pending. The
  // lock is held until the initialized flag is set, so no thread that needs it can see a
  // half-finished handshake.
  sender->send(json::Value::object({{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", json::Value::object({})}}));
  sender->send(json::Value::object({
      {"jsonrpc", "2.0"},
      {"method", "workspace/didChangeConfiguration"},
      {"params", json::Value::object({{"settings", json::Value::object({{std::string(spec.id), spec.settings()}})}})},
  }));
  for (auto& message : state.pending) sender->send(std::move(message));
  state.pending.clear();
  state.initialized = true;
  const Status next = status_after_progress();
  lock.unlock();
  set_status(next);
}

void Shared::end_of_output() {
  std::unique_ptr<calvorine_core::process::Child> child;
  {
    std::lock_guard lock(mutex);
    // A stop that was asked for is no crash, so nothing is reported.
    if (state.stopped) return;
    state.outbox.reset();
    state.initialized = false;
    // The child is taken out under the lock but ended after it is released, so other threads are
    // not held up meanwhile.
    child = std::move(state.child);
  }
  end_process(std::move(child));
  // The last lines of standard error may still be in the pipe when the output ends: once the group
  // is gone the collector meets the end of them soon.
  std::string tail;
  {
    std::unique_lock lock(mutex);
    // Waiting releases the lock, which lets the collector add its last lines. After 500 ms the
    // report is made with whatever has arrived.
    changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return state.stderr_ended; });
    bool first = true;
    for (const auto& line : state.stderr_tail) {
      if (!first) tail += '\n';
      first = false;
      tail += line;
    }
  }
  set_status(Status::crashed(std::move(tail)));
}

}  // namespace calvorine_machine::editor::lsp::server
