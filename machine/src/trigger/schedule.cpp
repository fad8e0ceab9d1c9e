/*
 * Turns a typed rule and a time zone into bit sets of minutes, hours, days, months and weekdays,
 * and turns those sets into instants or back into words. Bit n stands for the value n, and Sunday
 * is bit 0. A rule is read either as cron or as a sentence, but both fill the same sets, so
 * evaluation does not know how it was written. slots_on() is the bridge from the sets to UTC
 * milliseconds: next_after() searches dates with it, and upcoming() and due() build on that. A
 * null zone stands for UTC throughout.
 */
#include "trigger/schedule.h"

#include <date/tz.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <limits>
#include <set>
#include <utility>

#include "trigger/trigger.h"
#include "util/text.h"

namespace calvorine_machine::trigger::schedule {

namespace {

namespace chr = std::chrono;
namespace util = calvorine_core::util;

constexpr std::string_view kExamples =
    "Try \"every Monday at 09:00\", \"every weekday at 17:30\", \"every 2 hours\" or \"every month on the 1st at "
    "08:00\".";
constexpr int kMinYear = -9999;
constexpr int kMaxYear = 9999;
constexpr std::int64_t kSecondsPerDay = 86'400;
// Bounds the search of next_after(). It has to exceed the longest wait between two dates a rule
// can name: 29 February 2096 to 29 February 2104 is 2,921 days, as 2100 is no leap year. A rule
// for 30 February runs through all of them and finds nothing.
constexpr int kSearchDates = 2928;
constexpr std::uint32_t kAllHours = 0xFFFFFF;
constexpr std::uint32_t kAllDays = 0xFFFFFFFE;
constexpr std::uint64_t kAllMinutes = (std::uint64_t{1} << 60) - 1;

// Rounds down where C++ division rounds toward zero, which instants before 1970 need:
// floor_div(-1, 1000) is -1, not 0, so -1 ms falls in the last second of 1969.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t day_number(LocalDate d) {
  return date::sys_days{date::year{d.year} / date::month{d.month} / date::day{d.day}}.time_since_epoch().count();
}

LocalDate date_of_day(std::int64_t day) {
  const date::year_month_day ymd{date::sys_days{date::days{day}}};
  return LocalDate{int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day())};
}

bool in_range(LocalDate d) { return d.year >= kMinYear && d.year <= kMaxYear; }

const std::int64_t kMinMs = day_number(LocalDate{kMinYear, 1, 1}) * kSecondsPerDay * 1000;
const std::int64_t kMaxMs = (day_number(LocalDate{kMaxYear, 12, 31}) + 1) * kSecondsPerDay * 1000 - 1;

bool in_range(std::int64_t ms) { return ms >= kMinMs && ms <= kMaxMs; }

struct LocalTime {
  LocalDate date;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned weekday = 0;  // 0 = Sunday
};

