// What the inference knows of the standard library: which type names have which shape, what
// the common methods of those shapes return, filling declared types, iterating and indexing.
#include <algorithm>
#include <initializer_list>
#include <unordered_map>

#include "rust_infer/infer.h"

namespace calvorine_index::rust_infer {

namespace {

using K = Ty::Kind;

// Compares exactly and case-sensitively, by linear search through the short list.
bool in(std::string_view s, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), s) != names.end();
}

// The result of a known method, as a code per shape.
enum class R : std::uint8_t {
  // Each code says how std_method builds the result from the receiver's inner types. The groups
  // show where a code first appears, but Self and Unknown are shared by several tables. A code put
  // in a table whose branch of std_method has no case for it falls to the default there and counts
  // as an unknown method.
  Self, Inner, SeqInner, Bool, Unknown, MapArg, ArgOr, AndThen, Flatten,  // Maybe
  Seq, MaybeT, T, Zip, SeqArg, Chunks, SeqFlatten, Collect, FlatMap, FindMap, Enumerate, Partition, SplitFirst,  // Seq
  MaybeV, EntryV, SeqK, SeqV, SeqKV, MaybeKV,  // Map
  V,      // Entry
  Guard,  // Cell
};

using Table = std::unordered_map<std::string_view, R>;

// The keys are views, so the names passed in must outlive the table; string literals do. emplace
// keeps the first entry, so a name listed in two rows takes the code of the earlier row.
Table make(std::initializer_list<std::pair<std::initializer_list<std::string_view>, R>> rows) {
  Table t;
  for (const auto& [names, r] : rows) {
    for (std::string_view n : names) t.emplace(n, r);
  }
  return t;
}

// Option and Result share this shape, so the methods of both are listed together. The error type
// of a Result is not kept, which is why ok_or and map_err return the receiver unchanged and
// unwrap_err has an unknown result.
const Table& maybe_table() {
  // Built once, on the first call, and only read afterwards.
  static const Table t = make({
      {{"ok", "or", "xor", "take", "clone", "ok_or", "as_ref", "as_mut", "cloned", "copied", "filter", "insert", "map_err",
        "or_else", "context", "inspect", "replace", "as_deref", "to_owned", "ok_or_else", "as_pin_mut", "inspect_err",
        "as_deref_mut", "with_context", "get_or_insert", "get_or_insert_with"},
       R::Self},
      {{"unwrap", "expect", "unwrap_or", "into_inner", "unwrap_or_else", "unwrap_unchecked", "unwrap_or_default"}, R::Inner},
      {{"iter", "iter_mut", "into_iter"}, R::SeqInner},
      {{"is_ok", "is_err", "is_some", "is_none", "is_ok_and", "is_none_or", "is_err_and", "is_some_and"}, R::Bool},
      {{"zip", "err", "and", "unzip", "unwrap_err", "expect_err"}, R::Unknown},
      {{"map"}, R::MapArg},
      {{"map_or", "map_or_else"}, R::ArgOr},
      {{"and_then"}, R::AndThen},
      {{"flatten", "transpose"}, R::Flatten},
  });
  return t;
}

