// What a finished step or tree node yields: success, or failure with a code and a reason.
// Plain value; any thread.
#pragma once

#include <string>

#include "json/value.h"

namespace calvorine_core::circuit {

struct Outcome {
  bool ok = true;
  std::string code{};    // failures only: usually the port the step finished on
  std::string reason{};  // failures only: a sentence for people

  static Outcome success() { return Outcome{}; }
  static Outcome failure(std::string code, std::string reason) {
    return Outcome{false, std::move(code), std::move(reason)};
  }
  // A failure takes its reason from the output's "error" text when that is not blank.
  static Outcome with_output(Outcome outcome, const json::Value& output);
  bool operator==(const Outcome&) const = default;
};

}  // namespace calvorine_core::circuit
