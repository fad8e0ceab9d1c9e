/*
 * Fills three service slots with closures over the session registry, and ends a session once its
 * agent has exited. Each closure looks up the entry of the calling scope when it is called and
 * holds none between calls. The overload for the application fills the slots first and then sets
 * the exit hook.
 */
#include "review_session/services.h"

#include "lib/jobs.h"
#include "tool_server/review_sessions.h"
#include "tool_server/tool_state.h"
#include "review_session/hook.h"
#include "review_session/sessions.h"
#include "util/log.h"

namespace calvorine_lib::review_session {

void install_review_services(const std::shared_ptr<mcp::McpState>& state) {
  // `auto` takes a copy here, so the state's services stay unchanged until set_services puts the
  // whole set back.
  auto services = state->services();
  // The registry, not the state: the services live inside the state.
  std::shared_ptr<mcp::review::ReviewSessions> sessions = mcp::review::sessions_of(state);
  services.review_changes =
      [sessions](const mcp::TaskScope& scope) -> std::optional<calvorine_machine::mcp::review::ReviewerChanges> {
    auto entry = mcp::review::bound(*sessions, scope);
    if (!entry) return std::nullopt;
    return entry->binding->changes();
  };
  services.review_binding =
      [sessions](const mcp::TaskScope& scope) -> std::shared_ptr<const calvorine_machine::mcp::review::ReviewBinding> {
    auto entry = mcp::review::bound(*sessions, scope);
    if (!entry) return nullptr;
    // The shared pointer lets the caller go on reading the binding even if the session ends
    // meanwhile.
    return entry->binding;
  };
  services.review_hook = [sessions](const mcp::TaskScope& scope, const std::string& event, const std::string& tool,
                                const calvorine_core::json::Value& post) {
    return mcp::review::hook(*sessions, scope, event, tool, post);
  };
  state->set_services(std::move(services));
}

void install_review_services(App& app) {
  auto& state = app.state();
  install_review_services(state.mcp());
  state.review_sessions().set_exit_hook([&app](const std::string& id, const std::string& reason, std::uint64_t) {
    // Ending kills the terminal this notice comes from, so it runs elsewhere.
    const bool queued = app.jobs().submit([&app, id, reason] { (void)end(app, app.state(), id, reason); });
    // The entry is still registered then, so a later stop or the closing of the application can
    // end the session.
    if (!queued) calvorine_core::util::warn("could not end the Review Session " + id + ": no worker");
  });
}

}  // namespace calvorine_lib::review_session
