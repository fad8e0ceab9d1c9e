// The inference engine: receiver hints and definition hints evaluated against the world.
#include "rust_infer/infer.h"
#include "rust_infer/notation.h"

#include <limits>

namespace calvorine_index::rust_infer {

namespace {

using K = Ty::Kind;

// b must lie between 1 and 63, since a shift by 64 is undefined; the rounds below use 13 to 32.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }


bool one_of(std::string_view s, std::initializer_list<std::string_view> names) {
  for (auto n : names) {
    if (n == s) return true;
  }
  return false;
}

// Methods taken to return the receiver's own type. call falls back on this list only after its
// searches for a target have failed, so a `clone` found in the world takes precedence.
bool identity_like(std::string_view name) {
  return one_of(name, {"clone", "deref", "borrow", "as_ref", "as_mut", "by_ref", "cloned", "to_owned", "deref_mut", "borrow_mut"});
}

// `std::sync::Arc` gives `Arc`, and a name without `::` comes back whole. The result is a view
// into the argument.
std::string_view last_segment(std::string_view s) {
  auto p = s.rfind("::");
  return p == std::string_view::npos ? s : s.substr(p + 2);
}

// A type hint of a definition read whole with the reader.
std::optional<TyExpr> whole_type(const std::optional<std::string>& hint) {
  if (!hint) return std::nullopt;
  Reader r(*hint);
  auto t = r.ty();
  // Leftover text means that only a prefix was understood, so the hint counts as unreadable rather
  // than half read.
  if (!t || !r.at_end()) return std::nullopt;
  return t;
}

// Lives as long as the program, so that a Generics can hold its address.
const std::vector<Ty> kNoArgs;

}  // namespace

// SipHash with c rounds per word and d closing rounds. Words are put together byte by byte in
// little-endian order, so the result is the same on every host.
std::uint64_t sip_hash(std::size_t c, std::size_t d, std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  std::uint64_t v0 = k0 ^ 0x736f6d6570736575ULL, v1 = k1 ^ 0x646f72616e646f6dULL;
  std::uint64_t v2 = k0 ^ 0x6c7967656e657261ULL, v3 = k1 ^ 0x7465646279746573ULL;
  auto round = [&] {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m = 0;
    for (int b = 0; b < 8; ++b) m |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i + b])) << (8 * b);
    v3 ^= m;
    for (std::size_t r = 0; r < c; ++r) round();
    v0 ^= m;
  }
  // The last word holds the length modulo 256 in its top byte and the up to seven leftover bytes
  // below it. It is mixed in even when nothing is left over: 11 bytes give one full word and a
  // tail of three, 8 bytes one full word and an empty tail.
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xff) << 56;
  for (int b = 0; i + b < n; ++b) last |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i + b])) << (8 * b);
  v3 ^= last;
  for (std::size_t r = 0; r < c; ++r) round();
  v0 ^= last;
  v2 ^= 0xff;
  for (std::size_t r = 0; r < d; ++r) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// Hashes the number of segments and then each segment closed by 0xff, which keeps {"ab", "c"} and
// {"a", "bc"} apart.
std::uint64_t At::scope(const std::vector<std::string>& path) {
  if (path.empty()) return 0;
  std::string bytes;
  std::uint64_t count = path.size();
  for (int b = 0; b < 8; ++b) bytes += static_cast<char>((count >> (8 * b)) & 0xff);
  for (const auto& s : path) {
    bytes += s;
    bytes += '\xff';
  }
  // The low bit is forced on so that no path hashes to 0, the value kept for the empty path.
  return sip_hash(1, 3, 0, 0, bytes) | 1;
}

// Holds one level of evaluation for as long as it lives, when the bound allows it.
struct Infer::Depth {
  // A reference to the engine's counter. A guard that was refused neither raises nor lowers it, so
  // the count is restored on every way out.
  std::size_t& d;
  bool ok;
  explicit Depth(std::size_t& depth) : d(depth), ok(depth < kMaxDepth) {
    if (ok) ++d;
  }
  ~Depth() {
    if (ok) --d;
  }
};

