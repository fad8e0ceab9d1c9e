/*
 * Builds the snapshot that a page polls for one Review Session. The verdict, overlay and impact
 * come from the registry entry, the cost and answers from the conversation's transcript.
 * review_session_status looks the entry up once and then reads the transcript; answers_of turns
 * its assistant messages into answers, with prose_of dropping the tool lines and iso_millis giving
 * the time that places a message among the reader's turns. This code keeps nothing between calls,
 * so each poll works the answers out afresh.
 */
#include "review_session/status.h"

#include <charconv>

#include "case_tools/impact_section.h"
#include "harness/harness.h"
#include "json/record.h"
#include "tool_server/tool_state.h"
#include "session_store/transcript_archive.h"
#include "session_store/usage.h"
#include "store/paths.h"
#include "registry/registry.h"
#include "util/text.h"

namespace calvorine_core::json {

namespace rs = calvorine_lib::review_session;

template <>
constexpr auto record<rs::ReviewAnswer> =
    record_def("ReviewAnswer", field("id", &rs::ReviewAnswer::id), field("text", &rs::ReviewAnswer::text),
               field("at", &rs::ReviewAnswer::at), field("context", &rs::ReviewAnswer::context));
template <>
constexpr auto record<rs::ReviewSessionStatus> = record_def(
    "ReviewSessionStatus", field("costUsd", &rs::ReviewSessionStatus::cost_usd),
    field("answers", &rs::ReviewSessionStatus::answers), field("verdict", &rs::ReviewSessionStatus::verdict),
    field("overlay", &rs::ReviewSessionStatus::overlay), field("impactReady", &rs::ReviewSessionStatus::impact_ready),
    field("impact", &rs::ReviewSessionStatus::impact));

}  // namespace calvorine_core::json

namespace calvorine_lib::review_session {

CALVORINE_JSON_RECORD_IMPL(ReviewAnswer)
CALVORINE_JSON_RECORD_IMPL(ReviewSessionStatus)

namespace transcripts = calvorine_machine::store::transcripts;

namespace session_store = calvorine_machine::session_store;
namespace usage = calvorine_machine::session_store::usage;
using calvorine_core::util::trim;

namespace {

// Empty fields are kept: "a--b" split at '-' gives "a", "" and "b", and an empty text gives one
// empty field, so the result is never empty.
std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(sep, start);
    out.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

std::optional<std::int64_t> number(const std::string& s) {
  std::int64_t v = 0;
  const auto* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, v);
  // from_chars stops at the first character it can't use, so ptr must have reached the end: "12a"
  // is refused, as is a value too big for 64 bits.
  if (ec != std::errc() || ptr != end || s.empty()) return std::nullopt;
  return v;
}

// The first three fields as numbers; none when there are fewer or one is not a number.
std::optional<std::array<std::int64_t, 3>> three(std::string_view text, char sep) {
  const auto fields = split(text, sep);
  if (fields.size() < 3) return std::nullopt;
  std::array<std::int64_t, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    auto n = number(fields[i]);
    if (!n) return std::nullopt;
    out[i] = *n;
  }
  return out;
}

// Days from 1970-01-01 in the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // Years are counted from March, which puts the leap day last: January and February belong to the
  // year before. For 1970-01-01 that gives y 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 *
  // 146097 + 135080 - 719468 is 0.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::string prose_of(const std::string& text) {
  std::string out;
  bool first = true;
  for (auto line : split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The match is made on the trimmed line but the line itself is kept, so indentation inside the
    // prose survives. The lines "Hi", "[tool: Read]" and "Bye" become "Hi" and "Bye".
    const auto t = trim(line);
    if (t == "[tool result]" || (t.starts_with("[tool: ") && t.ends_with("]"))) continue;
    if (!first) out += "\n";
    out += line;
    first = false;
  }
  return trim(out);
}