// Collections and iterators are one shape here, so iter, filter and to_vec all lead from a
// sequence to a sequence. Names under Unknown, such as len, are recognised methods without a
// tracked result type, which differs from a name that is absent from the table.
const Table& seq_table() {
  static const Table t = make({
      {{"rev", "iter", "skip", "take", "fuse", "drain", "chain", "cycle", "clone", "union", "dedup", "range", "filter",
        "cloned", "copied", "by_ref", "to_vec", "as_ref", "as_mut", "sorted", "unique", "inspect", "step_by", "iter_mut",
        "par_iter", "peekable", "as_slice", "to_owned", "into_vec", "into_iter", "split_off", "skip_while", "take_while",
        "difference", "as_mut_slice", "intersection", "into_par_iter", "into_sorted_vec", "into_boxed_slice"},
       R::Seq},
      {{"get", "pop", "max", "min", "nth", "last", "back", "next", "find", "peek", "recv", "first", "front", "rfind",
        "max_by", "min_by", "reduce", "get_mut", "next_if", "pop_back", "last_mut", "back_mut", "try_recv", "pop_front",
        "next_back", "first_mut", "front_mut", "max_by_key", "min_by_key"},
       R::MaybeT},
      {{"remove", "swap_remove"}, R::T},
      {{"len", "any", "all", "sum", "push", "sort", "join", "fold", "fill", "swap", "send", "clear", "count", "unzip",
        "insert", "extend", "retain", "concat", "append", "resize", "sort_by", "reverse", "reserve", "product",
        "is_empty", "contains", "truncate", "for_each", "position", "capacity", "try_send", "push_back", "ends_with",
        "rposition", "is_subset", "push_front", "last_index", "retain_mut", "sort_by_key", "starts_with", "is_superset",
        "is_disjoint", "rotate_left", "try_for_each", "dedup_by_key", "rotate_right", "drain_filter", "sort_unstable",
        "binary_search", "iter_position", "shrink_to_fit", "sort_unstable_by", "extend_from_slice",
        "sort_unstable_by_key"},
       R::Unknown},
      {{"zip"}, R::Zip},
      {{"map"}, R::SeqArg},
      {{"chunks", "windows", "rchunks", "chunks_exact"}, R::Chunks},
      {{"flatten"}, R::SeqFlatten},
      {{"collect"}, R::Collect},
      {{"flat_map", "filter_map", "map_while"}, R::FlatMap},
      {{"find_map"}, R::FindMap},
      {{"enumerate"}, R::Enumerate},
      {{"partition"}, R::Partition},
      {{"split_first", "split_last"}, R::SplitFirst},
  });
  return t;
}

const Table& map_table() {
  static const Table t = make({
      {{"get", "remove", "insert", "get_mut", "swap_remove", "shift_remove"}, R::MaybeV},
      {{"entry"}, R::EntryV},
      {{"keys", "into_keys"}, R::SeqK},
      {{"values", "values_mut", "into_values"}, R::SeqV},
      {{"iter", "drain", "range", "iter_mut", "into_iter"}, R::SeqKV},
      {{"pop_last", "pop_first", "remove_entry", "get_key_value", "last_key_value", "first_key_value"}, R::MaybeKV},
      {{"clone", "as_ref", "as_mut", "to_owned"}, R::Self},
      {{"len", "clear", "extend", "retain", "reserve", "is_empty", "capacity", "contains_key"}, R::Unknown},
  });
  return t;
}

// and_modify hands back the entry so that a following or_insert still finds one and yields the
// map's value type.
const Table& entry_table() {
  static const Table t = make({{{"or_insert", "or_default", "or_insert_with", "or_insert_with_key"}, R::V}, {{"and_modify"}, R::Self}});
  return t;
}

// Locking, borrowing and reading all lead to a Guard around the content. No Maybe is put around
// it, even for lock, which returns a Result in the standard library.
const Table& cell_table() {
  static const Table t = make({
      {{"get", "lock", "read", "take", "write", "borrow", "get_mut", "replace", "try_lock", "try_read", "try_write",
        "borrow_mut", "try_borrow", "into_inner", "lock_owned", "get_cloned", "get_or_init", "blocking_lock",
        "blocking_read", "blocking_write", "try_borrow_mut", "get_or_try_init"},
       R::Guard},
      {{"clone"}, R::Self},
      {{"set", "swap", "is_poisoned", "clear_poison"}, R::Unknown},
  });
  return t;
}

std::optional<R> find(const Table& t, std::string_view name) {
  auto it = t.find(name);
  if (it == t.end()) return std::nullopt;
  return it->second;
}

Ty named_bool() { return Ty::named("bool"); }

}  // namespace

