/*
 * Replaces a file in a fresh temporary folder, once per durability setting, and reads the result
 * back from disk: the new text and mode must take over completely, and a target in a missing
 * folder must come back as an error.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "util/replace_file.h"

namespace calvorine_core::util {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ReplaceFile, ReplacesWholeWithItsModeAndLeavesNothingBehind) {
  for (const auto durability : {Durability::Synced, Durability::Unsynced}) {
    SCOPED_TRACE(durability == Durability::Synced ? "synced" : "unsynced");
    char pattern[] = "/tmp/calvorine-replace-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    const fs::path target = dir / "secrets.json";
    // The old text has 43 characters against 3, so an overwrite that did not cut the file would
    // leave a tail for the read below to show.
    std::ofstream(target) << "old content that is longer than the new one";
    ::chmod(target.c_str(), 0644);

    ASSERT_TRUE(replace_file(target, "new", 0600, durability));
    EXPECT_EQ(read(target), "new");
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Empty content is a valid replacement too, and the mode follows the call, here from 0600 up
    // to 0755.
    ASSERT_TRUE(replace_file(target, "", 0755, durability));
    EXPECT_EQ(read(target), "");
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // Only the target is there: no temporary file stays beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    auto missing = replace_file(dir / "no-such-folder" / "f", "x", 0644, durability);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace calvorine_core::util
