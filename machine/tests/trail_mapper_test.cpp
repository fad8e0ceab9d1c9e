// Placing touches on a real workspace folder: repositories and files, clipping lines to the file as
// it is now, text matching, definitions from a code index (a fake one here), and the fences against
// links out of the repository, oversized files and unbounded caches.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "agent/trail_mapper.h"

namespace calvorine_machine::agent::trail {
namespace {

namespace fs = std::filesystem;

// Definitions: every line "def NAME FIRST LAST" of a file declares one.
class FakeIndex : public SourceIndex {
 public:
  explicit FakeIndex(int* parses) : parses_(parses) {}
  std::optional<std::vector<Symbol>> extract_source(std::string_view path, std::string_view text) override {
    ++*parses_;
    if (!path.ends_with(".rs")) return std::nullopt;
    std::vector<Symbol> out;
    std::istringstream in{std::string(text)};
    std::string line;
    std::uint32_t n = 0;
    while (std::getline(in, line)) {
      ++n;
      std::istringstream words(line);
      std::string def, name;
      std::uint32_t first = 0, last = 0;
      if (words >> def >> name >> first >> last && def == "def") out.push_back(Symbol{true, name, first, last, n});
    }
    out.push_back(Symbol{false, "a_reference", 1, 1000, 1});
    return out;
  }

 private:
  int* parses_;
};

class TrailMapper : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/calvorine-map-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base_ = fs::canonical(pattern);
    root_ = base_ / "workspaces" / "task-1";
    repo_ = root_ / "api";
    fs::create_directories(repo_ / ".git");
    fs::create_directories(repo_ / "src" / "inner");
    fs::create_directories(repo_ / "lib");
  }
  void TearDown() override { fs::remove_all(base_); }
  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string lines(int n) {
    std::string out;
    for (int i = 1; i <= n; ++i) out += "line " + std::to_string(i) + "\n";
    return out;
  }
  Mapper mapper() {
    return Mapper(root_, [this](const fs::path&) { return std::make_unique<FakeIndex>(&parses_); });
  }
  Touch touch(std::string path, Lines l, Kind k = Kind::Read) { return Touch{std::move(path), {}, {}, std::move(l), k}; }

  fs::path base_, root_, repo_;
  int parses_ = 0;
};

TEST_F(TrailMapper, RepositoriesFilesAndDroppedPlaces) {
  write(repo_ / "lib" / "b.rs", "x\n");
  write(repo_ / "node_modules" / "m.js", "x\n");
  write(repo_ / "src" / "target" / "t.rs", "x\n");
  write(root_ / "norepo" / "f.rs", "x\n");
  fs::create_directories(root_ / "build" / ".git");
  write(root_ / "build" / "ok.rs", "x\n");
  Mapper m = mapper();
  auto steps = m.place({touch("lib/b.rs", Whole{}), touch("../../lib/b.rs", Whole{}), touch("b.rs", Whole{}),
                        touch((repo_ / "node_modules" / "m.js").string(), Whole{}),
                        touch((repo_ / "src" / "target" / "t.rs").string(), Whole{}),
                        touch((root_ / "norepo" / "f.rs").string(), Whole{}), touch(root_.string(), Whole{}),
                        touch(repo_.string(), Whole{}), touch((root_ / "build" / "ok.rs").string(), Whole{}),
                        touch((repo_ / "missing.rs").string(), Whole{})},
                       repo_ / "src" / "inner", 77);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0], (Step{0, 77, Kind::Read, "api", "lib/b.rs", std::nullopt, {}}));
  EXPECT_EQ(steps[1].repo, "build");
  // A relative path with no working directory lies nowhere.
  EXPECT_TRUE(m.place({touch("lib/b.rs", Whole{})}, fs::path(), 1).empty());
  // A touch that names its repository.
  Touch by_repo{"lib/b.rs", std::string("api"), std::nullopt, Whole{}, Kind::Named};
  EXPECT_EQ(m.place({by_repo}, fs::path(), 1).size(), 1u);
}

