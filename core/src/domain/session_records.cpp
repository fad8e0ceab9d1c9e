#include "domain/session_records.h"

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

template <>
constexpr auto record<domain::TrailFile> =
    record_def("TrailFile", field("repo", &domain::TrailFile::repo), field("path", &domain::TrailFile::path),
               field("read", &domain::TrailFile::read).omit_none().or_default(),
               field("named", &domain::TrailFile::named).omit_none().or_default(),
               field("edited", &domain::TrailFile::edited).omit_none().or_default(),
               field("defs", &domain::TrailFile::defs).omit_empty().or_default());

}  // namespace calvorine_core::json

namespace calvorine_core::domain {

CALVORINE_JSON_RECORD_IMPL(StartMachine)
CALVORINE_JSON_RECORD_IMPL(TrailDef)
CALVORINE_JSON_RECORD_IMPL(TrailFile)

}  // namespace calvorine_core::domain
