// Records and tagged unions declared once as tables, from which the text writer, the value writer
// and the typed reader all come. Include only in the .cpp that defines a type's codecs.
//
//   // header, next to the struct:
//   CALVORINE_JSON_RECORD_CODEC(Hlc)
//   // .cpp:
//   template <> constexpr auto json::record<Hlc> = json::record_def("Hlc",
//       json::field("wall", &Hlc::wall), json::field("counter", &Hlc::counter));
//   CALVORINE_JSON_RECORD_IMPL(Hlc)
//
// A field is always written unless one omission rule is set (omit_none, omit_empty, omit_false,
// omit_default). A missing key is refused unless the field is `defaulted` (the default, or the
// given fallback) or optional (none, in the object form only: the array form still needs it).
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <optional>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "json/codec.h"

namespace calvorine_core::json {

enum class Omit : std::uint8_t { Never, None, Empty, False, Default };

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

template <class O, class T>
struct FieldDef {
  using Owner = O;
  using Type = T;
  std::string_view key;
  T O::*member;
  Omit omit = Omit::Never;
  bool defaulted = false;
  T (*fallback)() = nullptr;

  constexpr FieldDef omit_none() const { auto f = *this; f.omit = Omit::None; return f; }
  constexpr FieldDef omit_empty() const { auto f = *this; f.omit = Omit::Empty; return f; }
  constexpr FieldDef omit_false() const { auto f = *this; f.omit = Omit::False; return f; }
  constexpr FieldDef omit_default() const { auto f = *this; f.omit = Omit::Default; return f; }
  // Absent (also at the end of the array form) reads as the type's default.
  constexpr FieldDef or_default() const { auto f = *this; f.defaulted = true; return f; }
  // Absent reads as `make()`; with omit_default, that value is also the one left out.
  constexpr FieldDef or_default(T (*make)()) const {
    auto f = *this;
    f.defaulted = true;
    f.fallback = make;
    return f;
  }

  T default_value() const { return fallback ? fallback() : T{}; }

  bool written(const O& owner) const {
    const T& v = owner.*member;
    switch (omit) {
      case Omit::Never: return true;
      case Omit::None:
        if constexpr (is_optional_v<T>) return v.has_value();
        else return true;
      case Omit::Empty:
        if constexpr (requires { v.empty(); }) return !v.empty();
        else return true;
      case Omit::False:
        if constexpr (std::is_same_v<T, bool>) return v;
        else return true;
      case Omit::Default:
        if constexpr (requires { v == v; }) return !(v == default_value());
        else return true;
    }
    return true;
  }
};

template <class O, class T>
constexpr FieldDef<O, T> field(std::string_view key, T O::*member) {
  return FieldDef<O, T>{key, member};
}

template <class... F>
struct RecordDef {
  std::string_view name;  // "Hlc", or "variant EventPayload::TaskCreated"
  std::tuple<F...> fields;
};

template <class... F>
constexpr RecordDef<F...> record_def(std::string_view name, F... fields) {
  return RecordDef<F...>{name, std::tuple<F...>{fields...}};
}

// Specialised in the .cpp that defines a record's codecs.
template <class T>
inline constexpr int record = 0;

// ---- Writing ----------------------------------------------------------------------------------

// Writes ,"key":value for each written field (no comma before the first when `first`).
template <class T, class R>
void write_record_fields(std::string& out, const T& v, const R& def, bool first) {
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              if (!f.written(v)) return;
              write_key(out, f.key, !first);
              first = false;
              write_json(out, v.*(f.member));
            }(),
            ...);
      },
      def.fields);
}

template <class T, class R>
void write_record(std::string& out, const T& v, const R& def) {
  out += '{';
  write_record_fields(out, v, def, true);
  out += '}';
}

template <class T, class R>
void value_record_fields(Object& members, const T& v, const R& def) {
  std::apply(
      [&](const auto&... f) {
        ([&] {
          if (f.written(v)) members.emplace_back(std::string(f.key), to_value(v.*(f.member)));
        }(),
         ...);
      },
      def.fields);
}

