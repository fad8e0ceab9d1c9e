/*
 * Writes a list of EndMatch records as compact JSON and reads it back, giving up on the whole list
 * at the first item it cannot accept. The reader gathers each item's values into nine slots, by
 * key from an object or by place from an array, and from_fields checks their types and builds the
 * record. The order of kKeys, of the slots and of the array form is one and the same, so they have
 * to change together.
 */
#include "rules/end_match.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "json/source.h"
#include "json/value.h"
#include "json/write.h"

namespace calvorine_index::rules {

namespace json = calvorine_core::json;

std::string to_json(const std::vector<EndMatch>& matches) {
  std::string out = "[";
  for (std::size_t i = 0; i < matches.size(); ++i) {
    const EndMatch& m = matches[i];
    if (i) out += ',';
    out += '{';
    json::write_key(out, "rule", false);
    json::write_u64(out, m.rule);
    json::write_key(out, "end", true);
    json::write_string(out, m.end == EndMatch::End::From ? "from" : "to");
    json::write_key(out, "key", true);
    json::write_string(out, m.key);
    if (m.named) {
      json::write_key(out, "named", true);
      out += "true";
    }
    if (m.defines) {
      json::write_key(out, "defines", true);
      json::write_string(out, *m.defines);
    }
    json::write_key(out, "start_byte", true);
    json::write_u64(out, m.start_byte);
    json::write_key(out, "end_byte", true);
    json::write_u64(out, m.end_byte);
    json::write_key(out, "start_line", true);
    json::write_u64(out, m.start_line);
    json::write_key(out, "end_line", true);
    json::write_u64(out, m.end_line);
    out += '}';
  }
  out += ']';
  return out;
}

namespace {
// A null pointer stands for an absent field and gives nothing, as does a value of any kind but
// U64. The range test matters where size_t is narrower than 64 bits.
std::optional<std::size_t> size_of(const json::Value* v) {
  if (!v || v->kind() != json::Kind::U64) return std::nullopt;
  if (v->as_u64() > std::numeric_limits<std::size_t>::max()) return std::nullopt;
  return static_cast<std::size_t>(v->as_u64());
}
}  // namespace

namespace {

constexpr std::string_view kKeys[] = {"rule", "end", "key", "named", "defines", "start_byte", "end_byte", "start_line", "end_line"};

// The nine fields from their values in declaration order; a missing "named" is false and a
// missing or null "defines" absent.
std::optional<EndMatch> from_fields(const std::array<const json::Value*, 9>& f) {
  EndMatch m;
  auto rule = size_of(f[0]);
  // The rule, end and key have no default, so an item without one of them is refused.
  if (!rule || !f[1] || !f[1]->is_string() || !f[2] || !f[2]->is_string()) return std::nullopt;
  m.rule = *rule;
  if (f[1]->as_string() == "from") m.end = EndMatch::End::From;
  else if (f[1]->as_string() == "to") m.end = EndMatch::End::To;
  else return std::nullopt;
  m.key = f[2]->as_string();
  if (f[3]) {
    if (f[3]->kind() != json::Kind::Bool) return std::nullopt;
    m.named = f[3]->as_bool();
  }
  if (f[4] && !f[4]->is_null()) {
    if (!f[4]->is_string()) return std::nullopt;
    m.defines = f[4]->as_string();
  }
  auto a = size_of(f[5]), b = size_of(f[6]), c = size_of(f[7]), d = size_of(f[8]);
  if (!a || !b || !c || !d) return std::nullopt;
  m.start_byte = *a;
  m.end_byte = *b;
  m.start_line = *c;
  m.end_line = *d;
  return m;
}

}  // namespace

std::optional<std::vector<EndMatch>> matches_from_json(std::string_view text) {
  // Held content keeps repeated keys, so that a key written twice can be refused.
  auto v = json::parse_held(text);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<EndMatch> out;
  for (const auto& item : v->as_array()) {
    std::array<const json::Value*, 9> fields{};
    if (item.is_array()) {
      // The array form spells out all nine, as in [0,"from","k",false,null,0,4,1,1]. A null is
      // accepted for defines but not for named, which must be a boolean once it is present.
      if (item.as_array().size() != 9) return std::nullopt;
      for (std::size_t i = 0; i < 9; ++i) fields[i] = &item.as_array()[i];
    } else if (item.is_object()) {
      for (const auto& [k, value] : item.as_object()) {
        const auto* at = std::find(std::begin(kKeys), std::end(kKeys), k);
        if (at == std::end(kKeys)) continue;  // keys of later formats are passed over
        auto& slot = fields[static_cast<std::size_t>(at - std::begin(kKeys))];
        if (slot) return std::nullopt;
        // The slots point into the parsed value v, which stays alive until every item has been
        // converted.
        slot = &value;
      }
    } else {
      return std::nullopt;
    }
    auto m = from_fields(fields);
    if (!m) return std::nullopt;
    out.push_back(std::move(*m));
  }
  return out;
}

}  // namespace calvorine_index::rules
