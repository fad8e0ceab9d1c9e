// The sync engine's reports turned into events to every window ("task://updated",
// "members://updated", "project-config://updated", "sync://forbidden"), and after a refused token a
// background renewal that tells the windows ("sync://unauthorized") only when renewal is impossible,
// once per refusal.
// Also the renewal hook the account's sign-in installs. Any thread; the hook is guarded by its own mutex.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/app.h"
#include "sync/host.h"

namespace calvorine_lib::sync_host {

// How one renewal of the account's access token after a 401 went.
struct Renewal {
  enum class Kind {
    Renewed,     // a new token is stored
    Skipped,     // another renewal ran moments ago
    Failed,      // a passing failure (the network): try again later
    Impossible,  // nobody signed in, no refresh token, or the service refused it
  };
  Kind kind = Kind::Failed;
  std::string error;  // Failed: why
};

// An installed renewal announces the account to the windows itself when it changed (a refused
// renewal drops the refresh token) before it answers Impossible, and marks the periodic refresh as
// owed before it answers Failed.
using Renewer = std::function<Renewal(App&)>;
// Replaces the renewal (the account's sign-in installs its own); answers the one replaced. With
// none installed, `renew_account_token` renews through the session commands' renewer and reads a
// missing refresh token as impossible.
Renewer install_renewer(Renewer renewer);
Renewal renew_account_token(App& app);

class DesktopObserver final : public calvorine_core::sync::host::SyncObserver {
 public:
  // Without an application every report does nothing. `renewed` runs after a renewal stored a new
  // token, so the running engines take it; `impossible` after a renewal found it cannot renew, so
  // the engine stops asking for one and its status stops promising one.
  DesktopObserver(App* app, std::function<void()> renewed, std::function<void()> impossible = {})
      : app_(app), renewed_(std::move(renewed)), impossible_(std::move(impossible)) {}

  void tasks_updated(const std::string& project_id, const std::vector<std::string>& task_ids) override;
  void members_updated(const std::string& project_id) override;
  void project_config_updated(const std::string& project_id) override;
  // A renewal on a job; "sync://unauthorized" when it is impossible, once per refusal however
  // often the renewal is asked again (`renewal_due`) before the next.
  void unauthorized(const std::string& project_id, const std::string& server_url) override;
  void renewal_due(const std::string& project_id, const std::string& server_url) override;
  void forbidden(const std::string& project_id, const std::string& server_url,
                 const std::optional<std::string>& account_email) override;

 private:
  // Whether the windows heard of the latest refusal; shared with the renewals' jobs.
  struct Refusal {
    std::mutex mu;  // guards told
    bool told = false;
  };
  void renew(const std::string& project_id, const std::string& server_url);

  App* app_;
  std::function<void()> renewed_;
  std::function<void()> impossible_;
  std::shared_ptr<Refusal> refusal_ = std::make_shared<Refusal>();
};

}  // namespace calvorine_lib::sync_host
