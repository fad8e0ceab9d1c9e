/*
 * Points at the compiled-in table without copying it.
 */
#include "shell/assets.h"

namespace calvorine_lib::shell {

Assets builtin_assets() { return Assets{&assets::built_in()}; }

}  // namespace calvorine_lib::shell
