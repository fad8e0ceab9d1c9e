/*
 * Runs one contract of set, get, replace and erase against the memory and the file credential
 * stores, then checks what concerns the file store alone: owner-only permissions, reopening, a
 * damaged file and writers in several processes. Each test gets a fresh temporary directory, and
 * except in the damaged-file test the store itself has to create the data folder inside it. The
 * last test goes through the process-wide default store and clears it again at the end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "secrets/secret_store.h"

namespace {

using calvorine_lib::secrets::FileSecretStore;
using calvorine_lib::secrets::MemorySecretStore;

class SecretStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern must be a writable array and not
    // a string literal.
    char pattern[] = "/tmp/calvorine-secrets-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string file() const { return (dir_ / "data" / "secrets.json").string(); }
  std::string contents() const {
    std::ifstream in(file());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path dir_;
};

// The same contract for both backends.
void exercise(calvorine_lib::secrets::SecretStore& store) {
  // A get gives a result around an optional: the outer part says whether the store could be read,
  // the inner one whether the entry exists.
  EXPECT_FALSE(*store.get("svc", "acct"));
  ASSERT_TRUE(store.set("svc", "acct", "one"));
  ASSERT_TRUE(store.set("svc", "other", "two"));
  ASSERT_TRUE(store.set("svc2", "acct", "three"));
  EXPECT_EQ(*store.get("svc", "acct"), "one");
  EXPECT_EQ(*store.get("svc2", "acct"), "three");
  ASSERT_TRUE(store.set("svc", "acct", "replaced"));
  EXPECT_EQ(*store.get("svc", "acct"), "replaced");
  ASSERT_TRUE(store.erase("svc", "acct"));
  EXPECT_FALSE(*store.get("svc", "acct"));
  EXPECT_EQ(*store.get("svc", "other"), "two");
  // Erasing an entry that does not exist counts as success, so callers need not look first.
  EXPECT_TRUE(store.erase("svc", "never-there"));
  // The quote, backslash and newline would break the JSON file if keys were written unescaped.
  ASSERT_TRUE(store.set("svc", "quote\"and\\slash\n", "v\u00e9"));
  EXPECT_EQ(*store.get("svc", "quote\"and\\slash\n"), "v\u00e9");
}

TEST_F(SecretStore, MemoryBackend) {
  MemorySecretStore store;
  exercise(store);
}

TEST_F(SecretStore, FileBackendIsPrivateAndSurvivesReopening) {
  {
    FileSecretStore store(file());
    exercise(store);
  }
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  FileSecretStore reopened(file());
  EXPECT_EQ(*reopened.get("svc", "other"), "two");
  EXPECT_EQ(*reopened.get("svc2", "acct"), "three");
  // No temporary files are left beside it.
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "data")) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
}

TEST_F(SecretStore, DamagedFileIsAnErrorThatQuotesNothing) {
  std::filesystem::create_directories(dir_ / "data");
  std::ofstream(file()) << "{\"svc\":{\"acct\":\"hunter2\"";
  FileSecretStore store(file());
  auto got = store.get("svc", "acct");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display(), "credential store error: the credential file " + file() + " is not in the expected form");
  // Writing would have to start from the entries already there, and these cannot be read, so set
  // fails and the old bytes stay.
  EXPECT_FALSE(store.set("svc", "acct", "new"));  // a damaged file is not overwritten blindly
  EXPECT_NE(contents().find("hunter2"), std::string::npos);
}

TEST_F(SecretStore, WritersInSeveralProcessesLoseNothing) {
  constexpr int kChildren = 4;
  constexpr int kEach = 10;
  for (int c = 0; c < kChildren; ++c) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      FileSecretStore store(file());
      for (int i = 0; i < kEach; ++i) {
        // _exit skips the exit handlers and never returns into the test, so a child cannot run
        // TearDown and delete the directory under its siblings.
        if (!store.set("svc", std::to_string(c) + "-" + std::to_string(i), "x")) ::_exit(1);
      }
      ::_exit(0);
    }
  }
  // All the children are collected before the file is read, so the 40 keys, "0-0" to "3-9", must
  // all be there.
  for (int c = 0; c < kChildren; ++c) {
    int status = 0;
    ::wait(&status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  FileSecretStore store(file());
  for (int c = 0; c < kChildren; ++c) {
    for (int i = 0; i < kEach; ++i) EXPECT_TRUE(*store.get("svc", std::to_string(c) + "-" + std::to_string(i)));
  }
}

TEST_F(SecretStore, DefaultStoreLivesInTheDataDirectory) {
  ::setenv("CALVORINE_DATA_DIR", (dir_ / "data").c_str(), 1);
  // Drops any store installed earlier, so that default_store() has to make one from
  // CALVORINE_DATA_DIR.
  calvorine_lib::secrets::set_default_store(nullptr);
  auto store = calvorine_lib::secrets::default_store();
  ASSERT_TRUE(store);
  auto* file_store = dynamic_cast<FileSecretStore*>(store->get());
  ASSERT_NE(file_store, nullptr);
  EXPECT_EQ(file_store->path(), file());
  auto memory = std::make_shared<MemorySecretStore>();
  calvorine_lib::secrets::set_default_store(memory);
  EXPECT_EQ(calvorine_lib::secrets::default_store()->get(), memory.get());
  calvorine_lib::secrets::set_default_store(nullptr);
  ::unsetenv("CALVORINE_DATA_DIR");
}

}  // namespace
