/*
 * Runs read_capped on real files in a folder made for each test and removed after it. One test
 * moves the cap around a file's exact size; the other sets the link mode against links, folders
 * and missing names. A refusal is either "too large", with the size seen, or a system error.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "util/capped_read.h"

namespace calvorine_core::util {
namespace {

namespace fs = std::filesystem;

// If mkdtemp fails, dir stays empty, and file() would then write into the working directory. Each
// test therefore asserts on dir first.
struct CappedReadDir {
  fs::path dir;
  CappedReadDir() {
    char pattern[] = "/tmp/calvorine-capped-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) dir = pattern;
  }
  ~CappedReadDir() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path file(const std::string& name, const std::string& content) const {
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the path is returned.
    std::ofstream(dir / name, std::ios::binary) << content;
    return dir / name;
  }
};

TEST(CappedRead, ReadsUpToTheCapAndRefusesPastItWithTheSizeSeen) {
  CappedReadDir d;
  ASSERT_FALSE(d.dir.empty());
  // Larger than one read's buffer, so the bytes come in more than one piece.
  const std::string big(70000, 'x');
  const fs::path path = d.file("big", big + "end");
  struct Case {
    std::uint64_t cap;
    bool fits;
  };
  // The file has 70000 + 3 bytes: a cap of 70003 just fits and 70002 is one too few. Even cap 0
  // reports all 70003 bytes.
  for (const Case c : {Case{70003, true}, Case{80000, true}, Case{70002, false}, Case{0, false}}) {
    SCOPED_TRACE(c.cap);
    const auto got = read_capped(path, c.cap, Links::Refuse);
    if (c.fits) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, big + "end");
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().too_large());
    EXPECT_EQ(got.error().seen_bytes, 70003u);
  }
  const auto empty = read_capped(d.file("empty", ""), 0, Links::Refuse);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");
}

TEST(CappedRead, FollowsALinkOnlyWhenAskedAndRefusesWhatIsNotAFile) {
  CappedReadDir d;
  ASSERT_FALSE(d.dir.empty());
  const fs::path target = d.file("target", "inside");
  fs::create_symlink(target, d.dir / "link");
  fs::create_directory(d.dir / "folder");

  const auto followed = read_capped(d.dir / "link", 100, Links::Follow);
  ASSERT_TRUE(followed.has_value());
  EXPECT_EQ(*followed, "inside");

  struct Case {
    const char* name;
    Links links;
    int err;
  };
  // Only the link row refuses links, so the other two errors come from the path itself.
  for (const Case c : {Case{"link", Links::Refuse, ELOOP}, Case{"missing", Links::Follow, ENOENT},
                       Case{"folder", Links::Follow, EISDIR}}) {
    SCOPED_TRACE(c.name);
    const auto got = read_capped(d.dir / c.name, 100, c.links);
    ASSERT_FALSE(got.has_value());
    EXPECT_FALSE(got.error().too_large());
    EXPECT_EQ(got.error().io, std::error_code(c.err, std::generic_category()));
  }
}

}  // namespace
}  // namespace calvorine_core::util
