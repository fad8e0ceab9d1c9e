/*
 * Turns Codex's rate-limit reports into a Quota, whichever of three JSON envelopes they arrive in,
 * and interprets the output of its login check. A report reaches read_rate_limits from a live line
 * through read_quota, or from session files on disk through quota_at_rest, which tries the newest
 * file first and reads it from the last line back. quota_probe describes another way: the
 * arguments to start Codex with, the JSON-RPC lines to feed it and the tests that recognise its
 * answer. No state is kept between calls, and fields that are missing or of an unexpected kind are
 * passed over.
 */
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include "discovery/discovery.h"
#include "harness/codex/codex.h"
#include "json/codec.h"
#include "json/write.h"
#include "util/text.h"

namespace calvorine_machine::harness::codex {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;
using quota::Quota;
using quota::QuotaSource;
using quota::QuotaWindow;

namespace {

// Reports spell the same field in snake_case or camelCase; a wins when both are present, even if
// its value then proves unusable.
const json::Value* member(const json::Value& v, std::string_view a, std::string_view b) {
  if (const json::Value* m = v.find(a)) return m;
  return v.find(b);
}

const json::Value* at_path(const json::Value& v, std::initializer_list<std::string_view> keys) {
  const json::Value* cur = &v;
  for (auto k : keys) {
    cur = cur->find(k);
    if (cur == nullptr) return nullptr;
  }
  return cur;
}

std::optional<double> number(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  switch (v->kind()) {
    case json::Kind::U64: return static_cast<double>(v->as_u64());
    case json::Kind::I64: return static_cast<double>(v->as_i64());
    case json::Kind::F64: return v->as_f64();
    default: return std::nullopt;
  }
}

// Integers only: a value held as F64 gives nothing even when it is integral, and a U64 above
// INT64_MAX is refused rather than wrapped to a negative.
std::optional<std::int64_t> whole(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->kind() == json::Kind::I64) return v->as_i64();
  if (v->kind() == json::Kind::U64 && v->as_u64() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(v->as_u64());
  }
  return std::nullopt;
}

bool is_true(const json::Value* v) { return v != nullptr && v->kind() == json::Kind::Bool && v->as_bool(); }

// A plain decimal: no exponent, no fraction part when whole.
std::string plain_decimal(double v) {
  char buf[64];
  // With no precision given, to_chars writes the shortest digits that read back as the same
  // double: 40.0 gives "40" and 12.5 gives "12.5". Something like 1e100 needs over 64 characters,
  // so it takes the to_string path.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(v);
  return std::string(buf, end);
}

std::optional<std::string> credit_note(const json::Value& credits) {
  if (is_true(credits.find("unlimited"))) return "Credits are unlimited on this account.";
  if (!is_true(member(credits, "has_credits", "hasCredits"))) return std::nullopt;
  std::optional<double> balance;
  const json::Value* b = credits.find("balance");
  if (auto n = number(b)) {
    balance = n;
  } else if (b != nullptr && b->is_string()) {
    const std::string t = calvorine_core::util::trim(b->as_string());
    double parsed = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), parsed);
    // The whole trimmed text must parse: "12.50" is taken as 12.5, while "12 USD" stops early and
    // leaves the balance unknown, which gives the sentence without a figure.
    if (!t.empty() && ec == std::errc() && end == t.data() + t.size()) balance = parsed;
  }
  if (!balance) return "Credits are available past the limit.";
  return "Credits available past the limit: " + plain_decimal(*balance) + ".";
}


