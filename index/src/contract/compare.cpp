/*
 * Matches a file's shapes across two revisions and grades how far each matched contract moved.
 * pair() joins shapes by name and yields a base side, a head side or both; compare() takes two
 * joined sides and returns nothing for an equal contract, or a verdict with the member differences
 * behind it. Members are matched by keys that number repeats of a name, so a moved member is still
 * found. The functions keep no state between calls.
 */
#include "contract/compare.h"

#include <algorithm>
#include <tuple>

#include "json/write.h"

namespace calvorine_index::contract {

namespace {

namespace json = calvorine_core::json;

// (kind, name, n): n counts the members of the same kind and name up to this one.
using Key = std::tuple<std::string, std::string, std::size_t>;

// Keys stand at the same index as their members, which compare() and params_shared() rely on.
// Members foo, bar, foo of one kind get the numbers 1, 1 and 2.
std::vector<Key> keys_of(const Shape& s) {
  std::vector<Key> keys;
  for (std::size_t i = 0; i < s.members.size(); ++i) {
    std::size_t n = 1;
    for (std::size_t j = 0; j < i; ++j) n += s.members[j].kind == s.members[i].kind && s.members[j].name == s.members[i].name;
    keys.emplace_back(s.members[i].kind, s.members[i].name, n);
  }
  return keys;
}

// Only the question mark goes: a?:T becomes a:T and f?() becomes f(). Each round shortens the
// text, so both loops end.
std::string without_optional_marks(std::string t) {
  for (std::size_t at; (at = t.find("?:")) != std::string::npos;) t.erase(at, 1);
  for (std::size_t at; (at = t.find("?(")) != std::string::npos;) t.erase(at, 1);
  return t;
}

// An added or removed param is in neither side's list, so two lists that differ mean the shared
// params changed order.
std::vector<Key> params_shared(const Shape& s, const std::vector<Key>& keys, const std::vector<Key>& other) {
  std::vector<Key> out;
  for (std::size_t i = 0; i < s.members.size(); ++i) {
    if (s.members[i].kind == "param" && std::find(other.begin(), other.end(), keys[i]) != other.end()) out.push_back(keys[i]);
  }
  return out;
}

}  // namespace

std::string_view change_json(ContractChange c) {
  switch (c) {
    case ContractChange::Added: return "added";
    case ContractChange::Removed: return "removed";
    case ContractChange::Widened: return "widened";
    case ContractChange::Narrowed: return "narrowed";
    case ContractChange::Changed: return "changed";
  }
  return "changed";
}

std::string_view change_json(MemberChange c) {
  switch (c) {
    case MemberChange::Added: return "added";
    case MemberChange::Removed: return "removed";
    case MemberChange::Changed: return "changed";
  }
  return "changed";
}

std::string to_json(const ContractMember& m) {
  auto opt = [](std::string& out, const std::optional<std::string>& s) {
    if (s) json::write_string(out, *s);
    else out += "null";
  };
  std::string out = "{";
  json::write_key(out, "name", false);
  json::write_string(out, m.name);
  json::write_key(out, "kind", true);
  json::write_string(out, m.kind);
  json::write_key(out, "change", true);
  json::write_string(out, change_json(m.change));
  json::write_key(out, "optional", true);
  out += m.optional ? "true" : "false";
  json::write_key(out, "before", true);
  opt(out, m.before);
  json::write_key(out, "after", true);
  opt(out, m.after);
  out += '}';
  return out;
}

// Results come in the order exact pairs, pairs whose kind changed, removed shapes, added shapes.
// Repeats of one name and kind pair first with first, second with second.
std::vector<ShapePair> pair(std::vector<Shape> base, std::vector<Shape> head) {
  std::vector<ShapePair> out;
  std::vector<bool> base_taken(base.size()), head_taken(head.size());
  for (std::size_t i = 0; i < base.size(); ++i) {
    for (std::size_t j = 0; j < head.size(); ++j) {
      // The taken check comes first because a taken shape has been moved from and its name can no
      // longer be read.
      if (head_taken[j] || head[j].name != base[i].name || head[j].kind != base[i].kind) continue;
      base_taken[i] = head_taken[j] = true;
      out.emplace_back(std::move(base[i]), std::move(head[j]));
      break;
    }
  }
  // A shape left over may have changed kind, so here the name alone decides, but only with exactly
  // one free candidate. With two, the match would be arbitrary, and the shapes end up as removed
  // and added.
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (base_taken[i]) continue;
    std::optional<std::size_t> only;
    std::size_t count = 0;
    for (std::size_t j = 0; j < head.size(); ++j) {
      if (head_taken[j] || head[j].name != base[i].name) continue;
      ++count;
      only = j;
    }
    if (count != 1) continue;
    base_taken[i] = head_taken[*only] = true;
    out.emplace_back(std::move(base[i]), std::move(head[*only]));
  }
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (!base_taken[i]) out.emplace_back(std::move(base[i]), std::nullopt);
  }
  for (std::size_t j = 0; j < head.size(); ++j) {
    if (!head_taken[j]) out.emplace_back(std::nullopt, std::move(head[j]));
  }
  return out;
}

