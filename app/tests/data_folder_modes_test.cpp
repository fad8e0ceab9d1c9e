// The data folder and what the program writes into it are this user's only, whatever the umask
// and also when an earlier version left them open to others.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "attachments/attachments.h"
#include "store/events.h"
#include "store/paths.h"
#include "registry/registry.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;

// Checks the permission bits that the store and attachment code leaves on disk. Each test points
// CALVORINE_DATA_DIR into a fresh temporary root, calls the library as the program would, and
// compares the mode of each resulting path with 0700 for folders and 0600 for files. The fixture
// clears the process umask first, so a tight mode can only come from the code under test. A path
// that cannot be read gives -1, which matches no expected mode, so a missing file fails the
// comparison too.
int mode_of(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return -1;
  // Drops the file type and keeps the set-id and sticky bits: a folder's 040700 becomes 0700,
  // while 042700 would give 02700 and fail.
  return static_cast<int>(st.st_mode & 07777);
}

class DataFolderModes : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/calvorine-modes-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    // With a umask of 0 nothing is masked off: a file created with 0666 stays 0666 and shows up in
    // the checks.
    old_umask_ = ::umask(0);
  }
  void TearDown() override {
    ::umask(old_umask_);
    ::unsetenv("CALVORINE_DATA_DIR");
    std::error_code ec;
    // The error_code overload does not throw, so a cleanup problem cannot fail a test that has
    // passed.
    fs::remove_all(root_, ec);
  }
  fs::path root_;
  mode_t old_umask_ = 0;
};

TEST_F(DataFolderModes, TheRegistryMakesTheFolderPrivateAndItsDatabaseToo) {
  // One made by an earlier version, open to others.
  const fs::path data = root_ / "data";
  // Under the cleared umask this folder really is 0755, so finding 0700 after the open shows that
  // an existing folder is tightened, not only a new one.
  ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
  ::setenv("CALVORINE_DATA_DIR", data.c_str(), 1);
  {
    auto reg = calvorine_lib::store::registry::open();
    ASSERT_TRUE(reg) << reg.error().display();
    EXPECT_EQ(mode_of(data), 0700);
    EXPECT_EQ(mode_of(data / "registry.db"), 0600);
    // The side file is there only while SQLite keeps a write-ahead log, so it is checked while the
    // registry is still open and skipped when absent.
    if (fs::exists(data / "registry.db-wal")) {
      EXPECT_EQ(mode_of(data / "registry.db-wal"), 0600);
    }
  }
  // A fresh one, missing parents and all.
  const fs::path deeper = root_ / "a" / "b" / "data";
  ::setenv("CALVORINE_DATA_DIR", deeper.c_str(), 1);
  auto reg = calvorine_lib::store::registry::open();
  ASSERT_TRUE(reg) << reg.error().display();
  EXPECT_EQ(mode_of(deeper), 0700);
  // A parent made on the way must be private as well, not just the last folder.
  EXPECT_EQ(mode_of(root_ / "a"), 0700);
  EXPECT_EQ(mode_of(deeper / "registry.db"), 0600);
}

TEST_F(DataFolderModes, LedgersAndAttachmentsArePrivate) {
  const fs::path data = root_ / "data";
  ::setenv("CALVORINE_DATA_DIR", data.c_str(), 1);
  const std::string project = "0b7c2a52-5d3f-4f7e-9d52-6f1f2b0d9a11";
  const std::string task = "11111111-1111-4111-8111-111111111111";
  {
    // Made as the making of a project makes it, then opened as every command opens it.
    ASSERT_TRUE(calvorine_core::store::events::open_in(calvorine_core::store::paths::DataDir(data), project));
    // Held open to the end of the block so that the -wal and -shm files, if SQLite makes them, can
    // still be checked.
    auto ledger = calvorine_lib::store::open_ledger(project);
    ASSERT_TRUE(ledger) << ledger.error().display();
    const fs::path dir = calvorine_core::store::paths::DataDir(data).project_dir(project);
    EXPECT_EQ(mode_of(data), 0700);
    EXPECT_EQ(mode_of(data / "projects"), 0700);
    EXPECT_EQ(mode_of(dir), 0700);
    EXPECT_EQ(mode_of(dir / "calvorine.db"), 0600);
    if (fs::exists(dir / "calvorine.db-wal")) {
      EXPECT_EQ(mode_of(dir / "calvorine.db-wal"), 0600);
    }
    if (fs::exists(dir / "calvorine.db-shm")) {
      EXPECT_EQ(mode_of(dir / "calvorine.db-shm"), 0600);
    }
  }
  auto staged = calvorine_lib::commands::stage_bytes(project, task, "notes.txt", "some bytes", 1);
  ASSERT_TRUE(staged) << staged.error().display();
  const auto folder = calvorine_lib::commands::attachments_dir(project, task);
  ASSERT_TRUE(folder);
  EXPECT_EQ(mode_of(*folder), 0700);
  EXPECT_EQ(mode_of(*folder / "notes.txt"), 0600);
  // fopen creates this file as 0666 under the cleared umask, so 0600 on the staged copy shows that
  // the source's mode is not carried over.
  const fs::path source = root_ / "source.bin";
  { auto f = std::fopen(source.c_str(), "wb"); ASSERT_NE(f, nullptr); std::fputs("abc", f); std::fclose(f); }
  auto copied = calvorine_lib::commands::stage_file(project, task, source, 1, 1000);
  ASSERT_TRUE(copied) << copied.error().display();
  EXPECT_EQ(mode_of(*folder / "source.bin"), 0600);
}

}  // namespace
}  // namespace calvorine_test