Ty std_type(std::string_view name, std::vector<Ty> args) {
  // Copied, not moved, because the fallback at the end still needs the whole argument list. A
  // missing argument becomes unknown, so a bare Vec is Seq(_).
  Ty first = !args.empty() ? args[0] : Ty::unknown();
  Ty second = args.size() > 1 ? args[1] : Ty::unknown();
  // Pointers, guards and similar wrappers vanish and leave their content. Arc<Mutex<A>> therefore
  // becomes Cell(A), the same as Mutex<A>.
  if (in(name, {"Rc", "Box", "Arc", "Cow", "Ref", "Pin", "Lazy", "RefMut", "Reverse", "LazyLock", "Wrapping", "MutexGuard",
                "ManuallyDrop", "RwLockReadGuard", "OwnedMutexGuard", "RwLockWriteGuard", "MappedMutexGuard"}))
    return first;
  // Only the first argument survives: Result<A,E> becomes Maybe(A).
  if (in(name, {"Option", "Result", "Poll"})) return maybe(std::move(first));
  if (in(name, {"Vec", "Iter", "HashSet", "VecDeque", "BTreeSet", "IndexSet", "SmallVec", "IntoIter", "Peekable", "Receiver",
                "BinaryHeap", "LinkedList", "UnboundedReceiver"}))
    return seq(std::move(first));
  if (in(name, {"HashMap", "DashMap", "BTreeMap", "IndexMap"})) return Ty::map(std::move(first), std::move(second));
  if (in(name, {"Cell", "Mutex", "RwLock", "RefCell", "OnceLock", "OnceCell"})) return Ty::wrap(K::Cell, std::move(first));
  // Any other name keeps its arguments and has no shape, so std_method knows no methods for it.
  return Ty::named(std::string(name), std::move(args));
}

