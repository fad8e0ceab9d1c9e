// The Rust walker as the extraction runs it: the hints of definitions and receivers, the
// references it adds, and its bounds, on small hand-made sources.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "pack/pack.h"
#include "rust_sema/rust_sema.h"
#include "tags/tags.h"

namespace calvorine_index {
namespace {

using tags::Role;

// The extractor is built on the first call and shared by all tests in this file, since a
// function's static is initialised once. Each caller makes its own parser from it.
const tags::Extractor& walking() {
  static const tags::Extractor ex = [] {
    // The built-in rust pack's queries, as the index runs them.
    std::string tags_q, imports_q;
    // The loop runs through all packs, so the last one with Rust tags decides both queries. A pack
    // with tags but no imports leaves the import query empty.
    for (const auto& a : pack::builtin_packs()) {
      if (a.tags.contains(language::Language::Rust)) {
        tags_q = a.tags.at(language::Language::Rust);
        imports_q = a.imports.contains(language::Language::Rust) ? a.imports.at(language::Language::Rust) : "";
      }
    }
    auto made = tags::Extractor::create(language::Language::Rust, tags_q, imports_q);
    EXPECT_TRUE(made);
    // The walker runs inside the extraction, so the symbols the tests see mix those of the queries
    // with those the walker adds or gives a hint.
    made->set_semantic_pass(rust_sema::walk);
    // What is walked, not how fast: a busy machine's sanitizers took the deepest sources here past
    // the index's 30 s bound of one file (whose giving up ExtractionBound shows).
    made->set_budget(std::chrono::minutes(10));
    return std::move(*made);
  }();
  return ex;
}

tags::Extracted extract(std::string_view src) {
  auto parser = walking().parser();
  return walking().extract(parser, src);
}

// The n-th symbol (from 0) of that role, kind and name, in source order.
const tags::Symbol* find(const tags::Extracted& e, Role role, std::string_view kind, std::string_view name, std::size_t n = 0) {
  for (const auto& s : e.symbols) {
    // The countdown stands last in the condition, so it moves only on symbols that match in role,
    // kind and name. The result points into `e`, which must outlive it; callers therefore keep the
    // extraction in a variable.
    if (s.role == role && s.kind == kind && s.name == name && n-- == 0) return &s;
  }
  return nullptr;
}

// What one symbol must carry; hint "" means no hint at all.
struct Want {
  Role role;
  std::string kind;
  std::string name;
  std::string hint;
  std::size_t nth = 0;
};

struct Case {
  std::string source;
  std::vector<Want> wants;
};

// Runs each source through the extraction and looks for the wanted symbols. Failures are not
// fatal, so one run reports all the broken cases of a table. Symbols that a case does not list go
// unnoticed: a table shows that something is there with its hint, not that nothing else is.
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto e = extract(c.source);
    for (const auto& w : c.wants) {
      const tags::Symbol* s = find(e, w.role, w.kind, w.name, w.nth);
      // The full symbol list goes into the failure message, which shows what the walker recorded
      // in place of the wanted symbol.
      std::string all;
      for (const auto& x : e.symbols) {
        all += "  " + std::string(tags::role_name(x.role)) + " " + x.kind + " " + x.name + " " + x.hint.value_or("-") + "\n";
      }
      if (!s) {
        ADD_FAILURE() << c.source << "\nno " << w.kind << " " << w.name << " #" << w.nth << "; symbols:\n" << all;
        // Without a symbol there is no hint to compare, so the check moves on to the next want of
        // the same source.
        continue;
      }
      EXPECT_EQ(s->hint.value_or(""), w.hint) << c.source << "\n" << w.kind << " " << w.name << "; symbols:\n" << all;
    }
  }
}

const Role D = Role::Definition;
const Role R = Role::Reference;

