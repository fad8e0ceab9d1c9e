// The desktop's answer to the machine layer's host services: events to every window of the
// application and desktop notifications. Holds only the application handle; any thread.
#pragma once

#include <memory>
#include <string_view>

#include "json/value.h"
#include "lib/app.h"

namespace calvorine_lib::host {

class Desktop {
 public:
  explicit Desktop(App& app) : app_(&app) {}

  // Sends the named event to every window; a failed send is dropped without a word.
  void emit(std::string_view event, const calvorine_core::json::Value& payload) const;
  // Shows a desktop notification; a refusal is one line on standard error, nothing more.
  void notify(std::string_view title, std::string_view body) const;
  // Recording a harness's quota reading joins here with the harness and quota types.

 private:
  App* app_;
};

std::shared_ptr<Desktop> of(App& app);

}  // namespace calvorine_lib::host
