/*
 * Delivers a prompt to a task's running terminal session and writes the matching events to the
 * project's ledger. The text is cleaned, wrapped as one paste and sent, and a carriage return
 * follows after a delay, either from a detached thread or while the caller waits. Recording a
 * continued session uses the waiting form, then builds the list of events and appends them under
 * one ledger hold, which also reads the task back.
 */
#include "session/typing.h"

#include <chrono>
#include <future>
#include <iostream>
#include <system_error>
#include <thread>

#include "agent/session/session_manager.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "harness/harness.h"
#include "replica/replica.h"
#include "session/task_reads.h"
#include "session_store/transcript_archive.h"
#include "store/events.h"
#include "store/events_tasks.h"

namespace calvorine_machine::session {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using Conn = calvorine_core::store::sqlite::Connection;

namespace {

constexpr std::chrono::milliseconds kEnterDelay{300};

// Writes the carriage return that submits a paste, once the program has taken the paste in.
Result<void> press_enter(const circuit::runner::ReplicaHandle& replica, const std::string& task_id) {
  // The wait comes before the lookup, so if the replica has lost its sessions in the meantime, the
  // pointer is null and the call ends in an error.
  std::this_thread::sleep_for(kEnterDelay);
  auto* sessions = replica ? replica->sessions() : nullptr;
  if (sessions == nullptr) return std::unexpected(StoreError::other("no running session for " + task_id));
  return sessions->send_input(task_id, "\r");
}

void log_enter_failure(const std::string& task_id, const StoreError& error) {
  std::cerr << "[session] could not submit the prompt to " << task_id << "'s session: " << error.display() << "\n";
}

}  // namespace

std::string paste_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Carriage returns go too, so "a\r\nb" becomes "a\nb", and a pasted ESC "[201~" is left as the
    // plain text "[201~". The unsigned value matters: where char is signed, UTF-8 bytes from 0x80
    // up would compare below 0x20 and be dropped.
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) continue;
    out += ch;
  }
  return out;
}

std::string bracketed_paste(std::string_view text) { return "\x1b[200~" + paste_safe(text) + "\x1b[201~"; }

Result<void> submit_prompt(const circuit::runner::ReplicaHandle& replica, SessionHost& host, const std::string& task_id,
                           std::string_view prompt) {
  auto sent = host.task_sessions().send_input(task_id, bracketed_paste(prompt));
  if (!sent) return sent;
  try {
    // The captures are copies because the detached thread can outlive this call and the caller's
    // references. The caller may already have its success by then, so a failed Enter can only be
    // logged.
    std::thread([replica, task_id] {
      auto entered = press_enter(replica, task_id);
      if (!entered) log_enter_failure(task_id, entered.error());
    }).detach();
  } catch (const std::system_error&) {
    // No thread for the delay: press Enter now rather than leave the paste unsent.
    auto entered = host.task_sessions().send_input(task_id, "\r");
    if (!entered) return entered;
  }
  return {};
}

Result<void> submit_prompt_confirmed(const circuit::runner::ReplicaHandle& replica, SessionHost& host,
                                     const std::string& task_id, std::string_view prompt) {
  auto sent = host.task_sessions().send_input(task_id, bracketed_paste(prompt));
  if (!sent) return sent;
  auto entered = press_enter(replica, task_id);
  if (!entered) log_enter_failure(task_id, entered.error());
  return entered;
}

std::vector<std::pair<Actor, EventPayload>> resume_writes(
    const std::string& task_id, const std::optional<std::pair<std::string, std::optional<std::string>>>& resumed,
    const std::optional<EventPayload>& user_event, const std::optional<TaskState>& move_to,
    const std::optional<std::string>& read_comment) {
  // At most four events come out, in a fixed order. With a session, a state and a comment but no
  // user event, the list is SessionResumed, StateChanged, ReadReceipt, the longest that
  // type_into_session can produce.
  std::vector<std::pair<Actor, EventPayload>> out;
  if (resumed) out.emplace_back(Actor::system(), payload::SessionResumed{resumed->first, resumed->second});
  if (user_event) out.emplace_back(Actor::user(), *user_event);
  if (move_to) out.emplace_back(Actor::system(), payload::StateChanged{*move_to, std::nullopt});
  if (read_comment) out.emplace_back(Actor::agent(task_id), payload::ReadReceipt{{*read_comment}, false});
  return out;
}

Result<calvorine_core::domain::Task> append_all(SessionHost& host, const std::string& project_id,
                                                const std::string& task_id,
                                                const std::vector<std::pair<Actor, EventPayload>>& writes) {
  // One time is read for the whole batch before the ledger is asked for, so its events share a
  // stamp however long the hold takes to get.
  const auto now = wall_millis();
  return replica::with_ledger<calvorine_core::domain::Task>(host, project_id, [&](Conn& c) -> Result<calvorine_core::domain::Task> {
    // An empty list skips the loop and just reads the task.
    for (const auto& [actor, p] : writes) {
      auto appended = events::append_event(c, task_id, actor, p, now);
      if (!appended) return std::unexpected(std::move(appended).error());
    }
    return events::get_task(c, task_id);
  });
}

Result<calvorine_core::domain::Task> type_into_session(const circuit::runner::ReplicaHandle& replica, SessionHost& host,
                                                       const std::string& project_id, const std::string& task_id,
                                                       const std::string& session_id, std::string_view prompt,
                                                       const std::optional<TaskState>& move_to,
                                                       const std::optional<std::string>& read_comment) {
  // Typing comes first, so a failed paste or Enter returns before anything is recorded. An error
  // from append_all comes after the prompt was typed, so repeating the whole call would type it
  // again.
  auto typed = submit_prompt_confirmed(replica, host, task_id, prompt);
  if (!typed) return std::unexpected(std::move(typed).error());
  const auto& harness = calvorine_machine::harness::driver(host.session_harness_id(task_id));
  auto cursor = calvorine_machine::session_store::transcripts::live_cursor(harness, session_id);
  const auto writes = resume_writes(task_id, std::pair{session_id, cursor}, std::nullopt, move_to, read_comment);
  return append_all(host, project_id, task_id, writes);
}

}  // namespace calvorine_machine::session
