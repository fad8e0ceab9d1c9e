// What claude reports about its plan's limits (stream lines and the probe's answer) and its
// sign-in state.
#include <cmath>
#include <cstdint>
#include <limits>

#include "harness/claude.h"
#include "harness/lookups.h"
#include "json/source.h"
#include "json/write.h"
#include "util/text.h"

namespace calvorine_machine::harness::claude {

namespace json = calvorine_core::json;
using quota::Quota;
using quota::QuotaSource;
using quota::QuotaWindow;

namespace {


// A JSON number may be held in any of three kinds, depending on sign and fraction. Strings,
// booleans and null give none, which makes the callers skip that window instead of showing it as
// 0.
std::optional<double> number(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  switch (v->kind()) {
    case json::Kind::U64: return static_cast<double>(v->as_u64());
    case json::Kind::I64: return static_cast<double>(v->as_i64());
    case json::Kind::F64: return v->as_f64();
    default: return std::nullopt;
  }
}

bool is_true(const json::Value* v) { return v != nullptr && v->kind() == json::Kind::Bool && v->as_bool(); }

// Whole seconds above 0 (the parser keeps fractions as doubles and negatives as signed).
std::optional<std::int64_t> positive_seconds_ms(const json::Value* v) {
  if (v == nullptr || v->kind() != json::Kind::U64) return std::nullopt;
  const std::uint64_t s = v->as_u64();
  // The upper bound keeps the multiplication below from overflowing: the largest second count let
  // through is 9223372036854775, which times 1000 still fits a signed 64-bit value.
  if (s == 0 || s > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1000)) return std::nullopt;
  return static_cast<std::int64_t>(s) * 1000;
}

// Reads exactly n decimal digits from position at, with no sign or blank allowed. The length is
// tested first, so callers may ask past the end; out is left untouched on failure.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// Days from 1970-01-01 to a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March, which puts the leap day at the very end of a year. 1970-01-01 thus
  // becomes year 1969, month index 10: era 4, year of era 369, day of year 306, day of era 135080,
  // and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted to round down: January of year 0
  // becomes year -1, which must fall in era -1 with year of era 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days before a month, by index from March: March is 0 and gives 2 / 5 = 0, April is 1 and gives
  // 155 / 5 = 31. The -3 wraps in unsigned arithmetic and comes out right again after the
  // addition.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

// Checks the fixed-width part, then reads the fraction and zone from position 19 on.
// "2024-05-01T12:30:00.25+02:00" is day 19844, 45000 seconds into the local day, less 7200 for the
// zone: 1714559400 seconds, so 1714559400250 ms.
std::optional<std::int64_t> rfc3339_ms(std::string_view s) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The order of the tests matters: the length of 20, the shortest full form ending in "Z", is
  // established before any character is indexed directly.
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, hour) ||
      s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  if (day > kDays[month - 1] + (month == 2 && leap(year) ? 1 : 0)) return std::nullopt;
  // Second 60 is let through for leap seconds and runs into the next minute: 23:59:60 gives the
  // same value as 00:00:00 of the following day.
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::size_t i = 19;
  std::int64_t millis = 0;
  if (s[i] == '.') {
    ++i;
    const std::size_t start = i;
    int scale = 100;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // The scale goes 100, 10, 1 and then 0, so digits past the third are consumed but add
      // nothing: ".1239" is 123 ms, cut and not rounded.
      millis += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  // A time without a zone is refused, since it names no definite moment; the test also guards the
  // read of the next character.
  if (i >= s.size()) return std::nullopt;
  std::int64_t offset_min = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh = 0, om = 0;
    // The colon's position is tested by hand before it is indexed; digits checks its own bounds.
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
        om > 59) {
      return std::nullopt;
    }
    // Minutes ahead of UTC, taken off the local time later: "+02:00" gives 120 and "-05:30" gives
    // -330.
    offset_min = (s[i] == '-' ? -1 : 1) * (oh * 60 + om);
    i += 6;
  } else {
    return std::nullopt;
  }
  // Anything left after the zone makes the whole text unreadable.
  if (i != s.size()) return std::nullopt;
  const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  const std::int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset_min * 60;
  return secs * 1000 + millis;
}

