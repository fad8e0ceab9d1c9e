// The language-server catalogue and the discovery of a server's program: the entries a language
// selects, settings and configuration sections, initialization options, and which candidate file
// answers --version (with the refusal that explains a missing server), on scripts in a scratch folder.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "discovery/discovery.h"
#include "editor/lsp/servers.h"
#include "env_vars.h"
#include "json/write.h"

namespace {

namespace fs = std::filesystem;
namespace servers = calvorine_machine::editor::lsp::servers;
using calvorine_machine::editor::lsp::Status;
using calvorine_machine::test_env::Env;

// Runs servers::resolve on shell scripts written into a fresh temporary folder, so each discovery
// test decides which candidates exist, what they print and how they exit. The fixture points SHELL
// at a file that does not exist and calls forget_login_env, after which the PATH set through env_
// steers the search. A test writes its scripts, sets PATH, resolves, and reads either a Launch or
// a Status out of the returned variant. Tests of the permission flag let scripts leave a mark
// file, so a run shows even where the result would not tell. The catalogue tests need no files and
// compare entries directly.
const servers::ServerSpec& lsp_spec_of(std::string_view language) {
  const servers::ServerSpec* spec = servers::for_language(language);
  EXPECT_NE(spec, nullptr) << language;
  return *spec;
}

TEST(LspCatalogue, LanguagesSelectEntriesExactly) {
  EXPECT_EQ(servers::catalogue().size(), 2u);
  EXPECT_EQ(servers::for_language("rust")->id, "rust-analyzer");
  EXPECT_EQ(servers::for_language("typescript")->id, "typescript");
  // These are pointers, so the check is that both languages share one entry, not that two entries
  // look alike.
  EXPECT_EQ(servers::for_language("javascript"), servers::for_language("typescript"));
  // The lookup is exact, case included, and an unknown or empty language gives null instead of
  // some default entry.
  for (const char* none : {"Rust", "TypeScript", "markdown", ""}) EXPECT_EQ(servers::for_language(none), nullptr) << none;
  const auto& ts = lsp_spec_of("typescript");
  EXPECT_EQ(ts.name, "typescript-language-server");
  EXPECT_EQ(ts.args, std::vector<std::string_view>{"--stdio"});
  EXPECT_TRUE(ts.project_bin);
  EXPECT_EQ(lsp_spec_of("rust").hint, "rustup component add rust-analyzer");
  EXPECT_FALSE(lsp_spec_of("rust").project_bin);
}

// A section is a dotted path: its first part must be the entry's id, and the rest steps down
// through the settings. So "rust-analyzer.cargo" enters "cargo" and gives {"targetDir":true}.
// Whatever the path cannot reach is null, be it an absent key, an empty last part or a step below
// a boolean.
TEST(LspCatalogue, SettingsAndTheirSections) {
  namespace json = calvorine_core::json;
  const auto& ra = lsp_spec_of("rust");
  const auto& ts = lsp_spec_of("typescript");
  const struct {
    const servers::ServerSpec& spec;
    // Unset and empty are separate inputs with the same expected answer, the whole settings
    // object.
    std::optional<std::string> section;
    const char* expected;
  } cases[] = {
      {ra, std::nullopt, "{\"cargo\":{\"targetDir\":true}}"},
      {ra, "", "{\"cargo\":{\"targetDir\":true}}"},
      {ra, "rust-analyzer", "{\"cargo\":{\"targetDir\":true}}"},
      {ra, "rust-analyzer.cargo", "{\"targetDir\":true}"},
      {ra, "rust-analyzer.cargo.targetDir", "true"},
      {ra, "rust-analyzer.check", "null"},
      {ra, "rust-analyzer.", "null"},
      {ra, "rust-analyzer.cargo.targetDir.deeper", "null"},
      {ra, "typescript", "null"},
      {ts, "typescript", "{}"},
      {ts, "javascript", "null"},
  };
  for (const auto& c : cases) {
    // The comparison is on the serialized text, so key order and spacing count too.
    EXPECT_EQ(json::to_string(c.spec.setting(c.section)), c.expected) << c.spec.id << " " << c.section.value_or("(none)");
  }
  // For this entry the options are simply its settings: neither a folder that does not exist nor
  // the yes changes them.
  EXPECT_EQ(ra.initialization_options("/nowhere", true), ra.settings());
}

class LspDiscovery : public ::testing::Test {
 public:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/calvorine-lsp-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // Resolved once here, because the tests compare paths exactly and the temporary folder may
    // itself lie behind a symbolic link.
    root_ = fs::canonical(pattern);
    // No login shell: the search path is this process's own, as the test sets it.
    env_.set("SHELL", (root_ / "no-shell").string());
    // Comes after SHELL is changed, so that an environment learned from an earlier shell is not
    // used for this test.
    calvorine_machine::discovery::forget_login_env();
  }
  // Forgets again, so that what one test's login shell answered cannot reach the next test. The
  // error_code overload keeps a failed removal from throwing out of the teardown.
  void TearDown() override {
    calvorine_machine::discovery::forget_login_env();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Writes an executable script and returns its path. The stream is a temporary, closed at the end
  // of its statement, which matters because a file still open for writing may be refused
  // execution. The mode is set separately since a new stream file gets no execute bits; 0644 makes
  // a candidate that exists but cannot be started.
  fs::path script(const fs::path& p, const std::string& body, mode_t mode = 0755) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n" << body;
    ::chmod(p.c_str(), mode);
    return p;
  }
  // Both helpers return a pointer into the variant, or null if it holds the other type. The
  // Resolution must outlive that pointer, which is why the tests keep it in a named local.
  const servers::Launch* launch_of(const servers::Resolution& r) { return std::get_if<servers::Launch>(&r); }
  const Status* status_of(const servers::Resolution& r) { return std::get_if<Status>(&r); }

