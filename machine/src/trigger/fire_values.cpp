/*
 * Builds the text that goes with a fire: the named values for template arguments, and the sentence
 * that tells a reader of the task why it was started. The values come from the clock of an instant
 * in a zone or from the facts of a finished action run. The sentence joins a clause chosen by
 * cause with, for a late fire, the wording of late_phrase(). What cannot be worked out is left out
 * or left empty instead of failing.
 */
#include "trigger/fire_values.h"

#include <date/date.h>
#include <date/iso_week.h>

#include <cstdio>
#include <variant>

namespace calvorine_machine::trigger {

namespace {

// The range the calendar of the date library covers.
constexpr std::int64_t kFirstMs = -377'705'023'201'000;
constexpr std::int64_t kLastMs = 253'402'207'200'000;

// The sign stays outside the width: padded(-5, 4) is "-0005", where a plain %04lld would give
// "-005". A longer number is not cut.
std::string padded(long long value, int width) {
  char buf[32];
  if (value < 0) std::snprintf(buf, sizeof buf, "-%0*lld", width, -value);
  else std::snprintf(buf, sizeof buf, "%0*lld", width, value);
  return buf;
}

}  // namespace

FireValues clock_values(const std::string& trigger_name, std::int64_t instant, schedule::Zone zone) {
  FireValues out{{"trigger", trigger_name}};
  if (instant < kFirstMs || instant > kLastMs) return out;
  const auto local = schedule::local_moment(zone, instant);
  if (!local) return out;
  static constexpr const char* kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  const std::string year = padded(local->date.year, 4);
  const std::string month = padded(local->date.month, 2);
  out["date"] = year + "-" + month + "-" + padded(local->date.day, 2);
  out["time"] = padded(local->hour, 2) + ":" + padded(local->minute, 2);
  out["weekday"] = kWeekdays[local->weekday % 7];
  out["month"] = year + "-" + month;
  const date::year_month_day ymd{date::year{local->date.year}, date::month{local->date.month}, date::day{local->date.day}};
  // The ISO week has a year of its own, which can differ from the date's near New Year: 2027-01-01
  // gives the week "2026-W53" but the month "2027-01".
  const iso_week::year_weeknum_weekday iso{date::sys_days{ymd}};
  out["week"] = padded(int(iso.year()), 4) + "-W" + padded(unsigned(iso.weeknum()), 2);
  return out;
}

FireValues ActionRunFacts::values() const {
  // The first true flag wins, so a run marked both stopped and timed out reads "stopped".
  const char* status = succeeded ? "succeeded" : stopped ? "stopped" : timed_out ? "timed out" : "failed";
  // Missing facts become empty text, so the names are present for each run.
  return FireValues{
      {"action", action_name},
      {"action_status", status},
      {"exit_code", exit_code ? std::to_string(*exit_code) : std::string()},
      {"branch", branch.value_or("")},
      {"commit", commit.value_or("")},
      {"action_run", run_id},
  };
}

std::string late_phrase(const schedule::Due& due) {
  const std::int64_t minutes = due.late_by / 60'000;
  std::int64_t amount = 0;
  const char* unit = "minute";
  if (due.late_by < 3'600'000) {
    // Seconds are dropped and the least is one minute, so a fire 30 seconds late that stands for
    // two slots reads "1 minute".
    amount = minutes >= 2 ? minutes : 1;
  } else if (due.late_by < 172'800'000) {
    // Hours run up to 48, rounded down: 90 minutes is "1 hour", 47 hours 59 minutes is "47 hours",
    // and 48 hours already reads "2 days".
    amount = minutes / 60;
    unit = "hour";
  } else {
    amount = minutes / 1'440;
    unit = "day";
  }
  std::string out = std::to_string(amount) + " " + unit + (amount == 1 ? "" : "s") + " after the slot it answers";
  if (due.slots > 1) out += ", standing in for " + std::to_string(due.slots) + " fires missed while Calvorine was closed";
  return out;
}

std::string provenance(const Trigger& trigger, FireCause cause, const std::optional<schedule::Due>& due) {
  std::string clause;
  switch (cause) {
    case FireCause::Schedule: {
      clause = " on its schedule";
      if (const auto* s = std::get_if<TriggerSource::Schedule>(&trigger.source.v)) {
        // A rule that no longer parses only loses the bracketed words.
        if (auto parsed = schedule::Schedule::parse(s->rule, s->time_zone)) {
          std::string words = parsed->describe();
          // "Every weekday at 09:00" reads "every weekday at 09:00" inside the sentence.
          if (!words.empty() && words[0] >= 'A' && words[0] <= 'Z') words[0] = char(words[0] - 'A' + 'a');
          clause += " (" + words + ")";
        }
      }
      break;
    }
    case FireCause::Manual: clause = " by hand (Run now)"; break;
    case FireCause::Chat: clause = " from the Chat panel"; break;
    case FireCause::Action: {
      const auto* a = std::get_if<TriggerSource::Action>(&trigger.source.v);
      clause = a != nullptr && !a->action_name.empty() ? " when a run of \"" + a->action_name + "\" finished"
                                                       : std::string(" when an Action run finished");
      break;
    }
    case FireCause::Companion: clause = " because somebody asked from the Companion (Run now)"; break;
  }
  std::string out = "Started by the Trigger \"" + trigger.name + "\"" + clause + ".";
  if (due && (due->late_by > 120'000 || due->slots >= 2)) out += " It fired late, " + late_phrase(*due) + ".";
  return out;
}

}  // namespace calvorine_machine::trigger
