/*
 * Turns single JSON lines, or a whole text of them, into a cursor, a message or token totals.
 * Members are looked up through the small readers at the top, so one that is missing or of the
 * wrong type becomes an absent value or zero instead of an error. A line that is not JSON gives no
 * result, and summing passes over it. Nothing is kept between calls: the set of counted keys lives
 * for one sum, so texts that may repeat each other's lines must be summed together.
 */
#include "harness/claude_transcript.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_set>

#include "harness/lookups.h"
#include "json/source.h"
#include "json/value.h"
#include "util/text.h"

namespace calvorine_machine::harness::claude {

namespace json = calvorine_core::json;
using store::transcripts::TokenUsage;
using store::transcripts::TranscriptMessage;
using store::transcripts::UsageList;

namespace {

// The pointer leads into the parsed value and must not outlive it. A null parent is accepted, so
// callers can hand on a failed lookup unchecked.
const std::string* text_member(const json::Value* v, std::string_view key) {
  if (v == nullptr) return nullptr;
  const json::Value* m = v->find(key);
  return m != nullptr && m->is_string() ? &m->as_string() : nullptr;
}

std::optional<std::string> optional_text(const json::Value& v, std::string_view key) {
  const std::string* s = text_member(&v, key);
  if (s == nullptr) return std::nullopt;
  return *s;
}

// Negative numbers, fractions and non-numbers count as nothing.
std::uint64_t count_member(const json::Value& usage, std::string_view key) {
  const json::Value* m = usage.find(key);
  if (m == nullptr || m->kind() != json::Kind::U64) return 0;
  return m->as_u64();
}

// Saturates instead of wrapping. With the total 5 below the maximum and n = 10, the total exceeds
// max - n and is pinned to the maximum; testing into + n would be too late, as it could already
// have wrapped.
void add(std::uint64_t& into, std::uint64_t n) {
  into = into > std::numeric_limits<std::uint64_t>::max() - n ? std::numeric_limits<std::uint64_t>::max() : into + n;
}

std::string content_text(const json::Value* content) {
  if (content == nullptr) return {};
  if (content->is_string()) return content->as_string();
  if (!content->is_array()) return {};
  std::string out;
  // A flag rather than out.empty(), so that an empty first part still gets its line break: "" then
  // "a" gives "\na".
  bool first = true;
  auto append = [&](std::string_view part) {
    if (!first) out += '\n';
    out += part;
    first = false;
  };
  for (const json::Value& block : content->as_array()) {
    const std::string* type = text_member(&block, "type");
    if (type == nullptr) continue;
    if (*type == "text") {
      if (const std::string* t = text_member(&block, "text")) append(*t);
    } else if (*type == "tool_use") {
      const std::string* name = text_member(&block, "name");
      append("[tool: " + (name != nullptr ? *name : std::string("tool")) + "]");
    } else if (*type == "tool_result") {
      append("[tool result]");
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> line_cursor(std::string_view line) {
  auto v = json::parse(line);
  if (!v) return std::nullopt;
  return optional_text(*v, "uuid");
}

std::optional<TranscriptMessage> parse_transcript_line(std::string_view line) {
  auto v = json::parse(line);
  if (!v) return std::nullopt;
  TranscriptMessage msg;
  msg.uuid = optional_text(*v, "uuid");
  msg.timestamp = optional_text(*v, "timestamp");
  const json::Value* message = v->find("message");
  // The message's own role wins; a line without one is labelled with its type.
  if (const std::string* role = text_member(message, "role")) {
    msg.role = *role;
  } else if (const std::string* type = text_member(&*v, "type")) {
    msg.role = *type;
  } else {
    msg.role = "unknown";
  }
  msg.text = content_text(message != nullptr ? message->find("content") : nullptr);
  return msg;
}

UsageList sum_usage(std::string_view text) {
  UsageList out;
  std::unordered_set<std::string> seen;
  // Sized for every line at once: growing it while it fills costs more than the counting.
  seen.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::string owned;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view raw = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    // No copy for the usual line, whose ends are plain ASCII.
    const std::string_view line = trimmed_view(raw, owned);
    if (line.empty()) continue;
    auto v = json::parse(line);
    if (!v) continue;
    const json::Value* message = v->find("message");
    const json::Value* usage = message != nullptr ? message->find("usage") : nullptr;
    if (usage == nullptr) continue;

    const TokenUsage counts{count_member(*usage, "input_tokens"), count_member(*usage, "output_tokens"),
                            count_member(*usage, "cache_creation_input_tokens"),
                            count_member(*usage, "cache_read_input_tokens")};
    // Tested before the key is recorded: a line of zeros must not claim the id, or a later line of
    // the same message with real counts would be dropped.
    if (store::transcripts::is_zero(counts)) continue;

    // Claude writes one line per content block of a message, each repeating the message's usage.
    const std::string* key = text_member(message, "id");
    if (key == nullptr) key = text_member(&*v, "uuid");
    // The first line with a key wins, so two lines of one id with 50 output tokens each add 50,
    // not 100. Lines with neither an id nor a uuid are all counted.
    if (key != nullptr && !seen.insert(*key).second) continue;

    const std::string* model_text = text_member(message, "model");
    const std::string_view model = model_text != nullptr ? std::string_view(*model_text) : std::string_view("unknown");
    auto it = out.begin();
    while (it != out.end() && it->first != model) ++it;
    // The name is copied because `model` may point into `v`, which is gone after this pass of the
    // loop.
    if (it == out.end()) it = out.insert(out.end(), {std::string(model), TokenUsage{}});
    add(it->second.input_tokens, counts.input_tokens);
    add(it->second.output_tokens, counts.output_tokens);
    add(it->second.cache_creation_tokens, counts.cache_creation_tokens);
    add(it->second.cache_read_tokens, counts.cache_read_tokens);
  }
  return out;
}

}  // namespace calvorine_machine::harness::claude