  fs::path root_;
  Env env_;
};

// Both scripts answer --version successfully, so only the search order can decide between them.
TEST_F(LspDiscovery, TheProjectsOwnServerComesBeforeThePath) {
  const auto own = script(root_ / "work/node_modules/.bin/typescript-language-server", "echo 4.4.1\n");
  script(root_ / "bin/typescript-language-server", "echo 1.0\n");
  env_.set("PATH", (root_ / "bin").string());
  const auto got = servers::resolve(lsp_spec_of("typescript"), root_ / "work", true);
  const auto* launch = launch_of(got);
  ASSERT_NE(launch, nullptr);
  EXPECT_EQ(launch->program, own);
  EXPECT_EQ(launch->args, std::vector<std::string>{"--stdio"});
  EXPECT_EQ(launch->cwd, root_ / "work");
  EXPECT_TRUE(launch->env.empty());  // the login shell gave nothing to set
  // Without a project of its own the PATH's copy answers.
  const auto elsewhere = servers::resolve(lsp_spec_of("typescript"), root_ / "elsewhere", true);
  // The elsewhere folder was never created; a missing project folder just offers no candidate and
  // the search goes on.
  const auto* from_path = launch_of(elsewhere);
  ASSERT_NE(from_path, nullptr);
  EXPECT_EQ(from_path->program, root_ / "bin/typescript-language-server");
}

