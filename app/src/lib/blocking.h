// Runs a blocking command body so that a body that throws still answers: the binding's refusal
// names the reason. Any thread (the job pool's workers run these bodies).
#pragma once

#include <exception>
#include <expected>
#include <string>
#include <string_view>

#include "store/error.h"

namespace calvorine_lib::bindings {

// A body that dies instead of returning answers `prefix` with its reason.
template <class F>
auto blocking(std::string (*prefix)(std::string_view), F&& body) -> decltype(body()) {
  using R = decltype(body());
  try {
    return body();
  } catch (const std::exception& e) {
    return R(std::unexpect, calvorine_core::store::StoreError::other(prefix(e.what())));
  } catch (...) {
    return R(std::unexpect, calvorine_core::store::StoreError::other(prefix("unknown failure")));
  }
}

}  // namespace calvorine_lib::bindings
