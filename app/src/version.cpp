// The program's version text, shown by the shell and reported to the cloud service.
#include "version.h"

#include "context/config.h"

namespace calvorine_lib {
std::string_view version() { return context::kVersion; }
}  // namespace calvorine_lib
