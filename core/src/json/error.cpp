/*
 * Builds the readable text of a JSON error.
 */
#include "json/error.h"

namespace calvorine_core::json {

// With no position set, the message is returned unchanged, even when empty.
std::string Error::display() const {
  if (!pos_) return message_;
  return message_ + " at line " + std::to_string(pos_->line) + " column " + std::to_string(pos_->column);
}

}  // namespace calvorine_core::json
