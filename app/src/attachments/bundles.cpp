/*
 * Turns a task and its sub-tasks into one self-contained JSON text, and rebuilds such a text as
 * new tasks in a project. Copying runs collect, bundle_one and sort_tree inside export_task, then
 * to_text; pasting runs parse, which must accept the text first, then import, which replays each
 * task as ledger events. Both sides share the source ids: dependencies travel as ids from the
 * original project and are mapped to new ones once the tasks exist. What cannot travel becomes a
 * sentence in left_behind, which ends up in a comment on the pasted task and in the answer.
 */
#include "attachments/bundles.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "account/account.h"
#include "attachments/attachments.h"
#include "project_commands/projects.h"
#include "refusal_texts/texts_links.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/task_fields.h"
#include "json/record.h"
#include "store/dependencies.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/labels.h"
#include "registry/members.h"
#include "registry/projects.h"
#include "task_values/due_dates.h"
#include "util/text.h"
#include "util/uuid.h"

namespace calvorine_core::json {
namespace tb = calvorine_lib::commands::task_bundle;
// The quoted keys here and in the records below are the text format itself. Renaming a C++ member
// is free, but changing a key stops texts copied earlier from being read as before.
template <>
constexpr auto record<tb::BundleSource> = record_def("BundleSource", field("projectKey", &tb::BundleSource::project_key),
                                                     field("projectName", &tb::BundleSource::project_name));
template <>
constexpr auto record<tb::BundledLabel> = record_def(
    "BundledLabel", field("name", &tb::BundledLabel::name), field("color", &tb::BundledLabel::color),
    field("description", &tb::BundledLabel::description).omit_none().or_default());
template <>
constexpr auto record<tb::BundledComment> = record_def(
    "BundledComment", field("author", &tb::BundledComment::author),
    field("createdAt", &tb::BundledComment::created_at), field("body", &tb::BundledComment::body),
    field("kind", &tb::BundledComment::kind).omit_none().or_default());
// An attachment can be listed without data: bundle_one leaves it unset for a file over the limits
// or unreadable, and import then writes a note from the filename and size. The size is the
// recorded one, not measured from the data.
template <>
constexpr auto record<tb::BundledAttachment> = record_def(
    "BundledAttachment", field("filename", &tb::BundledAttachment::filename),
    field("contentType", &tb::BundledAttachment::content_type).or_default(),
    field("size", &tb::BundledAttachment::size).or_default(),
    field("data", &tb::BundledAttachment::data).omit_none().or_default());
// dependsOn holds sourceId values of other tasks in the same bundle, not ids of the project pasted
// into. leftBehind holds finished sentences, which import repeats as they stand.
template <>
constexpr auto record<tb::BundledTask> = record_def(
    "BundledTask", field("sourceId", &tb::BundledTask::source_id), field("sourceRef", &tb::BundledTask::source_ref),
    field("title", &tb::BundledTask::title), field("description", &tb::BundledTask::description).or_default(),
    field("state", &tb::BundledTask::state).or_default(), field("priority", &tb::BundledTask::priority).or_default(),
    field("dueDate", &tb::BundledTask::due_date).omit_none().or_default(),
    field("startDate", &tb::BundledTask::start_date).omit_none().or_default(),
    field("remindDaysBefore", &tb::BundledTask::remind_days_before).omit_none().or_default(),
    field("initiative", &tb::BundledTask::initiative).omit_none().or_default(),
    field("labels", &tb::BundledTask::labels).omit_empty().or_default(),
    field("model", &tb::BundledTask::model).omit_none().or_default(),
    field("effort", &tb::BundledTask::effort).omit_none().or_default(),
    field("modelReason", &tb::BundledTask::model_reason).omit_none().or_default(),
    field("harness", &tb::BundledTask::harness).omit_none().or_default(),
    field("comments", &tb::BundledTask::comments).omit_empty().or_default(),
    field("codeRefs", &tb::BundledTask::code_refs).omit_empty().or_default(),
    field("attachments", &tb::BundledTask::attachments).omit_empty().or_default(),
    field("dependsOn", &tb::BundledTask::depends_on).omit_empty().or_default(),
    field("leftBehind", &tb::BundledTask::left_behind).omit_empty().or_default(),
    field("subtasks", &tb::BundledTask::subtasks).omit_empty().or_default());
// parse looks up "format" and "version" by these literal keys before it decodes the record, so a
// change to either key has to be made in both places.
template <>
constexpr auto record<tb::TaskBundle> = record_def(
    "TaskBundle", field("format", &tb::TaskBundle::format), field("version", &tb::TaskBundle::version),
    field("exportedAt", &tb::TaskBundle::exported_at), field("source", &tb::TaskBundle::source),
    field("task", &tb::TaskBundle::task));
template <>
constexpr auto record<calvorine_lib::commands::PasteTaskResult> =
    record_def("PasteTaskResult", field("task", &calvorine_lib::commands::PasteTaskResult::task),
               field("created", &calvorine_lib::commands::PasteTaskResult::created),
               field("leftBehind", &calvorine_lib::commands::PasteTaskResult::left_behind));
}  // namespace calvorine_core::json