// In these hints `$0` and `$1` stand for the type's own parameters by position, and `~` marks a
// function's or an impl's parameter known by its bound. Lifetimes take no number, so in `S<'a, K,
// V>` K is `$0`. In `impl<U, T> Pair<T, U>` the numbers follow Pair's arguments and not the impl's
// list: T is `$0`, and `first`, which returns T, gets `$0`.
TEST(RustWalker, DefinitionHints) {
  // Bounds such as Clone and Send are left out: `T: Clone` alone gives no hint, and `io::Read +
  // Send` gives `~io::Read`. A struct with named fields has no hint of its own because its fields
  // carry the types, while a tuple struct lists them itself. A module takes its path attribute
  // even across another attribute, but not across a comment, from inside cfg_attr, or when the
  // path is empty.
  check({
      {"fn f() {}", {{D, "function", "f", "()"}}},
      {"fn g<T: Into<String>>(x: T) -> Vec<T> { x }", {{D, "function", "g", "Vec<~Into>"}}},
      {"fn h<T>(x: T) -> T where T: Clone { x }", {{D, "function", "h", ""}}},
      {"fn k<T>(x: T) -> T where T: io::Read + Send { x }", {{D, "function", "k", "~io::Read"}}},
      {"struct P<T>(T, u8);", {{D, "class", "P", "($0,u8)"}}},
      {"struct W(String);", {{D, "class", "W", "(String)"}}},
      {"struct S<'a, K, V> { m: HashMap<K, V>, r: &'a str }",
       {{D, "field", "m", "HashMap<$0,$1>"}, {D, "field", "r", "str"}, {D, "class", "S", ""}}},
      {"enum E<T> { A(T), B { x: Vec<T> }, C }",
       {{D, "variant", "A", "($0)"}, {D, "field", "x", "Vec<$0>"}, {D, "variant", "C", ""}}},
      {"impl<U, T> Pair<T, U> { fn first(&self) -> T { self.a } fn me() -> Self { todo!() } }",
       {{R, "implementation", "Pair", "Pair<$0,$1>"},
        {D, "method", "first", "$0"},
        {D, "method", "me", "Pair<$0,$1>"},
        {R, "field", "a", "T(Pair<$0,$1>)"}}},
      {"trait Tr { fn me(&self) -> Self; fn f(&self) { self.g(); } }",
       {{D, "method", "me", "Self"}, {R, "method", "g", "T(~Tr)"}}},
      {"impl<R: Store> Journal for R {}", {{R, "implementation", "R", "~Store"}}},
      {"type Alias<T> = Result<T, io::Error>;", {{D, "type", "Alias", "Result<$0,io::Error>"}}},
      {"const C: &[u8; 4] = b\"abcd\";", {{D, "constant", "C", "[u8]"}}},
      {"static S: Option<Box<dyn Fn()>> = None;", {{D, "constant", "S", "Option<Box<_>>"}}},
      {"#[path = \"impl/x.rs\"]\nmod x;", {{D, "module", "x", "impl/x.rs"}}},
      {"#[ path = \"t.rs\" ]\n#[cfg(test)]\nmod t;", {{D, "module", "t", "t.rs"}}},
      {"#[path = \"\"]\nmod y;", {{D, "module", "y", ""}}},
      {"#[cfg_attr(test, path = \"t.rs\")]\nmod c;", {{D, "module", "c", ""}}},
      {"#[path = \"x.rs\"]\n// a comment\nmod z;", {{D, "module", "z", ""}}},
      {"mod m { fn q() -> u8 { 1 } }", {{D, "module", "m", ""}, {D, "function", "q", "u8"}}},
  });
}

// The notation keeps what a method lookup needs and drops the rest. References, raw pointers,
// `mut` and lifetimes vanish, so `&'a str` is `str`.
TEST(RustWalker, TypeNotation) {
  // A slice, an array, and anything bounded by Iterator or Stream with an Item all become
  // `[Item]`, and a Future becomes its Output. A part that cannot be written is `_` inside a
  // larger type, as in `Box<_>`, but a return type that is unknown as a whole gives no hint. In
  // r2, Debug, `?Sized` and the lifetime of `Tr<'a>` go, which leaves `~Read+Tr`.
  check({
      {"fn a() -> impl Iterator<Item = u32> {}", {{D, "function", "a", "[u32]"}}},
      {"fn b() -> Pin<Box<dyn Future<Output = String>>> {}", {{D, "function", "b", "Pin<Box<String>>"}}},
      {"fn c() -> Box<dyn Future<Output = String> + Send> {}", {{D, "function", "c", "Box<_>"}}},
      {"fn d() -> impl Fn(u8) -> u8 {}", {{D, "function", "d", ""}}},
      {"fn e<'a>() -> &'a str {}", {{D, "function", "e", "str"}}},
      {"fn p<T: Display>() -> *const T {}", {{D, "function", "p", "~Display"}}},
      // The grammar reads `impl A + B` as a bound list around `impl A`, which is not opened.
      {"fn q() -> impl Display + Send {}", {{D, "function", "q", ""}}},
      {"fn q2<T: Display + Send>() -> T {}", {{D, "function", "q2", "~Display"}}},
      {"fn r<W: io::Write + Clone>() -> W {}", {{D, "function", "r", "~io::Write"}}},
      {"fn r2<W>() -> W where W: Debug + Read + for<'a> Tr<'a> + ?Sized {}", {{D, "function", "r2", "~Read+Tr"}}},
      {"fn s() -> (u8, Vec<(String, i64)>) {}", {{D, "function", "s", "(u8,Vec<(String,i64)>)"}}},
      {"fn t() -> () {}", {{D, "function", "t", "()"}}},
      {"fn u() -> crate::a::B<'static, C> {}", {{D, "function", "u", "crate::a::B<C>"}}},
      {"fn v() -> ! {}", {{D, "function", "v", ""}}},
      {"fn w() -> <T as Tr>::Out {}", {{D, "function", "w", ""}}},
      {"fn x() -> r#type {}", {{D, "function", "x", "type"}}},
      {"fn y() -> &mut [Item] {}", {{D, "function", "y", "[Item]"}}},
      {"fn z<S: Unpin + Stream<Item = Event>>() -> S {}", {{D, "function", "z", "[Event]"}}},
      {"fn z2<F: Future<Output = u8>>() -> Vec<F> {}", {{D, "function", "z2", "Vec<u8>"}}},
  });
}

// `let v = <expression>; v.probe();` gives probe the expression's hint as its receiver.
Case typed(const std::string& expr, const std::string& hint, const std::string& prefix = "") {
  // The expression's hint is read through a local, so each case also exercises the binding of `v`.
  // The prefix runs earlier in the same body and can bind names the expression uses.
  return {"fn f() { " + prefix + "let v = " + expr + "; v.probe(); }", {{R, "method", "probe", hint}}};
}

