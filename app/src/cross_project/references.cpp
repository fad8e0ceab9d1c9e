/*
 * Resolves task references against the registry and the ledgers of projects on this machine.
 * resolve_reference is the core: it parses the text, picks this project or a declared upstream by
 * key, and looks the number up in that project's ledger. reference_view keeps just the upstream
 * results and has UpstreamTaskView::resolve fill in current title and state. The commands at the
 * end run these inside the state's registry hold, while resolve_references works from the tasks
 * and repository paths it is handed and asks only the file system. Ledgers are opened per lookup,
 * so no ledger connection is shared between calls.
 */
#include "cross_project/references.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "refusal_texts/texts_links.h"
#include "json/record.h"
#include "store/events_tasks.h"
#include "store/paths.h"

namespace calvorine_core::json {
using calvorine_lib::upstream::ReferenceCandidate;
using calvorine_lib::upstream::TaskMove;
using calvorine_lib::upstream::UpstreamTaskView;
// The quoted names are the JSON field names and differ from the member names. Each specialization
// has to stand before the first use that would instantiate it, which is why this block precedes
// the codec macros.
template <>
constexpr auto record<UpstreamTaskView> = record_def(
    "UpstreamTaskView", field("project", &UpstreamTaskView::project), field("projectKey", &UpstreamTaskView::project_key),
    field("projectName", &UpstreamTaskView::project_name), field("taskId", &UpstreamTaskView::task_id),
    field("number", &UpstreamTaskView::number), field("title", &UpstreamTaskView::title),
    field("state", &UpstreamTaskView::state), field("localProjectId", &UpstreamTaskView::local_project_id));
template <>
constexpr auto record<TaskMove> =
    record_def("TaskMove", field("movedTo", &TaskMove::moved_to), field("movedFrom", &TaskMove::moved_from));
template <>
constexpr auto record<ReferenceCandidate> = record_def(
    "ReferenceCandidate", field("label", &ReferenceCandidate::label),
    field("projectKey", &ReferenceCandidate::project_key), field("projectName", &ReferenceCandidate::project_name),
    field("taskId", &ReferenceCandidate::task_id), field("number", &ReferenceCandidate::number),
    field("title", &ReferenceCandidate::title), field("state", &ReferenceCandidate::state),
    field("updatedAt", &ReferenceCandidate::updated_at));
}  // namespace calvorine_core::json

