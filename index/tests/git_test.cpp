/*
 * Checks the layer that reads a repository by running git: listing a revision's files, finding the
 * common directory and fetching blobs by id. Most tests build a scratch repository, commit it,
 * list HEAD and compare paths in listing order, and the blob tests pass ids from that listing to a
 * reader. One reader serves many requests in turn, so an unusual answer must leave it ready for
 * the next. Record parsing and the fixture filter are tested on made-up input without a
 * repository.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <unordered_map>

#include "git_reads/git.h"
#include "support.h"

namespace calvorine_index {
namespace {

using git::Entry;
using testing::ScratchRepo;

// Keeps the order of the entries, so comparisons check the sorting of a listing as well as its
// contents.
std::vector<std::string> paths(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.path);
  return out;
}

TEST(GitListing, SubmodulesAndSymlinksAreNotListedAndOddPathsAreVerbatim) {
  ScratchRepo sub;
  sub.write("inner.rs", "fn inner() {}\n");
  sub.commit();
  ScratchRepo repo;
  repo.write("a.rs", "fn a() {}\n");
  repo.write("with space\tand tab\nand line.rs", "fn odd() {}\n");
  repo.write("bad\xff" "name.rs", "fn bad() {}\n");
  std::filesystem::create_symlink("a.rs", std::filesystem::path(repo.path()) / "link.rs");
  // Git refuses to clone a submodule from a local path by default; the setting lifts that for this
  // one command.
  repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.path(), "vendored"});
  repo.commit();
  auto listed = git::ls_tree(repo.path(), "HEAD");
  ASSERT_TRUE(listed) << listed.error().display();
  // The byte 0xff is not valid UTF-8 and comes back as U+FFFD, the bytes EF BF BD. Tabs and
  // newlines inside a name survive unquoted. The .gitmodules file is an ordinary blob and is
  // listed, unlike the submodule it describes.
  EXPECT_EQ(paths(*listed), (std::vector<std::string>{".gitmodules", "a.rs", "bad\xEF\xBF\xBDname.rs",
                                                      "with space\tand tab\nand line.rs"}));
  for (const auto& e : *listed) {
    if (e.path == "a.rs") {
      EXPECT_EQ(e.size, 10u);
    }
  }
  // The non-UTF-8 path's blob is still readable by its id.
  auto reader = git::BlobReader::start(repo.path());
  ASSERT_TRUE(reader);
  // Index 2 is the file with the invalid byte. Its listed path no longer equals the name on disk,
  // so the id is the way to its contents.
  auto bytes = reader->read((*listed)[2].blob);
  ASSERT_TRUE(bytes && bytes->bytes);
  EXPECT_EQ(*bytes->bytes, "fn bad() {}\n");
}

TEST(GitListing, PackFixtureFoldersAreLeftOut) {
  auto e = [](std::string p) { return Entry{std::move(p), "0", 0}; };
  // A folder named exactly "fixture" is dropped when an analyzer.yaml sits beside it. Only
  // packs/web/fixture/a.rs qualifies: "fixtures" and "webfixture" are other names, and
  // myanalyzer.yaml does not make tools a pack.
  std::vector<Entry> entries = {e("packs/web/analyzer.yaml"), e("packs/web/fixture/a.rs"), e("packs/web/fixtures/a.rs"),
                                e("packs/webfixture/a.rs"),   e("tools/myanalyzer.yaml"),  e("tools/fixture/b.rs"),
                                e("fixture/top.rs")};
  EXPECT_EQ(paths(git::without_pack_fixtures(entries)),
            (std::vector<std::string>{"packs/web/analyzer.yaml", "packs/web/fixtures/a.rs", "packs/webfixture/a.rs",
                                      "tools/myanalyzer.yaml", "tools/fixture/b.rs", "fixture/top.rs"}));
  // With an analyzer.yaml at the root, the root itself is a pack and its fixture folder goes too.
  entries.push_back(e("analyzer.yaml"));
  auto top = paths(git::without_pack_fixtures(entries));
  EXPECT_EQ(std::count(top.begin(), top.end(), "fixture/top.rs"), 0);
}

TEST(GitListing, MalformedRecordsAreSkippedAndOddSizesAreZero) {
  // The terminators are added as single characters because a NUL inside a literal would cut the
  // string short. The submodule (160000) and the symlink (120000) are dropped by mode, "x1"
  // becomes size 0, and "+5" reads as 5.
  std::string out = std::string("100644 blob abc 12\ta.rs") + '\0' + "garbage" + '\0' + "100644 blob def x1\tb.rs" + '\0' +
                    "160000 commit 123 -\tsub" + '\0' + "120000 blob 456 3\tlink" + '\0' + "100644 blob 789 +5\tc.rs" + '\0';
  auto entries = git::parse_ls_tree(out);
  EXPECT_EQ(entries, (std::vector<Entry>{{"a.rs", "abc", 12}, {"b.rs", "def", 0}, {"c.rs", "789", 5}}));
}

TEST(GitListing, FailuresNameTheCommandAndGitsMessage) {
  // Without a commit HEAD resolves to nothing, which makes git fail with a message of its own.
  ScratchRepo empty;
  auto listed = git::ls_tree(empty.path(), "HEAD");
  ASSERT_FALSE(listed);
  ASSERT_NE(listed.error().failed(), nullptr);
  EXPECT_EQ(listed.error().failed()->args, "ls-tree -r -z --long --full-tree --end-of-options HEAD");
  EXPECT_TRUE(listed.error().display().starts_with("git ls-tree -r -z --long --full-tree --end-of-options HEAD: "));
  EXPECT_FALSE(listed.error().failed()->stderr_text.empty());
  // A revision that looks like an option is taken as a revision, not obeyed.
  auto option = git::ls_tree(empty.path(), "--output=/tmp/ix-should-not-exist");
  EXPECT_FALSE(option);
  EXPECT_FALSE(std::filesystem::exists("/tmp/ix-should-not-exist"));
  // An unsuccessful command with nothing on standard error still names its arguments.
  auto quiet = git::run(empty.path(), {"rev-parse", "--verify", "--quiet", "nope"});
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error().display(), "git rev-parse --verify --quiet nope: ");
}

TEST(GitCommonDir, RelativeAnswersAreJoinedToTheRepositoryPath) {
  ScratchRepo repo;
  repo.write("x.rs", "");
  repo.commit();
  auto dir = git::common_dir(repo.path());
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, repo.path() + "/.git");
  // A worktree shares the main repository's common directory.
  std::string wt = repo.path() + "/../" + std::filesystem::path(repo.path()).filename().string() + "-wt";
  repo.git({"worktree", "add", "-q", wt});
  auto from_wt = git::common_dir(wt);
  ASSERT_TRUE(from_wt);
  // The two paths may be spelled differently, for instance through "..", so both are resolved
  // before comparing.
  EXPECT_EQ(std::filesystem::canonical(*from_wt), std::filesystem::canonical(repo.path() + "/.git"));
  std::filesystem::remove_all(wt);
}

TEST(BlobReader, AnswersInTurnWhateverTheRequestsAre) {
  ScratchRepo repo;
  repo.write("empty.rs", "");
  repo.write("dir/full.rs", "fn x() {}\n");
  repo.commit();
  auto listed = git::ls_tree(repo.path(), "HEAD");
  ASSERT_TRUE(listed);
  std::string tree = repo.git({"rev-parse", "HEAD^{tree}"});
  // Drops the newline git prints after the id; with it, the request would not be a valid id.
  tree.pop_back();
  auto reader = git::BlobReader::start(repo.path());
  ASSERT_TRUE(reader);
  struct Case {
    std::string id;
    std::optional<std::string> want;
  };
  // dir/full.rs sorts before empty.rs, so index 0 is the full file. An empty blob answers with an
  // empty string, distinct from the nullopt of a refused request. Asking for the first blob again
  // at the end shows that the refusals left no stray output behind.
  const std::vector<Case> cases = {
      {(*listed)[0].blob, "fn x() {}\n"},
      {std::string(40, 'f'), std::nullopt},  // git lacks it
      {(*listed)[1].blob, ""},
      {tree, std::nullopt},                  // not a blob
      {"HEAD\nHEAD", std::nullopt},          // not an id: never sent
      {(*listed)[0].blob, "fn x() {}\n"},
  };
  for (const auto& c : cases) {
    auto got = reader->read(c.id);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(got->bytes, c.want) << c.id;
    EXPECT_EQ(got->too_large, std::nullopt) << c.id;
  }
}

// Writes `size` bytes of text lines to a file a block at a time, so that the test holds none of it.
void write_lines(const std::filesystem::path& p, std::uint64_t size) {
  std::string block;
  for (int i = 0; i < 512; ++i) block += "a line of a large generated file, number " + std::to_string(i) + "\n";
  std::ofstream out(p, std::ios::binary);
  // The last write is cut to what is left, so the size is exact. A block is 22,930 bytes;
  // 300,000,000 bytes take 13,083 whole blocks and then 6,810 bytes.
  for (std::uint64_t left = size; left > 0;) {
    const std::uint64_t n = std::min<std::uint64_t>(left, block.size());
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// A blob at the bound is read whole and byte for byte; one past it, and one of 300 MB, answer with
// their size alone while the memory grows by far less than the large one, and the reader stays in
// step for the files asked after them.
TEST(BlobReader, BlobsPastTheBoundAnswerWithTheirSizeAndAreNeverHeld) {
  ScratchRepo repo;
  const std::filesystem::path root(repo.path());
  constexpr std::uint64_t kHuge = 300'000'000;
  write_lines(root / "at.txt", git::kMaxBlobBytes);
  write_lines(root / "over.txt", git::kMaxBlobBytes + 1);
  write_lines(root / "huge.json", kHuge);
  repo.write("small.rs", "fn small() {}\n");
  // Level 1 is zlib's fastest, which keeps storing more than 300 MB bearable.
  repo.git({"-c", "core.compression=1", "add", "-A"});
  repo.commit();
  std::unordered_map<std::string, std::string> blob;
  auto listed = git::ls_tree(repo.path(), "HEAD");
  ASSERT_TRUE(listed) << listed.error().display();
  for (const auto& e : *listed) blob[e.path] = e.blob;
  const std::string at = testing::read_file(root / "at.txt");
  ASSERT_EQ(at.size(), git::kMaxBlobBytes);

  auto reader = git::BlobReader::start(repo.path());
  ASSERT_TRUE(reader);
  // Created after `at` is loaded, so reading that file does not count as growth. The copies of it
  // in the table below come later and do.
  const testing::PeakGrowth peak;
  struct Case {
    std::string path;
    std::optional<std::string> bytes;
    std::optional<std::uint64_t> too_large;
  };
  // Small and bounded files follow the oversized ones on purpose: bytes left unread from huge.json
  // would turn up in the next answer.
  const std::vector<Case> cases = {
      {"small.rs", "fn small() {}\n", std::nullopt},
      {"huge.json", std::nullopt, kHuge},
      {"small.rs", "fn small() {}\n", std::nullopt},
      {"over.txt", std::nullopt, git::kMaxBlobBytes + 1},
      {"at.txt", at, std::nullopt},
      {"huge.json", std::nullopt, kHuge},
      {"at.txt", at, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = reader->read(blob.at(c.path));
    ASSERT_TRUE(got) << c.path << ": " << got.error().display();
    EXPECT_EQ(got->too_large, c.too_large) << c.path;
    ASSERT_EQ(got->bytes.has_value(), c.bytes.has_value()) << c.path;
    if (c.bytes) {
      // Compared as a plain condition so that a failure does not print the whole blob.
      EXPECT_TRUE(*got->bytes == *c.bytes) << c.path;
    }
  }
  // The huge file is about 286 MiB, so holding it even once would break this limit.
  EXPECT_LT(peak.mib(), 100);
}

}  // namespace
}  // namespace calvorine_index