// A hint is a small expression for the inference to evaluate later, built from the inside out.
// `x.f` wraps the unbound name `K(x)` into `F(K(x),f)`, and a method call on that would wrap it
// again. Forms that leave the type alone for this purpose disappear: `&mut x`, `*x`, `x.await`,
// `-x` and `v[1..3]` keep the hint of their operand, while `v[i]` adds a step of its own.
TEST(RustWalker, ExpressionTyping) {
  // Comparisons are bool and other operators take their left side. `Box::new(x)` is seen through
  // to x, but stays a plain call when it has no argument or an untyped one. A method's closure
  // adds its result as a third part, taken from the second argument for `map_or`; a turbofish type
  // wins over the closure, and `::<_>` adds nothing. With four untyped match arms first, a typed
  // fifth is not used. A call through a local, as in `let f = g; f(x)`, has no hint because `f` is
  // no longer a path to a function.
  check({
      typed("x", "K(x)"),
      typed("r#type", "K(type)"),
      typed("a::b::C", "K(a::b::C)"),
      typed("1", "T(i32)"),
      typed("1.5", "T(f64)"),
      typed("true", "T(bool)"),
      typed("'c'", "T(char)"),
      typed("\"s\"", "T(str)"),
      typed("r\"s\"", "T(str)"),
      typed("&mut x", "K(x)"),
      typed("x.await", "K(x)"),
      typed("(x)", "K(x)"),
      typed("unsafe { x }", "K(x)"),
      typed("-x", "K(x)"),
      typed("*x", "K(x)"),
      typed("x?", "U(K(x))"),
      typed("(|| 1)?", ""),
      typed("x as u64", "T(u64)"),
      typed("x as fn()", "T(_)"),
      typed("a < b", "T(bool)"),
      typed("a && b", "T(bool)"),
      typed("a >= b", "T(bool)"),
      typed("a + b", "K(a)"),
      typed("a << 2", "K(a)"),
      typed("x.f", "F(K(x),f)"),
      typed("x.0", "F(K(x),0)"),
      typed("v[1..3]", "K(v)"),
      typed("v[i]", "I(K(v))"),
      typed("(a, || 1)", "P(K(a),_)"),
      typed("[x, y]", "L(K(x))"),
      typed("[x; 4]", "L(K(x))"),
      typed("[]", "L(_)"),
      typed("Foo { a: 1 }", "S(Foo)"),
      typed("m::Foo { a: 1 }", "S(m::Foo)"),
      typed("{}", "()"),
      typed("{ foo(); }", ""),
      typed("{ let x = 1; }", ""),
      typed("{ let x = 1; x }", "T(i32)"),
      typed("{ let v: Vec<_> = xs; v }", "T(Vec<_>)"),
      typed("Some(x)", "O(K(x))"),
      typed("Some(|| 1)", "O(_)"),
      typed("Err(e)", "O(_)"),
      typed("Ok(())", "O(_)"),
      typed("Option::Some(x)", "C(Option::Some)"),
      typed("Box::new(x)", "K(x)"),
      typed("Rc::new(x)", "K(x)"),
      typed("std::sync::Arc::from(x)", "K(x)"),
      typed("Box::pin(x)", "K(x)"),
      typed("Box::new()", "C(Box::new)"),
      typed("Box::new(|| 1)", "C(Box::new)"),
      typed("Vec::new()", "C(Vec::new)"),
      typed("load::<u8>()", "C(load)"),
      typed("f(x)", "C(f)"),
      typed("{ let f = g; f(x) }", ""),
      typed("ITEMS.iter().map(|x| x.len())", "M(M(K(ITEMS),iter),map,M(E(M(K(ITEMS),iter)),len))"),
      typed("ITEMS.iter().map(Item::name)", "M(M(K(ITEMS),iter),map,C(Item::name))"),
      typed("ITEMS.iter().map(convert)", "M(M(K(ITEMS),iter),map,C(convert))"),
      typed("ITEMS.iter().count()", "M(M(K(ITEMS),iter),count)"),
      typed("x.parse::<u32>()", "M(K(x),parse,T(u32))"),
      typed("x.parse::<_>()", "M(K(x),parse)"),
      typed("xs.map::<u8>(|v| v.len())", "M(K(xs),map,T(u8))"),
      typed("opt.map_or(0, |v| v.len())", "M(K(opt),map_or,M(E(K(opt)),len))"),
      typed("opt.map_or(|v| v.len())", "M(K(opt),map_or)"),
      typed("opt.and_then(|v| v)", "M(K(opt),and_then,E(K(opt)))"),
      typed("(|| 1).get(x)", ""),
      typed("match e { A => 1, B => 2 }", "T(i32)"),
      typed("match e { A => || 1, B => || 1, C => || 1, D => || 1, E => 2 }", ""),
      typed("match e { Some(x) => x, None => y }", "U(K(e))"),
      typed("if let Some(x) = opt { x } else { y }", "U(K(opt))"),
      typed("if let Some(x) = opt && ok { x } else { y }", "U(K(opt))"),
      typed("if c { a } else { b }", "K(a)"),
      typed("format!(\"{}\", a)", "T(String)"),
      typed("assert!(a)", "T(bool)"),
      typed("matches!(a, B)", "T(bool)"),
      typed("cfg!(test)", "T(bool)"),
      typed("std::vec![a; 3]", "L(K(b))", "let a = b; "),
      typed("vec![1, 2]", "L(_)"),
      typed("vec![]", "L(_)"),
      typed("vec![a]", "L(_)"),
      typed("println!(\"x\")", ""),
      typed("assert_eq!(a, b)", ""),
      typed("self", ""),
      typed("|x| x", ""),
      typed("loop {}", ""),
      typed("load()", "C(load)"),
      typed("T::default()", "C(T::default)"),
  });
}

