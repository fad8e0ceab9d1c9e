/*
 * Turns the JSON an agent submitted into an InitiativeShape, dropping what does not fit instead of
 * failing the whole draft. shape_from is the way in: it reads the parts that were asked for
 * through one reader each, and refuses only when no goal, criterion or task is left. The readers
 * share text_at and array_at, which treat a missing, mistyped or blank member as absent. The
 * record definitions at the top give the JSON keys of the same types and play no part in this
 * lenient reading.
 */
#include "initiative_shaping/shape.h"

#include <algorithm>
#include <map>

#include "harness/harness.h"
#include "harness/lookups.h"
#include "house_rules/rules.h"
#include "json/record.h"
#include "util/text.h"

namespace calvorine_core::json {
using calvorine_lib::initiative_shaping::InitiativeShape;
using calvorine_lib::initiative_shaping::ShapedTask;
using calvorine_lib::initiative_shaping::ShapeParts;
// The record specializations have to stand before any code that uses them, which is why they come
// ahead of the macro lines below.
template <>
constexpr auto record<ShapeParts> = record_def("ShapeParts", field("goal", &ShapeParts::goal),
                                               field("criteria", &ShapeParts::criteria),
                                               field("tasks", &ShapeParts::tasks));
// Title is the one field here without or_default. The key "dependsOn" differs from the member's
// name, and read_tasks accepts both spellings.
template <>
constexpr auto record<ShapedTask> =
    record_def("ShapedTask", field("title", &ShapedTask::title),
               field("description", &ShapedTask::description).or_default(),
               field("dependsOn", &ShapedTask::depends_on).or_default(),
               field("harness", &ShapedTask::harness).omit_none().or_default(),
               field("model", &ShapedTask::model).omit_none().or_default(),
               field("effort", &ShapedTask::effort).omit_none().or_default(),
               field("reason", &ShapedTask::reason).omit_none().or_default());
template <>
constexpr auto record<InitiativeShape> =
    record_def("InitiativeShape", field("name", &InitiativeShape::name).omit_none().or_default(),
               field("goal", &InitiativeShape::goal).omit_none().or_default(),
               field("criteria", &InitiativeShape::criteria).or_default(),
               field("tasks", &InitiativeShape::tasks).or_default(),
               field("notes", &InitiativeShape::notes).omit_none().or_default());
}  // namespace calvorine_core::json