Clock::time_point mtime_of(const fs::path& p) {
  struct stat st {};
  // A failed stat yields the epoch, so the newest-first sort in quota_at_rest_in puts such a file
  // towards the back.
  if (::stat(p.c_str(), &st) != 0) return Clock::time_point{};
  return Clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

std::int64_t ms_since_epoch(Clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

}  // namespace

// Tries the envelopes in order: payload.rate_limits, a bare rate_limits, then result.rateLimits. A
// window without a numeric used percentage is dropped, and with no window left there is no Quota
// at all, even if credits were reported.
std::optional<Quota> read_rate_limits(const json::Value& value, std::int64_t observed_ms, QuotaSource source) {
  const json::Value* r = at_path(value, {"payload", "rate_limits"});
  if (r == nullptr) r = value.find("rate_limits");
  if (r == nullptr) r = at_path(value, {"result", "rateLimits"});
  if (r == nullptr) return std::nullopt;
  Quota q;
  for (std::string_view key : {"primary", "secondary"}) {
    const json::Value* w = r->find(key);
    if (w == nullptr) continue;
    const auto share = number(member(*w, "used_percent", "usedPercent"));
    if (!share) continue;
    QuotaWindow window;
    window.id = std::string(key);
    window.label = quota::window_label(key, whole(member(*w, "window_minutes", "windowDurationMins")));
    window.used_percent = quota::clamp_percent(*share);
    // The reset time is scaled by 1000 to milliseconds, so 1700000000 becomes 1700000000000. The
    // upper bound keeps that product within int64; a value outside the range leaves the window
    // without a reset time.
    if (auto reset = whole(member(*w, "resets_at", "resetsAt")); reset && *reset > 0 && *reset <= INT64_MAX / 1000) {
      window.resets_at = *reset * 1000;
    }
    q.windows.push_back(std::move(window));
  }
  if (q.windows.empty()) return std::nullopt;
  q.observed_at = observed_ms;
  q.source = source;
  if (const json::Value* plan = member(*r, "plan_type", "planType"); plan != nullptr && plan->is_string()) {
    std::string t = calvorine_core::util::trim(plan->as_string());
    if (!t.empty()) q.plan = std::move(t);
  }
  std::vector<std::string> notes;
  if (const json::Value* credits = r->find("credits")) {
    if (auto n = credit_note(*credits)) notes.push_back(std::move(*n));
  }
  // This count sits beside rateLimits under result, so it is looked up from value and not from r.
  if (const json::Value* count = at_path(value, {"result", "rateLimitResetCredits", "availableCount"});
      count != nullptr && count->kind() == json::Kind::U64 && count->as_u64() > 0) {
    const std::uint64_t n = count->as_u64();
    notes.push_back(n == 1 ? std::string("1 free limit reset available in Codex.")
                           : std::to_string(n) + " free limit resets available in Codex.");
  }
  if (!notes.empty()) {
    std::string note = notes[0];
    for (std::size_t i = 1; i < notes.size(); ++i) note += " " + notes[i];
    q.note = std::move(note);
  }
  return q;
}

// Scans from the end so that the latest report in the file wins. The observation time is the
// file's modification time, not a timestamp taken from the line.
std::optional<Quota> last_rate_limits(const fs::path& file, Clock::time_point modified) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  const std::string text = buf.str();
  const std::int64_t observed = ms_since_epoch(modified);
  std::size_t end = text.size();
  while (true) {
    // end is the exclusive end of the current line, so the search starts one before it. For
    // "a\nb\n" the passes see an empty line, "b", then "a". When end is 0, end - 1 would wrap
    // round and search the whole text again, looping forever on a text that starts with a newline.
    const std::size_t nl = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
    const std::size_t start = nl == std::string::npos ? 0 : nl + 1;
    const std::string line = calvorine_core::util::trim(std::string_view(text).substr(start, end - start));
    if (!line.empty()) {
      if (auto v = json::from_text<json::Value>(line)) {
        if (auto q = read_rate_limits(*v, observed, QuotaSource::AtRest)) return q;
      }
    }
    if (nl == std::string::npos) break;
    end = nl;
  }
  return std::nullopt;
}

