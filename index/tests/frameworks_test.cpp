/*
 * Exercises a chain that starts with version strings and manifest texts and ends with the analyzer
 * packs in force. Parsed versions and requirements feed detect, which turns manifests into a
 * sorted list of packages with the place each was found. coverage then sets that list against the
 * packs, and gaps and in_force both read its result, so detection has to run first. The last test
 * takes the same path through an Index over a committed repository, where the manifests come from
 * a revision.
 */
#include <gtest/gtest.h>

#include "facade/index.h"
#include "frameworks/frameworks.h"
#include "semver/semver.h"
#include "support.h"

namespace calvorine_index {
namespace {

using namespace frameworks;
using pack::Ecosystem;

// Turns an absent version into "none", so tables can list refusals and parsed versions in one
// string column.
std::string text_of(const std::optional<semver::Version>& v) { return v ? v->text() : "none"; }

TEST(Semver, StrictVersionsAndTheirOrder) {
  // Besides wrong part counts, these cover a leading zero in a number ("01.2.3"), an empty
  // pre-release ("1.2.3-"), a numeric pre-release part with a leading zero ("1.2.3-01") and a "v"
  // prefix.
  for (const char* bad : {"1.2", "01.2.3", "1.2.3.4", "1.2.3-", "1.2.3-01", "v1.2.3", "", "1.2.x"}) {
    EXPECT_EQ(semver::parse_version(bad), std::nullopt) << bad;
  }
  // Ascending, as Semantic Versioning 2.0.0 ranks them.
  const std::vector<std::string> ascending = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                              "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.0+b.1",
                                              "1.0.1", "1.10.0", "2.0.0"};
  // Comparing neighbours is enough to pin the whole order. The strict comparison also puts 1.0.0
  // before 1.0.0+b.1, so compare ranks build metadata instead of calling the two equal.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    auto a = semver::parse_version(ascending[i]), b = semver::parse_version(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i];
    EXPECT_TRUE(semver::compare(*a, *b) < 0) << ascending[i] << " < " << ascending[i + 1];
  }
}

TEST(Semver, CargoRequirements) {
  struct Case {
    std::string req, version;
    bool meets;
  };
  // A bare "1.2" acts like a caret: 1.2.0 up to but not including 2.0.0. With a leading zero the
  // caret narrows, so ^0.2.3 stops at 0.3.0 and ^0.0.3 at 0.0.4. ">1.2" skips the whole 1.2
  // series, while "<=1.2" takes it in. A pre-release such as 1.1.0-rc.1 matches when the
  // requirement itself names a pre-release of 1.1.0.
  const std::vector<Case> cases = {
      {">=0.6, <0.9", "0.7.5", true},   {">=0.6, <0.9", "0.9.0", false}, {">=0.8, <0.9", "0.7.5", false},
      {"1.2", "1.9.0", true},           {"1.2", "2.0.0", false},         {"1.2", "1.1.9", false},
      {"^0.2.3", "0.2.9", true},        {"^0.2.3", "0.3.0", false},      {"^0.0.3", "0.0.4", false},
      {"~1.2.3", "1.2.9", true},        {"~1.2.3", "1.3.0", false},      {"=1.2.3", "1.2.3", true},
      {"*", "7.0.0", true},             {"1.*", "1.5.0", true},          {"1.*", "2.0.0", false},
      {">1.2", "1.2.9", false},         {">1.2", "1.3.0", true},         {"<=1.2", "1.2.9", true},
      {">=1.0.0", "1.1.0-rc.1", false}, {">=1.1.0-rc.0", "1.1.0-rc.1", true}, {"^1.0", "1.0.0-rc.1", false},
  };
  for (const auto& c : cases) {
    auto r = semver::parse_requirement(c.req);
    ASSERT_TRUE(r) << c.req << ": " << r.error();
    EXPECT_EQ(r->matches(*semver::parse_version(c.version)), c.meets) << c.req << " with " << c.version;
  }
  for (const char* bad : {"", ">=", "1.2.3.4", "abc", ">= 1.x.3", "^1.2-pre"}) EXPECT_FALSE(semver::parse_requirement(bad)) << bad;
}

