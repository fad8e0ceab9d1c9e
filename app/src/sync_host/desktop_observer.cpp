/*
 * Plain reports become window events on the calling thread, while token reports go through renew,
 * which submits a job. The job asks renew_account_token, which runs the installed renewer or else
 * default_renewal, and the outcome decides between the renewed callback, a log line, and the
 * impossible callback with its event. The job copies the callbacks and shares the refusal flag, so
 * it does not need the observer to stay alive.
 */
#include "sync_host/desktop_observer.h"

#include <mutex>
#include <utility>

#include "json/value.h"
#include "secrets/secret_store.h"
#include "session_commands/cloud.h"
#include "lib/jobs.h"
#include "util/log.h"

namespace calvorine_lib::sync_host {

namespace json = calvorine_core::json;

namespace {

std::mutex g_sync_renewer_mu;  // guards g_sync_renewer
Renewer g_sync_renewer;

json::Value project_only(const std::string& project_id) {
  json::Object o;
  o.emplace_back("projectId", json::Value(project_id));
  return json::Value::object(std::move(o));
}

// Impossible is answered only when the store was read and holds no refresh token or an empty one.
// A store that cannot be opened or read falls through to the refresh attempt, so a passing store
// error is not taken for being signed out.
Renewal default_renewal() {
  auto store = secrets::default_store();
  if (store) {
    auto refresh = (*store)->get(secrets::kService, session_commands::kRefreshTokenAccount);
    if (refresh && (!*refresh || (*refresh)->empty())) return {Renewal::Kind::Impossible, {}};
  }
  if (session_commands::refresh_access_token()) return {Renewal::Kind::Renewed, {}};
  return {Renewal::Kind::Failed, "the access token was not renewed"};
}

}  // namespace

Renewer install_renewer(Renewer renewer) {
  std::lock_guard lock(g_sync_renewer_mu);
  // The swap leaves the previous renewer in the by-value parameter, which is then returned.
  // Installing an empty one brings default_renewal back.
  std::swap(g_sync_renewer, renewer);
  return renewer;
}

Renewal renew_account_token(App& app) {
  Renewer renew;
  {
    std::lock_guard lock(g_sync_renewer_mu);
    // Copied under the lock but run after it, so a slow renewal does not hold up install_renewer
    // or other renewals.
    renew = g_sync_renewer;
  }
  return renew ? renew(app) : default_renewal();
}

void DesktopObserver::tasks_updated(const std::string& project_id, const std::vector<std::string>& task_ids) {
  if (app_ == nullptr) return;
  for (const auto& id : task_ids) {
    json::Object o;
    o.emplace_back("projectId", json::Value(project_id));
    o.emplace_back("taskId", json::Value(id));
    app_->shell().emit_all("task://updated", json::Value::object(std::move(o)));
  }
}

void DesktopObserver::members_updated(const std::string& project_id) {
  if (app_ != nullptr) app_->shell().emit_all("members://updated", project_only(project_id));
}

void DesktopObserver::project_config_updated(const std::string& project_id) {
  if (app_ != nullptr) app_->shell().emit_all("project-config://updated", project_only(project_id));
}

void DesktopObserver::unauthorized(const std::string& project_id, const std::string& server_url) {
  {
    std::lock_guard lock(refusal_->mu);
    // Only a new refusal reopens the announcement: one unauthorized followed by two renewal_due
    // calls, all ending Impossible, gives a single event.
    refusal_->told = false;
  }
  renew(project_id, server_url);
}

void DesktopObserver::renewal_due(const std::string& project_id, const std::string& server_url) {
  renew(project_id, server_url);
}

void DesktopObserver::renew(const std::string& project_id, const std::string& server_url) {
  if (app_ == nullptr) return;
  App* app = app_;
  // The renewal may wait on the network; the engine's loop must not.
  const bool queued = app->jobs().submit([app, project_id, server_url, renewed = renewed_, impossible = impossible_,
                                          refusal = refusal_] {
    const Renewal r = renew_account_token(*app);
    switch (r.kind) {
      case Renewal::Kind::Renewed:
        if (renewed) renewed();
        return;
      case Renewal::Kind::Skipped: return;
      case Renewal::Kind::Failed:
        // The installed renewal marks the account's periodic refresh as owed, so it tries again.
        calvorine_core::util::log_line("refreshing after a 401 failed, will keep trying: " + r.error);
        return;
      case Renewal::Kind::Impossible: break;
    }
    // Runs before the told check, which may return early, so the engine hears of every impossible
    // renewal even when the windows do not.
    if (impossible) impossible();
    {
      // The page asks the person to sign in once per refusal, not at every renewal asked again.
      std::lock_guard lock(refusal->mu);
      // Tested and set under one lock, so two jobs finishing together still emit once. The lock is
      // released before the event goes out.
      if (refusal->told) return;
      refusal->told = true;
    }
    json::Object o;
    o.emplace_back("projectId", json::Value(project_id));
    o.emplace_back("serverUrl", json::Value(server_url));
    app->shell().emit_all("sync://unauthorized", json::Value::object(std::move(o)));
  });
  if (!queued) calvorine_core::util::log_line("refreshing after a 401 failed, will keep trying: no worker");
}

void DesktopObserver::forbidden(const std::string& project_id, const std::string& server_url,
                                const std::optional<std::string>& account_email) {
  if (app_ == nullptr) return;
  json::Object o;
  o.emplace_back("projectId", json::Value(project_id));
  o.emplace_back("serverUrl", json::Value(server_url));
  // The key is sent even when no email is known, holding a default-built value.
  o.emplace_back("accountEmail", account_email ? json::Value(*account_email) : json::Value());
  app_->shell().emit_all("sync://forbidden", json::Value::object(std::move(o)));
}

}  // namespace calvorine_lib::sync_host
