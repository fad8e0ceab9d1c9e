// The import resolver: layouts from manifests, TypeScript specifiers with aliases and barrels,
// Clojure namespaces and Rust module paths through crates, bindings and globs.
#include <gtest/gtest.h>

#include "scope/resolver.h"
#include "scope/scope.h"

namespace calvorine_index::scope {

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to sit in the namespace of
// Resolved and not in the unnamed one below; moved there, failure messages would lose this
// readable form.
void PrintTo(const Resolved& r, std::ostream* os) {
  // Indexed by the numeric value of the kind, so the order here must follow Resolved::Kind; a kind
  // added to the enum needs its name added at the same position.
  static const char* kinds[] = {"Files", "External", "Unresolved"};
  *os << kinds[static_cast<int>(r.kind)];
  for (const auto& f : r.files) *os << " " << f;
}

namespace {

using Kind = Resolved::Kind;
using language::Language;

// Builds an expected answer and keeps the order given. Where a lookup passes through several
// files, the tests list the file the specifier lands on first and the files reached from it after.
Resolved files(std::vector<std::string> f) { return Resolved{Kind::Files, std::move(f)}; }

// The decision rests on the path alone; no manifest text is passed in.
TEST(Layout, WhichManifestsCount) {
  // The base name must match with its case: "tsconfig.build.json" counts, "Tsconfig.json" and the
  // ".json5" ending do not. A node_modules folder rules a manifest out both at the root and deeper
  // down, so installed packages add no crates or aliases.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"tsconfig.json", true},          {"web/tsconfig.build.json", true},
      {"Cargo.toml", true},             {"crates/a/Cargo.toml", true},
      {"tsconfig.json5", false},        {"Tsconfig.json", false},
      {"packages/app/node_modules/x/tsconfig.json", false},
      {"node_modules/y/Cargo.toml", false},
      {"package.json", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(is_layout_manifest(path), expected) << path;
}

TEST(Layout, CargoNamesAreScannedFromPackageAndLib) {
  // The scan has to know its section: the name under [dependencies] is left out although the line
  // looks the same. It also copes with a CRLF line end and with no spaces around the equals sign,
  // and keeps the hyphen as written.
  EXPECT_EQ(cargo_crate_names("[package]\r\nname = \"my-crate\"\nversion = \"1\"\n[lib]\nname=\"mc\"\n[dependencies]\nname = \"x\"\n"),
            (std::vector<std::string>{"my-crate", "mc"}));
  // A workspace manifest without [package] or [lib] gives an empty list, not an error.
  EXPECT_TRUE(cargo_crate_names("[workspace]\nmembers = [\"a\"]\n").empty());
  // "name.workspace" and "names" are not name lines.
  EXPECT_TRUE(cargo_crate_names("[package]\nname.workspace = true\nnames = \"x\"\n").empty());
  // Here the hyphen does change: "my-crate" is keyed as "my_crate", the form that Rust paths use.
  // Both names lead to the folder of the manifest, and the workspace manifest at the root adds no
  // entry.
  auto layout = RepoLayout::from_manifests({{"crates/my-crate/Cargo.toml", "[package]\nname = \"my-crate\"\n[lib]\nname = \"mc\"\n"},
                                            {"Cargo.toml", "[workspace]\nmembers = [\"crates/*\"]\n"}});
  EXPECT_EQ(layout.crates, (std::map<std::string, std::string>{{"my_crate", "crates/my-crate"}, {"mc", "crates/my-crate"}}));
}

TEST(Layout, TsconfigWithCommentsAndTrailingCommas) {
  // The "//" inside the outDir string must survive comment removal, or the string would never
  // close and the whole file would fail to parse. "bad" has no target and "odd" has one that is
  // not a string; both are dropped without losing their neighbours.
  const std::string text = R"({
    // line comment
    "compilerOptions": {
      /* block */ "baseUrl": "./src",
      "paths": {
        "~/*": ["components/*",],
        "@lib": ["lib/index.ts"],
        "bad": [],
        "odd": [1],
      },
      "outDir": "http://example.com//kept",
    },
  })";
  // The comment goes but the spaces on both sides of it stay, hence the two spaces before "b".
  EXPECT_EQ(strip_json_comments(R"({"a": "x//y", /* c */ "b": [1,],})"), R"({"a": "x//y",  "b": [1]})");
  auto aliases = tsconfig_aliases("web", text);
  EXPECT_EQ(aliases, (std::vector<TsAlias>{{"web", "@lib", "web/src/lib/index.ts"}, {"web", "~/", "web/src/components/"}}));
  // Broken JSON, or "paths" of the wrong type, means no aliases; a bad manifest must not stop the
  // layout from being built.
  EXPECT_TRUE(tsconfig_aliases("", "{ not json").empty());
  EXPECT_TRUE(tsconfig_aliases("", R"({"compilerOptions": {"paths": 3}})").empty());
  // A lone '*' with the base "." is the empty path, without "/".
  EXPECT_EQ(tsconfig_aliases("", R"({"compilerOptions": {"paths": {"*": ["*"]}}})"), (std::vector<TsAlias>{{"", "", ""}}));
}

TEST(Layout, AliasesOfDeeperFoldersAndLongerPrefixesComeFirst) {
  // The manifests are given out of order, and web/tsconfig.json twice, to show that the result is
  // sorted and that equal aliases collapse into one.
  auto layout = RepoLayout::from_manifests({
      {"tsconfig.json", R"({"compilerOptions": {"paths": {"~/*": ["src/*"], "~ui/*": ["ui/*"]}}})"},
      {"web/app/tsconfig.json", R"({"compilerOptions": {"paths": {"~/*": ["x/*"]}}})"},
      {"web/tsconfig.json", R"({"compilerOptions": {"paths": {"~/*": ["y/*"]}}})"},
      {"web/tsconfig.json", R"({"compilerOptions": {"paths": {"~/*": ["y/*"]}}})"},
  });
  // Folder depth decides first, then prefix length: "web/app" comes before "web" and the root
  // last, and within the root "~ui/" (four characters) comes before "~/" (two). Read from the
  // front, the list meets the most specific alias first.
  EXPECT_EQ(layout.aliases, (std::vector<TsAlias>{{"web/app", "~/", "web/app/x/"},
                                                  {"web", "~/", "web/y/"},
                                                  {"", "~ui/", "ui/"},
                                                  {"", "~/", "src/"}}));
}

TEST(Paths, JoinNormalizeSplit) {
  EXPECT_EQ(normalize("a//b/"), "a/b");
  // Segments are worked off from the left: "a" is kept, "." skipped, "b" kept and then removed by
  // "..", and "c" added, giving "a/c". The leading slash is dropped, so results stay relative to
  // the repository.
  EXPECT_EQ(normalize("/a/./b/../c"), "a/c");
  // A ".." with nothing left to remove is ignored, so a path cannot climb above the repository
  // root.
  EXPECT_EQ(normalize("../x"), "x");
  EXPECT_EQ(join("dir/", "x"), "dir/x");
  EXPECT_EQ(join("", "x"), "x");
  // Empty segments vanish, and the next case shows that spaces around a segment are trimmed, so
  // odd spacing in source text does not change the module path.
  EXPECT_EQ(split_path("a::::b"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(split_path("crate:: a ::b"), (std::vector<std::string>{"crate", "a", "b"}));
}

TEST(TypeScript, SpecifiersToFiles) {
  RepoLayout layout = RepoLayout::from_manifests({{"tsconfig.json", R"({"compilerOptions": {"paths": {"~/*": ["src/*"]}}})"}});
  // Two files are called util.ts, so a mix-up between the relative and the aliased specifier would
  // show as a wrong file.
  Resolver r({"src/a.ts", "src/util.ts", "src/lib/util.ts", "src/Button/index.tsx", "src/types.d.ts", "src/x.mjs"}, layout);
  // A ".js" ending may stand for the ".ts" source, while "./x.mjs" names a file that exists as
  // written. A folder answers with its index file, and a declaration file serves when it is what
  // matches. A bare name that no alias takes is External; a relative path without a file, or a
  // specifier with nothing left inside its quotes, is Unresolved.
  const std::vector<std::tuple<std::string, Resolved>> cases = {
      {"./util.js", files({"src/util.ts"})},
      {"'./util'", files({"src/util.ts"})},
      {"~/lib/util", files({"src/lib/util.ts"})},
      {"./Button", files({"src/Button/index.tsx"})},
      {"./types", files({"src/types.d.ts"})},
      {"./x.mjs", files({"src/x.mjs"})},
      {"react", Resolved::external()},
      {"./missing", Resolved::unresolved()},
      {"\"''\"", Resolved::unresolved()},
  };
  for (const auto& [spec, expected] : cases) EXPECT_EQ(r.resolve("src/a.ts", Language::TypeScript, spec, "x"), expected) << spec;
}

TEST(TypeScript, AliasesApplyInsideTheirFolderAndACatchAllTakesEverything) {
  // The root manifest's "*" has an empty prefix and so matches any specifier, which is why no
  // lookup below ends as External.
  RepoLayout layout = RepoLayout::from_manifests({
      {"web/tsconfig.json", R"({"compilerOptions": {"paths": {"~/*": ["src/*"]}}})"},
      {"tsconfig.json", R"({"compilerOptions": {"paths": {"*": ["src/*"]}}})"},
  });
  Resolver r({"web/src/a.ts", "src/react.ts", "api/x.ts"}, layout);
  EXPECT_EQ(r.resolve_ts("web/app.ts", "~/a", "a", 0), files({"web/src/a.ts"}));
  // From api/ the web alias does not apply; the catch-all does, and finds no such file.
  EXPECT_EQ(r.resolve_ts("api/x.ts", "~/a", "a", 0), Resolved::unresolved());
  EXPECT_EQ(r.resolve_ts("api/x.ts", "react", "a", 0), files({"src/react.ts"}));
  // The same kind of bare name was External under a layout without a catch-all; here the alias
  // claims it and then finds no file.
  EXPECT_EQ(r.resolve_ts("api/x.ts", "lodash", "a", 0), Resolved::unresolved());
}

TEST(TypeScript, BarrelsAreFollowedAndRingsEnd) {
  RepoLayout layout;
  Resolver r({"index.ts", "a.ts", "b.ts", "c.ts", "p.ts", "q.ts"}, layout);
  // Each pair is an exported name and the specifier it comes from. Asking for Foo follows the star
  // and the Foo entry but not Bar, so c.ts is missing from the answer although the file exists.
  // p.ts and q.ts re-export each other, and the walk must stop after visiting each once.
  r.with_ts_imports({{"index.ts", {{"*", "./a"}, {"Foo", "./b"}, {"Bar", "./c"}}},
                     {"p.ts", {{"*", "./q"}}},
                     {"q.ts", {{"*", "./p"}}}});
  // The importing x.ts need not be in the file set; its path just gives the folder that "./index"
  // starts from.
  EXPECT_EQ(r.resolve_ts("x.ts", "./index", "Foo", 0), files({"index.ts", "a.ts", "b.ts"}));
  EXPECT_EQ(r.resolve_ts("x.ts", "./p", "Foo", 0), files({"p.ts", "q.ts"}));
}

TEST(Clojure, NamespacesToFiles) {
  RepoLayout layout;
  // A namespace becomes a path by turning dots into slashes and hyphens into underscores:
  // "my-app.core" gives "my_app/core". It is found below src, and files that differ only in
  // extension are all part of the answer.
  Resolver r({"src/my_app/core.clj", "src/my_app/core.cljs", "src/my_app/util.clj"}, layout);
  EXPECT_EQ(r.resolve("src/x.clj", Language::Clojure, "my-app.core", "my-app.core"),
            files({"src/my_app/core.clj", "src/my_app/core.cljs"}));
  // A quoted symbol, as written in a require call, resolves like the plain one.
  EXPECT_EQ(r.resolve_clojure("'my-app.util"), files({"src/my_app/util.clj"}));
  EXPECT_EQ(r.resolve_clojure("clojure.string"), Resolved::external());
  EXPECT_EQ(r.resolve_clojure("  "), Resolved::unresolved());
}

TEST(RustModules, CrateRootsModulePathsAndFiles) {
  RepoLayout layout;
  Resolver r({"crates/a/src/x/y.rs", "crates/a/src/x/mod.rs", "src/lib.rs", "src/main.rs", "src/m.rs", "src/m/mod.rs",
              "crates/a/src/bin/tool.rs", "crates/a/tests/it.rs", "crates/a/tests/common/mod.rs", "examples/demo.rs",
              "build.rs"},
             layout);
  // The columns are file, crate root folder and module path. lib.rs and main.rs are the root
  // itself, so their path is empty, and mod.rs takes the name of its folder. Files under tests and
  // examples are roots of their own with an empty path, while src/bin/tool.rs keeps "bin" and
  // "tool" below src. build.rs belongs to no crate.
  const std::vector<std::tuple<std::string, std::optional<std::string>, std::vector<std::string>>> cases = {
      {"crates/a/src/x/y.rs", "crates/a/src", {"x", "y"}},
      {"crates/a/src/x/mod.rs", "crates/a/src", {"x"}},
      {"src/lib.rs", "src", {}},
      {"src/main.rs", "src", {}},
      {"crates/a/src/bin/tool.rs", "crates/a/src", {"bin", "tool"}},
      {"crates/a/tests/it.rs", "crates/a/tests", {}},
      {"crates/a/tests/common/mod.rs", "crates/a/tests", {}},
      {"examples/demo.rs", "examples", {}},
      {"build.rs", std::nullopt, {}},
  };
  for (const auto& [file, root, path] : cases) {
    EXPECT_EQ(r.crate_of(file), root) << file;
    // module_of needs a root, so the path column is not checked for a file without a crate.
    if (root) {
      EXPECT_EQ(r.module_of(file, *root), path) << file;
    }
  }
  // Both candidates exist in each of these lookups: lib.rs wins over main.rs, and m.rs over
  // m/mod.rs.
  EXPECT_EQ(r.module_file("src", {}), "src/lib.rs");
  EXPECT_EQ(r.module_file("src", {"m"}), "src/m.rs");
  // Without a crate there is no root for "crate::" to start from.
  EXPECT_EQ(r.resolve_rust_use("build.rs", {}, "crate::m", "m"), Resolved::unresolved());
}

// Keeps a layout and a resolver built from it together. The layout is declared first, so it is
// built before the resolver and destroyed after it.
struct RustTree {
  RepoLayout layout;
  std::optional<Resolver> r;
  RustTree(std::set<std::string> files, std::vector<std::pair<std::string, std::vector<RustUse>>> uses,
           std::map<std::string, std::string> crates = {}) {
    layout.crates = std::move(crates);
    // The resolver is made here and not in an initializer list because the layout must have
    // received its crates first.
    r.emplace(std::move(files), layout);
    r->with_rust_imports(std::move(uses));
  }
};

// A 2015 crate (its manifest names no edition) reads `::module::item` and `use module::item` from
// its root, the way crc32fast 1.3.2 calls `::combine::combine` from its submodules; from 2018 on a
// leading `::` names another crate.
TEST(RustModules, RootPathsFollowTheManifestsEdition) {
  // One manifest text with the answers expected for a "::" path from a module at the crate root,
  // for the same path from a nested module, and for a use without a leading "::".
  struct EditionCase {
    std::string manifest;
    Resolved rooted_call, nested_call, plain_use;
  };
  const std::string package = "[package]\nname = \"crc32fast\"\n";
  // A missing edition counts as 2015. An inherited one does not say which edition it is, yet it is
  // read like 2018, so the two must not be confused.
  const std::vector<EditionCase> cases{
      {package, files({"src/combine.rs"}), files({"src/combine.rs"}), files({"src/table.rs"})},
      {package + "edition = \"2015\"\n", files({"src/combine.rs"}), files({"src/combine.rs"}), files({"src/table.rs"})},
      {package + "edition = \"2018\"\n", Resolved::external(), Resolved::external(), Resolved::external()},
      {package + "edition.workspace = true\n", Resolved::external(), Resolved::external(), Resolved::external()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    const RepoLayout layout = RepoLayout::from_manifests({{"Cargo.toml", c.manifest}});
    Resolver r({"src/lib.rs", "src/combine.rs", "src/table.rs", "src/baseline.rs", "src/specialized/mod.rs",
                "src/specialized/pclmulqdq.rs"},
               layout);
    EXPECT_EQ(r.resolve_rust_path("src/baseline.rs", {}, "::combine", "combine"), c.rooted_call);
    EXPECT_EQ(r.resolve_rust_path("src/specialized/pclmulqdq.rs", {}, "::combine", "combine"), c.nested_call);
    // In 2015 "table" is looked up from the crate root and gives src/table.rs. From 2018 on it
    // would have to be a name known in baseline.rs, and since the manifest makes a crate known,
    // the unknown head counts as External.
    EXPECT_EQ(r.resolve_rust_use("src/baseline.rs", {}, "table::CRC32_TABLE", "CRC32_TABLE"), c.plain_use);
  }
}

TEST(RustModules, UsesWalkThroughBindingsAndGlobs) {
  // Each use is a bound name, with "*" for a glob, and the path it stands for, listed under the
  // file that holds it.
  RustTree t({"src/lib.rs", "src/store/mod.rs", "src/store/task.rs", "src/agent/run.rs", "src/agent/mod.rs", "src/model.rs",
              "src/x.rs", "src/a.rs", "src/a/util.rs", "src/agent/events.rs"},
             {{"src/lib.rs", {{"*", "store", {}}}},
              {"src/store/mod.rs", {{"Task", "task::Task", {}}}},
              {"src/x.rs", {{"Kind", "crate::model::TaskKind", {}}}},
              {"src/agent/run.rs", {{"*", "super", {}}}}},
             {{"other", "crates/other"}});
  auto& r = *t.r;
  // lib.rs has no Task of its own, so its glob leads to store/mod.rs, where Task is bound to
  // task::Task, ending in src/store/task.rs. Unlike a TypeScript barrel, the files passed on the
  // way are not part of the answer.
  EXPECT_EQ(r.resolve_rust_use("src/agent/run.rs", {}, "crate::Task", "Task"), files({"src/store/task.rs"}));
  // The binding renames: Kind in x.rs stands for TaskKind, so the search goes on in model.rs under
  // the other name.
  EXPECT_EQ(r.resolve_rust_path("src/lib.rs", {}, "x", "Kind"), files({"src/model.rs"}));
  // The path {"tests"} places the use in an inline module of a.rs, so "super" means a.rs itself
  // and not its parent; "util" is then found at src/a/util.rs.
  EXPECT_EQ(r.resolve_rust_use("src/a.rs", {"tests"}, "super::util::f", "f"), files({"src/a/util.rs"}));
  EXPECT_EQ(r.resolve_rust_use("src/a.rs", {}, "std::collections::HashMap", "HashMap"), Resolved::external());
  // With a workspace crate known, an unknown first segment is outside; a known one starts at its src.
  EXPECT_EQ(r.resolve_rust_use("src/a.rs", {}, "extdep::Client", "Client"), Resolved::external());
  EXPECT_EQ(r.resolve_rust_path("src/a.rs", {}, "extdep", "spawn"), Resolved::external());
  EXPECT_EQ(r.resolve_rust_path("src/a.rs", {}, "Task", "new"), Resolved::unresolved());
  EXPECT_EQ(r.resolve_rust_path("src/a.rs", {}, "Vec::<u8>", "new"), Resolved::unresolved());
  // The answer is the file of the module that holds the name, here the parent of "task", and not
  // the file of the module itself. A glob names no single item, so it has none.
  EXPECT_EQ(r.rust_use_declared_in("src/a.rs", {}, "crate::store::task", "task"), "src/store/mod.rs");
  EXPECT_EQ(r.rust_use_declared_in("src/a.rs", {}, "crate::store", "*"), std::nullopt);
  EXPECT_EQ(r.rust_parent_module("src/store/task.rs"), (std::pair<std::string, std::string>{"src/store/mod.rs", "task"}));
  EXPECT_EQ(r.rust_parent_module("src/lib.rs"), std::nullopt);
  EXPECT_EQ(r.resolve_rust_module("src/lib.rs", {}, "crate::store::task"), "src/store/task.rs");
  // A path through a glob of the parent module.
  EXPECT_EQ(r.resolve_rust_path("src/agent/run.rs", {}, "events", "f"), files({"src/agent/events.rs"}));
}

// An overlay answers as its resolver, from its remembered answers or anew; a copy or an overlay
// given other imports answers by them and leaves the resolver it came from as it was.
TEST(RustModules, OverlaysAndCopiesAnswerAlikeAndChangeApart) {
  RustTree t({"src/lib.rs", "src/store/mod.rs", "src/store/task.rs", "src/model.rs", "src/agent/run.rs"},
             {{"src/lib.rs", {{"*", "store", {}}}}, {"src/store/mod.rs", {{"Task", "task::Task", {}}}}});
  const Resolver& r = *t.r;
  const Resolved task = files({"src/store/task.rs"});
  // Asked before the overlay is taken, so that the overlay can meet an answer already remembered;
  // the use from model.rs further down is a question not asked before.
  EXPECT_EQ(r.resolve_rust_use("src/agent/run.rs", {}, "crate::Task", "Task"), task);
  Resolver over = r.overlay();
  EXPECT_EQ(over.resolve_rust_use("src/agent/run.rs", {}, "crate::Task", "Task"), task);
  EXPECT_EQ(over.resolve_rust_use("src/model.rs", {}, "crate::store::Task", "Task"), task);
  EXPECT_EQ(over.resolve_rust_module("src/lib.rs", {}, "crate::store::task"), "src/store/task.rs");

  // An empty list for store/mod.rs takes away the binding that led crate::Task to task.rs.
  const std::vector<std::pair<std::string, std::vector<RustUse>>> unbound{{"src/store/mod.rs", {}}};
  // A second tree that has not been asked anything yet, so the copy below starts without a
  // remembered answer.
  RustTree fresh({"src/lib.rs", "src/store/mod.rs", "src/store/task.rs", "src/model.rs", "src/agent/run.rs"},
                 {{"src/lib.rs", {{"*", "store", {}}}}, {"src/store/mod.rs", {{"Task", "task::Task", {}}}}});
  Resolver copy = *fresh.r;
  copy.with_rust_imports(unbound);
  EXPECT_NE(copy.resolve_rust_use("src/model.rs", {}, "crate::Task", "Task"), task);
  EXPECT_EQ(fresh.r->resolve_rust_use("src/model.rs", {}, "crate::Task", "Task"), task);
  // By now the original has answered this very question, so the overlay has to drop the remembered
  // answer once its imports change.
  Resolver changed = fresh.r->overlay();
  changed.with_rust_imports(unbound);
  EXPECT_NE(changed.resolve_rust_use("src/model.rs", {}, "crate::Task", "Task"), task);
  EXPECT_EQ(fresh.r->resolve_rust_use("src/model.rs", {}, "crate::Task", "Task"), task);
}

TEST(RustModules, WithoutCargoCratesUnknownHeadsAreUnresolved) {
  RustTree t({"src/lib.rs"}, {});
  // The same use is External in the tests that know a crate. With no crate known, an unknown head
  // might just as well be local, so it stays open; "std" is outside either way.
  EXPECT_EQ(t.r->resolve_rust_use("src/lib.rs", {}, "extdep::Client", "Client"), Resolved::unresolved());
  EXPECT_EQ(t.r->resolve_rust_use("src/lib.rs", {}, "std::fmt", "fmt"), Resolved::external());
}

TEST(RustModules, RingsOfGlobsAndBindingsEnd) {
  // Both modules glob each other and bind X to the other's X, and no file defines it, so the walk
  // would run forever without a record of where it has been.
  RustTree t({"src/lib.rs", "src/a.rs", "src/b.rs"},
             {{"src/a.rs", {{"*", "crate::b", {}}, {"X", "crate::b::X", {}}}},
              {"src/b.rs", {{"*", "crate::a", {}}, {"X", "crate::a::X", {}}}}});
  auto got = t.r->resolve_rust_use("src/lib.rs", {}, "crate::a::X", "X");
  ASSERT_EQ(got.kind, Kind::Files);
  // A set of the same size as the list proves that no file is reported twice, even though the glob
  // and the binding both lead there.
  std::set<std::string> unique(got.files.begin(), got.files.end());
  EXPECT_EQ(unique.size(), got.files.size());
  EXPECT_EQ(got.files.front(), "src/a.rs");
  // The module "a" is found although the item is not, and the answer still names files instead of
  // turning Unresolved.
  EXPECT_EQ(t.r->resolve_rust_path("src/lib.rs", {}, "a", "Missing").kind, Kind::Files);
}

TEST(RustModules, PathAttributesNameModuleFiles) {
  RustTree t({"src/lib.rs", "src/x.rs", "src/x_tests.rs"}, {});
  // Each entry is the declaring file, the module name and the path from the attribute, which is
  // taken from the folder of the declaring file. The second one points at a file that is not in
  // the set and must not disturb the first.
  t.r->with_rust_path_mods({{"src/x.rs", "tests", "x_tests.rs"}, {"src/x.rs", "gone", "nowhere.rs"}});
  EXPECT_EQ(t.r->crate_of("src/x_tests.rs"), "src");
  // By its file name alone the module would be "x_tests" at the crate root; the attribute makes it
  // "tests" inside "x", and module_file has to find the way back.
  EXPECT_EQ(t.r->module_of("src/x_tests.rs", "src"), (std::vector<std::string>{"x", "tests"}));
  EXPECT_EQ(t.r->module_file("src", {"x", "tests"}), "src/x_tests.rs");
}

}  // namespace
}  // namespace calvorine_index::scope
