/*
 * Turns loosely typed input (JSON members, optional names, raw text) into values the drivers can
 * use or show. A tool call goes through a per-tool choice of one telling member, falls back to the
 * whole input as JSON, and then passes through the same clipping that callers can apply to other
 * text. The effort and alias checks consult the level and alias lists that the given driver
 * declares. No state is kept, so calls may come in any order.
 */
#include "harness/lookups.h"

#include "json/write.h"
#include "util/text.h"

namespace calvorine_machine::harness {

// The result points at the string held by the JSON value, so it must not outlive that value. An
// empty string is still returned here, unlike in `text_of`.
const std::string* string_at(const calvorine_core::json::Value& v, std::string_view key) {
  const calvorine_core::json::Value* m = v.find(key);
  return m != nullptr && m->is_string() ? &m->as_string() : nullptr;
}

const std::string* string_at(const calvorine_core::json::Value* v, std::string_view key) {
  return v == nullptr ? nullptr : string_at(*v, key);
}


namespace json = calvorine_core::json;

namespace {

// The key's value when it is a string of at least one byte.
const std::string* text_of(const json::Value& input, std::string_view key) {
  const json::Value* v = input.find(key);
  if (v == nullptr || !v->is_string() || v->as_string().empty()) return nullptr;
  return &v->as_string();
}

const std::string* first_text(const json::Value& input, std::string_view a, std::string_view b) {
  if (const auto* t = text_of(input, a)) return t;
  return text_of(input, b);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// A known tool whose expected member is missing, empty or not a string drops out of the chain to
// the JSON fallback, as an unknown tool does.
std::string rule_text(std::string_view tool, const json::Value& input) {
  if (tool == "Bash") {
    if (const auto* t = text_of(input, "command")) return *t;
  } else if (tool == "Read" || tool == "Edit" || tool == "Write" || tool == "MultiEdit" || tool == "NotebookEdit") {
    if (const auto* t = first_text(input, "file_path", "notebook_path")) return *t;
  } else if (tool == "Grep" || tool == "Glob") {
    if (const auto* pattern = text_of(input, "pattern")) {
      if (const auto* path = text_of(input, "path")) return *pattern + "  in " + *path;
      return *pattern;
    }
  } else if (tool == "Task" || tool == "Agent") {
    if (const auto* t = first_text(input, "description", "prompt")) return *t;
  } else if (tool == "WebFetch") {
    if (const auto* t = text_of(input, "url")) return *t;
  } else if (tool == "WebSearch" || tool == "ToolSearch") {
    if (const auto* t = text_of(input, "query")) return *t;
  }
  if (input.is_null() || (input.is_object() && input.as_object().empty())) return {};
  return json::to_string(input);
}

}  // namespace

PlanTool plan_tool_of(const calvorine_core::domain::Task& task) {
  if (!task.session || !task.session->harness) return named(std::nullopt).plan_tool();
  return named(task.session->harness).plan_tool();
}

std::optional<std::string> effort_for(const std::optional<std::string>& effort, HarnessId harness) {
  if (!effort) return std::nullopt;
  for (const auto& level : driver(harness).effort_levels()) {
    if (level.id == *effort) return *effort;
  }
  return std::nullopt;
}

bool aliases_another_harness(std::string_view model, HarnessId harness) {
  // The harness's own list is asked first, so a driver that itself declares "opus" keeps it.
  for (const auto& alias : driver(harness).model_aliases()) {
    if (alias.id == model) return false;
  }
  if (harness == HarnessId::Claude) return false;
  return model == "opus" || model == "sonnet" || model == "haiku";
}

std::string_view trimmed_view(std::string_view text, std::string& owned) {
  // A byte of 0x80 or above may belong to a Unicode space, so it goes to the full trim.
  auto plain_end = [](char c) { return static_cast<unsigned char>(c) < 0x80 && !is_space(c); };
  if (text.empty() || (plain_end(text.front()) && plain_end(text.back()))) return text;
  // The returned view now points into `owned`, which must stay alive and unchanged while the view
  // is used.
  owned = calvorine_core::util::trim(text);
  return owned;
}

std::string summarize_tool_input(std::string_view tool, const json::Value& input) {
  return clip_tool_text(rule_text(tool, input), kToolCallLimit);
}

std::string clip_tool_text(std::string_view text, std::size_t limit) {
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  if (text.size() <= limit) return std::string(text);
  // With limit 4, "abc€" is six bytes and byte 4 lies inside the euro sign, so the cut moves back
  // to 3. The closing line is added on top of the limit.
  std::size_t cut = limit;
  while (cut > 0 && is_continuation(static_cast<unsigned char>(text[cut]))) --cut;
  const std::string_view rest = text.substr(cut);
  // Lines as a line iterator counts them: a final line break ends the last line, it starts none.
  std::size_t lines = 0;
  // A line split by the cut counts as cut off: a rest of "b\ncd" gives 2.
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '\n') ++lines;
  }
  if (!rest.empty() && rest.back() != '\n') ++lines;
  std::string out(text.substr(0, cut));
  out += "\n\u2026 ";
  out += std::to_string(lines);
  out += lines == 1 ? " more line" : " more lines";
  return out;
}

}  // namespace calvorine_machine::harness