// Uses two caches. parsed_ goes by the text alone, since parsing does not depend on the place;
// memo_ goes by file and scope and then by text, since the same name can mean different things in
// two places. One text asked for in two files is therefore parsed once and evaluated twice.
Ty Infer::eval_str(const At& at, std::string_view text) {
  const std::uint64_t scope = At::scope(at.path);
  std::string key = at.file;
  key += '\0';
  for (int b = 0; b < 8; ++b) key += static_cast<char>((scope >> (8 * b)) & 0xff);
  auto& memo = memo_[key];
  const std::string t(text);
  if (auto it = memo.find(t); it != memo.end()) {
    ++memo_hits_;
    return it->second;
  }
  ++memo_misses_;
  auto p = parsed_.find(t);
  if (p == parsed_.end()) {
    ++parses_;
    Reader r(text);
    auto te = r.te();
    // Text with an unread rest counts as unparsable. The empty result is stored too, so the same
    // text is not parsed again.
    if (te && !r.at_end()) te.reset();
    p = parsed_.emplace(t, std::move(te)).first;
  }
  Ty out;
  if (p->second) {
    Depth depth(depth_);
    if (depth.ok) out = eval_inner(*p->second, at, Generics{});
  }
  // Unknown results are kept like the others, and asking again at the same place is a hit.
  memo_[key].emplace(t, out);
  return out;
}

// Evaluates the inner expressions first and derives this node's type from theirs. Each nested call
// takes one level of depth, and beyond the bound the answer is Unknown.
Ty Infer::eval_inner(const Te& te, const At& at, const Generics& g) {
  Depth depth(depth_);
  if (!depth.ok) return Ty::unknown();
  switch (te.kind) {
    case Te::Kind::Unknown: return Ty::unknown();
    case Te::Kind::Typed: return eval_type(te.ty, at, g);
    case Te::Kind::Struct: {
      // The name may be a type or an enum variant: a type that is not a module wins, then a
      // variant. `Self` is not looked up in the world, because only the Generics know it.
      if (te.ty.kind != TyExpr::Kind::Path || te.ty.name == "Self") return eval_type(te.ty, at, g);
      auto n = world_.lookup(at, "type", te.ty.name);
      if (n && world_.kind(*n) != "module") return eval_type(te.ty, at, g);
      auto v = world_.lookup(at, "value", te.ty.name);
      if (v && world_.kind(*v) == "variant") return Ty::variant(*v);
      return Ty::unknown();
    }
    case Te::Kind::Value: {
      if (auto n = world_.lookup(at, "value", te.text)) return value_of(*n);
      // None counts as an empty Maybe only when the world has no value of that name here.
      if (te.text == "None") return maybe(Ty::unknown());
      return Ty::unknown();
    }
    case Te::Kind::Call: return eval_call(te.text, at);
    case Te::Kind::Method: {
      Ty r = eval_inner(te.inner(), at, g);
      // An unknown receiver ends the chain before the argument is evaluated.
      if (r.is(K::Unknown)) return r;
      std::optional<Ty> arg;
      if (const Te* a = te.argument()) arg = eval_inner(*a, at, g);
      return call(r, te.text, arg).ty;
    }
    case Te::Kind::Field: return field_of(eval_inner(te.inner(), at, g), te.text).ty;
    case Te::Kind::Unwrap: {
      Ty x = eval_inner(te.inner(), at, g);
      if (x.is(K::Maybe)) return x.inner();
      return x;
    }
    case Te::Kind::Element: return element(eval_inner(te.inner(), at, g));
    case Te::Kind::Index: return indexed(eval_inner(te.inner(), at, g));
    case Te::Kind::Optional: return maybe(eval_inner(te.inner(), at, g));
    case Te::Kind::List: return seq(eval_inner(te.inner(), at, g));
    case Te::Kind::Tuple: {
      std::vector<Ty> items;
      for (const Te& s : te.subs) items.push_back(eval_inner(s, at, g));
      return Ty::tuple(std::move(items));
    }
    case Te::Kind::Annotated: {
      Ty declared = eval_type(te.ty, at, g);
      return fill(declared, eval_inner(te.inner(), at, g));
    }
    case Te::Kind::Positional: return eval_positional(te, at, g);
  }
  return Ty::unknown();
}

