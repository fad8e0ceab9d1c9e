// The application menu: the shell's default menu edited to carry the program's own items, and the
// handler that turns those items into window actions. Both run on the shell's main loop.
#pragma once

#include <string_view>

#include "lib/app.h"
#include "shell/menu.h"
#include "shell/shell.h"

namespace calvorine_lib::windows {

// Builds the finished menu from the shell's default one.
shell::Result<shell::Menu> app_menu(const shell::Menu& default_menu);

// Carries out one of the program's own menu items, by id; any other id does nothing.
void handle_menu_event(App& app, std::string_view id);

}  // namespace calvorine_lib::windows
