// The impact of known changes to real code: regex-syntax as Debian ships it, committed into a
// scratch repository and changed in known ways.
#include <gtest/gtest.h>

#include "facade/index.h"
#include "impact/queries.h"
#include "support.h"

namespace calvorine_index::impact {
namespace {

namespace fs = std::filesystem;
using testing::line_of;
using testing::ScratchRepo;

const fs::path kCrate = "/usr/share/cargo/registry/regex-syntax-0.6.27";

void replace_once(const fs::path& file, const std::string& from, const std::string& to) {
  std::string text = testing::read_file(file);
  auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  std::ofstream(file, std::ios::binary) << text;
}

const Changed* find(const std::vector<Changed>& items, const std::string& path, const std::optional<std::string>& name,
                    Change change) {
  for (const auto& c : items) {
    if (c.path == path && c.change == change && (c.symbol ? std::optional(c.symbol->name) : std::nullopt) == name) return &c;
  }
  return nullptr;
}

std::vector<const Impacted*> impacted(const Impact& a) {
  std::vector<const Impacted*> out;
  for (const auto& g : a.groups)
    for (const auto& i : g.items) out.push_back(&i);
  return out;
}

const Impacted* reached(const Impact& a, const std::string& path, const std::string& name) {
  for (const auto* i : impacted(a))
    if (i->path == path && i->symbol && i->symbol->name == name) return i;
  return nullptr;
}

struct Changes {
  ScratchRepo repo;
  std::string base, head;
  std::optional<Index> index;
  const std::string unicode = "regex-syntax/src/unicode.rs";
  Changes() {
    repo.copy_in(kCrate, "regex-syntax");
    repo.write("README.md", "notes\n");
    base = repo.commit("real code");
    fs::path u = fs::path(repo.path()) / unicode;
    replace_once(u, "    use self::CanonicalClassQuery::*;\n", "    use self::CanonicalClassQuery::*;\n    let _probe = 1;\n");
    replace_once(u, "fn canonical_gencat(", "fn canonical_gencat_renamed(");
    replace_once(u, "pub fn perl_word()", "/// Probed.\npub fn perl_word()");
    replace_once(u, "pub fn perl_space() -> Result<hir::ClassUnicode> {\n",
                 "pub fn perl_space() -> Result<hir::ClassUnicode> {\n\n");
    replace_once(u, "type PropertyValues =", "use std::fmt as _probe_fmt;\ntype PropertyValues =");
    fs::remove(fs::path(repo.path()) / "regex-syntax/src/either.rs");
    repo.write("README.md", "notes, more\n");
    head = repo.commit("known changes");
    auto opened = Index::open(repo.path());
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().display());
    index.emplace(std::move(*opened));
  }
};

TEST(ImpactRealCode, AKnownChangeNamesItsDefinitionsCallersAndTests) {
  Changes t;
  auto a = impact(*t.index, t.base, t.head, ImpactOptions{});
  ASSERT_TRUE(a) << a.error().display();
  EXPECT_EQ(a->base, t.base);
  EXPECT_EQ(a->head, t.head);
  EXPECT_GT(a->parsed, 0u);
  const auto& ch = a->changed;
  const fs::path u = fs::path(t.repo.path()) / t.unicode;

  // The body edit: one modified item, and a test reaches it.
  const auto* cls = find(ch, t.unicode, "class", Change::Modified);
  ASSERT_TRUE(cls);
  EXPECT_EQ(cls->symbol->line, line_of(u, "pub fn class("));
  EXPECT_TRUE(cls->tested);
  EXPECT_TRUE(cls->analyzed);
  // The rename: the old name removed at its old line, the new one added.
  const auto* old_name = find(ch, t.unicode, "canonical_gencat", Change::Removed);
  ASSERT_TRUE(old_name);
  EXPECT_EQ(old_name->symbol->line, line_of(fs::path(kCrate) / "src/unicode.rs", "fn canonical_gencat("));
  EXPECT_TRUE(find(ch, t.unicode, "canonical_gencat_renamed", Change::Added));
  // A documentation line right above a function marks that function.
  EXPECT_TRUE(find(ch, t.unicode, "perl_word", Change::Modified));
  // A blank line inside a function marks nothing.
  EXPECT_FALSE(find(ch, t.unicode, "perl_space", Change::Modified));
  // The import between definitions is a change of the file's own code.
  EXPECT_TRUE(find(ch, t.unicode, std::nullopt, Change::Modified));
  // The deleted file's definitions are removed.
  EXPECT_TRUE(find(ch, "regex-syntax/src/either.rs", "Either", Change::Removed));
  // A file no analyzer reads is one item.
  const auto* readme = find(ch, "README.md", std::nullopt, Change::Modified);
  ASSERT_TRUE(readme);
  EXPECT_FALSE(readme->analyzed);
  for (std::size_t i = 1; i < ch.size(); ++i) EXPECT_LE(ch[i - 1].path, ch[i].path);

  // The known caller and the known test of unicode::class.
  const auto* caller = reached(*a, "regex-syntax/src/hir/translate.rs", "hir_unicode_class");
  ASSERT_TRUE(caller);
  EXPECT_EQ(caller->reach.kind, Reach::Kind::Caller);
  EXPECT_EQ(caller->depth, 1u);
  EXPECT_EQ(caller->via.back(), (Step{t.unicode, "class"}));
  const auto* test = reached(*a, "regex-syntax/src/hir/translate.rs", "hir_uclass_query");
  ASSERT_TRUE(test);
  EXPECT_EQ(test->reach.kind, Reach::Kind::Test);
  for (const auto& g : a->groups) {
    for (std::size_t i = 1; i < g.items.size(); ++i) EXPECT_FALSE(rank_before(g.items[i], g.items[i - 1]));
  }
  auto json = to_json(*a);
  EXPECT_TRUE(json.starts_with("{\"base\":\"" + t.base + "\",\"head\":\"" + t.head + "\",\"changed\":["));

  // Asked again, nothing is parsed and the answer is the same.
  auto again = impact(*t.index, t.base, t.head, ImpactOptions{});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->parsed, 0u);
  EXPECT_EQ(again->changed, a->changed);
}

