// Indexes real code nobody here wrote: Rust crates as Debian ships their sources, TypeScript
// packages from npm, and Clojure's own sources from its jar.
#include <gtest/gtest.h>

#include "facade/index.h"
#include "support.h"

namespace calvorine_index {
namespace {

namespace fs = std::filesystem;
using testing::line_of;
using testing::ScratchRepo;

// This path and the jar's are absolute and hold exact versions, so the tests need those very
// packages installed; the npm sources come from the fixture directory that the build passes in as
// a macro.
const fs::path kRealCodeCrates = "/usr/share/cargo/registry";
const fs::path kNpm = fs::path(CALVORINE_INDEX_FIXTURES) / "npm/node_modules";
const fs::path kClojureJar = "/usr/share/java/clojure-1.11.1.jar";

// Copies the sources in, commits them and runs the index twice: the first run parses every
// distinct blob of a known language, the second none.
struct Indexed {
  // Declared before the index so that it is destroyed after it: members go in reverse order, and
  // the index is opened on this repository's path.
  ScratchRepo repo;
  std::optional<Index> index;
  IndexReport first, second;
  // How many parses the first run should report, counted from git's own listing and not taken from
  // the index.
  std::size_t code_blobs = 0;

  // The checks are EXPECT because gtest's ASSERT macros return from the function, which a
  // constructor does not allow.
  explicit Indexed(const std::vector<std::pair<fs::path, std::string>>& sources) {
    for (const auto& [from, to] : sources) repo.copy_in(from, to);
    repo.commit("real code");
    auto listed = git::ls_tree(repo.path(), "HEAD");
    EXPECT_TRUE(listed);
    // Keyed by content and language: one blob at two paths of the same language counts once, while
    // the same bytes under two languages count twice.
    std::set<std::pair<std::string, int>> blobs;
    for (const auto& e : *listed) {
      auto l = language::of_path(e.path);
      // Files of no known language, or larger than kSizeLimit, are left out of the expected count;
      // a file exactly at the limit is in it.
      if (l && e.size <= kSizeLimit) blobs.insert({e.blob, static_cast<int>(*l)});
    }
    code_blobs = blobs.size();
    auto opened = Index::open(repo.path());
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().display());
    index.emplace(std::move(*opened));
    auto r1 = index->index_with_progress("HEAD", IndexScope::all(), [](const Progress&) {});
    EXPECT_TRUE(r1) << (r1 ? "" : r1.error().display());
    first = *r1;
    // Nothing is committed between the runs, so HEAD names the same blobs and the cache should
    // answer for each of them.
    auto r2 = index->index_with_progress("HEAD", IndexScope::all(), [](const Progress&) {});
    EXPECT_TRUE(r2);
    second = *r2;
  }

  fs::path file(const std::string& rel) const { return fs::path(repo.path()) / rel; }

  // The definitions of `name` in `path`, as (kind, line).
  std::vector<std::pair<std::string, std::size_t>> defs_in(const std::string& name, const std::string& path) const {
    auto defs = index->definitions("HEAD", name, path);
    EXPECT_TRUE(defs);
    std::vector<std::pair<std::string, std::size_t>> out;
    for (const auto& [p, s] : *defs) {
      // Keeps exact path matches only, so the tests' size and equality checks speak of this one
      // file whatever else the query returns.
      if (p == path) out.emplace_back(s.kind, s.name_span.start_line);
    }
    return out;
  }

