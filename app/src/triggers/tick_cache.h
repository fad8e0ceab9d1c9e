// The scheduler's copy of the stored triggers with their schedules parsed, and the registry state the
// boards were last published at, both kept between passes until the registry may have changed.
// Process-wide; call these only inside `with_registry` (any thread). The copy's mutex is in tick_cache.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/sqlite.h"
#include "registry/triggers.h"
#include "trigger/scheduler.h"

namespace calvorine_lib::triggers {

// The entries are the machine's scheduler's (trigger/scheduler.h).
using calvorine_machine::trigger::scheduler::TickEntries;
using calvorine_machine::trigger::scheduler::TickEntry;

// Where a registry connection stands. Two equal marks mean no row of the registry changed in
// between: the same connection (a token it keeps in a temporary table of its own), no row changed
// by it (its change counter, any table, triggers and foreign-key actions included) and no commit
// from any other connection (its data version).
struct RegistryMark {
  std::string connection;
  std::int64_t changes = -1;
  std::int64_t data_version = -1;
  bool operator==(const RegistryMark&) const = default;
};
calvorine_core::store::Result<RegistryMark> registry_mark(calvorine_core::store::sqlite::Connection& db);

// Every stored trigger, oldest first: the kept copy while the mark is unchanged, else read again.
calvorine_core::store::Result<std::shared_ptr<const TickEntries>> tick_entries(calvorine_core::store::sqlite::Connection& db);

// Whether every board was published, with nothing read from a ledger, at this mark.
bool boards_published_at(const RegistryMark& mark);
void set_boards_published_at(const RegistryMark& mark);

}  // namespace calvorine_lib::triggers
