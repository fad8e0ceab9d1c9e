/*
 * Fixes the JSON keys of the session records and counts tool call decisions. The key tables are
 * specializations of a template in the json namespace and so have to stand there, while the codec
 * bodies and the counter methods follow in the domain namespace. record picks one counter by the
 * decision and leaves the bounded addition to saturating_increment.
 */
#include "domain/session_records.h"

#include <limits>

#include "json/record.h"

namespace calvorine_core::json {

template <>
constexpr auto record<domain::StartMachine> = record_def(
    "StartMachine", field("id", &domain::StartMachine::id), field("name", &domain::StartMachine::name));

template <>
constexpr auto record<domain::TrailDef> =
    record_def("TrailDef", field("name", &domain::TrailDef::name),
               field("named", &domain::TrailDef::named).omit_none().or_default(),
               field("read", &domain::TrailDef::read).omit_none().or_default(),
               field("edited", &domain::TrailDef::edited).omit_none().or_default());

// The three counts are left out when absent and defs when empty; or_default lets the reader accept
// the missing keys. Only repo and path have to be there.
template <>
constexpr auto record<domain::TrailFile> =
    record_def("TrailFile", field("repo", &domain::TrailFile::repo), field("path", &domain::TrailFile::path),
               field("read", &domain::TrailFile::read).omit_none().or_default(),
               field("named", &domain::TrailFile::named).omit_none().or_default(),
               field("edited", &domain::TrailFile::edited).omit_none().or_default(),
               field("defs", &domain::TrailFile::defs).omit_empty().or_default());

template <>
constexpr auto record<domain::ToolCallStats> =
    record_def("ToolCallStats", field("autoAccepted", &domain::ToolCallStats::auto_accepted).or_default(),
               field("userAccepted", &domain::ToolCallStats::user_accepted).or_default(),
               field("denied", &domain::ToolCallStats::denied).or_default());

}  // namespace calvorine_core::json

namespace calvorine_core::domain {

CALVORINE_JSON_RECORD_IMPL(StartMachine)
CALVORINE_JSON_RECORD_IMPL(TrailDef)
CALVORINE_JSON_RECORD_IMPL(TrailFile)
CALVORINE_JSON_RECORD_IMPL(ToolCallStats)

void ToolCallStats::saturating_increment(std::uint32_t& counter) {
  // Testing before adding matters because unsigned addition wraps: 4294967295 plus one would be 0.
  if (counter == std::numeric_limits<std::uint32_t>::max()) return;
  ++counter;
}

void ToolCallStats::record(ToolCallDecision decision) {
  // Exactly one counter moves for a decision; a value outside the enumerators changes none.
  switch (decision) {
    case ToolCallDecision::AutoAccepted: saturating_increment(auto_accepted); return;
    case ToolCallDecision::UserAccepted: saturating_increment(user_accepted); return;
    case ToolCallDecision::Denied: saturating_increment(denied); return;
  }
}

}  // namespace calvorine_core::domain
