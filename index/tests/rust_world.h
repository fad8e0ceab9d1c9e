// A world of Rust definitions for the inference tests, built from the cached symbols of indexed
// files: owners from the spans of impl blocks, traits and types, lookups by name with the file
// and then the crate preferred. The symbol graph's own world resolves paths properly; this one
// is only as good as the tests need. One thread.
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "rust_infer/infer.h"
#include "tags/tags.h"

namespace calvorine_index::testing {

// Gives type inference something to ask about names, owners and members, using nothing but symbol
// spans. The constructor does all the building: it numbers the definitions, groups each file's
// impl references into blocks, and uses span containment to decide who owns each method, field and
// variant. Queries then read the resulting maps, and lookup resolves a path by its last two
// segments through find_in and members_. Node ids are positions in nodes_, which must not change
// once construction ends.
class SymbolWorld : public rust_infer::World {
 public:
  using NodeId = rust_infer::NodeId;
  struct Node {
    std::string file;
    tags::Symbol symbol;
    std::optional<NodeId> owner;
  };

  // Definitions of all files are numbered before any impl is read, because find_in may resolve a
  // trait or type to a file that comes later in the map. Members are gathered last, when owners
  // are settled.
  explicit SymbolWorld(const std::map<std::string, tags::Extracted>& files) {
    nodes_.push_back({});  // 0 is vacant
    for (const auto& [path, e] : files) {
      for (const auto& s : e.symbols) {
        if (s.role != tags::Role::Definition) continue;
        by_name_[s.name].push_back(static_cast<NodeId>(nodes_.size()));
        by_file_[path].push_back(static_cast<NodeId>(nodes_.size()));
        nodes_.push_back({path, s, std::nullopt});
      }
    }
    for (const auto& [path, e] : files) {
      struct Impl {
        tags::Span span;
        std::optional<std::string> trait;
        std::string type;
        std::optional<std::string> hint;
      };
      std::vector<Impl> impls;
      for (const auto& s : e.symbols) {
        if (s.role != tags::Role::Reference || s.kind != "implementation") continue;
        // References sharing one span belong to one impl block. The first is taken as the type; a
        // second one turns it into the trait and becomes the type itself.
        auto same = std::find_if(impls.begin(), impls.end(), [&](const Impl& i) { return i.span == s.span; });
        if (same == impls.end()) {
          impls.push_back({s.span, std::nullopt, s.name, s.hint});
        } else {
          // impl Trait for Type: the trait comes first.
          same->trait = same->type;
          same->type = s.name;
          same->hint = s.hint;
        }
      }
      // Containment is strict: equal spans are not inside each other, so a block never counts as
      // nested in itself.
      auto inside = [](const tags::Span& outer, const tags::Span& inner) {
        return outer.start_byte <= inner.start_byte && inner.end_byte <= outer.end_byte && !(outer == inner);
      };
      for (const auto& imp : impls) {
        // An impl without a trait adds nothing here, and a pair is recorded only when both names
        // resolve to indexed definitions.
        if (!imp.trait) continue;
        auto t = find_in(path, imp.trait->c_str(), {"interface"});
        auto ty = find_in(path, imp.type.c_str(), {"class"});
        if (t && ty) traits_[*ty].push_back(*t);
      }
      for (NodeId id : by_file_[path]) {
        // This reference stays valid through the loop because nodes_ no longer grows; find_in and
        // innermost only read it.
        Node& n = nodes_[id];
        const std::string& k = n.symbol.kind;
        if (k == "method") {
          const Impl* best = nullptr;
          for (const auto& imp : impls) {
            // Of nested impl blocks the innermost wins: a candidate replaces the best one only
            // when it lies inside it.
            if (inside(imp.span, n.symbol.span) && (!best || inside(best->span, imp.span))) best = &imp;
          }
          if (best) {
            // A hint starting with "~" lists trait bounds instead of a type. "~A+B" files the
            // method under both A and B in blanket_, and the method gets no owner.
            if (best->hint && best->hint->starts_with("~")) {
              std::string bounds = best->hint->substr(1);
              std::size_t at = 0;
              while (at <= bounds.size()) {
                std::size_t plus = bounds.find('+', at);
                std::string b = bounds.substr(at, plus == std::string::npos ? std::string::npos : plus - at);
                if (auto t = find_in(path, b, {"interface"})) blanket_[*t].push_back(id);
                if (plus == std::string::npos) break;
                at = plus + 1;
              }
            } else if (auto ty = find_in(path, best->type, {"class"})) {
              n.owner = ty;
            } else {
              // The type is not indexed, so the method is filed under its bare name.
              // "std::vec::Vec<a::B>" is first cut at "<" and then after the last "::", giving
              // "Vec"; in the other order the generic argument would win.
              std::string shortname = best->hint.value_or(best->type);
              shortname = shortname.substr(0, shortname.find('<'));
              if (auto p = shortname.rfind("::"); p != std::string::npos) shortname = shortname.substr(p + 2);
              foreign_[shortname].push_back(id);
            }
            // A method in an impl block is finished here, so the trait fallback below applies only
            // to methods outside every impl.
            continue;
          }
          n.owner = innermost(path, n.symbol.span, {"interface"});
        } else if (k == "field") {
          // A field inside a variant belongs to that variant, not to the type around it, since
          // innermost prefers the closest span.
          n.owner = innermost(path, n.symbol.span, {"class", "variant"});
        } else if (k == "variant") {
          n.owner = innermost(path, n.symbol.span, {"class"});
        }
      }
    }
    // Starts at 1 to skip the vacant node. Methods without an owner still enter methods_.
    for (NodeId id = 1; id < nodes_.size(); ++id) {
      if (nodes_[id].owner) members_[*nodes_[id].owner].push_back(id);
      if (nodes_[id].symbol.kind == "method") methods_.insert(nodes_[id].symbol.name);
    }
  }

