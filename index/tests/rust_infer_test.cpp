// The hint notation's reader and the inference over a small hand-made world of definitions.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "rust_infer/infer.h"
#include "rust_infer/notation.h"

namespace calvorine_index::rust_infer {
namespace {

// ---- the notation ----

TEST(HintNotation, ValueExpressions) {
  struct C {
    std::string text;
    bool reads;               // whether the whole text reads
    std::size_t position = 0; // where Reader::te stops (checked when it reads)
  };
  // A trailing comma is fine in the P list but not in M, where it promises an argument. Names may
  // be empty, as in "F(_,)", spaces are refused, and "_" ends after one byte, so "_(x)" does not
  // read as a whole. The index of X must fit 64 bits: 18446744073709551615 is the largest that
  // reads, and one more fails instead of wrapping round.
  const std::vector<C> cases = {
      {"_", true, 1},
      {"_(x)", false},
      {"", false},
      {"P()", true, 3},
      {"P(T(u8),)", true, 9},
      {"P(", false},
      {"P(_,_", false},
      {"K()", true, 3},
      {"C()", true, 3},
      {"F(_,)", true, 5},
      {"M(K(a),len)", true, 11},
      {"M(K(a),get,T(usize))", true, 20},
      {"M(K(a),get,)", false},
      {"M(K(a))", false},
      {"X(_,Some,)", false},
      {"X(_,Some,18446744073709551616)", false},
      {"X(_,Some,18446744073709551615)", true, 30},
      {"X(_,Some,0)", true, 11},
      {"X(C(parse),Token::Word,0)", true, 25},
      {"M(C(Config::load),unwrap)", true, 25},
      {"F(T(Config),items)", true, 18},
      {"H(Vec<_>,M(M(K(x),iter),collect))", true, 33},
      {"T(HashMap<String,(u32,$0)>)", true, 27},
      {"S(Foo)", true, 6},
      {"U(E(I(O(L(K(x))))))", true, 19},
      {"D(x)", false},
      {"Q(x)", false},
      {"t(u8)", false},
      {"T(u8", false},
      {"T(&str)", false},
      {"T( u8)", false},
      {"M(K(a), len)", false},
      {"()", false},
      {"x", false},
  };
  for (const auto& c : cases) {
    Reader r(c.text);
    // te() reads one expression from the front of the text and leaves the position behind it; it
    // does not ask whether the text ends there.
    auto te = r.te();
    EXPECT_EQ(te.has_value(), c.reads) << c.text;
    if (te) {
      EXPECT_EQ(r.position(), c.position) << c.text;
      // The printer leaves out the optional trailing comma, so this text cannot come back byte for
      // byte; the check below still requires that it reads to an equal tree.
      if (c.text != "P(T(u8),)") {
        EXPECT_EQ(print(*te), c.text) << "round trip";
      }
      EXPECT_EQ(parse_value(print(*te)), te) << c.text;
    }
  }
  // Trailing bytes read, but the whole text was not consumed.
  Reader trailing("T(u8)x");
  ASSERT_TRUE(trailing.te());
  EXPECT_EQ(trailing.position(), 5u);
  // parse_value, unlike te(), accepts a text just when nothing is left over, so a stray letter or
  // bracket makes it fail.
  EXPECT_FALSE(parse_value("T(u8)x"));
  EXPECT_FALSE(parse_value("T(u8))"));

  auto m = parse_value("M(K(a),get,T(usize))");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, Te::Kind::Method);
  EXPECT_EQ(m->text, "get");
  EXPECT_EQ(m->inner().kind, Te::Kind::Value);
  EXPECT_EQ(m->inner().text, "a");
  // Asserted and not merely expected, because the next line reads through the pointer.
  ASSERT_NE(m->argument(), nullptr);
  EXPECT_EQ(m->argument()->ty, TyExpr::path("usize"));
  auto x = parse_value("X(C(parse),Token::Word,0)");
  ASSERT_TRUE(x);
  EXPECT_EQ(x->kind, Te::Kind::Positional);
  EXPECT_EQ(x->text, "Token::Word");
  EXPECT_EQ(x->n, 0u);
}

TEST(HintNotation, TypeExpressions) {
  using T = TyExpr;
  struct C {
    std::string text;
    std::optional<TyExpr> want;
  };
  // "$07" is parameter 7, but a number too large for the index fails. A bound list keeps its empty
  // entries, so "~" has one empty bound and "~Fn+" two bounds. "Vec<>" equals plain "Vec", "(u8,)"
  // is a tuple of one, and a leading "::" stays part of the path.
  const std::vector<C> cases = {
      {"_", T::unknown()},
      {"$07", T::param(7)},
      {"$", std::nullopt},
      {"$x", std::nullopt},
      {"$99999999999999999999", std::nullopt},
      {"~", T::bounds({""})},
      {"~Fn+", T::bounds({"Fn", ""})},
      {"~io::Write+Send", T::bounds({"io::Write", "Send"})},
      {"_<u8>", std::nullopt},
      {"Vec<>", T::path("Vec")},
      {"(u8,)", T::tuple({T::path("u8")})},
      {"()", T::tuple({})},
      {"[u8]", T::slice(T::path("u8"))},
      {"[u8", std::nullopt},
      {"&str", std::nullopt},
      {"a::b::C<D>", T::path("a::b::C", {T::path("D")})},
      {"::a", T::path("::a")},
      {"HashMap<String,(u32,$0)>", T::path("HashMap", {T::path("String"), T::tuple({T::path("u32"), T::param(0)})})},
      {"Vec<Vec<u8>", std::nullopt},
      {"Vec<u8>>", std::nullopt},
      {"(u8 u16)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_type(c.text), c.want) << c.text;
    if (c.want) {
      // Values are compared, not texts, since "$07" and "Vec<>" have more than one spelling for
      // the same type.
      EXPECT_EQ(parse_type(print(*c.want)), c.want) << "round trip of " << c.text;
    }
  }
  // Inside a list `_` is read at once, and the list fails at the `<` after it.
  Reader r("(_<u8>)");
  EXPECT_FALSE(r.ty());
  Reader list("_<u8>");
  auto t = list.ty();
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, T::unknown());
  // The reader stops behind "_" after one byte; parse_type refuses the same text because "<u8>" is
  // left over.
  EXPECT_EQ(list.position(), 1u);
  Reader words("std::mem::take(x)");
  // The argument lists extra characters that a word may contain. With ":" the whole path is one
  // word, ended by the bracket; without it, the word ends at the first colon.
  EXPECT_EQ(words.word(":"), "std::mem::take");
  Reader plain("std::mem");
  EXPECT_EQ(plain.word(""), "std");
  // The reader stands on the colon and does not skip it, so a second call gives an empty word. A
  // loop over words has to step over the separator itself.
  EXPECT_EQ(plain.word(""), "");
}

TEST(HintNotation, DeepAndHostileTextsFailQuietly) {
  // One level of nesting costs the reader one level of recursion or so, and a text this deep must
  // be refused by a limit before the stack runs out.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "U(";
  EXPECT_FALSE(parse_value(deep));
  // Now the brackets balance, so the text is refused for its depth and not for a missing end.
  std::string closed = deep + "_";
  for (int i = 0; i < 100000; ++i) closed += ")";
  EXPECT_FALSE(parse_value(closed));
  std::string types(100000, '(');
  EXPECT_FALSE(parse_type(types));
  std::string nested = "_";
  // The limit must leave room for 150 levels, so it may not be lowered below that.
  for (int i = 0; i < 150; ++i) nested = "U(" + nested + ")";
  EXPECT_TRUE(parse_value(nested)) << "what the walker can write still reads";
  for (int b = 0; b < 256; ++b) {
    // The count constructor makes a string of length one even for byte zero. The results are
    // thrown away: the loop checks that no byte value makes the readers crash, not what they
    // answer.
    std::string one(1, static_cast<char>(b));
    (void)parse_value(one);
    (void)parse_type(one);
    (void)parse_value("M(" + one + ",x)");
  }
}

// ---- the inference ----

// A few definitions with their kinds, hints, owners and members, and lookups by exact path.
class FakeWorld : public World {
 public:
  // One definition. The hint is in the type notation: the type of a field, the result of a method,
  // the payload of a variant or tuple struct, or the target of an alias.
  struct Def {
    std::string kind;
    std::optional<std::string> hint;
    std::optional<NodeId> owner;
    std::string name;
  };
  // Returns the id that the rest of the world uses for the definition. An owner must have been
  // added before, since its id is needed here.
  NodeId add(std::string name, std::string kind, std::optional<std::string> hint = std::nullopt,
             std::optional<NodeId> owner = std::nullopt) {
    defs.push_back({std::move(kind), std::move(hint), owner, name});
    // Taken after the push, so the first definition gets 1 and an id is its index plus one; the
    // lookups below subtract it again.
    const NodeId id = static_cast<NodeId>(defs.size());  // 0 stays vacant
    // Members are listed in the order they were added, and lookups by name keep that order.
    if (owner) member_of[*owner].push_back(id);
    return id;
  }
  // Adding a definition does not make it reachable by path; it has to be named here, once for each
  // namespace ("type", "call" or "value") it should answer in. Naming the same path again replaces
  // the earlier id.
  void name(std::string ns, std::string path, NodeId n) { paths[{std::move(ns), std::move(path)}] = n; }