// The detail comes from the first candidate file that was refused, while the hint is the
// catalogue's in every case. With refusals in both a and b, the text names a, and b's "second" is
// dropped.
TEST_F(LspDiscovery, MissingServersSayWhyTheFirstCandidateWasRefused) {
  const std::string proxy_error = "error: Unknown binary \"rust-analyzer\" in official toolchain \"stable\".";
  const struct {
    const char* name;
    // Receives the fixture so that it can write files under root_ before the search, and its
    // result becomes PATH.
    std::function<std::string(LspDiscovery&)> arrange;  // answers the PATH
    std::optional<std::string> detail;                  // "{dir}" stands for the first folder
  } cases[] = {
      {"nothing anywhere", [](LspDiscovery&) { return std::string(); }, std::nullopt},
      {"a folder of the name, then no file",
       [](LspDiscovery& t) {
         // A folder bearing the server's name is passed over without counting as a refusal, so no
         // detail is expected.
         fs::create_directories(t.root_ / "a/rust-analyzer");
         return (t.root_ / "a").string() + ":" + (t.root_ / "b").string();
       },
       std::nullopt},
      {"the rustup proxy without the component",
       [&](LspDiscovery& t) {
         // Only the stderr text is expected in the detail; the "ignored" line goes to stdout and
         // must not appear.
         t.script(t.root_ / "a/rust-analyzer", "echo '" + proxy_error + "' >&2\necho ignored\nexit 1\n");
         return (t.root_ / "a").string();
       },
       "{dir}/rust-analyzer: " + proxy_error},
      {"an exit with nothing said",
       [](LspDiscovery& t) {
         // With stderr empty, the exit status takes the place of a message.
         t.script(t.root_ / "a/rust-analyzer", "exit 3\n");
         return (t.root_ / "a").string();
       },
       "{dir}/rust-analyzer: exited with exit status: 3"},
      {"a file that cannot run, then another refusal",
       [](LspDiscovery& t) {
         t.script(t.root_ / "a/rust-analyzer", "echo 1\n", 0644);
         t.script(t.root_ / "b/rust-analyzer", "echo second >&2; exit 1\n");
         return (t.root_ / "a").string() + ":" + (t.root_ / "b").string();
       },
       "{dir}/rust-analyzer: Permission denied"},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // The cases share one root_, so both folders are cleared first. Otherwise the folder named
    // rust-analyzer from the second case would stand where the third case writes its script.
    fs::remove_all(root_ / "a", ec);
    fs::remove_all(root_ / "b", ec);
    env_.set("PATH", c.arrange(*this));
    const auto got = servers::resolve(lsp_spec_of("rust"), root_, true);
    const auto* status = status_of(got);
    ASSERT_NE(status, nullptr) << c.name;
    EXPECT_EQ(status->kind, Status::Kind::missing) << c.name;
    EXPECT_EQ(status->hint, "rustup component add rust-analyzer") << c.name;
    std::optional<std::string> expected = c.detail;
    // 5 is the length of "{dir}". "{dir}/rust-analyzer: Permission denied" thus becomes the full
    // path under a, known only at run time, followed by the same message.
    if (expected) expected->replace(expected->find("{dir}"), 5, (root_ / "a").string());
    EXPECT_EQ(status->detail, expected) << c.name;
  }
}

// The file in a lacks the execute bit, so it is refused and the search moves on to b.
TEST_F(LspDiscovery, ARefusedCandidateDoesNotStopTheSearch) {
  script(root_ / "a/rust-analyzer", "echo 1\n", 0644);
  const auto good = script(root_ / "b/rust-analyzer", "echo rust-analyzer 1.0\n");
  env_.set("PATH", (root_ / "a").string() + ":" + (root_ / "b").string());
  const auto got = servers::resolve(lsp_spec_of("rust"), root_, true);
  const auto* launch = launch_of(got);
  ASSERT_NE(launch, nullptr);
  EXPECT_EQ(launch->program, good);
  // The --version of the probe is not carried over into the arguments of the launch.
  EXPECT_TRUE(launch->args.empty());
}

TEST_F(LspDiscovery, TheSettingsFolderIsSearchedAfterThePath) {
  // This candidate on the PATH exits with 1 and is refused, which lets the search reach the extra
  // folder.
  script(root_ / "a/typescript-language-server", "exit 1\n");
  const auto installed = script(root_ / "tools/typescript-language-server", "echo 4.4.1\n");
  env_.set("PATH", (root_ / "a").string());
  const std::vector<fs::path> extra = {root_ / "tools"};
  const auto got = servers::resolve(lsp_spec_of("typescript"), root_ / "work", true, extra);
  const auto* launch = launch_of(got);
  ASSERT_NE(launch, nullptr);
  EXPECT_EQ(launch->program, installed);
}

