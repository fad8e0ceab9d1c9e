// Whether a model name may be handed to an agent program: one that begins with "-" would be read
// as an option of the program, whatever word it follows. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace calvorine_machine::harness {

// The refusal for a model name that would read as an option, or that holds a quote, a control
// character or a character that changes how text shows (a line break, a bidirectional override):
// such a name could end a quoted word in a launcher script or show as another name. None for any
// other (blank included).
std::optional<std::string> model_refusal(std::string_view model);
// The model as the drivers put it on a command line: none in place of one that is refused.
std::optional<std::string> passable_model(const std::optional<std::string>& model);

}  // namespace calvorine_machine::harness