template <class T, class R>
Value record_to_value(const T& v, const R& def) {
  Object members;
  members.reserve(std::tuple_size_v<decltype(def.fields)>);
  value_record_fields(members, v, def);
  return Value::object(std::move(members));
}

// ---- Reading ----------------------------------------------------------------------------------

// The keys of a record's fields, by position.
template <class R>
constexpr auto field_keys(const R& def) {
  return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; }, def.fields);
}

// The position of the field named `key`, or n; the one after the last found is tried first, since
// members mostly come in the order the writer writes them.
template <std::size_t N>
std::size_t find_field(const std::array<std::string_view, N>& keys, std::string_view key, std::size_t hint) {
  if (hint < N && same_text(keys[hint], key)) return hint;
  for (std::size_t i = 0; i < N; ++i) {
    if (same_text(keys[i], key)) return i;
  }
  return N;
}

// Reads the value of field `index` (the source standing before it).
template <class T, class R>
Result<void> read_field_at(Source& src, T& out, const R& def, std::size_t index) {
  Result<void> result;
  std::size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        ([&] {
          if (i++ != index) return;
          result = read_json(src, out.*(f.member));
          if (!result) src.locate(result.error());
        }(),
         ...);
      },
      def.fields);
  return result;
}

// Keys that an enclosing reader takes from among a record's own members (a tree node's keys among
// its step kind's): offered each key the record does not know, true when it read the value.
struct ForeignKeys {
  void* context = nullptr;
  Result<bool> (*take)(void* context, std::string_view key, Source& src) = nullptr;
};

template <class T, class R>
// Reads an object's remaining members into a record. `reserved` names a key that may not occur
// (an enclosing union's tag); keys the record does not know go to `foreign` before being skipped.
Result<void> read_record_members(Source& src, T& out, const R& def, std::string_view reserved = {},
                                 const ForeignKeys& foreign = {}) {
  constexpr std::size_t n = std::tuple_size_v<decltype(def.fields)>;
  bool seen[n + 1] = {};
  const std::array<std::string_view, n> keys = field_keys(def);
  std::size_t hint = 0;
  std::string scratch;
  std::string_view key;
  while (CV_TRY(src.next_key_view(scratch, key))) {
    // A key that belongs to the enclosing union (its tag) may not come again.
    if (!reserved.empty() && same_text(key, reserved)) return std::unexpected(duplicate_field(src, key));
    const std::size_t at = find_field(keys, key, hint);
    if (at == n) {
      if (foreign.take && CV_TRY(foreign.take(foreign.context, key, src))) continue;
      CV_TRY_VOID(src.skip());
      continue;
    }
    if (seen[at]) return std::unexpected(duplicate_field(src, key));
    seen[at] = true;
    hint = at + 1;
    CV_TRY_VOID(read_field_at(src, out, def, at));
  }
  Result<void> result;
  std::size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        ([&] {
          const std::size_t at = i++;
          if (!result || seen[at]) return;
          using F = std::remove_cvref_t<decltype(f)>;
          if (f.defaulted) out.*(f.member) = f.default_value();
          else if constexpr (is_optional_v<typename F::Type>) (out.*(f.member)).reset();
          else result = std::unexpected(missing_field(src, f.key));
        }(),
         ...);
      },
      def.fields);
  return result;
}

template <class T, class R>
Result<void> read_record_object(Source& src, T& out, const R& def) {
  CV_TRY_VOID(src.begin_object());
  return read_record_members(src, out, def);
}

template <class T, class R>
Result<void> read_record_array(Source& src, T& out, const R& def) {
  constexpr std::size_t n = std::tuple_size_v<decltype(def.fields)>;
  CV_TRY_VOID(src.begin_array());
  bool ended = false;
  Result<void> result;
  std::size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        ([&] {
          const std::size_t at = i++;
          if (!result) return;
          if (!ended) {
            auto more = src.next_element();
            if (!more) {
              result = std::unexpected(std::move(more).error());
              return;
            }
            ended = !*more;
          }
          if (ended) {
            if (f.defaulted) {
              out.*(f.member) = f.default_value();
              return;
            }
            result = std::unexpected(invalid_length(
                src, at,
                "struct " + std::string(def.name) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements")));
            return;
          }
          auto r = read_json(src, out.*(f.member));
          if (!r) {
            src.locate(r.error());
            result = std::move(r);
          }
        }(),
         ...);
      },
      def.fields);
  CV_TRY_VOID(result);
  if (!ended) CV_TRY_VOID(src.end_array(n));
  return {};
}

