// Case sentences and the names they mention, and the links from diff hunks to those sentences:
// sentence cutting, the mention rules, the case reader's tolerance, link stages and ranks,
// package manifests, and the revision and defined-name steps on a real repository.
#include <gtest/gtest.h>

#include <atomic>

#include "case_links/links.h"
#include "git_fixture.h"
#include "json/codec.h"

namespace calvorine_machine::case_links {
namespace {

using S = std::vector<std::string>;
using K = MentionKind;
using M = std::vector<Mention>;

// A sentence is cut after its end mark when one space and a start other than a small letter
// follow: "Done. Next" splits, while "Done. next" and "Done.  Next" with two spaces do not. Marks
// inside backticks are passed over. A line break splits too, and a list marker is dropped only
// when white space follows it, so "-no space" keeps its dash. "e.g. Foo" is cut after "e.g."
// because F is a capital.
TEST(CaseSentences, Splitting) {
  const std::vector<std::pair<std::string, S>> cases = {
      {"", {}},
      {"Done. Next step", {"Done.", "Next step"}},
      {"Done. next step", {"Done. next step"}},
      {"Done.  Next", {"Done.  Next"}},
      {"Version 1.2 Next", {"Version 1.2 Next"}},
      {"Call `a. B` now. Then stop.", {"Call `a. B` now.", "Then stop."}},
      {"- First. Second", {"First.", "Second"}},
      {"1) Intro", {"Intro"}},
      {"12.  Spaced out", {"Spaced out"}},
      {"-no space", {"-no space"}},
      {"\u2022 item", {"item"}},
      {"* star", {"star"}},
      {"one\r\n\r\n  two  \n", {"one", "two"}},
      {"e.g. Foo", {"e.g.", "Foo"}},
      {"Why? \u201CBecause\u201D. (See) it! *Bold* end", {"Why?", "\u201CBecause\u201D.", "(See) it!", "*Bold* end"}},
      {"Ends here.", {"Ends here."}},
      {"A line\nanother. Line", {"A line", "another.", "Line"}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(split_sentences(text), want) << text;
}

// A word looks like code when a small letter is followed by a capital inside it, or when it has an
// underscore and a letter: HashMap passes, while Parser, URL and "__9" do not. A file needs a
// slash or a known extension in small letters with a proper stem before it, so "Main.RS", ".rs"
// and "x..rs" fail, as do names with a space or a colon.
TEST(CaseSentences, WordShapes) {
  const std::vector<std::pair<std::string, bool>> code = {
      {"parseHunk", true}, {"HashMap", true}, {"snake_case", true}, {"_x", true},   {"Parser", false},
      {"URL", false},      {"x2", false},     {"x", false},         {"2fast", false}, {"_", false},
      {"", false},         {"__9", false},
  };
  for (const auto& [w, want] : code) EXPECT_EQ(is_code_like(w), want) << w;
  const std::vector<std::pair<std::string, bool>> file = {
      {"main.rs", true},  {"docs/guide", true}, {"a.b/c", true},       {"Main.RS", false}, {".rs", false},
      {"x..rs", false},   {"my file.rs", false}, {"Cargo.lock", true}, {"app.swift", true}, {"a.swiftx", false},
      {"src/@scope/x", true}, {"src/a:b", false}, {"", false},
  };
  for (const auto& [w, want] : file) EXPECT_EQ(is_file_like(w), want) << w;
  // Names shorter than three characters (x, ab) and names starting with a digit are dropped.
  // Letters outside ASCII count, and the repeated foo is kept.
  EXPECT_EQ(identifiers("foo.bar(x, _baz) 9lives ab über_ok foo"), (S{"foo", "bar", "_baz", "über_ok", "foo"}));
}

// In `src/app.rs:12` the colon rules out a file, so the span falls apart into src and app, and rs
// is too short to count. Plain words need four letters, which is why "See" and "now" are absent. A
// repeat is dropped only within the same kind: parseHunk appears once from the code span and once
// from the prose. A path in prose without an extension, such as src/ui, gives nothing.
TEST(CaseSentences, Mentions) {
  const std::vector<std::pair<std::string, M>> cases = {
      {"See `foo.rs,` now", {{"foo.rs", K::File}}},
      {"At `src/app.rs:12`", {{"src", K::CodeName}, {"app", K::CodeName}}},
      {"(see foo.rs)", {{"foo.rs", K::File}}},
      {"Add `left-pad`", {{"left-pad", K::Package}, {"left", K::CodeName}, {"pad", K::CodeName}}},
      {"Use Parser::parse() here", {{"Parser", K::CodeName}, {"parse", K::CodeName}, {"here", K::Word}}},
      {"here here here", {{"here", K::Word}}},
      {"parseHunk and parseHunk. Then `parseHunk`",
       {{"parseHunk", K::CodeName}, {"parseHunk", K::CodeWord}, {"Then", K::Word}}},
      {"The src/ui folder", {{"folder", K::Word}}},
      {"x_1 and ab-cd", {{"x_1", K::CodeWord}}},
      // Code spans come first, whatever their place; an unpaired backtick opens one to the end.
      {"open `unclosed span here", {{"unclosed", K::CodeName}, {"span", K::CodeName}, {"here", K::CodeName}, {"open", K::Word}}},
      {"./src/x.rs and `./src/y.rs`", {{"/src/y.rs", K::File}, {"/src/x.rs", K::File}}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(mentions_of(text), want) << text;
}

TEST(CaseSentences, SectionsInOrderAndEvidencePaths) {
  CaseText c;
  c.need = "Needed. Really";
  c.approach = "Approach";
  c.rejected = {{"Alt one", "Why not"}};
  c.implications = "Impl";
  // The second item has an empty claim and so gives no sentence, and its path is lost with it.
  c.evidence = {{"Tests pass.", {"tests/a.rs"}}, {"", {"dropped.rs"}}, {"Also tests/a.rs works", {"tests/a.rs"}}};
  const auto got = sentences_of(c);
  std::vector<std::pair<std::string, Section>> shape;
  for (const auto& s : got) shape.emplace_back(s.text, s.section);
  // A rejected alternative gives the sentences of the alternative first and those of the reason
  // after it.
  EXPECT_EQ(shape, (std::vector<std::pair<std::string, Section>>{{"Needed.", Section::Need},
                                                                  {"Really", Section::Need},
                                                                  {"Approach", Section::Approach},
                                                                  {"Alt one", Section::Rejected},
                                                                  {"Why not", Section::Rejected},
                                                                  {"Impl", Section::Implications},
                                                                  {"Tests pass.", Section::Evidence},
                                                                  {"Also tests/a.rs works", Section::Evidence}}));
  // The claim does not name the file; its mention comes from the path of the evidence pointer.
  EXPECT_EQ(got[6].mentions, (M{{"Tests", K::Word}, {"pass", K::Word}, {"tests/a.rs", K::File}}));
  // The pointer's path comes last even when the claim names it already.
  EXPECT_EQ(got[7].mentions,
            (M{{"Also", K::Word}, {"tests/a.rs", K::File}, {"works", K::Word}, {"tests/a.rs", K::File}}));
  EXPECT_TRUE(sentences_of(CaseText{}).empty());
}

TEST(CaseSentences, ReaderTolerance) {
  namespace json = calvorine_core::json;
  const auto read = [](const std::string& text) { return json::from_text<CaseText>(text); };
  auto empty = read("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(sentences_of(*empty).empty());
  // The unknown key is ignored, and a null path reads as no path.
  auto full = read(R"({"need":"N","extra":1,"evidence":[{"claim":"C","pointer":{"kind":"file","path":null}}]})");
  ASSERT_TRUE(full) << full.error().display();
  EXPECT_EQ(full->need, "N");
  EXPECT_EQ(full->evidence.at(0).pointer.path, std::nullopt);
  // An array is read by position: need, approach, rejected. Places left out at the end keep their
  // empty defaults, inside the nested item too.
  auto arr = read(R"(["N","A",[["alt"]]])");
  ASSERT_TRUE(arr) << arr.error().display();
  EXPECT_EQ(arr->rejected.at(0).alternative, "alt");
  EXPECT_EQ(arr->rejected.at(0).why, "");
  // A missing need is allowed, but null is not a string and fails.
  EXPECT_FALSE(read(R"({"need":null})"));
  // The case has five places, so a sixth element is an error rather than being dropped.
  EXPECT_FALSE(read(R"(["N","A",[],"I",[],"surplus"])"));
  auto wrong = read("5");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().message().find("struct CaseText"), std::string::npos) << wrong.error().message();
}

// These two replace the lookup of names defined in the repo, so a test can rule that condition out
// or in.
const DefinedTest kNothingDefined = [](const std::string&) { return false; };
const DefinedTest kEverythingDefined = [](const std::string&) { return true; };

// Puts the whole text in one section, so a link found can come from no other.
CaseText need(std::string text) {
  CaseText c;
  c.need = std::move(text);
  return c;
}
// The hunk number is 0; a test that needs another sets it afterwards.
HunkInput hunk(std::string path, S lines = {}, S symbols = {}) {
  return HunkInput{std::move(path), 0, std::move(lines), std::move(symbols)};
}
// Drops the sentence and the section, so the tables compare only the mention and the way it
// matched, in order.
std::vector<std::pair<std::string, Via>> via_of(const std::vector<CaseLink>& links) {
  std::vector<std::pair<std::string, Via>> out;
  for (const auto& l : links) out.emplace_back(l.mention, l.via);
  return out;
}
using V = std::vector<std::pair<std::string, Via>>;

// One sentence gives a hunk at most one link, the best ranked. A symbol match beats a file match
// wherever it stands, but a symbol in small letters such as parse ranks below the file. A plain
// word with only its first letter capital does not match a symbol, while the four capitals of YAML
// do and the three of YML are too short.
TEST(CaseLinks, StagesAndRanks) {
  struct Case {
    const char* name;
    std::string sentence;
    HunkInput hunk;
    V want;
  };
  const std::vector<Case> cases = {
      {"symbol beats file", "`Parser` in src/parser.rs", hunk("src/parser.rs", {}, {"Parser"}), {{"Parser", Via::Symbol}}},
      {"symbol found after the file still wins", "src/parser.rs has `Parser`", hunk("src/parser.rs", {}, {"Parser"}),
       {{"Parser", Via::Symbol}}},
      {"a prose word is no symbol", "Parser changed", hunk("src/parser.rs", {}, {"Parser"}), {}},
      {"a folder names no file", "See `src/` and docs", hunk("src/x.rs"), {}},
      {"generic stem gives nothing", "In `main` we", hunk("src/main.rs"), {}},
      {"stem of the file", "In `parser` we", hunk("src/parser.rs"), {{"parser", Via::File}}},
      {"lowercase symbol ranks below a later file", "Change `parse` in parser.rs", hunk("src/parser.rs", {}, {"parse"}),
       {{"parser.rs", Via::File}}},
      {"lowercase symbol ranks below an earlier file", "See parser.rs for `parse`", hunk("src/parser.rs", {}, {"parse"}),
       {{"parser.rs", Via::File}}},
      {"lowercase symbol alone", "Change `parse` now", hunk("src/parser.rs", {}, {"parse"}), {{"parse", Via::Symbol}}},
      {"all-capital word via symbol", "The YAML loader", hunk("cfg.rs", {}, {"YAML"}), {{"YAML", Via::Symbol}}},
      {"short capital word ignored", "The YML loader", hunk("cfg.rs", {}, {"YML"}), {}},
      {"code word never via identifier", "Use parseHunk", hunk("a.rs", {"+parseHunk();"}), {}},
  };
  for (const auto& c : cases) {
    // Every name counts as defined, so an empty result comes from the other rules. parseHunk in
    // prose, for one, stands in the changed line and still gives no link.
    const auto links = links_for(sentences_of(need(c.sentence)), c.hunk, kEverythingDefined);
    EXPECT_EQ(via_of(links), c.want) << c.name;
  }
}

// Whole path parts are compared from the end, so lib/x.rs fits src/lib/x.rs but not src/glib/x.rs.
// A leading "./" and the diff prefixes a/ and b/ are dropped first: b/x.rs becomes x.rs and so
// fits other/x.rs. A name without an extension, such as docs, matches nothing.
TEST(CaseLinks, FileStage) {
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"a/src/x.rs", "src/x.rs", true},   {"./src/x.rs", "src/x.rs", true}, {"x.rs", "src/x.rs", true},
      {"lib/x.rs", "src/lib/x.rs", true}, {"lib/x.rs", "src/glib/x.rs", false},
      {"b/x.rs", "other/x.rs", true},     {"src/", "src/x.rs", false},      {"docs", "docs", false},
      {"./a/b/", "b", false},             {"src/x.rs", "src/x.rs.bak", false},
  };
  for (const auto& [mention, path, want] : cases) {
    // The mention is made by hand, so the result does not depend on how sentences are read.
    const Sentence s{"s", {{mention, K::File}}, Section::Evidence};
    const auto links = links_for({s}, hunk(path), kNothingDefined);
    EXPECT_EQ(via_of(links), (want ? V{{mention, Via::File}} : V{})) << mention << " on " << path;
  }
}

// A name in backticks links through a changed line only if the file is source code, the line holds
// the name and the repo defines it. The cases below take away the source file and then the
// definition.
TEST(CaseLinks, IdentifiersNeedSourceCodeAndTheIndex) {
  const auto defined = [](const std::string& n) { return n == "Loader" || n == "make_thing"; };
  const std::string text = "Calls `Loader` and `make_thing` and `helper`";
  const auto in_rs = links_for(sentences_of(need(text)), hunk("src/a.rs", {"+let l = Loader::new(make_thing(helper));"}), defined);
  // One sentence, one link: the first identifier offered keeps its place among equal ranks.
  EXPECT_EQ(via_of(in_rs), (V{{"Loader", Via::Identifier}}));
  const auto in_md = links_for(sentences_of(need(text)), hunk("README.md", {"+Loader make_thing"}), defined);
  EXPECT_TRUE(in_md.empty());
  // Widget stands in the changed line, but the lookup knows only Loader and make_thing.
  const auto not_defined =
      links_for(sentences_of(need("Calls `Widget`")), hunk("src/a.rs", {"+Widget()"}), defined);
  EXPECT_TRUE(not_defined.empty());
}

TEST(CaseLinks, LinksOfAHunkAreOrderedByRankThenSentence) {
  CaseText c;
  c.need = "Touches `helper_fn` here. Lives in a.rs";
  c.approach = "Renames `Thing`";
  const auto defined = [](const std::string& n) { return n == "helper_fn"; };
  // The order found in the text is helper_fn, a.rs, Thing, and ranking turns it round: symbol,
  // then file, then identifier. The removed line counts for helper_fn just as an added one would.
  const auto links = links_for(sentences_of(c), hunk("src/a.rs", {"-helper_fn()"}, {"Thing"}), defined);
  EXPECT_EQ(via_of(links), (V{{"Thing", Via::Symbol}, {"a.rs", Via::File}, {"helper_fn", Via::Identifier}}));
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0].section, Section::Approach);
  EXPECT_EQ(links[0].sentence, "Renames `Thing`");
}

// The file name decides what is a manifest, in any folder. Added, removed and unchanged lines all
// count once their first character is taken off. The name must end where the package name ends, so
// left-pad-x is not left-pad.
TEST(CaseLinks, PackageManifests) {
  const std::vector<std::tuple<const char*, HunkInput, bool>> cases = {
      {"added json dependency", hunk("package.json", {"+    \"left-pad\": \"^1.3.0\","}), true},
      {"removed json dependency", hunk("web/package.json", {"-    \"left-pad\": \"^1.3.0\","}), true},
      {"not a manifest", hunk("deps.json", {"+    \"left-pad\": \"^1.3.0\","}), false},
      {"toml with equals", hunk("Cargo.toml", {"+left-pad=\"1\""}), true},
      {"go.mod with space", hunk("go.mod", {" left-pad v1.0.0"}), true},
      {"longer name only", hunk("package.json", {"+  \"left-pad-x\": \"1\""}), false},
      {"wide first character reads as empty", hunk("package.json", {"\u00e9left-pad 1"}), false},
  };
  for (const auto& [name, h, want] : cases) EXPECT_EQ(adds_package(h, "left-pad"), want) << name;
  // No name is defined here, so the link comes from the manifest alone, yet it is reported as
  // Identifier.
  const auto links = links_for(sentences_of(need("Adds `left-pad`")), hunk("package.json", {"+  \"left-pad\": \"1\""}),
                               kNothingDefined);
  EXPECT_EQ(via_of(links), (V{{"left-pad", Via::Identifier}}));
}

class CaseLinkRepo : public calvorine_test::GitFixture {
 protected:
  void SetUp() override {
    GitFixture::SetUp();
    // The defined names are kept outside the fixture object, so they are cleared before and after
    // each test; otherwise the counts of loader calls would depend on the tests run earlier.
    clear_defined_for_tests();
    repo_ = plain_repo("proj");
  }
  void TearDown() override {
    clear_defined_for_tests();
    GitFixture::TearDown();
  }
  // The counter is held by reference and must outlive the returned loader; the failure text is
  // copied. Without that text each call succeeds with a set holding just Loader.
  DefinedLoader counting(std::atomic<int>& calls, std::optional<std::string> fail = std::nullopt) {
    return [&calls, fail](const std::string&, const std::string&)
               -> std::expected<std::shared_ptr<const NameSet>, std::string> {
      ++calls;
      if (fail) return std::unexpected(*fail);
      return std::make_shared<const NameSet>(NameSet{"Loader"});
    };
  }
  std::filesystem::path repo_;
};

TEST_F(CaseLinkRepo, AnswersOneEntryPerHunkInOrder) {
  std::atomic<int> calls{0};
  SliceCase a{"T-1", need("Edits x.rs"), {hunk("src/x.rs"), hunk("src/y.rs")}};
  SliceCase b{std::nullopt, need("Uses `Loader`"), {hunk("src/x.rs", {"+Loader"}), hunk("z.rs")}};
  // A number other than 0 shows that the answer carries the given hunk number and not the position
  // in the list.
  b.hunks[1].hunk = 4;
  const auto got = link_changes(repo_.string(), "HEAD", {a, b}, counting(calls));
  ASSERT_TRUE(got) << got.error().display();
  // Two cases with two hunks each give four entries; a hunk without links keeps its place with an
  // empty list.
  ASSERT_EQ(got->size(), 4u);
  EXPECT_EQ((*got)[0].slice, "T-1");
  EXPECT_EQ(via_of((*got)[0].links), (V{{"x.rs", Via::File}}));
  EXPECT_TRUE((*got)[1].links.empty());
  EXPECT_EQ((*got)[2].slice, std::nullopt);
  EXPECT_EQ(via_of((*got)[2].links), (V{{"Loader", Via::Identifier}}));
  EXPECT_EQ((*got)[3].hunk, 4u);
  std::string out;
  write_json(out, (*got)[1]);
  EXPECT_EQ(out, "{\"path\":\"src/y.rs\",\"hunk\":0,\"slice\":\"T-1\",\"links\":[]}");
}

TEST_F(CaseLinkRepo, RevisionAndIndexFailures) {
  std::atomic<int> calls{0};
  const auto empty = link_changes(repo_.string(), "HEAD", {}, counting(calls));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(calls, 1);  // the names are read even with nothing to link
  // Each of these fails for its own reason: no such name, the shape of a git option, and an object
  // that exists but is a tree and not a commit.
  for (const std::string rev : {"nosuch", "--output=/tmp/x", "HEAD^{tree}"}) {
    const auto bad = link_changes(repo_.string(), rev, {}, counting(calls));
    ASSERT_FALSE(bad) << rev;
    EXPECT_EQ(bad.error().display(), "`" + rev + "` names no commit in this repo");
  }
  // The first call has cached the names for HEAD, so without this the failing loader would not be
  // asked.
  clear_defined_for_tests();
  std::atomic<int> failing{0};
  const auto index_down = link_changes(repo_.string(), "HEAD", {}, counting(failing, "no index here"));
  ASSERT_FALSE(index_down);
  EXPECT_EQ(index_down.error().display(), "repo index: no index here");
  // A failure is not cached: the next request asks again.
  (void)link_changes(repo_.string(), "HEAD", {}, counting(failing, "no index here"));
  // Two requests and two loads show that the error was not kept.
  EXPECT_EQ(failing, 2);
}

// The commit names here are made up: defined_at uses them as keys and does not look them up in the
// repo.
TEST_F(CaseLinkRepo, DefinedNamesKeepTheLastThreeCommits) {
  std::atomic<int> calls{0};
  const auto load = counting(calls);
  for (const char* c : {"c1", "c2", "c3"}) ASSERT_TRUE(defined_at(repo_.string(), c, load));
  EXPECT_EQ(calls, 3);
  // Keeps a share in the set of c1, to be read after the cache has let it go.
  const auto held = defined_at(repo_.string(), "c1", load);
  EXPECT_EQ(calls, 3);  // c1 still cached
  // The fourth commit exceeds the limit of three, and the one stored first has to leave.
  ASSERT_TRUE(defined_at(repo_.string(), "c4", load));
  EXPECT_EQ(calls, 4);
  // c1 was not moved to the front when found again, so c4 pushed it out; its set stays usable.
  ASSERT_TRUE(defined_at(repo_.string(), "c1", load));
  // Loading c1 again pushes out c2, which leaves c3, c4 and c1; the request for c4 at the end is
  // therefore answered without a load.
  EXPECT_EQ(calls, 5);
  ASSERT_TRUE(held);
  EXPECT_TRUE((*held)->contains("Loader"));
  ASSERT_TRUE(defined_at(repo_.string(), "c4", load));
  EXPECT_EQ(calls, 5);
}

}  // namespace
}  // namespace calvorine_machine::case_links