// Inside an impl, Self is replaced by the type's name without its arguments, so `Self::new()` in
// `Foo<T>` gives `C(Foo::new)`.
TEST(RustWalker, SelfAndGenericsInExpressions) {
  // In a trait there is no concrete type to put in, so `Self` stays. A value of a generic type is
  // known by its bound, as `t.g()` shows, but a path that starts with the parameter, such as
  // `T::make()`, gives nothing: no item of the file is called T.
  check({
      {"impl Foo { fn f(&self) { self.g(); Self::new().h(); } }",
       {{R, "method", "g", "T(Foo)"}, {R, "method", "h", "C(Foo::new)"}}},
      {"impl<T> Foo<T> { fn f(&self) { Self::new().h(); } }", {{R, "method", "h", "C(Foo::new)"}}},
      {"trait Tr { fn f(&self) { Self::new().h(); } }", {{R, "method", "h", "C(Self::new)"}}},
      {"fn f<T: Tr>(t: T) { T::make().h(); t.g(); T.k(); }",
       {{R, "method", "h", ""}, {R, "method", "g", "T(~Tr)"}, {R, "method", "k", ""}}},
  });
}

// A pattern turns into steps from the matched value to the bound name: in `let (a, (b, c)) = t`, b
// is element 0 of element 1, `F(F(K(t),1),0)`. A name bound without a known type still hides an
// earlier one. After `let e = a; let Err(e) = r`, a use of e has no hint; falling back to `K(a)`
// would send the lookup to the wrong type.
TEST(RustWalker, Bindings) {
  auto stmt = [](const std::string& s, std::vector<Want> w) { return Case{"fn f() { " + s + " }", std::move(w)}; };
  // A struct pattern names its type, so the matched value is not needed: x in `Point { x, .. }` is
  // `F(S(Point),x)`. A complete declared type replaces the value's hint, whereas `Vec<_>` is kept
  // together with it so that the gap can be filled. Blocks end their bindings, and a nested fn
  // sees none of the outer locals: `x.p()` inside `inner` is `K(x)`, not `K(a)`. In a match, MAX
  // is a reference to a constant and binds nothing, while `other` is a binding.
  check({
      stmt("let Some(x) = opt else { return }; x.p();", {{R, "method", "p", "U(K(opt))"}}),
      stmt("let Ok(v) | Err(v) = r; v.p();", {{R, "method", "p", "U(K(r))"}}),
      stmt("let e = a; let Err(e) = r; e.p();", {{R, "method", "p", ""}}),
      stmt("let x = a; let Some(_) = opt; x.p();", {{R, "method", "p", "K(a)"}}),
      stmt("let Option::Some(x) = opt; x.p();", {{R, "method", "p", "U(K(opt))"}}),
      stmt("let std::result::Result::Ok(x) = r; x.p();", {{R, "method", "p", "U(K(r))"}}),
      stmt("let Pair(a, b) = make(); a.p(); b.q();",
           {{R, "method", "p", "X(C(make),Pair,0)"}, {R, "method", "q", "X(C(make),Pair,1)"}}),
      stmt("let m::Pair(a, b) = x; b.q();", {{R, "method", "q", "X(K(x),m::Pair,1)"}}),
      stmt("let Pair(a) = || 1; a.q();", {{R, "method", "q", "X(_,Pair,0)"}}),
      stmt("let Pair(_, .., z) = p; z.q();", {{R, "method", "q", "X(K(p),Pair,2)"}}),
      stmt("let (a, (b, c)) = t; a.p(); b.q(); c.r();",
           {{R, "method", "p", "F(K(t),0)"}, {R, "method", "q", "F(F(K(t),1),0)"}, {R, "method", "r", "F(F(K(t),1),1)"}}),
      stmt("let (_, x) = t; x.q();", {{R, "method", "q", "F(K(t),1)"}}),
      stmt("let [first, rest @ ..] = s; first.p(); rest.q();", {{R, "method", "p", "E(K(s))"}, {R, "method", "q", "E(K(s))"}}),
      stmt("let Point { x, y: py } = p; x.a(); py.b();",
           {{R, "method", "a", "F(S(Point),x)"}, {R, "method", "b", "F(S(Point),y)"}, {R, "field", "x", "S(Point)"},
            {R, "field", "y", "S(Point)"}}),
      stmt("let Point { ref mut x, .. } = p; x.a();", {{R, "method", "a", "F(S(Point),x)"}}),
      stmt("let v: Vec<_> = it.collect(); v.p();", {{R, "method", "p", "H(Vec<_>,M(K(it),collect))"}}),
      stmt("let n: u32 = s.len(); n.p();", {{R, "method", "p", "T(u32)"}}),
      stmt("let x: my_type = y; x.p();", {{R, "method", "p", "T(my_type)"}}),
      stmt("let v: Vec<_> = || 1; v.p();", {{R, "method", "p", "T(Vec<_>)"}}),
      stmt("let x; x.foo();", {{R, "method", "foo", ""}}),
      stmt("let f = |x| x.p();", {{R, "method", "p", ""}}),
      stmt("let r#match = g(); r#match.p();", {{R, "method", "p", "C(g)"}}),
      stmt("let x = a; { let x = b; } x.p();", {{R, "method", "p", "K(a)"}}),
      stmt("for (i, item) in list.iter().enumerate() { item.p(); }",
           {{R, "method", "p", "F(E(M(M(K(list),iter),enumerate)),1)"}}),
      stmt("for x in 0..n { x.p(); }", {{R, "method", "p", ""}}),
      stmt("while let Some(x) = it.next() { x.p(); }", {{R, "method", "p", "U(M(K(it),next))"}}),
      stmt("match k { Kind::Empty => 1, MAX => 2, other => other.p() }",
           {{R, "method", "p", "K(k)"}, {R, "value", "MAX", ""}, {R, "type", "Kind", ""}}),
      stmt("match k { Some(x) if x.ok() => x.p(), _ => 0 }", {{R, "method", "p", "U(K(k))"}, {R, "method", "ok", "U(K(k))"}}),
      stmt("match k { n @ Some(_) => n.p(), _ => 0 }", {{R, "method", "p", "K(k)"}}),
      stmt("let x = a; fn inner() { x.p(); }", {{R, "method", "p", "K(x)"}}),
      {"fn f(a: &Config, _: u8, b: impl Fn()) { a.p(); b.q(); }", {{R, "method", "p", "T(Config)"}, {R, "method", "q", ""}}},
      {"fn f(mut a: Vec<u8>) { a.p(); }", {{R, "method", "p", "T(Vec<u8>)"}}},
  });
  // The value reference of `Kind::Empty` carries the path in front of it.
  auto e = extract("fn f() { match k { a::Kind::Empty => 1 } }");
  const auto* empty = find(e, R, "value", "Empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->qualifier, "a::Kind");
  // The type in front of the variant is a reference in its own right, and its qualifier is what
  // remains of the path ahead of it.
  const auto* kind = find(e, R, "type", "Kind");
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->qualifier, "a");
}

