/*
 * Serves the account's notification inbox from its side store, adding to each row what the local
 * registry knows. The listing paths open a fresh connection, fetch rows, then pass them through
 * decorate, which reads the registry and builds the notices in the same order. Marking as read and
 * syncing also talk to the cloud service through a transport built from the signed-in account, and
 * neither contacts it when nobody is signed in. Store errors are turned into plain text on the way
 * out, so callers see only strings.
 */
#include "inbox/notifications.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <utility>

#include "state/common.h"
#include "json/record.h"
#include "account/account.h"
#include "sync/notifications.h"
#include "registry/projects.h"


namespace calvorine_lib::commands {

void write_json(std::string& out, const InboxNotice& notice) {
  using calvorine_core::json::write_json;
  // The notification's own keys inline: its object without the closing brace, then ours.
  write_json(out, notice.notification);
  // Relies on the notification's object having at least one key, because the comma written next
  // would be invalid after an empty object. The brace goes back once at the end, so {"x":1} grows
  // into {"x":1,"actor":...}.
  out.pop_back();
  out += ",\"actor\":";
  write_json(out, notice.actor);
  out += ",\"localProjectId\":";
  write_json(out, notice.local_project_id);
  out += ",\"taskLabel\":";
  write_json(out, notice.task_label);
  out += '}';
}


namespace {

// Once an error has passed through here only its display text is left, so any decision that
// depends on the kind of error must be made before. The void case has its own branch because there
// is no value to move out.
template <class T>
InboxResult<T> as_text(calvorine_core::store::Result<T>&& r) {
  if (!r) return std::unexpected(r.error().display());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(r).value();
  }
}

InboxResult<sqlite::Connection> open_store() {
  auto dir = core_data_dir();
  if (!dir) return std::unexpected(dir.error().display());
  return as_text(notifications_store::open_in(*dir));
}

// An absent limit takes the fallback; a given one is forced into range instead of being refused.
// With a most of 500, both 0 and -5 become 1 and 900 becomes 500.
std::int64_t clamp_limit(std::optional<std::int64_t> limit, std::int64_t fallback, std::int64_t most) {
  if (!limit) return fallback;
  return std::clamp<std::int64_t>(*limit, 1, most);
}

struct InboxProject {
  std::string local_id;
  std::string key;
};

}  // namespace

// Builds two lookups first, cloud project id to local project and (cloud project, actor) to
// member, then fills the notices without going back to the registry. Each lookup is its own hold
// of the state, so the registry may change between them. A failed project list or member lookup
// fails the whole batch.
InboxResult<std::vector<InboxNotice>> decorate(AppState& state, const std::vector<Notification>& notifications) {
  if (notifications.empty()) return std::vector<InboxNotice>{};
  using calvorine_core::store::Result;
  auto bound = state.with_registry([](store::Registry& reg) -> Result<std::map<std::string, InboxProject>> {
    std::map<std::string, InboxProject> out;
    for (const auto& p : CV_TRY(store::registry::list_projects(reg))) {
      auto binding = store::registry::get_cloud_binding(reg, p.id);
      // One unreadable binding only leaves that project out.
      if (!binding || !*binding) continue;
      // emplace keeps an existing entry, so if two local projects are bound to the same cloud
      // project, the one listed first wins.
      out.emplace((*binding)->first, InboxProject{p.id, p.key});
    }
    return out;
  });
  if (!bound) return std::unexpected(bound.error().display());
  using MemberKey = std::pair<std::string, std::string>;
  auto members = state.with_registry([&](store::Registry& reg) -> Result<std::map<MemberKey, store::members::MemberDisplay>> {
    std::map<MemberKey, store::members::MemberDisplay> out;
    for (const auto& n : notifications) {
      MemberKey key{n.project_id, n.actor_user_id};
      // Ten notifications from one actor in one project cost a single resolve; the same actor in a
      // second project is resolved again, since the project is part of the key.
      if (out.contains(key)) continue;
      out.emplace(std::move(key), CV_TRY(store::members::resolve(reg, n.project_id, n.actor_user_id)));
    }
    return out;
  });
  if (!members) return std::unexpected(members.error().display());
  std::vector<InboxNotice> out;
  out.reserve(notifications.size());
  for (const auto& n : notifications) {
    InboxNotice notice{n, {}, std::nullopt, std::nullopt};
    const auto m = members->find({n.project_id, n.actor_user_id});
    notice.actor = m != members->end() ? m->second : store::members::unresolved(n.actor_user_id);
    // A cloud project with no local binding leaves both fields empty. A bound one without a task
    // number still gets its local id, but no label.
    if (const auto p = bound->find(n.project_id); p != bound->end()) {
      notice.local_project_id = p->second.local_id;
      if (n.task_number) notice.task_label = p->second.key + "-" + std::to_string(*n.task_number);
    }
    out.push_back(std::move(notice));
  }
  return out;
}

