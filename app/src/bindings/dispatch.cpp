/*
 * Carries a named call from lookup to answer. The table is scanned in order, then the binding runs
 * on the calling thread or as a queued job; both ways pass through run_guarded, which turns a
 * throw into a rejection of the same invocation.
 */
#include "bindings/dispatch.h"

#include <exception>
#include <memory>
#include <new>

#include "refusal_texts/texts.h"
#include "lib/jobs.h"

namespace calvorine_lib::dispatch {

const Command* find(std::span<const Command> table, std::string_view name) {
  for (const Command& c : table) {
    if (c.name.size() == name.size() && c.name == name) return &c;
  }
  return nullptr;
}

namespace {

// A command's work that throws answers its call with the failure; nothing it throws may end the
// program or leave the page waiting.
void run_guarded(Binding binding, std::string_view name, App& app, shell::Invocation& inv) {
  std::string what;
  try {
    // std::move is only a cast here, so inv is still this function's to reject when the binding
    // throws.
    binding(app, std::move(inv));
    return;
  } catch (const std::bad_alloc&) {
    what = commands::texts::kOutOfMemory;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = commands::texts::kUnknownFailure;
  }
  inv.reject(commands::texts::command_failed(name, what));
}

}  // namespace

bool dispatch(App& app, std::span<const Command> table, shell::Invocation&& inv) {
  const Command* cmd = find(table, inv.command());
  if (cmd == nullptr) {
    // Taking the invocation into a local destroys it at this return, not whenever the caller drops
    // its own object.
    shell::Invocation released = std::move(inv);
    return false;
  }
  if (cmd->kind == Kind::Sync) {
    run_guarded(cmd->binding, cmd->name, app, inv);
    return true;
  }
  auto held = std::make_shared<shell::Invocation>(std::move(inv));
  const Binding binding = cmd->binding;
  const std::string_view name = cmd->name;
  App* handle = &app;
  // The pool can refuse the job, so the invocation is shared and this thread keeps a reference to
  // answer with. The raw handle needs the App to outlive the job.
  if (!app.jobs().submit([binding, name, handle, held] { run_guarded(binding, name, *handle, *held); })) {
    held->reject("the application is exiting");
  }
  return true;
}

std::string bytes_payload_refusal(std::string_view command, std::string_view key) {
  return shell::invalid_args_text(command, key, commands::texts::bytes_payload(command, key));
}

}  // namespace calvorine_lib::dispatch
