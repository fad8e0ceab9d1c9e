/*
 * Finds the last thing an assistant said in a task, by walking its sessions and their messages
 * backwards until one leaves text. Session ids come from the task's events, and each transcript
 * tail is read through the driver those events give for that session. Tool marks and blank lines
 * are dropped before a message is judged, so one made only of them does not end the search. The
 * waiting variant first polls for the end of the turn and then does the same search.
 */
#include "handover/closing_words.h"

#include <algorithm>
#include <thread>

#include "state/common.h"
#include "domain/payloads/sessions_runs.h"
#include "handover/ledger_ops.h"
#include "harness/harness.h"
#include "mcp/hooks.h"
#include "session_store/transcript_archive.h"
#include "store/paths.h"
#include "util/text.h"

namespace calvorine_lib::handover {

namespace payload = calvorine_core::domain::payload;
namespace harness = calvorine_machine::harness;
using calvorine_core::domain::Event;
using calvorine_machine::store::transcripts::TranscriptMessage;

namespace {

// How far back each transcript is read, and how long closing words may be.
constexpr std::size_t kTailLines = 200;
// Counted in bytes, not characters; the truncation mark is added on top of it.
constexpr std::size_t kClosingWordsBytes = 600;

// The views point into the caller's text, which must outlive them. Empty text gives one empty
// line, and a final newline gives an empty last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (true) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

bool is_tool_mark(std::string_view line) {
  const std::string t = calvorine_core::util::trim(line);
  // The whole trimmed line must be the mark: "[tool: x]" counts, "[tool: x] done" is ordinary
  // text.
  if (t == "[tool result]") return true;
  return t.size() >= 7 && t.starts_with("[tool: ") && t.ends_with("]");
}

// The messages of the last lines of the session's transcript (its archive, else the live file),
// oldest first, read through the driver that ran it.
std::vector<TranscriptMessage> tail(const harness::Harness& driver, const std::string& project_id,
                                    const std::string& session_id) {
  namespace transcripts = calvorine_machine::store::transcripts;
  namespace session_store = calvorine_machine::session_store;
  if (auto root = calvorine_lib::commands::core_data_dir()) {
    return session_store::transcripts::tail(driver, calvorine_core::store::paths::DataDir(*root), project_id,
                                            session_id, kTailLines)
        .first;
  }
  // Without a data folder the live file is read directly. A driver that has no path for it gives
  // an empty list, and the caller moves on to an earlier session.
  const auto path = driver.live_transcript_path(session_id);
  if (!path) return {};
  return session_store::transcripts::tail_jsonl(driver, transcripts::session_transcript_text(path, {}), kTailLines).first;
}

}  // namespace

std::vector<std::string> session_ids_in_order(const std::vector<Event>& events) {
  std::vector<std::string> out;
  auto add = [&](const std::string& id) {
    // An id seen before keeps its first place: started A, started B, resumed A gives A, B.
    if (!id.empty() && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  };
  for (const auto& e : events) {
    if (const auto* s = e.payload.get_if<payload::SessionStarted>()) add(s->session_id);
    if (const auto* a = e.payload.get_if<payload::SessionIdAssigned>()) add(a->session_id);
    if (const auto* r = e.payload.get_if<payload::SessionResumed>()) add(r->session_id);
  }
  return out;
}

std::string readable(std::string_view text) {
  std::string kept;
  bool first = true;
  for (const auto line : lines_of(text)) {
    if (is_tool_mark(line)) continue;
    if (!first) kept += '\n';
    kept.append(line);
    first = false;
  }
  // A message of nothing but tool marks comes out empty.
  return calvorine_core::util::trim(kept);
}

std::string cut_text(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // `text[end]` is in range because the text is longer than the limit. With limit 5 and "abcd"
  // followed by a three-byte character, byte 5 is a continuation byte, so the cut moves back to 4
  // and keeps "abcd".
  std::size_t end = limit;
  // Back to the start of the character the limit falls in.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "\u2026 [truncated]";
}

std::optional<std::string> closing_words(AppState& state, const std::string& project_id, const std::string& task_id) {
  const std::vector<Event> events = closing_words_events(state, project_id, task_id);
  const auto sessions = session_ids_in_order(events);
  for (auto s = sessions.rbegin(); s != sessions.rend(); ++s) {
    // The driver is looked up for each session, since one task's sessions may have been run by
    // different programs.
    const auto messages = tail(harness::for_session(events, *s), project_id, *s);
    for (auto m = messages.rbegin(); m != messages.rend(); ++m) {
      if (m->role != "assistant") continue;
      const std::string text = readable(m->text);  // the lines below are views into it
      std::string words;
      for (const auto line : lines_of(text)) {
        std::string_view kept = line;
        while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\t' || kept.back() == '\r')) kept.remove_suffix(1);
        if (kept.empty()) continue;
        if (!words.empty()) words += '\n';
        words.append(kept);
      }
      // Only a message that left some text ends the search; otherwise the next older one is tried,
      // then the next older session.
      if (!words.empty()) return cut_text(words, kClosingWordsBytes);
    }
  }
  return std::nullopt;
}

std::optional<std::string> closing_words_after_turn(AppState& state, const std::string& project_id,
                                                    const std::string& task_id, std::chrono::milliseconds bound) {
  namespace hooks = calvorine_machine::mcp::hooks;
  // A steady clock keeps a change of the system time from stretching or shortening the wait.
  const auto until = std::chrono::steady_clock::now() + bound;
  // The turn's end takes the signal (its Stop), as does a new prompt; a program that is gone
  // writes nothing more.
  while (hooks::finish_signalled(task_id) && std::chrono::steady_clock::now() < until) {
    auto& sessions = state.task_sessions();
    // Neither running nor on standby means nobody is left to clear the signal, so waiting on would
    // only use up the bound.
    if (!sessions.is_running(task_id) && !sessions.is_on_standby(task_id)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Reached on a timeout too, with whatever the transcript holds by then.
  return closing_words(state, project_id, task_id);
}

}  // namespace calvorine_lib::handover
