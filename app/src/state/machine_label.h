// This machine's display label, recorded wherever the system notes which machine acted. Any
// thread; may run the hostname program.
#pragma once

#include <optional>
#include <string>

namespace calvorine_lib::commands {

// COMPUTERNAME trimmed when not blank, else what `hostname` prints, trimmed, with every trailing
// ".local" cut; none when neither gives a text.
std::optional<std::string> machine_label();

}  // namespace calvorine_lib::commands