// A record from an object (keys in any order, unknown keys skipped) or an array (by position).
template <class T, class R>
Result<void> read_record(Source& src, T& out, const R& def) {
  const Next next = CV_TRY(src.peek());
  if (next == Next::Object) return read_record_object(src, out, def);
  if (next == Next::Array) return read_record_array(src, out, def);
  return std::unexpected(invalid_type(src, next, "struct " + std::string(def.name)));
}

// A union variant's body: as read_record, except that a variant without fields (a unit variant)
// takes whatever the held rest holds.
template <class T, class R>
Result<void> read_record_body(Source& src, T& out, const R& def) {
  if constexpr (std::tuple_size_v<decltype(def.fields)> == 0) {
    (void)out;
    return src.skip();
  } else {
    return read_record(src, out, def);
  }
}

// ---- Internally tagged unions ("kind": "...", then the variant's fields) ---------------------

// A union's table: the tag key, the union's name for messages, the variants' tags in the order
// of the std::variant's alternatives. Each alternative is a record (with no fields: a unit
// variant, which takes whatever else the object holds).
struct TaggedDef {
  std::string_view tag_key;
  std::string_view name;  // "EventPayload"
  std::span<const std::string_view> tags;
  // Held content may also name the variant by its position (0, 1, …); text never does.
  bool positions_in_content = false;
};

// Reads the tag and holds the rest: returns the variant index, with `rest` the held object
// (other members, input order) or array (elements after the tag).
Result<std::size_t> read_tag_and_hold(Source& src, const TaggedDef& def, Value& rest);

template <class V>
void write_tagged(std::string& out, const V& v, const TaggedDef& def) {
  out += "{\"";
  out += def.tag_key;
  out += "\":";
  write_string(out, def.tags[v.index()]);
  std::visit([&](const auto& alt) { write_json_fields(out, alt); }, v);
  out += '}';
}

template <class V>
Value tagged_to_value(const V& v, const TaggedDef& def) {
  Object members;
  members.emplace_back(std::string(def.tag_key), Value(def.tags[v.index()]));
  std::visit([&](const auto& alt) { to_value_fields(members, alt); }, v);
  return Value::object(std::move(members));
}

template <std::size_t I, class V>
Result<void> read_alternative_at(Source& s, V& o) {
  std::variant_alternative_t<I, V> alt{};
  CV_TRY_VOID(read_json_body(s, alt));
  o = std::move(alt);
  return {};
}

template <class V, std::size_t... I>
Result<void> read_alternative(Source& rest, V& out, std::size_t index, std::index_sequence<I...>) {
  using Reader = Result<void> (*)(Source&, V&);
  static constexpr Reader readers[] = {&read_alternative_at<I, V>...};
  return readers[index](rest, out);
}

// Straight from a strict text whose tag comes first: variant `I`'s members read as they come.
// Any failure sends the caller back to read the value the general way, which alone words it.
template <std::size_t I, class V>
bool read_alternative_straight_at(Source& s, V& o, std::string_view tag_key, const ForeignKeys& foreign) {
  using Alt = std::variant_alternative_t<I, V>;
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(record<Alt>)>, int>) {
    return false;  // not a record declared as a table: only the general way knows it
  } else if constexpr (std::tuple_size_v<decltype(record<Alt>.fields)> == 0) {
    return false;  // a unit variant takes whatever the held rest holds
  } else {
    Alt alt{};
    if (!read_record_members(s, alt, record<Alt>, tag_key, foreign)) return false;
    o = std::move(alt);
    return true;
  }
}

template <class V, std::size_t... I>
bool read_alternative_straight(Source& s, V& out, std::size_t index, std::string_view tag_key,
                               const ForeignKeys& foreign, std::index_sequence<I...>) {
  using Reader = bool (*)(Source&, V&, std::string_view, const ForeignKeys&);
  static constexpr Reader readers[] = {&read_alternative_straight_at<I, V>...};
  return readers[index](s, out, tag_key, foreign);
}