namespace calvorine_lib::upstream {

CALVORINE_JSON_RECORD_IMPL(UpstreamTaskView)
CALVORINE_JSON_RECORD_IMPL(TaskMove)
CALVORINE_JSON_RECORD_IMPL(ReferenceCandidate)

void write_json(std::string& out, const std::map<std::string, UpstreamTaskView>& views) {
  // std::map iterates in key order, so equal maps give identical text; an empty map gives "{}".
  out += '{';
  bool first = true;
  for (const auto& [text, view] : views) {
    if (!first) out += ',';
    first = false;
    // Qualified because a std::string argument does not lead overload lookup into
    // calvorine_core::json.
    calvorine_core::json::write_json(out, text);
    out += ':';
    write_json(out, view);
  }
  out += '}';
}

namespace events = calvorine_core::store::events;
namespace fs = std::filesystem;

namespace {

// Compares byte by byte, folding only a to z, so the result does not depend on the locale: 'v'
// (118) becomes 'V' (86), and bytes outside that range must match exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::optional<sqlite::Connection> open_ledger_read_only(const std::string& project_id) {
  // Checked before the id becomes part of a file path; a text that is no UUID ends here.
  if (!calvorine_core::store::paths::is_uuid_text(project_id)) return std::nullopt;
  auto dir = store::registry::data_dir();
  if (!dir) return std::nullopt;
  const auto path = calvorine_core::store::paths::DataDir(*dir).project_db(project_id);
  // The error_code overload reports a failed lookup as "not a regular file" instead of throwing.
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  // A lookup must not leave anything behind: no writing, and no new empty database if the file
  // disappears after the check above.
  sqlite::OpenOptions options;
  options.read_only = true;
  options.wal = false;
  options.create = false;
  auto conn = sqlite::Connection::open(path.string(), options);
  if (!conn) return std::nullopt;
  return std::move(*conn);
}

// Starts from the recorded reference and overwrites it step by step, so each early return hands
// back what is known so far. Project unknown here: both optionals stay null. Ledger or task
// unreadable: local_project_id is set but state is null. Lookup errors are treated like absence.
UpstreamTaskView UpstreamTaskView::resolve(sqlite::Connection& reg, const ProjectTaskRef& ref) {
  UpstreamTaskView view{ref.project, ref.project_key, ref.project_name, ref.task_id, ref.number, ref.title,
                        std::nullopt, std::nullopt};
  auto found = store::registry::project_by_scope_key(reg, ref.project);
  if (!found || !*found) return view;
  const Project& p = **found;
  // The registry's present key and name win over those recorded, so a renamed project shows its
  // new name; the task number stays as recorded.
  view.project_key = p.key;
  view.project_name = p.name;
  view.local_project_id = p.id;
  auto ledger = open_ledger_read_only(p.id);
  if (!ledger) return view;
  auto task = events::get_task(*ledger, ref.task_id);
  if (!task) return view;
  view.title = task->title;
  view.state = task->state;
  return view;
}

// The project field holds the shared scope key, not the local project id; it is the value
// UpstreamTaskView::resolve later passes to project_by_scope_key. Failing to get that key is the
// one way this fails.
Result<ProjectTaskRef> reference_to(sqlite::Connection& reg, const Project& project, const Task& task) {
  ProjectTaskRef ref;
  ref.project = CV_TRY(store::registry::shared_scope_key(reg, project.id));
  ref.project_key = project.key;
  ref.project_name = project.name;
  ref.task_id = task.id;
  ref.number = task.number;
  ref.title = task.title;
  return ref;
}

Result<std::optional<NamedTask>> resolve_reference(sqlite::Connection& reg, const std::string& project_id,
                                                   std::string_view text) {
  const auto parsed = parse_reference(text);
  if (!parsed) return std::optional<NamedTask>{};
  const auto& [key, number] = *parsed;
  const Project own = CV_TRY(store::registry::get_project(reg, project_id));
  // The own key is tried before the upstreams, so it wins if an upstream carries the same key.
  // "voq-42" matches a project with key VOQ.
  if (equal_ignoring_ascii_case(key, own.key)) {
    auto ledger = open_ledger_read_only(own.id);
    std::optional<Task> task;
    // With no ledger the task stays empty and ends in the same error as an unknown number, while a
    // failing query returns its own error.
    if (ledger) task = CV_TRY(events::find_task_by_number(*ledger, number));
    if (!task) return std::unexpected(StoreError::other(commands::texts::no_such_local_task(own.key, number)));
    // ref is not filled for a local task, so callers must test local before reading it, as
    // reference_view does.
    NamedTask named;
    named.local = true;
    named.task = std::move(*task);
    return std::optional<NamedTask>(std::move(named));
  }
  const auto upstreams = CV_TRY(store::registry::list_upstreams(reg, project_id));
  // If two upstreams share a key, the first in list order is taken.
  const auto it = std::find_if(upstreams.begin(), upstreams.end(),
                               [&](const auto& u) { return equal_ignoring_ascii_case(u.key, key); });
  if (it == upstreams.end()) {
    std::string declared;
    // The parentheses make the separator the left operand, giving for example "API (Backend), WEB
    // (Site)"; the text stays empty when no upstream is declared.
    for (const auto& u : upstreams) declared += (declared.empty() ? "" : ", ") + u.key + " (" + u.name + ")";
    std::string upper(key);
    // Only the message is normalised: "voq-42" is reported as "VOQ-42".
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return std::unexpected(StoreError::other(
        commands::texts::undeclared_reference(upper + "-" + std::to_string(number), upper, own.key, declared)));
  }
  // Declared, but without a project on this machine there is no ledger to search.
  if (!it->local_project_id) {
    return std::unexpected(
        StoreError::other(commands::texts::upstream_not_here_for_reference(it->key, number, it->name)));
  }
  // A ledger that cannot be opened holds no such task, as far as this machine can tell.
  auto ledger = open_ledger_read_only(*it->local_project_id);
  std::optional<Task> task;
  if (ledger) task = CV_TRY(events::find_task_by_number(*ledger, number));
  if (!task) return std::unexpected(StoreError::other(commands::texts::no_such_upstream_task(it->key, number, it->name)));
  const Project upstream_project = CV_TRY(store::registry::get_project(reg, *it->local_project_id));
  NamedTask named;
  // Must come before the move on the next line, because reference_to still reads *task.
  named.ref = CV_TRY(reference_to(reg, upstream_project, *task));
  named.task = std::move(*task);
  return std::optional<NamedTask>(std::move(named));
}

Result<std::optional<UpstreamTaskView>> reference_view(sqlite::Connection& reg, const std::string& project_id,
                                                       std::string_view text) {
  auto named = CV_TRY(resolve_reference(reg, project_id, text));
  // An empty result means the text is no reference; a local task is dropped because a view
  // describes another project's task. Errors from resolve_reference have already been returned.
  if (!named || named->local) return std::optional<UpstreamTaskView>{};
  return std::optional<UpstreamTaskView>(UpstreamTaskView::resolve(reg, named->ref));
}

// Reports no errors: an upstream that is not here, does not open or cannot be queried is skipped,
// and the others still contribute.
std::vector<ReferenceCandidate> reference_candidates(sqlite::Connection& reg, const std::string& project_id) {
  std::vector<ReferenceCandidate> out;
  auto upstreams = store::registry::list_upstreams(reg, project_id);
  if (!upstreams) return out;
  for (const auto& u : *upstreams) {
    if (!u.local_project_id) continue;
    auto ledger = open_ledger_read_only(*u.local_project_id);
    if (!ledger) continue;
    // The limit holds per project, so three upstreams can yield up to 300 candidates.
    auto stmt = ledger->prepare("SELECT data FROM task_state ORDER BY updated_at DESC LIMIT 100");
    if (!stmt) continue;
    std::vector<std::string> rows;
    while (true) {
      auto more = stmt->step();
      // A failed step ends the loop like the last row does, keeping the rows read so far.
      if (!more || !*more) break;
      auto data = stmt->column_text(0);
      if (data) rows.push_back(std::move(*data));
    }
    stmt->reset();
    for (const auto& data : rows) {
      auto task = calvorine_core::json::from_text<Task>(data);
      // A row that does not parse as a task is left out without affecting the rest.
      if (!task) continue;
      out.push_back(ReferenceCandidate{u.key + "-" + std::to_string(task->number), u.key, u.name, task->id,
                                       task->number, task->title, task->state, task->updated_at});
    }
  }
  // Each project's rows arrive newest first, but the projects are appended one after another, so
  // the whole list is sorted again. Being stable, it keeps upstream order for equal times.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
  return out;
}

}  // namespace calvorine_lib::upstream