std::optional<Quota> quota_at_rest_in(const fs::path& sessions, std::int64_t now_ms, std::chrono::seconds max_age) {
  const Clock::time_point reference{std::chrono::milliseconds(std::max<std::int64_t>(now_ms, 0))};
  // A clock reading less than max_age after the epoch would put the cutoff before 1970, so it
  // gives no answer.
  if (reference.time_since_epoch() < max_age) return std::nullopt;
  const Clock::time_point cutoff = reference - max_age;
  std::vector<std::pair<fs::path, Clock::time_point>> files;
  for (auto& p : walk_dated(sessions, 4, cutoff, {})) {
    // Each time is read once, before sorting, so the comparison stays consistent even if a session
    // is writing to its file meanwhile.
    const auto t = mtime_of(p);
    files.emplace_back(std::move(p), t);
  }
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  // last_rate_limits loads a whole file into memory, so this bounds the work when many recent
  // sessions hold no report.
  if (files.size() > 20) files.resize(20);
  for (const auto& [path, time] : files) {
    if (auto q = last_rate_limits(path, time)) return q;
  }
  return std::nullopt;
}

std::optional<Quota> CodexHarness::read_quota(const json::Value& line, std::int64_t now_ms) const {
  return read_rate_limits(line, now_ms, QuotaSource::Stream);
}

std::optional<Quota> CodexHarness::quota_at_rest(std::int64_t now_ms) const {
  const auto home = discovery::codex_home();
  if (!home) return std::nullopt;
  return quota_at_rest_in(*home / "sessions", now_ms, kAtRestAge);
}

std::optional<quota::QuotaProbe> CodexHarness::quota_probe() const {
  quota::QuotaProbe probe;
  probe.args = {"app-server"};
  probe.stdin_text =
      "{\"id\":\"calvorine-init\",\"jsonrpc\":\"2.0\",\"method\":\"initialize\",\"params\":{\"clientInfo\":"
      "{\"name\":\"calvorine\",\"version\":\"0.1.0\"}}}\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"initialized\"}\n"
      "{\"id\":\"calvorine-quota\",\"jsonrpc\":\"2.0\",\"method\":\"account/rateLimits/read\"}\n";
  probe.cost = "Free \u2014 reads your plan's usage without running a model.";
  // The reply to initialize carries a different id and does not end the wait. A line with an error
  // member does, whichever request it answers.
  probe.done = [](const json::Value& line) {
    const json::Value* id = line.find("id");
    return (id != nullptr && id->is_string() && id->as_string() == "calvorine-quota") || line.find("error") != nullptr;
  };
  probe.refused = [](const json::Value& line) {
    const json::Value* error = line.find("error");
    const json::Value* message = error != nullptr ? error->find("message") : nullptr;
    return message != nullptr && message->is_string() && message->as_string().find("unknown variant") != std::string::npos;
  };
  probe.refusal =
      "This Codex is too old to report its plan usage on request. Update it (`codex update`) and check again.";
  return probe;
}

Credentials CodexHarness::read_auth_status(const AuthProbe& probe) const {
  const std::string text = calvorine_core::util::ascii_lower(std::string(probe.stdout_text) + " " +
                                                             std::string(probe.stderr_text));
  // The negative phrases must be tested first, since "not logged in" also contains "logged in".
  // They count whether or not the command succeeded.
  if (text.find("not logged in") != std::string::npos || text.find("not signed in") != std::string::npos) {
    return Credentials{false,
                       "Not signed in. Signing in opens your browser; an OPENAI_API_KEY in your shell works too.",
                       std::nullopt};
  }
  if (probe.success && (text.find("logged in") != std::string::npos || text.find("signed in") != std::string::npos)) {
    return Credentials{true, probe.summary(), std::nullopt};
  }
  const std::string summary = probe.summary();
  // An empty first field means undecided, as opposed to signed in or signed out; the text then
  // carries whatever the command said.
  return Credentials{std::nullopt,
                     summary.empty()
                         ? std::string("`codex login status` said nothing \u2014 this Codex may be too old to report it.")
                         : "Couldn't read `codex login status`: " + summary,
                     std::nullopt};
}

}  // namespace calvorine_machine::harness::codex