// A closure's parameter takes the receiver's element type only where the method is taken to pass
// one in.
TEST(RustWalker, ClosureParameters) {
  auto stmt = [](const std::string& s, std::vector<Want> w) { return Case{"fn f() { " + s + " }", std::move(w)}; };
  // For `fold`, the first parameter is the accumulator and stays unknown, and the second is the
  // element; for `sort_by`, both are elements. `map_err`, `unwrap_or_else` and `then` hand over
  // something else, so their parameters get no hint, and neither do those of a closure with three
  // parameters or one stored in a variable. A declared parameter type wins over the element. The
  // parameter `it` hides the outer `it` only within the closure, so `it.q()` after it is `K(it)`
  // again.
  check({
      stmt("items.iter().map(|x| x.p());", {{R, "method", "p", "E(M(K(items),iter))"}, {R, "method", "iter", "K(items)"}}),
      stmt("it.fold(0, |acc, x| { acc.p(); x.q() });", {{R, "method", "p", ""}, {R, "method", "q", "E(K(it))"}}),
      stmt("it.sort_by(|a, b| a.p(b.q()));", {{R, "method", "p", "E(K(it))"}, {R, "method", "q", "E(K(it))"}}),
      stmt("it.map_err(|e| e.p());", {{R, "method", "p", ""}}),
      stmt("it.unwrap_or_else(|e| e.p());", {{R, "method", "p", ""}}),
      stmt("it.then(|e| e.p());", {{R, "method", "p", ""}}),
      stmt("it.foo(|a, b, c| a.p());", {{R, "method", "p", ""}}),
      stmt("m.map(|(k, v)| { k.p(); v.q() });", {{R, "method", "p", "F(E(K(m)),0)"}, {R, "method", "q", "F(E(K(m)),1)"}}),
      stmt("it.map(|x: u32| x.p());", {{R, "method", "p", "T(u32)"}}),
      stmt("it.for_each(|it| it.p()); it.q();", {{R, "method", "p", "E(K(it))"}, {R, "method", "q", "K(it)"}}),
      stmt("let c = |x| x.p(); c(1);", {{R, "method", "p", ""}}),
  });
}

