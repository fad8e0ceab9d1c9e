/*
 * Maps project references, task references and model choices to JSON, parses typed task
 * references, and turns a model choice into task events. The record descriptions come before the
 * codec macros that use them. Parsing yields only a key and a number and looks nothing up. Events
 * are only built and returned here; the task passed in is read, not changed.
 */
#include "domain/task_refs.h"

#include <algorithm>
#include <cstdint>

#include "domain/event_payload.h"
#include "domain/payloads/task_fields.h"
#include "domain/task.h"
#include "json/record.h"

namespace calvorine_core::json {

template <>
constexpr auto record<domain::ProjectRef> =
    record_def("ProjectRef", field("project", &domain::ProjectRef::project),
               field("projectKey", &domain::ProjectRef::project_key),
               field("projectName", &domain::ProjectRef::project_name));

template <>
constexpr auto record<domain::ProjectTaskRef> =
    record_def("ProjectTaskRef", field("project", &domain::ProjectTaskRef::project),
               field("projectKey", &domain::ProjectTaskRef::project_key),
               field("projectName", &domain::ProjectTaskRef::project_name),
               field("taskId", &domain::ProjectTaskRef::task_id), field("number", &domain::ProjectTaskRef::number),
               field("title", &domain::ProjectTaskRef::title));

template <>
constexpr auto record<domain::ModelChoice> =
    record_def("ModelChoice", field("model", &domain::ModelChoice::model).omit_none().or_default(),
               field("effort", &domain::ModelChoice::effort).omit_none().or_default(),
               field("reason", &domain::ModelChoice::reason).omit_none().or_default(),
               field("harness", &domain::ModelChoice::harness).omit_none().or_default());

}  // namespace calvorine_core::json

namespace calvorine_core::domain {

namespace {

// Explicit ranges keep the test independent of the locale and well defined for negative char
// values.
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view trim_view(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  // Blank text must leave here, since substr throws when its start lies past the end.
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n\f\v") - b + 1);
}

}  // namespace

std::optional<std::pair<std::string, std::int64_t>> parse_reference(std::string_view text) {
  const std::string_view t = trim_view(text);
  // Splits at the last dash. " VOQ-42 " gives "VOQ" and 42, while "AB-1-2" leaves "AB-1" as key
  // and fails the letters test.
  const auto dash = t.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view key = t.substr(0, dash);
  const std::string_view digits = t.substr(dash + 1);
  if (key.size() < 2 || key.size() > 10 || !std::all_of(key.begin(), key.end(), ascii_letter)) return std::nullopt;
  // Without this, "VOQ-" would pass the loop untouched and come out as number 0.
  if (digits.empty()) return std::nullopt;
  std::int64_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    // Tested before multiplying, because signed overflow is undefined. After 922337203685477580 a
    // digit 7 still fits, giving INT64_MAX, and an 8 is refused.
    if (number > (INT64_MAX - d) / 10) return std::nullopt;
    number = number * 10 + d;
  }
  return std::make_pair(std::string(key), number);
}

CALVORINE_JSON_RECORD_IMPL(ProjectRef)
CALVORINE_JSON_RECORD_IMPL(ProjectTaskRef)
CALVORINE_JSON_RECORD_IMPL(ModelChoice)

payload::ModelChanged ModelChoice::event() const { return payload::ModelChanged{model, effort, reason}; }

std::vector<EventPayload> ModelChoice::events_for(const Task& task) const {
  std::vector<EventPayload> out;
  // An unset harness leaves the task's own alone. A task that has none yet differs from any named
  // harness, so it gets the event too.
  if (harness && task.harness != harness) {
    out.emplace_back(payload::HarnessChanged{harness});
    // A configuration belongs to its harness: a new harness starts without one.
    if (task.agent_config) out.emplace_back(payload::AgentConfigChanged{std::nullopt});
  }
  // Added even when the harness is unchanged or no model is set, so the list is never empty.
  out.emplace_back(event());
  return out;
}

}  // namespace calvorine_core::domain