TEST(Frameworks, PackageJsonRequirementVersions) {
  // The result is the first version written, filled up with zeros, not the newest one allowed:
  // "~1.2" gives 1.2.0 and "^1.0 || ^2.0" gives 1.0.0. An upper bound alone gives 0.0.0. Tags,
  // wildcards and workspace references have no number to take.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"^18.2.0", "18.2.0"},         {"~1.2", "1.2.0"},          {">=1.0.0 <2.0.0", "1.0.0"}, {"^1.0 || ^2.0", "1.0.0"},
      {"1.x", "1.0.0"},              {"v3", "3.0.0"},            {"^4.0.0-beta.3", "4.0.0-beta.3"},
      {"1.2-rc.1", "1.2.0-rc.1"},    {"1.2.3+build.7", "1.2.3+build.7"}, {"<2.0.0", "0.0.0"},
      {"*", "none"},                 {"latest", "none"},         {"workspace:*", "none"},     {"", "none"},
      {"1.2.3.4", "none"},
  };
  for (const auto& [written, want] : cases) EXPECT_EQ(text_of(version_of_requirement(written)), want) << written;
}

TEST(Frameworks, WhichFilesAreReadAndHowTheyMerge) {
  // File names match by exact case, and node_modules counts as a whole path component, so
  // node_modules_old is still read.
  const std::vector<std::pair<std::string, bool>> paths = {
      {"package.json", true},          {"app/package.json", true},    {"Cargo.lock", true},
      {"node_modules/x/package.json", false}, {"a/node_modules/b/Cargo.lock", false},
      {"node_modules_old/package.json", true}, {"Package.json", false}, {"cargo.lock", false}, {"Cargo.toml", false}};
  for (const auto& [p, want] : paths) EXPECT_EQ(is_manifest(p), want) << p;

  // Nine manifest entries shrink to three results. The a and c manifests, and a's dev dependency,
  // come to react 18.2.0 and merge; 18.3.1 stays separate. The object-valued dependency, the
  // trailing comma, the array of dependencies and the lock entry without a version add nothing and
  // do not stop the others.
  auto found = detect({
      {"a/package.json", R"({"dependencies":{"react":"^18.2.0","left":{"x":1}},"devDependencies":{"react":"~18.2.0"}})"},
      {"b/package.json", R"({"dependencies":{"react":"18.3.1"}})"},
      {"c/package.json", R"({"dependencies":{"react":"^18.2.0"}})"},
      {"bad/package.json", "{\"dependencies\": {\"vue\": \"3.0.0\",}}"},
      {"arr/package.json", R"({"dependencies":["vue"]})"},
      {"Cargo.lock", "version = 3\n[[package]]\nname = \"axum\"\nversion = \"0.7.5\"\nsource = \"x\"\n"},
      {"broken/Cargo.lock", "[[package]]\nname = \"axum\"\n"},
  });
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0], (Detected{Ecosystem::Cargo, "axum", semver::parse_version("0.7.5"), "0.7.5", "Cargo.lock"}));
  // The merged entry keeps the text and manifest met first: "^18.2.0" from a/package.json, not the
  // "~18.2.0" beside it.
  EXPECT_EQ(found[1], (Detected{Ecosystem::Npm, "react", semver::parse_version("18.2.0"), "^18.2.0", "a/package.json"}));
  EXPECT_EQ(found[2].written, "18.3.1");
}

// Builds a set holding one pack that covers one package. The requirement is dereferenced without a
// check, so callers must pass one that parses.
pack::Analyzers with_pack(std::string name, std::string package, Ecosystem e, std::string req) {
  pack::Analyzers a;
  pack::Analyzer p;
  p.name = std::move(name);
  p.frameworks.push_back({std::move(package), e, *semver::parse_requirement(req)});
  a.packs.push_back(std::move(p));
  return a;
}