  At at(NodeId) override { return At{{"crate"}, "src/lib.rs", 0}; }
  // An unknown trait gets an empty list through the map's operator[], so the answer is empty and
  // not an error; foreign types, members and traits work the same way.
  std::vector<NodeId> blanket_methods(NodeId trait, std::string_view n) override { return pick(blanket[trait], n); }
  std::vector<NodeId> foreign_methods(std::string_view type, std::string_view n) override {
    return pick(foreign[std::string(type)], n);
  }
  // The test for zero comes first because n - 1 would wrap round for the vacant id; ids past the
  // end are turned away as well.
  std::optional<std::string> hint(NodeId n) override { return n && n <= defs.size() ? defs[n - 1].hint : std::nullopt; }
  std::string kind(NodeId n) override { return n && n <= defs.size() ? defs[n - 1].kind : std::string(); }
  std::vector<NodeId> members(NodeId n, std::string_view name) override { return pick(member_of[n], name); }
  std::optional<NodeId> owner(NodeId n) override { return n && n <= defs.size() ? defs[n - 1].owner : std::nullopt; }
  std::vector<NodeId> traits_of(NodeId n) override { return impls[n]; }
  // Searches the whole world, whatever the owner. The inference uses it to tell a name no
  // repository method has, which is settled, from one that another type's method has, which stays
  // open.
  bool is_method_name(std::string_view name) override {
    for (const auto& d : defs) {
      if (d.kind == "method" && d.name == name) return true;
    }
    return false;
  }
  // The place asked from is ignored, so a path means the same in every module; when a test sees
  // more lookups from another scope, they come from a new evaluation and not from a different
  // answer.
  std::optional<NodeId> lookup(const At&, std::string_view ns, std::string_view path) override {
    // Misses count too, so an unchanged counter proves that nothing was looked up.
    ++lookups;
    auto it = paths.find({std::string(ns), std::string(path)});
    if (it == paths.end()) return std::nullopt;
    return it->second;
  }

