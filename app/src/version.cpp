// The program's version text, shown by the shell and reported to the cloud service.
#include "version.h"

namespace calvorine_lib {
std::string_view version() { return "0.1.0"; }
}  // namespace calvorine_lib
