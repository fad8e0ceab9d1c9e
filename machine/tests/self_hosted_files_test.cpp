// The runner's shared files on real files in a scratch home: the configuration read and written,
// owner-only writes, the agent token and the status file with its currency.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "self_hosted/files.h"
#include "self_hosted/status.h"

namespace calvorine_machine::self_hosted {
namespace {

namespace fs = std::filesystem;

// Runs the configuration, token and status functions against real files in a fresh temporary
// folder for each test. SetUp saves three environment variables, points HOME at the folder and
// unsets the other two, so default paths land inside it. Tests place input with write, call the
// function and check the result, the file's bytes or its mode; TearDown puts the environment back
// and deletes the folder. The environment belongs to the whole process, so these tests must not
// run beside other threads that use it.
class SelfHostedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "self-hosted-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, so pattern holds the real folder name only
    // after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // Saving has to come before the changes below, or TearDown would restore the scratch values.
    keep("HOME");
    keep("CALVORINE_SELF_HOSTED_CONFIG");
    keep("CLAUDE_CODE_OAUTH_TOKEN");
    ::setenv("HOME", root_.c_str(), 1);
    ::unsetenv("CALVORINE_SELF_HOSTED_CONFIG");
    ::unsetenv("CLAUDE_CODE_OAUTH_TOKEN");
  }
  void TearDown() override {
    // A variable that was not set is unset again rather than set to an empty string.
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Copies the value at once, since a later setenv may invalidate the pointer getenv returned.
  void keep(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  // Creates missing parent folders and replaces an existing file. The temporary stream closes at
  // the end of its statement, so the text is on disk before the path is returned.
  fs::path write(const fs::path& rel, const std::string& text) {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // A file that cannot be opened reads as an empty string.
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Keeps just the nine permission bits, so the file type does not disturb a comparison with 0600.
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
  }

  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Holds only the three keys a configuration cannot do without.
constexpr const char* kMinimal = R"({"controlPlaneUrl":"https://cp.example","machineId":"m-1","credential":"sec"})";

TEST_F(SelfHostedFiles, PathsFollowHomeAndTheConfigurationVariable) {
  EXPECT_EQ(config_dir(), root_ / ".config" / "calvorine");
  EXPECT_EQ(default_config_path(), root_ / ".config" / "calvorine" / "self-hosted.json");
  EXPECT_EQ(default_token_path(), root_ / ".config" / "calvorine" / "claude-token");
  ::setenv("CALVORINE_SELF_HOSTED_CONFIG", "/elsewhere/runner.json", 1);
  EXPECT_EQ(default_config_path(), fs::path("/elsewhere/runner.json"));
  // The variable moves the configuration but not the token, which stays under HOME.
  EXPECT_EQ(default_token_path(), root_ / ".config" / "calvorine" / "claude-token");
  EXPECT_EQ(status_path("/elsewhere/runner.json"), fs::path("/elsewhere/runner.status.json"));
  EXPECT_EQ(status_path(root_ / "self-hosted.json"), root_ / "self-hosted.status.json");
  // A name without .json gets the whole suffix added, where runner.json has its ending replaced.
  EXPECT_EQ(status_path("/x/runner"), fs::path("/x/runner.status.json"));
  ::unsetenv("HOME");
  // Without HOME the folder is taken relative to the working directory.
  EXPECT_EQ(config_dir(), fs::path(".") / ".config" / "calvorine");
}

TEST_F(SelfHostedFiles, AMinimalConfigurationReadsWithItsDefaults) {
  auto c = load_config(write("c.json", kMinimal));
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->name, "");
  EXPECT_TRUE(c->bases.empty());
  // An absent mode stays absent here; it gets no default as concurrency, image and runtime do.
  EXPECT_FALSE(c->mode);
  EXPECT_EQ(c->concurrency_or_default(), 1u);
  EXPECT_EQ(c->image_or_default(), "calvorine-sandbox:latest");
  EXPECT_EQ(c->runtime_or_default(), "docker");
}

TEST_F(SelfHostedFiles, ConcurrencyIsClampedToOneToSixteen) {
  // Both edges are tried from each side: 0 rises to 1 and 17 falls to 16. 4000000000 fits the
  // unsigned field but not a signed 32-bit one, so a signed conversion on the way would show.
  const std::pair<std::optional<std::uint32_t>, std::uint32_t> cases[] = {
      {std::nullopt, 1}, {0, 1}, {1, 1}, {16, 16}, {17, 16}, {4000000000u, 16}};
  for (const auto& [given, want] : cases) {
    Config c;
    c.concurrency = given;
    // 999 only marks an absent value in the failure message.
    EXPECT_EQ(c.concurrency_or_default(), want) << (given ? *given : 999);
  }
}

TEST_F(SelfHostedFiles, BadConfigurationsAreRefusedWithTheReadersFault) {
  // The object is left open so that each case can add a key and its own ending. Each pair holds
  // the text and a fragment the error must contain.
  const std::string head = R"({"controlPlaneUrl":"u","machineId":"m","credential":"c")";
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF"},
      {"not json", "expected"},
      {head + R"(,"mode":"docker"})", "docker"},
      {head + R"(,"concurrency":-1})", "-1"},
      {head + R"(,"name":null})", "null"},
      {R"({"controlPlaneUrl":"u","machineId":"m"})", "credential"},
      {head + R"(,"machineId":"again"})", "machineId"},
      {head + "} trailing", "trailing"},
      {head.substr(0, 30), ""},
  };
  for (const auto& [text, fault] : cases) {
    const fs::path p = write("bad.json", text);
    auto c = load_config(p);
    ASSERT_FALSE(c) << text;
    const std::string prefix = p.string() + " is not a configuration this daemon reads: ";
    // rfind from position 0 matches only at the start, so the message must begin with the path and
    // this wording.
    EXPECT_EQ(c.error().message().rfind(prefix, 0), 0u) << c.error().message();
    EXPECT_GT(c.error().message().size(), prefix.size()) << text;
    // An empty fragment, as for the cut-off text, asks only that some reason follows the prefix.
    if (!fault.empty()) {
      EXPECT_NE(c.error().message().find(fault), std::string::npos) << text << " -> " << c.error().message();
    }
  }
}

TEST_F(SelfHostedFiles, AMissingFileOrAFolderAsksForPairing) {
  const std::string tail =
      " does not exist. Pair this machine first: add it in Calvorine's Settings → Machines, and run the command shown there.";
  // root_ is a folder, and it must give the same pairing message as a file that is absent.
  for (const fs::path& p : {root_ / "nothing.json", root_}) {
    auto c = load_config(p);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message(), p.string() + tail);
  }
}

