/*
 * Writes and reads one field change of a task as JSON, as a pair of field name and new value. The
 * enum in `field` decides which content member counts, and several fields share one. Writing goes
 * through visit_content; reading finds the field first and then fills the matching member, from
 * either the object or the array form.
 */
#include "domain/field_value.h"

#include "json/record.h"

namespace calvorine_core::domain {

namespace {

using Field = FieldValue::Field;

// Position is the enum's value in both directions: field_name indexes by it and read_json casts a
// position back, so the order must match FieldValue::Field and the variant names below.
constexpr std::string_view kFieldTags[] = {"title",      "description", "state",    "priority",   "due_date",
                                           "start_date", "reminder",    "assignee", "initiative", "base_branch"};
constexpr std::string_view kFieldVariants[] = {"Title",     "Description", "State",    "Priority",   "DueDate",
                                               "StartDate", "Reminder",    "Assignee", "Initiative", "BaseBranch"};
constexpr json::AdjacentDef kFieldValueDef{"field", "value", "FieldValue", kFieldTags, kFieldVariants};

template <class F>
decltype(auto) visit_content(const FieldValue& v, F&& f) {
  // The five names without a case, such as due_date and assignee, share `opt`. The switch in
  // read_json must pick the same members. The return type is deduced once, so f has to return one
  // type for all contents.
  switch (v.field) {
    case Field::Title:
    case Field::Description: return f(v.text);
    case Field::State: return f(v.state);
    case Field::Priority: return f(v.priority);
    case Field::Reminder: return f(v.reminder);
    default: return f(v.opt);
  }
}

}  // namespace

std::string_view field_name(FieldValue::Field f) { return kFieldTags[static_cast<std::size_t>(f)]; }

void write_json(std::string& out, const FieldValue& v) {
  out += "{\"field\":";
  json::write_string(out, field_name(v.field));
  out += ",\"value\":";
  visit_content(v, [&](const auto& content) {
    using json::write_json;
    // The using-declaration brings in the writers for plain types such as strings; those for
    // domain types are found through their argument's namespace.
    write_json(out, content);
  });
  out += '}';
}

json::Value to_value(const FieldValue& v) {
  json::Object members;
  members.emplace_back("field", json::Value(field_name(v.field)));
  members.emplace_back("value", visit_content(v, [](const auto& content) {
                         using json::to_value;
                         return to_value(content);
                       }));
  return json::Value(std::move(members));  // already in key order
}

namespace {

// The kind in the array form: its name, or its position in the table of kinds.
json::Result<std::size_t> read_array_kind(json::Source& src) {
  json::Value held = CV_TRY(src.hold());
  if (held.is_string()) return json::match_tag(src, held.as_string(), kFieldTags);
  if (held.kind() == json::Kind::U64) {
    const std::uint64_t i = held.as_u64();
    // Position 3 means "priority"; with ten names, 10 is the first one refused.
    if (i < std::size(kFieldTags)) return static_cast<std::size_t>(i);
    return std::unexpected(src.error("invalid value: integer `" + std::to_string(i) +
                                     "`, expected variant index 0 <= i < " + std::to_string(std::size(kFieldTags))));
  }
  auto inner = json::content_source(held);
  json::Error e = json::invalid_type(*inner, "variant identifier");
  src.locate(e);
  return std::unexpected(std::move(e));
}

}  // namespace

json::Result<void> read_json(json::Source& src, FieldValue& out) {
  auto read_content = [&](json::Source& s, std::size_t index, bool present) -> json::Result<void> {
    // Filled apart from out, so content that is refused leaves the caller's value as it was.
    FieldValue v;
    v.field = static_cast<Field>(index);
    auto read = [&](auto& content) -> json::Result<void> {
      using C = std::remove_cvref_t<decltype(content)>;
      if (!present) {
        // An optional content may be left out (none); any other is required.
        if constexpr (json::is_optional_v<C>) return {};
        else return std::unexpected(json::missing_field(s, "value"));
      }
      return read_json(s, content);
    };
    json::Result<void> r;
    switch (v.field) {
      case Field::Title:
      case Field::Description: r = read(v.text); break;
      case Field::State: r = read(v.state); break;
      case Field::Priority: r = read(v.priority); break;
      case Field::Reminder: r = read(v.reminder); break;
      default: r = read(v.opt); break;
    }
    CV_TRY_VOID(r);
    out = std::move(v);
    return {};
  };
  // Only the array form is read here; read_adjacent takes the rest and is handed read_content for
  // the value.
  if (CV_TRY(src.peek()) != json::Next::Array) return json::read_adjacent(src, kFieldValueDef, read_content);
  const std::string expectation = "adjacently tagged enum FieldValue";
  CV_TRY_VOID(src.begin_array());
  // An empty array is refused as length 0, and one holding only the name as length 1.
  if (!CV_TRY(src.next_element())) return std::unexpected(json::invalid_length(src, 0, expectation));
  const std::size_t index = CV_TRY(read_array_kind(src));
  if (!CV_TRY(src.next_element())) return std::unexpected(json::invalid_length(src, 1, expectation));
  auto r = read_content(src, index, true);
  if (!r) {
    src.locate(r.error());
    return r;
  }
  return src.end_array(2);
}

}  // namespace calvorine_core::domain