Ty Infer::eval_call(const std::string& path, const At& at) {
  if (auto n = world_.lookup(at, "call", path)) {
    const std::string k = world_.kind(*n);
    if (k == "method" || k == "function") {
      std::optional<Ty> self;
      // Only an owning class gives `Self` a type; for a method owned by anything else, a return
      // type of `Self` comes out Unknown.
      if (auto o = world_.owner(*n); o && world_.kind(*o) == "class") self = Ty::def(*o);
      return returns(*n, Generics{&kNoArgs, self ? &*self : nullptr});
    }
    // Calling something that is neither method nor function builds a value: a class gives itself,
    // a variant the enum that owns it.
    return value_of(*n);
  }
  std::string_view p = path;
  const auto cut = p.rfind("::");
  if (cut != std::string_view::npos) {
    std::string_view last = p.substr(cut + 2);
    // The path itself is not in the world, but its type may be: `Foo::default` with a derived
    // Default still gives Foo when Foo is a class.
    if (one_of(last, {"new", "from", "clone", "default"})) {
      auto t = world_.lookup(at, "type", p.substr(0, cut));
      if (t && world_.kind(*t) == "class") return Ty::def(*t);
    }
    // Only the segment before the function name is compared, so `std::collections::HashMap::new`
    // is recognised by `HashMap`. The type arguments stay open.
    std::string_view before = last_segment(p.substr(0, cut));
    if (one_of(last, {"new", "from", "new_in", "default", "from_iter", "with_capacity"}) &&
        one_of(before, {"Vec", "Cell", "Mutex", "String", "RwLock", "HashSet", "HashMap", "PathBuf", "RefCell", "Instant",
                        "VecDeque", "BTreeSet", "BTreeMap", "IndexMap", "OnceLock", "OnceCell", "Duration", "OsString",
                        "BinaryHeap"}))
      return std_type(before, {});
  }
  return Ty::unknown();
}

// Types the part at position te.n of a value taken apart by the constructor named in te.text. If
// the value already has that class it is used as it is, because it carries type arguments that a
// fresh Ty::def would lack. A name that resolves to nothing takes the position from the value
// itself.
Ty Infer::eval_positional(const Te& te, const At& at, const Generics& g) {
  Ty x = eval_inner(te.inner(), at, g);
  Ty on;
  if (auto n = world_.lookup(at, "call", te.text)) {
    const std::string k = world_.kind(*n);
    if (k == "variant") on = Ty::variant(*n);
    else if (k == "class") on = x.is(K::Def) && x.node == *n ? x : Ty::def(*n);
  } else {
    on = std::move(x);
  }
  return field_of(on, std::to_string(te.n)).ty;
}

// Turns a written type into a Ty, resolving names from `at`, parameters from g.args and `Self`
// from g.self_ty. An alias that leads back to itself would recur without end; the depth bound
// turns it into Unknown.
Ty Infer::eval_type(const TyExpr& t, const At& at, const Generics& g) {
  Depth depth(depth_);
  if (!depth.ok) return Ty::unknown();
  switch (t.kind) {
    case TyExpr::Kind::Unknown: return Ty::unknown();
    case TyExpr::Kind::Param:
      if (g.args && t.index < g.args->size()) return (*g.args)[t.index];
      return Ty::unknown();
    case TyExpr::Kind::Tuple: {
      std::vector<Ty> items;
      for (const auto& i : t.items) items.push_back(eval_type(i, at, g));
      return Ty::tuple(std::move(items));
    }
    case TyExpr::Kind::Slice: return seq(eval_type(t.element(), at, g));
    case TyExpr::Kind::Bounds: {
      std::vector<NodeId> kept;
      for (const auto& name : t.traits) {
        auto n = world_.lookup(at, "type", name);
        if (n && world_.kind(*n) == "interface") kept.push_back(*n);
      }
      // Bounds that the world does not know as interfaces have dropped out; with none left there
      // is nothing to search for methods.
      if (kept.empty()) return Ty::unknown();
      return Ty::with_traits(std::move(kept));
    }
    case TyExpr::Kind::Path: break;
  }
  if (t.name == "Self") return g.self_ty ? *g.self_ty : Ty::unknown();
  std::vector<Ty> args;
  for (const auto& a : t.items) args.push_back(eval_type(a, at, g));
  auto n = world_.lookup(at, "type", t.name);
  const std::string k = n ? world_.kind(*n) : std::string();
  // A module of the same name does not count as the type. Only the last segment goes to std_type,
  // so `std::sync::Arc<T>` is asked for as `Arc` with the evaluated T.
  if (!n || k == "module") return std_type(last_segment(t.name), std::move(args));
  if (k == "type") {
    auto alias = whole_type(world_.hint(*n));
    if (!alias) return Ty::unknown();
    // The alias is read where it was declared, but with the arguments of this use: parameter 0 in
    // its hint becomes the first argument written here.
    return eval_type(*alias, world_.at(*n), Generics{&args, nullptr});
  }
  if (k == "interface") return Ty::with_traits({*n});
  return Ty::def(*n, std::move(args));
}

