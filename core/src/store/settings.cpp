/*
 * Reads and changes a project's shared configuration as events on the project stream. Nothing is
 * updated in place: the setters append one event each as the user actor, and the reader builds the
 * configuration by folding the stored events anew on each call, with no cached copy. Values are
 * cleaned before the append, and only for repository bindings; the other setters pass theirs on
 * unchanged.
 */
#include "store/settings.h"

#include <vector>

#include "domain/actor.h"
#include "domain/event.h"
#include "domain/payloads/project_level.h"
#include "store/events.h"
#include "util/log.h"
#include "util/text.h"

namespace calvorine_core::store::events {

namespace {

using util::trimmed_or_none;

}  // namespace

std::string remote_for_binding(std::string_view remote) {
  std::string cleaned = domain::remote_without_credentials(remote);
  // Without "://" the text is returned here, so a "?" or "#" in a plain path or host:path form is
  // kept.
  if (cleaned.find("://") == std::string::npos) return cleaned;
  // A token may ride in the query or fragment as well as in the user information.
  const std::size_t cut = cleaned.find_first_of("?#");
  if (cut != std::string::npos) cleaned.erase(cut);
  return util::trim(cleaned);
}

Result<domain::ProjectConfig> project_config(sqlite::Connection& conn) {
  const std::string left_out =
      "'triggers_published', 'trigger_run_requested', 'trigger_run_request_canceled', 'trigger_run_request_answered'";
  // Replica and id break ties between equal clock values, so the fold order does not depend on the
  // order in which rows were inserted.
  const std::string sql = "SELECT " + std::string(kEventColumns) +
                          "\n         FROM events WHERE task_id = ?1 AND type NOT IN (" + left_out +
                          ")\n         ORDER BY hlc_wall, hlc_counter, replica_id, id";
  auto stmt = CV_TRY(conn.prepare(sql));
  CV_TRY_VOID(stmt.bind(1, domain::kProjectStream));
  std::vector<domain::Event> events;
  while (CV_TRY(stmt.step())) {
    auto event = row_to_event(stmt);
    if (event) {
      events.push_back(std::move(*event));
      continue;
    }
    RowTrouble& trouble = event.error();
    // Only a Json error not flagged as a row error is skipped; anything else ends the read, so a
    // database failure cannot pass for a shorter stream.
    if (trouble.row_error || trouble.error.kind() != StoreError::Kind::Json) return std::unexpected(std::move(trouble.error));
    util::log_line("skipping unreadable event on the project stream: " + trouble.error.display());
  }
  return domain::fold_project(events);
}

Result<void> set_project_setting(sqlite::Connection& conn, std::string_view key,
                                 const std::optional<std::string>& value, std::int64_t time) {
  domain::payload::ProjectSettingChanged changed{std::string(key), value};
  CV_TRY(append_project_event(conn, domain::Actor::user(), changed, time));
  return {};
}

Result<void> set_repo_binding(sqlite::Connection& conn, std::string_view name, const std::optional<std::string>& remote,
                              const std::optional<std::string>& default_branch, std::int64_t time) {
  std::string trimmed_name = util::trim(name);
  if (trimmed_name.empty()) return std::unexpected(StoreError::other("a repo binding needs the repo's name"));
  std::optional<std::string> cleaned_remote;
  if (remote) {
    std::string r = remote_for_binding(*remote);
    // A remote that is blank after cleaning is stored as none, just as if the caller had given
    // none; the event is still appended.
    if (!r.empty()) cleaned_remote = std::move(r);
  }
  domain::payload::RepoBindingSet binding{std::move(trimmed_name), std::move(cleaned_remote),
                                          trimmed_or_none(default_branch)};
  CV_TRY(append_project_event(conn, domain::Actor::user(), binding, time));
  return {};
}

Result<void> set_default_circuit(sqlite::Connection& conn, const std::optional<std::string>& circuit_id,
                                 const std::optional<std::string>& name, std::int64_t time) {
  domain::payload::DefaultCircuitChanged changed{circuit_id, name};
  CV_TRY(append_project_event(conn, domain::Actor::user(), changed, time));
  return {};
}

// Folds the whole stream to answer this one field, so a caller needing more of the configuration
// does better to call project_config once.
Result<std::optional<domain::DefaultCircuitRef>> default_circuit(sqlite::Connection& conn) {
  auto config = CV_TRY(project_config(conn));
  return std::move(config.default_circuit);
}

}  // namespace calvorine_core::store::events
