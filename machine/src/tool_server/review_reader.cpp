/*
 * Answers the reader tools of a Review Session by name and lets the session draw its Overlay. call
 * passes the binding, and where needed the entry's context or probes, to the matching handler;
 * get_slice_transcript is the handler written here. It goes from a Slice to its task, from the
 * task to a session id, and from there to the archived transcript. draw_overlay is not reached
 * through call: it finds the session from the scope's token, then stores the parsed Overlay and
 * announces it.
 */
#include "tool_server/review_reader.h"

#include <array>

#include "case_tools/reviewer_tools.h"
#include "domain/payloads/sessions_runs.h"
#include "harness/harness.h"
#include "session_store/transcript_archive.h"
#include "data_dir/data_paths.h"
#include "store/events.h"
#include "tool_server/tool_state.h"
#include "util/text.h"

namespace calvorine_machine::mcp::review {

namespace json = calvorine_core::json;
namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;

namespace {

// Must name the same tools as the chain in `call`: a name listed here alone would pass
// is_reader_tool and then get none. The array's size has to match too, since a spare slot would be
// an empty name that is_reader_tool accepts.
constexpr std::array<std::string_view, 11> kReaderTools = {
    "get_review_context", "get_scope_diff", "get_slice",    "get_slice_transcript", "check_evidence", "add_evidence",
    "record_tour",        "verify_probe",   "get_findings", "check_answer",         "get_fix_report"};

constexpr std::size_t kTranscriptDefault = 40;
constexpr std::size_t kTranscriptMost = 200;
constexpr std::size_t kMessageCap = 4000;

std::string task_label(const calvorine_core::domain::Task& task) {
  return "task #" + std::to_string(task.number) + " \"" + task.title + "\"";
}

// An unusable value is not an error. A missing, negative or non-integer max_messages gives 40,
// while a usable number is pulled into 1 to 200: 0 becomes 1 and 500 becomes 200.
std::size_t lines_wanted(const json::Value& arguments) {
  const json::Value* v = arguments.is_object() ? arguments.find("max_messages") : nullptr;
  std::optional<std::uint64_t> n;
  if (v != nullptr && v->kind() == json::Kind::U64) n = v->as_u64();
  if (v != nullptr && v->kind() == json::Kind::I64 && v->as_i64() >= 0) n = static_cast<std::uint64_t>(v->as_i64());
  if (!n) return kTranscriptDefault;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*n, 1, kTranscriptMost));
}

// The cap counts bytes, not characters, and the ellipsis comes on top of it.
std::string capped(std::string text) {
  if (text.size() <= kMessageCap) return text;
  // text[at] exists because the text is longer than the cap. Stepping back over UTF-8 continuation
  // bytes keeps a character from being split: if a three-byte one starts at byte 3999, `at` goes
  // from 4000 to 3999 and the whole character is dropped.
  std::size_t at = kMessageCap;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  text.resize(at);
  return text + " \u2026";
}

}  // namespace

bool is_reader_tool(std::string_view name) {
  return std::find(kReaderTools.begin(), kReaderTools.end(), name) != kReaderTools.end();
}

// None means "not a reader tool", so the caller can try other tools; a handler's refusal comes
// back inside the optional.
std::optional<Refusable<std::string>> call(ToolHost& host, const TaskScope& scope, const ReviewBinding& binding,
                                           const ReviewEntry& entry, std::string_view name,
                                           const json::Value& arguments) {
  if (name == "get_review_context") return get_review_context(host, scope, binding, entry.context);
  if (name == "get_scope_diff") return get_scope_diff(binding, entry.context, arguments);
  if (name == "get_slice") return get_slice(host, scope, binding, arguments);
  if (name == "get_slice_transcript") return get_slice_transcript(host, scope, binding, arguments);
  if (name == "check_evidence") return check_evidence(host, scope, binding, arguments);
  if (name == "add_evidence") return add_evidence(host, scope, binding, arguments);
  if (name == "record_tour") return record_tour(host, scope, binding, arguments);
  if (name == "verify_probe") return verify_probe(host, scope, binding, entry.probes, arguments);
  if (name == "get_findings") return get_findings(host, scope, binding.changes(), arguments);
  if (name == "check_answer") return check_answer(host, scope, binding.changes(), arguments);
  if (name == "get_fix_report") return get_fix_report(host, scope, binding.changes());
  return std::nullopt;
}

