/*
 * Passes the workspace path to the global language server registry and returns its count, writing
 * to standard error only when at least one was stopped.
 */
#include "state/workspace_servers.h"

#include <iostream>

#include "editor/lsp/registry.h"

namespace calvorine_lib::commands {

std::size_t stop_language_servers_under(const std::filesystem::path& workspace) {
  const std::size_t stopped = calvorine_machine::editor::lsp::registry::global()->stop_under(workspace);
  if (stopped > 0) {
    std::cerr << "cleanup: stopped " << stopped << " language server(s) in " << workspace.string() << "\n";
  }
  return stopped;
}

}  // namespace calvorine_lib::commands