  const Node& node(NodeId id) const { return nodes_.at(id); }

  // Turns "alpha/src/lib.rs" into the path alpha, src, lib. A name without a dot is used whole,
  // and there is at least one segment.
  static rust_infer::At at_file(const std::string& file) {
    rust_infer::At at;
    at.file = file;
    std::string stem = file.substr(0, file.rfind('.'));
    std::size_t from = 0;
    while (from <= stem.size()) {
      auto slash = stem.find('/', from);
      at.path.push_back(stem.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
      if (slash == std::string::npos) break;
      from = slash + 1;
    }
    return at;
  }

  rust_infer::At at(NodeId node) override { return at_file(nodes_.at(node).file); }
  std::vector<NodeId> blanket_methods(NodeId trait, std::string_view name) override { return named(blanket_[trait], name); }
  std::vector<NodeId> foreign_methods(std::string_view type, std::string_view name) override {
    return named(foreign_[std::string(type)], name);
  }
  std::optional<std::string> hint(NodeId node) override { return node < nodes_.size() ? nodes_[node].symbol.hint : std::nullopt; }
  std::string kind(NodeId node) override { return node && node < nodes_.size() ? nodes_[node].symbol.kind : std::string(); }
  std::vector<NodeId> members(NodeId node, std::string_view name) override { return named(members_[node], name); }
  std::optional<NodeId> owner(NodeId node) override { return node < nodes_.size() ? nodes_[node].owner : std::nullopt; }
  std::vector<NodeId> traits_of(NodeId node) override { return traits_[node]; }
  bool is_method_name(std::string_view name) override { return methods_.contains(std::string(name)); }

  // "x::Task::new" looks for new among the members of Task and ignores x. Once the qualifier
  // resolves to a type or trait, a call or value without a fitting member ends there, so an
  // unrelated item of the same name is not returned. Other qualifiers, such as modules, fall
  // through to the last segment alone.
  std::optional<NodeId> lookup(const rust_infer::At& at, std::string_view ns, std::string_view path) override {
    std::vector<std::string> segs;
    std::size_t from = 0;
    while (true) {
      auto p = path.find("::", from);
      segs.emplace_back(path.substr(from, p == std::string_view::npos ? std::string_view::npos : p - from));
      if (p == std::string_view::npos) break;
      from = p + 2;
    }
    const std::string& last = segs.back();
    if (segs.size() >= 2) {
      if (auto owner = find_in(at.file, segs[segs.size() - 2], {"class", "interface"})) {
        for (NodeId m : members_[*owner]) {
          const std::string& k = nodes_[m].symbol.kind;
          if (nodes_[m].symbol.name != last) continue;
          if (ns == "call" && (k == "method" || k == "function" || k == "variant")) return m;
          if (ns == "value" && (k == "variant" || k == "constant")) return m;
        }
        if (ns != "type") return std::nullopt;
      }
    }
    if (ns == "type") return find_in(at.file, last, {"class", "interface", "type", "module"});
    if (ns == "value") return find_in(at.file, last, {"constant", "variant", "class"});
    // Any other namespace is treated as a call. Classes and variants are included because tuple
    // structs and tuple variants are called like functions.
    return find_in(at.file, last, {"function", "class", "variant"});
  }

 private:
  // The definition of that name and kind, preferring the file, then its crate.
  std::optional<NodeId> find_in(const std::string& file, const std::string& name, std::set<std::string> kinds) {
    auto it = by_name_.find(name);
    if (it == by_name_.end()) return std::nullopt;
    // For "alpha/src/lib.rs" the crate is "alpha". The slash added in the comparison below keeps
    // "alpha_two/" from matching.
    const std::string crate = file.substr(0, file.find('/'));
    std::optional<NodeId> in_crate, any;
    for (NodeId id : it->second) {
      const Node& n = nodes_[id];
      if (!kinds.contains(n.symbol.kind)) continue;
      // Methods are reached through their owner, never by bare name.
      if (n.symbol.kind == "method" || (n.symbol.kind == "function" && n.owner)) continue;
      // A hit in the same file returns at once. Otherwise the whole list is walked, keeping the
      // first hit in the crate and the first anywhere, in id order.
      if (n.file == file) return id;
      if (!in_crate && n.file.starts_with(crate + "/")) in_crate = id;
      if (!any) any = id;
    }
    return in_crate ? in_crate : any;
  }

  std::optional<NodeId> innermost(const std::string& file, const tags::Span& span, std::set<std::string> kinds) {
    std::optional<NodeId> best;
    for (NodeId id : by_file_[file]) {
      const Node& n = nodes_[id];
      if (!kinds.contains(n.symbol.kind)) continue;
      const tags::Span& s = n.symbol.span;
      if (!(s.start_byte <= span.start_byte && span.end_byte <= s.end_byte) || s == span) continue;
      // Among definitions enclosing the span, the one starting last is the closest, as syntax
      // spans nest. On an equal start the later id wins.
      if (!best || nodes_[*best].symbol.span.start_byte <= s.start_byte) best = id;
    }
    return best;
  }

  std::vector<NodeId> named(const std::vector<NodeId>& from, std::string_view name) const {
    std::vector<NodeId> out;
    for (NodeId id : from) {
      if (nodes_[id].symbol.name == name) out.push_back(id);
    }
    return out;
  }

  // Indexed by NodeId; filled only by the constructor.
  std::vector<Node> nodes_;
  std::map<std::string, std::vector<NodeId>> by_name_, by_file_;
  // Keyed by owner, by type and by trait in turn. Queries use operator[], so asking about an
  // unknown id adds an empty entry.
  std::map<NodeId, std::vector<NodeId>> members_, traits_, blanket_;
  std::map<std::string, std::vector<NodeId>> foreign_;
  std::set<std::string> methods_;
};

}  // namespace calvorine_index::testing