  // The result has two layers, whether the lookup worked and whether it found the file. If either
  // fails, the test is marked failed and an empty value comes back, so the caller's later checks
  // run without dereferencing nothing.
  tags::Extracted extracted(const std::string& path) const {
    auto f = index->file("HEAD", path);
    EXPECT_TRUE(f && *f) << path;
    return f && *f ? **f : tags::Extracted{};
  }
};

// All three must match in the same record: the name the file binds, the source and the starting
// line.
bool has_import(const tags::Extracted& e, const std::string& name, const std::string& source, std::size_t line) {
  for (const auto& i : e.imports) {
    if (i.name == name && i.source == source && i.span.start_line == line) return true;
  }
  return false;
}

// Counts occurrences, not lines, and skips definitions of the same name because their role
// differs.
std::size_t references(const tags::Extracted& e, const std::string& name, const std::string& kind) {
  std::size_t n = 0;
  for (const auto& s : e.symbols) {
    if (s.role == tags::Role::Reference && s.name == name && s.kind == kind) ++n;
  }
  return n;
}

TEST(RealRust, RegexSyntaxSerdeAndSyn) {
  Indexed ix({{kRealCodeCrates / "regex-syntax-0.6.27", "regex-syntax"},
              {kRealCodeCrates / "serde-1.0.152", "serde"},
              {kRealCodeCrates / "syn-1.0.107", "syn"}});
  // A floor on the input: without it, a copy that brought in nothing would satisfy the equalities
  // below with 0 == 0.
  EXPECT_GT(ix.code_blobs, 100u);
  EXPECT_EQ(ix.first.parsed, ix.code_blobs);
  EXPECT_EQ(ix.second.parsed, 0u);
  EXPECT_EQ(ix.second.cached, ix.code_blobs);

  const std::string hir = "regex-syntax/src/hir/mod.rs";
  // Comparing with a one-element list also rules out duplicates. Structs and enums both have the
  // kind "class", and traits "interface"; the line is looked up by its text, not hard-coded.
  EXPECT_EQ(ix.defs_in("Hir", hir), (std::vector<std::pair<std::string, std::size_t>>{
                                        {"class", line_of(ix.file(hir), "pub struct Hir {")}}));
  EXPECT_EQ(ix.defs_in("HirKind", hir), (std::vector<std::pair<std::string, std::size_t>>{
                                            {"class", line_of(ix.file(hir), "pub enum HirKind {")}}));
  const std::string ser = "serde/src/ser/mod.rs";
  EXPECT_EQ(ix.defs_in("Serializer", ser), (std::vector<std::pair<std::string, std::size_t>>{
                                               {"interface", line_of(ix.file(ser), "pub trait Serializer: Sized {")}}));
  const std::string synlib = "syn/src/lib.rs";
  auto parse_file = ix.defs_in("parse_file", synlib);
  ASSERT_EQ(parse_file.size(), 1u);
  EXPECT_EQ(parse_file[0], (std::pair<std::string, std::size_t>{"function", line_of(ix.file(synlib), "pub fn parse_file(")}));

  auto lib = ix.extracted("regex-syntax/src/lib.rs");
  const std::size_t reexport = line_of(ix.file("regex-syntax/src/lib.rs"), "pub use crate::parser::{Parser, ParserBuilder};");
  ASSERT_GT(reexport, 0u);
  // One grouped `use` gives a record for each name, each with its full path as source and both on
  // the same line.
  EXPECT_TRUE(has_import(lib, "Parser", "crate::parser::Parser", reexport));
  EXPECT_TRUE(has_import(lib, "ParserBuilder", "crate::parser::ParserBuilder", reexport));
  // `impl Hir { … }` and the trait impls of Hir refer to it as implementations.
  EXPECT_GE(references(ix.extracted(hir), "Hir", "implementation"), 2u);
}

TEST(RealTypeScript, RxjsAndZod) {
  Indexed ix({{kNpm / "rxjs/src", "rxjs"}, {kNpm / "zod/src", "zod"}});
  EXPECT_GT(ix.code_blobs, 400u);
  EXPECT_EQ(ix.first.parsed, ix.code_blobs);
  EXPECT_EQ(ix.second.parsed, 0u);
  const std::string obs = "rxjs/internal/Observable.ts";
  EXPECT_EQ(ix.defs_in("Observable", obs), (std::vector<std::pair<std::string, std::size_t>>{
                                               {"class", line_of(ix.file(obs), "export class Observable<T>")}}));
  auto e = ix.extracted(obs);
  // The source is the specifier as written, relative and without an extension, not a resolved
  // file.
  EXPECT_TRUE(has_import(e, "Subscriber", "./Subscriber", line_of(ix.file(obs), "import { SafeSubscriber, Subscriber }")));
  // A renamed import is recorded under its local name, the one after `as`.
  EXPECT_TRUE(has_import(e, "Symbol_observable", "./symbol/observable", line_of(ix.file(obs), "as Symbol_observable")));
  EXPECT_GE(references(e, "Subscribable", "implementation"), 1u);
  const std::string schemas = "zod/v4/classic/schemas.ts";
  auto z = ix.extracted(schemas);
  EXPECT_TRUE(has_import(z, "core", "../core/index.js", line_of(ix.file(schemas), "import * as core from")));
  auto zstring = ix.defs_in("string", schemas);
  ASSERT_FALSE(zstring.empty());
  // The file may define `string` more than once, so only the first definition is checked.
  EXPECT_EQ(zstring.front(), (std::pair<std::string, std::size_t>{"function", line_of(ix.file(schemas), "export function string(")}));
}

TEST(RealClojure, ClojuresOwnSources) {
  ScratchRepo unpacked;
  calvorine_core::process::Command c;
  // unzip expands the pattern itself, and its `*` also matches slashes, so sources in nested
  // directories come out too.
  c.argv = {"unzip", "-q", kClojureJar.string(), "clojure/*.clj", "-d", unpacked.path()};
  auto out = calvorine_core::process::run(c);
  ASSERT_TRUE(out && out->success()) << (out ? out->err : out.error().message());
  Indexed ix({{fs::path(unpacked.path()) / "clojure", "clojure"}});
  EXPECT_GT(ix.code_blobs, 40u);
  EXPECT_EQ(ix.first.parsed, ix.code_blobs);
  EXPECT_EQ(ix.second.parsed, 0u);
  const std::string str = "clojure/string.clj";
  // The `^String` hint stands between `defn` and the name, and must not be taken for the name.
  EXPECT_EQ(ix.defs_in("join", str), (std::vector<std::pair<std::string, std::size_t>>{
                                         {"function", line_of(ix.file(str), "(defn ^String join")}}));
  const std::string set = "clojure/set.clj";
  auto u = ix.defs_in("union", set);
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0].first, "function");
  auto walk = ix.extracted("clojure/walk.clj");
  EXPECT_GE(references(walk, "walk", "call"), 1u);
  auto test = ix.extracted("clojure/test.clj");
  // The import is expected on the line of its own entry, not on the line where the `ns` form
  // opens, and under its alias `stack`.
  const std::size_t ns_line = line_of(ix.file("clojure/test.clj"), "[clojure.stacktrace :as stack]");
  ASSERT_GT(ns_line, 0u);
  EXPECT_TRUE(has_import(test, "stack", "clojure.stacktrace", ns_line));
}

}  // namespace
}  // namespace calvorine_index