std::optional<std::int64_t> iso_millis(const std::string& text) {
  std::string t = trim(text);
  if (!t.ends_with("Z")) return std::nullopt;
  t.pop_back();
  const auto at_t = t.find('T');
  if (at_t == std::string::npos) return std::nullopt;
  const auto date = three(std::string_view(t).substr(0, at_t), '-');
  if (!date) return std::nullopt;
  const std::string clock_text = t.substr(at_t + 1);
  const auto dot = clock_text.find('.');
  const auto clock = three(std::string_view(clock_text).substr(0, dot), ':');
  if (!clock) return std::nullopt;
  // Padded and cut to exactly three digits so that it reads as milliseconds: ".5" becomes 500 and
  // ".123456" becomes 123.
  std::string fraction = dot == std::string::npos ? "0" : clock_text.substr(dot + 1);
  while (fraction.size() < 3) fraction += '0';
  fraction.resize(3);
  // number() accepts a minus sign, so the digits are checked first; "-5", padded to "-50", would
  // otherwise count backwards.
  if (!std::all_of(fraction.begin(), fraction.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  const auto millis = number(fraction);
  if (!millis) return std::nullopt;
  const auto days = days_from_civil((*date)[0], (*date)[1], (*date)[2]);
  return days * 86'400'000 + (*clock)[0] * 3'600'000 + (*clock)[1] * 60'000 + (*clock)[2] * 1000 + *millis;
}

std::vector<ReviewAnswer> answers_of(const std::vector<transcripts::TranscriptMessage>& messages,
                                     const std::vector<mcp::review::ReviewTurn>& turns) {
  std::vector<ReviewAnswer> out;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& m = messages[i];
    if (m.role != "assistant") continue;
    auto prose = prose_of(m.text);
    if (prose.empty()) continue;
    ReviewAnswer a;
    if (m.timestamp) a.at = iso_millis(*m.timestamp);
    if (!turns.empty()) {
      if (!a.at) {
        a.context = turns.back().context;
      } else {
        // Takes the last turn in the list that isn't later than the answer, relying on the turns
        // being in time order. With turns at 100 and 200, an answer at 150 gets the first and one
        // at 250 the second; one at 50 predates both and falls back to the first.
        const mcp::review::ReviewTurn* chosen = &turns.front();
        for (const auto& turn : turns) {
          if (turn.at <= *a.at) chosen = &turn;
        }
        a.context = chosen->context;
      }
    }
    // The index counts every message, skipped ones included, so the fallback id stays the same as
    // later messages are appended.
    a.id = m.uuid ? *m.uuid : "line-" + std::to_string(i);
    a.text = std::move(prose);
    out.push_back(std::move(a));
  }
  return out;
}

Result<ReviewSessionStatus> review_session_status(commands::AppState& state, const std::string& id) {
  auto entry = mcp::review::sessions_of(state.mcp())->get(id);
  if (!entry || !entry->binding) return std::unexpected(StoreError::other(std::string(kEnded)));
  ReviewSessionStatus status;
  status.verdict = entry->verdict;
  status.overlay = entry->overlay;
  // Never waits: the page asks again, while the agent's own read waits on the slot.
  if (const auto& slot = entry->binding->impact; slot && slot->is_filled()) {
    status.impact_ready = true;
    status.impact = calvorine_machine::mcp::review::impact_section(slot->now());
  }
  // Without a conversation there is no transcript to read; the verdict, overlay and impact already
  // gathered are returned with zero cost and no answers.
  if (entry->conversation.empty()) return status;
  auto root = store::registry::data_dir();
  if (!root) return std::unexpected(std::move(root).error());
  const calvorine_core::store::paths::DataDir dir(*root);
  const auto& harness = calvorine_machine::harness::driver(entry->harness);
  const auto& project = entry->binding->project;
  const auto provider = usage::Provider::of(std::string_view(calvorine_machine::harness::to_string(entry->harness)));
  const auto counted = session_store::transcripts::transcript_usage(harness, dir, project, entry->conversation);
  for (const auto& [model, tokens] : transcripts::session_usage(dir, project, entry->conversation, counted)) {
    status.cost_usd += usage::cost_usd(model, tokens, provider);
  }
  const auto messages =
      session_store::transcripts::slice(harness, dir, project, entry->conversation, std::nullopt, std::nullopt);
  status.answers = answers_of(messages, entry->turns);
  return status;
}

}  // namespace calvorine_lib::review_session