// A script plays the login shell and prints NAME=value pairs, each ended by a zero byte. The
// server script records the variable it was given, which shows the probe's environment; the Launch
// shows what the later start will get.
TEST_F(LspDiscovery, TheLoginShellsEnvironmentGoesToTheProbeAndTheLaunch) {
  const auto log = root_ / "seen";
  script(root_ / "a/rust-analyzer", "echo \"$FROM_LOGIN\" > '" + log.string() + "'\n");
  script(root_ / "login-shell", "printf 'PATH=" + (root_ / "a").string() + "\\0FROM_LOGIN=yes\\0'\n");
  env_.set("SHELL", (root_ / "login-shell").string());
  // This process's own PATH leads to no server, so a find in a can only come from the PATH the
  // login shell printed.
  env_.set("PATH", (root_ / "empty").string());
  // SetUp already did this, but SHELL has changed since, and the new shell has to be asked.
  calvorine_machine::discovery::forget_login_env();
  const auto got = servers::resolve(lsp_spec_of("rust"), root_, true);
  const auto* launch = launch_of(got);
  ASSERT_NE(launch, nullptr);
  EXPECT_EQ(launch->program, root_ / "a/rust-analyzer");
  std::ifstream seen(log);
  std::string line;
  std::getline(seen, line);
  EXPECT_EQ(line, "yes");
  // Vectors compare in order, so the pairs must also keep the order in which the shell printed
  // them.
  const std::vector<std::pair<std::string, std::string>> expected = {{"PATH", (root_ / "a").string()}, {"FROM_LOGIN", "yes"}};
  EXPECT_EQ(launch->env, expected);
}

TEST_F(LspDiscovery, ACandidateThatNeverAnswersIsKilledAfterFifteenSeconds) {
  // exec turns the shell itself into sleep, so no separate child is left behind when the candidate
  // is killed. The path is absolute because PATH holds only the scratch folder. The sleep must
  // outlast the probe's limit: ending normally with status 0 would count as an answer, even with
  // no output.
  script(root_ / "a/rust-analyzer", "exec /bin/sleep 60\n");
  env_.set("PATH", (root_ / "a").string());
  const auto got = servers::resolve(lsp_spec_of("rust"), root_, true);
  const auto* status = status_of(got);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->detail, (root_ / "a/rust-analyzer").string() + ": did not answer --version");
}

TEST_F(LspDiscovery, TypeScriptIsToldItsProjectsTsserver) {
  namespace json = calvorine_core::json;
  const auto& ts = lsp_spec_of("typescript");
  EXPECT_EQ(json::to_string(ts.initialization_options(root_, true)), "{}");
  fs::create_directories(root_ / "node_modules/typescript/lib");
  // An empty file is enough, since only its presence matters here. The option then names the lib
  // folder that holds it, not the file.
  std::ofstream(root_ / "node_modules/typescript/lib/tsserver.js") << "";
  EXPECT_EQ(json::to_string(ts.initialization_options(root_, true)),
            "{\"tsserver\":{\"path\":\"" + (root_ / "node_modules/typescript/lib").string() + "\"}}");
}