TEST(RustWalker, FieldsValuesAndLocals) {
  // A field reference carries the hint of the value that holds it, not of the field itself: in
  // `a.b.c`, c has `F(K(a),b)`. That is what a lookup of the field's definition starts from.
  check({
      {"fn f() { Foo { a: 1, b }; }", {{R, "field", "a", "S(Foo)"}, {R, "field", "b", "S(Foo)"}}},
      {"fn f() { a.b.c; }", {{R, "field", "b", "K(a)"}, {R, "field", "c", "F(K(a),b)"}}},
      {"fn f() { g(x); }", {{R, "value", "x", ""}}},
  });
  // Foo { 0: x } has no field reference but its value is visited; t.0 records nothing.
  auto e = extract("fn f() { Foo { 0: x }; t.0; }");
  for (const auto& s : e.symbols) EXPECT_NE(s.kind, "field") << s.name;
  EXPECT_NE(find(e, R, "value", "x"), nullptr);
  EXPECT_NE(find(e, R, "value", "t"), nullptr);
  // `_` records nothing.
  e = extract("fn f() { let _ = g(_); }");
  EXPECT_EQ(find(e, R, "value", "_"), nullptr);

  // A use of a local points at where it was bound, in place of the query's own reference.
  e = extract("fn f() {\n    let abc = g;\n    abc();\n    abc.len();\n}");
  const auto* use = find(e, R, "local", "abc");
  ASSERT_NE(use, nullptr);
  // The hint reads line, start column and end column of the binding. Lines count from 1, columns
  // from 0, and the end is exclusive: four spaces and `let ` put abc at 8, and its three letters
  // end at 11.
  EXPECT_EQ(use->hint, "@2:8:11");
  EXPECT_EQ(use->name_span.start_line, 3u);
  EXPECT_EQ(find(e, R, "call", "abc"), nullptr);
  const auto* second = find(e, R, "local", "abc", 1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->name_span.start_line, 4u);
  EXPECT_EQ(second->hint, "@2:8:11");
  // `self` is a local of its method.
  e = extract("impl A {\n  fn f(&self) {\n    self.g();\n  }\n}");
  const auto* self_use = find(e, R, "local", "self");
  ASSERT_NE(self_use, nullptr);
  // The span covers the word `self` without its `&`, which stands at column 7.
  EXPECT_EQ(self_use->hint, "@2:8:12");
}

// A path reference stands for one segment in front of the last, with all the segments before it as
// its qualifier. `use crate::a::b::C` thus gives crate, a and b, but not C.
TEST(RustWalker, PathReferences) {
  struct P {
    std::string source;
    std::vector<std::pair<std::string, std::string>> paths;  // name, qualifier ("" for none)
  };
  // Paths into std and core are left out, as are Self, a `<T as Tr>` prefix and segments that name
  // a generic parameter. A single name such as `use a as b` has nothing in front of it. Text in
  // strings, comments and attributes yields nothing, but macro arguments are read as code.
  const std::vector<P> cases = {
      {"use std::io::{self, Read};", {}},
      {"use core::fmt;", {}},
      {"use crate::a::b::C;", {{"crate", ""}, {"a", "crate"}, {"b", "crate::a"}}},
      {"use a::{b::c, d};", {{"a", ""}, {"b", "a"}}},
      {"use a::b::*;", {{"a", ""}, {"b", "a"}}},
      {"use a::b as c;", {{"a", ""}}},
      {"use a as b;", {}},
      {"use x::{y::{z::w}};", {{"x", ""}, {"y", "x"}, {"z", "x::y"}}},
      // The tags query records the type in front of a call itself (`m` in m::f()); the pass
      // adds only the segments nobody recorded.
      {"fn f() { a::b::f(); }", {{"a", ""}, {"b", "a"}}},
      {"fn f() { crate::a::b::f(); }", {{"crate", ""}, {"a", "crate"}, {"b", "crate::a"}}},
      {"fn f() { Self::new(); }", {}},
      {"fn f() { <T as Tr>::f(); }", {}},
      {"fn f<T>() { a::T::new(); }", {{"a", ""}}},
      {"fn f() { std::mem::take(x); }", {}},
      {"fn f() { super::a::g(); }", {{"super", ""}, {"a", "super"}}},
      {"#[doc = \"a::b::c\"] fn f() { /* a::b::c */ let s = \"a::b::c\"; }", {}},
      {"fn f() { m!(a::b::c()); }", {{"a", ""}, {"b", "a"}}},
      {"fn f() { x::y::z; }", {{"x", ""}}},
  };
  for (const auto& c : cases) {
    auto e = extract(c.source);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& s : e.symbols) {
      if (s.role == R && s.kind == "path") got.emplace_back(s.name, s.qualifier.value_or(""));
    }
    // The whole list is compared, so a surplus reference or a changed order fails here, unlike in
    // `check`.
    EXPECT_EQ(got, c.paths) << c.source;
  }
}

TEST(RustWalker, MacroArgumentsLandAtTheirFilePositions) {
  const std::string src = "fn f() {\n  let a = b;\n  println!(\"{}\", a.len(), c, x::y::Zed::new());\n  m!(p, q; r => s);\n}\n";
  auto e = extract(src);
  const auto* len = find(e, R, "method", "len");
  ASSERT_NE(len, nullptr);
  // `a` is bound outside the macro and resolves to b, so the snippet is walked with the scope
  // around it still in force.
  EXPECT_EQ(len->hint, "K(b)");
  const std::size_t at = src.find("len()");
  EXPECT_EQ(len->name_span.start_byte, at);
  EXPECT_EQ(len->name_span.end_byte, at + 3);
  EXPECT_EQ(len->name_span.start_line, 3u);
  // The column is the distance from the last newline before the name. The arguments are parsed
  // apart from the file, so a missed shift would leave positions relative to the snippet.
  EXPECT_EQ(len->name_span.start_col, at - src.rfind('\n', at) - 1);
  EXPECT_NE(find(e, R, "value", "c"), nullptr);
  const auto* local_a = find(e, R, "local", "a");
  ASSERT_NE(local_a, nullptr);
  EXPECT_EQ(local_a->name_span.start_byte, src.find("a.len()"));
  EXPECT_EQ(local_a->hint, "@2:6:7");
  const auto* z = find(e, R, "type", "Zed");
  ASSERT_NE(z, nullptr) << "the snippet is tagged";
  EXPECT_EQ(z->name_span.start_byte, src.find("Zed"));
  EXPECT_EQ(z->qualifier, "x::y");
  EXPECT_NE(find(e, R, "call", "new"), nullptr);
  // Commas, semicolons and `=>` all part one argument from the next, so macros with a syntax of
  // their own still yield their values.
  for (const char* n : {"p", "q", "r", "s"}) EXPECT_NE(find(e, R, "value", n), nullptr) << n;
  // A snippet on the first line of the file keeps its column.
  auto one = extract("fn f() { g!(x.h()); }");
  const auto* h = find(one, R, "method", "h");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->name_span.start_col, std::string("fn f() { g!(x.").size());
  // On the first line, byte offset and column are the same number, as both count from 0.
  EXPECT_EQ(h->name_span.start_byte, h->name_span.start_col);
  EXPECT_EQ(h->hint, "K(x)");
}