TEST_F(TrailMapper, LinesAreClippedToTheFileAsItIsNow) {
  write(repo_ / "a.txt", lines(120));
  write(repo_ / "five.txt", lines(5));
  write(repo_ / "empty.txt", "");
  write(repo_ / "bad.txt", std::string("\xff\xfe", 2));
  Mapper m = mapper();
  auto place1 = [&](Touch t) { return m.place({t}, repo_, 1); };
  EXPECT_EQ(place1(touch("a.txt", LineRange{10, 500}))[0].lines, (Range{10, 120}));
  EXPECT_EQ(place1(touch("a.txt", LineRange{130, 140}))[0].lines, (Range{130, 130}));
  EXPECT_EQ(place1(touch("bad.txt", LineRange{10, 5}))[0].lines, (Range{10, 10}));
  EXPECT_EQ(place1(touch("five.txt", Last{20}))[0].lines, (Range{1, 5}));
  EXPECT_EQ(place1(touch("five.txt", Last{2}))[0].lines, (Range{4, 5}));
  EXPECT_EQ(place1(touch("empty.txt", Last{20}))[0].lines, (Range{1, 1}));
  EXPECT_EQ(place1(touch("five.txt", Last{0}))[0].lines, std::nullopt);
  EXPECT_EQ(place1(touch("bad.txt", Last{3}))[0].lines, std::nullopt);
  EXPECT_EQ(place1(touch("five.txt", Unknown{}))[0].lines, std::nullopt);
}

// Texts are kept between calls; a file changed in place (same name, even the same size) or
// replaced by a link out of the repository is seen as it is now.
TEST_F(TrailMapper, KeptTextsFollowTheFileAsItIsNow) {
  write(repo_ / "a.txt", lines(10));
  Mapper m = mapper();
  auto last_line = [&] { return m.place({touch("a.txt", LineRange{1, 500})}, repo_, 1).at(0).lines; };
  EXPECT_EQ(last_line(), (Range{1, 10}));
  write(repo_ / "a.txt", lines(30));
  EXPECT_EQ(last_line(), (Range{1, 30}));
  // A file last written long ago is read once; changed, it is read again.
  fs::last_write_time(repo_ / "a.txt", fs::file_time_type::clock::now() - std::chrono::hours(1));
  EXPECT_EQ(last_line(), (Range{1, 30}));
  EXPECT_EQ(last_line(), (Range{1, 30}));
  write(repo_ / "a.txt", lines(40));
  EXPECT_EQ(last_line(), (Range{1, 40}));
  // Same size, other line count: "line 1\n" is seven bytes, as is "ab\ncd\ne".
  write(repo_ / "b.txt", "line 1\n");
  EXPECT_EQ(m.place({touch("b.txt", LineRange{1, 9})}, repo_, 1).at(0).lines, (Range{1, 1}));
  write(repo_ / "b.txt", "ab\ncd\ne");
  EXPECT_EQ(m.place({touch("b.txt", LineRange{1, 9})}, repo_, 1).at(0).lines, (Range{1, 3}));
  fs::create_directories(base_ / "outside");
  write(base_ / "outside" / "secret.txt", lines(10));
  fs::remove(repo_ / "a.txt");
  fs::create_symlink(base_ / "outside" / "secret.txt", repo_ / "a.txt");
  EXPECT_TRUE(m.place({touch("a.txt", LineRange{1, 500})}, repo_, 1).empty());
}

TEST_F(TrailMapper, TextsAreFoundInOrderAndMerged) {
  write(repo_ / "t.txt", "a\n  b\nc\nx\na\nd\n");
  Mapper m = mapper();
  auto steps = m.place({touch("t.txt", Texts{{"a", " b ", "c", "", "a", "zzz"}}, Kind::Edited)}, repo_, 1);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].lines, (Range{1, 3}));
  EXPECT_EQ(steps[1].lines, (Range{5, 5}));
  // A text found only above the last hit matches from the top.
  steps = m.place({touch("t.txt", Texts{{"d", "b"}})}, repo_, 1);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].lines, (Range{2, 2}));
  EXPECT_EQ(steps[1].lines, (Range{6, 6}));
  steps = m.place({touch("t.txt", Texts{{"nope"}})}, repo_, 1);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].lines, std::nullopt);
}

