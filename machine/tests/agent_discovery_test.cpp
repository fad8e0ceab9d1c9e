// Program discovery and the agents' file locations, over a fake home folder and environment.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "discovery/discovery.h"
#include "data_dir/data_paths.h"
#include "env_vars.h"

namespace calvorine_machine::discovery {
namespace {

namespace fs = std::filesystem;

using calvorine_machine::test_env::Env;

// Each test gets its own folder tree with HOME inside it. The remembered programs and the extra
// Claude homes belong to the process, not to the fixture, so both are reset before and after a
// test; otherwise an answer from one test would leak into the next.
class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/calvorine-discovery-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    home_ = root_ / "home";
    fs::create_directories(home_);
    env_.set("HOME", home_.string());
    forget_binaries();
    set_claude_config_homes({});
  }
  void TearDown() override {
    forget_binaries();
    set_claude_config_homes({});
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Creates missing parent folders and replaces any file already there. The stream is a temporary,
  // closed at the end of its statement, so the text is on disk before the mode is set and a script
  // is not still open for writing when it is run.
  void file(const fs::path& p, const std::string& text = "x", bool executable = false) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    ::chmod(p.c_str(), executable ? 0755 : 0644);
  }
  fs::path root_, home_;
  Env env_;
};

TEST_F(Discovery, ProgramsComeFromPathThenInstallPlacesAndAreRemembered) {
  file(root_ / "bin" / "codex", "#!/bin/sh\n", true);
  file(root_ / "bin" / "notes", "not a program");
  file(home_ / ".local/bin/pi", "#!/bin/sh\n", true);
  // The test's own folder comes first, so its codex wins over one installed in the system folders.
  // pi is left out of it and has to come from the home folder.
  env_.set("PATH", (root_ / "bin").string() + ":/usr/bin:/bin");
  // A shell that finds nothing, so the last resort is tested as failing quietly.
  file(root_ / "fake-shell", "#!/bin/sh\nexit 1\n", true);
  env_.set("SHELL", (root_ / "fake-shell").string());

  EXPECT_EQ(cached_binary("codex"), root_ / "bin" / "codex");
  EXPECT_EQ(cached_binary("pi"), home_ / ".local/bin/pi");
  EXPECT_EQ(cached_binary("notes"), std::nullopt);  // not executable
  // Both outcomes are remembered until forgotten.
  fs::remove(root_ / "bin" / "codex");
  // Both facts on disk are now reversed: codex is gone and notes has become executable. The old
  // answers must still come back until the memory is cleared, and then both flip.
  file(root_ / "bin" / "notes", "#!/bin/sh\n", true);
  EXPECT_EQ(cached_binary("codex"), root_ / "bin" / "codex");
  EXPECT_EQ(cached_binary("notes"), std::nullopt);
  forget_binaries();
  EXPECT_EQ(cached_binary("notes"), root_ / "bin" / "notes");
  EXPECT_EQ(cached_binary("codex"), std::nullopt);
}

TEST_F(Discovery, OnlyPlainProgramNamesAreLookedFor) {
  // Both programs really exist where joining a PATH folder with the name would lead: bin/sub/tool
  // and bin/../tool2. A refusal therefore comes from the form of the name, not from a missing
  // file.
  file(root_ / "bin" / "sub" / "tool", "#!/bin/sh\n", true);
  file(root_ / "tool2", "#!/bin/sh\n", true);
  env_.set("PATH", (root_ / "bin").string());
  // A shell that would answer any question with a program, and notes what it was asked.
  file(root_ / "fake-shell", "#!/bin/sh\necho \"$2\" >> '" + (root_ / "asked").string() + "'\necho /bin/sh\n", true);
  env_.set("SHELL", (root_ / "fake-shell").string());

  for (const char* name : {"/bin/sh", "sub/tool", "../tool2", "-v", "--help", "..", ".", ""}) {
    EXPECT_EQ(cached_binary(name), std::nullopt) << name;
  }
  // The fake shell appends to this file whenever it runs, so its absence shows that none of the
  // refused names got as far as the shell.
  EXPECT_FALSE(fs::exists(root_ / "asked"));
  // A plain name still reaches the shell.
  EXPECT_EQ(cached_binary("tool"), fs::path("/bin/sh"));
  // The tool sits in bin/sub, not in bin itself, so the PATH search misses it and the shell is
  // asked. The script logs its second argument, which is the whole command text.
  std::ifstream asked(root_ / "asked");
  std::string line;
  std::getline(asked, line);
  EXPECT_EQ(line, "command -v tool");
}

