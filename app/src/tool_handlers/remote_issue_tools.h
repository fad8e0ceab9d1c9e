// The agents' remote-issue tools: `get_remote_issue` reads one issue of the project's tracker in
// full, `list_remote_issues` lists its open ones, and `remote_search_text` words the tracker search
// `search_tasks` appends. Any tool-server request thread; the tracker is asked while the call waits.
#pragma once

#include <expected>
#include <string>

#include "json/value.h"
#include "tool_server/tool_state.h"
#include "tracker/service.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::mcp::tools {

using calvorine_machine::mcp::StoreError;

// `app` is none before the application has handed the tool server its handle.
std::expected<std::string, StoreError> get_remote_issue(App* app, const std::string& project_id,
                                                        const calvorine_core::json::Value& arguments);
std::expected<std::string, StoreError> list_remote_issues(App* app, const std::string& project_id,
                                                          const calvorine_core::json::Value& arguments);
// The outcome of the tracker search: not searched (none), failed, or the hits.
std::string remote_search_text(
    const std::expected<std::optional<calvorine_lib::tracker::service::RemoteSearch>, StoreError>& outcome);

}  // namespace calvorine_lib::mcp::tools