InboxResult<std::vector<InboxNotice>> list_notifications(AppState& state, std::optional<std::int64_t> limit) {
  auto db = open_store();
  if (!db) return std::unexpected(std::move(db).error());
  auto rows = as_text(notifications_store::list(*db, clamp_limit(limit, 50, 500)));
  if (!rows) return std::unexpected(std::move(rows).error());
  return decorate(state, *rows);
}

InboxResult<std::vector<InboxNotice>> take_unsurfaced_notifications(AppState& state, std::optional<std::int64_t> limit) {
  auto db = open_store();
  if (!db) return std::unexpected(std::move(db).error());
  auto rows = as_text(notifications_store::unsurfaced(*db, clamp_limit(limit, 3, 20)));
  if (!rows) return std::unexpected(std::move(rows).error());
  auto decorated = decorate(state, *rows);
  if (!decorated) return decorated;
  std::vector<std::string> ids;
  ids.reserve(rows->size());
  for (const auto& n : *rows) ids.push_back(n.id);
  // A failure here is returned in place of the batch, so the caller never receives notices whose
  // marking reported an error.
  auto marked = as_text(notifications_store::mark_surfaced(*db, ids, now_millis()));
  if (!marked) return std::unexpected(std::move(marked).error());
  return decorated;
}

InboxResult<std::int64_t> unread_notification_count(AppState&) {
  auto db = open_store();
  if (!db) return std::unexpected(std::move(db).error());
  return as_text(notifications_store::unread_count(*db));
}

InboxResult<void> mark_notifications_read(AppState& state, const std::vector<std::string>& ids) {
  std::vector<std::string> changed;
  {
    // The connection lives only inside this block, so it is closed before the account is read and
    // the network call blocks.
    auto db = open_store();
    if (!db) return std::unexpected(std::move(db).error());
    auto marked = as_text(notifications_store::mark_read(*db, ids, now_millis()));
    if (!marked) return std::unexpected(std::move(marked).error());
    changed = std::move(*marked);
  }
  if (changed.empty()) return {};
  auto account = read_account(state);
  if (!account) return std::unexpected(std::move(account).error());
  // Being signed out counts as success, because the local marks are already stored by now.
  if (!*account) return {};
  const calvorine_core::sync::transport::SyncTransport client((*account)->server_url, (*account)->token,
                                                              account_wire());
  // Whatever the service answers, the reads stay flagged until a notification sync confirms them.
  (void)client.mark_notifications_read(changed);
  return {};
}

InboxResult<bool> sync_notifications(AppState& state) {
  auto account = read_account(state);
  if (!account) return std::unexpected(std::move(account).error());
  if (!*account) return false;
  const calvorine_core::sync::transport::SyncTransport client((*account)->server_url, (*account)->token,
                                                              account_wire());
  // The opener hands back the store's own error type instead of using open_store, whose errors are
  // already text; the status check below needs the structured error.
  auto summary = calvorine_core::sync::notifications::sync_once(
      client, []() -> calvorine_core::store::Result<sqlite::Connection> {
        auto dir = core_data_dir();
        if (!dir) return std::unexpected(std::move(dir).error());
        return notifications_store::open_in(*dir);
      });
  if (summary) return summary->changed > 0;
  if (const auto* t = summary.error().transport(); t != nullptr && t->is_status(404)) return false;
  return std::unexpected(summary.error().display());
}

}  // namespace calvorine_lib::commands
