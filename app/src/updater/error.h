// The one error of the self-updater: a sentence the settings page shows as it is. Plain value;
// any thread.
#pragma once

#include <string>
#include <utility>

namespace calvorine_lib::updater {

struct UpdateError {
  std::string text;
  explicit UpdateError(std::string t) : text(std::move(t)) {}
  const std::string& display() const { return text; }
};

}  // namespace calvorine_lib::updater
