// The attachment files' store: where a file lives, ids and names that must not reach a path, the
// answers for missing and odd paths, a write that replaces whole, and the size and digest check
// of bytes against their record.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ledger_fixture.h"
#include "store/blobs.h"
#include "util/sha256.h"

namespace calvorine_core::store::blobs {
namespace {

// Ids of another form are refused, as the "not-a-uuid" row further down shows, so the tests that
// expect success need a full UUID here.
constexpr const char* kTask = "0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5b";

class BlobStoreTest : public TempDataDir {
 protected:
  // Each call makes a new store, so bytes that one call writes and another reads back were not
  // merely held in the same object.
  FsBlobs store() const { return FsBlobs(root_); }
};

TEST_F(BlobStoreTest, AWriteMakesTheTasksFolderAndReadsBackTheSameBytes) {
  // The length is given because the text holds a zero byte: without it the string would end after
  // "a". The nine bytes also hold 0xff and 0x80, which are not valid UTF-8.
  const std::string bytes("a\0b\xff\x80 end", 9);
  ASSERT_TRUE(store().write(kProject, kTask, "shot.png", bytes).has_value());
  const auto file = root_ / "projects" / kProject / "attachments" / kTask / "shot.png";
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
  EXPECT_EQ(store().read(kProject, kTask, "shot.png").value_or(""), bytes);
  auto meta = store().metadata(kProject, kTask, "shot.png");
  // Two layers: the outer one says whether the question could be answered, the inner one whether a
  // file is there. Both must hold before (*meta)-> may be used.
  ASSERT_TRUE(meta.has_value() && meta->has_value());
  EXPECT_EQ((*meta)->size, bytes.size());
  EXPECT_TRUE((*meta)->modified.has_value());

  // A second write replaces the file whole and leaves nothing beside it.
  ASSERT_TRUE(store().write(kProject, kTask, "shot.png", "new").has_value());
  EXPECT_EQ(store().read(kProject, kTask, "shot.png").value_or(""), "new");
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(file.parent_path())) {
    (void)e;
    ++entries;
  }
  // A temporary file left by either write would be counted here too, since the iterator also lists
  // names that begin with a dot.
  EXPECT_EQ(entries, 1);
}

TEST_F(BlobStoreTest, MissingFilesAndFoldersAnswerAsTheyShould) {
  auto missing = store().read(kProject, kTask, "gone.txt");
  ASSERT_FALSE(missing.has_value());
  // rfind with start 0 can match only at the front, so this is a test of the prefix.
  EXPECT_EQ(missing.error().display().rfind("io error: ", 0), 0u) << missing.error().display();
  // Removing what is not there succeeds, so a removal can be repeated. Metadata likewise answers
  // "no file" without an error; only read treats absence as a failure.
  EXPECT_TRUE(store().remove(kProject, kTask, "gone.txt").has_value());
  EXPECT_EQ(store().metadata(kProject, kTask, "gone.txt").value(), std::nullopt);
  // A folder where the file would be is no file.
  std::filesystem::create_directories(root_ / "projects" / kProject / "attachments" / kTask / "dir");
  EXPECT_EQ(store().metadata(kProject, kTask, "dir").value(), std::nullopt);
  EXPECT_FALSE(store().read(kProject, kTask, "dir").has_value());

  ASSERT_TRUE(store().write(kProject, kTask, "x.txt", "x").has_value());
  EXPECT_TRUE(store().remove(kProject, kTask, "x.txt").has_value());
  EXPECT_EQ(store().metadata(kProject, kTask, "x.txt").value(), std::nullopt);
}

TEST_F(BlobStoreTest, IdsAndNamesThatCouldLeaveTheTasksFolderAreRefusedBeforeAnyPath) {
  struct Case {
    const char* project;
    const char* task;
    const char* name;
  };
  // Each row spoils one of the three parts and keeps the other two valid, so a refusal can come
  // only from that part.
  const Case cases[] = {
      {kProject, kTask, "../escape.txt"},
      {kProject, kTask, "a/b.txt"},
      {kProject, kTask, "a\\b.txt"},
      {kProject, kTask, ".."},
      {kProject, kTask, ""},
      {kProject, kTask, ".hidden"},  // the form a write's own temporary file takes
      {kProject, "../../x", "f.txt"},
      {kProject, "not-a-uuid", "f.txt"},
      {"..", kTask, "f.txt"},
      {"a/b", kTask, "f.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.project) + " " + c.task + " " + c.name);
    EXPECT_FALSE(store().write(c.project, c.task, c.name, "x").has_value());
    EXPECT_FALSE(store().read(c.project, c.task, c.name).has_value());
    // For a file that is merely missing, metadata and remove succeed. Their failure here therefore
    // shows a refusal, which the failing read alone could not tell from absence.
    EXPECT_FALSE(store().metadata(c.project, c.task, c.name).has_value());
    EXPECT_FALSE(store().remove(c.project, c.task, c.name).has_value());
  }
  std::error_code ec;
  // A write makes the folders it needs, so a missing "projects" folder shows that the refused
  // writes stopped before touching the disk.
  EXPECT_FALSE(std::filesystem::exists(root_ / "projects", ec));
}

TEST_F(BlobStoreTest, ALinkPlantedInTheTasksFolderIsNotFollowed) {
  // This write also makes the task's folder, which must exist before a link can be put into it.
  ASSERT_TRUE(store().write(kProject, kTask, "real.txt", "real").has_value());
  const auto outside = root_ / "outside.txt";
  std::ofstream(outside) << "secret";
  const auto dir = root_ / "projects" / kProject / "attachments" / kTask;
  std::filesystem::create_symlink(outside, dir / "link.txt");
  EXPECT_FALSE(store().read(kProject, kTask, "link.txt").has_value());
  EXPECT_EQ(store().metadata(kProject, kTask, "link.txt").value(), std::nullopt);
  // Written over, the link itself is replaced; the file it named is untouched.
  ASSERT_TRUE(store().write(kProject, kTask, "link.txt", "mine").has_value());
  // Had the write gone through the link, this file would now hold "mine".
  std::ifstream in(outside);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "secret");
}

TEST(BlobDigest, BytesAreCheckedAgainstTheirRecordsSizeAndDigest) {
  // The published digest of "abc" pins the hash itself. The checks below compute their expected
  // digest with the same function, so a wrong hash would agree with itself there.
  EXPECT_EQ(util::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string good = util::sha256_hex("hello");
  EXPECT_TRUE(verify("a.txt", "hello", 5, good).has_value());
  // A record without a digest is checked by size alone.
  EXPECT_TRUE(verify("a.txt", "hello", 5, std::nullopt).has_value());
  // Both size and digest are wrong here; the message shows that the size is compared first.
  auto cut = verify("a.txt", "hel", 5, good);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().display(), "attachment a.txt is 3 bytes, its record says 5");
  // The length is still 5, so only the digest can notice the change.
  auto changed = verify("a.txt", "hellO", 5, good);
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().display(), "attachment a.txt does not match its digest");
}

}  // namespace
}  // namespace calvorine_core::store::blobs