std::optional<Quota> rate_limit_event(const json::Value& line, std::int64_t now_ms) {
  const json::Value* info = line.find("rate_limit_info");
  const json::Value* windows = info != nullptr ? info->find("unifiedWindows") : nullptr;
  if (windows == nullptr || !windows->is_object()) return std::nullopt;
  Quota q;
  for (const auto& [key, value] : windows->as_object()) {
    const auto used = number(value.find("utilization"));
    if (!used) continue;
    // The stream event gives utilization as a fraction, so 0.42 becomes 42 percent, and the reset
    // time as whole seconds. A reset time that cannot be read leaves the window in place without
    // one.
    q.windows.push_back(QuotaWindow{key, quota::window_label(key, std::nullopt), quota::clamp_percent(*used * 100.0),
                                    positive_seconds_ms(value.find("resetsAt"))});
  }
  // An event without one usable window is no reading at all, not an empty one.
  if (q.windows.empty()) return std::nullopt;
  q.observed_at = now_ms;
  q.source = QuotaSource::Stream;
  // info cannot be null here, because windows was found inside it.
  if (is_true(info->find("isUsingOverage"))) q.note = "Past the plan's limit \u2014 further requests bill as overage.";
  return q;
}

std::optional<Quota> usage_response(const json::Value& line, std::int64_t now_ms) {
  const json::Value* outer = line.find("response");
  const std::string* subtype = string_at(outer, "subtype");
  if (subtype == nullptr || *subtype != "success") return std::nullopt;
  // The answer is nested twice: the outer "response" has the subtype, the inner one the data.
  // Having found a subtype proves that outer is not null.
  const json::Value* inner = outer->find("response");
  const json::Value* limits = inner != nullptr ? inner->find("rate_limits") : nullptr;
  if (limits == nullptr || !limits->is_object()) return std::nullopt;
  // Reset times are date-time texts in this answer, unlike the seconds of the stream event; an
  // unreadable one leaves the window without a reset time.
  auto reset_of = [](const json::Value& w) -> std::optional<std::int64_t> {
    const std::string* at = string_at(&w, "resets_at");
    return at != nullptr ? rfc3339_ms(*at) : std::nullopt;
  };
  Quota q;
  for (const auto& [key, value] : limits->as_object()) {
    // Not a window of the plan; it is read further down for the note.
    if (key == "extra_usage") continue;
    const auto used = number(value.find("utilization"));
    if (!used) continue;
    // Utilization is already a percentage here, so it is not multiplied by 100 as in
    // rate_limit_event.
    q.windows.push_back(QuotaWindow{key, quota::window_label(key, std::nullopt), quota::clamp_percent(*used),
                                    reset_of(value)});
  }
  if (const json::Value* scoped = limits->find("model_scoped"); scoped != nullptr && scoped->is_array()) {
    for (const auto& entry : scoped->as_array()) {
      const std::string* name = string_at(&entry, "display_name");
      const auto used = number(entry.find("utilization"));
      if (name == nullptr || !used) continue;
      // The prefix keeps a model's key apart from the plan's own windows: the display name "Big"
      // gives the key "model_scoped:Big" and the label "Weekly Big limit".
      q.windows.push_back(QuotaWindow{"model_scoped:" + *name, "Weekly " + *name + " limit",
                                      quota::clamp_percent(*used), reset_of(entry)});
    }
  }
  // Extra usage alone does not make a reading; without a window the note below is never reached.
  if (q.windows.empty()) return std::nullopt;
  q.observed_at = now_ms;
  q.source = QuotaSource::Stream;
  if (const json::Value* extra = limits->find("extra_usage"); extra != nullptr && is_true(extra->find("is_enabled"))) {
    if (const auto used = number(extra->find("utilization"))) {
      // Clamped before rounding, so llround gets a bounded number; halves round up, 37.5 to 38.
      const long long pct = std::llround(quota::clamp_percent(*used));
      q.note = "Usage credits are on \u2014 " + std::to_string(pct) + "% of the monthly limit spent.";
    } else {
      q.note = "Usage credits are on, so going past the plan bills as credits.";
    }
  }
  // A blank plan name counts as none, but one with text is kept untrimmed.
  if (const std::string* plan = string_at(inner, "subscription_type");
      plan != nullptr && !calvorine_core::util::trim(*plan).empty()) {
    q.plan = *plan;
  }
  return q;
}