TEST_F(TrailMapper, DefinitionsFromTheIndexCachedUntilTheFileChanges) {
  std::string body = "def outer 30 80\n";
  for (int i = 2; i <= 100; ++i) body += i == 45 ? "def method 45 50\n" : "x\n";
  write(repo_ / "src" / "f.rs", body);
  Mapper m = mapper();
  auto read = m.place({touch("src/f.rs", LineRange{40, 60})}, repo_, 1);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].defs, (std::vector<std::string>{"outer", "method"}));
  auto named = m.place({touch("src/f.rs", LineRange{45, 45}, Kind::Named)}, repo_, 1);
  EXPECT_EQ(named[0].defs, (std::vector<std::string>{"method"}));
  EXPECT_EQ(parses_, 1);
  Touch own{"src/f.rs", std::nullopt, std::string("given"), LineRange{45, 45}, Kind::Named};
  EXPECT_EQ(m.place({own}, repo_, 1)[0].defs, (std::vector<std::string>{"given"}));
  Touch own_read = own;
  own_read.kind = Kind::Read;
  EXPECT_EQ(m.place({own_read}, repo_, 1)[0].defs, (std::vector<std::string>{"outer", "method"}));
  EXPECT_EQ(parses_, 1);
  write(repo_ / "src" / "f.rs", body + "x\n");
  m.place({touch("src/f.rs", LineRange{40, 60})}, repo_, 1);
  EXPECT_EQ(parses_, 2);
}

TEST_F(TrailMapper, AnIndexThatFailsToOpenLeavesStepsWithoutDefinitions) {
  write(repo_ / "f.rs", "def a 1 3\n");
  int opened = 0;
  Mapper m(root_, [&](const fs::path&) -> std::unique_ptr<SourceIndex> {
    ++opened;
    return nullptr;
  });
  EXPECT_TRUE(m.place({touch("f.rs", LineRange{1, 1})}, repo_, 1)[0].defs.empty());
  EXPECT_TRUE(m.place({touch("f.rs", LineRange{1, 1})}, repo_, 1)[0].defs.empty());
  EXPECT_EQ(opened, 1);
  Touch own{"f.rs", std::nullopt, std::string("a"), LineRange{1, 1}, Kind::Named};
  EXPECT_EQ(m.place({own}, repo_, 1)[0].defs, (std::vector<std::string>{"a"}));
}

TEST_F(TrailMapper, LinksOutOfTheRepositoryAreNotFollowedAndBigFilesNotRead) {
  write(base_ / "outside" / "secret.rs", "def s 1 1\n");
  fs::create_symlink(base_ / "outside" / "secret.rs", repo_ / "link.rs");
  write(repo_ / "real.rs", "def r 1 1\n");
  fs::create_symlink(repo_ / "real.rs", repo_ / "inside_link.rs");
  Mapper m = mapper();
  EXPECT_TRUE(m.place({touch("link.rs", LineRange{1, 1})}, repo_, 1).empty());
  EXPECT_EQ(m.place({touch("inside_link.rs", LineRange{1, 1})}, repo_, 1)[0].defs, (std::vector<std::string>{"r"}));
  std::string big(Mapper::kMaxFileBytes + 1, 'x');
  write(repo_ / "big.rs", "def b 1 1\n" + big);
  auto steps = m.place({touch("big.rs", LineRange{1, 9})}, repo_, 1);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].lines, (Range{1, 9}));  // not clipped: the file was not read
  EXPECT_TRUE(steps[0].defs.empty());
}

// Links are looked for in every folder below the repository, not only at the file itself; a path
// that climbs out through ".." from a named repository lies in neither.
TEST_F(TrailMapper, LinkedFoldersAndClimbsOutOfTheRepositoryAreDropped) {
  write(base_ / "outside" / "secret.rs", "def s 1 1\n");
  fs::create_symlink(base_ / "outside", repo_ / "vendor");
  write(repo_ / "lib" / "real.rs", "def r 1 1\n");
  fs::create_symlink(repo_ / "lib", repo_ / "alias");
  fs::create_directories(root_ / "web" / ".git");
  write(root_ / "web" / "w.rs", "def w 1 1\n");
  Mapper m = mapper();
  EXPECT_TRUE(m.place({touch("vendor/secret.rs", LineRange{1, 1})}, repo_, 1).empty());
  auto aliased = m.place({touch("alias/real.rs", LineRange{1, 1})}, repo_, 1);
  ASSERT_EQ(aliased.size(), 1u);
  EXPECT_EQ(aliased[0].path, "alias/real.rs");
  EXPECT_EQ(aliased[0].defs, (std::vector<std::string>{"r"}));
  Touch climbing{"../web/w.rs", std::string("api"), std::nullopt, LineRange{1, 1}, Kind::Read};
  EXPECT_TRUE(m.place({climbing}, fs::path(), 1).empty());
}

