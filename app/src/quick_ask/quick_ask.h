// Quick questions about what a reader selected in the code map: one headless turn of the
// project's agent program per question, without the application's tools, continued under the same
// ask id while the program still knows the conversation. Any thread; `THREADS` (ask id → session
// id) is guarded by its own mutex, held only for a lookup or a store, never around the program.
#pragma once

#include <optional>
#include <string>

#include "state/common.h"

namespace calvorine_lib {
class App;
}
namespace calvorine_lib::commands {
class AppState;
}

namespace calvorine_lib::quick_ask {

// Starts the question's turn and returns; the answer reaches every window as "quick-ask://output",
// "quick-ask://status", "quick-ask://reply" and "quick-ask://done", each carrying "askId".
commands::CmdResult<void> quick_ask(App& app, commands::AppState& state, std::string project_id, std::string repo,
                                    std::string ask_id, std::string about, std::string context, std::string question);
// Stops the ask's running turn, if any, and forgets its conversation; never fails.
void quick_ask_forget(const std::string& ask_id);
std::string quick_ask_prompt(const std::string& repo, const std::string& about, const std::string& context,
                             const std::string& question, bool first);

// The session id recorded for the ask (empty until the program reports one); none when the ask is
// not recorded.
std::optional<std::string> recorded_session(const std::string& ask_id);

// The bindings: the state comes from the application handle.
commands::CmdResult<void> quick_ask_command(App& app, std::string project_id, std::string repo, std::string ask_id,
                                            std::string about, std::string context, std::string question);
commands::CmdResult<void> quick_ask_forget_command(App& app, std::string ask_id);

}  // namespace calvorine_lib::quick_ask
