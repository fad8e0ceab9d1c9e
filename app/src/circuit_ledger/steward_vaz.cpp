/*
 * Formats a task number with a fixed prefix, so 12 gives "VOQ-12".
 */
#include "circuit_ledger/steward_vaz.h"

namespace calvorine_lib::circuit::steward_vaz {

std::string task_label(std::int64_t number) { return "VOQ-" + std::to_string(number); }

}  // namespace calvorine_lib::circuit::steward_vaz