TEST(ImpactRealCode, NamedTargetsAndTheirProblems) {
  Changes t;
  auto a = impact_of_targets(*t.index, t.head,
                             {SymbolTarget{"class", "regex-syntax/src/unicode.rs"}, SymbolTarget{"no_such_fn", std::nullopt},
                              SymbolTarget{"class", "nowhere"}, FileTarget{"nope.rs"}, FileTarget{"README.md"}},
                             ImpactOptions{});
  ASSERT_TRUE(a) << a.error().display();
  EXPECT_EQ(a->base, t.head);
  EXPECT_EQ(a->head, t.head);
  ASSERT_GE(a->problems.size(), 3u);
  const auto n = a->problems.size();
  EXPECT_EQ(a->problems[n - 3], "no definition named `no_such_fn`");
  EXPECT_EQ(a->problems[n - 2], "no definition named `class` under `nowhere`");
  EXPECT_EQ(a->problems[n - 1], "`nope.rs` is not a file at " + t.head.substr(0, 10));
  EXPECT_TRUE(find(a->changed, t.unicode, "class", Change::Modified));
  EXPECT_TRUE(find(a->changed, "README.md", std::nullopt, Change::Modified));
  EXPECT_TRUE(reached(*a, "regex-syntax/src/hir/translate.rs", "hir_unicode_class"));

  auto bad = impact(*t.index, "no-such-base", "no-such-head", ImpactOptions{});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "git rev-parse no-such-base: `no-such-base` names no commit");
}

}  // namespace
}  // namespace calvorine_index::impact

