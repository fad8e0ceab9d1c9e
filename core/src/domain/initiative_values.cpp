#include "domain/initiative_values.h"

#include <algorithm>
#include <string_view>

#include "json/record.h"

namespace calvorine_core::json {

template <>
constexpr auto record<domain::SuccessCriterion::Command> =
    record_def("variant SuccessCriterion::Command", field("command", &domain::SuccessCriterion::Command::command),
               field("timeoutSecs", &domain::SuccessCriterion::Command::timeout_secs).omit_none().or_default());
template <>
constexpr auto record<domain::SuccessCriterion::Check> =
    record_def("variant SuccessCriterion::Check", field("check", &domain::SuccessCriterion::Check::check));
template <>
constexpr auto record<domain::SuccessCriterion::Judged> =
    record_def("variant SuccessCriterion::Judged", field("sentence", &domain::SuccessCriterion::Judged::sentence));

template <>
constexpr auto record<domain::StewardSettings> =
    record_def("StewardSettings", field("width", &domain::StewardSettings::width),
               field("budgetCents", &domain::StewardSettings::budget_cents).omit_none().or_default(),
               field("maxOpenFiled", &domain::StewardSettings::max_open_filed),
               field("checkInMinutes", &domain::StewardSettings::check_in_minutes).omit_none().or_default(),
               field("instructions", &domain::StewardSettings::instructions).omit_empty().or_default(),
               field("reviewMembers", &domain::StewardSettings::review_members).omit_false().or_default(),
               field("model", &domain::StewardSettings::model).omit_none().or_default(),
               field("agents", &domain::StewardSettings::agents).omit_empty().or_default());

using PC = domain::ProposedChange;
template <>
constexpr auto record<PC::Rewrite> =
    record_def("variant ProposedChange::Rewrite", field("taskId", &PC::Rewrite::task_id),
               field("title", &PC::Rewrite::title).omit_none().or_default(),
               field("description", &PC::Rewrite::description).omit_none().or_default());
template <>
constexpr auto record<PC::Cancel> =
    record_def("variant ProposedChange::Cancel", field("taskId", &PC::Cancel::task_id));
template <>
constexpr auto record<PC::AddTask> =
    record_def("variant ProposedChange::AddTask", field("taskId", &PC::AddTask::task_id));
template <>
constexpr auto record<PC::File> =
    record_def("variant ProposedChange::File", field("taskId", &PC::File::task_id), field("title", &PC::File::title),
               field("description", &PC::File::description).omit_none().or_default(),
               field("likelihoodPercent", &PC::File::likelihood_percent),
               field("modelChoice", &PC::File::model_choice).omit_none().or_default());
template <>
constexpr auto record<PC::Criterion> =
    record_def("variant ProposedChange::Criterion", field("from", &PC::Criterion::from).omit_none().or_default(),
               field("to", &PC::Criterion::to).omit_none().or_default());
template <>
constexpr auto record<PC::Move> =
    record_def("variant ProposedChange::Move", field("taskId", &PC::Move::task_id),
               field("parentId", &PC::Move::parent_id).omit_none().or_default());
template <>
constexpr auto record<PC::Merge> = record_def("variant ProposedChange::Merge", field("taskId", &PC::Merge::task_id));
template <>
constexpr auto record<PC::Duplicate> = record_def(
    "variant ProposedChange::Duplicate", field("taskId", &PC::Duplicate::task_id), field("of", &PC::Duplicate::of));
template <>
constexpr auto record<PC::Model> =
    record_def("variant ProposedChange::Model", field("taskId", &PC::Model::task_id),
               field("model", &PC::Model::model).omit_none().or_default(),
               field("effort", &PC::Model::effort).omit_none().or_default(),
               field("harness", &PC::Model::harness).omit_none().or_default());

}  // namespace calvorine_core::json

namespace calvorine_core::domain {

CALVORINE_JSON_RECORD_IMPL(SuccessCriterion::Command)
CALVORINE_JSON_RECORD_IMPL(SuccessCriterion::Check)
CALVORINE_JSON_RECORD_IMPL(SuccessCriterion::Judged)
CALVORINE_JSON_RECORD_IMPL(StewardSettings)
CALVORINE_JSON_RECORD_IMPL(ProposedChange::Rewrite)
CALVORINE_JSON_RECORD_IMPL(ProposedChange::Cancel)
CALVORINE_JSON_RECORD_IMPL(ProposedChange::AddTask)
CALVORINE_JSON_RECORD_IMPL(ProposedChange::File)
CALVORINE_JSON_RECORD_IMPL(ProposedChange::Criterion)
CALVORINE_JSON_RECORD_IMPL(ProposedChange::Move)
CALVORINE_JSON_RECORD_IMPL(ProposedChange::Merge)
CALVORINE_JSON_RECORD_IMPL(ProposedChange::Duplicate)
CALVORINE_JSON_RECORD_IMPL(ProposedChange::Model)

namespace {

constexpr std::string_view kCriterionTags[] = {"command", "check", "judged"};
constexpr json::TaggedDef kCriterionDef{"kind", "SuccessCriterion", kCriterionTags};

constexpr std::string_view kProposedChangeTags[] = {"rewrite", "cancel", "add_task",  "file", "criterion",
                                                    "move",    "merge",  "duplicate", "model"};
constexpr json::TaggedDef kProposedChangeDef{"kind", "ProposedChange", kProposedChangeTags};

constexpr std::size_t kMaxInstructions = 2000;
constexpr std::size_t kMaxAgents = 600;

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The code point of the UTF-8 sequence at s[at..at+len); -1 for a malformed one.
long decode(std::string_view s, std::size_t at, std::size_t len) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[at + i]); };
  switch (len) {
    case 1: return b(0) < 0x80 ? b(0) : -1;
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    case 4: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    default: return -1;
  }
}

std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// Unicode White_Space.
bool is_space(long cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    const std::size_t len = sequence_length(static_cast<unsigned char>(s.front()));
    if (len == 0 || len > s.size() || !is_space(decode(s, 0, len))) break;
    s.remove_prefix(len);
  }
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && is_continuation(static_cast<unsigned char>(s[start]))) --start;
    const std::size_t len = s.size() - start;
    if (sequence_length(static_cast<unsigned char>(s[start])) != len || !is_space(decode(s, start, len))) break;
    s.remove_suffix(len);
  }
  return s;
}

// The first `max_chars` characters; a multi-byte character is never split.
std::string_view cut(std::string_view s, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (is_continuation(static_cast<unsigned char>(s[i]))) continue;
    if (chars == max_chars) return s.substr(0, i);
    ++chars;
  }
  return s;
}

}  // namespace

CALVORINE_JSON_TAGGED_IMPL(SuccessCriterion, kCriterionDef)
CALVORINE_JSON_TAGGED_IMPL(ProposedChange, kProposedChangeDef)

StewardSettings StewardSettings::normalized() const {
  StewardSettings out = *this;
  out.instructions = std::string(cut(trim(instructions), kMaxInstructions));
  out.agents = std::string(cut(trim(agents), kMaxAgents));
  out.model.reset();
  if (model) {
    const std::string_view m = trim(*model);
    if (!m.empty()) out.model = std::string(m);
  }
  out.width = std::max<std::uint32_t>(width, 1);
  out.max_open_filed = std::max<std::uint32_t>(max_open_filed, 1);
  if (check_in_minutes) out.check_in_minutes = std::max<std::uint32_t>(*check_in_minutes, 5);
  return out;
}

}  // namespace calvorine_core::domain
