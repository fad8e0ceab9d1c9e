// The credential store's keyring backend on a private session bus and unlocked keyring: entries
// kept, replaced and erased in the Secret Service itself, what the 0600 file held taken over, the
// keyring chosen when it answers, and the file chosen when none answers. libsecret keeps its first
// bus connection for the life of a process, so each side runs in a child of this binary; the
// `KeyringChild` tests are those children and say so when run on their own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "private_keyring.h"
#include "process/spawn.h"
#include "secrets/keyring_store.h"
#include "secrets/secret_store.h"

namespace calvorine_test {
namespace {

namespace secrets = calvorine_lib::secrets;

TEST(KeyringStore, ItsTestsPassOnAPrivateKeyring) {
  const PrivateKeyring keyring;
  keyring.run_child_tests("KeyringChild.*:AccountKeyringChild.*", 4);
}

class KeyringChild : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PrivateKeyring::in_child()) GTEST_SKIP() << "run on a private keyring by KeyringStore.ItsTestsPassOnAPrivateKeyring";
    char pattern[] = "/tmp/calvorine-keyring-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    secrets::set_default_store(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // What the Secret Service itself holds for the entry, asked with its own tool.
  std::string looked_up(const std::string& account) {
    calvorine_core::process::Command c;
    c.argv = {"secret-tool", "lookup", "service", std::string(secrets::kService), "account", account};
    auto out = calvorine_core::process::run(c);
    EXPECT_TRUE(out) << "secret-tool did not run (Debian package libsecret-tools)";
    return out ? out->out : std::string();
  }
  std::filesystem::path dir_;
};

TEST_F(KeyringChild, KeepsReplacesAndErasesEntriesInTheSecretService) {
  std::string why;
  auto store = secrets::KeyringSecretStore::open(nullptr, why);
  ASSERT_TRUE(store) << why;
  EXPECT_EQ(store->kind(), "keyring");
  const std::string account = "test-entry-" + std::to_string(::getpid());
  EXPECT_FALSE(*store->get(secrets::kService, account));
  ASSERT_TRUE(store->set(secrets::kService, account, "first secret"));
  ASSERT_TRUE(store->set(secrets::kService, account, "second secret"));
  EXPECT_EQ(*store->get(secrets::kService, account), "second secret");
  EXPECT_EQ(looked_up(account), "second secret");
  // Another service's entry of the same account is another entry.
  EXPECT_FALSE(*store->get("elsewhere", account));
  ASSERT_TRUE(store->erase(secrets::kService, account));
  ASSERT_TRUE(store->erase(secrets::kService, account)) << "erasing twice is no error";
  EXPECT_FALSE(*store->get(secrets::kService, account));
  EXPECT_EQ(looked_up(account), "");
}

TEST_F(KeyringChild, TakesOverWhatTheFileHeld) {
  auto file = std::make_shared<secrets::FileSecretStore>((dir_ / "secrets.json").string());
  ASSERT_TRUE(file->set(secrets::kService, "moved-entry", "from the file"));
  std::string why;
  auto store = secrets::KeyringSecretStore::open(file, why);
  ASSERT_TRUE(store) << why;
  EXPECT_EQ(*store->get(secrets::kService, "moved-entry"), "from the file");
  EXPECT_FALSE(*file->get(secrets::kService, "moved-entry"));
  EXPECT_EQ(looked_up("moved-entry"), "from the file");
  // A new value lands in the keyring only, and an old copy in the file goes.
  ASSERT_TRUE(file->set(secrets::kService, "moved-entry", "stale"));
  ASSERT_TRUE(store->set(secrets::kService, "moved-entry", "fresh"));
  EXPECT_FALSE(*file->get(secrets::kService, "moved-entry"));
  ASSERT_TRUE(store->erase(secrets::kService, "moved-entry"));
}

TEST_F(KeyringChild, TheProcessStoreIsTheKeyringWhenOneAnswers) {
  ::setenv("CALVORINE_DATA_DIR", dir_.c_str(), 1);
  secrets::set_default_store(nullptr);
  auto store = secrets::default_store();
  ::unsetenv("CALVORINE_DATA_DIR");
  ASSERT_TRUE(store) << store.error().display();
  EXPECT_EQ((*store)->kind(), "keyring");
  ASSERT_TRUE((*store)->set(secrets::kService, "chosen", "x"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "secrets.json"));
  ASSERT_TRUE((*store)->erase(secrets::kService, "chosen"));
}

// With a bus address that leads nowhere, in a child of its own.
TEST(KeyringStore, TheFileIsChosenWhenNoSecretServiceAnswers) {
  char pattern[] = "/tmp/calvorine-keyring-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  calvorine_core::process::Command c;
  c.argv = {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=NoKeyringChild.ChoosesTheFile"};
  c.env = {{"CALVORINE_NO_KEYRING_CHILD", "1"},
           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()},
           {"CALVORINE_DATA_DIR", dir.string()}};
  c.stderr_mode = calvorine_core::process::Stderr::to_stdout;
  c.timeout = std::chrono::seconds(60);
  auto out = calvorine_core::process::run(c);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(out->success()) << out->out;
  EXPECT_NE(out->out.find("[  PASSED  ] 1 test"), std::string::npos) << out->out;
  EXPECT_TRUE(std::filesystem::exists(dir / "secrets.json"));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

TEST(NoKeyringChild, ChoosesTheFile) {
  if (std::getenv("CALVORINE_NO_KEYRING_CHILD") == nullptr) {
    GTEST_SKIP() << "run without a Secret Service by KeyringStore.TheFileIsChosenWhenNoSecretServiceAnswers";
  }
  auto store = secrets::default_store();
  ASSERT_TRUE(store) << store.error().display();
  EXPECT_EQ((*store)->kind(), "file");
  ASSERT_TRUE((*store)->set(secrets::kService, "chosen", "x"));
  EXPECT_EQ(*(*store)->get(secrets::kService, "chosen"), "x");
}

}  // namespace
}  // namespace calvorine_test
