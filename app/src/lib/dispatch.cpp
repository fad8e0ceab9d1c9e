/*
 * Looks up a command by name and runs its binding, at once for a synchronous command or on the job
 * pool otherwise; false means the name is unknown.
 */
#include "lib/dispatch.h"

#include <memory>

#include "commands/texts.h"
#include "lib/jobs.h"

namespace calvorine_lib::dispatch {

const Command* find(std::span<const Command> table, std::string_view name) {
  for (const Command& c : table) {
    if (c.name.size() == name.size() && c.name == name) return &c;
  }
  return nullptr;
}

bool dispatch(App& app, std::span<const Command> table, shell::Invocation&& inv) {
  const Command* cmd = find(table, inv.command());
  if (cmd == nullptr) {
    // Moved into a local so that the call is released here, not whenever the caller's object goes.
    shell::Invocation released = std::move(inv);
    return false;
  }
  if (cmd->kind == Kind::Sync) {
    cmd->binding(app, std::move(inv));
    return true;
  }
  // std::function needs a copyable callable, and this shared handle also remains for reject when
  // the pool refuses the job.
  auto held = std::make_shared<shell::Invocation>(std::move(inv));
  const Binding binding = cmd->binding;
  App* handle = &app;
  if (!app.jobs().submit([binding, handle, held] { binding(*handle, std::move(*held)); })) {
    held->reject("the application is exiting");
  }
  return true;
}

std::string bytes_payload_refusal(std::string_view command, std::string_view key) {
  return shell::invalid_args_text(command, key, commands::texts::bytes_payload(command, key));
}

}  // namespace calvorine_lib::dispatch
