// One sentence saying what firing a trigger would do right now, or why it cannot, without firing
// it: what the chat shows on a staged fire before the person approves it. Reads the registry
// connection it is lent and changes nothing; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/codec.h"
#include "store/error.h"
#include "store/sqlite.h"
#include "trigger/trigger.h"

namespace calvorine_lib::triggers {

// `task_label` names a standing task ("KEY-12 “title”") when the caller could read it.
calvorine_core::store::Result<std::string> fire_summary(calvorine_core::store::sqlite::Connection& registry,
                                                        const calvorine_machine::trigger::Trigger& trigger,
                                                        const calvorine_core::json::StringMap& arguments,
                                                        const std::optional<std::string>& task_label, std::int64_t now);

}  // namespace calvorine_lib::triggers
