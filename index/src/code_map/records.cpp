/*
 * Appends the records to a string as compact JSON and builds a tree back from such text. The
 * writers share one output string: a parent opens its brace, writes its members and lets nested
 * records append themselves in place. Going back, CodeMapTree::read parses the whole text first,
 * then walks the parsed values through the tree_read helpers, where the first false ends the walk
 * and gives none. Both directions depend on the same key names, array positions and kind strings,
 * so a change to how a tree is written needs the same change in its reader.
 */
#include "code_map/records.h"

#include "json/source.h"
#include "json/value.h"
#include "json/write.h"

namespace calvorine_index::code_map {

namespace json = calvorine_core::json;

// These strings are also what tree_read_kind compares against, so changing one makes trees written
// earlier unreadable.
const char* kind_name(MapNodeKind k) {
  switch (k) {
    case MapNodeKind::Repo: return "repo";
    case MapNodeKind::Package: return "package";
    case MapNodeKind::Module: return "module";
    case MapNodeKind::Dir: return "dir";
    case MapNodeKind::File: return "file";
  }
  // Reached only by a value outside the enumerators, which is then written as a file.
  return "file";
}

namespace {

// Passes true for the separator flag, so it suits any member but an object's first; first members
// call write_key with false themselves.
void key_str(std::string& out, const char* key, const std::string& v) {
  json::write_key(out, key, true);
  json::write_string(out, v);
}
void key_u(std::string& out, const char* key, std::uint64_t v) {
  json::write_key(out, key, true);
  json::write_u64(out, v);
}
// An empty optional leaves the key out instead of writing null, while a present but empty string
// is still written as "".
void opt_str(std::string& out, const char* key, const std::optional<std::string>& v) {
  if (v) key_str(out, key, *v);
}

}  // namespace

// Recurses through the children on the same string. Name, path, kind and children are written for
// every node because tree_read_node refuses a node without them; the members between are left out
// when unset.
void MapNode::write(std::string& out) const {
  out += '{';
  json::write_key(out, "name", false);
  json::write_string(out, name);
  key_str(out, "path", path);
  json::write_key(out, "kind", true);
  json::write_string(out, kind_name(kind));
  opt_str(out, "module", module);
  opt_str(out, "label", label);
  if (lines) key_u(out, "lines", *lines);
  // Tests presence, not size: an outline with no entries becomes [] and reads back as an empty
  // list, distinct from no outline.
  if (outline) {
    json::write_key(out, "outline", true);
    out += '[';
    for (std::size_t i = 0; i < outline->size(); ++i) {
      const auto& e = (*outline)[i];
      if (i) out += ',';
      // Entries are arrays without keys, such as ["run","function",10,24], so their meaning rests
      // on position: tree_read_outline takes name, kind, line and end line in this order.
      out += '[';
      json::write_string(out, e.name);
      out += ',';
      json::write_string(out, e.kind);
      out += ',';
      json::write_u64(out, e.line);
      out += ',';
      json::write_u64(out, e.end_line);
      out += ']';
    }
    out += ']';
  }
  if (used_by) key_u(out, "usedBy", *used_by);
  if (users) {
    json::write_key(out, "users", true);
    out += '[';
    for (std::size_t i = 0; i < users->size(); ++i) {
      const auto& u = (*users)[i];
      if (i) out += ',';
      out += '[';
      json::write_string(out, u.name);
      for (std::uint64_t n : {std::uint64_t{u.line}, std::uint64_t{u.users}, std::uint64_t{u.outside_users},
                              std::uint64_t{u.outside_modules}}) {
        out += ',';
        json::write_u64(out, n);
      }
      out += ']';
    }
    out += ']';
  }
  json::write_key(out, "children", true);
  out += '[';
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (i) out += ',';
    children[i].write(out);
  }
  out += "]}";
}

void MapModuleEdge::write(std::string& out) const {
  out += '{';
  json::write_key(out, "from", false);
  json::write_string(out, from);
  key_str(out, "to", to);
  key_u(out, "weight", weight);
  out += '}';
}