namespace calvorine_lib::commands {

namespace fs = std::filesystem;

LinkResult<std::map<std::string, upstream::UpstreamTaskView>> resolve_task_references(
    AppState& state, const std::string& project_id, const std::vector<std::string>& references) {
  return state.with_registry([&](store::Registry& reg) -> LinkResult<std::map<std::string, upstream::UpstreamTaskView>> {
    std::map<std::string, upstream::UpstreamTaskView> out;
    std::set<std::string> seen;
    for (const auto& text : references) {
      // Failed texts are remembered too, so a repeated one is not looked up again. The comparison
      // is exact: "voq-42" and "VOQ-42" get an entry each.
      if (!seen.insert(text).second) continue;
      auto view = upstream::reference_view(reg, project_id, text);
      // Errors and non-references are both left out, so one bad text does not cost the caller the
      // other views.
      if (view && *view) out.emplace(text, std::move(**view));
    }
    return out;
  });
}

LinkResult<std::vector<upstream::ReferenceCandidate>> list_reference_candidates(AppState& state,
                                                                               const std::string& project_id) {
  return state.with_registry([&](store::Registry& reg) -> LinkResult<std::vector<upstream::ReferenceCandidate>> {
    return upstream::reference_candidates(reg, project_id);
  });
}

// A task number without a match and a code reference to an unknown repository are dropped, but a
// path not found inside a known repository is kept as Missing, with its label.
std::vector<ResolvedReference> resolve_references(const std::vector<ChatReference>& references,
                                                  const std::vector<std::string>& repositories,
                                                  const std::vector<calvorine_core::domain::Task>& tasks,
                                                  std::string_view project_key) {
  std::vector<ResolvedReference> out;
  for (const auto& ref : references) {
    if (const auto* num = std::get_if<ChatReference::TaskNumber>(&ref.v)) {
      // Tasks with number_pending set are passed over even when the number matches.
      const auto it = std::find_if(tasks.begin(), tasks.end(),
                                   [&](const auto& t) { return t.number == num->number && !t.number_pending; });
      if (it == tasks.end()) continue;
      ResolvedReference r;
      r.kind = ResolvedReference::Kind::Task;
      r.label = std::string(project_key) + "-" + std::to_string(num->number);
      r.title = it->title;
      r.state = std::string(to_string(it->state));
      r.id = it->id;
      out.push_back(std::move(r));
      continue;
    }
    const auto& code = std::get<ChatReference::Code>(ref.v);
    const auto repo = std::find_if(repositories.begin(), repositories.end(), [&](const std::string& p) {
      fs::path path(p);
      // A trailing slash leaves the file name empty, so "/work/app/" is first cut to "/work/app"
      // and then compared as "app".
      if (!path.has_filename()) path = path.parent_path();
      return path.filename().string() == code.repo;
    });
    if (repo == repositories.end()) continue;
    ResolvedReference r;
    r.label = "@" + code.repo + "/" + code.path;
    const fs::path full = fs::path(*repo) / code.path;
    r.full_path = full.string();
    // A path that climbs out of the repository (or replaces it) is not looked at.
    const fs::path inside(code.path);
    // Joining with an absolute path discards the repository part, hence the first two tests. The
    // last one goes by whole path parts: "a/../b" counts as escaping although it ends up inside,
    // while "a..b" does not.
    const bool escapes = inside.is_absolute() || inside.has_root_name() ||
                         std::any_of(inside.begin(), inside.end(), [](const fs::path& part) { return part == ".."; });
    std::error_code ec;
    // An escaping path gets an empty status without a file system call; other lookups report
    // failure through ec rather than by throwing.
    const auto status = escapes ? fs::file_status{} : fs::status(full, ec);
    if (escapes) {
      r.kind = ResolvedReference::Kind::Missing;
      r.full_path.clear();
    } else if (!ec && fs::is_directory(status)) {
      r.kind = ResolvedReference::Kind::Directory;
    } else if (!ec && fs::exists(status)) {
      r.kind = ResolvedReference::Kind::File;
      r.symbol = code.symbol;
    } else {
      r.kind = ResolvedReference::Kind::Missing;
      r.full_path.clear();
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace calvorine_lib::commands
