/*
 * Gives an agent program its identity and tool-server token, launches it, and later takes both
 * down. The Running value that spawn returns is the link between the two halves: finish uses its
 * key for the session manager, its token for the tool server and its session id to find the
 * transcript. Problems after the kill are only printed, because finish has no result to return.
 */
#include "free_agent/side_session.h"

#include <iostream>

#include "agent/session/harness_driver.h"
#include "domain/event.h"
#include "desktop_host/host.h"
#include "session_store/transcript_archive.h"
#include "store/paths.h"
#include "registry/registry.h"
#include "registry/registry_settings.h"
#include "data_dir/transcripts.h"

namespace calvorine_lib::free_agent::side {

namespace session = calvorine_machine::agent::session;
namespace transcripts = calvorine_machine::store::transcripts;
namespace session_store = calvorine_machine::session_store;

calvorine_core::store::Result<Running> spawn(App& app, commands::AppState& state, session::SessionManager& manager,
                                             const Launch& launch) {
  // Filled by position: the first new id becomes the token, the second the session id.
  Running running{launch.key, calvorine_core::domain::Event::new_id(), calvorine_core::domain::Event::new_id(),
                  launch.harness->id()};
  auto mcp = state.mcp();
  // Registered before the launch, since the program receives this token at start and may call the
  // tool server at once.
  mcp->register_token(running.token,
                      calvorine_machine::mcp::TaskScope{launch.project_id, launch.scope_key, std::nullopt, launch.kind});
  session::SessionLaunch l;
  l.run = launch.run;
  l.mcp_url = mcp->url();
  l.mcp_token = running.token;
  l.model = launch.model;
  l.effort = launch.effort;
  l.key = launch.key;
  l.harness = &session::driver_for(launch.harness->id());
  l.session_id = running.session_id;
  l.cwd = launch.cwd;
  l.add_dirs = launch.add_dirs;
  l.read_only_dirs = launch.read_only_dirs;
  l.prompt = launch.prompt;
  auto spawned = manager.spawn(host::of(app), std::move(l));
  if (!spawned) {
    mcp->revoke_token(running.token);
    return std::unexpected(std::move(spawned).error());
  }
  return running;
}

void finish(commands::AppState& state, session::SessionManager& manager, const std::string& project_id,
            const std::string& area, const Running& running) {
  // An entry ended before its program was recorded holds nothing yet; its start finishes it.
  if (running.key.empty()) return;
  state.mcp()->revoke_token(running.token);
  manager.kill(running.key);
  manager.forget(running.key, std::nullopt);
  auto root = store::registry::data_dir();
  // Without a data directory there is nowhere to archive or record, but the token and the program
  // are already dealt with.
  if (!root) return;
  const calvorine_core::store::paths::DataDir dir(*root);
  const auto& h = calvorine_machine::harness::driver(running.harness);
  auto keep = state.with_registry(
      [](store::Registry& reg) { return store::registry::get_app_setting(reg.connection(), "store_transcripts"); });
  // A failed read, an unset setting and any value other than exactly "true" all skip the archive.
  if (keep && *keep == std::optional<std::string>("true")) {
    auto archived = session_store::transcripts::archive(h, dir, project_id, running.session_id);
    if (!archived) {
      std::cerr << "[" << area << "] transcript archive warning (" << running.key << "): " << archived.error().display()
                << "\n";
    }
  }
  // Runs whether or not the transcript was archived, and also after an archive failure.
  auto recorded = transcripts::record_usage(
      dir, project_id, running.session_id,
      session_store::transcripts::transcript_usage(h, dir, project_id, running.session_id));
  if (!recorded) {
    std::cerr << "[" << area << "] usage record warning (" << running.key << "): " << recorded.error().display() << "\n";
  }
}

}  // namespace calvorine_lib::free_agent::side
