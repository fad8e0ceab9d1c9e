// The editor's file access on real folders: the tree git lists, reads by content and by the limits,
// and saves guarded by the content hash.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "editor/files.h"
#include "editor/git.h"
#include "git_fixture.h"
#include "json/codec.h"

namespace {

namespace fs = std::filesystem;
namespace ed = calvorine_machine::editor;
namespace files = calvorine_machine::editor::files;
using files::ReadOutcome;
using files::WriteOutcome;

class EditorFilesTest : public calvorine_test::GitFixture {
 protected:
  ed::Root root_of(const fs::path& dir) { return ed::Root{dir.filename().string(), dir.string(), dir.string(), "main"}; }
  static void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
};

constexpr const char* kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(EditorClassify, ContentDecides) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  auto image = files::classify(png);
  ASSERT_TRUE(std::holds_alternative<ReadOutcome::Image>(image.v));
  const auto& img = std::get<ReadOutcome::Image>(image.v);
  EXPECT_EQ(img.mime, "image/png");
  EXPECT_EQ(img.size, 12u);
  EXPECT_EQ(img.data, "iVBORw0KGgpyZXN0");
  EXPECT_EQ(img.data.size(), 4 * ((png.size() + 2) / 3));
  struct Case {
    std::string bytes;
    const char* mime;
  };
  const Case images[] = {
      {"\xFF\xD8\xFFxx", "image/jpeg"},
      {"GIF87a", "image/gif"},
      {"GIF89a....", "image/gif"},
      {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp"},
      {std::string("\0\0\0\x1c" "ftypavif", 12), "image/avif"},
      {std::string("BM\x10\0\0\0\0\0\0\0\x36\0\0\0", 14), "image/bmp"},
      {std::string("\0\0\1\0\1\0", 6), "image/x-icon"},
  };
  for (const auto& c : images) {
    auto r = files::classify(c.bytes);
    ASSERT_TRUE(std::holds_alternative<ReadOutcome::Image>(r.v)) << c.mime;
    EXPECT_EQ(std::get<ReadOutcome::Image>(r.v).mime, c.mime);
  }
  // An icon header with a zero count is no icon; a bare "GIF8" is too short.
  EXPECT_TRUE(std::holds_alternative<ReadOutcome::Binary>(files::classify(std::string("\0\0\1\0\0\0", 6)).v));
  EXPECT_TRUE(std::holds_alternative<ReadOutcome::Text>(files::classify("GIF8").v));

  // A NUL inside the first 8,000 bytes makes a file binary; one beyond them does not.
  std::string early(8000, 'a');
  early[7999] = '\0';
  EXPECT_TRUE(std::holds_alternative<ReadOutcome::Binary>(files::classify(early).v));
  std::string late(8001, 'a');
  late[8000] = '\0';
  EXPECT_TRUE(std::holds_alternative<ReadOutcome::Text>(files::classify(late).v));
  EXPECT_TRUE(std::holds_alternative<ReadOutcome::NotUtf8>(files::classify("caf\xE9").v));
  auto empty = files::classify("");
  ASSERT_TRUE(std::holds_alternative<ReadOutcome::Text>(empty.v));
  EXPECT_EQ(std::get<ReadOutcome::Text>(empty.v).hash, kEmptySha);
  // The byte-order mark and line endings stay.
  auto bom = files::classify("\xEF\xBB\xBFline\r\n");
  EXPECT_EQ(std::get<ReadOutcome::Text>(bom.v).content, "\xEF\xBB\xBFline\r\n");
}

TEST(EditorClassify, ImageByName) {
  for (const char* yes : {"a.png", "photo.JPG", "x/y.jpeg", ".png", "a.b.ICO", "i.avif", "i.webp", "i.bmp", "i.gif"}) {
    EXPECT_TRUE(files::looks_like_image(yes)) << yes;
  }
  for (const char* no : {"png", "a.", "a.pngx", "dir.png/file", "notes.txt", ""}) {
    EXPECT_FALSE(files::looks_like_image(no)) << no;
  }
}

TEST(EditorClassify, JsonShapes) {
  std::string out;
  using calvorine_core::json::write_json;
  write_json(out, files::classify("hi"));
  EXPECT_EQ(out, std::string(R"({"kind":"text","content":"hi","hash":")") + files::content_hash("hi") + R"(","size":2})");
  out.clear();
  write_json(out, WriteOutcome{WriteOutcome::Conflict{std::nullopt}});
  EXPECT_EQ(out, R"({"kind":"conflict","current":null})");
}

TEST_F(EditorFilesTest, TreeListsTrackedAndUntrackedOnce) {
  const fs::path repo = plain_repo("app");
  write(repo / "src" / "b.rs", "b");
  write(repo / ".gitignore", "ignored.log\n");
  write(repo / "ignored.log", "x");
  write(repo / "gone.txt", "g");
  must(repo, {"add", "gone.txt", ".gitignore"});
  fs::remove(repo / "gone.txt");
  // An untracked nested repository is one entry; a link to a folder is a link.
  fs::create_directories(repo / "nested");
  must(repo / "nested", {"init", "--quiet"});
  write(repo / "nested" / "f", "f");
  fs::create_directory_symlink(repo / "src", repo / "link");
  auto tree = files::list_tree(root_of(repo));
  ASSERT_TRUE(tree) << tree.error().display();
  const std::vector<files::TreeEntry> want = {
      {".gitignore", files::EntryKind::File}, {"README.md", files::EntryKind::File},
      {"link", files::EntryKind::Symlink},    {"nested", files::EntryKind::Repo},
      {"src/b.rs", files::EntryKind::File},
  };
  EXPECT_EQ(*tree, want);

  // A name that is not UTF-8 cannot be named back to the disk by the page: it is left out, and
  // its decoded name reads as missing.
  write(repo / "caf\xE9.txt", "bytes");
  auto again = files::list_tree(root_of(repo));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, want);
  EXPECT_EQ(*files::read_file(root_of(repo), "caf\uFFFD.txt"), ReadOutcome{ReadOutcome::Missing{}});

  fs::create_directories(root_ / "loose");
  auto outside = files::list_tree(root_of(root_ / "loose"));
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().display().starts_with("git ls-files -z --cached --others --exclude-standard failed: "))
      << outside.error().display();
}

