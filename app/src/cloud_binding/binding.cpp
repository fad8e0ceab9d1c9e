/*
 * Ties a local project to a cloud project and takes the tie apart again. Switching sync on settles
 * which cloud project is meant, then hands over to the shared binding step, which finds or creates
 * the local project, settles its key, writes the binding and only then starts the engine.
 * Switching off and leaving run the other way: the engine stops first, the shared rows go back to
 * the local project, the binding and cursors are cleared, and the ledger numbers its waiting tasks
 * last. Registry and ledger work happens in short separate holds with the network calls between
 * them, so an error can leave earlier steps in place.
 */
#include "cloud_binding/binding.h"

#include <algorithm>
#include <utility>

#include "account/renewal.h"
#include "cloud_binding/lookups.h"
#include "registry/projects.h"
#include "registry/registry_settings.h"
#include "secrets/secret_store.h"
#include "store/events.h"
#include "store/settle_numbers.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/text.h"

namespace calvorine_lib::commands {

namespace reg = store::registry;
namespace members = store::members;
namespace transport = calvorine_core::sync::transport;
namespace events = calvorine_core::store::events;
using Conn = calvorine_core::store::sqlite::Connection;
using calvorine_core::store::Result;

namespace {

// Both columns go in one statement, so no server address stays behind without its cloud project.
constexpr std::string_view kUnbindProject = "UPDATE projects SET cloud_project_id = NULL, cloud_server_url = NULL WHERE id = ?1";
constexpr std::string_view kDropCursors = "DELETE FROM sync_cursors WHERE project_id = ?1";

// A clock reading before the epoch becomes 0, so no negative time reaches a stored row.
std::int64_t binding_now_ms() { return std::max<std::int64_t>(0, calvorine_core::util::now_ms()); }

// Arguments bind in the order given: the first fills ?1, the second ?2. The statement is stepped
// once and any row it yields is ignored, which suits writes but not queries.
template <class... Args>
Result<void> run_binding_statement(Conn& db, std::string_view sql, const Args&... args) {
  auto stmt = CV_TRY(db.prepare(std::string(sql)));
  CV_TRY_VOID(stmt.bind_all(args...));
  CV_TRY_VOID(stmt.step());
  return {};
}

// Only ASCII letters change, so the bytes of a multi-byte character pass through untouched. " ops
// " comes out as "OPS".
std::string upper_trimmed_key(const std::string& wanted) {
  std::string out = calvorine_core::util::trim(wanted);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Success has two forms: a number, or an empty optional when the ledger reports none. Callers must
// test the result first and the optional second.
AccountResult<std::optional<std::int64_t>> highest_task_number(AppState& state, const std::string& project_id) {
  auto top = state.with_ledger(project_id, [](Conn& c) { return events::max_task_number(c); });
  if (!top) return std::unexpected(top.error().display());
  return *top;
}

// A project that stops syncing here (stopped or left) gives its waiting tasks their numbers here.
AccountResult<void> settle_waiting_numbers(AppState& state, const std::string& project_id) {
  // Runs after the unbinding has been written, which is why the error text says that sync is off
  // and reports just the numbers as missing.
  auto settled = state.with_ledger(project_id, [](Conn& c) { return events::settle_pending_numbers(c, binding_now_ms()); });
  if (!settled) return std::unexpected("Sync is off here, but the tasks waiting for their number kept their \"*\": " + settled.error().display());
  return {};
}

// The binding's writes, each a statement of its own. A project bound to another cloud project
// first takes its shared rows back and drops that binding's cursors, so the new engine does not
// start from positions in someone else's history.
Result<void> write_binding(Conn& db, secrets::SecretStore& secrets, const std::string& project_id,
                           const transport::CloudProject& cloud, const StoredAccount& account) {
  // Read before the UPDATE below overwrites it; afterwards the old cloud id, needed to find the
  // rows to take back, would be gone.
  const auto earlier = CV_TRY(reg::get_cloud_binding(db, project_id));
  // Binding again to the same cloud project skips this block, so its cursors survive and sync
  // resumes from where it stood.
  if (earlier && earlier->first != cloud.id) {
    CV_TRY_VOID(reg::adopt_shared_scope(db, earlier->first, project_id));
    CV_TRY_VOID(run_binding_statement(db, kDropCursors, project_id));
  }
  CV_TRY_VOID(run_binding_statement(db, "UPDATE projects SET cloud_project_id = ?2, cloud_server_url = ?3 WHERE id = ?1",
                                    project_id, cloud.id, account.server_url));
  // OR IGNORE leaves an existing settings row as it is, so binding a second time does not fail
  // here.
  CV_TRY_VOID(run_binding_statement(db, "INSERT OR IGNORE INTO local_project_settings (project_id) VALUES (?1)",
                                    project_id));
  CV_TRY_VOID(reg::set_cloud_auth_token(db, secrets, project_id, account.token));
  // The arguments name the scope the rows leave and then the one they enter: here from the local
  // project to the cloud project. Unbinding passes the same two the other way round.
  return reg::adopt_shared_scope(db, project_id, cloud.id);
}

}  // namespace

AccountResult<std::pair<std::string, std::optional<std::string>>> free_key_for(AppState& state,
                                                                                const std::string& wanted) {
  using Answer = std::pair<std::string, std::optional<std::string>>;
  const std::string key = upper_trimmed_key(wanted);
  // The whole search shares one hold of the registry, so the candidates are all checked against
  // the same set of projects. An empty optional inside a successful result means that no candidate
  // was free, which keeps that case apart from a database error.
  auto chosen = state.with_registry([&](store::Registry& r) -> Result<std::optional<Answer>> {
    auto& db = r.connection();
    const auto holder = CV_TRY(reg::project_id_with_key(db, key));
    if (!holder) return std::optional<Answer>(Answer{key, std::nullopt});
    const auto held_by = CV_TRY(reg::get_project(db, *holder));
    // At most nine characters are kept, so a candidate has ten at the most. "OPS" is tried as
    // "OPSA", "OPSB" and so on; a ten-character "ABCDEFGHIJ" keeps "ABCDEFGHI" and has its last
    // letter replaced. For that key the round at 'J' rebuilds the taken key itself and is passed
    // over like any other taken one.
    const std::string prefix = key.substr(0, std::min<std::size_t>(key.size(), 9));
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      const std::string candidate = prefix + letter;
      // The name returned is that of the project holding the wanted key, not of one holding a
      // candidate, so the page can say who has it.
      if (!CV_TRY(reg::project_id_with_key(db, candidate))) return std::optional<Answer>(Answer{candidate, held_by.name});
    }
    return std::optional<Answer>{};
  });
  if (!chosen) return std::unexpected(chosen.error().display());
  if (!*chosen) return std::unexpected("every key like " + key + " is taken on this machine — rename a project first");
  return std::move(**chosen);
}

AccountResult<JoinOutcome> bind_local_project_to_cloud(AppState& state, std::optional<std::string> local_project_id,
                                                       const transport::CloudProject& cloud,
                                                       const StoredAccount& account) {
  // A missing id does not yet mean a new project: one already bound to this cloud project is used
  // again, which keeps a second join from making a duplicate.
  if (!local_project_id) {
    auto joined = already_joined_locally(state, cloud.id);
    if (!joined) return std::unexpected(std::move(joined).error());
    local_project_id = std::move(*joined);
  }
  JoinOutcome out;
  out.cloud_project_id = cloud.id;
  out.shared_key = cloud.key;
  if (!local_project_id) {
    // A new project can start under a substitute key, since nothing refers to its key yet. An
    // existing project goes through adopt_cloud_key_now instead, which leaves the key alone when
    // another project holds it.
    auto key = free_key_for(state, cloud.key);
    if (!key) return std::unexpected(std::move(key).error());
    auto made = state.with_registry([&](store::Registry& r) {
      return reg::create_project(r.connection(), cloud.name, key->first, {}, binding_now_ms());
    });
    if (!made) return std::unexpected(made.error().display());
    // Opening the ledger once makes its database, so the new project is whole before it is bound.
    auto opened = state.with_ledger(made->id, [](Conn&) -> Result<void> { return {}; });
    if (!opened) return std::unexpected(opened.error().display());
    out.project_id = made->id;
    out.project_name = made->name;
    out.key = made->key;
    out.key_conflict = std::move(key->second);
    out.created_project = true;
  } else {
    auto project =
        state.with_registry([&](store::Registry& r) { return reg::get_project(r.connection(), *local_project_id); });
    if (!project) return std::unexpected(project.error().display());
    auto adopted = adopt_cloud_key_now(state, *project, cloud.key);
    if (!adopted) return std::unexpected(std::move(adopted).error());
    out.project_id = adopted->project.id;
    out.project_name = adopted->project.name;
    out.key = adopted->project.key;
    // The project read above still has the old key, because the adoption returns its own copy.
    // With local key "WEB" and cloud key "OPS", a successful adoption gives key "OPS" and
    // previous_key "WEB". If another project holds "OPS", key stays "WEB", previous_key stays
    // empty and key_conflict names that project.
    if (project->key != out.key) out.previous_key = project->key;
    out.key_conflict = std::move(adopted->conflict);
  }

  auto secrets = secrets::default_store();
  if (!secrets) return std::unexpected(secrets.error().display());
  auto written = state.with_registry(
      [&](store::Registry& r) { return write_binding(r.connection(), **secrets, out.project_id, cloud, account); });
  if (!written) return std::unexpected(written.error().display());

  // The engine starts after the binding and token are written, so a failed write returns above
  // without starting one.
  start_project_sync(BoundProject{out.project_id, cloud.id, account.server_url}, account.token);
  // The directory is a courtesy: a refused or failed listing leaves the binding as it is.
  (void)refresh_project_members(state, out.project_id);
  return out;
}

// Fetches the list from the server without holding the registry, then stores it and reads it back
// in one hold. The caller gets the directory's view of the members rather than the raw answer.
AccountResult<std::vector<members::MemberDisplay>> refresh_project_members(AppState& state, std::string project_id) {
  auto listed = authenticated_project<std::vector<transport::ProjectMember>>(
      state, project_id,
      [](const transport::SyncTransport& client, const std::string& cloud) { return client.list_members(cloud); });
  if (!listed) return std::unexpected(std::move(listed).error());
  if (!*listed) return std::vector<members::MemberDisplay>{};
  const auto& call = **listed;
  if (!call.outcome) {
    const auto& e = call.outcome.error();
    // authenticated_project has already tried a renewal by this point, so a 401 that still stands
    // is reported as an expired session.
    if (e.is_status(401)) return std::unexpected(std::string(kSessionExpired));
    if (e.is_status(403)) return std::unexpected(std::string("This account is not a member of that project."));
    return std::unexpected(e.display());
  }
  std::vector<members::DirectoryEntry> entries;
  for (const auto& m : *call.outcome) entries.push_back({m.user_id, m.email, m.name, m.role, m.joined_at});
  // Taken once, so all entries of one listing carry the same time.
  const std::int64_t now = binding_now_ms();
  auto shown = state.with_registry([&](store::Registry& r) -> Result<std::vector<members::MemberDisplay>> {
    CV_TRY_VOID(members::refresh(r.connection(), call.cloud_project_id, entries, now, members::Listing::Complete));
    return members::list(r.connection(), call.cloud_project_id);
  });
  if (!shown) return std::unexpected(shown.error().display());
  return std::move(*shown);
}

// Without a cloud id, a cloud project is created from the local name and key. With one, the id is
// looked up in the account's list, and a project already bound to it may go on even when the list
// lacks it or cannot be fetched. Both ways then seed the task number and end in
// bind_local_project_to_cloud.
AccountResult<JoinOutcome> enable_cloud_sync(AppState& state, std::string project_id,
                                             std::optional<std::string> cloud_project_id) {
  auto account = require_fresh_account(state);
  if (!account) return std::unexpected(std::move(account).error());
  // Each request goes once: the token was renewed just now when it was due.
  const transport::SyncTransport client(account->server_url, account->token, account_wire());
  transport::CloudProject cloud;
  if (!cloud_project_id) {
    auto project = state.with_registry([&](store::Registry& r) { return reg::get_project(r.connection(), project_id); });
    if (!project) return std::unexpected(project.error().display());
    auto top = highest_task_number(state, project_id);
    if (!top) return std::unexpected(std::move(top).error());
    // The highest local task number goes along with the name and key; it may be empty for a
    // project whose ledger reports none.
    auto made = client.create_project(project->name, project->key, *top);
    if (!made) return std::unexpected(made.error().display());
    cloud = std::move(*made);
  } else {
    const std::string& wanted = *cloud_project_id;
    std::optional<transport::CloudProject> listed_one;
    auto listed = client.list_projects();
    if (listed) {
      auto it = std::find_if(listed->begin(), listed->end(), [&](const auto& p) { return p.id == wanted; });
      if (it != listed->end()) listed_one = *it;
    } else {
      auto bound = cloud_project_id_of(state, project_id);
      if (!bound) return std::unexpected(std::move(bound).error());
      // A failed listing is forgiven only when the project is already bound to the wanted id.
      // Bound to "p1" and asked for "p1", it goes on without the list; asked for "p2", it returns
      // the listing error.
      if (!*bound || **bound != wanted) return std::unexpected(listed.error().display());
    }
    if (listed_one) {
      cloud = std::move(*listed_one);
    } else {
      // Reached both when the listing failed and when it succeeded without the wanted id, so the
      // binding is checked here for either case.
      auto bound = already_bound_to(state, project_id, wanted);
      if (!bound) return std::unexpected(std::move(bound).error());
      if (!*bound) return std::unexpected(std::string("That cloud project isn't one this account can see any more."));
      auto project = state.with_registry([&](store::Registry& r) { return reg::get_project(r.connection(), project_id); });
      if (!project) return std::unexpected(project.error().display());
      // The server's record is not at hand, so the local name and key stand in for it. The key
      // adoption then compares the local key with itself and changes nothing, and shared_key
      // reports the local key.
      cloud.id = wanted;
      cloud.name = project->name;
      cloud.key = project->key;
    }
  }
  // A failure to read the number or to seed it does not stop the binding; the seeding failure is
  // logged, and an empty number sends no request.
  if (auto top = highest_task_number(state, project_id); top && *top) {
    if (auto seeded = client.seed_project_number(cloud.id, **top); !seeded) {
      calvorine_core::util::log_line("seed_project_number failed (best-effort): " + seeded.error().display());
    }
  }
  return bind_local_project_to_cloud(state, project_id, cloud, *account);
}

AccountResult<void> disable_cloud_sync(AppState& state, std::string project_id) {
  // Comes before the registry writes, so the engine is told to stop before its binding and cursors
  // are removed.
  stop_project_sync(project_id);
  auto done = state.with_registry([&](store::Registry& r) -> Result<void> {
    auto& db = r.connection();
    // A project without a binding skips the scope change but still runs the two clearing
    // statements, which makes a repeated call harmless.
    const auto binding = CV_TRY(reg::get_cloud_binding(db, project_id));
    if (binding) CV_TRY_VOID(reg::adopt_shared_scope(db, binding->first, project_id));
    CV_TRY_VOID(run_binding_statement(db, kUnbindProject, project_id));
    return run_binding_statement(db, kDropCursors, project_id);
  });
  if (!done) return std::unexpected(done.error().display());
  return settle_waiting_numbers(state, project_id);
}

// The server is asked first and nothing local changes until it agrees, so a refusal leaves the
// binding, the token and the running engine as they were.
AccountResult<void> leave_cloud_project(AppState& state, std::string project_id) {
  auto account = require_fresh_account(state);
  if (!account) return std::unexpected(std::move(account).error());
  auto removed = authenticated_project<void>(
      state, project_id, [&](const transport::SyncTransport& client, const std::string& cloud) {
        return client.remove_member(cloud, account->user_id);
      });
  if (!removed) return std::unexpected(std::move(removed).error());
  if (!*removed) return std::unexpected(std::string(kNotSyncedToCloud));
  const auto& call = **removed;
  // A membership already gone counts as left.
  if (!call.outcome && !call.outcome.error().is_status(404)) {
    // Handled before invite_error, whose sentence for 409 speaks of an address that is already a
    // member and would mislead here.
    if (call.outcome.error().is_status(409)) {
      return std::unexpected(std::string("You're the last owner — hand ownership over before leaving."));
    }
    return std::unexpected(invite_error("leave this project", call.outcome.error()));
  }
  stop_project_sync(project_id);
  auto secrets = secrets::default_store();
  if (!secrets) return std::unexpected(secrets.error().display());
  auto done = state.with_registry([&](store::Registry& r) -> Result<void> {
    auto& db = r.connection();
    // Uses the cloud id the request was made with, so the rows taken back belong to the membership
    // just given up.
    CV_TRY_VOID(reg::adopt_shared_scope(db, call.cloud_project_id, project_id));
    // An empty token removes the credential-store entry and clears the column earlier versions wrote.
    CV_TRY_VOID(reg::set_cloud_auth_token(db, **secrets, project_id, ""));
    CV_TRY_VOID(run_binding_statement(db, kUnbindProject, project_id));
    return run_binding_statement(db, kDropCursors, project_id);
  });
  if (!done) return std::unexpected(done.error().display());
  return settle_waiting_numbers(state, project_id);
}

}  // namespace calvorine_lib::commands
