/*
 * Counts the changed lines of a range and turns the seam records into JSON text. Each record's
 * writer returns one complete object, and the outer ones append the inner ones' text, from the
 * whole result through a seam and its halves down to an end and its contract. Small helpers handle
 * lists, optional strings and booleans. The order of the write calls is the order of the keys in
 * the output. The writers keep no state between calls.
 */
#include "seams/records.h"

#include "json/write.h"
#include "text/utf8.h"

namespace calvorine_index::seams {

namespace {

namespace json = calvorine_core::json;

// Unicode white space counts as blank, so an empty or space-only line never adds to the totals in
// `touched`.
bool blank(std::string_view s) { return text::trim_unicode(s).empty(); }

void write_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

// Only an absent value becomes null; a string that is present but empty is still written as a
// string.
void write_opt(std::string& out, const std::optional<std::string>& s) {
  if (s) json::write_string(out, *s);
  else out += "null";
}

// `one` appends its item straight to `out`, and the comma goes before each item but the first, so
// an empty vector gives a bare pair of brackets.
template <class T, class F>
void write_list(std::string& out, const std::vector<T>& items, F&& one) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    one(out, items[i]);
  }
  out += ']';
}

void write_strings(std::string& out, const std::vector<std::string>& items) {
  write_list(out, items, [](std::string& o, const std::string& s) { json::write_string(o, s); });
}