namespace calvorine_lib::initiative_shaping {

CALVORINE_JSON_RECORD_IMPL(ShapeParts)
CALVORINE_JSON_RECORD_IMPL(ShapedTask)
CALVORINE_JSON_RECORD_IMPL(InitiativeShape)

namespace util = calvorine_core::util;
namespace harness = calvorine_machine::harness;

namespace {

// A string member, trimmed; none when missing, not a string or blank.
std::optional<std::string> text_at(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  // Trimmed before the emptiness test, so a string of spaces counts as missing.
  std::string t = util::trim(v->as_string());
  if (t.empty()) return std::nullopt;
  return t;
}

// Gives a pointer into the caller's value, not a copy, so it may be used only while that value
// lives. Null covers both a missing member and one of another type.
const json::Array* array_at(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v != nullptr && v->is_array() ? &v->as_array() : nullptr;
}


// Agents tend to wrap a name in quotes, so quote characters are peeled from both ends, however
// many there are. They go before the limit of 80 applies and so use up none of it. A name made of
// quotes alone ends up empty and counts as not given.
std::optional<std::string> read_name(const json::Value& submitted) {
  auto name = text_at(submitted, "name");
  if (!name) return std::nullopt;
  std::string n = collapse_spaces(*name);
  const auto quote = [](char c) { return c == '"' || c == '\''; };
  while (!n.empty() && quote(n.front())) n.erase(0, 1);
  while (!n.empty() && quote(n.back())) n.pop_back();
  n = house_rules::head_chars(n, 80);
  if (n.empty()) return std::nullopt;
  return n;
}

std::vector<SuccessCriterion> read_criteria(const json::Value& submitted, const std::vector<DeclaredCheck>& checks) {
  std::vector<SuccessCriterion> kept;
  const json::Array* list = array_at(submitted, "criteria");
  if (list == nullptr) return kept;
  for (const json::Value& element : *list) {
    if (!element.is_object()) continue;
    const json::Value* kind = element.find("kind");
    // A missing or unknown kind ends in the last branch, so such an element is still kept as a
    // judged criterion if it has a sentence.
    const std::string k = kind != nullptr && kind->is_string() ? kind->as_string() : std::string();
    std::optional<SuccessCriterion> criterion;
    if (k == "check") {
      const auto named = text_at(element, "check");
      if (!named) continue;
      // Case is ignored in the search, but the declared spelling is stored. "unit tests" submitted
      // for a declared "Unit Tests" becomes the latter, and an undeclared name drops the
      // criterion.
      auto found = std::ranges::find_if(checks, [&](const DeclaredCheck& c) { return util::ascii_equal_ignore_case(c.name, *named); });
      if (found == checks.end()) continue;
      criterion = SuccessCriterion{SuccessCriterion::Check{found->name}};
    } else if (k == "command") {
      const auto command = text_at(element, "command");
      if (!command) continue;
      criterion = SuccessCriterion{SuccessCriterion::Command{*command, std::nullopt}};
    } else {
      const auto sentence = text_at(element, "sentence");
      if (!sentence) continue;
      criterion = SuccessCriterion{SuccessCriterion::Judged{*sentence}};
    }
    // Compared after trimming and name lookup, so two spellings of one check count as duplicates
    // and the first stays.
    if (std::ranges::find(kept, *criterion) != kept.end()) continue;
    kept.push_back(std::move(*criterion));
  }
  // Cut after duplicates are gone, so a repeated criterion does not take the place of a later
  // distinct one.
  if (kept.size() > kMaxCriteria) kept.resize(kMaxCriteria);
  return kept;
}

// A dependency entry: a non-negative whole number, written as an integer.
std::optional<std::uint64_t> index_of(const json::Value& v) {
  // The parser may hold a whole number as either kind, so both are accepted. A 2.0 or a "2" is not
  // an index and gives none.
  if (v.kind() == json::Kind::U64) return v.as_u64();
  if (v.kind() == json::Kind::I64 && v.as_i64() >= 0) return static_cast<std::uint64_t>(v.as_i64());
  return std::nullopt;
}

std::optional<HarnessId> harness_named(const std::string& name) {
  return json::enum_named<HarnessId>(util::ascii_lower(name));
}

std::string name_of(HarnessId id) { return std::string(json_names(HarnessId{})[static_cast<std::size_t>(id)]); }

// The agent choice of one drafted task, as far as it fits what can run here.
void read_choice(const json::Value& element, const Harnesses& harnesses, ShapedTask& task) {
  // Model and effort are judged against the harness the task will run on: the named one, or the
  // project's when none is named.
  HarnessId chosen = harnesses.project;
  bool named = false;
  if (const auto given = text_at(element, "harness")) {
    const auto id = harness_named(*given);
    // Returns before model and effort are read, because they were picked for a harness that cannot
    // run here and could be wrong for the project's own.
    if (!id || std::ranges::find(harnesses.here, *id) == harnesses.here.end()) return;
    chosen = *id;
    named = true;
  }
  if (auto model = text_at(element, "model"); model && !harness::aliases_another_harness(*model, chosen)) {
    task.model = std::move(model);
  }
  if (auto effort = text_at(element, "effort")) {
    const auto& levels = harness::driver(chosen).effort_levels();
    if (std::ranges::any_of(levels, [&](const auto& l) { return l.id == *effort; })) task.effort = std::move(effort);
  }
  // The harness is stored only where it departs from the project's. Naming the project's own
  // leaves the field unset, just like naming none.
  if (named && chosen != harnesses.project) task.harness = name_of(chosen);
  // A reason explains a choice, so it is dropped when nothing of the choice was kept.
  if (task.harness || task.model || task.effort) task.reason = text_at(element, "reason");
}

// Dropped entries shift the positions, so dependencies are translated from the submitted list to
// the kept one. If entry 0 has no title, entries 1 and 2 become 0 and 1, and a dependsOn of [0, 1]
// on entry 2 becomes [0].
std::vector<ShapedTask> read_tasks(const json::Value& submitted, const std::optional<Harnesses>& harnesses) {
  std::vector<ShapedTask> kept;
  const json::Array* list = array_at(submitted, "tasks");
  if (list == nullptr) return kept;
  std::map<std::size_t, std::uint64_t> placed;  // input position -> result position
  for (std::size_t i = 0; i < list->size(); ++i) {
    const json::Value& element = (*list)[i];
    if (!element.is_object()) continue;
    const auto title = text_at(element, "title");
    if (!title || kept.size() >= kMaxTasks) continue;
    ShapedTask task;
    const json::Value* deps = element.find("dependsOn");
    if (deps == nullptr) deps = element.find("depends_on");
    if (deps != nullptr && deps->is_array()) {
      for (const json::Value& entry : deps->as_array()) {
        const auto j = index_of(entry);
        // Accepting earlier positions alone rules out self-references and cycles. An index whose
        // task was dropped is not in placed and disappears as well.
        if (!j || *j >= i) continue;
        if (auto it = placed.find(static_cast<std::size_t>(*j)); it != placed.end()) task.depends_on.push_back(it->second);
      }
      // Sorting comes first because std::unique removes only neighbouring duplicates.
      std::ranges::sort(task.depends_on);
      task.depends_on.erase(std::unique(task.depends_on.begin(), task.depends_on.end()), task.depends_on.end());
    }
    if (harnesses) read_choice(element, *harnesses, task);
    task.title = house_rules::head_chars(*title, 200);
    task.description = text_at(element, "description").value_or(std::string());
    // Taken before the push, when the size is still the index the task is about to get.
    placed[i] = kept.size();
    kept.push_back(std::move(task));
  }
  return kept;
}

}  // namespace

// White space is recognised by code point, so multi-byte spaces count too, while other characters
// are copied byte for byte. A gap is written as one space only when the next visible character
// arrives, which drops leading and trailing space: "  a \n b " gives "a b".
std::string collapse_spaces(std::string_view text) {
  std::string out;
  bool in_space = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const std::int32_t c = util::next_code_point(text, i);
    if (util::is_white_space(c)) {
      in_space = true;
      continue;
    }
    if (in_space && !out.empty()) out += ' ';
    in_space = false;
    out.append(text.substr(at, i - at));
  }
  return out;
}

std::optional<InitiativeShape> shape_from(const json::Value& submitted, const ShapeParts& parts,
                                          const std::vector<DeclaredCheck>& checks, bool wants_name,
                                          const std::optional<Harnesses>& harnesses) {
  if (!submitted.is_object()) return std::nullopt;
  InitiativeShape shape;
  if (parts.goal) shape.goal = text_at(submitted, "goal");
  if (wants_name) shape.name = read_name(submitted);
  if (parts.criteria) shape.criteria = read_criteria(submitted, checks);
  if (parts.tasks) shape.tasks = read_tasks(submitted, harnesses);
  shape.notes = text_at(submitted, "notes");
  // A name or notes alone do not make a draft, so the caller gets none and the agent is asked
  // again.
  if (!shape.goal && shape.criteria.empty() && shape.tasks.empty()) return std::nullopt;
  return shape;
}

}  // namespace calvorine_lib::initiative_shaping
