// The short-lived threads a Review session starts (its impact pass, the Enter after a pasted
// prompt), owned per session so ending the session, or the program, waits for them. Any thread.
#pragma once

#include <functional>
#include <string>

namespace calvorine_lib::review_session {

// Runs `work` on a thread of its own that session `id` owns; false when no thread could be started
// (the work then does not run). Threads that have ended are joined here as new ones start.
bool run_for_session(const std::string& id, std::function<void()> work);
// Waits for every thread session `id` started. Never call it from one of those threads.
void join_session(const std::string& id);
// Waits for every such thread of every session.
void join_all_sessions();

}  // namespace calvorine_lib::review_session