TEST_F(SelfHostedFiles, ModesReadAndNullMeansNone) {
  const std::string head = R"({"controlPlaneUrl":"u","machineId":"m","credential":"c","mode":)";
  auto a = load_config(write("a.json", head + "null}"));
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->mode);
  // An unknown key is skipped even when its value is an array.
  auto b = load_config(write("b.json", head + "\"process\",\"unknownKey\":[1,2]}"));
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(b->mode, Mode::Process);
}

TEST_F(SelfHostedFiles, SavingWritesTheTenKeysInOrderOwnerOnly) {
  // The keys come in another order and with an extra one, so the exact text below shows that
  // saving uses its own order, drops unknown keys and writes absent options as null.
  auto c = load_config(write("c.json", R"({"extra":1,"credential":"sec","machineId":"m-1","controlPlaneUrl":"u",
      "bases":{"b":"x"},"concurrency":3})"));
  ASSERT_TRUE(c);
  const fs::path out = root_ / "new" / "folder" / "self-hosted.json";
  // A leftover temporary file from an earlier write must neither block the save nor remain after
  // it.
  write("new/folder/self-hosted.tmp", "stale");
  ASSERT_TRUE(save_config(out, *c));
  EXPECT_EQ(slurp(out),
            "{\n  \"controlPlaneUrl\": \"u\",\n  \"machineId\": \"m-1\",\n  \"name\": \"\",\n  \"credential\": \"sec\",\n"
            "  \"mode\": null,\n  \"concurrency\": 3,\n  \"image\": null,\n  \"bases\": {\n    \"b\": \"x\"\n  },\n"
            "  \"containerRuntime\": null,\n  \"claudeTokenFile\": null\n}");
  EXPECT_EQ(mode_of(out), 0600u);
  EXPECT_FALSE(fs::exists(root_ / "new" / "folder" / "self-hosted.tmp"));
  auto again = load_config(out);
  ASSERT_TRUE(again);
  // The nulls just written read back as absent values, so the round trip gives an equal Config.
  EXPECT_EQ(*again, *c);
}