template <class V>
bool read_tagged_straight(Source& src, V& out, const TaggedDef& def) {
  auto next = src.peek();
  if (!next || *next != Next::Object || !src.begin_object()) return false;
  std::string scratch;
  std::string_view key;
  auto more = src.next_key_view(scratch, key);
  if (!more || !*more || !same_text(key, def.tag_key)) return false;
  auto tag_next = src.peek();
  if (!tag_next || *tag_next != Next::String) return false;
  auto tag = src.string();
  if (!tag) return false;
  const auto found =
      std::find_if(def.tags.begin(), def.tags.end(), [&](std::string_view t) { return same_text(t, *tag); });
  if (found == def.tags.end()) return false;
  const auto index = static_cast<std::size_t>(found - def.tags.begin());
  return read_alternative_straight(src, out, index, def.tag_key, ForeignKeys{},
                                   std::make_index_sequence<std::variant_size_v<V>>{});
}

// Straight from a strict text whose tag `tag` was just read: the variant's members up to the end
// of the object, keys it does not know offered to `foreign` first. False on any failure and for a
// tag that names no variant or a unit variant: the caller goes back and reads the general way.
template <class V>
bool read_variant_members_straight(Source& src, V& out, const TaggedDef& def, std::string_view tag,
                                   const ForeignKeys& foreign) {
  const auto found =
      std::find_if(def.tags.begin(), def.tags.end(), [&](std::string_view t) { return same_text(t, tag); });
  if (found == def.tags.end()) return false;
  const auto index = static_cast<std::size_t>(found - def.tags.begin());
  return read_alternative_straight(src, out, index, def.tag_key, foreign,
                                   std::make_index_sequence<std::variant_size_v<V>>{});
}

// The variant's own reading works on the held rest and carries no position of its own.
template <class V>
Result<void> read_tagged(Source& src, V& out, const TaggedDef& def) {
  // Holding the rest first costs most of reading a union in text (every step of every circuit):
  // a strict text, which refuses exactly what holding refuses, is first read straight.
  if (const auto mark = strict_text_mark(src)) {
    if (read_tagged_straight(src, out, def)) return {};
    return_to(src, *mark);
  }
  Value rest;
  const std::size_t index = CV_TRY(read_tag_and_hold(src, def, rest));
  auto held = content_source(rest);
  return read_alternative(*held, out, index, std::make_index_sequence<std::variant_size_v<V>>{});
}

// ---- Adjacently tagged unions ({"kind": "...", "id": content}) --------------------------------

struct AdjacentDef {
  std::string_view tag_key;
  std::string_view content_key;
  std::string_view name;  // "Actor"
  std::span<const std::string_view> tags;
  std::span<const std::string_view> variant_names;  // "User", for "unit variant Actor::User"
};

// Reads the content of variant `index` when `present`, else decides what its absence means
// (a unit variant: fine; an optional content: none; otherwise "missing field").
template <class F>
concept ContentReader = requires(F f, Source& s) {
  { f(s, std::size_t{}, true) } -> std::same_as<Result<void>>;
};

Result<std::size_t> match_tag(const Source& src, std::string_view tag, std::span<const std::string_view> tags);

