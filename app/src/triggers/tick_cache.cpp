/*
 * Keeps the parsed trigger list and the point of the last publishing between scheduler passes,
 * each tied to a mark of the registry's state, so a pass over an unchanged registry skips reading
 * and parsing. A mark joins a token stored on the connection with two change counters, and a
 * difference in one of the three counts as a change. tick_entries takes the mark first, then hands
 * back the kept list or builds a new one. One mutex guards what the threads share; it is not held
 * during the database read.
 */
#include "triggers/tick_cache.h"

#include <mutex>
#include <variant>

#include "domain/event.h"
#include "store/commit_mark.h"

namespace calvorine_lib::triggers {

namespace {

namespace trig = calvorine_machine::trigger;
namespace sqlite = calvorine_core::store::sqlite;
using calvorine_core::store::Result;

struct Copies {
  std::mutex mu;  // guards the rest
  std::optional<RegistryMark> read_at;
  std::shared_ptr<const TickEntries> entries;
  std::optional<RegistryMark> published_at;
};

Copies& copies() {
  static Copies c;
  return c;
}

Result<std::optional<std::string>> token_of(sqlite::Connection& db) {
  // A failed prepare is taken as a missing table, which sends connection_token on to make one.
  auto st = db.prepare("SELECT token FROM temp.calvorine_registry_mark");
  if (!st) return std::optional<std::string>();  // not made on this connection yet
  if (!CV_TRY(st->step())) return std::optional<std::string>();
  return std::optional<std::string>(CV_TRY(st->column_text(0)));
}

Result<std::string> connection_token(sqlite::Connection& db) {
  if (auto known = CV_TRY(token_of(db))) return *known;
  const std::string token = calvorine_core::domain::Event::new_id();
  CV_TRY_VOID(db.exec("CREATE TEMP TABLE IF NOT EXISTS calvorine_registry_mark(token TEXT NOT NULL)"));
  // Leaves exactly one row after the insert, even when the table was already there.
  CV_TRY_VOID(db.exec("DELETE FROM temp.calvorine_registry_mark"));
  auto st = CV_TRY(db.prepare("INSERT INTO temp.calvorine_registry_mark(token) VALUES (?1)"));
  CV_TRY_VOID(st.bind(1, token));
  CV_TRY(st.step());
  return token;
}

}  // namespace

Result<RegistryMark> registry_mark(sqlite::Connection& db) {
  RegistryMark m;
  // The token comes first: storing it moves the connection's own change counter, so counters read
  // earlier would not match the next pass.
  m.connection = CV_TRY(connection_token(db));
  const sqlite::CommitMark mark = CV_TRY(sqlite::commit_mark(db));
  m.changes = mark.own;
  m.data_version = mark.others;
  return m;
}

Result<std::shared_ptr<const TickEntries>> tick_entries(sqlite::Connection& db) {
  // Taken before the read: a commit from elsewhere in between makes the next pass read again.
  const RegistryMark now = CV_TRY(registry_mark(db));
  auto& c = copies();
  {
    std::lock_guard lock(c.mu);
    if (c.entries && c.read_at == now) return c.entries;
  }
  auto stored = CV_TRY(store::triggers::list_all(db));
  auto entries = std::make_shared<TickEntries>();
  entries->reserve(stored.size());
  for (auto& s : stored) {
    TickEntry e{std::move(s.trigger), s.armed_at, std::nullopt, std::nullopt};
    // A trigger that is switched off, has no schedule or has one that does not parse stays in the
    // list with both fields empty.
    if (e.trigger.enabled) {
      if (const auto* source = std::get_if<trig::TriggerSource::Schedule>(&e.trigger.source.v)) {
        if (auto schedule = trig::schedule::Schedule::parse(source->rule, source->time_zone)) {
          // Counted from the arming time, else from the last update; it must run before the
          // schedule is moved away.
          e.first_slot = schedule->next_after(e.armed_at.value_or(e.trigger.updated_at));
          e.schedule = std::move(*schedule);
        }
      }
    }
    entries->push_back(std::move(e));
  }
  std::lock_guard lock(c.mu);
  c.entries = std::move(entries);
  c.read_at = now;
  return c.entries;
}

bool boards_published_at(const RegistryMark& mark) {
  auto& c = copies();
  std::lock_guard lock(c.mu);
  return c.published_at == mark;
}

void set_boards_published_at(const RegistryMark& mark) {
  auto& c = copies();
  std::lock_guard lock(c.mu);
  c.published_at = mark;
}

}  // namespace calvorine_lib::triggers
