/*
 * Follows a repository's manifests from raw text to its list of modules. The path helpers and
 * globs come first, since workspace members are patterns relative to the manifest that names them.
 * Then come the readers, which refuse malformed text and keep absent fields apart from wrong ones.
 * The last tests hand file lists and manifest texts to `Modules::find` without touching a disk,
 * and check which directories become modules, how they are named and which module owns a path.
 */
#include <gtest/gtest.h>

#include "modules/modules.h"
#include "scope/scope.h"

namespace calvorine_index {
namespace {

using namespace modules;

// (name, dir, kind) of every module, in order.
std::vector<std::tuple<std::string, std::string, ModuleKind>> shape(const Modules& m) {
  std::vector<std::tuple<std::string, std::string, ModuleKind>> out;
  for (const auto& mod : m.modules()) out.emplace_back(mod.name, mod.dir, mod.kind);
  return out;
}

TEST(Scope, JoinAndNormalize) {
  // An empty base adds no slash, an empty tail leaves the base as it is, and several slashes at
  // the seam become one.
  EXPECT_EQ(scope::join("", "a/b"), "a/b");
  EXPECT_EQ(scope::join("tools/ws/", ""), "tools/ws/");
  EXPECT_EQ(scope::join("tools/ws//", "x"), "tools/ws/x");
  // `..` removes the component before it and is dropped at the root, so `../../a` gives `a` and
  // cannot leave the repository. `a/./..` ends as the empty string, which stands for the root.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tools/ws/../shared/*", "tools/shared/*"}, {"tools/ws/./packages/*", "tools/ws/packages/*"},
      {"../../a", "a"}, {"/a//b/", "a/b"}, {"a/./..", ""}};
  for (const auto& [in, want] : cases) EXPECT_EQ(scope::normalize(in), want) << in;
}

TEST(Globs, OneStarStaysInAComponent) {
  struct Case {
    std::string pattern, path;
    bool want;
  };
  const std::vector<Case> cases = {
      {"crates/*", "crates/a", true},      {"crates/*", "crates/a/inner", false}, {"crates/**", "crates/a/inner", true},
      {"**/x", "x", true},                 {"a/?", "a/b", true},                  {"a/[bc]", "a/c", true},
      {"a/[!bc]", "a/c", false},           {"{apps,libs}/*", "libs/q", true},     {"{apps,}/*", "apps/q", true},
      {"a\\*", "a*", true},                {"a\\*", "ab", false},                 {"Crates/*", "crates/a", false},
  };
  for (const auto& c : cases) {
    auto g = Glob::compile(c.pattern);
    ASSERT_TRUE(g) << c.pattern;
    EXPECT_EQ(g->matches(c.path), c.want) << c.pattern << " on " << c.path;
  }
  // An unclosed class, a backslash with nothing after it and an unclosed group are refused instead
  // of being read as literal text.
  for (const char* bad : {"a/[bc", "a\\", "{a,b"}) EXPECT_FALSE(Glob::compile(bad)) << bad;
}

// Ten groups of two alternatives and a long run of letters: few alternatives, but each as long as
// the pattern.
std::string doubling_pattern(std::size_t letters) {
  // Ten groups of two give 2^10 = 1024 alternatives, each of 10 + `letters` characters.
  std::string p;
  for (int i = 0; i < 10; ++i) p += "{a,b}";
  return p + std::string(letters, 'x');
}

TEST(Globs, WhatBraceGroupsWriteIsBoundedInBytesAndSharedByOneFile) {
  const std::string refused = "writes more than 16777216 bytes as its brace groups expand";
  // 1024 alternatives of 6 KB each (12 MB written, the halfway texts too) stay within the bound
  // and match as written.
  auto fits = Glob::compile(doubling_pattern(6'000));
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_TRUE(fits->matches("abbabaabab" + std::string(6'000, 'x')));
  // Only the tenth letter differs: `c` is in no group, so the long run of equal letters after it
  // must not help.
  EXPECT_FALSE(fits->matches("abbabaabac" + std::string(6'000, 'x')));
  // 800,000 letters would write 800 MB of alternatives.
  auto past = Glob::compile(doubling_pattern(800'000));
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), refused);
  // Groups whose alternatives all end empty still write their halfway texts.
  std::string empty_tail;
  // 24 groups stand for 2^24, about 16.8 million, combinations, each followed by 40,000 letters.
  // The refusal therefore has to come before the expansion is complete.
  for (int i = 0; i < 24; ++i) empty_tail += "{a,b}";
  auto halfway = Glob::compile(empty_tail + std::string(40'000, 'x') + "{,}");
  ASSERT_FALSE(halfway);
  EXPECT_EQ(halfway.error(), refused);
  // A broken pattern keeps its own refusal.
  EXPECT_EQ(Glob::compile("{a,b").error(), kGlobBroken);

  // One budget across a file's patterns: each of these writes 3.8 MB, so four fit and the fifth
  // does not.
  std::size_t budget = kMaxGlobBytes;
  // The budget is drawn down by each call, so the same variable has to be passed on. Counting
  // halfway texts, 2 + 4 + ... + 1024 = 2,046 texts of some 1,850 bytes make about 3.8 MB; four
  // take about 15 MB of the 16.8 MB.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(Glob::compile(doubling_pattern(1'830), budget)) << i;
  auto fifth = Glob::compile(doubling_pattern(1'830), budget);
  ASSERT_FALSE(fifth);
  EXPECT_EQ(fifth.error(), refused);
  // Patterns without braces write nothing to the budget.
  EXPECT_TRUE(Glob::compile("apps/*", budget));
}

TEST(Manifests, WhatIsReadAndTheProjectName) {
  // A `node_modules` component at any depth rules a path out, but it must be the whole component:
  // `node_modules2` is an ordinary directory. The file name has to match exactly, in case and to
  // its end.
  const std::vector<std::pair<std::string, bool>> paths = {
      {"node_modules/left-pad/package.json", false}, {"web/node_modules/x/Cargo.toml", false}, {"a/node_modules", false},
      {"node_modules2/package.json", true},          {"Cargo.toml", true},                     {"docs/Cargo.toml.bak", false},
      {"CARGO.TOML", false},                         {"x/deps.edn", true},                     {"pnpm-workspace.yaml", true}};
  for (const auto& [p, want] : paths) EXPECT_EQ(is_module_manifest(p), want) << p;
  // The name runs up to the next white space, so `billing)` keeps its bracket. A group before the
  // slash is dropped, and if nothing is left, as in `org/`, there is no name. The first
  // `defproject` in the text wins.
  const std::vector<std::pair<std::string, std::optional<std::string>>> names = {
      {"(defproject org.example/billing \"1.0\"", "billing"}, {"(defproject billing \"1.0\"", "billing"},
      {"(defproject \"quoted\" \"1.0\"", std::nullopt},        {"(defproject", std::nullopt},
      {"(defproject org/ \"1\"", std::nullopt},                {"(defproject billing)", "billing)"},
      {"x (defproject a \"1\") (defproject b \"2\")", "a"}};
  for (const auto& [text, want] : names) EXPECT_EQ(defproject_name(text), want) << text;
}

TEST(Manifests, ReadersRefuseWrongShapes) {
  EXPECT_FALSE(read_cargo_manifest("[workspace]\nmembers = \"crates/*\"\n"));
  EXPECT_FALSE(read_cargo_manifest("not toml ["));
  // A package table without a name is still a package, so having a package and having a name are
  // separate questions.
  EXPECT_TRUE(read_cargo_manifest("[package]\nversion = \"1\"\n")->package.has_value());
  // A repeated key is refused rather than settled in favour of one of the two values.
  EXPECT_FALSE(read_package_json(R"({"name":"a","name":"b"})"));
  EXPECT_FALSE(read_package_json(R"({"workspaces":"packages/*"})"));
  EXPECT_FALSE(read_package_json(R"({"name":3})"));
  // A null name reads as no name, whereas a name of the wrong type, as in the line above, refuses
  // the whole file.
  EXPECT_EQ(read_package_json(R"({"name":null,"other":1})")->name, std::nullopt);
  EXPECT_EQ(read_package_json(R"({"workspaces":{"packages":["p/*"],"nohoist":["x"]}})")->workspaces,
            std::vector<std::string>{"p/*"});
  // The object form of `workspaces` may leave out `packages`; that is an empty list and not an
  // error.
  EXPECT_EQ(read_package_json(R"({"workspaces":{"nohoist":["x"]}})")->workspaces, std::vector<std::string>{});
  EXPECT_FALSE(read_pnpm_workspace("packages: [a]\n---\npackages: [b]\n"));
  // The reader keeps the `!` as written. Applying it as an exclusion is left to `Modules::find`.
  EXPECT_EQ(read_pnpm_workspace("packages:\n  - 'apps/*'\n  - '!apps/legacy'\n")->packages,
            (std::vector<std::string>{"apps/*", "!apps/legacy"}));
  // A repository's file: text that is not YAML is refused, not read for ever.
  EXPECT_FALSE(read_pnpm_workspace("{},"));
  EXPECT_FALSE(read_pnpm_workspace("packages: [a]\n,"));
  EXPECT_EQ(read_pnpm_workspace("")->packages, std::vector<std::string>{});
}

TEST(ModulesFind, CargoWorkspaceWithExcludesAndSourceUnits) {
  std::vector<std::string> files = {"Cargo.toml",           "README.md",          "crates/a/Cargo.toml",
                                    "crates/a/src/lib.rs",  "crates/a/src/net/mod.rs", "crates/a/inner/Cargo.toml",
                                    "crates/a/inner/x.rs",  "crates/legacy/Cargo.toml", "crates/legacy/l.rs",
                                    "src/tools/t.rs",       "node_modules/z/index.ts"};
  std::vector<std::pair<std::string, std::string>> manifests = {
      {"Cargo.toml", "[workspace]\nmembers = [\"crates/*\"]\nexclude = [\"crates/legacy\"]\n"},
      {"crates/a/Cargo.toml", "[package]\nname = \"core\"\n"},
      {"crates/a/inner/Cargo.toml", "[package]\nname = \"inner\"\n"},
      {"crates/legacy/Cargo.toml", "[package]\nname = \"legacy\"\n"}};
  auto m = Modules::find(files, manifests);
  // Modules are ordered by directory. Inside a package a source unit is named after the package
  // with `src` left out, so crates/a/src/net is `core/net`; outside one, a directory goes by its
  // path.
  EXPECT_EQ(shape(m), (std::vector<std::tuple<std::string, std::string, ModuleKind>>{
                          {".", "", ModuleKind::Directory},
                          {"crates", "crates", ModuleKind::Directory},
                          {"core", "crates/a", ModuleKind::Package},
                          {"core/net", "crates/a/src/net", ModuleKind::Source},
                          {"src/tools", "src/tools", ModuleKind::Directory},
                      }));
  EXPECT_EQ(m.of("crates/a/inner/x.rs")->name, "core");
  EXPECT_EQ(m.of("crates/legacy/l.rs")->name, "crates");
  // crates/a2 begins with the same characters as crates/a, so the owner must be found by whole
  // components and not by text prefix.
  EXPECT_EQ(m.of("crates/a2/x.rs")->name, "crates");
  EXPECT_EQ(m.of("crates/a")->name, "core");
  EXPECT_EQ(m.of("README.md")->name, ".");
  EXPECT_FALSE(m.has_file("node_modules/z/index.ts"));
  // Asking for an owner still works for a path that was left out of the file list, so a caller who
  // needs to know if the file counts must ask `has_file`.
  EXPECT_EQ(m.of("node_modules/z/index.ts")->name, ".");
  auto sums = m.summaries();
  EXPECT_EQ(sums[3].json(), R"({"name":"core/net","dir":"crates/a/src/net","kind":"source","package":"core","files":1,"dependsOn":[]})");
  EXPECT_EQ(sums[0].package, ".");
  // Outside a package this field falls back to the first directory of the path, here `src`, and at
  // the root to `.`.
  EXPECT_EQ(sums[4].package, "src");
}

TEST(ModulesFind, NpmAndPnpmWorkspacesNamesAndClashes) {
  std::vector<std::string> files = {"package.json",          "pnpm-workspace.yaml",    "apps/web/package.json",
                                    "apps/web/a.ts",         "apps/legacy/package.json", "apps/legacy/b.ts",
                                    "tools/ws/package.json", "tools/shared/x/package.json", "tools/shared/x/c.ts",
                                    "libs/core/package.json", "libs/core/d.ts",       "tools/core/package.json",
                                    "tools/core/e.ts"};
  std::vector<std::pair<std::string, std::string>> manifests = {
      {"package.json", R"({"name":"root","workspaces":["libs/*"]})"},
      {"pnpm-workspace.yaml", "packages:\n  - 'apps/*'\n  - '!apps/legacy'\n"},
      {"apps/web/package.json", R"({"name":"web"})"},
      {"apps/legacy/package.json", R"({"name":"legacy"})"},
      {"tools/ws/package.json", R"({"workspaces":{"packages":["../shared/*","../core"]}})"},
      {"tools/shared/x/package.json", R"({})"},
      {"libs/core/package.json", R"({"name":"core"})"},
      {"tools/core/package.json", R"({"name":"core"})"}};
  auto m = Modules::find(files, manifests);
  std::map<std::string, std::string> by_dir;
  for (const auto& mod : m.modules()) by_dir[mod.dir] = mod.name;
  EXPECT_EQ(by_dir["apps/web"], "web");
  // `contains` is used because looking the directory up with brackets would insert it.
  EXPECT_FALSE(by_dir.contains("apps/legacy"));
  // Its manifest is an empty object, so the name comes from the last part of the directory.
  EXPECT_EQ(by_dir["tools/shared/x"], "x");
  EXPECT_EQ(by_dir["libs/core"], "core");
  // Two packages are called `core`. libs/core sorts first and keeps the plain name; the later one
  // adds its directory to stay distinct.
  EXPECT_EQ(by_dir["tools/core"], "core (tools/core)");
  EXPECT_EQ(by_dir[""], ".");  // the root package is no package module
  for (const auto& mod : m.modules()) EXPECT_NE(mod.name, "root");
}

TEST(ModulesFind, ClojureProjectsAndNamespaceRoots) {
  std::vector<std::string> files = {"svc/project.clj", "svc/deps.edn", "svc/src/clj/app/core.clj",
                                    "svc/src/clj/app/db/q.clj", "lib/deps.edn", "lib/src/util/u.clj"};
  // svc has both kinds of manifest. deps.edn supplies no name, so `billing` comes from project.clj
  // with the group removed, while lib has just deps.edn and is named after its directory. Neither
  // needs a workspace that lists it.
  std::vector<std::pair<std::string, std::string>> manifests = {
      {"svc/deps.edn", "{}"}, {"svc/project.clj", "(defproject org/billing \"1\")"}, {"lib/deps.edn", "{}"}};
  auto m = Modules::find(files, manifests);
  // There is no `.` module because no file lies outside svc and lib. svc/src/clj holds no file
  // directly and gets no unit of its own, though its name stays in `billing/clj/app`.
  EXPECT_EQ(shape(m), (std::vector<std::tuple<std::string, std::string, ModuleKind>>{
                          {"lib", "lib", ModuleKind::Package},
                          {"lib/util", "lib/src/util", ModuleKind::Source},
                          {"billing", "svc", ModuleKind::Package},
                          {"billing/clj/app", "svc/src/clj/app", ModuleKind::Source},
                          {"billing/clj/app/db", "svc/src/clj/app/db", ModuleKind::Source},
                      }));
}

}  // namespace
}  // namespace calvorine_index