void write_lines(std::string& out, const std::vector<ModelLine>& lines) {
  write_list(out, lines, [](std::string& o, const ModelLine& l) { o += data_model::to_json(l); });
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> FileDiff::touched(const std::vector<std::string>& lines, std::uint64_t first,
                                                          std::uint64_t last) const {
  if (first > last) return {0, 0};
  std::uint32_t plus = 0, minus = 0;
  // Added lines are looked up in `lines`, so their loop must stop at the file's end. The removed
  // loop reads its text from the diff and runs to `last` itself, so lines cut from the file's
  // tail, filed one past its last line, count if the range reaches that far.
  const std::uint64_t top = std::min<std::uint64_t>(last, lines.size());
  for (std::uint64_t n = first; n <= top; ++n) {
    if (added.contains(n) && !blank(lines[n - 1])) ++plus;
  }
  const bool first_added = added.contains(first);
  // The map is ordered by head line, so the walk starts at the first entry in range and can stop
  // at the first one beyond it.
  for (auto it = removed.lower_bound(first); it != removed.end() && it->first <= last; ++it) {
    // Lines removed just before the range belong to it only when its first line replaced them.
    if (it->first == first && !first_added) continue;
    for (const auto& [_, text] : it->second) {
      if (!blank(text)) ++minus;
    }
  }
  return {plus, minus};
}

std::string to_json(const SeamContract& c) {
  std::string out = "{";
  // In each object the first key passes false to write_key and later keys pass true; keep that
  // pattern when adding or moving keys.
  json::write_key(out, "change", false);
  json::write_string(out, contract::change_json(c.change));
  json::write_key(out, "members", true);
  // The members' own format is set by the contract module, so a change there shows up in this
  // output.
  write_list(out, c.members, [](std::string& o, const contract::ContractMember& m) { o += contract::to_json(m); });
  out += '}';
  return out;
}

std::string to_json(const SeamEnd& e) {
  std::string out = "{";
  json::write_key(out, "path", false);
  json::write_string(out, e.path);
  json::write_key(out, "line", true);
  json::write_u64(out, e.line);
  json::write_key(out, "endLine", true);
  json::write_u64(out, e.end_line);
  json::write_key(out, "name", true);
  write_opt(out, e.name);
  json::write_key(out, "definition", true);
  write_bool(out, e.definition);
  json::write_key(out, "named", true);
  write_bool(out, e.named);
  json::write_key(out, "test", true);
  write_bool(out, e.test);
  json::write_key(out, "label", true);
  json::write_string(out, e.label);
  json::write_key(out, "rule", true);
  json::write_string(out, e.rule);
  json::write_key(out, "status", true);
  json::write_string(out, e.status);
  json::write_key(out, "lines", true);
  write_lines(out, e.lines);
  json::write_key(out, "clipped", true);
  json::write_u64(out, e.clipped);
  json::write_key(out, "bodyAdded", true);
  json::write_u64(out, e.body_added);
  json::write_key(out, "bodyRemoved", true);
  json::write_u64(out, e.body_removed);
  json::write_key(out, "contract", true);
  // The key is written before the test, so both branches must put a value after it or the JSON
  // breaks.
  if (e.contract) out += to_json(*e.contract);
  else out += "null";
  out += '}';
  return out;
}

std::string to_json(const SeamHalf& h) {
  std::string out = "{";
  json::write_key(out, "labels", false);
  write_strings(out, h.labels);
  json::write_key(out, "ends", true);
  // The lambda settles on the SeamEnd overload, as `to_json` alone names a whole set and cannot be
  // passed as a callback.
  write_list(out, h.ends, [](std::string& o, const SeamEnd& e) { o += to_json(e); });
  json::write_key(out, "more", true);
  json::write_u64(out, h.more);
  json::write_key(out, "outside", true);
  write_opt(out, h.outside);
  out += '}';
  return out;
}

std::string to_json(const SeamType& t) {
  std::string out = "{";
  json::write_key(out, "id", false);
  json::write_string(out, t.id);
  json::write_key(out, "path", true);
  json::write_string(out, t.path);
  json::write_key(out, "name", true);
  json::write_string(out, t.name);
  json::write_key(out, "kind", true);
  json::write_string(out, t.kind);
  json::write_key(out, "line", true);
  json::write_u64(out, t.line);
  json::write_key(out, "status", true);
  json::write_string(out, t.status);
  json::write_key(out, "added", true);
  json::write_u64(out, t.added);
  json::write_key(out, "removed", true);
  json::write_u64(out, t.removed);
  json::write_key(out, "via", true);
  // The route is written in walking order, the type nearest the end's own reference first.
  write_strings(out, t.via);
  json::write_key(out, "from", true);
  write_bool(out, t.from);
  json::write_key(out, "to", true);
  write_bool(out, t.to);
  json::write_key(out, "lines", true);
  write_lines(out, t.lines);
  json::write_key(out, "clipped", true);
  json::write_u64(out, t.clipped);
  out += '}';
  return out;
}

std::string to_json(const Seam& s) {
  std::string out = "{";
  json::write_key(out, "id", false);
  json::write_string(out, s.id);
  json::write_key(out, "kind", true);
  json::write_string(out, s.kind);
  json::write_key(out, "key", true);
  json::write_string(out, s.key);
  json::write_key(out, "status", true);
  json::write_string(out, s.status);
  json::write_key(out, "from", true);
  // Both halves go through the same writer, so a one-sided seam still has both keys with the same
  // fields.
  out += to_json(s.from);
  json::write_key(out, "to", true);
  out += to_json(s.to);
  json::write_key(out, "carries", true);
  write_list(out, s.carries, [](std::string& o, const SeamType& t) { o += to_json(t); });
  out += '}';
  return out;
}

std::string to_json(const Seams& s) {
  std::string out = "{";
  json::write_key(out, "base", false);
  json::write_string(out, s.base);
  json::write_key(out, "head", true);
  json::write_string(out, s.head);
  json::write_key(out, "seams", true);
  write_list(out, s.seams, [](std::string& o, const Seam& x) { o += to_json(x); });
  json::write_key(out, "more", true);
  json::write_u64(out, s.more);
  json::write_key(out, "kinds", true);
  write_strings(out, s.kinds);
  json::write_key(out, "problems", true);
  // Problem texts travel with the result, so a declaration that failed to compile need not fail
  // the query.
  write_strings(out, s.problems);
  out += '}';
  return out;
}

}  // namespace calvorine_index::seams
