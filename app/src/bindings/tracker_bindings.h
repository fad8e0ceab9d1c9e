// The binding frame of the tracker, GitHub, Linear and analyzer-offer commands, whose entries
// stand in the one command table. Synchronous bindings run on the dispatching thread,
// asynchronous ones on a job worker.
#pragma once

#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "state/state.h"
#include "refusal_texts/texts.h"
#include "bindings/dispatch.h"

namespace calvorine_lib::tracker_bindings {

template <class F>
struct work_signature;
template <class R, class... A>
struct work_signature<R (*)(commands::AppState&, A...)> {
  using args = std::tuple<std::remove_cvref_t<A>...>;
};

// The answer of a work that threw, from the reason.
using Interrupted = std::string (*)(std::string_view);
std::string call_interrupted(std::string_view why);
std::string frameworks_interrupted(std::string_view why);
std::string creating_interrupted(std::string_view why);

// The frame: the state (its absence answered before any key is read), the keys in parameter order
// (the first refusal is the whole answer), then the work; a work that throws answers `interrupted`
// with the reason instead of taking the worker down.
template <auto Fn, Interrupted interrupted, dispatch::Key... Keys>
void tracked(App& app, shell::Invocation&& inv) {
  using Args = typename work_signature<decltype(Fn)>::args;
  static_assert(std::tuple_size_v<Args> == sizeof...(Keys), "one key per parameter");
  commands::AppState* state = app.try_state();
  if (state == nullptr) {
    inv.reject(commands::texts::state_not_managed("state", inv.command()));
    return;
  }
  auto decoded = dispatch::decode_args<Args, Keys...>(inv, &dispatch::bytes_payload_refusal);
  if (!decoded) return;
  try {
    auto result = std::apply([&](auto&&... a) { return Fn(*state, std::move(*a)...); }, std::move(*decoded));
    dispatch::answer(inv, std::move(result));
  } catch (const std::exception& e) {
    inv.reject(interrupted(e.what()));
  } catch (...) {
    inv.reject(interrupted("unknown failure"));
  }
}

}  // namespace calvorine_lib::tracker_bindings
