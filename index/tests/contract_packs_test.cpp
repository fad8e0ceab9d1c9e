// How an edit changes a file's contract through the built-in packs' contract queries: which
// TypeScript and Rust declarations are promises, what their members are, and which edits only
// widen or narrow them; on small sources and on real ones (rxjs, zod, Debian's crates).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "contract/compare.h"
#include "pack/pack.h"
#include "support.h"

namespace calvorine_index::contract {
namespace {

namespace fs = std::filesystem;
using language::Language;

// The real npm sources sit under the fixtures directory, while the crates below are read from an
// absolute system path. The tests that use them assert that each file exists, so a machine without
// them fails instead of skipping.
const fs::path kNpmPacks = fs::path(CALVORINE_INDEX_FIXTURES) / "npm/node_modules";
const fs::path kCratesPacks = "/usr/share/cargo/registry";

// One language's extractor and contract query from the built-in pack that serves it, compiled once.
struct PacksLanguage {
  // Stays empty when no pack serves the language or when creation failed. Callers must check both
  // fields before using them.
  std::optional<tags::Extractor> extractor;
  std::optional<ContractQuery> query;
};

// Fills a static cache, one entry per language. The returned reference stays valid when other
// languages are added later, because inserting into a std::map doesn't move its existing elements.
const PacksLanguage& packs_language(Language l) {
  static std::map<Language, PacksLanguage> made;
  if (auto it = made.find(l); it != made.end()) return it->second;
  PacksLanguage out;
  for (const auto& p : pack::builtin_packs()) {
    auto q = p.contract.find(l);
    // Packs without a contract query for this language are skipped. If several had one, the last
    // that compiled would win, since emplace replaces the earlier value.
    if (q == p.contract.end()) continue;
    // An imports query is optional for a pack, and an empty value tells the extractor that there
    // is none. Tags are not: at() below relies on each pack with a contract query also having tags
    // for the language.
    std::optional<std::string_view> imports;
    if (auto it = p.imports.find(l); it != p.imports.end()) imports = it->second;
    auto ex = tags::Extractor::create(l, p.tags.at(l), imports);
    // EXPECT and not ASSERT, because a fatal gtest assertion returns from the function without a
    // value and so only compiles where the return type is void.
    EXPECT_TRUE(ex.has_value()) << p.name;
    auto query = ContractQuery::create(l, q->second);
    // The error is read only when creation failed, as the expected holds no error otherwise.
    EXPECT_TRUE(query.has_value()) << p.name << ": " << (query ? "" : query.error().display());
    if (ex) out.extractor.emplace(std::move(*ex));
    if (query) out.query.emplace(std::move(*query));
  }
  // A failed attempt is stored as well, so later calls for the language don't compile again. They
  // get the empty fields and report through packs_shapes().
  return made.emplace(l, std::move(out)).first->second;
}

// The shapes of one text through the built-in pack that serves its language.
std::vector<Shape> packs_shapes(Language l, const std::string& text) {
  const auto& pl = packs_language(l);
  if (!pl.extractor || !pl.query) {
    // Fails the test without stopping it. The empty list then reaches the caller, where
    // packs_change() answers "absent".
    ADD_FAILURE() << "no built-in contract query";
    return {};
  }
  // One parser serves both the symbol extraction and the capture run. Both must see the same text
  // as shapes() gets, because captures are byte ranges into it.
  auto parser = pl.extractor->parser();
  auto got = pl.extractor->extract(parser, text);
  return shapes(text, got.symbols, capture(*pl.query, parser, text));
}

// "visibility name (member, …)" of every item, as the pack fixtures write them.
std::vector<std::string> packs_items(Language l, const std::string& text) {
  std::vector<std::string> out;
  for (const auto& s : packs_shapes(l, text)) {
    std::string e = std::string(visibility_json(s.visibility)) + " " + s.name;
    for (std::size_t i = 0; i < s.members.size(); ++i) {
      // The first member opens the parenthesis and later ones add a comma, so an item without
      // members gets no parentheses at all. The closing one is added below under the same
      // condition.
      e += (i == 0 ? " (" : ", ") + s.members[i].name + (s.members[i].optional ? "?" : "");
    }
    out.push_back(s.members.empty() ? e : e + ")");
  }
  return out;
}

// How the item named `name` changed from base to head: "none", "added", "removed" or the class,
// followed by its member differences as "change kind name".
std::string packs_change(Language l, const std::string& base, const std::string& head, const std::string& name) {
  // Both texts go through the full extraction before pairing. The first pair with the wanted name
  // decides, so a name should be unique in the sources used here.
  for (auto& [b, h] : pair(packs_shapes(l, base), packs_shapes(l, head))) {
    // A pair has at least one side, so the head's name can be read whenever the base is missing.
    if ((b ? b->name : h->name) != name) continue;
    if (!b) return "added";
    if (!h) return "removed";
    auto c = compare(*b, *h);
    if (!c) return "none";
    std::string out(change_json(c->first));
    // A result reads like "widened | added field o": the class of the whole item, then one part
    // for each member difference in the order compare() gives them.
    for (const auto& m : c->second) out += std::string(" | ") + std::string(change_json(m.change)) + " " + m.kind + " " + m.name;
    return out;
  }
  // Kept apart from "none", so a misspelt name in a case can't pass as an item that didn't change.
  return "absent";
}

// Edits the first occurrence only, on its own copy of the text. A fragment must therefore be long
// enough to hit the intended declaration first, and one that isn't found fails the test instead of
// comparing the base with itself.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(ContractPacks, TypeScriptMembersAndHowEditsChangeThem) {
  // One declaration for each form the query has to handle. The last function counts as exported
  // only through the separate export list after it.
  const std::string base =
      "export interface Options { name: string; size?: number; run(x: number): void }\n"
      "export type Point = { x: number; label?: string };\n"
      "export type Both = Base & { extra: boolean };\n"
      "export type Shape = { kind: 'circle'; r: number } | { kind: \"square\"; side: number } | { kind: 1 };\n"
      "export type Tone = 'light' | 'dark';\n"
      "export function open(path: string, mode = 'r', flags?: number, ...rest: string[]): void {}\n"
      "export function draw({ x, y }: Point, { scale }: { scale: number; dx?: number }): void {}\n"
      "export const make = (size: number) => size * 2;\n"
      "export const LIMIT = 5;\n"
      "export class Store { count = 0; private cache = new Map(); #hidden = 1; protected kept = 2;\n"
      "  get(key: string): number { return 1; } }\n"
      "export enum Level { Low, High = 2 }\n"
      "function local(a: number) {}\n"
      "export { local };\n";
  // A discriminated union names its variants by the bare value of kind, while a union of literals
  // keeps the quotes. A default value or a rest parameter counts as optional. The destructured
  // parameter of draw goes by its type, Point, and the one with an inline type is spelled out as
  // scale and dx. Private, protected and # members of Store are left out.
  EXPECT_EQ(packs_items(Language::TypeScript, base),
            (std::vector<std::string>{"exported Options (name, size?, run)", "exported Point (x, label?)",
                                      "exported Both (extra)", "exported Shape (circle, square, 1)",
                                      "exported Tone ('light', 'dark')", "exported open (path, mode?, flags?, rest?)",
                                      "exported draw (Point, scale, dx?)", "exported make (size)", "exported LIMIT",
                                      "exported Store (count, get)", "exported Level (Low, High)", "exported local (a)"}));

