/*
 * Translates between local assignees and tracker handles over one stored map. Outward, handle_for
 * looks the name up as a key and otherwise lets the form checks decide whether the name itself can
 * be sent. Inward, local_for and local_for_any search the values through key_of and fall back to
 * the handle they were given.
 */
#include "tracker/people.h"

#include <algorithm>

#include "json/record.h"
#include "util/text.h"

namespace calvorine_core::json {
template <>
constexpr auto record<calvorine_lib::tracker::people::PeopleMapping> =
    record_def("PeopleMapping", field("entries", &calvorine_lib::tracker::people::PeopleMapping::entries).or_default());
}  // namespace calvorine_core::json

namespace calvorine_lib::tracker::people {

CALVORINE_JSON_RECORD_IMPL(PeopleMapping)

using calvorine_core::util::ascii_equal_ignore_case;
using calvorine_core::util::trim;

namespace {

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool handle_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

bool is_uuid_form(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // The length test above keeps each index in range; the dashes leave groups of 8, 4, 4, 4 and
    // 12 digits.
    if (dash ? text[i] != '-' : !hex_digit(text[i])) return false;
  }
  return true;
}

bool is_handle_form(std::string_view text) {
  if (text.empty() || text.size() > 39) return false;
  if (!std::all_of(text.begin(), text.end(), handle_char)) return false;
  // A UUID is 36 hexadecimal digits and dashes, so it passes both tests above and must be ruled
  // out here.
  return !is_uuid_form(text);
}

PeopleMapping PeopleMapping::from_stored(const json::Value& stored) {
  auto read = json::from_value<PeopleMapping>(stored);
  if (!read) return {};
  return std::move(*read);
}

HandleLookup PeopleMapping::handle_for(const std::optional<std::string>& assignee) const {
  if (!assignee) return HandleLookup::nobody();
  const std::string who = trim(*assignee);
  if (who.empty()) return HandleLookup::nobody();
  // A mapped value is returned as stored, without the form check, which applies only to names that
  // have no entry.
  if (auto it = entries.find(who); it != entries.end()) return HandleLookup::of(it->second);
  if (is_handle_form(who)) return HandleLookup::of(who);
  return HandleLookup::unknown();
}

namespace {

// The first key whose value, as stored, equals the (already trimmed) handle ignoring ASCII case.
const std::string* key_of(const json::StringMap& entries, std::string_view handle) {
  // The result points into the map, so callers copy the key out.
  for (const auto& [local, value] : entries) {
    if (ascii_equal_ignore_case(value, handle)) return &local;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> PeopleMapping::local_for(std::string_view handle) const {
  std::string h = trim(handle);
  if (h.empty()) return std::nullopt;
  if (const std::string* local = key_of(entries, h)) return *local;
  return h;
}

std::optional<std::string> PeopleMapping::local_for_any(const std::vector<std::string>& handles) const {
  std::optional<std::string> first_unmapped;
  for (const auto& handle : handles) {
    std::string h = trim(handle);
    if (h.empty()) continue;
    if (const std::string* local = key_of(entries, h)) return *local;
    // Only a fallback, so the loop goes on: with the entry "Ann" to "ann-dev", the handles "zed",
    // "ANN-DEV" give "Ann", while "zed", "bob" give "zed".
    if (!first_unmapped) first_unmapped = std::move(h);
  }
  return first_unmapped;
}

}  // namespace calvorine_lib::tracker::people