std::string CodeMapTree::json() const {
  std::string out = "{";
  json::write_key(out, "commit", false);
  json::write_string(out, commit);
  json::write_key(out, "tree", true);
  tree.write(out);
  json::write_key(out, "moduleEdges", true);
  out += '[';
  for (std::size_t i = 0; i < module_edges.size(); ++i) {
    if (i) out += ',';
    module_edges[i].write(out);
  }
  out += "]}";
  return out;
}

namespace {

// Readers of what the writers above wrote: a member of the wrong kind, a missing one or a number
// past 32 bits makes the whole text unreadable.
using JValue = calvorine_core::json::Value;
using JKind = calvorine_core::json::Kind;

// Range is checked before the cast, which would otherwise drop the high bits: 4294967295 is
// accepted and 4294967296 refused. On failure the output keeps its old value.
bool tree_read_u32(const JValue* v, std::uint32_t& out) {
  if (!v || v->kind() != JKind::U64 || v->as_u64() > 0xFFFFFFFFull) return false;
  out = static_cast<std::uint32_t>(v->as_u64());
  return true;
}
bool tree_read_str(const JValue* v, std::string& out) {
  if (!v || !v->is_string()) return false;
  out = v->as_string();
  return true;
}
// An absent member leaves `out` empty; a present one must read.
template <class T, class Read>
bool tree_read_opt(const JValue& obj, std::string_view key, std::optional<T>& out, Read read) {
  const JValue* v = obj.find(key);
  if (!v) return true;
  // Reading goes into a temporary, so a member that fails to read leaves the optional unset rather
  // than half filled.
  T value{};
  if (!read(v, value)) return false;
  out = std::move(value);
  return true;
}

// Finds the kind by writing out each candidate and comparing. A new enumerator must join this list
// as well as kind_name, or its nodes can be written but not read.
bool tree_read_kind(const JValue* v, MapNodeKind& out) {
  if (!v || !v->is_string()) return false;
  for (MapNodeKind k : {MapNodeKind::Repo, MapNodeKind::Package, MapNodeKind::Module, MapNodeKind::Dir, MapNodeKind::File}) {
    if (v->as_string() == kind_name(k)) {
      out = k;
      return true;
    }
  }
  return false;
}

bool tree_read_outline(const JValue* v, std::vector<OutlineEntry>& out) {
  if (!v || !v->is_array()) return false;
  for (const JValue& e : v->as_array()) {
    // The exact size is checked before the fixed indexes below are used; a shorter or longer entry
    // fails the whole tree.
    if (!e.is_array() || e.as_array().size() != 4) return false;
    const auto& a = e.as_array();
    OutlineEntry entry;
    if (!tree_read_str(&a[0], entry.name) || !tree_read_str(&a[1], entry.kind) || !tree_read_u32(&a[2], entry.line) ||
        !tree_read_u32(&a[3], entry.end_line)) {
      return false;
    }
    out.push_back(std::move(entry));
  }
  return true;
}

bool tree_read_users(const JValue* v, std::vector<UserEntry>& out) {
  if (!v || !v->is_array()) return false;
  for (const JValue& e : v->as_array()) {
    if (!e.is_array() || e.as_array().size() != 5) return false;
    const auto& a = e.as_array();
    UserEntry entry;
    if (!tree_read_str(&a[0], entry.name) || !tree_read_u32(&a[1], entry.line) || !tree_read_u32(&a[2], entry.users) ||
        !tree_read_u32(&a[3], entry.outside_users) || !tree_read_u32(&a[4], entry.outside_modules)) {
      return false;
    }
    out.push_back(std::move(entry));
  }
  return true;
}

// Directories nest no deeper than paths do; the bound keeps a damaged text from exhausting the stack.
constexpr std::size_t kTreeReadDepth = 4096;

// Fills the node in place, so after a false it may be partly filled and the caller has to drop it.
// The root has depth 0 and each level of children adds one; a node at depth 4096 is still read,
// one at 4097 is refused.
bool tree_read_node(const JValue& v, MapNode& out, std::size_t depth) {
  if (!v.is_object() || depth > kTreeReadDepth) return false;
  if (!tree_read_str(v.find("name"), out.name) || !tree_read_str(v.find("path"), out.path) ||
      !tree_read_kind(v.find("kind"), out.kind)) {
    return false;
  }
  if (!tree_read_opt(v, "module", out.module, tree_read_str) || !tree_read_opt(v, "label", out.label, tree_read_str) ||
      !tree_read_opt(v, "lines", out.lines, tree_read_u32) || !tree_read_opt(v, "outline", out.outline, tree_read_outline) ||
      !tree_read_opt(v, "usedBy", out.used_by, tree_read_u32) || !tree_read_opt(v, "users", out.users, tree_read_users)) {
    return false;
  }
  const JValue* children = v.find("children");
  if (!children || !children->is_array()) return false;
  // The list gets its full size first and each child is read straight into its slot, which keeps
  // the written order.
  out.children.resize(children->as_array().size());
  for (std::size_t i = 0; i < out.children.size(); ++i) {
    if (!tree_read_node(children->as_array()[i], out.children[i], depth + 1)) return false;
  }
  return true;
}

}  // namespace