std::optional<std::pair<ContractChange, std::vector<ContractMember>>> compare(const Shape& base, const Shape& head) {
  if (base.signature == head.signature && base.visibility == head.visibility) return std::nullopt;
  const auto bk = keys_of(base), hk = keys_of(head);
  bool changed = base.skeleton != head.skeleton || base.kind != head.kind;
  bool widened = false, narrowed = false;
  std::vector<ContractMember> diffs;
  for (std::size_t i = 0; i < base.members.size(); ++i) {
    const auto& b = base.members[i];
    auto at = std::find(hk.begin(), hk.end(), bk[i]);
    if (at == hk.end()) {
      // Losing a variant leaves fewer accepted values, which is narrowing; losing another member
      // is neither wider nor narrower.
      if (b.kind == "variant") narrowed = true;
      else changed = true;
      diffs.push_back(ContractMember{b.name, b.kind, MemberChange::Removed, b.optional, b.text, std::nullopt});
      continue;
    }
    const auto& h = head.members[static_cast<std::size_t>(at - hk.begin())];
    if (h.text == b.text) continue;
    // Only a flip of the optional mark with otherwise equal text counts as widening or narrowing:
    // a:T to a?:T widens, while a:T to a?:U is a plain change.
    if (h.optional == b.optional) {
      changed = true;
    } else if (without_optional_marks(h.text) == without_optional_marks(b.text)) {
      (h.optional ? widened : narrowed) = true;
    } else {
      changed = true;
    }
    diffs.push_back(ContractMember{h.name, h.kind, MemberChange::Changed, h.optional, b.text, h.text});
  }
  for (std::size_t j = 0; j < head.members.size(); ++j) {
    if (std::find(bk.begin(), bk.end(), hk[j]) != bk.end()) continue;
    const auto& h = head.members[j];
    // A new variant or optional member asks nothing of existing users; a new required member does.
    if (h.kind == "variant" || h.optional) widened = true;
    else narrowed = true;
    diffs.push_back(ContractMember{h.name, h.kind, MemberChange::Added, h.optional, std::nullopt, h.text});
  }
  ContractChange result;
  // A plain change outranks the other flags, and so does a new visibility or param order, which no
  // member difference records.
  if (params_shared(base, bk, hk) != params_shared(head, hk, bk) || base.visibility != head.visibility || changed) {
    result = ContractChange::Changed;
  } else if (narrowed && widened) {
    result = ContractChange::Changed;
  } else if (narrowed) {
    result = ContractChange::Narrowed;
  } else if (widened) {
    result = ContractChange::Widened;
  } else {
    // The signature differs in a way no member accounts for, such as reordered members.
    result = ContractChange::Changed;
  }
  return std::pair{result, std::move(diffs)};
}

}  // namespace calvorine_index::contract