// Shifts the instant by the zone's offset and then splits it as if it were UTC. In UTC, -60,000 ms
// is second -60, so day -1 and second 86,340 of that day: 23:59 on 1969-12-31. None comes back for
// an instant out of range or a zone lookup that throws.
std::optional<LocalTime> to_local(Zone zone, std::int64_t ms) {
  if (!in_range(ms)) return std::nullopt;
  const std::int64_t sec = floor_div(ms, 1000);
  std::int64_t offset = 0;
  if (zone.tz != nullptr) {
    try {
      offset = zone.tz->get_info(date::sys_seconds{chr::seconds{sec}}).offset.count();
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  const std::int64_t local = sec + offset;
  const std::int64_t day = floor_div(local, kSecondsPerDay);
  const std::int64_t rem = local - day * kSecondsPerDay;
  LocalTime out;
  out.date = date_of_day(day);
  out.hour = unsigned(rem / 3600);
  out.minute = unsigned(rem % 3600 / 60);
  out.weekday = date::weekday{date::sys_days{date::days{day}}}.c_encoding();
  return out;
}

// A wall time in a gap or a fold takes the offset in force before the change.
std::optional<std::int64_t> to_instant(Zone zone, LocalDate d, unsigned hour, unsigned minute) {
  const std::int64_t local = day_number(d) * kSecondsPerDay + hour * 3600 + minute * 60;
  std::int64_t offset = 0;
  if (zone.tz != nullptr) {
    try {
      const date::local_seconds ls{chr::seconds{local}};
      // For a wall time that occurs once, `first` holds its only offset. When clocks go from +1 to
      // +2 at 02:00, 02:30 takes +1 and becomes 01:30 UTC, which reads 03:30 locally; when they go
      // back, the same choice picks the earlier of the two 02:30s.
      offset = zone.tz->get_info(ls).first.offset.count();
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  const std::int64_t ms = (local - offset) * 1000;
  if (!in_range(ms)) return std::nullopt;
  return ms;
}

bool has(std::uint64_t set, unsigned bit) { return bit < 64 && ((set >> bit) & 1U) != 0; }

// ---- text ----

std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

bool is_space_at(std::string_view text, std::size_t i, std::size_t& len) {
  const auto c = static_cast<unsigned char>(text[i]);
  len = std::min(utf8_length(c), text.size() - i);
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return util::trim(text.substr(i, len)).empty();
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    if (is_space_at(text, i, len)) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(i, len));
    }
    i += len;
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// An unsigned 32-bit decimal of ASCII digits with one optional leading "+".
std::optional<std::uint32_t> read_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + std::uint64_t(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return std::uint32_t(value);
}

std::string with_examples(std::string_view head) {
  std::string out(head);
  out += ' ';
  out += kExamples;
  return out;
}

std::string quoted(std::string_view head, std::string_view word, std::string_view tail) {
  std::string out(head);
  out += word;
  out += tail;
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

bool is_cron_rule(const std::vector<std::string>& words) {
  if (words.size() != 5) return false;
  for (const std::string& w : words)
    for (char c : w)
      if (!is_letter(c) && !is_digit(c) && c != '*' && c != ',' && c != '-' && c != '/') return false;
  // Five plain words can also be a sentence: "every monday at 9 am" passes the character test, but
  // its first word has no digit or star, so it is not taken for cron.
  return std::any_of(words[0].begin(), words[0].end(), [](char c) { return c == '*' || is_digit(c); });
}

ParseResult<Schedule> parse_cron(Schedule s, const std::vector<std::string>& words) {
  static const std::vector<std::string_view> kNone;
  static const std::vector<std::string_view> kMonthNames = {"jan", "feb", "mar", "apr", "may", "jun",
                                                            "jul", "aug", "sep", "oct", "nov", "dec"};
  static const std::vector<std::string_view> kDayNames = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
  auto minutes = cron_field(words[0], 0, 59, kNone);
  if (!minutes) return std::unexpected(minutes.error());
  auto hours = cron_field(words[1], 0, 23, kNone);
  if (!hours) return std::unexpected(hours.error());
  auto days = cron_field(words[2], 1, 31, kNone);
  if (!days) return std::unexpected(days.error());
  auto months = cron_field(words[3], 1, 12, kMonthNames);
  if (!months) return std::unexpected(months.error());
  auto weekdays = cron_field(words[4], 0, 7, kDayNames);
  if (!weekdays) return std::unexpected(weekdays.error());
  std::uint64_t wd = *weekdays;
  // Both 0 and 7 mean Sunday; 7 is folded onto bit 0 and then masked off, as the evaluation asks
  // only for 0 to 6.
  if (has(wd, 7)) wd |= 1U;
  s.minutes = *minutes;
  s.hours = std::uint32_t(*hours);
  s.days = std::uint32_t(*days);
  s.months = std::uint16_t(*months);
  s.weekdays = std::uint8_t(wd & kAllWeekdays);
  // Set from the text, not from the bits: "1-31" covers each day but still counts as restricted.
  // That matters in fires_on(), where "0 9 1-31 * mon" fires daily while "0 9 * * mon" fires on
  // Mondays only.
  s.days_unrestricted = words[2] == "*";
  s.weekdays_unrestricted = words[4] == "*";
  return s;
}

enum class Unit : std::uint8_t { None, Minutes, Hours };

Unit unit_of(std::string_view w) {
  if (w == "min" || w == "mins" || w == "minute" || w == "minutes") return Unit::Minutes;
  if (w == "hour" || w == "hours" || w == "hourly") return Unit::Hours;
  return Unit::None;
}

// Leaves hours and minutes alone; callers add those bits themselves. The two flags have to agree
// with the sets, since fires_on() and describe() go by the flags.
void every_day(Schedule& s) {
  s.days = kAllDays;
  s.months = kAllMonths;
  s.weekdays = kAllWeekdays;
  s.days_unrestricted = true;
  s.weekdays_unrestricted = true;
}

// Removes the suffix as often as it occurs at the end, so "day..." becomes "day" when the suffix
// is a full stop. An empty suffix would never stop matching, so callers must pass at least one
// character.
std::string strip_repeated(std::string word, std::string_view suffix) {
  while (ends_with(word, suffix)) word.resize(word.size() - suffix.size());
  return word;
}

// A sentence's closing "." does not make "every day." a different day word.
std::string without_periods(std::string word) { return strip_repeated(std::move(word), "."); }

ParseResult<std::uint32_t> month_days(const std::vector<std::string>& day_part) {
  std::uint32_t days = 0;
  for (const std::string& word : day_part) {
    std::string rest = without_periods(word);
    for (std::string_view suffix : {"st", "nd", "rd", "th"}) rest = strip_repeated(std::move(rest), suffix);
    // Words that are no number, such as "month", "on", "the" or "and", are passed over, so "month
    // on the 1st and 15th" gives bits 1 and 15.
    if (rest.empty() || !std::all_of(rest.begin(), rest.end(), is_digit)) continue;
    const auto n = read_number(rest);
    if (!n) continue;
    if (*n < 1 || *n > 31) return std::unexpected(quoted("There is no ", word, " day of a month."));
    days |= std::uint32_t{1} << *n;
  }
  if (days == 0) return std::unexpected(std::string("Say which day of the month: \"every month on the 1st at 09:00\"."));
  return days;
}

std::optional<std::uint8_t> day_name(std::string_view w) {
  if (w == "sun" || w == "sunday") return 0;
  if (w == "mon" || w == "monday") return 1;
  if (w == "tue" || w == "tues" || w == "tuesday") return 2;
  if (w == "wed" || w == "wednesday") return 3;
  if (w == "thu" || w == "thur" || w == "thurs" || w == "thursday") return 4;
  if (w == "fri" || w == "friday") return 5;
  if (w == "sat" || w == "saturday") return 6;
  return std::nullopt;
}

ParseResult<std::uint8_t> week_days(const std::vector<std::string>& written) {
  std::uint8_t set = 0;
  for (const std::string& as_written : written) {
    const std::string word = without_periods(as_written);
    if (word == "," || word == "&" || word == "and" || word == "the") continue;
    if (word == "day" || word == "days" || word == "daily") {
      set |= kAllWeekdays;
    } else if (word == "weekday" || word == "weekdays" || word == "workday" || word == "workdays") {
      set |= 0x3E;
    } else if (word == "weekend" || word == "weekends") {
      set |= 0x41;
    } else {
      // A plural s goes first, so "mondays" is looked up as "monday" and "thurs" as "thur".
      const auto day = day_name(strip_repeated(word, "s"));
      if (!day) return std::unexpected(with_examples(quoted("\"", as_written, "\" isn't a day this understands.")));
      set = std::uint8_t(set | (1U << *day));
    }
  }
  if (set == 0) return std::unexpected(with_examples("Say which days."));
  return set;
}

struct Clock {
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
};

// Expects lower-case text, with "9 am" already joined to "9am" by times(). Without am or pm the
// hour is 0 to 23, with it 1 to 12; missing minutes are 0, so "9" is 09:00.
std::optional<Clock> read_time(std::string token) {
  if (token == "midnight") return Clock{0, 0};
  if (token == "noon" || token == "midday") return Clock{12, 0};
  bool twelve = false;
  bool pm = false;
  if (token.size() >= 2 && (ends_with(token, "am") || ends_with(token, "pm"))) {
    twelve = true;
    pm = ends_with(token, "pm");
    token.resize(token.size() - 2);
  }
  std::string_view hour_text = token;
  std::string_view minute_text = "0";
  std::size_t cut = token.find(':');
  if (cut == std::string::npos) cut = token.find('.');
  if (cut != std::string::npos) {
    hour_text = std::string_view(token).substr(0, cut);
    minute_text = std::string_view(token).substr(cut + 1);
  }
  auto hour = read_number(hour_text);
  auto minute = read_number(minute_text);
  if (!hour || !minute || *minute > 59) return std::nullopt;
  if (!twelve) {
    if (*hour > 23) return std::nullopt;
    return Clock{*hour, *minute};
  }
  if (*hour < 1 || *hour > 12) return std::nullopt;
  // Twelve wraps to 0 before pm adds 12: 12am is 0, 12pm is 12 and 9pm is 21.
  std::uint32_t h = *hour % 12;
  if (pm) h += 12;
  return Clock{h, *minute};
}

ParseResult<std::vector<Clock>> times(const std::vector<std::string>& part) {
  std::vector<Clock> out;
  for (std::size_t i = 0; i < part.size(); ++i) {
    const std::string& word = part[i];
    if (word == "," || word == "&" || word == "and") continue;
    std::string token = word;
    // A loose "am" or "p.m." belongs to the time before it, so it is glued on without its stops
    // and the index skips it: "9" and "p.m." are read as "9pm".
    if (i + 1 < part.size()) {
      const std::string& next = part[i + 1];
      if (next == "am" || next == "pm" || next == "a.m." || next == "p.m.") {
        for (char c : next)
          if (c != '.') token += c;
        ++i;
      }
    }
    auto clock = read_time(token);
    if (!clock)
      return std::unexpected(quoted("\"", token, "\" isn't a time — write it like 09:00, 9am or 17:30."));
    out.push_back(*clock);
  }
  if (out.empty()) return std::unexpected(std::string("Say what time: \"at 09:00\"."));
  return out;
}

std::string two_digits(unsigned n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u", n);
  return buf;
}

}  // namespace

// ---- zones ----

std::optional<Zone> find_zone(std::string_view name) {
  try {
    return Zone{date::locate_zone(name)};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Zone{} has a null tz, which the conversions here take as offset 0, so UTC works even if its name
// is not found.
Zone utc_zone() { return find_zone("UTC").value_or(Zone{}); }

std::string zone_name(Zone zone) { return zone.tz == nullptr ? std::string("UTC") : std::string(zone.tz->name()); }

std::string iana_name(Zone zone) {
  if (zone.tz == nullptr) return "UTC";
  try {
    const auto info = zone.tz->get_info(date::sys_seconds{chr::seconds{0}});
    const auto early = date::sys_days{date::year{kMinYear} / 1 / 1};
    const auto late = date::sys_days{date::year{kMaxYear} / 12 / 31};
    if (info.begin <= early && info.end >= late) return "UTC";
  } catch (const std::exception&) {
    return "UTC";
  }
  std::string name(zone.tz->name());
  return name.empty() ? std::string("UTC") : name;
}

// ---- parsing ----

ParseResult<std::uint64_t> cron_field(std::string_view field, std::uint32_t low, std::uint32_t high,
                                      const std::vector<std::string_view>& names) {
  auto refuse = [&] {
    return std::unexpected("\"" + std::string(field) + "\" isn't a cron field this understands (" +
                           std::to_string(low) + "–" + std::to_string(high) + ").");
  };
  auto value = [&](std::string_view text) -> std::optional<std::uint32_t> {
    // Names match in any case and count from `low`: "MAR" is at index 2 and months start at 1, so
    // it gives 3.
    const std::string lower = util::lower_full(text);
    for (std::size_t i = 0; i < names.size(); ++i)
      if (lower == names[i]) return low + std::uint32_t(i);
    auto n = read_number(text);
    if (!n || *n < low || *n > high) return std::nullopt;
    return n;
  };
  if (high > 63 || low > high) return refuse();
  std::uint64_t set = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = field.find(',', start);
    std::string_view part = field.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (part.empty()) return refuse();
    std::uint32_t step = 1;
    bool stepped = false;
    if (const std::size_t slash = part.find('/'); slash != std::string_view::npos) {
      auto n = read_number(part.substr(slash + 1));
      if (!n || *n < 1) return refuse();
      step = *n;
      stepped = true;
      part = part.substr(0, slash);
    }
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    if (part == "*") {
      a = low;
      b = high;
    } else if (const std::size_t dash = part.find('-'); dash != std::string_view::npos) {
      auto from = value(part.substr(0, dash));
      auto to = value(part.substr(dash + 1));
      // A range cannot wrap: "fri-sun" is 5 to 0 and refused, while "fri-7" is accepted.
      if (!from || !to || *to < *from) return refuse();
      a = *from;
      b = *to;
    } else {
      auto one = value(part);
      if (!one) return refuse();
      a = *one;
      // A single value with a step runs on to the top of the field: "5/20" in minutes gives 5, 25
      // and 45, while plain "5" gives only 5.
      b = stepped ? high : *one;
    }
    // Counted in 64 bits because the step can be close to the 32-bit limit; a 32-bit `v` could
    // wrap round and never pass `b`.
    for (std::uint64_t v = a; v <= b; v += step) set |= std::uint64_t{1} << v;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return set;
}

ParseResult<std::uint32_t> parse_past_the_hour(const std::vector<std::string>& words) {
  std::string joined;
  for (const std::string& w : words) joined += w;
  std::string_view rest = joined;
  while (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
  auto n = read_number(rest);
  if (!n || *n >= 60) return std::unexpected(std::string("Say which minute past the hour: \"every hour at :15\"."));
  return *n;
}

// The zone is checked before the rule, then the rule is read as cron or, failing the shape test,
// as a sentence. A rule with the shape of cron does not fall back to the sentence forms, so its
// errors speak of fields.
ParseResult<Schedule> Schedule::parse(std::string_view rule, std::string_view time_zone) {
  Schedule s;
  s.zone_name = util::trim(time_zone);
  if (s.zone_name.empty()) return std::unexpected(std::string("Pick a time zone for the schedule."));
  auto zone = find_zone(s.zone_name);
  if (!zone)
    return std::unexpected(quoted("\"", s.zone_name, "\" isn't a time zone — use a name like Europe/Oslo."));
  s.zone = *zone;

  const std::string typed = util::trim(rule);
  if (typed.empty()) return std::unexpected(with_examples("Say when it should fire."));
  const std::vector<std::string> raw_words = split_words(typed);
  if (is_cron_rule(raw_words)) return parse_cron(std::move(s), raw_words);

  std::string spaced;
  // Commas become words of their own, so "monday,friday" splits in three. Cron text has left by
  // now, since its lists need the commas in place.
  for (char c : util::lower_full(typed)) {
    if (c == ',') {
      spaced += " , ";
    } else {
      spaced += c;
    }
  }
  std::vector<std::string> words = split_words(spaced);
  std::size_t first = 0;
  while (first < words.size() && (words[first] == "on" || words[first] == "each" || words[first] == "every")) ++first;
  if (first == words.size()) return std::unexpected(with_examples("Say when it should fire."));
  words.erase(words.begin(), words.begin() + std::ptrdiff_t(first));

  const auto at = std::find(words.begin(), words.end(), "at");
  const bool has_at = at != words.end();
  const std::vector<std::string> day_part(words.begin(), at);
  const std::vector<std::string> time_part = has_at ? std::vector<std::string>(at + 1, words.end())
                                                    : std::vector<std::string>{};

  // Interval forms: "every 15 minutes", "hourly", "every 2 hours at :15".
  std::optional<std::uint32_t> n;
  Unit unit = Unit::None;
  if (day_part.size() == 1) {
    // A lone word counts as one of its unit, so "hourly" is every 1 hour. Other words, such as
    // "monday", give no unit and go on to the day forms.
    n = 1;
    unit = unit_of(day_part[0]);
  } else if (day_part.size() == 2) {
    n = read_number(day_part[0]);
    unit = unit_of(day_part[1]);
  }
  if (n && unit == Unit::Minutes) {
    if (has_at) return std::unexpected(std::string("A rule every few minutes has no \"at\" — it fires all day."));
    // The minute set repeats in each hour, so only a divisor of 60 keeps the gaps equal: 45 would
    // give 0 and 45, then 15 minutes to the next hour. The test for 0 comes first, ahead of the
    // division.
    if (*n < 1 || *n > 59 || 60 % *n != 0)
      return std::unexpected(
          std::string("Minutes have to divide the hour evenly: 1, 2, 3, 4, 5, 6, 10, 12, 15, 20 or 30."));
    every_day(s);
    s.hours = kAllHours;
    for (std::uint32_t m = 0; m < 60; m += *n) s.minutes |= std::uint64_t{1} << m;
    return s;
  }
  if (n && unit == Unit::Hours) {
    if (*n < 1 || *n > 23 || 24 % *n != 0)
      return std::unexpected(std::string("Hours have to divide the day evenly: 1, 2, 3, 4, 6, 8 or 12."));
    std::uint32_t minute = 0;
    if (has_at) {
      auto past = parse_past_the_hour(time_part);
      if (!past) return std::unexpected(past.error());
      minute = *past;
    }
    every_day(s);
    s.minutes = std::uint64_t{1} << minute;
    // Hours count from local midnight, not from when the rule was made: "every 6 hours at :15"
    // sets 0, 6, 12 and 18 with minute 15.
    for (std::uint32_t h = 0; h < 24; h += *n) s.hours |= std::uint32_t{1} << h;
    return s;
  }

  if (day_part.empty()) return std::unexpected(with_examples("Say which days."));
  // Starts from every date; the branches below then narrow either the month days or the weekdays,
  // so a sentence rule never restricts both.
  every_day(s);
  const bool monthly = std::any_of(day_part.begin(), day_part.end(), [](const std::string& w) {
    const std::string word = without_periods(w);
    return word == "month" || word == "months" || word == "monthly";
  });
  if (monthly) {
    auto days = month_days(day_part);
    if (!days) return std::unexpected(days.error());
    s.days = *days;
    s.days_unrestricted = false;
  } else {
    auto weekdays = week_days(day_part);
    if (!weekdays) return std::unexpected(weekdays.error());
    s.weekdays = *weekdays;
    // A set that adds up to all seven days, as from "weekday and weekend", counts as unrestricted,
    // the same as "every day".
    s.weekdays_unrestricted = *weekdays == kAllWeekdays;
  }

  if (!has_at) {
    std::string_view shown = typed;
    while (!shown.empty() && shown.back() == '.') shown.remove_suffix(1);
    return std::unexpected(quoted("Say what time, too — \"", shown, " at 09:00\"."));
  }
  auto clocks = times(time_part);
  if (!clocks) return std::unexpected(clocks.error());
  std::set<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (const Clock& c : *clocks) {
    s.hours |= std::uint32_t{1} << c.hour;
    s.minutes |= std::uint64_t{1} << c.minute;
    pairs.emplace(c.hour, c.minute);
  }
  // Hours and minutes are stored apart, so the rule fires at each hour with each minute. 09:00 and
  // 17:30 are two pairs, but two hours times two minutes make four: 09:30 and 17:00 would fire
  // too, so the rule is refused. 09:00 and 17:00 give two times one and pass. Keeping the pairs in
  // a set stops a time written twice from upsetting the count.
  if (pairs.size() != std::size_t(std::popcount(s.hours)) * std::size_t(std::popcount(s.minutes)))
    return std::unexpected(std::string(
        "Times in one rule have to share their minutes (09:00 and 17:00) or their hour (09:00 and 09:30) — make a "
        "second Trigger for the other time."));
  return s;
}

// ---- evaluation ----

namespace {

// Follows cron for the two day fields: if just one is restricted it decides alone, and if both
// are, either is enough. "0 9 13 * fri" fires on the 13th and on each Friday.
bool fires_on(const Schedule& s, LocalDate date) {
  if (!in_range(date) || !has(s.months, date.month)) return false;
  const auto weekday = date::weekday{date::sys_days{date::days{day_number(date)}}}.c_encoding();
  const bool w = has(s.weekdays, weekday);
  const bool d = has(s.days, date.day);
  if (s.days_unrestricted && !s.weekdays_unrestricted) return w;
  if (!s.days_unrestricted && s.weekdays_unrestricted) return d;
  if (!s.days_unrestricted && !s.weekdays_unrestricted) return w || d;
  return true;
}

// A stretch of time with one UTC offset, in seconds; the whole range for a zone without rules.
struct OffsetSpan {
  std::int64_t begin = std::numeric_limits<std::int64_t>::min();
  std::int64_t end = std::numeric_limits<std::int64_t>::max();
  std::int64_t offset = 0;
};

std::optional<OffsetSpan> offset_span(Zone zone, std::int64_t sec) {
  if (zone.tz == nullptr) return OffsetSpan{};
  try {
    const date::sys_info info = zone.tz->get_info(date::sys_seconds{chr::seconds{sec}});
    return OffsetSpan{info.begin.time_since_epoch().count(), info.end.time_since_epoch().count(),
                      info.offset.count()};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// No change of the clocks comes nearer than this to a day counted whole: no wall time of the day
// then lies in a gap or a fold, whatever the size of the change.
constexpr std::int64_t kChangeMargin = 2 * kSecondsPerDay;

}  // namespace

std::vector<std::int64_t> Schedule::slots_on(LocalDate date) const {
  std::vector<std::int64_t> out;
  if (!fires_on(*this, date)) return out;
  for (unsigned h = 0; h < 24; ++h) {
    if (!has(hours, h)) continue;
    for (unsigned m = 0; m < 60; ++m) {
      if (!has(minutes, m)) continue;
      if (auto at = to_instant(zone, date, h, m)) out.push_back(*at);
    }
  }
  // Gaps break the order of wall times. With clocks going from 02:00 to 03:00, 02:30 lands at
  // 03:30, after 03:00 and on the same instant as a 03:30 slot, so the list is sorted and doubles
  // are removed. next_after() takes the first match and relies on this order.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Strictly after: a slot at `after` itself is not found again, so a caller can pass the last slot
// to get the next. The search begins on the local date of `after`, since later slots may be left
// on it.
std::optional<std::int64_t> Schedule::next_after(std::int64_t after) const {
  const auto start = to_local(zone, after);
  if (!start) return std::nullopt;
  const std::int64_t first_day = day_number(start->date);
  auto earliest_after = [&](LocalDate d) -> std::optional<std::int64_t> {
    for (std::int64_t s : slots_on(d))
      if (s > after) return s;
    return std::nullopt;
  };
  for (int k = 0; k < kSearchDates; ++k) {
    const LocalDate d = date_of_day(first_day + k);
    if (!in_range(d)) return std::nullopt;
    auto found = earliest_after(d);
    if (!found) continue;
    // A slot of the next date moved forward out of a gap can still come first.
    const LocalDate next = date_of_day(first_day + k + 1);
    if (in_range(next))
      if (auto other = earliest_after(next); other && *other < *found) found = other;
    return found;
  }
  return std::nullopt;
}

// Covers the slots later than `since` and up to `now`, and answers them as one. For an hourly rule
// with `since` 09:30 and `now` 12:10, the slots 10:00, 11:00 and 12:00 give slots 3, slot 12:00
// and late_by 600,000 ms. The count starts at 1 for the first slot, so the loop below leaves that
// one out.
std::optional<Due> Schedule::due(std::int64_t since, std::int64_t now) const {
  const auto first = next_after(since);
  if (!first || now < *first) return std::nullopt;
  const auto from = to_local(zone, *first);
  // No slot lies beyond the calendar's range, so a later now counts the slots up to its end.
  const auto to = to_local(zone, std::min(now, kMaxMs));
  Due out{.slot = *first, .late_by = 0, .slots = 1};
  auto count = [&out](std::uint64_t n) {
    const std::uint64_t room = std::numeric_limits<std::uint32_t>::max() - out.slots;
    out.slots += static_cast<std::uint32_t>(std::min(n, room));
  };
  const std::vector<std::uint32_t> hrs = bits(hours, 0, 23);
  const std::vector<std::uint32_t> mins = bits(minutes, 0, 59);
  if (from && to && !hrs.empty() && !mins.empty()) {
    // Holds only on a day without a gap or fold, where each wall time is an instant of its own;
    // covers() makes sure of that.
    const std::uint64_t per_day = hrs.size() * mins.size();
    const std::int64_t first_wall = std::int64_t(hrs.front()) * 3600 + std::int64_t(mins.front()) * 60;
    const std::int64_t last_wall = std::int64_t(hrs.back()) * 3600 + std::int64_t(mins.back()) * 60;
    std::optional<OffsetSpan> span;
    // A pause of years is one pass per day, but a day away from any change of the clocks is
    // counted whole from its first and last wall time instead of converting each of its slots.
    for (std::int64_t day = day_number(from->date); day <= day_number(to->date); ++day) {
      const LocalDate date = date_of_day(day);
      if (!fires_on(*this, date)) continue;
      const std::int64_t midnight = day * kSecondsPerDay;
      // A day may be counted whole only if its slots lie inside one offset span with the margin on
      // both sides, within the calendar, after the first slot and not after `now`. A day that lies
      // only partly in the pause fails this and goes slot by slot.
      auto covers = [&](const OffsetSpan& o) {
        const std::int64_t earliest = midnight + first_wall - o.offset;
        const std::int64_t latest = midnight + last_wall - o.offset;
        return earliest - kChangeMargin >= o.begin && latest + kChangeMargin < o.end &&
               in_range(earliest * 1000) && in_range(latest * 1000) && earliest * 1000 > *first &&
               latest * 1000 <= now;
      };
      // The span of an earlier day is kept and looked up again only when it no longer fits.
      // `midnight` is a local time used as if it were UTC, which is near enough since covers()
      // then tests the span found.
      if (!span || !covers(*span)) span = offset_span(zone, midnight);
      if (span && covers(*span)) {
        count(per_day);
        out.slot = std::max(out.slot, (midnight + last_wall - span->offset) * 1000);
        continue;
      }
      for (std::int64_t s : slots_on(date)) {
        if (s <= *first || s > now) continue;
        count(1);
        out.slot = std::max(out.slot, s);
      }
    }
  }
  out.late_by = now - out.slot;
  return out;
}

std::vector<std::int64_t> Schedule::upcoming(std::int64_t after, std::size_t count) const {
  std::vector<std::int64_t> out;
  std::int64_t t = after;
  while (out.size() < count) {
    // Each step starts from the slot just found, so the list rises without doubles; it is shorter
    // than `count` when next_after() finds no more.
    auto next = next_after(t);
    if (!next) break;
    out.push_back(*next);
    t = *next;
  }
  return out;
}

std::string Schedule::describe() const {
  const bool every_day = days_unrestricted && weekdays_unrestricted && months == kAllMonths;
  const std::vector<std::uint32_t> mins = bits(minutes, 0, 59);
  const std::vector<std::uint32_t> hrs = bits(hours, 0, 23);
  // Gives the step when the values are exactly 0, step, twice the step and so on below `whole`,
  // else 0. {0, 15, 30, 45} with 60 gives 15; {0, 20, 50} has the right size for 20 but fails at
  // 50, where 40 is due.
  auto evenly = [](const std::vector<std::uint32_t>& values, std::uint32_t whole, std::uint32_t most) {
    if (values.size() < 2 || values[0] != 0) return std::uint32_t{0};
    const std::uint32_t step = values[1];
    if (step > most || whole % step != 0 || values.size() != whole / step) return std::uint32_t{0};
    for (std::size_t i = 0; i < values.size(); ++i)
      if (values[i] != step * i) return std::uint32_t{0};
    return step;
  };

  if (every_day && hours == kAllHours) {
    if (const std::uint32_t m = evenly(mins, 60, 59); m != 0)
      return m == 1 ? std::string("Every minute") : "Every " + std::to_string(m) + " minutes";
  }
  if (every_day && mins.size() == 1) {
    if (const std::uint32_t h = evenly(hrs, 24, 12); h != 0) {
      std::string text = h == 1 ? std::string("Every hour") : "Every " + std::to_string(h) + " hours";
      if (mins[0] != 0) text += " at :" + two_digits(mins[0]);
      return text;
    }
  }

  std::vector<std::string> labels;
  for (std::uint32_t h : hrs)
    for (std::uint32_t m : mins) labels.push_back(two_digits(h) + ":" + two_digits(m));
  if (labels.size() < 7 && months == kAllMonths) {
    const std::string at = join_and(labels);
    if (days_unrestricted) {
      std::string day_text;
      if (weekdays == 0x3E) {
        day_text = "weekday";
      } else if (weekdays == 0x41) {
        day_text = "Saturday and Sunday";
      } else if (weekdays == kAllWeekdays) {
        day_text = "day";
      } else {
        static constexpr std::pair<unsigned, std::string_view> kNames[] = {
            {1, "Monday"}, {2, "Tuesday"}, {3, "Wednesday"}, {4, "Thursday"},
            {5, "Friday"}, {6, "Saturday"}, {0, "Sunday"}};
        std::vector<std::string> names;
        for (const auto& [bit, name] : kNames)
          if (has(weekdays, bit)) names.emplace_back(name);
        day_text = join_and(names);
      }
      return "Every " + day_text + " at " + at;
    }
    // Reached only with month days restricted. If weekdays are restricted too, neither sentence
    // fits the either-or rule of fires_on(), so the cron form is used.
    if (weekdays_unrestricted) {
      std::vector<std::string> ordinals;
      for (std::uint32_t d : bits(days, 1, 31)) ordinals.push_back(ordinal_label(d));
      return "Every month on the " + join_and(ordinals) + " at " + at;
    }
  }

  // The stars for the day fields come from the flags, so a full but restricted "1-31" is written
  // out as a list and the text parses back to the same rule.
  const std::string cron = to_cron(minutes, 0, 59, minutes == kAllMinutes) + " " +
                           to_cron(hours, 0, 23, hours == kAllHours) + " " +
                           to_cron(days, 1, 31, days_unrestricted) + " " +
                           to_cron(months, 1, 12, months == kAllMonths) + " " +
                           to_cron(weekdays, 0, 6, weekdays_unrestricted);
  return "On the cron rule \"" + cron + "\"";
}

std::optional<LocalMoment> local_moment(Zone zone, std::int64_t instant) {
  const auto local = to_local(zone, instant);
  if (!local) return std::nullopt;
  return LocalMoment{local->date, local->hour, local->minute, local->weekday};
}

std::string Schedule::local_label(std::int64_t instant) const { return schedule::local_label(zone, instant); }

// ---- wording ----

std::string local_label(Zone zone, std::int64_t instant) {
  const auto local = to_local(zone, instant);
  if (!local) return "—";
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u (%s)", local->date.year, local->date.month,
                local->date.day, local->hour, local->minute, kDays[local->weekday % 7]);
  return buf;
}

std::string join_and(const std::vector<std::string>& items) {
  if (items.empty()) return {};
  std::string out = items.front();
  for (std::size_t i = 1; i < items.size(); ++i) {
    out += i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

std::string ordinal_label(std::uint32_t n) {
  const std::uint32_t tens = n % 100;
  std::string_view suffix = "th";
  // 11, 12 and 13 take "th" although they end in 1, 2 and 3: 21 gives "21st", 11 gives "11th".
  if (tens < 11 || tens > 13) {
    if (n % 10 == 1) suffix = "st";
    if (n % 10 == 2) suffix = "nd";
    if (n % 10 == 3) suffix = "rd";
  }
  return std::to_string(n) + std::string(suffix);
}

std::string to_cron(std::uint64_t set, std::uint32_t low, std::uint32_t high, bool unrestricted) {
  if (unrestricted) return "*";
  std::string out;
  for (std::uint32_t v : bits(set, low, high)) {
    if (!out.empty()) out += ',';
    out += std::to_string(v);
  }
  return out;
}

std::vector<std::uint32_t> bits(std::uint64_t set, std::uint32_t low, std::uint32_t high) {
  std::vector<std::uint32_t> out;
  // Values come out in rising order, which describe() and due() rely on for the first and last
  // entries.
  for (std::uint32_t v = low; v <= high && v < 64; ++v)
    if (has(set, v)) out.push_back(v);
  return out;
}

}  // namespace calvorine_machine::trigger::schedule

namespace calvorine_machine::trigger {

schedule::Zone time_zone_of(const Trigger& trigger, std::string_view fallback) {
  // Trimmed as the parser trims, so a zone that parsed is the zone found here.
  std::string candidate = calvorine_core::util::trim(fallback);
  // A schedule's own zone goes before the fallback; other triggers use the fallback at once. A
  // zone that is not found gives way to the fallback, and UTC comes last, so there is an answer in
  // each case.
  if (const auto* s = std::get_if<TriggerSource::Schedule>(&trigger.source.v))
    candidate = calvorine_core::util::trim(s->time_zone);
  if (auto zone = schedule::find_zone(candidate)) return *zone;
  if (auto zone = schedule::find_zone(calvorine_core::util::trim(fallback))) return *zone;
  return schedule::utc_zone();
}

std::string system_time_zone() {
  try {
    const date::time_zone* tz = date::current_zone();
    if (tz == nullptr) return "UTC";
    return schedule::iana_name(schedule::Zone{tz});
  } catch (const std::exception&) {
    return "UTC";
  }
}

}  // namespace calvorine_machine::trigger