// Looks at the error subtype alone, not at the error's text or the request id, so it is meant for
// answers to the probe's own request.
bool refused_get_usage(const json::Value& line) {
  const std::string* type = string_at(&line, "type");
  if (type == nullptr || *type != "control_response") return false;
  const std::string* subtype = string_at(line.find("response"), "subtype");
  return subtype != nullptr && *subtype == "error";
}

std::optional<Quota> ClaudeHarness::read_quota(const json::Value& line, std::int64_t now_ms) const {
  const std::string* type = string_at(&line, "type");
  if (type == nullptr) return std::nullopt;
  if (*type == "rate_limit_event") return rate_limit_event(line, now_ms);
  // A refused request gives none here, just like an unreadable answer; refused_get_usage tells the
  // two apart.
  if (*type == "control_response") return usage_response(line, now_ms);
  return std::nullopt;
}

// No reading is taken from claude's files.
std::optional<Quota> ClaudeHarness::quota_at_rest(std::int64_t) const { return std::nullopt; }

std::optional<quota::QuotaProbe> ClaudeHarness::quota_probe() const {
  quota::QuotaProbe probe;
  // No prompt is passed, as the request arrives on standard input. "--strict-mcp-config" without
  // any "--mcp-config" keeps the user's MCP servers from being started for the probe.
  probe.args = {"--print", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose",
                "--strict-mcp-config"};
  const json::Value request = json::Value::object(
      {{"request", json::Value::object({{"skip_behaviors", true}, {"subtype", "get_usage"}})},
       {"request_id", "calvorine-quota"},
       {"type", "control_request"}});
  // The input is read as one JSON message per line, so the newline completes the request.
  probe.stdin_text = json::to_string(request) + "\n";
  probe.cost = "Free \u2014 reads your plan's usage without running a model.";
  probe.refused = refused_get_usage;
  probe.refusal =
      "This Claude Code is too old to report its plan usage. Update it to 2.1.169 or later (`claude update`) and "
      "check again.";
  return probe;
}

// The first field of the answer has three states: true for signed in, false for signed out, and
// none when the output does not settle it. An old or failing program must therefore end up as
// unknown, not as signed out.
Credentials ClaudeHarness::read_auth_status(const AuthProbe& probe) const {
  auto parsed = json::parse(probe.stdout_text);
  if (!parsed) {
    const std::string summary = probe.summary();
    if (summary.empty()) {
      return Credentials{std::nullopt,
                         "Couldn't read `claude auth status` \u2014 this Claude Code may be too old to report it.",
                         std::nullopt};
    }
    return Credentials{std::nullopt, "Couldn't read `claude auth status`: " + summary, std::nullopt};
  }
  const json::Value* logged_in = parsed->find("loggedIn");
  // A flag that is missing or not a boolean is unknown as well, and as_bool below relies on this
  // test.
  if (logged_in == nullptr || logged_in->kind() != json::Kind::Bool) {
    return Credentials{std::nullopt, "`claude auth status` didn't say whether you're signed in.", std::nullopt};
  }
  if (!logged_in->as_bool()) {
    return Credentials{false, "Not signed in. Signing in opens your browser; an ANTHROPIC_API_KEY in your shell works too.",
                       std::nullopt};
  }
  std::string who = "this machine";
  // The email comes first, then the sign-in method, then the general words above. With an
  // organisation the text reads "Signed in as NAME (ORG)".
  if (const std::string* email = string_at(&*parsed, "email")) who = *email;
  else if (const std::string* method = string_at(&*parsed, "authMethod")) who = *method;
  std::string detail = "Signed in as " + who;
  if (const std::string* org = string_at(&*parsed, "orgName"); org != nullptr && !org->empty()) {
    detail += " (" + *org + ")";
  }
  std::optional<std::string> plan;
  if (const std::string* sub = string_at(&*parsed, "subscriptionType")) plan = *sub;
  return Credentials{true, std::move(detail), std::nullopt}.on_plan(plan);
}

}  // namespace calvorine_machine::harness::claude
