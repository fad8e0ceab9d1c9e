// get_task, list_subtasks, other projects' tasks and the read receipt after a tool call.
#include <algorithm>
#include <iostream>

#include "domain/payloads/notes.h"
#include "json/write.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/read_snapshot.h"
#include "store/staged.h"
#include "task_tools/decoded_tasks.h"
#include "task_tools/targets.h"
#include "task_tools/task_tools.h"

namespace calvorine_machine::mcp::tools {

namespace events = calvorine_core::store::events;
namespace staged = calvorine_core::store::staged;
using calvorine_core::domain::ProjectTaskRef;

namespace {

std::string pretty(const json::Value& v) { return calvorine_core::json::to_string_pretty(v); }

// The reads of one call in one snapshot: outside a transaction every statement takes and lets go of
// the ledger's read locks on its own, which costs more than most of these reads.
using calvorine_core::store::sqlite::ReadSnapshot;

// The agent's view with what lies outside the task itself: comment authors' names, label
// definitions and findings in full.
std::string decorated(ToolHost& host, const TaskScope& scope, Connection& conn, const Task& task, json::Value value) {
  name_comment_authors(host, scope, value);
  define_labels(conn, value);
  if (!task.review_findings.empty()) {
    if (auto fill = neighbours().fill_task_findings) fill(value, conn, task);
  }
  return pretty(value);
}

}  // namespace

std::expected<std::optional<ProjectTaskRef>, StoreError> across_projects(Connection& conn, const TaskScope& scope,
                                                                         const json::Value& arguments) {
  if (unattached(scope.kind)) return std::optional<ProjectTaskRef>();
  auto given = given_task_id(arguments);
  if (!given || *given == scope.task_id) return std::optional<ProjectTaskRef>();
  auto own = CV_TRY(events::get_task(conn, scope.task_id));
  if (own.requested_by && own.requested_by->task_id == *given) return std::optional(*own.requested_by);
  for (const ProjectTaskRef& ref : own.upstream_depends_on) {
    if (ref.task_id == *given) return std::optional(ref);
  }
  return std::optional<ProjectTaskRef>();
}

ToolResult render_across_projects(ToolHost& host, const ProjectTaskRef& ref) {
  auto task = host.read_across_projects(ref);
  if (!task) {
    return std::unexpected(StoreError::other(ref.project_key + "-" + std::to_string(ref.number) + " \"" + ref.title +
                                             "\" is in project " + ref.project_name +
                                             ", which is not on this machine — only its title is known here."));
  }
  auto value = CV_TRY(agent_json(*task));
  if (value.is_object()) {
    json::Value project = json::Value(json::Object{});
    project.set("key", json::Value(ref.project_key));
    project.set("name", json::Value(ref.project_name));
    value.set("project", std::move(project));
  }
  return pretty(value);
}

ToolResult get_task(ToolHost& host, const TaskScope& scope, const json::Value& arguments) {
  ReadForReceipt unused;
  return get_task(host, scope, arguments, unused);
}

ToolResult get_task(ToolHost& host, const TaskScope& scope, const json::Value& arguments, ReadForReceipt& kept) {
  // An agent reading its own unchanged task again, the call most often made: the ledger's watch
  // answers it with no connection at all while nothing was committed, else one statement checks
  // the kept reply, without the snapshot's own two. Everything else reads in the snapshot.
  const bool own_plain = scope.kind != SessionKind::Chat && !unattached(scope.kind) && !given_task_id(arguments);
  if (own_plain) {
    if (auto file = host.pooled_ledger_file(scope.project_id)) {
      if (auto held = DecodedTasks::shared().unchanged_reply(*file, scope.task_id)) {
        kept.own_read = true;
        kept.own = std::shared_ptr<const Task>(held, &held->task);
        return *held->reply;
      }
    }
  }
  auto conn = CV_TRY(ledger(host, scope));
  if (own_plain) {
    if (auto held = CV_TRY(DecodedTasks::shared().held_reply(conn, scope.task_id))) {
      kept.own_read = true;
      kept.own = std::shared_ptr<const Task>(held, &held->task);
      std::string reply = *held->reply;
      kept.conn.emplace(std::move(conn));
      return reply;
    }
  }
  ReadSnapshot snapshot(conn);
  if (auto other = CV_TRY(across_projects(conn, scope, arguments))) return render_across_projects(host, *other);

  json::Value args = arguments;
  auto referenced = CV_TRY(referenced_task(host, scope, arguments));
  if (auto* ref = std::get_if<ProjectTaskRef>(&referenced)) return render_across_projects(host, *ref);
  if (auto* id = std::get_if<std::string>(&referenced)) args.set("task_id", json::Value(*id));

  auto id = CV_TRY(readable_task(conn, scope, args));
  std::string reply;
  std::shared_ptr<const Task> shown;
  if (scope.kind == SessionKind::Chat) {
    // A chat reads its staged view, which no other session shares.
    auto task = CV_TRY(scoped_task(conn, scope, id));
    if (!task) return std::unexpected(StoreError::task_not_found(id));
    if (!task->number_pending && number_is_provisional(host, scope, conn, *task)) task->number_pending = true;
    reply = decorated(host, scope, conn, *task, CV_TRY(agent_json(*task)));
  } else {
    auto decoded = CV_TRY(DecodedTasks::shared().read(conn, id));
    reply = decoded->reply ? *decoded->reply : decorated(host, scope, conn, decoded->task, decoded->agent);
    shown = std::shared_ptr<const Task>(decoded, &decoded->task);
  }
  // The receipt may write on this connection: the snapshot ends first.
  snapshot.end();
  kept.own_read = id == scope.task_id;
  if (kept.own_read) kept.own = std::move(shown);
  kept.conn.emplace(std::move(conn));
  return reply;
}

ToolResult list_subtasks(ToolHost& host, const TaskScope& scope, const json::Value& arguments) {
  auto conn = CV_TRY(ledger(host, scope));
  auto parent = CV_TRY(readable_task(conn, scope, arguments));
  std::vector<Task> subtasks;
  if (scope.kind == SessionKind::Chat) {
    auto set = CV_TRY(staged::open_set(conn, scope.task_id));
    subtasks = set ? CV_TRY(staged::list_subtasks_overlaid(conn, set->id, parent))
                   : CV_TRY(events::list_subtasks(conn, parent));
    mark_provisional_numbers(host, scope, conn, subtasks);
  } else {
    subtasks = CV_TRY(events::list_subtasks(conn, parent));
  }
  json::Array out;
  for (const Task& t : subtasks) out.push_back(CV_TRY(agent_json(t)));
  return pretty(json::Value(std::move(out)));
}

namespace {

// Whether the call was get_task of the session's own task.
std::expected<bool, StoreError> own_read(ToolHost& host, const TaskScope& scope, Connection& conn,
                                         const std::string& tool, const json::Value& arguments) {
  if (tool != "get_task") return false;
  auto referenced = CV_TRY(referenced_task(host, scope, arguments));
  if (auto* id = std::get_if<std::string>(&referenced)) return *id == scope.task_id;
  if (std::holds_alternative<ProjectTaskRef>(referenced)) return false;
  auto id = readable_task(conn, scope, arguments);
  return id && *id == scope.task_id;
}

}  // namespace

std::optional<std::string> record_agent_read(ToolHost& host, const TaskScope& scope, const std::string& tool,
                                             const json::Value& arguments, ReadForReceipt* kept) {
  auto fail = [&](const StoreError& e) {
    std::cerr << "read receipt for " << tool << " on " << scope.task_id << ": " << e.display() << "\n";
    return std::optional<std::string>();
  };
  std::optional<Connection> conn;
  if (kept != nullptr && kept->conn) conn.emplace(std::move(*kept->conn));
  auto connect = [&]() -> bool {
    if (conn) return true;
    auto opened = ledger(host, scope);
    if (!opened) {
      fail(opened.error());
      return false;
    }
    conn.emplace(std::move(*opened));
    return true;
  };
  std::shared_ptr<const Task> own;
  std::expected<bool, StoreError> is_own = false;
  if (kept != nullptr && kept->own) {
    // The reply showed the own task: nothing needs reading again, and a connection only to write.
    own = std::move(kept->own);
    is_own = true;
  } else {
    const bool reuse = conn.has_value();
    if (!connect()) return std::nullopt;
    ReadSnapshot snapshot(*conn);
    auto read = events::get_task(*conn, scope.task_id);
    if (!read) {
      if (read.error().kind() == StoreError::Kind::TaskNotFound) return std::nullopt;
      return fail(read.error());
    }
    own = std::make_shared<const Task>(std::move(*read));
    is_own = reuse ? kept->own_read : own_read(host, scope, *conn, tool, arguments);
    if (!is_own) return fail(is_own.error());
    // The receipt below is a write: the snapshot ends with this block.
  }

  const auto flagged = pending_flags(*own);
  std::vector<std::string> ids;
  for (const auto& c : flagged) ids.push_back(c.id);
  bool description = false;
  if (*is_own) {
    for (const auto& c : own->comments) {
      if (c.deleted_at || c.seen_at) continue;
      if (std::ranges::find(ids, c.id) == ids.end()) ids.push_back(c.id);
    }
    if (own->description_edit) {
      description = !own->description_seen_at || own->description_edit->at > *own->description_seen_at;
    }
  }
  if (ids.empty() && !description) return std::nullopt;

  if (!connect()) return std::nullopt;
  calvorine_core::domain::payload::ReadReceipt receipt{std::move(ids), description};
  auto written = write_agent_event(host, scope, *conn, scope.task_id, receipt);
  if (!written) return fail(written.error());
  return flag_notice(flagged, now_millis());
}

}  // namespace calvorine_machine::mcp::tools