// One call may name the same file many times (a search output does): each touch gets its steps, the
// file is read and parsed once.
TEST_F(TrailMapper, RepeatedTouchesOfOneFileInOneCall) {
  write(repo_ / "lib" / "a.rs", "def one 1 2\nx\ndef two 3 4\nx\n");
  Mapper m = mapper();
  auto steps = m.place({touch("lib/a.rs", LineRange{1, 1}), touch("lib/a.rs", LineRange{3, 9}),
                        touch((repo_ / "lib" / "a.rs").string(), LineRange{2, 2})},
                       repo_, 5);
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].defs, (std::vector<std::string>{"one"}));
  EXPECT_EQ(steps[1].lines, (Range{3, 4}));
  EXPECT_EQ(steps[1].defs, (std::vector<std::string>{"two"}));
  EXPECT_EQ(steps[2].defs, (std::vector<std::string>{"one"}));
  EXPECT_EQ(parses_, 1);
}

TEST_F(TrailMapper, TheDefinitionCacheIsBounded) {
  Mapper m = mapper();
  for (std::size_t i = 0; i < Mapper::kMaxCachedFiles + 1; ++i) {
    write(repo_ / "many" / ("f" + std::to_string(i) + ".rs"), "def a 1 1\n");
    m.place({touch("many/f" + std::to_string(i) + ".rs", LineRange{1, 1})}, repo_, 1);
  }
  const int after_fill = parses_;
  // The most recent file is still cached; the first one was evicted and is parsed again.
  m.place({touch("many/f" + std::to_string(Mapper::kMaxCachedFiles) + ".rs", LineRange{1, 1})}, repo_, 1);
  EXPECT_EQ(parses_, after_fill);
  m.place({touch("many/f0.rs", LineRange{1, 1})}, repo_, 1);
  EXPECT_EQ(parses_, after_fill + 1);
}

// A file named in any of the ways a tool may spell it gives the same step, whether its name is plain
// or needs resolving, and from a workspace root reached through a link.
TEST_F(TrailMapper, EverySpellingOfAFilePlacesTheSameStep) {
  write(repo_ / "lib" / "b.rs", lines(3));
  const Step want{0, 1, Kind::Read, "api", "lib/b.rs", Range{1, 3}, {}};
  struct Case {
    std::string path;
    std::optional<std::string> repo;
    fs::path cwd;
  };
  const std::string abs = repo_.string();
  const Case cases[] = {
      {"lib/b.rs", {}, repo_},
      {"./lib/b.rs", {}, repo_},
      {"lib//b.rs", {}, repo_},
      {"lib/./b.rs", {}, repo_},
      {"src/../lib/b.rs", {}, repo_},
      {"b.rs", {}, repo_ / "lib"},
      {"b.rs", {}, repo_ / "lib" / "."},
      {"../b.rs", {}, repo_ / "lib" / "inner"},
      {abs + "/lib/b.rs", {}, fs::path()},
      {abs + "/lib/../lib/b.rs", {}, fs::path()},
      {"lib/b.rs", std::string("api"), fs::path()},
      {abs + "/lib/b.rs", std::string("web"), fs::path()},
  };
  Mapper m = mapper();
  fs::create_directory_symlink(root_, base_ / "linked-root");
  Mapper linked(base_ / "linked-root");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " from " + c.cwd.string());
    const Touch t{c.path, c.repo, std::nullopt, LineRange{1, 9}, Kind::Read};
    EXPECT_EQ(m.place({t}, c.cwd, 1), std::vector<Step>{want});
  }
  const Touch via_link{(base_ / "linked-root" / "api" / "lib" / "b.rs").string(), {}, {}, LineRange{1, 9}, Kind::Read};
  EXPECT_EQ(linked.place({via_link}, fs::path(), 1), std::vector<Step>{want});
  EXPECT_EQ(linked.place({touch("lib/b.rs", LineRange{1, 9})}, base_ / "linked-root" / "api", 1), std::vector<Step>{want});
}