// Commit, tree and moduleEdges are all required, and a failure in any of them discards what was
// read so far. Members with other names are not looked at.
std::optional<CodeMapTree> CodeMapTree::read(std::string_view text) {
  auto v = calvorine_core::json::parse(text);
  if (!v || !v->is_object()) return std::nullopt;
  CodeMapTree out;
  const JValue* tree = v->find("tree");
  const JValue* edges = v->find("moduleEdges");
  // The order of the tests matters: the tree and edges pointers are checked for null before they
  // are dereferenced.
  if (!tree_read_str(v->find("commit"), out.commit) || !tree || !tree_read_node(*tree, out.tree, 0) || !edges ||
      !edges->is_array()) {
    return std::nullopt;
  }
  for (const JValue& e : edges->as_array()) {
    MapModuleEdge edge;
    if (!e.is_object() || !tree_read_str(e.find("from"), edge.from) || !tree_read_str(e.find("to"), edge.to) ||
        !tree_read_u32(e.find("weight"), edge.weight)) {
      return std::nullopt;
    }
    out.module_edges.push_back(std::move(edge));
  }
  return out;
}

void MapDef::write(std::string& out) const {
  out += '{';
  json::write_key(out, "path", false);
  json::write_string(out, path);
  key_str(out, "name", name);
  key_str(out, "kind", kind);
  key_u(out, "line", line);
  key_u(out, "endLine", end_line);
  json::write_key(out, "test", true);
  // Written for false too, unlike the file flag of a link, which is left out when false.
  out += test ? "true" : "false";
  key_str(out, "module", module);
  opt_str(out, "container", container);
  key_str(out, "sig", sig);
  key_str(out, "src", src);
  out += '}';
}

void MapEdge::write(std::string& out) const {
  out += '{';
  json::write_key(out, "from", false);
  json::write_string(out, from);
  key_str(out, "to", to);
  key_str(out, "kind", kind);
  opt_str(out, "via", via);
  key_u(out, "count", count);
  json::write_key(out, "confidence", true);
  json::write_f64(out, confidence);
  opt_str(out, "rule", rule);
  opt_str(out, "key", key);
  out += '}';
}

void MapPlace::write(std::string& out) const {
  out += '{';
  json::write_key(out, "line", false);
  json::write_u64(out, line);
  key_u(out, "col", col);
  key_u(out, "end", end);
  out += '}';
}

void MapLink::write(std::string& out) const {
  out += '{';
  json::write_key(out, "line", false);
  json::write_u64(out, line);
  key_u(out, "col", col);
  key_u(out, "end", end);
  key_str(out, "to", to);
  // The key appears only for links to whole files, so its absence means false.
  if (file) {
    json::write_key(out, "file", true);
    out += "true";
  }
  opt_str(out, "name", name);
  // The place is a nested object with its own line, col and end, apart from the link's own three.
  if (at) {
    json::write_key(out, "at", true);
    at->write(out);
  }
  out += '}';
}

void write_defs(std::string& out, const Defs& defs) {
  out += '{';
  // Ids go out through write_string, which takes no separator flag, so the comma is tracked here:
  // nothing before the first entry, one before each later entry, and {} for an empty map.
  bool first = true;
  for (const auto& [id, def] : defs) {
    if (!first) out += ',';
    first = false;
    json::write_string(out, id);
    out += ':';
    def.write(out);
  }
  out += '}';
}

}  // namespace calvorine_index::code_map