TEST(RustWalker, MacroNestingStopsAtFourLevels) {
  // `nested(2)` gives `m!(m!(x.deep()))` inside a function body.
  auto nested = [](int levels) {
    std::string s = "x.deep()";
    for (int i = 0; i < levels; ++i) s = "m!(" + s + ")";
    return "fn f() { " + s + "; }";
  };
  auto four = extract(nested(4));
  const auto* deep = find(four, R, "method", "deep");
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(deep->hint, "K(x)");
  auto five = extract(nested(5));
  // The fifth level is not opened at all, so the call is missing as a symbol and does not merely
  // lack a hint.
  EXPECT_EQ(find(five, R, "method", "deep"), nullptr);
  // Arguments that re-parse only with errors are salvaged statement by statement.
  auto broken = extract("fn f() { m!(a.b() c.d() =>); }");
  const auto* b = find(broken, R, "method", "b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->hint, "K(a)");
}

TEST(RustWalker, Bounds) {
  // Typing goes 25 levels deep: a field chain of 24 keeps its hint, one of 25 loses it.
  auto chain = [](int n) {
    std::string e = "x";
    for (int i = 0; i < n; ++i) e += ".a";
    return e;
  };
  std::string want = "K(x)";
  // The expected hint grows outwards, one field per round: `K(x)`, `F(K(x),a)`, `F(F(K(x),a),a)`
  // and so on.
  for (int i = 0; i < 24; ++i) want = "F(" + want + ",a)";
  check({typed(chain(24), want), typed(chain(25), "")});
  // A hint of exactly 360 bytes is kept; one byte more gives "_".
  std::string name(360 - std::string("M(K(x),)").size(), 'm');
  check({typed("x." + name + "()", "M(K(x)," + name + ")"), typed("x." + name + "n()", "")});
  // A very long chain degrades to no hint rather than a cut text.
  std::string longer = "x";
  // Twenty calls and x make 21 levels, under the depth bound, so it is the length that ends this
  // one: each call adds at least 29 bytes, well over 360 in all.
  for (int i = 0; i < 20; ++i) longer += ".method_with_a_long_name_" + std::to_string(i) + "()";
  check({typed(longer, "")});
}

// Declared types obey the same 360-byte bound as inferred ones: a definition whose type notation
// would be longer carries no hint at all, not a 7 kB one.
TEST(RustWalker, DefinitionHintsObeyTheHintBound) {
  // A plain type name is its own notation, so the hint is exactly as long as the name.
  const std::string at_bound(360, 't');
  const std::string over = at_bound + "u";
  std::string wide = "(";
  // This type passes the bound through many short parts, where the others do it through one long
  // name.
  for (int i = 0; i < 1000; ++i) wide += (i ? ", T" : "T") + std::to_string(i);
  wide += ")";
  // A part that is too long takes the whole hint with it: the alias of `Vec<...>` gets none, not
  // `Vec<_>`. The bound holds for each definition by itself, so the struct's field loses its hint
  // while the symbol stays.
  check({
      {"fn f() -> " + at_bound + " {}", {{D, "function", "f", at_bound}}},
      {"fn f() -> " + over + " {}", {{D, "function", "f", ""}}},
      {"fn f() -> " + wide + " { todo!() }", {{D, "function", "f", ""}}},
      {"type A = Vec<" + over + ">;", {{D, "type", "A", ""}}},
      {"struct P(" + over + ");", {{D, "class", "P", ""}}},
      {"struct S { x: " + over + " }", {{D, "field", "x", ""}}},
      {"struct S { x: " + at_bound + " }", {{D, "field", "x", at_bound}}},
  });
}

// 10,000 nested expressions and huge macros are walked without failing.
TEST(RustWalker, DeepExpressions) {
  std::string deep = "fn f() { let v = ";
  for (int i = 0; i < 10000; ++i) deep += "(";
  deep += "x";
  for (int i = 0; i < 10000; ++i) deep += ")";
  deep += "; v.p(); }";
  auto e = extract(deep);
  const auto* p = find(e, R, "method", "p");
  ASSERT_NE(p, nullptr);
  // The parentheses go far past the 25 levels of typing, so the call is still recorded but its
  // receiver stays unknown.
  EXPECT_FALSE(p->hint);
  std::string calls = "fn f() { x";
  for (int i = 0; i < 10000; ++i) calls += ".m()";
  calls += "; }";
  e = extract(calls);
  EXPECT_NE(find(e, R, "method", "m"), nullptr);
  // Nothing is expected of the blocks' symbols. The test passes if the extraction returns, which a
  // walk without a depth limit could fail to do by exhausting the stack.
  std::string blocks = "fn f() { ";
  for (int i = 0; i < 10000; ++i) blocks += "{ ";
  for (int i = 0; i < 10000; ++i) blocks += "} ";
  blocks += "}";
  (void)extract(blocks);
}

// Paths are recorded down to the depth bound of the walk and not below it, whether in code, in a
// type the visitor does not enter or in a macro's arguments: the deepest nesting that keeps them.
TEST(RustWalker, PathsStopAtTheDepthBound) {
  using Paths = std::vector<std::pair<std::string, std::string>>;  // name, qualifier ("" for none)
  struct Deep {
    std::string statement;
    int deepest;  // blocks around the statement that still keep some of its paths
    Paths kept;   // what that nesting keeps: the segments nearest the root are the first lost
  };
  // The nestings differ because each form puts a different number of syntax nodes between the
  // block and the path. With `a::b::f()` both segments are still in reach at 197, while the others
  // have already lost the outer `a` at their deepest.
  const std::vector<Deep> cases = {
      {"a::b::f();", 197, {{"a", ""}, {"b", "a"}}},
      {"let x: a::b::C = y;", 198, {{"b", "a"}}},
      {"m!(a::b::f());", 196, {{"b", "a"}}},
      {"use a::b::{c, d::e};", 198, {{"b", "a"}}},
  };
  // The blocks include the function's own body, so `nested(s, 1)` is `fn f() { s }` and the count
  // must be at least 1 to give a function.
  auto nested = [](const std::string& statement, int blocks) {
    std::string s = "fn f() ";
    for (int i = 0; i < blocks; ++i) s += "{ ";
    s += statement;
    for (int i = 0; i < blocks; ++i) s += " }";
    return s;
  };
  auto paths = [](const tags::Extracted& e) {
    Paths got;
    for (const auto& s : e.symbols) {
      if (s.role == R && s.kind == "path") got.emplace_back(s.name, s.qualifier.value_or(""));
    }
    return got;
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths(extract(nested(c.statement, c.deepest))), c.kept) << c.statement;
    // One block more must lose all of the paths. Together with the line above, this pins the bound
    // to an exact depth, so a node added to or skipped by the walk shows up here.
    EXPECT_EQ(paths(extract(nested(c.statement, c.deepest + 1))), Paths{}) << c.statement;
  }
}

