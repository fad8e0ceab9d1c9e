/*
 * Defines the JSON forms of success criteria, proposed changes and steward settings, and the rules
 * that tidy such values. Criteria and changes are variants: each alternative has a table of its
 * own fields, and a tag under `kind` tells which one is meant. The tables fill in missing fields
 * but do not trim or clamp, so given values stay raw until `cleaned`, `cleaned_criteria` or
 * `normalized` is called. Those return changed copies and leave the original alone.
 */
#include "domain/initiative_values.h"

#include <algorithm>
#include <string_view>

#include "json/record.h"
#include "util/text.h"

namespace calvorine_core::json {

// Holds only the alternative's own fields; `kind` comes from `kCriterionDef`. An unset timeout is
// left out and reads back as unset.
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

// Missing `width` reads as 1 and missing `maxOpenFiled` as 5. These defaults apply only to absent
// keys: a given 0 is raised later by `normalized`. The `+` turns each lambda into a plain function
// pointer.
template <>
constexpr auto record<domain::StewardSettings> =
    record_def("StewardSettings", field("width", &domain::StewardSettings::width).or_default(+[] { return std::uint32_t{1}; }),
               field("budgetCents", &domain::StewardSettings::budget_cents).omit_none().or_default(),
               field("maxOpenFiled", &domain::StewardSettings::max_open_filed).or_default(+[] { return std::uint32_t{5}; }),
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
// `likelihoodPercent` is required and follows the optional `description`, so an array needs null
// for a missing description, while an object may drop the key.
template <>
constexpr auto record<PC::File> =
    record_def("variant ProposedChange::File", field("taskId", &PC::File::task_id), field("title", &PC::File::title),
               field("description", &PC::File::description).omit_none().or_default(),
               field("likelihoodPercent", &PC::File::likelihood_percent),
               field("modelChoice", &PC::File::model_choice).omit_none().or_default());
// Both sides may be absent. `from` is what `Initiative::awaits_criterion_correction` compares, so
// a change without it matches no criterion there.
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
// Only the task id is required; each of the other three can be given without the rest.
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

// These strings are written into the JSON under `kind`; renaming one would leave data that carries
// the old tag without a match.
constexpr std::string_view kCriterionTags[] = {"command", "check", "judged"};
constexpr json::TaggedDef kCriterionDef{"kind", "SuccessCriterion", kCriterionTags};

constexpr std::string_view kProposedChangeTags[] = {"rewrite", "cancel", "add_task",  "file", "criterion",
                                                    "move",    "merge",  "duplicate", "model"};
constexpr json::TaggedDef kProposedChangeDef{"kind", "ProposedChange", kProposedChangeTags};

// Upper limits for the two free texts of the settings, in characters as `util::cut_chars` counts
// them.
constexpr std::size_t kMaxInstructions = 2000;
constexpr std::size_t kMaxAgents = 600;

}  // namespace

CALVORINE_JSON_TAGGED_IMPL(SuccessCriterion, kCriterionDef)
CALVORINE_JSON_TAGGED_IMPL(ProposedChange, kProposedChangeDef)

const std::string& SuccessCriterion::text() const {
  // Returns a reference into this criterion, so it must not outlive it or be kept across an
  // assignment to `v`.
  if (const auto* c = std::get_if<Command>(&v)) return c->command;
  if (const auto* c = std::get_if<Check>(&v)) return c->check;
  // Reached only when the first two did not match; `std::get` throws if the variant holds anything
  // but Judged, so a new alternative needs its own line above.
  return std::get<Judged>(v).sentence;
}

std::optional<SuccessCriterion> SuccessCriterion::cleaned() const {
  SuccessCriterion out = *this;
  // Points to the one text in the copy that the matching alternative holds. It is used below
  // without a null check, so every alternative of the variant must have a line here.
  std::string* t = nullptr;
  if (auto* c = std::get_if<Command>(&out.v)) t = &c->command;
  if (auto* c = std::get_if<Check>(&out.v)) t = &c->check;
  if (auto* c = std::get_if<Judged>(&out.v)) t = &c->sentence;
  *t = util::trim(*t);
  // A blank text means no criterion at all. Otherwise only the text changes: a command "  make
  // test " with a timeout of 60 becomes "make test", still with 60.
  if (t->empty()) return std::nullopt;
  return out;
}

std::vector<SuccessCriterion> cleaned_criteria(const std::vector<SuccessCriterion>& criteria) {
  std::vector<SuccessCriterion> out;
  for (const SuccessCriterion& c : criteria) {
    // Order and duplicates are kept, but dropped blanks move later ones up: of "a", " ", "b", the
    // last goes from index 2 to 1. Anything paired with criteria by position must be matched to
    // the cleaned list.
    if (auto kept = c.cleaned()) out.push_back(std::move(*kept));
  }
  return out;
}

// Compares the values as given, without cleaning either side, so clean both first if stray blanks
// should not count.
bool contains_criterion(const std::vector<SuccessCriterion>& criteria, const SuccessCriterion& criterion) {
  return std::find(criteria.begin(), criteria.end(), criterion) != criteria.end();
}

std::optional<InitiativeState> parse_initiative_state(std::string_view text) {
  std::string name = util::trim(text);
  for (char& c : name) {
    // Lowers ASCII letters only, whatever the locale; other bytes pass unchanged. " ACTIVE " is
    // looked up as "active".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return json::enum_named<InitiativeState>(name);
}

StewardSettings StewardSettings::normalized() const {
  StewardSettings out = *this;
  // Trimming comes first so that leading blanks do not use up the limit.
  out.instructions = util::cut_chars(util::trim(instructions), kMaxInstructions);
  out.agents = util::cut_chars(util::trim(agents), kMaxAgents);
  // Cleared first and set again only from a non-blank name, so a model of just blanks ends up as
  // no model.
  out.model.reset();
  if (model) {
    std::string m = util::trim(*model);
    if (!m.empty()) out.model = std::move(m);
  }
  // Zero becomes 1 here and for `max_open_filed`, whose floor is 1 and not its default of 5.
  // Neither has an upper limit here.
  out.width = std::max<std::uint32_t>(width, 1);
  out.max_open_filed = std::max<std::uint32_t>(max_open_filed, 1);
  // An unset interval stays unset; a given one is at least 5, so 2 becomes 5 and 30 stays.
  if (check_in_minutes) out.check_in_minutes = std::max<std::uint32_t>(*check_in_minutes, 5);
  return out;
}

}  // namespace calvorine_core::domain