// The receiver's shape selects a table, the table gives a code, and the code builds the result. An
// absent result means the method is not known for this shape, while a present Ty::unknown() means
// it is known but its result type is not. Callers have to keep the two apart.
std::optional<Ty> std_method(const Ty& receiver, std::string_view name, const std::optional<Ty>& argument) {
  switch (receiver.kind) {
    case K::Maybe: {
      auto r = find(maybe_table(), name);
      if (!r) return std::nullopt;
      const Ty& t = receiver.inner();
      switch (*r) {
        case R::Self: return receiver;
        case R::Inner: return t;
        case R::SeqInner: return seq(t);
        case R::Bool: return named_bool();
        case R::Unknown: return Ty::unknown();
        // The argument's type becomes the new inner type: map on Maybe(A) with argument B gives
        // Maybe(B), and without an argument Maybe(_).
        case R::MapArg: return maybe(argument ? *argument : Ty::unknown());
        case R::ArgOr: return argument ? *argument : Ty::unknown();
        // The argument is expected to bring its own Maybe, so it is not wrapped again. When it is
        // unknown or missing, Maybe(_) at least keeps the shape for the next call in a chain.
        case R::AndThen: return argument && !argument->is(K::Unknown) ? *argument : maybe(Ty::unknown());
        // Removes one layer if there are two: Maybe(Maybe(A)) becomes Maybe(A), and Maybe(A) stays
        // as it is.
        case R::Flatten: return t.is(K::Maybe) ? t : maybe(t);
        default: return std::nullopt;
      }
    }
    case K::Seq:
    // A collect whose target is still open answers methods like a sequence of its items.
    case K::Collect: {
      auto r = find(seq_table(), name);
      if (!r) return std::nullopt;
      const Ty& t = receiver.inner();
      switch (*r) {
        // Builds a new Seq instead of returning the receiver, so a pending Collect turns into a
        // plain sequence here.
        case R::Seq: return seq(t);
        case R::MaybeT: return maybe(t);
        case R::T: return t;
        case R::Unknown: return Ty::unknown();
        // The argument is not consulted, so the second half of each pair stays unknown.
        case R::Zip: return seq(Ty::tuple({t, Ty::unknown()}));
        case R::SeqArg: return seq(argument ? *argument : Ty::unknown());
        case R::Chunks: return seq(seq(t));
        // element opens one layer of the item: Seq(Seq(A)) and Seq(Maybe(A)) both give Seq(A), and
        // an item that cannot be iterated gives Seq(_).
        case R::SeqFlatten: return seq(element(t));
        case R::Collect: {
          // Collect marks a result whose container is not decided yet; a later fill with a
          // declared type can settle it.
          Ty pending = Ty::wrap(K::Collect, t);
          if (!argument) return pending;
          // Here the argument is the target type. Collecting Seq(Tuple(A,B)) into Map(_,_) gives
          // Map(A,B). An argument that is itself unknown gives unknown, whereas no argument at all
          // keeps the pending Collect.
          return fill(*argument, pending);
        }
        case R::FlatMap: {
          // Unwraps the argument by one layer, so filter_map with Maybe(B) gives Seq(B). Any shape
          // other than Maybe or Seq makes the item unknown.
          Ty x = argument && (argument->is(K::Maybe) || argument->is(K::Seq)) ? argument->inner() : Ty::unknown();
          return seq(std::move(x));
        }
        case R::FindMap:
          // A Maybe is already the final result; wrapping it would give Maybe(Maybe(B)).
          if (argument && argument->is(K::Maybe)) return *argument;
          return maybe(argument ? *argument : Ty::unknown());
        case R::Enumerate: return seq(Ty::tuple({Ty::named("usize"), t}));
        case R::Partition: return Ty::tuple({seq(t), seq(t)});
        case R::SplitFirst: return maybe(Ty::tuple({t, seq(t)}));
        default: return std::nullopt;
      }
    }
    case K::Map: {
      auto r = find(map_table(), name);
      if (!r) return std::nullopt;
      // Relies on a Map holding exactly a key and a value, as Ty::map builds it.
      const Ty& k = receiver.args[0];
      const Ty& v = receiver.args[1];
      switch (*r) {
        case R::MaybeV: return maybe(v);
        case R::EntryV: return Ty::wrap(K::Entry, v);
        case R::SeqK: return seq(k);
        case R::SeqV: return seq(v);
        case R::SeqKV: return seq(Ty::tuple({k, v}));
        case R::MaybeKV: return maybe(Ty::tuple({k, v}));
        case R::Self: return receiver;
        case R::Unknown: return Ty::unknown();
        default: return std::nullopt;
      }
    }
    case K::Entry: {
      auto r = find(entry_table(), name);
      if (!r) return std::nullopt;
      // The entry table holds just these two codes, so everything that is not V returns the entry
      // itself.
      return *r == R::V ? receiver.inner() : receiver;
    }
    case K::Cell: {
      auto r = find(cell_table(), name);
      if (!r) return std::nullopt;
      if (*r == R::Guard) return Ty::wrap(K::Guard, receiver.inner());
      if (*r == R::Self) return receiver;
      return Ty::unknown();
    }
    case K::Tuple:
      if (name == "clone" || name == "to_owned") return receiver;
      return std::nullopt;
    default: return std::nullopt;
  }
}