namespace calvorine_lib::commands {

CALVORINE_JSON_RECORD_IMPL(PasteTaskResult)

namespace task_bundle {

CALVORINE_JSON_RECORD_IMPL(BundleSource)
CALVORINE_JSON_RECORD_IMPL(BundledLabel)
CALVORINE_JSON_RECORD_IMPL(BundledComment)
CALVORINE_JSON_RECORD_IMPL(BundledAttachment)
CALVORINE_JSON_RECORD_IMPL(BundledTask)
CALVORINE_JSON_RECORD_IMPL(TaskBundle)

namespace {

namespace json = calvorine_core::json;
namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Actor;
using calvorine_core::domain::EventPayload;

StoreError other(std::string text) { return StoreError::other(std::move(text)); }

// Lays compact JSON out with two spaces per level; strings pass through untouched.
std::string pretty(std::string_view compact) {
  // One pass that tracks nesting depth and whether it is inside a string, so brackets, commas and
  // colons in a title or comment are not taken for structure. For {"a":[1,2],"b":{}} the lines are
  // {, then "a": [ at two spaces, 1, and 2 at four, ] and "b": {} at two, and a closing } at none.
  std::string out;
  out.reserve(compact.size() * 2);
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  auto newline = [&] {
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
  };
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (in_string) {
      out += c;
      // The character after a backslash is used up here, so an escaped quote does not end the
      // string, and in \\" the second backslash does not escape the quote.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out += c;
        break;
      case '{':
      case '[':
        out += c;
        // An empty object or array stays on one line. The depth is not raised here, and the
        // closing branch sees the opener just before it and does not lower it; the two tests must
        // agree or the indentation drifts.
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) break;
        ++depth;
        newline();
        break;
      case '}':
      case ']':
        if (i > 0 && (compact[i - 1] != '{' && compact[i - 1] != '[')) {
          --depth;
          newline();
        }
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Walks the tree before anything is written. count is one running total shared by the whole
// recursion, while depth belongs to the branch; parse starts both at 0, so the top task counts as
// 1 and sits at depth 0. The size test comes before the descent, so an oversized tree is refused
// without being walked to its end.
CmdResult<void> check_shape(const BundledTask& task, std::size_t depth, std::size_t& count) {
  ++count;
  if (count > MAX_BUNDLE_TASKS || depth > MAX_BUNDLE_DEPTH) {
    return std::unexpected(other(texts::bundle_too_large_to_paste(MAX_BUNDLE_TASKS, MAX_BUNDLE_DEPTH)));
  }
  if (calvorine_core::util::trim(task.title).empty()) {
    return std::unexpected(other(std::string(texts::kDamaged) + "a task in it has no title."));
  }
  for (const auto& sub : task.subtasks) CV_TRY_VOID(check_shape(sub, depth + 1, count));
  return {};
}

std::string task_ref(std::string_view key, std::int64_t number) { return std::string(key) + "-" + std::to_string(number); }

std::string key_number_project(const calvorine_core::domain::ProjectTaskRef& r) {
  return r.project_key + "-" + std::to_string(r.number) + " in " + r.project_name;
}

// Gives the wording for import's note about a state that could not be kept. A value outside the
// listed cases falls through to to_string.
std::string state_label(TaskState s) {
  switch (s) {
    case TaskState::Backlog: return "Backlog";
    case TaskState::Todo: return "Todo";
    case TaskState::Planning: return "Planning";
    case TaskState::InProgress: return "In Progress";
    case TaskState::InReview: return "In Review";
    case TaskState::ChangesRequested: return "Changes Requested";
    case TaskState::NeedsAttention: return "Needs Attention";
    case TaskState::OnHold: return "On Hold";
    case TaskState::Done: return "Done";
    case TaskState::Canceled: return "Canceled";
  }
  return std::string(to_string(s));
}

// Rounds kilobytes up, so a one-byte file shows as 1 KB and 1025 bytes as 2 KB, while 0 stays 0
// KB. From 1,048,576 bytes on it shows megabytes with one decimal: 1,572,864 gives 1.5 MB.
std::string size_text(std::uint64_t size) {
  if (size > 1'048'575) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(size) / 1'048'576.0);
    return buf;
  }
  return std::to_string((size + 1023) / 1024) + " KB";
}

// Gathers the task and its descendants parent first, each with its depth below the copied task.
// The size is tested before adding, so a tree of exactly MAX_BUNDLE_TASKS passes and one more task
// is refused, the same bounds check_shape applies when pasting. A refusal or a failed query
// anywhere ends the whole copy.
CmdResult<void> collect(sqlite::Connection& conn, const Task& task, std::size_t depth,
                        std::vector<std::pair<Task, std::size_t>>& found) {
  if (found.size() >= MAX_BUNDLE_TASKS || depth > MAX_BUNDLE_DEPTH) {
    return std::unexpected(other(texts::bundle_too_large_to_copy(MAX_BUNDLE_TASKS, MAX_BUNDLE_DEPTH)));
  }
  found.emplace_back(task, depth);
  for (const auto& sub : CV_TRY(events::list_subtasks(conn, task.id))) CV_TRY_VOID(collect(conn, sub, depth + 1, found));
  return {};
}

// Answers none for a name that is not a plain path segment, an unknown folder or a file that does
// not open, and the copy goes on without the bytes. The name is tested before it is joined to the
// folder. An empty file gives an empty string, which is not the same as none.
std::optional<std::string> read_file(const std::string& project_id, const std::string& task_id,
                                     const std::string& filename) {
  if (!is_path_segment(filename)) return std::nullopt;
  auto dir = attachments_dir(project_id, task_id);
  if (!dir) return std::nullopt;
  std::ifstream in(*dir / filename, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return bytes.str();
}

// Builds one task without its sub-tasks, which export_task attaches. copied must already hold the
// id of every task in the copy, since that decides whether a dependency is kept or turned into a
// note. budget is the attachment allowance left for the whole bundle and shrinks from call to
// call.
BundledTask bundle_one(sqlite::Connection& conn, const ExportContext& ctx, const Task& t,
                       const std::set<std::string>& copied, std::uint64_t& budget) {
  BundledTask b;
  auto& notes = b.left_behind;
  for (const auto& dep : t.depends_on) {
    if (copied.contains(dep)) {
      b.depends_on.push_back(dep);
      continue;
    }
    // A failed lookup does not stop the copy; it only changes the wording to a task that no longer
    // exists.
    auto other_task = events::get_task(conn, dep);
    notes.push_back("It depended on " +
                    (other_task ? task_ref(ctx.project_key, other_task->number) : std::string("a task that no longer exists")) +
                    ", which was not copied.");
  }
  for (const auto& up : t.upstream_depends_on) notes.push_back("It depended on " + key_number_project(up) + ".");
  if (t.requested_by) notes.push_back("It was requested by " + key_number_project(*t.requested_by) + ".");
  if (t.moved_from) notes.push_back("It had been moved here from " + key_number_project(*t.moved_from) + ".");
  if (t.filed_from) notes.push_back("It had been filed here from " + t.filed_from->project_name + ".");
  if (t.assignee) notes.push_back("It was assigned to " + ctx.person_name(*t.assignee) + ".");
  if (t.agent_config) notes.push_back("It used the Agent Config \u201c" + *t.agent_config + "\u201d.");
  if (t.circuit_id) notes.push_back("It had its own Circuit chosen.");
  if (t.base_branch) notes.push_back("Its base branch was " + *t.base_branch + ".");
  if (t.session || t.run || !t.commits.empty()) notes.push_back("Its agent sessions, branch and commits stay with the original.");
  for (const auto& pr : t.pull_requests) notes.push_back("It had a pull request: " + pr.url + ".");
  if (t.tracker) notes.push_back("It was tracked as " + t.tracker->url + ".");

  for (const auto& name : t.labels) {
    // A label whose record is missing or cannot be read still travels by name, with the default
    // colour and no description.
    auto found = events::get_label_by_name(conn, name);
    if (found && *found) {
      b.labels.push_back({(*found)->name, (*found)->color, (*found)->description});
    } else {
      b.labels.push_back({name, std::string(DEFAULT_LABEL_COLOR), std::nullopt});
    }
  }
  for (const auto& c : t.comments) {
    if (c.deleted_at) continue;
    b.comments.push_back({ctx.comment_byline(c), c.created_at, c.body, c.kind});
  }
  for (const auto& a : t.attachments) {
    BundledAttachment out{a.filename, a.content_type, a.size, std::nullopt};
    // The recorded size must fit both the limit for one file and what is left of the budget. A
    // file that does not fit is still listed, without data, and a smaller one after it may still
    // fit.
    if (a.size <= MAX_ATTACHMENT_BYTES && a.size <= budget) {
      if (auto bytes = read_file(ctx.project_id, t.id, a.filename)) {
        // The budget is charged with the bytes really read, which may differ from the recorded
        // size. The minimum keeps the unsigned value from wrapping: with 10 left, a file recorded
        // as 8 but now 12 bytes long takes the budget to 0.
        budget -= std::min<std::uint64_t>(budget, bytes->size());
        out.data = base64_encode(*bytes);
      }
    }
    b.attachments.push_back(std::move(out));
  }
  b.source_id = t.id;
  b.source_ref = task_ref(ctx.project_key, t.number);
  b.title = t.title;
  b.description = t.description;
  b.state = t.state;
  b.priority = t.priority;
  b.due_date = t.due_date;
  b.start_date = t.start_date;
  b.remind_days_before = t.remind_days_before;
  b.initiative = t.initiative;
  b.model = t.model;
  b.effort = t.effort;
  b.model_reason = t.model_reason;
  b.harness = t.harness;
  b.code_refs = t.code_refs;
  return b;
}

// Puts the sub-tasks at each level in order of their task number, which import then keeps when it
// creates them. A task with no known number goes after the numbered ones, and such tasks keep
// their order among themselves.
void sort_tree(BundledTask& task, const std::map<std::string, std::int64_t>& numbers) {
  auto number_of = [&](const BundledTask& t) {
    const auto it = numbers.find(t.source_id);
    return it == numbers.end() ? std::optional<std::int64_t>{} : std::optional<std::int64_t>(it->second);
  };
  if (task.subtasks.size() >= 2) {
    std::stable_sort(task.subtasks.begin(), task.subtasks.end(), [&](const BundledTask& a, const BundledTask& b) {
      const auto na = number_of(a);
      const auto nb = number_of(b);
      if (!na) return false;
      if (!nb) return true;
      return *na < *nb;
    });
  }
  for (auto& sub : task.subtasks) sort_tree(sub, numbers);
}

std::string fresh_id() { return calvorine_core::util::new_uuid_v4(); }

}  // namespace

std::string to_text(const TaskBundle& bundle) {
  std::string compact;
  write_json(compact, bundle);
  return pretty(compact);
}

// Checks from the outside in, so that the refusal fits the problem: empty text, not JSON or not an
// object, another format, a newer version, a damaged record, and last the shape of the tree.
// Nothing is stored here.
CmdResult<TaskBundle> parse(std::string_view text) {
  const std::string trimmed = calvorine_core::util::trim(text);
  if (trimmed.empty()) return std::unexpected(other(std::string(texts::kNothingToPaste)));
  auto value = json::parse(trimmed);
  if (!value || !value->is_object()) return std::unexpected(other(std::string(texts::kNotABundle)));
  const json::Value* format = value->find("format");
  if (format == nullptr || !format->is_string() || format->as_string() != BUNDLE_FORMAT) {
    return std::unexpected(other(std::string(texts::kNotABundle)));
  }
  // Tested before the record is decoded, because a newer bundle may have fields that do not decode
  // here and would be called damaged. A version of another kind is left for the decoder to judge.
  if (const json::Value* version = value->find("version");
      version != nullptr && version->kind() == json::Kind::U64 && version->as_u64() > BUNDLE_VERSION) {
    return std::unexpected(other(std::string(texts::kNewerVersion)));
  }
  auto bundle = json::from_value<TaskBundle>(*value);
  if (!bundle) return std::unexpected(other(std::string(texts::kDamaged) + bundle.error().message()));
  std::size_t count = 0;
  CV_TRY_VOID(check_shape(bundle->task, 0, count));
  return std::move(bundle).value();
}

// name is the author's display name if the caller could find one; for an agent it is the name of
// the person it worked for. System and tracker comments ignore it.
std::string byline(const calvorine_core::domain::Comment& comment, const std::optional<std::string>& name) {
  switch (comment.author.kind()) {
    case Actor::Kind::User: return name ? *name : "Someone";
    case Actor::Kind::Agent: return name ? *name + "\u2019s agent" : "An agent";
    case Actor::Kind::System: return "Calvorine";
    case Actor::Kind::Tracker: return comment.author.id();
  }
  return "Someone";
}

// Gives the UTC day as YYYY-MM-DD for years -9999 to 9999; outside that range it answers a phrase,
// since the text goes into sentences.
std::string calendar_date(std::int64_t millis) {
  // Both divisions round down, not towards zero, so moments before 1970 fall on the right day: -1
  // ms becomes second -1, then day -1, which is 1969-12-31.
  const std::int64_t secs = millis >= 0 ? millis / 1000 : -((-millis + 999) / 1000);
  if (secs < -377'705'116'800LL || secs >= 253'402'300'800LL) return "an unknown date";
  std::int64_t days = secs >= 0 ? secs / 86'400 : -((-secs + 86'399) / 86'400);
  // Days since 1970-01-01 to the proleptic Gregorian civil date.
  days += 719'468;
  // The shift above makes day 0 the first of March of year 0. With years starting in March the
  // leap day comes last, and the calendar repeats every 146,097 days, or 400 years. For 1970-01-01
  // the shifted day is 719,468: era 4, day of era 135,080, year of era 369, day of year 306, mp
  // 10, which gives day 1 and month 1.
  const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const std::int64_t doe = days - era * 146'097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  std::int64_t year = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year: the
  // example above has 1969 before this line and 1970 after it.
  if (month <= 2) ++year;
  char buf[32];
  // The sign is written apart so that the year keeps four digits: -44 gives -0044, where a plain
  // %04lld would count the minus as one of the four.
  if (year < 0) {
    std::snprintf(buf, sizeof buf, "-%04lld-%02lld-%02lld", static_cast<long long>(-year), static_cast<long long>(month),
                  static_cast<long long>(day));
  } else {
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(year), static_cast<long long>(month),
                  static_cast<long long>(day));
  }
  return buf;
}