TEST_F(EditorFilesTest, ReadsByLimitKindAndPlace) {
  const fs::path dir = root_ / "root";
  fs::create_directories(dir / "folder");
  const auto root = root_of(dir);
  write(dir / "exact.txt", std::string(files::kTextLimit, 'a'));
  auto exact = files::read_file(root, "exact.txt");
  ASSERT_TRUE(exact);
  EXPECT_EQ(std::get<ReadOutcome::Text>(exact->v).size, files::kTextLimit);
  write(dir / "over.txt", std::string(files::kTextLimit + 1, 'a'));
  EXPECT_EQ(*files::read_file(root, "over.txt"), (ReadOutcome{ReadOutcome::TooLarge{files::kTextLimit + 1, files::kTextLimit}}));
  // Past the text limit but inside the image limit, and answered by its content.
  write(dir / "photo.JPG", std::string("\xFF\xD8\xFF") + std::string(6 * 1024 * 1024, 'j'));
  auto photo = files::read_file(root, "photo.JPG");
  ASSERT_TRUE(photo);
  EXPECT_EQ(std::get<ReadOutcome::Image>(photo->v).mime, "image/jpeg");
  write(dir / "blob.bin", std::string("ab\0cd", 5));
  EXPECT_TRUE(std::holds_alternative<ReadOutcome::Binary>(files::read_file(root, "blob.bin")->v));

  EXPECT_EQ(*files::read_file(root, "nothing.txt"), ReadOutcome{ReadOutcome::Missing{}});
  EXPECT_EQ(*files::read_file(root, "folder"), ReadOutcome{ReadOutcome::NotAFile{}});
  fs::create_symlink(dir / "no-target", dir / "dangling");
  EXPECT_EQ(*files::read_file(root, "dangling"), ReadOutcome{ReadOutcome::Missing{}});
  write(root_ / "secret.txt", "s");
  fs::create_symlink(root_ / "secret.txt", dir / "leak");
  auto leak = files::read_file(root, "leak");
  ASSERT_FALSE(leak);
  EXPECT_EQ(leak.error().display(), (dir / "leak").string() + " leads outside " + dir.string());
  auto up = files::read_file(root, "../secret.txt");
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error().display(), "\"../secret.txt\" must be a plain path inside the root");
}

TEST_F(EditorFilesTest, TwoGigabyteSparseFileIsRefusedUnread) {
  const fs::path dir = root_ / "root";
  fs::create_directories(dir);
  const int fd = ::open((dir / "huge.log").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  const off_t size = 2LL * 1024 * 1024 * 1024;
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
  // The answer comes from the reported size: reading it whole would hold 2 GB in memory.
  auto r = files::read_file(root_of(dir), "huge.log");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, (ReadOutcome{ReadOutcome::TooLarge{static_cast<std::uint64_t>(size), files::kTextLimit}}));
}

