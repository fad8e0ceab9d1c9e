/*
 * Builds, searches and updates objects whose keys are strictly ascending. Value::object
 * establishes that order and set preserves it, which is what lets find and set use binary search.
 * Members stored as given, without that order, can make both miss a key that is present.
 */
#include "json/value.h"

#include <algorithm>

namespace calvorine_core::json {

Value Value::object(Object members) {
  // Already strictly ascending (what our writers and most peers produce): nothing to do.
  if (std::adjacent_find(members.begin(), members.end(),
                         [](const auto& a, const auto& b) { return !(a.first < b.first); }) == members.end())
    return Value(std::move(members));
  std::stable_sort(members.begin(), members.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Keep the last of each run of equal keys.
  std::size_t out = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    // The stable sort left equal keys in input order, so skipping an entry whose right neighbour
    // matches keeps the last. For a:1, a:2, b:3 index 0 is skipped and out ends at 2.
    if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
    if (out != i) members[out] = std::move(members[i]);
    ++out;
  }
  members.resize(out);
  return Value(std::move(members));
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& o = as_object();
  auto it = std::lower_bound(o.begin(), o.end(), key,
                             [](const auto& m, std::string_view k) { return m.first < k; });
  if (it == o.end() || it->first != key) return nullptr;
  return &it->second;
}

void Value::set(std::string key, Value v) {
  // Null becomes an empty object; any other non-object makes as_object throw.
  if (is_null()) data_ = Object{};
  Object& o = as_object();
  auto it = std::lower_bound(o.begin(), o.end(), key,
                             [](const auto& m, const std::string& k) { return m.first < k; });
  if (it != o.end() && it->first == key) {
    it->second = std::move(v);
    return;
  }
  o.emplace(it, std::move(key), std::move(v));
}

// The stored alternative counts too, so U64 1 and F64 1.0 differ.
bool Value::operator==(const Value& other) const { return data_ == other.data_; }

}  // namespace calvorine_core::json