// Builds the tree from the bottom up. The tasks are first gathered flat, then bundled deepest
// first, so each task finds its finished sub-tasks waiting under its id in by_parent.
CmdResult<TaskBundle> export_task(sqlite::Connection& conn, const ExportContext& ctx, const std::string& task_id) {
  const Task top = CV_TRY(events::get_task(conn, task_id));
  std::vector<std::pair<Task, std::size_t>> found;
  CV_TRY_VOID(collect(conn, top, 0, found));
  // Filled for the whole tree before the first bundle_one call, since a task may depend on one
  // that is bundled later.
  std::set<std::string> copied;
  std::map<std::string, std::int64_t> numbers;
  for (const auto& [t, d] : found) {
    copied.insert(t.id);
    numbers.emplace(t.id, t.number);
  }
  std::vector<std::size_t> order(found.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The deepest tasks come first, so they are also the first to draw on the attachment budget.
  // With top A, child B and grandchild C the order is C, B, A: C waits under B's id, B takes it
  // and waits under A's, and A takes B.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return found[a].second > found[b].second; });
  std::map<std::optional<std::string>, std::vector<BundledTask>> by_parent;
  std::uint64_t budget = MAX_BUNDLE_ATTACHMENT_BYTES;
  for (const std::size_t i : order) {
    const Task& t = found[i].first;
    BundledTask b = bundle_one(conn, ctx, t, copied, budget);
    if (auto it = by_parent.find(t.id); it != by_parent.end()) {
      b.subtasks = std::move(it->second);
      by_parent.erase(it);
    }
    // The copied task goes under the empty key even when it has a parent of its own, because that
    // parent is not part of the copy.
    const std::optional<std::string> parent = t.id == top.id ? std::nullopt : t.parent_id;
    by_parent[parent].push_back(std::move(b));
  }
  auto root = by_parent.find(std::nullopt);
  if (root == by_parent.end() || root->second.empty()) {
    return std::unexpected(other(std::string(texts::kTaskToCopyMissing)));
  }
  // The copied task is the one entry at depth 0 and is handled last, so it is the last element
  // under the empty key.
  BundledTask task = std::move(root->second.back());
  // Needed because by_parent was filled in gathering order, not by task number.
  sort_tree(task, numbers);
  // The lost parent is the first note the reader sees. As above, a failed lookup only makes the
  // wording vaguer.
  if (top.parent_id) {
    auto parent = events::get_task(conn, *top.parent_id);
    task.left_behind.insert(task.left_behind.begin(),
                            "It was a sub-task of " +
                                (parent ? task_ref(ctx.project_key, parent->number) : std::string("another task")) +
                                ", which was not copied, so it arrives top-level.");
  }
  TaskBundle bundle;
  bundle.exported_at = ctx.exported_at;
  bundle.source = {ctx.project_key, ctx.project_name};
  bundle.task = std::move(task);
  return bundle;
}

// Works in three passes: create the tasks with their events, link the dependencies, then write the
// closing comments. Each pass needs the one before it, as links need all the new ids and the
// comments need every note. A failed event, label or stored file ends the import with that error,
// while a value that cannot be used becomes a note. The bundle should have passed parse, which
// limits its size and refuses blank titles.
CmdResult<ImportOutcome> import(sqlite::Connection& conn, const ImportTarget& target, const TaskBundle& bundle) {
  const std::string source_label = bundle.source.project_name + " (" + bundle.source.project_key + ")";
  std::int64_t clock = target.now;
  struct Created {
    const BundledTask* task;
    std::string id;
    std::vector<std::string> notes;
  };
  std::vector<Created> created;
  std::map<std::string, std::string> ids;
  // Holds each waiting task with the new id of its parent. The pointers lead into bundle, which is
  // constant and outlives the loop.
  std::vector<std::pair<const BundledTask*, std::optional<std::string>>> stack{{&bundle.task, std::nullopt}};
  auto append = [&](const std::string& id, EventPayload p, const Actor& actor = Actor::user()) -> CmdResult<void> {
    // Each event gets a time one millisecond after the previous one, so a task's events keep the
    // order they are written in. Creating a task uses the current value without moving it on.
    ++clock;
    CV_TRY(events::append_event(conn, id, actor, p, clock));
    return {};
  };
  while (!stack.empty()) {
    // Copied out by value, because pop_back destroys the element on the next line.
    const auto [t, parent] = stack.back();
    stack.pop_back();
    const std::string title = calvorine_core::util::trim(t->title);
    auto made = target.cloud ? events::create_cloud_task(conn, Actor::user(), title, parent, std::nullopt, clock)
                             : events::create_task(conn, Actor::user(), title, parent, std::nullopt, clock);
    if (!made) return std::unexpected(std::move(made).error());
    const std::string id = made->task.id;
    std::vector<std::string> notes;
    if (!t->description.empty()) CV_TRY_VOID(append(id, payload::DescriptionChanged{t->description}));
    TaskState state = t->state;
    switch (state) {
      case TaskState::Planning:
      case TaskState::InProgress:
      case TaskState::InReview:
      case TaskState::ChangesRequested:
      case TaskState::NeedsAttention:
        notes.push_back("It was " + state_label(state) + " there; nothing was running here, so it arrives as Todo.");
        state = TaskState::Todo;
        break;
      default:
        break;
    }
    // No event is written for Backlog, nor below for a priority of None, so both count on a new
    // task starting with those values.
    if (state != TaskState::Backlog) CV_TRY_VOID(append(id, payload::StateChanged{state, std::nullopt}));
    if (t->priority != Priority::None) CV_TRY_VOID(append(id, payload::PriorityChanged{t->priority}));
    if (t->due_date) {
      // A date is recorded only if the due-date parser can read it. Otherwise the text is quoted
      // in a note and the paste goes on.
      if (calvorine_core::task_values::due::parse(*t->due_date))
        CV_TRY_VOID(append(id, payload::DueDateChanged{t->due_date}));
      else notes.push_back("Its due date \u201c" + *t->due_date + "\u201d could not be read.");
    }
    if (t->start_date) {
      if (calvorine_core::task_values::due::parse(*t->start_date))
        CV_TRY_VOID(append(id, payload::StartDateChanged{t->start_date}));
      else notes.push_back("Its start date \u201c" + *t->start_date + "\u201d could not be read.");
    }
    if (t->remind_days_before) CV_TRY_VOID(append(id, payload::ReminderChanged{t->remind_days_before}));
    if (t->initiative && !calvorine_core::util::trim(*t->initiative).empty()) {
      // The task is read back because it may have gained an initiative when it was created; one
      // that is already there wins over the bundled one.
      const Task now_task = CV_TRY(events::get_task(conn, id));
      if (!now_task.initiative) CV_TRY_VOID(append(id, payload::InitiativeChanged{t->initiative}));
    }
    if (t->harness) CV_TRY_VOID(append(id, payload::HarnessChanged{t->harness}));
    // A model reason travels only alongside a model or an effort; on its own it is dropped.
    if (t->model || t->effort) CV_TRY_VOID(append(id, payload::ModelChanged{t->model, t->effort, t->model_reason}));
    for (const auto& label : t->labels) {
      if (calvorine_core::util::trim(label.name).empty()) continue;
      // Has to be asked before create_label, after which the name would be found either way. The
      // answer protects a label the project already has: its description is not replaced by the
      // bundled one. The event then uses the name create_label returned.
      const bool existed = CV_TRY(events::get_label_by_name(conn, label.name)).has_value();
      const auto project_label = CV_TRY(events::create_label(conn, label.name, label.color, clock));
      if (!existed && label.description) {
        CV_TRY_VOID(events::describe_label(conn, project_label.id, label.description, clock));
      }
      CV_TRY_VOID(append(id, payload::LabelAdded{project_label.name}));
    }
    for (const auto& ref : t->code_refs) CV_TRY_VOID(append(id, payload::CodeRefAdded{ref}));
    for (const auto& c : t->comments) {
      // The event is recorded under the pasting user at the time of pasting, so the original
      // author, day and project go into the first line of the text, as in "Someone asked on
      // 1970-01-01, in Site (WEB):".
      const char* verb = !c.kind ? "wrote" : (*c.kind == CommentKind::Question ? "asked" : "answered");
      const std::string body = "*" + c.author + " " + verb + " on " + calendar_date(c.created_at) + ", in " +
                               source_label + ":*\n\n" + c.body;
      CV_TRY_VOID(append(id, payload::CommentAdded{fresh_id(), body, c.kind}));
    }
    for (const auto& a : t->attachments) {
      std::optional<std::string> bytes;
      if (a.data) {
        // Data that does not decode is handled like data that was never sent: the file is named in
        // a note and the paste goes on.
        if (auto decoded = base64_decode(*a.data)) bytes = std::move(*decoded);
      }
      if (!bytes) {
        notes.push_back("The file " + a.filename + " (" + size_text(a.size) +
                        ") was too large to copy, or was not on the machine it was copied from.");
        continue;
      }
      // The bytes are stored before the event that names them, so the record never points at a
      // file not yet written. The event takes what stage_bytes returned, since the stored name can
      // differ from the bundled one.
      auto staged = stage_bytes(target.project_id, id, a.filename, *bytes, clock);
      if (!staged) return std::unexpected(std::move(staged).error());
      CV_TRY_VOID(append(id, payload::FileAttached{*staged}));
    }
    ids[t->source_id] = id;
    // Pushed in reverse so that the first sub-task is popped first. For A with sub-tasks B and C,
    // C is pushed before B, and the tasks are created as A, B, everything under B, then C. A
    // parent is thus created before its children.
    for (auto it = t->subtasks.rbegin(); it != t->subtasks.rend(); ++it) stack.emplace_back(&*it, id);
    created.push_back({t, id, std::move(notes)});
  }
  // Runs after all tasks exist, since a dependency may point at one created later. A link that is
  // missing or refused becomes a note and does not end the import.
  for (auto& c : created) {
    for (const auto& dep : c.task->depends_on) {
      const auto it = ids.find(dep);
      if (it == ids.end()) {
        c.notes.push_back("It depended on a task that was not in the copy.");
        continue;
      }
      if (!calvorine_core::store::dependencies::add(conn, Actor::user(), c.id, it->second, clock)) {
        c.notes.push_back("A dependency inside the copy could not be redrawn.");
      }
    }
  }
  ImportOutcome outcome;
  const std::string day = calendar_date(bundle.exported_at);
  // Each new task gets one system comment saying where it came from. The notes made when copying
  // come before those made here. The same lines go into the answer with the source reference in
  // front, as in "WEB-7: It had its own Circuit chosen."
  for (const auto& c : created) {
    std::vector<std::string> lines = c.task->left_behind;
    lines.insert(lines.end(), c.notes.begin(), c.notes.end());
    std::string body = "Copied from `" + c.task->source_ref + "` in " + source_label + " on " + day + ".";
    if (!lines.empty()) {
      body += "\n\nNot carried over:";
      for (const auto& line : lines) body += "\n- " + line;
    }
    CV_TRY_VOID(append(c.id, payload::CommentAdded{fresh_id(), body, std::nullopt}, Actor::system()));
    for (const auto& line : lines) outcome.left_behind.push_back(c.task->source_ref + ": " + line);
  }
  // The stack started with the top task, so it was created first and the list cannot be empty
  // here.
  outcome.top_task_id = created.front().id;
  outcome.created = created.size();
  return outcome;
}

}  // namespace task_bundle