TEST_F(SelfHostedFiles, WritingOverASymlinkReplacesTheLinkNotItsTarget) {
  const fs::path target = write("elsewhere/precious", "keep me");
  fs::create_directories(root_ / "cfg");
  fs::create_symlink(target, root_ / "cfg" / "self-hosted.json");
  // A planted temporary name is removed, never written through.
  fs::create_symlink(target, root_ / "cfg" / "self-hosted.tmp");
  // Both the final name and the temporary name are links to the same target, so writing through
  // either one would change "keep me".
  ASSERT_TRUE(write_private(root_ / "cfg" / "self-hosted.json", "{}"));
  EXPECT_EQ(slurp(target), "keep me");
  EXPECT_FALSE(fs::is_symlink(root_ / "cfg" / "self-hosted.json"));
  EXPECT_EQ(slurp(root_ / "cfg" / "self-hosted.json"), "{}");
}

TEST_F(SelfHostedFiles, AFailedWriteLeavesTheOldFile) {
  const fs::path p = write("cfg/self-hosted.json", kMinimal);
  // A folder that is not empty under the temporary name cannot be cleared away or replaced.
  write("cfg/self-hosted.tmp/inside", "x");
  auto r = save_config(p, Config{});
  ASSERT_FALSE(r);
  // The system's own reason follows the prefix and is left unchecked, as its wording varies.
  EXPECT_EQ(r.error().message().rfind("could not write " + p.string() + ": ", 0), 0u) << r.error().message();
  // The new text never reaches the real name until the temporary file is complete, so a failure
  // there leaves the old bytes whole.
  EXPECT_EQ(slurp(p), kMinimal);
}

TEST_F(SelfHostedFiles, TheTokenComesFromTheVariableThenTheFile) {
  Config c;
  EXPECT_FALSE(claude_token(c));
  write(".config/calvorine/claude-token", "  sk-file-token\n");
  // Surrounding blanks and the final newline are trimmed.
  EXPECT_EQ(claude_token(c), "sk-file-token");
  ::setenv("CLAUDE_CODE_OAUTH_TOKEN", "   ", 1);
  // A variable of blanks counts as not set, so the file is still used.
  EXPECT_EQ(claude_token(c), "sk-file-token");
  ::setenv("CLAUDE_CODE_OAUTH_TOKEN", " sk-env ", 1);
  EXPECT_EQ(claude_token(c), "sk-env");
  ::unsetenv("CLAUDE_CODE_OAUTH_TOKEN");
  c.claudeTokenFile = (root_ / "own-token").string();
  // The default file still holds sk-file-token, but once a configuration names its own file there
  // is no falling back to it.
  EXPECT_FALSE(claude_token(c));
  write("own-token", "\n\n");
  EXPECT_FALSE(claude_token(c));
  write("own-token", "sk-own");
  EXPECT_EQ(claude_token(c), "sk-own");
  // A token broken over lines is no token, from the file or the variable.
  write("own-token", "sk-own\nsecond line\n");
  // Trimming removes the last newline but not the one between the lines, and that inner break
  // makes the token invalid.
  EXPECT_FALSE(claude_token(c));
  ::setenv("CLAUDE_CODE_OAUTH_TOKEN", "sk-env\nX=1", 1);
  // own-token still holds two lines at this point, so neither source can give a token.
  EXPECT_FALSE(claude_token(c));
  ::unsetenv("CLAUDE_CODE_OAUTH_TOKEN");
}