namespace calvorine_index::impact {
namespace {

// Thousands of changed files: every one is read from one base listing and answered.
TEST(ImpactLargeChange, TwoThousandFilesAreAnsweredWhole) {
  testing::ScratchRepo repo;
  constexpr int kFiles = 2000;
  for (int i = 0; i < kFiles; ++i) {
    repo.write("src/d" + std::to_string(i % 30) + "/m" + std::to_string(i) + ".rs",
               "pub fn f" + std::to_string(i) + "() {\n    let a = 1;\n}\n");
  }
  std::string base = repo.commit();
  for (int i = 0; i < kFiles; ++i) {
    repo.write("src/d" + std::to_string(i % 30) + "/m" + std::to_string(i) + ".rs",
               "pub fn f" + std::to_string(i) + "() {\n    let a = 2;\n}\n");
  }
  std::string head = repo.commit();
  auto index = Index::open(repo.path());
  ASSERT_TRUE(index);
  auto a = impact(*index, base, head, ImpactOptions{});
  ASSERT_TRUE(a) << a.error().display();
  ASSERT_EQ(a->changed.size(), static_cast<std::size_t>(kFiles));
  for (const auto& c : a->changed) {
    ASSERT_EQ(c.change, Change::Modified) << c.path;
    ASSERT_TRUE(c.symbol) << c.path;
  }
  EXPECT_EQ(a->parsed, static_cast<std::size_t>(2 * kFiles));
}

}  // namespace
}  // namespace calvorine_index::impact

namespace calvorine_index::impact {
namespace {

// Files that history changed together with a changed file are named, with their support.
TEST(ImpactCoChangeReach, PartnersFromHistoryAreReachedThroughTheGraph) {
  testing::ScratchRepo repo;
  repo.write("Cargo.toml", "[package]\nname = \"pair\"\nversion = \"0.1.0\"\n");
  repo.write("src/lib.rs", "pub fn a() {}\n");
  repo.write("src/other.rs", "pub fn b() {}\n");
  repo.write("src/lone.rs", "pub fn c() {}\n");
  repo.commit();
  for (int i = 0; i < 3; ++i) {
    repo.write("src/lib.rs", "pub fn a() { let _ = " + std::to_string(i) + "; }\n");
    repo.write("src/other.rs", "pub fn b() { let _ = " + std::to_string(i) + "; }\n");
    repo.commit();
  }
  repo.write("src/lone.rs", "pub fn c() { let _ = 9; }\n");
  const std::string base = repo.commit();
  repo.write("src/lib.rs", "pub fn a() { let _ = 10; }\n");
  const std::string head = repo.commit();
  auto index = Index::open(repo.path());
  ASSERT_TRUE(index);
  auto a = impact(*index, base, head, ImpactOptions{});
  ASSERT_TRUE(a) << a.error().display();
  const Impacted* partner = nullptr;
  for (const auto& g : a->groups)
    for (const auto& i : g.items)
      if (i.path == "src/other.rs") partner = &i;
  ASSERT_TRUE(partner) << to_json(*a);
  // The first commit and the three paired ones changed both; src/lib.rs changed in those four and
  // in the head commit itself.
  EXPECT_EQ(partner->reach, (Reach{Reach::Kind::CoChange, {}, {}, 4}));
  EXPECT_DOUBLE_EQ(partner->confidence, 4.0 / 5.0);
  EXPECT_EQ(partner->via, (std::vector<Step>{{"src/lib.rs", std::nullopt}}));
  // One shared commit is below the least support of two.
  for (const auto& g : a->groups)
    for (const auto& i : g.items) EXPECT_NE(i.path, "src/lone.rs");
  // Without history, no partner.
  ImpactOptions no_history;
  no_history.co_change = std::nullopt;
  auto plain = impact(*index, base, head, no_history);
  ASSERT_TRUE(plain);
  for (const auto& g : plain->groups)
    for (const auto& i : g.items) EXPECT_NE(i.reach.kind, Reach::Kind::CoChange);
}

}  // namespace
}  // namespace calvorine_index::impact