namespace {

// The signed-in account's display name (its name, else its e-mail); none when signed out or
// unreadable, which never fails a copy.
std::optional<std::string> account_name(AppState& state) {
  auto account = read_account(state);
  if (!account || !*account) return std::nullopt;
  const StoredAccount& a = **account;
  if (a.name && !a.name->empty()) return a.name;
  if (a.email.empty()) return std::nullopt;
  return a.email;
}

}  // namespace

// Collects what it needs from the registry first, the project, the cloud binding and the member
// names, and only then opens the project's ledger for the export.
CmdResult<std::string> copy_task_bundle(AppState& state, const std::string& project_id, const std::string& task_id) {
  using calvorine_core::store::Result;
  const Project project = CV_TRY(state.with_registry([&](store::Registry& reg) -> Result<Project> {
    Project p = CV_TRY(store::registry::get_project(reg, project_id));
    return p;
  }));
  const auto binding = CV_TRY(state.with_registry(
      [&](store::Registry& reg) { return store::registry::get_cloud_binding(reg, project_id); }));
  // Stays empty for a project with no cloud binding; people are then named through the fallbacks
  // in the two functions below.
  std::map<std::string, std::string> members;
  if (binding) {
    const auto listed = CV_TRY(
        state.with_registry([&](store::Registry& reg) { return store::members::list(reg, binding->first); }));
    for (const auto& m : listed) members.emplace(m.user_id, m.name);
  }
  const std::optional<std::string> account = account_name(state);
  const bool bound = binding.has_value();
  task_bundle::ExportContext ctx;
  ctx.project_id = project_id;
  ctx.project_key = project.key;
  ctx.project_name = project.name;
  // A comment with an author id is named from the member list, or left unnamed if the id is not
  // there. One without an id takes the signed-in account's name, but only in an unbound project,
  // since in a shared one it could be someone else's. The captures are references to locals, so
  // ctx must not outlive this call.
  ctx.comment_byline = [&](const calvorine_core::domain::Comment& c) {
    std::optional<std::string> name;
    if (c.author_user_id) {
      if (auto it = members.find(*c.author_user_id); it != members.end()) name = it->second;
    } else if (!bound) {
      name = account;
    }
    return task_bundle::byline(c, name);
  };
  ctx.person_name = [&](const std::string& user_id) {
    if (auto it = members.find(user_id); it != members.end()) return it->second;
    return store::members::unresolved(user_id).name;
  };
  ctx.exported_at = now_millis();
  const auto bundle = CV_TRY(with_project_ledger(
      state, project_id, [&](sqlite::Connection& conn) { return task_bundle::export_task(conn, ctx, task_id); }));
  return task_bundle::to_text(bundle);
}

