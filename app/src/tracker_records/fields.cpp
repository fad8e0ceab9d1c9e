/*
 * Matches a tracker's field and option names with local priorities, and moves field mappings and
 * carried values to and from JSON. Names are compared in the form normalize gives, so writing a
 * priority out and reading one back fold spelling alike; both try the configured options before
 * the built-in synonyms. A mapping taken from a connection comes through of_tracker_mapping, which
 * falls back to the defaults. The JSON forms of carried values share one set of templates, used
 * for Priority and for text.
 */
#include "tracker_records/fields.h"

#include <algorithm>
#include <array>

#include "json/record.h"
#include "util/text.h"

namespace calvorine_core::json {
using calvorine_lib::tracker::fields::FieldMapping;
using calvorine_lib::tracker::fields::RemoteFields;
// An explicit specialization has to be declared before its first use, so both records stand ahead
// of the codec macros further down.
template <>
constexpr auto record<FieldMapping> = record_def(
    "FieldMapping",
    field("priorityField", &FieldMapping::priority_field).or_default(+[] { return std::string("Priority"); }),
    field("priorityOptions", &FieldMapping::priority_options)
        .or_default(+[] { return calvorine_lib::tracker::fields::priority_options_default(); }),
    field("dueDateField", &FieldMapping::due_date_field).or_default(+[] { return std::string("Due date"); }));
template <>
constexpr auto record<RemoteFields> = record_def("RemoteFields", field("priority", &RemoteFields::priority).or_default(),
                                                 field("dueDate", &RemoteFields::due_date).or_default());
}  // namespace calvorine_core::json

