// The tool host's ledger pool: each open lends the ledger of the project it names in the data folder
// set at that moment, on the same thread one after another, whatever that thread opened before.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "env_vars.h"
#include "store/events.h"
#include "store/paths.h"
#include "store/sqlite_pool.h"
#include "tool_server/ledger_pool.h"
#include "util/uuid.h"

namespace {

namespace fs = std::filesystem;
using calvorine_core::store::sqlite::ConnectionPool;

struct Folder {
  fs::path path;
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "cv-ledger-pool-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

TEST(LedgerPool, EachOpenIsTheNamedProjectsLedgerInTheDataFolderSetThen) {
  const Folder first;
  const Folder second;
  const std::string p = calvorine_core::util::new_uuid_v4();
  const std::string q = calvorine_core::util::new_uuid_v4();
  calvorine_machine::test_env::Env env;
  calvorine_machine::mcp::LedgerPool pool;
  struct Case {
    const fs::path& root;
    const std::string& project;
  };
  // Another project in the same folder, the same project in another folder, and back again.
  const Case cases[] = {{first.path, p}, {first.path, q}, {second.path, q}, {second.path, p}, {first.path, p}};
  // Each ledger is made with its project; the pool opens only one that is there.
  for (const Case& c : cases) {
    ASSERT_TRUE(calvorine_core::store::events::open_in(calvorine_core::store::paths::DataDir(c.root), c.project));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root.string() + " " + c.project);
    env.set("CALVORINE_DATA_DIR", c.root.string());
    auto conn = pool.open(c.project);
    ASSERT_TRUE(conn) << conn.error().display();
    const fs::path expected = c.root / "projects" / c.project / "calvorine.db";
    struct stat st{};
    ASSERT_EQ(::stat(expected.c_str(), &st), 0) << expected;
    const auto file = ConnectionPool::file_of(*conn);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->device, static_cast<std::uint64_t>(st.st_dev));
    EXPECT_EQ(file->inode, static_cast<std::uint64_t>(st.st_ino));
    // The file named for the project is the one its connections are opened on.
    auto named = pool.file(c.project);
    ASSERT_TRUE(named) << named.error().display();
    EXPECT_EQ(fs::path(*named), expected);
  }
  // An id that is no project id names no file, as it opens none.
  for (const char* id : {"../escape", "not-a-project", ""}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(pool.file(id));
    EXPECT_FALSE(pool.open(id));
  }
}

}  // namespace