// The text is parsed before the registry or the ledger is touched, so a refused paste changes
// nothing. The binding decides whether import creates cloud tasks or local ones.
CmdResult<PasteTaskResult> paste_task_bundle(AppState& state, const std::string& project_id, const std::string& text) {
  const task_bundle::TaskBundle bundle = CV_TRY(task_bundle::parse(text));
  const auto binding = CV_TRY(state.with_registry(
      [&](store::Registry& reg) { return store::registry::get_cloud_binding(reg, project_id); }));
  const task_bundle::ImportTarget target{project_id, now_millis(), binding.has_value()};
  auto pasted = with_project_ledger(state, project_id, [&](sqlite::Connection& conn) -> CmdResult<PasteTaskResult> {
    auto outcome = CV_TRY(task_bundle::import(conn, target, bundle));
    PasteTaskResult out;
    // Read back after the import, so the answer shows the task with all the events just written.
    out.task = CV_TRY(calvorine_core::store::events::get_task(conn, outcome.top_task_id));
    out.created = outcome.created;
    out.left_behind = std::move(outcome.left_behind);
    return out;
  });
  // Other parts are told of the change only after the ledger call has succeeded.
  if (pasted) notify_local_change(project_id);
  return pasted;
}

}  // namespace calvorine_lib::commands