namespace calvorine_lib::tracker::fields {

CALVORINE_JSON_RECORD_IMPL(FieldMapping)
CALVORINE_JSON_RECORD_IMPL(RemoteFields)

namespace {

// The levels a priority option is looked up for, highest first: two levels mapped to one option
// resolve to the higher.
constexpr std::array<Priority, 4> kLevels{Priority::Urgent, Priority::High, Priority::Medium, Priority::Low};

// Synonyms in normalized form, in the order they are tried when writing.
std::vector<std::string_view> synonyms_of(Priority p) {
  // These texts are compared directly with normalize's output, so an entry with a capital, a
  // space, "-" or "_" could never match. No synonym is listed under two levels.
  switch (p) {
    case Priority::Low: return {"low", "p3", "lowest"};
    case Priority::Medium: return {"medium", "p2", "normal"};
    case Priority::High: return {"high", "p1"};
    case Priority::Urgent: return {"urgent", "p0", "critical", "highest", "now"};
    case Priority::None: break;
  }
  // Priority::None ends here; with an empty list a caller's synonym loop does not run.
  return {};
}

// Covers the Unicode White_Space characters, no-break space included. The zero-width space U+200B
// is not among them and stays in a name.
bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the well-formed UTF-8 sequence at `at` and its code point; 0 when the byte there
// begins none (it then passes through as it is).
std::size_t utf8_at(std::string_view s, std::size_t at, char32_t& cp) {
  const auto b = static_cast<unsigned char>(s[at]);
  std::size_t len = 0;
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  // The lead byte gives the length and the top bits of the code point. "é" is C3 A9: length 2, cp
  // starts as 3, and the loop makes it (3 << 6) | 0x29 = 0xE9.
  if ((b & 0xE0) == 0xC0) len = 2, cp = b & 0x1F;
  else if ((b & 0xF0) == 0xE0) len = 3, cp = b & 0x0F;
  else if ((b & 0xF8) == 0xF0) len = 4, cp = b & 0x07;
  else return 0;
  // A sequence cut off by the end of the text counts as none, which also keeps the loop from
  // reading past the view.
  if (at + len > s.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto c = static_cast<unsigned char>(s[at + i]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  return len;
}

// Takes either a bare string or an object with a single member. `out` is assigned only once the
// input has been accepted, so a failed read leaves it as it was.
template <class T>
json::Result<void> read_carried(json::Source& src, Carried<T>& out) {
  using calvorine_core::json::read_json;
  static constexpr std::string_view kNames[] = {"absent", "empty", "value"};
  const json::Next next = CV_TRY(src.peek());
  if (next == json::Next::String) {
    const std::string name = CV_TRY(src.string());
    if (name == "absent") out = Carried<T>::of_absent();
    else if (name == "empty") out = Carried<T>::of_empty();
    else if (name == "value") return std::unexpected(src.error("invalid type: unit variant, expected newtype variant"));
    else return std::unexpected(json::unknown_variant(src, name, kNames));
    return {};
  }
  if (next != json::Next::Object) return std::unexpected(json::invalid_type(src, next, "enum Carried"));
  // The object is held whole because its member count and the member's name must be known before
  // the inner value can be read as T.
  json::Value whole = CV_TRY(src.hold());
  auto& members = whole.as_object();
  if (members.size() != 1) return std::unexpected(src.error("invalid value: map, expected map with a single key"));
  auto& [name, inner] = members.front();
  auto held = json::content_source(inner);
  if (name == "value") {
    T v{};
    auto r = read_json(*held, v);
    if (!r) {
      src.locate(r.error());
      return r;
    }
    out = Carried<T>::of(std::move(v));
    return {};
  }
  if (name != "absent" && name != "empty") return std::unexpected(json::unknown_variant(src, name, kNames));
  // The two unit variants carry nothing but null: {"empty": null} is accepted, {"empty": 1}
  // refused.
  if (!inner.is_null()) return std::unexpected(src.error(json::invalid_type(*held, "unit variant").message()));
  out = name == "absent" ? Carried<T>::of_absent() : Carried<T>::of_empty();
  return {};
}

// Absent and empty return early, so get() points at the held T when it is dereferenced.
template <class T>
void write_carried(std::string& out, const Carried<T>& c) {
  using calvorine_core::json::write_json;
  if (c.is_absent()) {
    out += "\"absent\"";
    return;
  }
  if (c.is_empty()) {
    out += "\"empty\"";
    return;
  }
  out += "{\"value\":";
  write_json(out, *c.get());
  out += '}';
}

// Builds the same three forms as write_carried; both must keep to the names read_carried accepts.
template <class T>
json::Value carried_value(const Carried<T>& c) {
  using calvorine_core::json::to_value;
  if (c.is_absent()) return json::Value("absent");
  if (c.is_empty()) return json::Value("empty");
  return json::Value::object({{"value", to_value(*c.get())}});
}

}  // namespace

// The templates are local to this file, so each carried type needs its own three overloads here.
void write_json(std::string& out, const Carried<Priority>& v) { write_carried(out, v); }
json::Value to_value(const Carried<Priority>& v) { return carried_value(v); }
json::Result<void> read_json(json::Source& src, Carried<Priority>& v) { return read_carried(src, v); }
void write_json(std::string& out, const Carried<std::string>& v) { write_carried(out, v); }
json::Value to_value(const Carried<std::string>& v) { return carried_value(v); }
json::Result<void> read_json(json::Source& src, Carried<std::string>& v) { return read_carried(src, v); }

// Keys come from to_string(Priority), the same spelling by which both lookups search the map.
json::StringMap priority_options_default() {
  json::StringMap out;
  for (const auto& [p, name] : {std::pair{Priority::Urgent, "Urgent"}, std::pair{Priority::High, "High"},
                                std::pair{Priority::Medium, "Medium"}, std::pair{Priority::Low, "Low"}}) {
    out.emplace(std::string(to_string(p)), name);
  }
  return out;
}

// An array with fewer than two elements has no mapping to offer. A mapping that fails to read
// gives the whole default, not the members read so far.
FieldMapping of_tracker_mapping(const json::Value& mapping) {
  const json::Value* held = nullptr;
  if (mapping.is_object()) held = mapping.find("fields");
  else if (mapping.is_array() && mapping.as_array().size() > 1) held = &mapping.as_array()[1];
  if (held == nullptr) return FieldMapping{};
  auto read = json::from_value<FieldMapping>(*held);
  return read ? std::move(*read) : FieldMapping{};
}

// "P-0 " becomes "p0" and "Due date" becomes "duedate". A byte that begins no sequence is copied
// alone and `at` moves by one, so the loop always advances.
std::string normalize(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    char32_t cp = 0;
    const std::size_t len = utf8_at(name, at, cp);
    if (len == 0) {
      out += name[at++];
      continue;
    }
    const std::string_view one = name.substr(at, len);
    at += len;
    if (white_space(cp) || cp == '-' || cp == '_') continue;
    if (cp < 0x80) {
      out += (cp >= 'A' && cp <= 'Z') ? static_cast<char>(cp - 'A' + 'a') : static_cast<char>(cp);
      continue;
    }
    // One character at a time: each takes its own full lower-case mapping, free of context.
    out += calvorine_core::util::lower_full(one);
  }
  return out;
}

bool same_field(std::string_view configured, std::string_view field) {
  const std::string want = normalize(configured);
  return !want.empty() && want == normalize(field);
}

// Tries the configured option, then the synonyms in their order, and answers the tracker's own
// spelling. With the default mapping and options "P1" and "Highest", High finds no "high" and
// settles on "P1".
std::optional<std::string> FieldMapping::option_for_priority(Priority p, const std::vector<std::string>& options) const {
  if (p == Priority::None) return std::nullopt;
  const std::string key(to_string(p));
  auto first_option = [&](std::string_view form) -> std::optional<std::string> {
    for (const auto& o : options) {
      if (normalize(o) == form) return o;
    }
    return std::nullopt;
  };
  if (auto entry = priority_options.find(key); entry != priority_options.end()) {
    if (auto o = first_option(normalize(entry->second))) return o;
  }
  // A synonym configured for another level is passed over. If high maps to "Critical" and urgent
  // to "Blocker", Urgent must not be written as "Critical", since that would read back as High.
  std::vector<std::string> taken;
  for (const auto& [k, v] : priority_options) {
    if (k != key) taken.push_back(normalize(v));
  }
  for (const std::string_view synonym : synonyms_of(p)) {
    if (std::find(taken.begin(), taken.end(), synonym) != taken.end()) continue;
    if (auto o = first_option(synonym)) return o;
  }
  return std::nullopt;
}

// The empty check keeps a blank option from matching a configured option that also normalizes to
// nothing.
std::optional<Priority> FieldMapping::priority_from_option(std::string_view option) const {
  const std::string n = normalize(option);
  if (n.empty()) return std::nullopt;
  // All configured options are checked before any synonym: with low mapped to "P1", the option
  // "P1" reads as Low although "p1" is a synonym of High.
  for (const Priority p : kLevels) {
    auto entry = priority_options.find(std::string(to_string(p)));
    if (entry != priority_options.end() && normalize(entry->second) == n) return p;
  }
  // The whole name has to match: "P0 - now" normalizes to "p0now" and stands for no level.
  for (const Priority p : kLevels) {
    for (const std::string_view synonym : synonyms_of(p)) {
      if (synonym == n) return p;
    }
  }
  return std::nullopt;
}

}  // namespace calvorine_lib::tracker::fields