// Has no closing brace, so tests can append optional keys or end the object themselves.
constexpr const char* kStatusHead =
    R"({"pid":41,"version":"1.2","machineId":"m","name":"desk","controlPlaneUrl":"u","mode":"container",)"
    R"("concurrency":2,"connection":"connected","connectionSince":5,"startedAt":1,"updatedAt":1000)";

TEST_F(SelfHostedFiles, AStatusReadsWithItsOptionalParts) {
  auto s = read_status(write("s.json", std::string(kStatusHead) + "}"));
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->sessions.empty());
  EXPECT_TRUE(s->activity.empty());
  EXPECT_FALSE(s->lastError);
  auto t = read_status(write("t.json", std::string(kStatusHead) +
                                           R"(,"sessions":[{"sandboxId":"sb","startedAt":3,"step":null}],)"
                                           R"("activity":[{"at":2,"text":"hello"}],"lastError":"boom"})"));
  ASSERT_TRUE(t);
  ASSERT_EQ(t->sessions.size(), 1u);
  // A session needs no taskId to be read; the missing text becomes an empty string.
  EXPECT_EQ(t->sessions[0].taskId, "");
  EXPECT_EQ(t->lastError, "boom");
  // Writing follows a fixed order: lastError, given last in the input, moves ahead of startedAt.
  // Missing texts are written as "" and a missing stepAt as null.
  EXPECT_EQ(json::to_text(*t),
            R"({"pid":41,"version":"1.2","machineId":"m","name":"desk","controlPlaneUrl":"u","mode":"container",)"
            R"("concurrency":2,"connection":"connected","connectionSince":5,"lastError":"boom","startedAt":1,)"
            R"("updatedAt":1000,"sessions":[{"sandboxId":"sb","taskId":"","projectId":"","projectKey":"",)"
            R"("projectName":"","harness":"","branch":"","startedAt":3,"step":null,"stepAt":null}],)"
            R"("activity":[{"at":2,"text":"hello"}]})");
}

TEST_F(SelfHostedFiles, AnythingButOneWholeStatusReadsAsNone) {
  // This text is readable as it stands, as the test above shows, so cutting it or adding a second
  // object is what makes it fail.
  const std::string full = std::string(kStatusHead) + "}";
  const std::string cases[] = {
      "",
      "[]",
      full.substr(0, full.size() / 2),  // cut off while the runner writes it
      std::string(kStatusHead) + R"(,"sessions":[{"taskId":"t","startedAt":1}]})",
      std::string(R"({"connection":"paused")") + full.substr(1),
      full + "{}",
  };
  for (const auto& text : cases) EXPECT_FALSE(read_status(write("s.json", text))) << text;
  // An absent file and a folder give the same empty result as damaged text; the caller gets no
  // reason.
  EXPECT_FALSE(read_status(root_ / "absent.json"));
  EXPECT_FALSE(read_status(root_));
}

TEST_F(SelfHostedFiles, AStatusIsCurrentWithinTwentySecondsWhileLinked) {
  Status s;
  s.updatedAt = 100'000;
  // The limit is exclusive: an age of 19,999 ms is current and 20,000 ms is not. Stopped and
  // Refused are not current even at an age of 0 or 1 ms. In the last case now is 50,000 ms before
  // updatedAt, where a plain unsigned subtraction would wrap to a huge age.
  const std::tuple<Connection, std::uint64_t, bool> cases[] = {
      {Connection::Connected, 100'000 + 19'999, true},    {Connection::Connected, 100'000 + 20'000, false},
      {Connection::Connecting, 100'000, true},            {Connection::Reconnecting, 100'500, true},
      {Connection::Stopped, 100'000, false},              {Connection::Refused, 100'001, false},
      {Connection::Connected, 50'000, true},  // written ahead of this clock
  };
  for (const auto& [conn, now, want] : cases) {
    s.connection = conn;
    EXPECT_EQ(is_current(s, now), want) << static_cast<int>(conn) << " at " << now;
  }
  // Checks the unit: a clock counting seconds since the epoch would be about a thousand times too
  // small.
  EXPECT_GT(now_ms(), 1'700'000'000'000u);
}

}  // namespace
}  // namespace calvorine_machine::self_hosted
