/*
 * Forwards the watch calls to the editor namespace; the unsaved count takes the raw invocation
 * instead, since the calling window's label is read from it.
 */
#include "bindings/editor_watch_bindings.h"

#include <cstdint>
#include <tuple>

#include "bindings/dispatch.h"

namespace calvorine_lib::editor_watch_bindings {

CmdResult<editor::LocationOpen> editor_watch(App& app, LocationRef location, std::string watch_id) {
  return editor::editor_watch(app, app.state(), location, watch_id);
}

CmdResult<void> editor_unwatch(App&, std::string watch_id) {
  editor::editor_unwatch(watch_id);
  return {};
}

void editor_set_unsaved(App&, shell::Invocation&& inv) {
  auto decoded = dispatch::decode_args<std::tuple<std::uint64_t>, "count">(inv);
  if (!decoded) return;
  // There are two layers of optional: the outer is none if the key failed, so past that test the
  // count is present.
  editor::editor_set_unsaved(inv.window(), *std::get<0>(*decoded));
  inv.resolve("null");
}

CmdResult<void> editor_quit_anyway(App& app) {
  // The editor:: prefix is needed: without it this function would call itself.
  editor::editor_quit_anyway(app);
  return {};
}

}  // namespace calvorine_lib::editor_watch_bindings