// Object form: tag and content keys in any order (content before the tag is held until the tag
// is known), other keys skipped. Array form: [tag, content].
template <ContentReader F>
Result<void> read_adjacent(Source& src, const AdjacentDef& def, F&& content) {
  const std::string expectation = "adjacently tagged enum " + std::string(def.name);
  const Next next = CV_TRY(src.peek());
  auto located = [&](Result<void> r) {
    if (!r) src.locate(r.error());
    return r;
  };
  if (next == Next::Array) {
    CV_TRY_VOID(src.begin_array());
    if (!CV_TRY(src.next_element())) return std::unexpected(invalid_length(src, 0, expectation));
    const Next tag_next = CV_TRY(src.peek());
    if (tag_next != Next::String) return std::unexpected(invalid_type(src, tag_next, "variant identifier"));
    const std::string tag = CV_TRY(src.string());
    const std::size_t index = CV_TRY(match_tag(src, tag, def.tags));
    if (!CV_TRY(src.next_element())) return std::unexpected(invalid_length(src, 1, expectation));
    CV_TRY_VOID(located(content(src, index, true)));
    return src.end_array(2);
  }
  if (next != Next::Object) return std::unexpected(invalid_type(src, next, expectation));
  CV_TRY_VOID(src.begin_object());
  std::optional<std::size_t> index;
  bool has_content = false;
  std::optional<Value> held;
  std::string key;
  while (CV_TRY(src.next_key(key))) {
    if (key == def.tag_key) {
      if (index) return std::unexpected(duplicate_field(src, key));
      auto i = read_variant_name(src, def.tags);
      if (!i) {
        src.locate(i.error());
        return std::unexpected(std::move(i).error());
      }
      index = *i;
    } else if (key == def.content_key) {
      if (has_content) return std::unexpected(duplicate_field(src, key));
      has_content = true;
      if (index) CV_TRY_VOID(located(content(src, *index, true)));
      else held = CV_TRY(src.hold());
    } else {
      CV_TRY_VOID(src.skip());
    }
  }
  if (!index) return std::unexpected(missing_field(src, def.tag_key));
  if (held) {
    auto held_src = content_source(*held);
    return located(content(*held_src, *index, true));
  }
  if (!has_content) return content(src, *index, false);
  return {};
}

// The content check of a unit variant: absent or null.
Result<void> read_unit_content(Source& src, const AdjacentDef& def, std::size_t index, bool present);

}  // namespace calvorine_core::json

// Defines them from `json::record<T>` (in the .cpp, in the record's namespace).
#define CALVORINE_JSON_RECORD_IMPL(T)                                                         \
  void write_json(std::string& out, const T& v) { ::calvorine_core::json::write_record(out, v, ::calvorine_core::json::record<T>); } \
  void write_json_fields(std::string& out, const T& v) {                                      \
    ::calvorine_core::json::write_record_fields(out, v, ::calvorine_core::json::record<T>, false); \
  }                                                                                           \
  ::calvorine_core::json::Value to_value(const T& v) {                                        \
    return ::calvorine_core::json::record_to_value(v, ::calvorine_core::json::record<T>);     \
  }                                                                                           \
  void to_value_fields(::calvorine_core::json::Object& members, const T& v) {                 \
    ::calvorine_core::json::value_record_fields(members, v, ::calvorine_core::json::record<T>); \
  }                                                                                           \
  ::calvorine_core::json::Result<void> read_json(::calvorine_core::json::Source& src, T& v) { \
    return ::calvorine_core::json::read_record(src, v, ::calvorine_core::json::record<T>);    \
  }                                                                                           \
  ::calvorine_core::json::Result<void> read_json_body(::calvorine_core::json::Source& src, T& v) { \
    return ::calvorine_core::json::read_record_body(src, v, ::calvorine_core::json::record<T>); \
  }

// Defines the codecs of an internally tagged union whose std::variant member is `v`, from a
// `json::TaggedDef` constant (in the .cpp, in the union's namespace).
#define CALVORINE_JSON_TAGGED_IMPL(T, DEF)                                                    \
  void write_json(std::string& out, const T& u) { ::calvorine_core::json::write_tagged(out, u.v, DEF); } \
  ::calvorine_core::json::Value to_value(const T& u) { return ::calvorine_core::json::tagged_to_value(u.v, DEF); } \
  ::calvorine_core::json::Result<void> read_json(::calvorine_core::json::Source& src, T& u) { \
    return ::calvorine_core::json::read_tagged(src, u.v, DEF);                                \
  }

// Payload kinds also read their members straight from a text whose tag came first.
#define CALVORINE_JSON_PAYLOAD_IMPL(T)                                                        \
  CALVORINE_JSON_RECORD_IMPL(T)                                                               \
  ::calvorine_core::json::Result<void> read_json_members(::calvorine_core::json::Source& src, T& v) { \
    return ::calvorine_core::json::read_record_members(src, v, ::calvorine_core::json::record<T>, "type"); \
  }
