/*
 * Turns the records of a change's code map into compact JSON by appending to one string that the
 * caller passes down. CodeMapChange::write opens the outer object and hands that same string to
 * the file, definition and probe records, so their text lands in place, while the seams arrive as
 * a finished string. Small helpers in the unnamed namespace supply commas and brackets. Keys come
 * out in the order of the calls, so moving a call changes the text. The writers append and never
 * clear, so whatever the string already holds stays in front.
 */
#include "code_map_change/change_records.h"

#include "json/write.h"

namespace calvorine_index::code_map {

namespace json = calvorine_core::json;

namespace {

// The comma flag tells write_key whether another member comes before this one: the first key after
// an opening brace passes false, later ones keep the default.
void key_str(std::string& out, const char* key, const std::string& v, bool comma = true) {
  json::write_key(out, key, comma);
  json::write_string(out, v);
}
// Has no comma flag and passes true, so it can't write the first key of an object.
void key_u(std::string& out, const char* key, std::uint64_t v) {
  json::write_key(out, key, true);
  json::write_u64(out, v);
}

// The callback must append exactly one JSON value per call, since the separators are placed
// between the calls here. An empty vector gives [].
template <class T, class F>
void list(std::string& out, const std::vector<T>& items, F each) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    each(items[i]);
  }
  out += ']';
}

void strings(std::string& out, const std::vector<std::string>& items) {
  list(out, items, [&](const std::string& s) { json::write_string(out, s); });
}

// std::map iterates in ascending key order, so equal maps give identical text whatever the order
// of insertion: b=2 put in before a=1 still comes out as {"a":1,"b":2}.
void counts(std::string& out, const std::map<std::string, std::uint32_t>& m) {
  out += '{';
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ',';
    first = false;
    json::write_string(out, k);
    out += ':';
    json::write_u64(out, v);
  }
  out += '}';
}

// Each range becomes a two-number array, so the pairs (3,5) and (9,9) are written as
// [[3,5],[9,9]].
void line_ranges(std::string& out, const LineRanges& ranges) {
  list(out, ranges, [&](const std::pair<std::uint32_t, std::uint32_t>& r) {
    out += '[';
    json::write_u64(out, r.first);
    out += ',';
    json::write_u64(out, r.second);
    out += ']';
  });
}

// Shared by the added, removed and grown lists, so all three have one shape and a reader tells
// them apart by the key above them.
void write_pair_change(std::string& out, const ModuleEdgeChange& c) {
  out += '{';
  key_str(out, "from", c.from, false);
  key_str(out, "to", c.to);
  key_u(out, "weightBase", c.weight_base);
  key_u(out, "weightHead", c.weight_head);
  json::write_key(out, "via", true);
  list(out, c.via, [&](const Witness& w) {
    out += '{';
    key_str(out, "from", w.from, false);
    key_str(out, "to", w.to);
    key_str(out, "kind", w.kind);
    out += '}';
  });
  out += '}';
}

}  // namespace

void MapChangedFile::write(std::string& out) const {
  out += '{';
  key_str(out, "path", path, false);
  key_u(out, "added", added);
  key_u(out, "removed", removed);
  key_str(out, "status", status);
  // The key is left out altogether when the value is unset, so a reader must test for its
  // presence; the id of a contract item is written as null instead.
  if (was_in) {
    json::write_key(out, "wasIn", true);
    out += '{';
    key_str(out, "name", was_in->name, false);
    key_str(out, "dir", was_in->dir);
    out += '}';
  }
  out += '}';
}

void MapChangedDef::write(std::string& out) const {
  out += '{';
  key_str(out, "id", id, false);
  key_str(out, "path", path);
  key_str(out, "name", name);
  key_str(out, "kind", kind);
  key_u(out, "line", line);
  key_u(out, "endLine", end_line);
  key_u(out, "added", added);
  key_u(out, "removed", removed);
  json::write_key(out, "ranges", true);
  line_ranges(out, ranges);
  key_str(out, "patch", patch);
  out += '}';
}