  struct Case {
    const char* what;
    const char* from;
    const char* to;
    const char* name;
    // The full text packs_change() must return, so an extra or missing member difference also
    // fails the case.
    const char* want;
  };
  // A new enum member or union variant widens, while a new public method on a class narrows like a
  // required field. Replacing one member by another gives a removal and an addition, which
  // together make "changed". Default values, constant values, method bodies and private fields are
  // outside the contract and give "none".
  const Case cases[] = {
      {"an interface gains an optional member", "size?: number;", "size?: number; o?: string;", "Options",
       "widened | added field o"},
      {"an interface gains a required member", "size?: number;", "size?: number; o: string;", "Options",
       "narrowed | added field o"},
      {"a member loses its optional mark", "size?: number", "size: number", "Options", "narrowed | changed field size"},
      {"a member gains an optional mark", "name: string;", "name?: string;", "Options", "widened | changed field name"},
      {"a member's type changes", "size?: number", "size?: string", "Options", "changed | changed field size"},
      {"an object type alias gains an optional member", "label?: string", "label?: string; z?: number", "Point",
       "widened | added field z"},
      {"an intersection's object part gains a required member", "extra: boolean", "extra: boolean; more: number",
       "Both", "narrowed | added field more"},
      {"a discriminated union gains a variant", "side: number }", "side: number } | { kind: 'dot' }", "Shape",
       "widened | added variant dot"},
      {"a variant changes its discriminant", "kind: 1", "kind: 2", "Shape", "changed | removed variant 1 | added variant 2"},
      {"a discriminated union loses a variant", " | { kind: \"square\"; side: number }", "", "Shape",
       "narrowed | removed variant square"},
      {"a variant's own field changes", "r: number", "r: string", "Shape", "changed | changed variant circle"},
      {"a literal union gains a member", "'light' | 'dark'", "'light' | 'dark' | 'dim'", "Tone",
       "widened | added variant 'dim'"},
      {"a function gains an optional parameter", "...rest: string[]", "extra?: boolean, ...rest: string[]", "open",
       "widened | added param extra"},
      {"a function gains a parameter with a default", "flags?: number,", "flags?: number, mask = 0,", "open",
       "widened | added param mask"},
      {"a last optional parameter is added", "flags?: number, ...rest: string[]", "flags?: number, more?: string",
       "open", "changed | removed param rest | added param more"},
      {"a default value changes", "mode = 'r'", "mode = 'w'", "open", "none"},
      {"a required parameter becomes optional", "path: string", "path?: string", "open",
       "widened | changed param path"},
      {"a destructured parameter's inline type gains an optional property", "dx?: number", "dx?: number; dy?: number",
       "draw", "widened | added field dy"},
      {"an arrow constant gains an optional parameter", "(size: number)", "(size: number, by?: number)", "make",
       "widened | added param by"},
      {"a constant's value changes", "LIMIT = 5", "LIMIT = 6", "LIMIT", "none"},
      {"a class's private field changes", "new Map()", "new Set()", "Store", "none"},
      {"a class's private field's type changes", "private cache = new Map();", "private cache: Set<string>;",
       "Store", "none"},
      {"a class's method changes its parameter", "get(key: string)", "get(key: number)", "Store",
       "changed | changed field get"},
      {"a class gains a public method", "return 1; }", "return 1; }\n  clear(): void {}", "Store",
       "narrowed | added field clear"},
      {"a method body changes", "return 1;", "return 2;", "Store", "none"},
      {"an enum gains a member", "High = 2", "High = 2, Top", "Level", "widened | added variant Top"},
  };
  for (const auto& c : cases) {
    // Each edit starts from the unedited base, so the cases don't build on each other and can be
    // reordered freely.
    EXPECT_EQ(packs_change(Language::TypeScript, base, replaced(base, c.from, c.to), c.name), c.want) << c.what;
  }
}

TEST(ContractPacks, RustVisibilityCommandsAndTraitMethods) {
  // Covers crate-visible, public and super-visible items, a trait with an associated type and
  // const, and two commands that also take parameters injected by the framework.
  const std::string base =
      "pub(crate) fn helper(a: u32) -> u32 { a }\n"
      "pub(super) fn up() {}\n"
      "pub static NAME: &str = \"n\";\n"
      "pub(crate) struct Inner { pub(crate) id: u32, cache: Vec<u8> }\n"
      "pub union Bits { pub word: u32, byte: u8 }\n"
      "pub trait Store {\n    type Key;\n    const SIZE: usize;\n    fn get(&self, k: Self::Key) -> u32;\n"
      "    fn len(&self) -> usize { 0 }\n}\n"
      "#[tauri::command]\n#[allow(unused)]\npub async fn save(state: State<'_, App>, id: u32, note: Option<String>,\n"
      "    window: tauri::Window) -> Result<(), String> { Ok(()) }\n"
      "#[tauri::command(rename_all = \"snake_case\")]\nfn load(app: AppHandle, id: u32) {}\n"
      "extern \"C\" {\n    pub fn ext(x: i32);\n}\n";
  // Function up is missing because pub(super) is not a promise here, and so are the private fields
  // cache and byte. The State, Window and AppHandle parameters of the commands are dropped, which
  // leaves id and note, where Option makes note optional. Function load has no pub, but its
  // attribute alone makes it an item.
  EXPECT_EQ(packs_items(Language::Rust, base),
            (std::vector<std::string>{"crate helper (a)", "public NAME", "crate Inner (id)", "public Bits (word)",
                                      "public Store (Key, SIZE, get, len)", "tauriCommand save (id, note?)",
                                      "tauriCommand load (id)", "public ext (x)"}));

  struct Case {
    const char* what;
    const char* from;
    const char* to;
    const char* name;
    const char* want;
  };
  // A visibility change alone gives "changed" with no member part. A trait's associated const is
  // reported with the kind method, like its functions. A new trait method without a body narrows,
  // since implementors have to supply it. Without its attribute load is an ordinary private
  // function, so it counts as removed and not as changed.
  const Case cases[] = {
      {"a crate-visible function's parameter changes", "a: u32) -> u32", "a: u64) -> u32", "helper",
       "changed | changed param a"},
      {"a crate-visible function becomes public", "pub(crate) fn helper", "pub fn helper", "helper", "changed"},
      {"a static's value changes", "\"n\"", "\"m\"", "NAME", "none"},
      {"a private field changes", "cache: Vec<u8>", "cache: Vec<u16>", "Inner", "none"},
      {"a visible field changes", "pub(crate) id: u32", "pub(crate) id: u64", "Inner", "changed | changed field id"},
      {"a union's private field changes", "byte: u8", "byte: i8", "Bits", "none"},
      {"a trait gains a method", "fn len(", "fn is_empty(&self) -> bool;\n    fn len(", "Store",
       "narrowed | added method is_empty"},
      {"a trait method's signature changes", "k: Self::Key) -> u32", "k: &Self::Key) -> u32", "Store",
       "changed | changed method get"},
      {"a trait's default body changes", "{ 0 }", "{ 1 }", "Store", "none"},
      {"a trait loses its associated const", "    const SIZE: usize;\n", "", "Store", "changed | removed method SIZE"},
      {"a command gains an optional parameter", "note: Option<String>,", "note: Option<String>, tag: Option<u8>,",
       "save", "widened | added param tag"},
      {"a command gains a required parameter", "note: Option<String>,", "note: Option<String>, tag: u8,", "save",
       "narrowed | added param tag"},
      {"a command's injected handle changes", "window: tauri::Window", "window: tauri::WebviewWindow", "save", "none"},
      {"a command gains an injected handle", "fn load(app: AppHandle,", "fn load(app: AppHandle, s: State<'_, X>,",
       "load", "none"},
      {"a command's attribute goes", "#[tauri::command(rename_all = \"snake_case\")]\n", "", "load", "removed"},
      {"a public function becomes a command", "pub(crate) fn helper", "#[tauri::command]\npub(crate) fn helper",
       "helper", "changed"},
  };
  for (const auto& c : cases) {
    // Same scheme as the TypeScript cases, with a fresh edit of the base for each row.
    EXPECT_EQ(packs_change(Language::Rust, base, replaced(base, c.from, c.to), c.name), c.want) << c.what;
  }
}

TEST(ContractPacks, RealTypeScriptSources) {
  const fs::path types = kNpmPacks / "rxjs/src/internal/types.ts";
  // Checked before reading, so a missing package is reported by its path.
  ASSERT_TRUE(fs::exists(types)) << types;
  const std::string rx = testing::read_file(types);
  struct Case {
    const char* what;
    const char* from;
    const char* to;
    const char* name;
    const char* want;
  };
  // The first two fragments run on into neighbouring lines because several observer interfaces
  // share the same members. The extra text makes the first match fall in the intended interface. A
  // union of named types has the type names as its variants.
  const Case cases[] = {
      {"an observer interface gains an optional callback", "  complete?: () => void;\n}\n\nexport interface ErrorObserver",
       "  complete?: () => void;\n  finally?: () => void;\n}\n\nexport interface ErrorObserver", "NextObserver",
       "widened | added field finally"},
      {"an observer's callback stops being optional", "  closed?: boolean;\n  next?: (value: T) => void;\n  error: (",
       "  closed?: boolean;\n  next: (value: T) => void;\n  error: (", "ErrorObserver", "narrowed | changed field next"},
      {"the notification union gains a member", "NextNotification<T> | ErrorNotification | CompleteNotification;",
       "NextNotification<T> | ErrorNotification | CompleteNotification | PauseNotification;",
       "ObservableNotification", "widened | added variant PauseNotification"},
      {"the notification union loses a member", "NextNotification<T> | ErrorNotification | CompleteNotification;",
       "NextNotification<T> | ErrorNotification;", "ObservableNotification",
       "narrowed | removed variant CompleteNotification"},
      {"a doc comment changes", "Valid observable notification types.", "The notification types.",
       "ObservableNotification", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(packs_change(Language::TypeScript, rx, replaced(rx, c.from, c.to), c.name), c.want) << c.what;

  // A class's private state and its method bodies are no promise; its public methods are.
  const fs::path subject = kNpmPacks / "rxjs/src/internal/BehaviorSubject.ts";
  ASSERT_TRUE(fs::exists(subject)) << subject;
  const std::string bs = testing::read_file(subject);
  // Even a new parameter on _subscribe leaves the class unchanged, because that method is not
  // among its public members.
  EXPECT_EQ(packs_change(Language::TypeScript, bs, replaced(bs, "_subscribe(subscriber: Subscriber<T>)", "_subscribe(subscriber: Subscriber<T>, replay = true)"), "BehaviorSubject"),
            "none");
  // The new parameter is optional, yet the result is "changed" and not "widened". A class method
  // is compared as one field by its text, without looking into its parameters.
  EXPECT_EQ(packs_change(Language::TypeScript, bs, replaced(bs, "getValue(): T {", "getValue(fallback?: T): T {"), "BehaviorSubject"),
            "changed | changed field getValue");
}

TEST(ContractPacks, RealRustSources) {
  // crc32fast keeps its combining step crate-visible: a promise to the rest of the crate.
  const fs::path combine = kCratesPacks / "crc32fast-1.3.2/src/combine.rs";
  ASSERT_TRUE(fs::exists(combine)) << combine;
  const std::string crc = testing::read_file(combine);
  // The whole file has exactly one item. The edit below targets "mut len2", while the member is
  // named len2: the mut of a binding is not part of the name.
  EXPECT_EQ(packs_items(Language::Rust, crc), (std::vector<std::string>{"crate combine (crc1, crc2, len2)"}));
  EXPECT_EQ(packs_change(Language::Rust, crc, replaced(crc, "mut len2: u64)", "mut len2: u32)"), "combine"),
            "changed | changed param len2");

  // regex-syntax's interval trait: its associated type, signatures and provided methods are members.
  const fs::path file = kCratesPacks / "regex-syntax-0.6.27/src/hir/interval.rs";
  ASSERT_TRUE(fs::exists(file)) << file;
  const std::string text = testing::read_file(file);
  const auto items = packs_items(Language::Rust, text);
  // Looks for this one entry among all items of the file, and prints the list when it isn't there.
  // The members must come in this order, with the associated type Bound first.
  EXPECT_NE(std::find(items.begin(), items.end(),
                      "public Interval (Bound, lower, upper, set_lower, set_upper, case_fold_simple, create, union, "
                      "intersect, difference, symmetric_difference, is_contiguous, is_intersection_empty, is_subset)"),
            items.end())
      << ::testing::PrintToString(items);
  // The new method has no default body and is inserted after set_upper, so the only difference is
  // one added member.
  EXPECT_EQ(packs_change(Language::Rust, text,
                         replaced(text, "fn set_upper(&mut self, bound: Self::Bound);",
                                  "fn set_upper(&mut self, bound: Self::Bound);\n    fn width(&self) -> u32;"),
                         "Interval"),
            "narrowed | added method width");
  // Doc comments inside the trait are not part of its text, so rewording one gives no change.
  EXPECT_EQ(packs_change(Language::Rust, text, replaced(text, "/// Create a new interval.", "/// Makes an interval."),
                         "Interval"),
            "none");
}

}  // namespace
}  // namespace calvorine_index::contract