  std::vector<Def> defs;
  std::map<NodeId, std::vector<NodeId>> member_of, blanket, impls;
  std::map<std::string, std::vector<NodeId>> foreign;
  // Keyed by namespace and path, so a tuple struct such as Pair can be found both as a type and as
  // a call.
  std::map<std::pair<std::string, std::string>, NodeId> paths;
  std::size_t lookups = 0;

 private:
  // Filters a list of ids by exact name and keeps its order. The ids must come from add(), as they
  // index defs without a check.
  std::vector<NodeId> pick(const std::vector<NodeId>& from, std::string_view n) {
    std::vector<NodeId> out;
    for (NodeId id : from) {
      if (defs[id - 1].name == n) out.push_back(id);
    }
    return out;
  }
};

// The worked example's repository, and a little more.
struct Repo {
  // Declared before the ids because the constructor fills it and stores what add() returns.
  FakeWorld w;
  NodeId store, items, item, item_name, config, load, config_items, pair, pair_new, shape, circle, square, token, word,
      show, show_fmt, blanket_trait, blanket_describe, journal, alias, u32_ext, max, foo, foo_save, foo_other, grid,
      other_type, other_save, cyc;
  Repo() {
    store = w.add("Store", "class");
    items = w.add("items", "field", "Mutex<Vec<Item>>", store);
    item = w.add("Item", "class");
    item_name = w.add("name", "method", "str", item);
    config = w.add("Config", "class");
    load = w.add("load", "method", "Result<Self,Error>", config);
    config_items = w.add("items", "field", "HashMap<String,Vec<Item>>", config);
    // The hint on the type itself gives its positional fields: field 0 of a Pair is u8 and field 1
    // is String.
    pair = w.add("Pair", "class", "(u8,String)");
    pair_new = w.add("new", "method", "Self", pair);
    shape = w.add("Shape", "class");
    // The payload works like a tuple: position 1 of a Circle is an Item. Square has no hint and so
    // no payload.
    circle = w.add("Circle", "variant", "(f64,Item)", shape);
    square = w.add("Square", "variant", std::nullopt, shape);
    token = w.add("Token", "class");
    word = w.add("Word", "variant", "(String)", token);
    show = w.add("Show", "interface");
    show_fmt = w.add("fmt", "method", "String", show);
    blanket_trait = w.add("Describe", "interface");
    // Added without an owner, so it is no member of Describe and can be reached just through the
    // blanket list filled at the end.
    blanket_describe = w.add("describe", "method", "Item", std::nullopt);
    journal = w.add("journal", "module");
    // "$0" stands for the first type argument, so Items<Foo> becomes Vec<Foo>, a sequence of Foo.
    alias = w.add("Items", "type", "Vec<$0>");
    u32_ext = w.add("double", "method", "u32");
    max = w.add("MAX", "constant", "u64");
    foo = w.add("Foo", "class");
    foo_save = w.add("save", "method", "()", foo);
    // Shares its name with the method of Show, which Foo also implements, to show which of the two
    // wins.
    foo_other = w.add("fmt", "method", "Foo", foo);
    grid = w.add("Grid", "class");
    w.add("cells", "field", "Vec<$0>", grid);
    other_type = w.add("Other", "class");
    other_save = w.add("other_only", "method", "()", other_type);
    // An alias for itself: expanding it never reaches another type, so the evaluation has to give
    // up on its own.
    cyc = w.add("Cyc", "type", "Cyc");
    // Foo::new is left unnamed on purpose of the fallback cases: with no such definition found, a
    // call to it is still taken to give a Foo.
    for (auto [ns, path, n] : std::vector<std::tuple<std::string, std::string, NodeId>>{
             {"type", "Store", store}, {"type", "Item", item}, {"type", "Config", config}, {"call", "Config::load", load},
             {"type", "Pair", pair}, {"call", "Pair", pair}, {"call", "Pair::new", pair_new}, {"type", "Shape", shape},
             {"call", "Shape::Circle", circle}, {"value", "Shape::Circle", circle}, {"value", "Shape::Square", square},
             {"call", "Token::Word", word}, {"type", "Show", show}, {"type", "Describe", blanket_trait},
             {"type", "journal", journal}, {"type", "Items", alias}, {"value", "MAX", max}, {"type", "Foo", foo},
             {"value", "Foo", foo}, {"type", "Grid", grid}, {"type", "Cyc", cyc}, {"call", "helper", u32_ext}}) {
      w.name(ns, path, n);
    }
    w.impls[foo] = {show, blanket_trait};
    w.impls[item] = {blanket_trait};
    w.blanket[blanket_trait] = {blanket_describe};
    // Methods that the repository adds to a standard type hang on the type's name, since u32 has
    // no definition here.
    w.foreign["u32"] = {u32_ext};
  }
};

// The place the hints are evaluated from. The fake world does not look at it, but remembered
// results depend on its file and scope.
const At kAt{{"crate", "a"}, "src/a.rs", 0};

TEST(RustInference, ReceiverHints) {
  Repo r;
  auto def = [](NodeId n, std::vector<Ty> a = {}) { return Ty::def(n, std::move(a)); };
  const Ty str = Ty::named("str");
  struct C {
    std::string hint;
    Ty want;
  };
  // The first case in steps: Store.items is Mutex<Vec<Item>>, a cell around a sequence; lock gives
  // a guard, unwrap keeps it, iter gives the sequence, next an optional Item, and the last unwrap
  // the Item. For Config::load, Self is the owner, so Result<Self,Error> is an optional Config.
  // Text that does not parse, or a name with nothing known about it, gives the unknown type and
  // not a failure.
  const std::vector<C> cases = {
      {"M(M(M(M(M(F(T(Store),items),lock),unwrap),iter),next),unwrap)", def(r.item)},
      {"F(T(Store),items)", Ty::wrap(Ty::Kind::Cell, seq(def(r.item)))},
      {"M(F(T(Store),items),lock)", Ty::wrap(Ty::Kind::Guard, seq(def(r.item)))},
      {"M(M(M(M(F(T(Store),items),lock),unwrap),iter),find,M(E(M(K(x),iter)),len))",
       maybe(def(r.item))},
      {"M(C(Config::load),unwrap)", def(r.config)},
      {"M(M(M(C(Config::load),unwrap),items),len)", Ty::unknown()},
      {"M(F(M(C(Config::load),unwrap),items),get,T(str))", maybe(seq(def(r.item)))},
      {"K(None)", maybe(Ty::unknown())},
      {"K(MAX)", Ty::named("u64")},
      {"K(Shape::Square)", def(r.shape)},
      {"C(Vec::new)", seq(Ty::unknown())},
      {"C(std::collections::HashMap::new)", Ty::map(Ty::unknown(), Ty::unknown())},
      {"C(String::from)", Ty::named("String")},
      {"C(Foo::new)", def(r.foo)},
      {"C(Foo::clone)", def(r.foo)},
      {"C(new)", Ty::unknown()},
      {"C(Pair::new)", def(r.pair)},
      {"C(Pair)", def(r.pair)},
      {"C(Shape::Circle)", def(r.shape)},
      {"C(helper)", Ty::named("u32")},
      {"S(Foo)", def(r.foo)},
      {"S(Shape::Circle)", Ty::variant(r.circle)},
      {"S(journal)", Ty::unknown()},
      {"F(S(Shape::Circle),1)", def(r.item)},
      {"X(K(s),Shape::Circle,1)", def(r.item)},
      {"X(C(parse),Token::Word,0)", Ty::named("String")},
      {"X(C(Pair::new),Pair,1)", Ty::named("String")},
      {"X(T((u8,Item)),Wrapper,1)", def(r.item)},
      {"F(T(Pair),0)", Ty::named("u8")},
      {"F(T(Pair),2)", Ty::unknown()},
      {"F(T((u8,str)),1)", str},
      {"F(T((u8,str)),2)", Ty::unknown()},
      {"F(T(Wrapping<Item>),0)", Ty::unknown()},
      {"F(T(Meters<Item>),0)", def(r.item)},
      {"F(T(Meters<Store>),items)", Ty::wrap(Ty::Kind::Cell, seq(def(r.item)))},
      {"F(T(Grid<Item>),cells)", seq(def(r.item))},
      {"E(F(T(Grid<Item>),cells))", def(r.item)},
      {"I(F(T(Grid<Item>),cells))", def(r.item)},
      {"T(Items<Foo>)", seq(def(r.foo))},
      {"T(Cyc)", Ty::unknown()},
      {"T(~Show+Describe+Missing)", Ty::with_traits({r.show, r.blanket_trait})},
      {"T(~Missing)", Ty::unknown()},
      {"M(T(~Show),fmt)", Ty::named("String")},
      {"M(T(Foo),describe)", def(r.item)},
      {"M(T(Foo),fmt)", def(r.foo)},
      {"M(T(Foo),clone)", def(r.foo)},
      {"M(M(T(Mutex<Foo>),lock),unwrap)", Ty::wrap(Ty::Kind::Guard, def(r.foo))},
      {"M(M(M(T(Mutex<Foo>),lock),unwrap),save)", Ty::tuple({})},
      {"M(T(u32),double)", Ty::named("u32")},
      {"M(T(Option<Foo>),save)", Ty::tuple({})},
      {"H(Vec<_>,M(M(K(x),iter),collect))", seq(Ty::unknown())},
      {"H(Vec<_>,M(M(T(Vec<Item>),iter),collect))", seq(def(r.item))},
      {"H(HashMap<_,_>,M(M(T(Vec<(String,Item)>),into_iter),collect))", Ty::map(Ty::named("String"), def(r.item))},
      {"M(M(T(Vec<Item>),iter),collect,T(Vec<_>))", seq(def(r.item))},
      {"M(M(T(Vec<Item>),iter),collect)", Ty::wrap(Ty::Kind::Collect, def(r.item))},
      {"M(M(T(Vec<Item>),iter),map,C(Config::load))", seq(maybe(def(r.config)))},
      {"M(M(T(Vec<Item>),iter),enumerate)", seq(Ty::tuple({Ty::named("usize"), def(r.item)}))},
      {"U(O(T(Item)))", def(r.item)},
      {"P(T(u8),_)", Ty::tuple({Ty::named("u8"), Ty::unknown()})},
      {"L(T(Item))", seq(def(r.item))},
      {"M(K(x),len)", Ty::unknown()},
      {"T(u8))", Ty::unknown()},
      {"()", Ty::unknown()},
      {"@12:8:11", Ty::unknown()},
  };
  // One instance serves all the cases, so results remembered from earlier hints must not spoil
  // later ones.
  Infer infer(r.w);
  for (const auto& c : cases) {
    // Compared through describe(), so that a mismatch prints two readable types.
    EXPECT_EQ(describe(infer.eval_str(kAt, c.hint)), describe(c.want)) << c.hint;
  }
}

TEST(RustInference, CallsFieldsAndFallbacks) {
  Repo r;
  Infer infer(r.w);
  const Ty foo = Ty::def(r.foo);
  // The worked example ends at the method of Item.
  auto got = infer.call(infer.eval_str(kAt, "M(M(M(M(M(F(T(Store),items),lock),unwrap),iter),next),unwrap)"), "name", std::nullopt);
  // A call reports three things: the repository methods it may reach, the type it results in, and
  // whether the question is settled. Settled does not need a target, as the cases for clone and
  // unwrap show.
  EXPECT_EQ(got.targets, std::vector<NodeId>{r.item_name});
  EXPECT_EQ(got.ty, Ty::named("str"));
  EXPECT_TRUE(got.resolved);
  // A type's own method hides the trait's.
  got = infer.call(foo, "fmt", std::nullopt);
  EXPECT_EQ(got.targets, std::vector<NodeId>{r.foo_other});
  // Through a trait the type implements: blanket methods come first.
  got = infer.call(foo, "describe", std::nullopt);
  EXPECT_EQ(got.targets, std::vector<NodeId>{r.blanket_describe});
  EXPECT_TRUE(got.resolved);
  // Identity-like names keep the receiver; names no repository method has are settled; names
  // another type's method has are not.
  got = infer.call(foo, "clone", std::nullopt);
  EXPECT_TRUE(got.targets.empty());
  EXPECT_EQ(got.ty, foo);
  EXPECT_TRUE(got.resolved);
  got = infer.call(foo, "nobody_has_this", std::nullopt);
  EXPECT_TRUE(got.resolved);
  got = infer.call(foo, "other_only", std::nullopt);
  // Foo has no such method, but Other does, so the receiver may have been judged wrongly and the
  // call has to stay open for other means.
  EXPECT_FALSE(got.resolved);
  EXPECT_EQ(got.ty, Ty::unknown());
  // A guard keeps itself through result handling, and reaches its value otherwise.
  const Ty guard = Ty::wrap(Ty::Kind::Guard, foo);
  got = infer.call(guard, "unwrap", std::nullopt);
  // In Rust, lock returns a result around the guard. Here the guard stands for both, so unwrap
  // must not strip it down to Foo.
  EXPECT_EQ(got.ty, guard);
  EXPECT_TRUE(got.resolved);
  got = infer.call(guard, "save", std::nullopt);
  EXPECT_EQ(got.targets, std::vector<NodeId>{r.foo_save});
  // A standard type's method the repository adds, and the payload of an option.
  got = infer.call(Ty::named("u32"), "double", std::nullopt);
  // "double" belongs to no definition, so this target can come just from the list of foreign
  // methods.
  EXPECT_EQ(got.targets, std::vector<NodeId>{r.u32_ext});
  got = infer.call(maybe(foo), "save", std::nullopt);
  EXPECT_EQ(got.targets, std::vector<NodeId>{r.foo_save});
  got = infer.call(maybe(foo), "unwrap", std::nullopt);
  EXPECT_TRUE(got.targets.empty());
  // The standard method is used for unwrap, which removes the option, while save in the case
  // before was looked up on the payload.
  EXPECT_EQ(got.ty, foo);
  // A variant calls through its enum; an unknown receiver settles nothing.
  got = infer.call(Ty::unknown(), "save", std::nullopt);
  EXPECT_FALSE(got.resolved);
  // Traits answer with their members, and keep the receiver for identity-like names.
  got = infer.call(Ty::with_traits({r.show}), "fmt", std::nullopt);
  EXPECT_EQ(got.targets, std::vector<NodeId>{r.show_fmt});
  got = infer.call(Ty::with_traits({r.show}), "clone", std::nullopt);
  // The type is kept but the call is not settled, unlike clone on Foo, where the concrete type is
  // known.
  EXPECT_FALSE(got.resolved);
  EXPECT_EQ(got.ty, Ty::with_traits({r.show}));

  auto f = infer.field_of(Ty::def(r.store), "items");
  EXPECT_EQ(f.field, r.items);
  f = infer.field_of(Ty::def(r.store), "missing");
  EXPECT_FALSE(f.field);
  // Field access looks through a guard, as automatic dereferencing does.
  f = infer.field_of(Ty::wrap(Ty::Kind::Guard, Ty::def(r.store)), "items");
  EXPECT_EQ(f.field, r.items);
  // An unfamiliar name with a single type argument is treated as a wrapper, so the field is looked
  // for in the argument.
  f = infer.field_of(Ty::named("Arc2", {Ty::def(r.store)}), "items");
  EXPECT_EQ(f.field, r.items);
  f = infer.field_of(Ty::tuple({Ty::named("u8"), foo}), "1");
  EXPECT_EQ(f.ty, foo);
  // A tuple position has a type but no definition behind it, so callers must not expect a field id
  // whenever the type is known.
  EXPECT_FALSE(f.field);
}

TEST(RustInference, MemoScopesAndDepth) {
  Repo r;
  Infer infer(r.w);
  // Zero is kept for the empty path; the loop below shows that other paths have the low bit set
  // and so cannot collide with it, even the path of one empty segment.
  EXPECT_EQ(At::scope({}), 0u);
  for (const auto& p : std::vector<std::vector<std::string>>{{"crate"}, {"crate", "a"}, {""}, {"a", "b", "c"}}) {
    EXPECT_EQ(At::scope(p) & 1, 1u);
  }
  EXPECT_NE(At::scope({"crate", "a"}), At::scope({"crate", "b"}));
  // The boundaries between segments have to enter the hash, or both paths would feed it the same
  // letters "ab".
  EXPECT_NE(At::scope({"ab"}), At::scope({"a", "b"}));
  // The published SipHash-2-4 vector (key 00..0f, empty message) checks the rounds themselves.
  EXPECT_EQ(sip_hash(2, 4, 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, ""), 0x726fdb47dd0e0e31ULL);

  // Same file and scope: evaluated once. Another scope: evaluated again, parsed once.
  const std::string hint = "M(C(Config::load),unwrap)";
  infer.eval_str(kAt, hint);
  const std::size_t looked = r.w.lookups;
  infer.eval_str(kAt, hint);
  EXPECT_EQ(r.w.lookups, looked);
  // The first evaluation was a miss and the second a hit, so the count is one.
  EXPECT_EQ(infer.memo_hits(), 1u);
  At other = kAt;
  other.path = {"crate", "b"};
  infer.eval_str(other, hint);
  EXPECT_GT(r.w.lookups, looked);
  // Parsed trees are kept by text alone, because the text means the same tree in any scope; just
  // the evaluation depends on the place.
  EXPECT_EQ(infer.parses(), 1u);
  // An unparsable text is remembered as such.
  EXPECT_EQ(infer.eval_str(kAt, "T(u8))"), Ty::unknown());
  EXPECT_EQ(infer.eval_str(other, "T(u8))"), Ty::unknown());
  // Two distinct texts have been seen, the second one unreadable; a failed parse is counted once
  // and not tried again from the other scope.
  EXPECT_EQ(infer.parses(), 2u);

  // Twenty nested unwraps end at the bound; a few do not.
  std::string deep = "T(Foo)";
  // The parser takes 150 such levels, so it is the evaluation that has the tighter bound here.
  for (int i = 0; i < 20; ++i) deep = "U(" + deep + ")";
  EXPECT_EQ(infer.eval_str(kAt, deep), Ty::unknown());
  EXPECT_EQ(infer.eval_str(kAt, "U(U(U(T(Foo))))"), Ty::def(r.foo));
  // An alias naming itself stops at the bound too.
  EXPECT_EQ(infer.eval_str(kAt, "T(Cyc)"), Ty::unknown());
}

TEST(StdKnowledge, TypesMethodsAndFill) {
  // The number stands for no definition: the functions tested here get no world and treat the id
  // as opaque.
  const Ty foo = Ty::def(7);
  const Ty s = Ty::named("String");
  // An Arc leaves no trace in the type, so methods and fields are found on what it holds. Without
  // an argument there is nothing to hold, hence unknown.
  EXPECT_EQ(std_type("Arc", {foo}), foo);
  EXPECT_EQ(std_type("Arc", {}), Ty::unknown());
  EXPECT_EQ(std_type("Vec", {}), seq(Ty::unknown()));
  EXPECT_EQ(std_type("HashMap", {s}), Ty::map(s, Ty::unknown()));
  // Names must match in full: "Mutexes" starts like Mutex but is kept as an ordinary named type,
  // not made a cell.
  EXPECT_EQ(std_type("Mutexes", {foo}), Ty::named("Mutexes", {foo}));
  EXPECT_EQ(std_type("Foo", {foo, s}), Ty::named("Foo", {foo, s}));
  EXPECT_EQ(std_type("", {}), Ty::named(""));
  // Result is reduced to an optional value, and its error type is dropped.
  EXPECT_EQ(std_type("Result", {foo, s}), maybe(foo));
  EXPECT_EQ(std_type("RwLock", {foo}), Ty::wrap(Ty::Kind::Cell, foo));

  // The argument is the type of what is passed, such as a closure's result or the type given to
  // collect. An empty want means that the method is not known for the receiver, while a want of
  // unknown means that the method is known but its result is not; callers treat the two
  // differently.
  struct M {
    Ty receiver;
    std::string name;
    std::optional<Ty> argument;
    std::optional<Ty> want;
  };
  const Ty mb = maybe(foo), sq = seq(foo), mp = Ty::map(s, foo), cell = Ty::wrap(Ty::Kind::Cell, foo);
  // Method names match exactly, so "Unwrap" and "unwrap " are refused. For and_then and filter_map
  // the argument has to be optional: given optional Foo, filter_map yields a sequence of Foo, but
  // given a plain String, a sequence of unknown. flatten on an option that holds no option changes
  // nothing. collect without a target gives the Collect kind, which remembers the element type
  // until a container is named.
  const std::vector<M> cases = {
      {mb, "unwrap", {}, foo},
      {mb, "is_some", {}, Ty::named("bool")},
      {mb, "Unwrap", {}, std::nullopt},
      {mb, "unwrap ", {}, std::nullopt},
      {mb, "frobnicate", {}, std::nullopt},
      {mb, "ok_or", {}, mb},
      {mb, "iter", {}, seq(foo)},
      {mb, "map", {}, maybe(Ty::unknown())},
      {mb, "map", s, maybe(s)},
      {mb, "map_or", s, s},
      {mb, "and_then", {}, maybe(Ty::unknown())},
      {mb, "and_then", maybe(s), maybe(s)},
      {mb, "flatten", {}, mb},
      {maybe(mb), "flatten", {}, mb},
      {mb, "zip", {}, Ty::unknown()},
      {sq, "enumerate", {}, seq(Ty::tuple({Ty::named("usize"), foo}))},
      {sq, "zip", {}, seq(Ty::tuple({foo, Ty::unknown()}))},
      {sq, "next", {}, mb},
      {sq, "remove", {}, foo},
      {sq, "len", {}, Ty::unknown()},
      {sq, "chunks", {}, seq(sq)},
      {seq(sq), "flatten", {}, sq},
      {sq, "collect", {}, Ty::wrap(Ty::Kind::Collect, foo)},
      {sq, "collect", seq(Ty::unknown()), sq},
      {seq(Ty::tuple({s, foo})), "collect", Ty::map(Ty::unknown(), Ty::unknown()), mp},
      {sq, "filter_map", mb, sq},
      {sq, "filter_map", s, seq(Ty::unknown())},
      {sq, "find_map", mb, mb},
      {sq, "find_map", s, maybe(s)},
      {sq, "partition", {}, Ty::tuple({sq, sq})},
      {sq, "split_first", {}, maybe(Ty::tuple({foo, sq}))},
      {Ty::wrap(Ty::Kind::Collect, foo), "iter", {}, sq},
      {mp, "entry", {}, Ty::wrap(Ty::Kind::Entry, foo)},
      {Ty::wrap(Ty::Kind::Entry, foo), "or_insert", {}, foo},
      {Ty::wrap(Ty::Kind::Entry, foo), "and_modify", {}, Ty::wrap(Ty::Kind::Entry, foo)},
      {mp, "get", {}, mb},
      {mp, "keys", {}, seq(s)},
      {mp, "iter", {}, seq(Ty::tuple({s, foo}))},
      {mp, "first_key_value", {}, maybe(Ty::tuple({s, foo}))},
      {cell, "lock", {}, Ty::wrap(Ty::Kind::Guard, foo)},
      {cell, "clone", {}, cell},
      {cell, "set", {}, Ty::unknown()},
      {Ty::wrap(Ty::Kind::Guard, foo), "lock", {}, std::nullopt},
      {Ty::tuple({foo}), "clone", {}, Ty::tuple({foo})},
      {Ty::tuple({foo}), "len", {}, std::nullopt},
      {foo, "unwrap", {}, std::nullopt},
      {Ty::named("String"), "len", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = std_method(c.receiver, c.name, c.argument);
    EXPECT_EQ(got.has_value(), c.want.has_value()) << describe(c.receiver) << "." << c.name;
    // Guards the dereferences, since the expectation above reports a mismatch but lets the loop go
    // on.
    if (got && c.want) {
      EXPECT_EQ(describe(*got), describe(*c.want)) << describe(c.receiver) << "." << c.name;
    }
  }

  const Ty un = Ty::unknown();
  const Ty collect_t = Ty::wrap(Ty::Kind::Collect, foo);
  // fill() puts known parts into the holes of a wanted type. The collected elements are optional
  // Foo and the target is an optional sequence, so the option moves outside: the result is an
  // optional sequence of Foo.
  EXPECT_EQ(fill(maybe(seq(un)), Ty::wrap(Ty::Kind::Collect, maybe(foo))), maybe(seq(foo)));
  // A bare hole names no container, so a pending collect cannot fill it, whereas the plain type in
  // the next case can.
  EXPECT_EQ(fill(un, collect_t), un);
  EXPECT_EQ(fill(un, foo), foo);
  // What the target already states wins over what was found.
  EXPECT_EQ(fill(foo, s), foo);
  // Tuples of different length are not matched up, so the hole stays; with equal lengths they are
  // filled position by position.
  EXPECT_EQ(fill(Ty::tuple({un}), Ty::tuple({foo, s})), Ty::tuple({un}));
  EXPECT_EQ(fill(Ty::tuple({un, s}), Ty::tuple({foo, foo})), Ty::tuple({foo, s}));
  // Collected pairs supply a map: the first part becomes the key and the second the value.
  EXPECT_EQ(fill(Ty::map(un, un), Ty::wrap(Ty::Kind::Collect, Ty::tuple({s, foo}))), mp);
  EXPECT_EQ(fill(Ty::map(un, un), Ty::map(s, foo)), mp);
  EXPECT_EQ(fill(seq(un), sq), sq);
  EXPECT_EQ(fill(maybe(un), mb), mb);

  // Iterating a map gives pairs, while indexing it, in the last case, gives the value alone.
  EXPECT_EQ(element(mp), Ty::tuple({s, foo}));
  EXPECT_EQ(element(Ty::wrap(Ty::Kind::Cell, sq)), foo);
  // The guarded type is no sequence, so the result is the type itself.
  EXPECT_EQ(element(Ty::wrap(Ty::Kind::Guard, foo)), foo);
  EXPECT_EQ(element(s), un);
  EXPECT_EQ(element(collect_t), foo);
  EXPECT_EQ(indexed(Ty::wrap(Ty::Kind::Guard, sq)), foo);
  // An option can be iterated but not indexed, so there is no element type to give.
  EXPECT_EQ(indexed(mb), un);
  EXPECT_EQ(indexed(mp), foo);
}

}  // namespace
}  // namespace calvorine_index::rust_infer