// The order of the steps matters: both refusals come before the yes, because the allowed resolve
// is what creates the mark file, and every earlier check relies on its absence.
TEST_F(LspDiscovery, WithoutThePersonsYesNothingOfTheRepositoryRuns) {
  namespace json = calvorine_core::json;
  const auto mark = root_ / "ran";
  const auto own = script(root_ / "work/node_modules/.bin/typescript-language-server",
                          "echo \"$0\" >> '" + mark.string() + "'\necho 4.4.1\n");
  const auto installed = script(root_ / "bin/typescript-language-server", "echo 1.0\n");
  fs::create_directories(root_ / "work/node_modules/typescript/lib");
  std::ofstream(root_ / "work/node_modules/typescript/lib/tsserver.js") << "";
  env_.set("PATH", (root_ / "bin").string());
  const auto& ts = lsp_spec_of("typescript");
  // Paths are relative to the project folder, and the server comes before the TypeScript library.
  EXPECT_EQ(servers::repo_programs_in(ts, root_ / "work"),
            (std::vector<std::string>{"node_modules/.bin/typescript-language-server", "node_modules/typescript/lib/tsserver.js"}));
  EXPECT_TRUE(servers::repo_programs_in(lsp_spec_of("rust"), root_ / "work").empty());
  EXPECT_TRUE(servers::repo_programs_in(ts, root_ / "elsewhere").empty());

  // No yes: the installed server, not told of the repository's TypeScript, and the repository's
  // program never started, not even for --version.
  const auto refused = servers::resolve(ts, root_ / "work", false);
  const auto* launch = launch_of(refused);
  ASSERT_NE(launch, nullptr);
  EXPECT_EQ(launch->program, installed);
  EXPECT_FALSE(launch->repo_programs);
  EXPECT_FALSE(fs::exists(mark));
  EXPECT_EQ(json::to_string(ts.initialization_options(root_ / "work", false)), "{}");
  // Nothing installed either: missing, still without a run of the repository's own.
  env_.set("PATH", (root_ / "none").string());
  // The temporary Resolution lives until the end of this statement, long enough for a comparison
  // with null.
  EXPECT_NE(status_of(servers::resolve(ts, root_ / "work", false)), nullptr);
  EXPECT_FALSE(fs::exists(mark));

  // With the yes the repository's own is probed and chosen, and its TypeScript handed over.
  const auto allowed = servers::resolve(ts, root_ / "work", true);
  ASSERT_NE(launch_of(allowed), nullptr);
  EXPECT_EQ(launch_of(allowed)->program, own);
  EXPECT_TRUE(launch_of(allowed)->repo_programs);
  // The mark now exists because the probe ran the script, which also shows that its absence above
  // was a real result.
  EXPECT_TRUE(fs::exists(mark));
  EXPECT_EQ(json::to_string(ts.initialization_options(root_ / "work", true)),
            "{\"tsserver\":{\"path\":\"" + (root_ / "work/node_modules/typescript/lib").string() + "\"}}");
}

// A PATH entry that is empty or relative names a folder of wherever the program runs: from inside
// the repository it would reach the repository's own server without the yes. Only absolute
// entries are searched.
TEST_F(LspDiscovery, RelativePathEntriesAreNotSearched) {
  const auto mark = root_ / "ran";
  script(root_ / "work/node_modules/.bin/typescript-language-server", "echo \"$0\" >> '" + mark.string() + "'\necho 4.4.1\n");
  // This copy lies in the project folder itself, where "." and empty entries would lead; the one
  // above covers the relative node_modules/.bin entry.
  script(root_ / "work/typescript-language-server", "echo \"$0\" >> '" + mark.string() + "'\necho 4.4.1\n");
  const auto installed = script(root_ / "bin/typescript-language-server", "echo 1.0\n");
  // Takes down the current folder when constructed and returns to it when destroyed, also when an
  // ASSERT leaves the test early. The process is therefore out of the scratch folder before
  // TearDown removes it.
  struct Cwd {
    fs::path was = fs::current_path();
    ~Cwd() { fs::current_path(was); }
  } back;
  fs::current_path(root_ / "work");
  const auto& ts = lsp_spec_of("typescript");
  // The searches cover a relative entry, then a dotted one, an empty one (between the two colons)
  // and ".", each ahead of the absolute folder. The last, a lone colon, is nothing but empty
  // entries.
  for (const std::string& search : {std::string("node_modules/.bin:") + (root_ / "bin").string(),
                                    "./node_modules/.bin::.:" + (root_ / "bin").string(), std::string(":")}) {
    SCOPED_TRACE(search);
    env_.set("PATH", search);
    const auto got = servers::resolve(ts, root_ / "work", false);
    if (search == ":") {
      const auto* status = status_of(got);
      ASSERT_NE(status, nullptr);
      // With no folder left to search no candidate was refused, so the server is missing without a
      // detail.
      EXPECT_EQ(status->detail, std::nullopt);
    } else {
      ASSERT_NE(launch_of(got), nullptr);
      EXPECT_EQ(launch_of(got)->program, installed);
    }
    EXPECT_FALSE(fs::exists(mark));
  }
}

}  // namespace