TEST_F(Discovery, TheLoginShellFindsProgramsAndPrintsItsEnvironment) {
  // This folder is never created, so PATH yields nothing and the search has to go on to the login
  // shell.
  env_.set("PATH", (root_ / "empty").string());
  file(root_ / "elsewhere" / "claude", "#!/bin/sh\n", true);
  // Answers `command -v` with the program's place and `env -0` with three pairs, one without "=".
  file(root_ / "fake-shell",
       "#!/bin/sh\ncase \"$2\" in\n"
       "  'command -v claude') echo '  " + (root_ / "elsewhere" / "claude").string() + "  ';;\n"
       "  'env -0') printf 'A=1\\0NOEQUALS\\0B=x=y\\0\\0EMPTY=\\0';;\n"
       "  *) exit 1;;\nesac\n",
       true);
  env_.set("SHELL", (root_ / "fake-shell").string());
  // The shell prints the path with two spaces on either side; they have to be trimmed before the
  // path is usable.
  EXPECT_EQ(cached_binary("claude"), root_ / "elsewhere" / "claude");
  // Entries end at a NUL. "NOEQUALS" and the empty entry are dropped, "B=x=y" splits at its first
  // equals sign, and "EMPTY=" stays with an empty value.
  EXPECT_EQ(capture_login_env(), (EnvPairs{{"A", "1"}, {"B", "x=y"}, {"EMPTY", ""}}));

  file(root_ / "failing-shell", "#!/bin/sh\nprintf 'A=1\\0'\nexit 3\n", true);
  env_.set("SHELL", (root_ / "failing-shell").string());
  // A non-zero exit discards the whole output, even the well-formed pair printed before it.
  EXPECT_TRUE(capture_login_env().empty());
}

TEST_F(Discovery, AgentFoldersFollowTheirVariables) {
  env_.set("CODEX_HOME", "~/codex-here");
  env_.set("PI_CODING_AGENT_DIR", "~/pi-agent");
  env_.set("PI_CODING_AGENT_SESSION_DIR", std::nullopt);
  EXPECT_EQ(codex_home(), fs::path("~/codex-here"));  // kept as written
  EXPECT_EQ(pi_agent_dir(), home_ / "pi-agent");      // expanded
  // With no session folder set, the sessions folder is derived from the agent folder after its
  // tilde is expanded.
  EXPECT_EQ(pi_sessions_dir(), home_ / "pi-agent" / "sessions");
  env_.set("PI_CODING_AGENT_SESSION_DIR", (root_ / "sessions").string());
  EXPECT_EQ(pi_sessions_dir(), root_ / "sessions");
}

TEST_F(Discovery, ClaudeHomesAndTheirTranscripts) {
  const fs::path def = root_ / "claude-default";
  const fs::path second = root_ / "claude-work";
  env_.set("CLAUDE_CONFIG_DIR", def.string());
  set_claude_config_homes({second, def, second});
  // The default home moves to the front although it was given second, and the repeated one is kept
  // once.
  EXPECT_EQ(claude_config_homes(), (std::vector<fs::path>{def, second}));

  // The default home has no "projects" folder; the second one holds the transcript.
  file(second / "projects" / "-src-app" / "s-1.jsonl");
  file(second / "projects" / "-src-app" / "s-1" / "subagents" / "b.jsonl");
  file(second / "projects" / "-src-app" / "s-1" / "subagents" / "notes.txt");
  file(second / "projects" / "-src-web" / "s-1" / "subagents" / "a.jsonl");
  EXPECT_EQ(claude_session_file_path("s-1"), second / "projects" / "-src-app" / "s-1.jsonl");
  EXPECT_EQ(claude_session_file_path("s-2"), std::nullopt);
  // Subagent files are gathered from both project folders that hold this session. They are ordered
  // by full path, so b.jsonl under -src-app precedes a.jsonl under -src-web; notes.txt is left out
  // for its extension.
  EXPECT_EQ(claude_subagent_transcript_paths("s-1"),
            (std::vector<fs::path>{second / "projects" / "-src-app" / "s-1" / "subagents" / "b.jsonl",
                                   second / "projects" / "-src-web" / "s-1" / "subagents" / "a.jsonl"}));
  // A session id is a file name, never a path.
  file(second / "secret.jsonl");
  // From projects/-src-app this id would lead to the secret.jsonl just written, so only the check
  // on the id keeps it from being found.
  EXPECT_EQ(claude_session_file_path("../../secret"), std::nullopt);
  EXPECT_TRUE(claude_subagent_transcript_paths("..").empty());
}

TEST_F(Discovery, TildeExpansionAndTheDefaultClaudeHome) {
  EXPECT_EQ(store::paths::expand_tilde("~"), home_.string());
  EXPECT_EQ(store::paths::expand_tilde("~/x"), (home_ / "x").string());
  // Only a bare tilde or one followed by a slash stands for HOME; a tilde with a user name is left
  // alone.
  EXPECT_EQ(store::paths::expand_tilde("~other/x"), "~other/x");
  EXPECT_EQ(store::paths::expand_tilde("/abs"), "/abs");
  env_.set("CLAUDE_CONFIG_DIR", "~/as-given");
  EXPECT_EQ(default_claude_config_home(), fs::path("~/as-given"));
}

}  // namespace
}  // namespace calvorine_machine::discovery