TEST(RustWalker, HugeMacros) {
  std::string huge = "fn f() { m!(";
  for (int i = 0; i < 20000; ++i) huge += "a" + std::to_string(i) + ".f(), ";
  huge += "); }";
  auto e = extract(huge);
  // Index 19999 is the last of the 20,000 calls, so finding it shows that the arguments are not
  // cut off at some count.
  EXPECT_NE(find(e, R, "method", "f", 19999), nullptr);
  // Two thousand macros inside one another lie far beyond the four levels that are opened; as with
  // the blocks above, only the return counts.
  std::string macros = "fn f() { ";
  for (int i = 0; i < 2000; ++i) macros += "m!(";
  for (int i = 0; i < 2000; ++i) macros += ")";
  macros += "; }";
  (void)extract(macros);
}

TEST(RustWalker, HintsNeverUnderscoreAndSpansInsideTheFile) {
  const std::string src =
      "use crate::x::{Y, z::W};\n"
      "impl<T: Clone> Store<T> {\n"
      "  fn get(&self, k: &str) -> Option<&T> { self.items.lock().unwrap().get(k).map(|v| v.clone()) }\n"
      "}\n"
      "fn main() { let s = Store::new(); for (k, v) in s.iter() { println!(\"{} {}\", k.len(), v.name()); } }\n";
  auto e = extract(src);
  EXPECT_FALSE(e.has_error);
  for (const auto& s : e.symbols) {
    // A wholly unknown hint is left out instead of being stored as `_`, so a hint that is present
    // tells the inference something.
    EXPECT_NE(s.hint, std::optional<std::string>("_")) << s.name;
    EXPECT_LE(s.name_span.end_byte, src.size());
    // Each span must cut the symbol's own name out of the source. This also holds for the names
    // inside `println!`, whose positions have to be carried over from the snippet to the file.
    EXPECT_EQ(src.substr(s.name_span.start_byte, s.name_span.end_byte - s.name_span.start_byte), s.name == "self" ? "self" : s.name);
  }
  const auto* get = find(e, R, "method", "get");
  ASSERT_NE(get, nullptr);
  // The hint describes what stands before `.get(k)` and stops there: self as `Store<$0>`, its
  // field items, then the results of lock and unwrap. T is `$0` as Store's first argument,
  // although it is declared on the impl.
  EXPECT_EQ(get->hint, "M(M(F(T(Store<$0>),items),lock),unwrap)");
  const auto* name = find(e, R, "method", "name");
  ASSERT_NE(name, nullptr);
  // This one passes through most of the machinery: s leads back to `Store::new()`, the loop takes
  // an element of `s.iter()`, v is part 1 of the `(k, v)` pattern, and the call itself sits in a
  // macro's arguments.
  EXPECT_EQ(name->hint, "F(E(M(C(Store::new),iter)),1)");
}

}  // namespace
}  // namespace calvorine_index
