/*
 * Turns the tag of a tagged enum into an index into its definition's tag list and sets the rest of
 * the value aside. The tag of an object may stand after other members, so those are held as they
 * stream past and handed back with the index. Errors are built through the source, and the first
 * failure ends the read.
 */
#include "json/record.h"

namespace calvorine_core::json {

Result<std::size_t> match_tag(const Source& src, std::string_view tag, std::span<const std::string_view> tags) {
  for (std::size_t i = 0; i < tags.size(); ++i)
    if (same_text(tags[i], tag)) return i;
  return std::unexpected(unknown_variant(src, tag, tags));
}

namespace {

Result<std::size_t> read_tag(Source& src, const TaggedDef& def) {
  const Next next = CV_TRY(src.peek());
  // A numeric tag counts only in held content and only if the definition allows it. With three
  // tags, 0 to 2 are taken, 3 is an invalid value, and a negative or fractional number is an
  // invalid type.
  if (next == Next::Number && def.positions_in_content && src.setting() == Setting::Content) {
    const Number n = CV_TRY(src.number());
    if (n.kind == Kind::U64 && n.u < def.tags.size()) return static_cast<std::size_t>(n.u);
    if (n.kind == Kind::U64) {
      return std::unexpected(src.error("invalid value: " + word(n) + ", expected variant index 0 <= i < " +
                                       std::to_string(def.tags.size())));
    }
    return std::unexpected(src.error("invalid type: " + word(n) + ", expected variant identifier"));
  }
  if (next != Next::String) return std::unexpected(invalid_type(src, next, "variant identifier"));
  const std::string tag = CV_TRY(src.string());
  return match_tag(src, tag, def.tags);
}

}  // namespace

// `rest` is assigned only on success. From ["a",1,2] it receives [1,2], the tag element being left
// out.
Result<std::size_t> read_tag_and_hold(Source& src, const TaggedDef& def, Value& rest) {
  const Next next = CV_TRY(src.peek());
  if (next == Next::Array) {
    CV_TRY_VOID(src.begin_array());
    if (!CV_TRY(src.next_element())) return std::unexpected(missing_field(src, def.tag_key));
    const std::size_t index = CV_TRY(read_tag(src, def));
    Array elements;
    while (CV_TRY(src.next_element())) elements.push_back(CV_TRY(src.hold()));
    rest = Value(std::move(elements));
    return index;
  }
  if (next != Next::Object) {
    return std::unexpected(invalid_type(src, next, "internally tagged enum " + std::string(def.name)));
  }
  CV_TRY_VOID(src.begin_object());
  std::optional<std::size_t> index;
  Object members;
  members.reserve(8);
  std::string key;
  while (CV_TRY(src.next_key(key))) {
    if (key == def.tag_key) {
      // A second tag is refused before its value is read.
      if (index) return std::unexpected(duplicate_field(src, key));
      index = CV_TRY(read_tag(src, def));
      continue;
    }
    members.emplace_back(std::move(key), CV_TRY(src.hold()));
  }
  // Known only once the object has ended, so a fault in any member is reported before a missing
  // tag.
  if (!index) return std::unexpected(missing_field(src, def.tag_key));
  rest = Value(std::move(members));
  return *index;
}

// Absent content and null both pass; `index` must be within `variant_names`.
Result<void> read_unit_content(Source& src, const AdjacentDef& def, std::size_t index, bool present) {
  if (!present) return {};
  const Next next = CV_TRY(src.peek());
  if (next == Next::Null) return src.null();
  return std::unexpected(invalid_type(
      src, next, "unit variant " + std::string(def.name) + "::" + std::string(def.variant_names[index])));
}

}  // namespace calvorine_core::json