// Folders are looked at once per call: every file under a linked folder, a missing folder or a file
// used as a folder is judged the same as the first one.
TEST_F(TrailMapper, FilesUnderOneFolderInOneCallAreJudgedAlike) {
  write(base_ / "outside" / "s1.rs", "x\n");
  write(base_ / "outside" / "s2.rs", "x\n");
  fs::create_symlink(base_ / "outside", repo_ / "vendor");
  write(repo_ / "lib" / "a.rs", "x\n");
  write(repo_ / "lib" / "c.rs", "x\ny\n");
  fs::create_symlink(repo_ / "lib", repo_ / "alias");
  Mapper m = mapper();
  auto steps = m.place({touch("vendor/s1.rs", Whole{}), touch("vendor/s2.rs", Whole{}), touch("nope/a.rs", Whole{}),
                        touch("nope/b.rs", Whole{}), touch("lib/a.rs/x", Whole{}), touch("lib/a.rs", LineRange{1, 9}),
                        touch("alias/a.rs", LineRange{1, 9}), touch("alias/c.rs", LineRange{1, 9}),
                        touch("lib/c.rs", LineRange{1, 9})},
                       repo_, 1);
  const std::vector<Step> want = {{0, 1, Kind::Read, "api", "lib/a.rs", Range{1, 1}, {}},
                                  {0, 1, Kind::Read, "api", "alias/a.rs", Range{1, 1}, {}},
                                  {0, 1, Kind::Read, "api", "alias/c.rs", Range{1, 2}, {}},
                                  {0, 1, Kind::Read, "api", "lib/c.rs", Range{1, 2}, {}}};
  EXPECT_EQ(steps, want);
}

// What makes a workspace folder a repository is judged alike whether the file's path is plain or
// needs resolving: its own ".git" folder or file (a worktree's), through a link to a folder
// elsewhere, but not a folder without one, a plain file or a dangling link.
TEST_F(TrailMapper, WorkspaceFoldersAreRepositoriesByTheirOwnGitEntry) {
  fs::create_directories(base_ / "elsewhere" / ".git");
  write(base_ / "elsewhere" / "f.rs", "x\n");
  fs::create_directory_symlink(base_ / "elsewhere", root_ / "linked");
  write(root_ / "worktree" / ".git", "gitdir: /somewhere\n");
  write(root_ / "worktree" / "f.rs", "x\n");
  write(root_ / "plain" / "f.rs", "x\n");
  write(root_ / "file", "x\n");
  fs::create_directory_symlink(base_ / "gone", root_ / "dangling");
  write(repo_ / "f.rs", "x\n");
  struct Case {
    std::string folder;
    bool placed;
  };
  const Case cases[] = {{"api", true},    {"linked", true}, {"worktree", true},
                        {"plain", false}, {"file", false},  {"dangling", false}};
  Mapper m = mapper();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::vector<Step> want =
        c.placed ? std::vector<Step>{{0, 1, Kind::Read, c.folder, "f.rs", Range{1, 1}, {}}} : std::vector<Step>{};
    const std::string folder = (root_ / c.folder).string();
    for (const std::string& spelling : {folder + "/f.rs", folder + "/./f.rs"})
      EXPECT_EQ(m.place({touch(spelling, LineRange{1, 9})}, fs::path(), 1), want) << spelling;
  }
}

TEST(TrailNames, NamesInARange) {
  std::vector<DefEntry> entries = {{"outer", 30, 80, 30}, {"m", 45, 50, 46}, {"m", 60, 70, 60}, {"late", 90, 95, 90}};
  EXPECT_EQ(names_in(entries, {40, 65}, false), (std::vector<std::string>{"outer", "m"}));
  EXPECT_EQ(names_in(entries, {46, 46}, true), (std::vector<std::string>{"m"}));
  EXPECT_EQ(names_in(entries, {30, 99}, true), (std::vector<std::string>{"outer"}));
  EXPECT_TRUE(names_in(entries, {81, 89}, false).empty());
}

}  // namespace
}  // namespace calvorine_machine::agent::trail
