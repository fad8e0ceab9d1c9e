/*
 * Passes events and notifications on to the application's shell, and turns a refused notification
 * into a log line so that callers have no error to handle.
 */
#include "host/host.h"

#include <string>

#include "util/log.h"

namespace calvorine_lib::host {

void Desktop::emit(std::string_view event, const calvorine_core::json::Value& payload) const {
  app_->shell().emit_all(event, payload);
}

void Desktop::notify(std::string_view title, std::string_view body) const {
  auto shown = app_->shell().notify(title, body);
  if (!shown) calvorine_core::util::log_line("could not show a notification (" + shown.error().message() + ")");
}

// Makes a new Desktop for each call.
std::shared_ptr<Desktop> of(App& app) { return std::make_shared<Desktop>(app); }

}  // namespace calvorine_lib::host