Refusable<std::string> get_slice_transcript(ToolHost& host, const TaskScope& scope, const ReviewBinding& binding,
                                            const json::Value& arguments) {
  const auto task = CV_TRY(case_task(host, scope, binding, arguments));
  const std::size_t wanted = lines_wanted(arguments);
  auto conn = CV_TRY(host.open_ledger(scope.project_id));
  const auto stream = CV_TRY(events::list_events(conn, task.id));
  std::string session;
  // The id on the task wins. Otherwise the events are walked from the newest back, and the first
  // SessionStarted with a non-empty id is taken, so a restarted task shows its latest session.
  if (task.session && !task.session->session_id.empty()) session = task.session->session_id;
  for (auto e = stream.rbegin(); session.empty() && e != stream.rend(); ++e) {
    if (const auto* started = e->payload.get_if<payload::SessionStarted>(); started && !started->session_id.empty()) {
      session = started->session_id;
    }
  }
  const std::string label = task_label(task);
  // Having no session, like having no transcript below, is answered as plain text rather than an
  // error, so the agent can read why and go on.
  if (session.empty()) return label + " never had an Agent Session here, so there is no transcript to read.";
  // The program is looked up from the events for this very session, because the archive needs it
  // to find the transcript.
  const auto& program = calvorine_machine::harness::for_session(stream, session);
  auto root = calvorine_machine::store::paths::core_data_dir();
  std::vector<calvorine_machine::store::transcripts::TranscriptMessage> messages;
  std::size_t total = 0;
  // The session id reaches a file name only through the archive's own check of it.
  if (root) std::tie(messages, total) = calvorine_machine::session_store::transcripts::tail(program, *root, scope.project_id, session, wanted);
  // Also reached when the data folder could not be found, as `messages` is then never filled.
  if (messages.empty()) {
    return label + "'s transcript is not on this machine (it ran elsewhere, or transcripts are not kept here).";
  }
  std::string out = "The last " + std::to_string(messages.size()) + " of " + std::to_string(total) + " lines of " +
                    label + "'s session:\n";
  for (const auto& m : messages) {
    std::string text = calvorine_core::util::trim(m.text);
    if (text.empty()) continue;
    out += "\n--- " + m.role + " ---\n" + capped(std::move(text)) + "\n";
  }
  return out;
}

Refusable<std::string> draw_overlay(McpState& state, ReviewSessions& sessions, const TaskScope& scope,
                                    const json::Value& arguments) {
  // The prefix check must come first: the id below is whatever follows the prefix.
  if (scope.kind != SessionKind::Review || !scope.task_id.starts_with(kTokenPrefix)) {
    return std::unexpected(StoreError::other("only a Review Session draws on the Code Map"));
  }
  const auto id = std::optional<std::string>(scope.task_id.substr(kTokenPrefix.size()));
  auto entry = sessions.get(*id);
  if (!entry || !entry->binding) return std::unexpected(StoreError::other(std::string(kSessionEnded)));
  auto overlay = CV_TRY(parse_overlay(*entry->binding, arguments));
  // The answer is made before the Overlay is moved into the registry; afterwards `overlay` no
  // longer holds its contents.
  std::string answer = overlay_answer(overlay);
  sessions.set_overlay(*id, std::move(overlay));
  // Sent after the store, so a window that reads the session on this event finds the new Overlay.
  state.emit("review-session://changed", json::Value::object({{"id", json::Value(*id)}}));
  return answer;
}

}  // namespace calvorine_machine::mcp::review