// The return type is resolved at the declaration, not at the caller, because its names are in
// scope there; the caller's part comes in through g.
Ty Infer::returns(NodeId node, const Generics& g) {
  auto t = whole_type(world_.hint(node));
  if (!t) return Ty::unknown();
  return eval_type(*t, world_.at(node), g);
}

// The type of a name used as a value: a variant gives its enum, a class itself and a constant its
// declared type. Other kinds, functions among them, give Unknown.
Ty Infer::value_of(NodeId node) {
  const std::string k = world_.kind(node);
  if (k == "variant") {
    if (auto o = world_.owner(node)) return Ty::def(*o);
    return Ty::unknown();
  }
  if (k == "class") return Ty::def(node);
  if (k == "constant") {
    auto t = whole_type(world_.hint(node));
    if (!t) return Ty::unknown();
    return eval_type(*t, world_.at(node), Generics{&kNoArgs, nullptr});
  }
  return Ty::unknown();
}

// Finds a field by name, or by position when the name is a decimal number, and reports its node,
// if it has one, with its type. Guards and named types with a single argument are looked through.
FieldResult Infer::field_of(const Ty& receiver, std::string_view name) {
  Depth depth(depth_);
  if (!depth.ok) return {};
  if (auto pos = decimal(name)) {
    switch (receiver.kind) {
      case K::Def:
      case K::Variant: {
        auto t = whole_type(world_.hint(receiver.node));
        // A position needs a tuple as the definition's own hint: with two items, 0 and 1 are
        // answered and 2 gives an empty result.
        if (!t || t->kind != TyExpr::Kind::Tuple || *pos >= t->items.size()) return {};
        // A variant brings no type arguments, so parameters in its hint come out Unknown.
        Generics g{receiver.is(K::Def) ? &receiver.args : nullptr, nullptr};
        return {std::nullopt, eval_type(t->items[*pos], world_.at(receiver.node), g)};
      }
      case K::Guard: return field_of(receiver.inner(), name);
      case K::Tuple:
        if (*pos < receiver.args.size()) return {std::nullopt, receiver.args[*pos]};
        return {};
      case K::Named:
        if (receiver.args.size() == 1 && *pos == 0) return {std::nullopt, receiver.args[0]};
        return {};
      default: return {};
    }
  }
  switch (receiver.kind) {
    case K::Def:
    case K::Variant: {
      for (NodeId m : world_.members(receiver.node, name)) {
        // Members of other kinds can share the name, so the first one that is a field is taken.
        if (world_.kind(m) != "field") continue;
        auto t = whole_type(world_.hint(m));
        // The field itself is still reported when its type cannot be read.
        if (!t) return {m, Ty::unknown()};
        Generics g{receiver.is(K::Def) ? &receiver.args : nullptr, &receiver};
        return {m, eval_type(*t, world_.at(m), g)};
      }
      return {};
    }
    case K::Guard: return field_of(receiver.inner(), name);
    case K::Named:
      if (receiver.args.size() == 1) return field_of(receiver.args[0], name);
      return {};
    default: return {};
  }
}