TEST_F(EditorFilesTest, SaveIsGuardedByTheHashAndLosesNothing) {
  const fs::path dir = root_ / "root";
  fs::create_directories(dir);
  const auto root = root_of(dir);
  // A new file in folders that do not exist yet.
  auto made = files::write_file(root, "a/b/c.txt", "one", std::nullopt);
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_EQ(*made, (WriteOutcome{WriteOutcome::Written{files::content_hash("one")}}));
  EXPECT_EQ(read_file(dir / "a/b/c.txt"), "one");

  // The editor read "one"; an agent writes "agent" underneath; the editor's save is refused.
  const std::string seen = std::get<ReadOutcome::Text>(files::read_file(root, "a/b/c.txt")->v).hash;
  write(dir / "a/b/c.txt", "agent");
  auto raced = files::write_file(root, "a/b/c.txt", "mine", seen);
  ASSERT_TRUE(raced);
  EXPECT_EQ(*raced, (WriteOutcome{WriteOutcome::Conflict{files::content_hash("agent")}}));
  EXPECT_EQ(read_file(dir / "a/b/c.txt"), "agent");

  struct Case {
    const char* what;
    std::optional<std::string> expected;
    WriteOutcome answer;
  };
  const std::string agent_hash = files::content_hash("agent");
  std::string upper = agent_hash;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Case refused[] = {
      {"no hash for a file that exists", std::nullopt, WriteOutcome{WriteOutcome::Conflict{agent_hash}}},
      {"an empty hash", std::string(), WriteOutcome{WriteOutcome::Conflict{agent_hash}}},
      {"the hash in upper case", upper, WriteOutcome{WriteOutcome::Conflict{agent_hash}}},
  };
  for (const auto& c : refused) {
    auto r = files::write_file(root, "a/b/c.txt", "mine", c.expected);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(*r, c.answer) << c.what;
    EXPECT_EQ(read_file(dir / "a/b/c.txt"), "agent") << c.what;
  }
  auto gone = files::write_file(root, "vanished.txt", "x", agent_hash);
  EXPECT_EQ(*gone, (WriteOutcome{WriteOutcome::Conflict{std::nullopt}}));
  EXPECT_FALSE(fs::exists(dir / "vanished.txt"));

  // With the hash of what is there the save goes through, in place: an executable stays executable.
  write(dir / "run.sh", "#!/bin/sh\n");
  fs::permissions(dir / "run.sh", fs::perms::owner_all);
  auto kept = files::write_file(root, "run.sh", "#!/bin/sh\necho\n", files::content_hash("#!/bin/sh\n"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(read_file(dir / "run.sh"), "#!/bin/sh\necho\n");
  EXPECT_EQ(fs::status(dir / "run.sh").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);

  // Out of the root, through a link or by name, nothing is written.
  fs::create_directories(root_ / "outside");
  fs::create_directory_symlink(root_ / "outside", dir / "out");
  EXPECT_FALSE(files::write_file(root, "out/new.txt", "x", std::nullopt));
  EXPECT_FALSE(fs::exists(root_ / "outside" / "new.txt"));
  EXPECT_FALSE(files::write_file(root, ".git/config", "x", std::nullopt));
}

TEST_F(EditorFilesTest, LocateNamesExistingEntriesOnly) {
  const fs::path dir = root_ / "root";
  write(dir / "src/x.rs", "x");
  const auto root = root_of(dir);
  EXPECT_EQ(*files::locate(root, "src/x.rs"), dir / "src/x.rs");
  auto none = files::locate(root, "src/y.rs");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "src/y.rs is not in root");
}

TEST_F(EditorFilesTest, SavesAndDiscardsNeverFollowAFolderSwappedForALink) {
  // While saves and discards run, another thread swaps the folder "dir" with a link to a folder
  // outside the root and back, atomically. Whatever a call answers, no byte lands outside.
  const fs::path dir = plain_repo("root");
  const fs::path outside = root_ / "outside";
  fs::create_directories(dir / "dir");
  fs::create_directories(outside);
  write(outside / "keep.txt", "theirs");
  const auto root = root_of(dir);
  struct Link {
    const char* what;
    fs::path target;
  };
  const Link links[] = {{"absolute link", outside}, {"relative link", fs::path("..") / "outside"}};
  for (const auto& link : links) {
    fs::remove_all(dir / "swap");
    fs::create_directory_symlink(link.target, dir / "swap");
    std::atomic<bool> done{false};
    std::thread flipper([&] {
      while (!done.load()) ::renameat2(AT_FDCWD, (dir / "dir").c_str(), AT_FDCWD, (dir / "swap").c_str(), RENAME_EXCHANGE);
    });
    for (int i = 0; i < 1000; ++i) {
      const std::string name = "dir/new" + std::to_string(i) + ".txt";
      (void)files::write_file(root, name, "mine", std::nullopt);
      (void)files::write_file(root, "dir/keep.txt", "mine", files::content_hash("theirs"));
      (void)files::write_file(root, "dir/deep/er/x.txt", "mine", std::nullopt);
      (void)calvorine_machine::editor::git::discard(root, {"dir/keep.txt"});
    }
    done = true;
    flipper.join();
    std::vector<std::string> landed;
    for (const auto& e : fs::recursive_directory_iterator(outside)) landed.push_back(e.path().string());
    EXPECT_EQ(landed, std::vector<std::string>{(outside / "keep.txt").string()}) << link.what;
    EXPECT_EQ(read_file(outside / "keep.txt"), "theirs") << link.what;
    // With the folder back in place, saves work as ever.
    if (fs::is_symlink(dir / "dir")) ::renameat2(AT_FDCWD, (dir / "dir").c_str(), AT_FDCWD, (dir / "swap").c_str(), RENAME_EXCHANGE);
    fs::remove_all(dir / "dir");
    fs::create_directories(dir / "dir");
    auto r = files::write_file(root, "dir/after.txt", "mine", std::nullopt);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(read_file(dir / "dir" / "after.txt"), "mine");
  }
}

TEST_F(EditorFilesTest, LinksInsideTheRootAreStillWrittenThrough) {
  const fs::path dir = root_ / "root";
  write(dir / "src/a.txt", "one");
  const auto root = root_of(dir);
  fs::create_directory_symlink(dir / "src", dir / "abs");  // absolute, stays inside
  fs::create_directory_symlink("src", dir / "rel");        // relative, stays inside
  fs::create_symlink(dir / "src/a.txt", dir / "file-link");
  struct Case {
    const char* path;
    const char* content;
  };
  const Case cases[] = {{"abs/a.txt", "two"}, {"rel/a.txt", "three"}, {"file-link", "four"}, {"abs/new/b.txt", "five"}};
  std::string now = "one";
  for (const auto& c : cases) {
    const bool existing = std::string_view(c.path).find("new") == std::string_view::npos;
    auto r = files::write_file(root, c.path, c.content, existing ? std::optional(files::content_hash(now)) : std::nullopt);
    ASSERT_TRUE(r) << c.path << ": " << r.error().display();
    EXPECT_EQ(*r, (WriteOutcome{WriteOutcome::Written{files::content_hash(c.content)}})) << c.path;
    if (existing) now = c.content;
  }
  EXPECT_EQ(read_file(dir / "src/a.txt"), "four");
  EXPECT_EQ(read_file(dir / "src/new/b.txt"), "five");
  EXPECT_TRUE(fs::is_symlink(dir / "file-link"));
}

TEST_F(EditorFilesTest, OnlyRegularFilesOfBoundedSizeAreSaved) {
  const fs::path dir = root_ / "root";
  fs::create_directories(dir);
  const auto root = root_of(dir);
  // A device answers at once: the null device first (its read ends), so that a save that still
  // reads devices fails here before it meets the endless one.
  const ed::Root dev{"dev", "/dev", "/dev", std::nullopt};
  auto null = files::write_file(dev, "null", "x", files::content_hash(""));
  ASSERT_FALSE(null);
  ASSERT_EQ(null.error().display(), "null is not a regular file, so the editor does not save to it");
  auto zero = files::write_file(dev, "zero", "x", files::content_hash(""));
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().display(), "zero is not a regular file, so the editor does not save to it");

  // A FIFO with no writer: the save answers at once, and no one is left waiting on it.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  for (const auto& expected : {std::optional<std::string>(files::content_hash("")), std::optional<std::string>()}) {
    auto fifo = files::write_file(root, "pipe", "x", expected);
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().display(), "pipe is not a regular file, so the editor does not save to it");
  }

  // What is saved must be readable again: above the read limit a save is refused, at it it is made.
  const std::string at_limit(files::kTextLimit, 'a');
  ASSERT_TRUE(files::write_file(root, "big.txt", at_limit, std::nullopt));
  auto over = files::write_file(root, "bigger.txt", at_limit + "a", std::nullopt);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().display(), "bigger.txt: 5242881 bytes is more than the editor saves (5242880 bytes)");
  EXPECT_FALSE(fs::exists(dir / "bigger.txt"));
  ASSERT_TRUE(files::write_file(root, "photo.png", std::string(files::kTextLimit + 1, 'p'), std::nullopt));

  // A file grown above the limit on disk was never what the editor read: refused, left as it is.
  write(dir / "grown.txt", at_limit + "more");
  auto grown = files::write_file(root, "grown.txt", "mine", files::content_hash("old"));
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error().display(),
            "grown.txt is larger on disk than the editor reads (5242880 bytes), so the save cannot tell whether it "
            "changed since it was read; nothing was written");
  EXPECT_EQ(fs::file_size(dir / "grown.txt"), files::kTextLimit + 4);

  // A NUL cuts nothing short: "a.txt" is not written in place of "a.txt\0b".
  auto nul = files::write_file(root, std::string("a.txt\0b", 7), "x", std::nullopt);
  ASSERT_FALSE(nul);
  EXPECT_FALSE(fs::exists(dir / "a.txt"));
}

}  // namespace
