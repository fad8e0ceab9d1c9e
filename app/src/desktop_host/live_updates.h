// Tells every open page what changed, so boards stay current without reloads: ledger commits become
// "task://updated" / "project://updated", and the registry's project commands "project://updated".
// install/uninstall on the main thread at start and end of a run; the listener runs on any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app.h"
#include "shell/invocation.h"

namespace calvorine_lib::host {

// Routes every committed ledger change of this process to the application's pages.
void install_live_updates(App& app);
void uninstall_live_updates();

// The project whose ledger file `db_path` is (…/projects/<id>/calvorine.db); none for any other file.
std::optional<std::string> project_of_ledger(const std::filesystem::path& db_path);

// Commands that change a project's registry record (name, key, repositories, archived) touch no
// ledger; what the dispatcher needs to announce one after it ran, taken before the call.
struct ProjectCommandNews {
  bool announce = false;
  std::optional<std::string> project_id;  // none for a new project
};
ProjectCommandNews project_command_news(const shell::Invocation& inv);
void announce(App& app, const ProjectCommandNews& news);

}  // namespace calvorine_lib::host