// Finds the targets of a method call and the type it returns. A definition is searched through its
// own methods, then its traits. Standard shapes ask std_method first, then methods the world adds
// to foreign types, then the types they wrap. The identity names come last, so a method that was
// found is not hidden by them.
CallResult Infer::call(const Ty& receiver, std::string_view name, const std::optional<Ty>& argument) {
  Depth depth(depth_);
  if (!depth.ok) return {};
  auto with_targets = [&](std::vector<NodeId> targets, const std::vector<Ty>* args) {
    CallResult out;
    // Only the first target decides the return type, though all are reported; the list must not be
    // empty, and it is read here before being moved.
    out.ty = returns(targets.front(), Generics{args, &receiver});
    out.targets = std::move(targets);
    out.resolved = true;
    return out;
  };
  auto settled = [&](Ty ty) { return CallResult{{}, std::move(ty), true}; };
  // With no target the call still counts as resolved if the world does not know the name as a
  // method name.
  auto unresolved = [&] { return CallResult{{}, Ty::unknown(), !world_.is_method_name(name)}; };
  switch (receiver.kind) {
    case K::Unknown: return {};
    case K::Def: {
      std::vector<NodeId> own;
      for (NodeId m : world_.members(receiver.node, name)) {
        if (world_.kind(m) == "method") own.push_back(m);
      }
      if (!own.empty()) return with_targets(std::move(own), &receiver.args);
      for (NodeId trait : world_.traits_of(receiver.node)) {
        // A definition tries blanket methods before the trait's own members. The arguments passed
        // on are null, because the receiver's belong to its class and not to the trait.
        auto found = world_.blanket_methods(trait, name);
        if (found.empty()) found = world_.members(trait, name);
        if (!found.empty()) return with_targets(std::move(found), nullptr);
      }
      if (identity_like(name)) return settled(receiver);
      return unresolved();
    }
    case K::Traits: {
      for (NodeId trait : receiver.traits) {
        // The other way round than for a definition: the trait's own member comes first and a
        // blanket method only stands in for it.
        auto found = world_.members(trait, name);
        if (found.empty()) found = world_.blanket_methods(trait, name);
        if (!found.empty()) return with_targets(std::move(found), nullptr);
      }
      // Stays unresolved even for an identity name, since the type behind the trait is not known.
      return CallResult{{}, identity_like(name) ? receiver : Ty::unknown(), false};
    }
    case K::Variant:
      // A variant has the methods of its enum, here without type arguments.
      if (auto o = world_.owner(receiver.node)) return call(Ty::def(*o), name, argument);
      return {};
    case K::Guard:
      // These names leave the guard in place; any other name is looked up on what it guards.
      if (one_of(name, {"ok", "clone", "await", "unwrap", "expect", "as_ref", "as_mut", "map_err", "context", "with_context",
                        "unwrap_or_else", "unwrap_or_default"}))
        return settled(receiver);
      return call(receiver.inner(), name, argument);
    default: break;
  }
  if (auto known = std_method(receiver, name, argument)) return settled(std::move(*known));
  // Standard types under which the world may hold added methods. Maybe does not tell Option from
  // Result, nor Seq a Vec from a set, so each of the names is asked and the targets are joined.
  std::vector<std::string_view> names;
  switch (receiver.kind) {
    case K::Maybe: names = {"Option", "Result"}; break;
    case K::Seq:
    case K::Collect: names = {"Vec", "VecDeque", "HashSet", "BTreeSet"}; break;
    case K::Map: names = {"HashMap", "BTreeMap"}; break;
    case K::Named:
      if (one_of(receiver.name, {"u8", "u16", "u32", "u64", "usize", "i32", "i64", "f64", "bool", "char", "Value", "Command",
                                 "Duration", "Connection"}))
        names = {receiver.name};
      else if (receiver.name == "str" || receiver.name == "String") names = {"str", "String"};
      else if (receiver.name == "Path" || receiver.name == "PathBuf") names = {"Path", "PathBuf"};
      break;
    default: break;
  }
  std::vector<NodeId> foreign;
  for (auto n : names) {
    auto found = world_.foreign_methods(n, name);
    foreign.insert(foreign.end(), found.begin(), found.end());
  }
  if (!foreign.empty()) return with_targets(std::move(foreign), nullptr);
  std::vector<const Ty*> wrapped;
  switch (receiver.kind) {
    case K::Maybe:
    case K::Seq:
    case K::Entry:
    case K::Cell:
    case K::Collect: wrapped.push_back(&receiver.inner()); break;
    // A map is searched through its values, args[1].
    case K::Map: wrapped.push_back(&receiver.args[1]); break;
    case K::Named:
      for (const auto& a : receiver.args) wrapped.push_back(&a);
      break;
    default: break;
  }
  for (const Ty* w : wrapped) {
    if (!w->is(K::Def) && !w->is(K::Traits)) continue;
    auto r = call(*w, name, argument);
    // An inner answer counts only if it names a target. Otherwise `clone` on a Maybe of a class
    // without that method would return the class and lose the Maybe that the identity rule below
    // keeps.
    if (!r.targets.empty()) return r;
  }
  if (identity_like(name)) return settled(receiver);
  return unresolved();
}

}  // namespace calvorine_index::rust_infer
