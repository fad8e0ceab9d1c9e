// Command dispatch: the table entry of a named command, the dispatcher that finds a call's
// command and hands it to the command's binding, and the argument decoding bindings are made of.
// The dispatcher runs on the main loop; asynchronous bindings run as jobs on the job pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/codec.h"
#include "lib/app.h"
#include "shell/invocation.h"

namespace calvorine_lib::dispatch {

namespace json = calvorine_core::json;

enum class Kind : std::uint8_t { Sync, Async };

// A binding decodes the call's arguments, runs its command and answers the call exactly once.
using Binding = void (*)(App&, shell::Invocation&&);

struct Command {
  std::string_view name;
  Kind kind;
  Binding binding;
};

// The entry whose name equals `name` byte for byte, or nullptr.
const Command* find(std::span<const Command> table, std::string_view name);

// Hands the call to its command: a synchronous binding runs here, an asynchronous one becomes a
// job and this returns at once. False, with the invocation released unanswered, when the name
// is no command.
bool dispatch(App& app, std::span<const Command> table, shell::Invocation&& inv);

// ---- Arguments ----------------------------------------------------------------------------

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Decodes the value under `key` (a camelCase name) into T. A missing key is refused unless T is
// optional; for an optional T a missing key and null both give none. The refusal is the whole
// answer: "invalid args `{key}` for command `{command}`: {reason}".
template <class T>
std::expected<T, std::string> arg(const shell::Invocation& inv, std::string_view key) {
  const json::Value& args = inv.args().value;
  const json::Value* v = args.is_object() ? args.find(key) : nullptr;
  if (v == nullptr) {
    if constexpr (is_optional<T>::value) {
      return T{};
    } else {
      return std::unexpected(shell::missing_key_text(inv.command(), key));
    }
  }
  auto r = json::from_value<T>(*v);
  if (!r) return std::unexpected(shell::invalid_args_text(inv.command(), key, r.error().message()));
  return std::move(r).value();
}

// The member `key` of the call's JSON text read again as T, wherever the text names it: `arg`'s
// refusal when one does not read so, as when a member inside it is given twice (which the call's
// value cannot show); none when each reads, or when the call came as a value.
template <class T>
std::optional<std::string> refused_in_text(const shell::Invocation& inv, std::string_view key) {
  if (inv.args_text().empty()) return std::nullopt;
  auto src = json::text_source(inv.args_text());
  // The text read as the call's value already: a walk that fails here finds nothing new.
  if (!src->begin_object()) return std::nullopt;
  std::string member;
  for (;;) {
    auto more = src->next_key(member);
    if (!more || !*more) return std::nullopt;
    if (member != key) {
      if (!src->skip()) return std::nullopt;
      continue;
    }
    using json::read_json;
    T value{};
    if (auto read = read_json(*src, value); !read)
      return shell::invalid_args_text(inv.command(), key, read.error().display());
  }
}

// The display text of a command's error: the text itself, or its display().
template <class E>
std::string error_text(const E& e) {
  if constexpr (std::is_convertible_v<const E&, std::string_view>) {
    return std::string(std::string_view(e));
  } else {
    return std::string(e.display());
  }
}

// Answers with a command's result: the value as JSON (nothing as null) or the error's text as a
// JSON string.
template <class T, class E>
void answer(shell::Invocation& inv, std::expected<T, E>&& result) {
  if (!result) {
    inv.reject(error_text(result.error()));
    return;
  }
  if constexpr (std::is_void_v<T>) {
    inv.resolve("null");
  } else {
    using json::write_json;
    std::string out;
    write_json(out, *result);
    inv.resolve(std::move(out));
  }
}

// A key name given as a template argument.
template <std::size_t N>
struct Key {
  char text[N]{};
  constexpr Key(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr std::string_view view() const { return std::string_view(text, N - 1); }
};

template <class F>
struct signature;
template <class R, class... A>
struct signature<R (*)(App&, A...)> {
  using result = R;
  using args = std::tuple<std::remove_cvref_t<A>...>;
};

// The text a binding answers when a key meets a bytes payload, or none where the binding has no
// such refusal.
using BytesRefusal = std::string (*)(std::string_view command, std::string_view key);
// "invalid args `{key}` for command `{command}`: command {command} expected a value for key {key}
// but the IPC call used a bytes payload", the frame's refusal of the task command bindings.
std::string bytes_payload_refusal(std::string_view command, std::string_view key);

// Reads the parameters `Args` from the keys given, in parameter order. The first key that fails
// to decode is answered as the call's refusal and none is returned: the work does not run.
template <class Args, Key... Keys>
auto decode_args(shell::Invocation& inv, BytesRefusal bytes_refusal = nullptr) {
  static_assert(std::tuple_size_v<Args> == sizeof...(Keys), "one key per parameter");
  constexpr std::string_view keys[] = {Keys.view()..., std::string_view()};
  std::optional<std::string> refusal;
  auto decoded = [&]<std::size_t... I>(std::index_sequence<I...>) {
    std::tuple<std::optional<std::tuple_element_t<I, Args>>...> out;
    [[maybe_unused]] auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
      if (refusal) return;
      if (bytes_refusal != nullptr && inv.args().bytes_payload) {
        refusal = bytes_refusal(inv.command(), keys[J]);
        return;
      }
      auto r = arg<std::tuple_element_t<J, Args>>(inv, keys[J]);
      if (!r) refusal = std::move(r).error();
      else std::get<J>(out) = std::move(r).value();
    };
    (one(std::integral_constant<std::size_t, I>{}), ...);
    return out;
  }(std::make_index_sequence<std::tuple_size_v<Args>>{});
  using Decoded = decltype(decoded);
  if (refusal) {
    inv.reject(*refusal);
    return std::optional<Decoded>();
  }
  return std::optional<Decoded>(std::move(decoded));
}

// The binding of a command function `R fn(App&, A1, A2, ...)` whose parameters are read from the
// keys given, in parameter order; the first key that fails to decode is the answer and the
// function does not run.
template <auto Fn, Key... Keys>
void bind(App& app, shell::Invocation&& inv) {
  using Args = typename signature<decltype(Fn)>::args;
  auto decoded = decode_args<Args, Keys...>(inv);
  if (!decoded) return;
  auto result = std::apply([&](auto&&... a) { return Fn(app, std::move(*a)...); }, std::move(*decoded));
  answer(inv, std::move(result));
}

}  // namespace calvorine_lib::dispatch