// Walks both types in parallel. What the declaration states wins, its unknown parts come from the
// value, and where the shapes differ the declaration is returned unchanged. Map(_,A) filled from
// Map(B,_) gives Map(B,A).
Ty fill(const Ty& declared, const Ty& value) {
  switch (declared.kind) {
    // With nothing declared, the container of a pending Collect cannot be told, so it becomes
    // unknown instead of passing as a type.
    case K::Unknown: return value.is(K::Collect) ? Ty::unknown() : value;
    case K::Maybe:
      if (value.is(K::Maybe)) return maybe(fill(declared.inner(), value.inner()));
      // Covers collecting optional items into an optional container by moving the Maybe outside.
      // Declared Maybe(Seq(_)) with Collect(Maybe(A)) recurses on Seq(_) and Collect(A), giving
      // Maybe(Seq(A)).
      if (value.is(K::Collect) && value.inner().is(K::Maybe))
        return maybe(fill(declared.inner(), Ty::wrap(K::Collect, value.inner().inner())));
      return declared;
    case K::Seq:
      if (value.is(K::Seq) || value.is(K::Collect)) return seq(fill(declared.inner(), value.inner()));
      return declared;
    case K::Map:
      if (value.is(K::Map)) return Ty::map(fill(declared.args[0], value.args[0]), fill(declared.args[1], value.args[1]));
      // Only items that are pairs can supply key and value; the size test protects the two
      // accesses below.
      if (value.is(K::Collect) && value.inner().is(K::Tuple) && value.inner().args.size() == 2)
        return Ty::map(fill(declared.args[0], value.inner().args[0]), fill(declared.args[1], value.inner().args[1]));
      return declared;
    case K::Tuple:
      // The loop indexes both lists by the declared size, so the lengths must agree first.
      if (value.is(K::Tuple) && value.args.size() == declared.args.size()) {
        std::vector<Ty> items;
        for (std::size_t i = 0; i < declared.args.size(); ++i) items.push_back(fill(declared.args[i], value.args[i]));
        return Ty::tuple(std::move(items));
      }
      return declared;
    // Definitions, cells, named types and the other remaining kinds are taken as declared, without
    // filling their arguments.
    default: return declared;
  }
}

Ty element(const Ty& ty) {
  switch (ty.kind) {
    case K::Maybe:
    case K::Seq:
    case K::Entry:
    case K::Collect: return ty.inner();
    case K::Cell:
    case K::Guard: {
      const Ty& x = ty.inner();
      // Looks through the cell or guard to the collection inside, so Guard(Seq(A)) yields A.
      // Content of another shape is returned itself.
      if (x.is(K::Maybe) || x.is(K::Seq) || x.is(K::Map)) return element(x);
      return x;
    }
    // Iterating a map gives key and value pairs, matching what std_method returns for iter on a
    // map.
    case K::Map: return Ty::tuple({ty.args[0], ty.args[1]});
    default: return Ty::unknown();
  }
}

// Accepts fewer shapes than element: a Maybe, a Cell or a pending Collect gives unknown. The index
// type is not passed in, so the result is the item or map value whatever the index was.
Ty indexed(const Ty& ty) {
  switch (ty.kind) {
    case K::Guard: return indexed(ty.inner());
    case K::Map: return ty.args[1];
    case K::Seq: return ty.inner();
    default: return Ty::unknown();
  }
}

std::string describe(const Ty& ty) {
  // Calls describe for each item, so nested types are written out in full, as in
  // Map(String,Seq(Def#3)).
  auto list = [](const std::vector<Ty>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) out += ',';
      out += describe(items[i]);
    }
    return out;
  };
  switch (ty.kind) {
    case K::Unknown: return "_";
    case K::Def: return "Def#" + std::to_string(ty.node) + (ty.args.empty() ? "" : "<" + list(ty.args) + ">");
    case K::Traits: {
      std::string out = "Traits(";
      for (std::size_t i = 0; i < ty.traits.size(); ++i) out += (i ? "," : "") + std::to_string(ty.traits[i]);
      return out + ")";
    }
    case K::Variant: return "Variant#" + std::to_string(ty.node);
    case K::Maybe: return "Maybe(" + list(ty.args) + ")";
    case K::Seq: return "Seq(" + list(ty.args) + ")";
    case K::Map: return "Map(" + list(ty.args) + ")";
    case K::Entry: return "Entry(" + list(ty.args) + ")";
    case K::Cell: return "Cell(" + list(ty.args) + ")";
    case K::Guard: return "Guard(" + list(ty.args) + ")";
    case K::Collect: return "Collect(" + list(ty.args) + ")";
    case K::Tuple: return "Tuple(" + list(ty.args) + ")";
    case K::Named: return ty.name + (ty.args.empty() ? "" : "<" + list(ty.args) + ">");
  }
  return "_";
}

}  // namespace calvorine_index::rust_infer