void MapFileOnly::write(std::string& out) const {
  out += '{';
  key_str(out, "path", path, false);
  key_u(out, "added", added);
  key_u(out, "removed", removed);
  json::write_key(out, "ranges", true);
  line_ranges(out, ranges);
  key_str(out, "patch", patch);
  out += '}';
}

void MapProbes::write(std::string& out) const {
  out += '{';
  json::write_key(out, "architecture", false);
  out += '{';
  json::write_key(out, "added", false);
  list(out, architecture.added, [&](const ModuleEdgeChange& c) { write_pair_change(out, c); });
  json::write_key(out, "removed", true);
  list(out, architecture.removed, [&](const ModuleEdgeChange& c) { write_pair_change(out, c); });
  json::write_key(out, "grown", true);
  list(out, architecture.grown, [&](const ModuleEdgeChange& c) { write_pair_change(out, c); });
  out += '}';
  json::write_key(out, "forgotten", true);
  list(out, forgotten, [&](const ForgottenFile& f) {
    out += '{';
    key_str(out, "path", f.path, false);
    json::write_key(out, "partners", true);
    strings(out, f.partners);
    key_u(out, "support", f.support);
    json::write_key(out, "shared", true);
    counts(out, f.shared);
    json::write_key(out, "of", true);
    counts(out, f.of);
    out += '}';
  });
  json::write_key(out, "deletedStillReferenced", true);
  list(out, deleted_still_referenced, [&](const DeletedStillNamed& d) {
    out += '{';
    key_str(out, "name", d.name, false);
    key_str(out, "kind", d.kind);
    key_str(out, "path", d.path);
    key_u(out, "lineAtBase", d.line_at_base);
    json::write_key(out, "stillNamedIn", true);
    strings(out, d.still_named_in);
    out += '}';
  });
  json::write_key(out, "contract", true);
  list(out, contract, [&](const ContractProbeItem& c) {
    out += '{';
    json::write_key(out, "id", false);
    // The key is already written here, so both branches have to append a value, or the object
    // would be broken JSON.
    if (c.id)
      json::write_string(out, *c.id);
    else
      out += "null";
    key_str(out, "name", c.name);
    key_str(out, "path", c.path);
    key_str(out, "kind", c.kind);
    // The field is spelled klass because class is a C++ keyword; the JSON key has no such limit.
    key_str(out, "class", c.klass);
    json::write_key(out, "untouchedRefs", true);
    strings(out, c.untouched_refs);
    out += '}';
  });
  json::write_key(out, "untested", true);
  strings(out, untested);
  json::write_key(out, "checked", true);
  out += '{';
  json::write_key(out, "languages", false);
  counts(out, checked.languages);
  json::write_key(out, "noAnalyzer", true);
  strings(out, checked.no_analyzer);
  key_u(out, "modules", checked.modules);
  key_u(out, "moduleEdges", checked.module_edges);
  out += '}';
  out += '}';
}

void CodeMapChange::write(std::string& out) const {
  out += '{';
  key_str(out, "base", base, false);
  key_str(out, "head", head);
  json::write_key(out, "files", true);
  list(out, files, [&](const MapChangedFile& f) { f.write(out); });
  json::write_key(out, "changed", true);
  list(out, changed, [&](const MapChangedDef& d) { d.write(out); });
  json::write_key(out, "fileOnly", true);
  list(out, file_only, [&](const MapFileOnly& f) { f.write(out); });
  json::write_key(out, "defs", true);
  write_defs(out, defs);
  json::write_key(out, "edges", true);
  list(out, edges, [&](const MapEdge& e) { e.write(out); });
  json::write_key(out, "probes", true);
  probes.write(out);
  json::write_key(out, "seams", true);
  // The result is already a complete JSON value and goes in raw; write_string would turn it into a
  // quoted string.
  out += seams::to_json(seams);
  out += '}';
}

std::string CodeMapChange::json() const {
  std::string out;
  write(out);
  return out;
}

}  // namespace calvorine_index::code_map