TEST(Frameworks, CoverageGapsAndPacksInForce) {
  // The lock lists 0.7.5 before 0.7.1, which lets the later expectations show that detection sorts
  // by version.
  const std::string lock = "[[package]]\nname = \"axum\"\nversion = \"0.7.5\"\n[[package]]\nname = \"axum\"\nversion = \"0.7.1\"\n"
                           "[[package]]\nname = \"serde\"\nversion = \"1.0.0\"\n";
  auto found = detect({{"Cargo.lock", lock}});
  {
    auto packs = with_pack("web", "axum", Ecosystem::Cargo, ">=0.6, <0.9");
    auto uses = coverage(found, packs);
    ASSERT_EQ(uses.size(), 2u);  // serde is no framework
    EXPECT_EQ(uses[1].status, Status(Covered{"web"}));
    EXPECT_TRUE(gaps(uses).empty());
    EXPECT_EQ(in_force(uses, packs).size(), 1u);
  }
  {
    auto packs = with_pack("web", "axum", Ecosystem::Cargo, ">=0.8, <0.9");
    auto uses = coverage(found, packs);
    // Both axum versions lie below 0.8, so the pack knows the package but not these versions; the
    // status names the packs that came close.
    EXPECT_EQ(uses[0].status, Status(OtherVersions{{"web"}}));
    EXPECT_TRUE(in_force(uses, packs).empty());
    auto g = gaps(uses);
    // Two uses give one gap because gaps are grouped by series, which is major.minor for 0.x:
    // 0.7.1 and 0.7.5 share 0.7. The gap reports the first of them.
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].json(), R"({"key":"cargo:axum:0.7","ecosystem":"cargo","package":"axum","series":"0.7","name":"Axum 0.7",)"
                           R"("written":"0.7.1","manifest":"Cargo.lock","packs":["web"]})");
  }
  {
    pack::Analyzers none;
    // hono's "latest" yields no version, so it counts as a use without a pack but produces no gap.
    // From major 1 up the series is the major number alone, hence the key ending in ":2", and the
    // display name drops the npm scope.
    auto uses = coverage(detect({{"package.json", R"({"dependencies":{"@tauri-apps/api":"2.0.0","hono":"latest"}})"}}), none);
    ASSERT_EQ(uses.size(), 2u);
    EXPECT_EQ(uses[1].status, Status(NoPack{}));
    auto g = gaps(uses);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].key, "npm:@tauri-apps/api:2");
    EXPECT_EQ(g[0].name, "Api 2");
  }
  {
    // Once a repository's pack lists a package, it is tracked.
    auto packs = with_pack("own", "serde", Ecosystem::Cargo, "1");
    auto uses = coverage(found, packs);
    // The two axum uses stay in the list, and serde, left out under the earlier packs, comes
    // third.
    ASSERT_EQ(uses.size(), 3u);
    EXPECT_EQ(uses[2].status, Status(Covered{"own"}));
  }
}

TEST(Frameworks, ReadFromARevision) {
  testing::ScratchRepo repo;
  repo.write("Cargo.lock", "[[package]]\nname = \"tauri\"\nversion = \"2.1.0\"\n");
  repo.write("web/package.json", R"({"dependencies":{"react":"^18.2.0"}})");
  // If vendored manifests were read, vue would show up here as a third use.
  repo.write("web/node_modules/x/package.json", R"({"dependencies":{"vue":"3.0.0"}})");
  repo.commit();
  auto index = Index::open(repo.path());
  ASSERT_TRUE(index);
  auto uses = index->frameworks("HEAD");
  ASSERT_TRUE(uses) << uses.error().display();
  ASSERT_EQ(uses->size(), 2u);
  EXPECT_EQ((*uses)[0].detected.package, "tauri");
  EXPECT_EQ((*uses)[1].detected.manifest, "web/package.json");
  auto in = index->packs_in_force("HEAD");
  ASSERT_TRUE(in);
  // tauri 2 and react 18 are covered; nothing uses axum.
  std::vector<std::string> names;
  for (const auto* p : *in) names.push_back(p->name);
  EXPECT_EQ(names, (std::vector<std::string>{"clojure", "config", "env", "generated", "react", "rust", "tauri", "test",
                                             "typescript"}));
  // An unknown revision is an error, not an empty list.
  EXPECT_FALSE(index->frameworks("nope"));
}

}  // namespace
}  // namespace calvorine_index
