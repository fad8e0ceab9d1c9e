#include "code_map/records.h"

#include "json/write.h"

namespace calvorine_index::code_map {

namespace json = calvorine_core::json;

const char* kind_name(MapNodeKind k) {
  switch (k) {
    case MapNodeKind::Repo: return "repo";
    case MapNodeKind::Package: return "package";
    case MapNodeKind::Module: return "module";
    case MapNodeKind::Dir: return "dir";
    case MapNodeKind::File: return "file";
  }
  return "file";
}

namespace {

void key_str(std::string& out, const char* key, const std::string& v) {
  json::write_key(out, key, true);
  json::write_string(out, v);
}
void key_u(std::string& out, const char* key, std::uint64_t v) {
  json::write_key(out, key, true);
  json::write_u64(out, v);
}
void opt_str(std::string& out, const char* key, const std::optional<std::string>& v) {
  if (v) key_str(out, key, *v);
}

}  // namespace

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
  if (outline) {
    json::write_key(out, "outline", true);
    out += '[';
    for (std::size_t i = 0; i < outline->size(); ++i) {
      const auto& e = (*outline)[i];
      if (i) out += ',';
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

void MapDef::write(std::string& out) const {
  out += '{';
  json::write_key(out, "path", false);
  json::write_string(out, path);
  key_str(out, "name", name);
  key_str(out, "kind", kind);
  key_u(out, "line", line);
  key_u(out, "endLine", end_line);
  json::write_key(out, "test", true);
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
  if (file) {
    json::write_key(out, "file", true);
    out += "true";
  }
  opt_str(out, "name", name);
  if (at) {
    json::write_key(out, "at", true);
    at->write(out);
  }
  out += '}';
}

void write_defs(std::string& out, const Defs& defs) {
  out += '{';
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
