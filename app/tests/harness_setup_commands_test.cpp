// The agent-program set-up commands through the command table: the set-up rows, the install and
// sign-in terminals, signing a configuration in, the quota commands with the kept readings, the
// skills a project's agent sees. Stand-in programs on PATH record how they were started; no real
// install or sign-in happens.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "agent_programs/harness_quota.h"
#include "discovery/discovery.h"
#include "harness/harness.h"
#include "harness/preflight.h"
#include "json/write.h"
#include "launch/setup_terminal.h"
#include "link_commands_fixture.h"
#include "registry/agent_configs.h"
#include "registry/registry_settings.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;
namespace harness = calvorine_machine::harness;
namespace quota = calvorine_machine::harness::quota;

// Runs the set-up, sign-in, quota and skills commands inside a private folder tree, with HOME,
// TMPDIR and PATH pointed at it. Programs are small shell scripts placed in the tree's bin folder;
// the terminal script notes its arguments and copies the launcher, so a test checks that note,
// reads the launcher and, where it matters, runs it itself. Registry rows and the process
// environment are shared by the steps of one test, so the order of steps counts: refusals for a
// missing program come before that program is created. Program lookups are cached, which is why
// placing a program and clearing that cache go together.
class HarnessSetupCommands : public LinkFixture {
 protected:
  // The base set-up comes first because the paths here are built on root_. The caches are cleared
  // last, once the variables have their new values, so that lookups made under an earlier
  // environment do not answer for this one.
  void SetUp() override {
    LinkFixture::SetUp();
    bin_ = root_ / "bin";
    fs::create_directories(bin_);
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "tmp");
    set("HOME", (root_ / "home").string());
    set("TMPDIR", (root_ / "tmp").string());
    set("SHELL", "/bin/sh");
    set("CLAUDE_CONFIG_DIR", "");
    // The inherited PATH stays behind bin_: a script placed there wins over an installed program
    // of the same name, while the scripts can still find cp and tr.
    const char* path = std::getenv("PATH");
    set("PATH", bin_.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    record_ = root_ / "terminal.txt";
    // The terminal keeps a copy of the launcher it was handed ("-e <script>"), which it never runs.
    fake("x-terminal-emulator", "#!/bin/sh\necho \"$*\" >> '" + record_.string() + "'\ncp \"$2\" '" +
                                    (root_ / "handed.sh").string() + "'\n");
    calvorine_machine::discovery::forget_binaries();
    calvorine_machine::discovery::forget_login_env();
  }
  // The base class is taken down while the test's environment still stands. Then the variables go
  // back to their saved values, and the caches are cleared so that paths inside this test's tree
  // are not handed to the next test.
  void TearDown() override {
    LinkFixture::TearDown();
    for (auto& [name, old] : saved_) {
      if (old) {
        ::setenv(name.c_str(), old->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    calvorine_machine::discovery::forget_binaries();
    calvorine_machine::discovery::forget_login_env();
  }
  // Saves a variable's value the first time it is changed and not again, so two changes to one
  // name still restore what stood before the test. Variables changed without this helper are not
  // restored.
  void set(const std::string& name, const std::string& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    }
    // An empty value removes the variable, so a test cannot use this helper to set one that is
    // present but empty.
    if (value.empty()) {
      ::unsetenv(name.c_str());
    } else {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  // Places an executable script in bin_, replacing one of the same name. The temporary stream
  // closes at the end of its statement, so the text is complete before the file can be run.
  // Clearing the cache lets a name looked up earlier as missing be found now.
  void fake(const std::string& name, const std::string& body) {
    std::ofstream(bin_ / name) << body;
    fs::permissions(bin_ / name, fs::perms::owner_all);
    calvorine_machine::discovery::forget_binaries();
  }
  // An agent program that answers "--version" and its sign-in status, and otherwise writes where
  // and with what it was started.
  void agent(const std::string& name, const std::string& version) {
    // The version is used as a printf format inside single quotes: a backslash and n in it become
    // a line break, while a percent sign or a single quote would change the script. Other
    // arguments, or none, write one line of the form folder|A|CLAUDE_CONFIG_DIR, which tests
    // compare whole or check for absence.
    fake(name, "#!/bin/sh\ncase \"$1\" in\n--version) printf '" + version +
                   "';;\nauth|login) echo '{\"loggedIn\":true}';;\n*) echo \"$(pwd)|$A|$CLAUDE_CONFIG_DIR\" > '" +
                   (root_ / (name + "-started.txt")).string() + "';;\nesac\n");
  }
  // A missing file reads as an empty string, the same as an empty one, so tests that care whether
  // a file exists ask for that separately.
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The launcher of that name, in the one private folder made for it inside the temporary folder;
  // a path that does not exist when there is none.
  fs::path launcher_named(const std::string& name) const {
    // Looks exactly one level down, for the name inside each entry of the temporary folder. A file
    // or link lying directly in that folder under the launcher's name is therefore not taken for
    // the launcher.
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(root_ / "tmp")) {
      if (fs::exists(e.path() / name)) found.push_back(e.path() / name);
    }
    // Two launchers of one name record a failure, but the search still returns one of them and the
    // test goes on.
    EXPECT_LE(found.size(), 1u) << name;
    return found.empty() ? root_ / "tmp" / "none" / name : found.front();
  }
  // What the launcher prints and whether it is gone after a run that answers Enter.
  std::string run_script(const fs::path& script) {
    calvorine_lib::process::Command cmd;
    cmd.argv = {"/bin/sh", script.string()};
    // The newline sent on the pipe answers the launcher's closing read, so the script ends without
    // anyone at a keyboard.
    cmd.stdin_mode = calvorine_core::process::Stdin::pipe;
    cmd.input = "\n";
    auto out = calvorine_lib::process::run(cmd);
    EXPECT_TRUE(out) << script;
    return out ? out->out : std::string();
  }
  // Copies the elements out, so the result may outlive the answer it was taken from. Anything but
  // an array gives an empty list, which the callers' size checks then report.
  std::vector<json::Value> rows(const json::Value& v) {
    return v.is_array() ? std::vector<json::Value>(v.as_array().begin(), v.as_array().end())
                        : std::vector<json::Value>{};
  }
  // Makes a new project with keys KAA, KAB and so on, so one test can create several without a
  // clash; the last letter runs out after 26. The program name is stored through the command just
  // as given, blanks and unknown names included, and an empty name leaves the setting unmade.
  std::string project_running(const std::string& harness_name) {
    const std::string key = std::string("KA") + static_cast<char>('A' + projects_++);
    const std::string pid = project("Runs " + key, key);
    if (!harness_name.empty()) {
      EXPECT_TRUE(call("set_agent_harness", R"({"projectId":)" + quote(pid) + R"(,"harness":)" +
                                                quote(harness_name) + "}")
                      .ok);
    }
    return pid;
  }
  // Writes the quota row straight to the registry, so the text need not be a valid reading. A
  // failed assertion here leaves this helper but does not stop the calling test.
  void keep(const std::string& harness_name, const std::optional<std::string>& config, const std::string& text) {
    auto r = state_->with_registry([&](calvorine_lib::store::Registry& reg) {
      return calvorine_lib::store::registry::set_quota_cache(reg, harness_name, config, text);
    });
    ASSERT_TRUE(r);
  }
  // A failed registry read and a missing row both come back as no value.
  std::optional<std::string> kept(const std::string& key) {
    auto r = state_->with_registry(
        [&](calvorine_lib::store::Registry& reg) { return calvorine_lib::store::registry::get_app_setting(reg, key); });
    return r ? *r : std::nullopt;
  }
  // Builds a small reading for comparisons: the time decides which of two is later, and the plan
  // text serves as a label showing which one came through.
  static quota::Quota reading(std::int64_t at, const std::string& plan) {
    quota::Quota q;
    q.observed_at = at;
    q.source = quota::QuotaSource::AtRest;
    q.plan = plan;
    return q;
  }

  fs::path bin_;
  // Gains one line for each terminal opened, so comparing the whole text checks both the number
  // and the order of openings. It does not exist until the first one.
  fs::path record_;
  int projects_ = 0;
  // No value against a name means the variable was not set before the test, and TearDown removes
  // it instead of restoring it.
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(HarnessSetupCommands, SetUpRowsSayWhatIsInstalledAndWhichProgramTheProjectRuns) {
  agent("codex", "codex-cli 0.9.0\\nsecond line\\n");
  auto list = rows(ok("harness_setup", R"({"refresh":false})"));
  ASSERT_EQ(list.size(), 3u);
  const char* ids[] = {"claude", "codex", "pi"};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(ids[i]);
    EXPECT_EQ(text_of(list[i], "id"), ids[i]);
    EXPECT_FALSE(list[i].find("selected")->as_bool());
    EXPECT_EQ(list[i].find("isDefault")->as_bool(), i == 0);
  }
  const json::Value& claude = list[0];
  EXPECT_FALSE(claude.find("installed")->as_bool());
  EXPECT_TRUE(claude.find("path")->is_null());
  EXPECT_TRUE(claude.find("version")->is_null());
  EXPECT_EQ(text_of(claude, "loginCommand"), "claude auth login");
  EXPECT_EQ(text_of(*claude.find("credentials"), "detail"), "Install Claude Code first \u2014 there's nothing to ask yet.");
  const json::Value& codex = list[1];
  EXPECT_TRUE(codex.find("installed")->as_bool());
  EXPECT_EQ(text_of(codex, "path"), (bin_ / "codex").string());
  // Both lines of the version stay; the white space around them goes.
  EXPECT_EQ(text_of(codex, "version"), "codex-cli 0.9.0\nsecond line");
  EXPECT_EQ(json::to_string(*codex.find("installMethods")->as_array().front().find("command")),
            "\"npm install -g @openai/codex\"");

  // Every key is written, in order.
  const std::string whole = call("harness_setup", R"({"refresh":false})").json;
  // Cuts the text off where the codex row starts. Otherwise a key missing from the claude row
  // would be found in a later row and the check would pass.
  const std::string text = whole.substr(0, whole.find("\"id\":\"codex\""));
  std::size_t at = 0;
  for (const char* key : {"\"id\":", "\"name\":", "\"cli\":", "\"installed\":", "\"path\":", "\"version\":",
                          "\"installHint\":", "\"installMethods\":", "\"loginCommand\":", "\"credentials\":",
                          "\"setupNotes\":", "\"isDefault\":", "\"selected\":", "\"capabilities\":"}) {
    const auto found = text.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " in " << text;
    // The next search starts from this key, so a key that is present but written too early is
    // reported as missing.
    at = found;
  }

  struct Case {
    std::string setting;
    const char* selected;
  };
  // The stored name is trimmed before matching, so " codex " selects codex, and a name that
  // matches no program, such as gemini, falls back to claude. The loop also checks that the other
  // two rows are not selected.
  const Case cases[] = {{"", "claude"}, {" codex ", "codex"}, {"pi", "pi"}, {"gemini", "claude"}};
  for (const auto& c : cases) {
    SCOPED_TRACE("setting '" + c.setting + "'");
    const std::string pid = project_running(c.setting);
    auto got = rows(ok("harness_setup", R"({"projectId":)" + quote(pid) + R"(,"refresh":false})"));
    ASSERT_EQ(got.size(), 3u);
    for (const auto& row : got) EXPECT_EQ(row.find("selected")->as_bool(), text_of(row, "id") == c.selected);
  }

  // A program installed since the last look is seen once the set-up screen asks again with refresh.
  EXPECT_FALSE(rows(ok("harness_setup", R"({"refresh":false})"))[2].find("installed")->as_bool());
  // Written behind the program cache's back, as an install in another terminal would be.
  std::ofstream(bin_ / "pi") << "#!/bin/sh\nprintf 'pi 1.2.3\\n'\n";
  fs::permissions(bin_ / "pi", fs::perms::owner_all);
  // The earlier answer that pi is missing is still cached, so the new file goes unseen. Placing it
  // with fake() would have cleared that cache and left nothing for refresh to prove.
  EXPECT_FALSE(rows(ok("harness_setup", R"({"refresh":false})"))[2].find("installed")->as_bool());
  const auto refreshed = rows(ok("harness_setup", R"({"refresh":true})"));
  EXPECT_TRUE(refreshed[2].find("installed")->as_bool());
  EXPECT_EQ(text_of(refreshed[2], "version"), "pi 1.2.3");

  EXPECT_EQ(refusal("harness_setup", "{}"),
            "invalid args `refresh` for command `harness_setup`: command harness_setup missing required key refresh");
}

TEST_F(HarnessSetupCommands, InstallAndSignInOpenTheTerminalOnALauncherOrRefuseInTheSystemsWords) {
  struct Refused {
    const char* command;
    std::string args;
    std::string text;
  };
  // Program and method names are matched with their case, so Pi and NPM are refused, although
  // blanks around a name are accepted, as the later install of " pi " shows. The claude sign-in
  // case has valid arguments and relies on claude not having been placed yet.
  const Refused refused[] = {
      {"sign_in_harness", R"({"harness":"Pi"})", "unknown coding agent `Pi`"},
      {"install_harness", R"({"harness":"","method":"npm"})", "unknown coding agent ``"},
      {"install_harness", R"({"harness":"claude","method":"NPM"})", "Claude Code has no install method called `NPM`"},
      {"sign_in_harness", R"({"harness":"claude"})", "install Claude Code first \u2014 `claude` isn't on this machine yet"},
      {"install_harness", R"({"harness":"claude"})",
       "invalid args `method` for command `install_harness`: command install_harness missing required key method"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.args);
    EXPECT_EQ(refusal(r.command, r.args), r.text);
  }
  // Nothing was written and no terminal opened for a refusal.
  EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
  EXPECT_FALSE(fs::exists(record_));

  // Installing does not ask whether the program is there already.
  EXPECT_EQ(ok("install_harness", R"({"harness":" pi ","method":"npm"})").as_string(),
            "npm install -g @earendil-works/pi-coding-agent");
  const fs::path install = launcher_named("calvorine-install-pi.command");
  EXPECT_EQ(slurp(record_), "-e " + install.string() + "\n");
  EXPECT_EQ((fs::status(install).permissions() & fs::perms::all), fs::perms::owner_all);
  const std::string script = slurp(install);
  // The launcher deletes its own file before it does anything else, so closing the window halfway
  // leaves no script behind. The shell goes on reading from the file it already has open.
  EXPECT_EQ(script.rfind("#!/bin/sh\nrm -f -- \"$0\"\n", 0), 0u) << script;
  // The exit status is saved straight after the command, because the printf that follows would
  // overwrite it. Only the opening lines and this ending are compared, leaving what lies between
  // them free to vary.
  const std::string tail =
      "cd \"$HOME\" 2>/dev/null || true\n"
      "printf '%s\\n\\n' '$ npm install -g @earendil-works/pi-coding-agent'\n"
      "npm install -g @earendil-works/pi-coding-agent\n"
      "status=$?\n"
      "printf '\\n'\n"
      "if [ \"$status\" -eq 0 ]; then printf '%s\\n' 'Installed? Go back to Calvorine and press Re-check.'; "
      "else printf 'That command exited with status %s.\\n' \"$status\"; fi\n"
      "printf '%s' 'Press Enter to close this window. '\n"
      "read -r _\n";
  ASSERT_GE(script.size(), tail.size());
  EXPECT_EQ(script.substr(script.size() - tail.size()), tail);

  // Signing in runs the program's own sign-in command, in the project's chosen terminal.
  agent("claude", "2.1.0 (Claude Code)\\n");
  // This terminal puts its own name in front of its arguments, so the record shows which of the
  // two terminals was opened.
  fake("my-term", "#!/bin/sh\necho \"my-term $*\" >> '" + record_.string() + "'\n");
  const std::string pid = project_running("");
  ASSERT_TRUE(call("set_terminal_app", R"({"projectId":)" + quote(pid) + R"(,"app":"my-term"})").ok);
  EXPECT_EQ(ok("sign_in_harness", R"({"projectId":)" + quote(pid) + R"(,"harness":"claude"})").as_string(),
            "claude auth login");
  const fs::path login = launcher_named("calvorine-login-claude.command");
  EXPECT_EQ(slurp(record_), "-e " + install.string() + "\nmy-term -e " + login.string() + "\n");
  EXPECT_NE(slurp(login).find("\nclaude auth login\n"), std::string::npos);
}

// Calls the launcher code directly instead of a command, so command lines of the test's own
// choosing can be run and their endings checked.
TEST_F(HarnessSetupCommands, TheSetUpScriptSaysHowTheCommandEndedWaitsForEnterAndRemovesItself) {
  struct Case {
    std::string line;
    std::string said;
  };
  // The failing case exits from a child shell; a bare exit would end the launcher before it could
  // report the status. The last case needs a real shell to undo the escape and run the pipe,
  // giving IT'S, while the line shown to the person must stay exactly as written.
  const Case cases[] = {
      {"true", "All done.\n"},
      {"sh -c 'exit 127'", "That command exited with status 127.\n"},
      {"echo it\\'s | tr a-z A-Z", "All done.\n"},
  };
  const auto& pi = harness::driver(harness::HarnessId::Pi);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Planted at the launcher's name in the temporary folder, a link to a file of the person's.
    std::ofstream(root_ / "person.txt") << "mine\n";
    // Takes away the link left by the previous round, since creating one over an existing name
    // would fail. The removal acts on the link and not on the file it points to; in the first
    // round there is nothing to remove.
    fs::remove(root_ / "tmp" / "calvorine-install-pi.command");
    fs::create_symlink(root_ / "person.txt", root_ / "tmp" / "calvorine-install-pi.command");
    ASSERT_TRUE(calvorine_lib::launch::open_setup_terminal(*state_, std::nullopt, pi, "install", c.line, "All done."));
    // Had the launcher been written through the planted link, this file would now hold the script.
    EXPECT_EQ(slurp(root_ / "person.txt"), "mine\n");
    const fs::path script = launcher_named("calvorine-install-pi.command");
    const fs::path folder = script.parent_path();
    EXPECT_TRUE(folder.filename().string().starts_with("calvorine-launch-")) << folder;
    // Asks about the folder entry itself without following a link, so a link to some other private
    // folder would not satisfy the check.
    EXPECT_EQ(fs::symlink_status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(script).permissions() & fs::perms::all, fs::perms::owner_all);
    const std::string out = run_script(script);
    EXPECT_EQ(out.rfind("$ " + c.line + "\n\n", 0), 0u) << out;
    // For the command true, the whole output is "$ true", two empty lines, "All done." and the
    // prompt. The leading line break matched here is the one the launcher prints between the
    // command's output and its verdict.
    EXPECT_NE(out.find("\n" + c.said + "Press Enter to close this window. "), std::string::npos) << out;
    if (c.line.starts_with("echo")) {
      EXPECT_NE(out.find("IT'S\n"), std::string::npos) << out;
    }
    // Run, the launcher took itself and its folder away.
    EXPECT_FALSE(fs::exists(script));
    // The next round depends on this too: a launcher left over would make launcher_named find two
    // of the same name.
    EXPECT_FALSE(fs::exists(folder));
  }
}

TEST_F(HarnessSetupCommands, ShellQuotingKeepsEveryWordLiteral) {
  // A single quote cannot be escaped inside single quotes, so the word is closed, an escaped quote
  // is added and the quoting is opened again: it's becomes 'it'\''s'. Dollar signs and backquotes
  // need nothing more than the surrounding quotes.
  const std::pair<std::string, std::string> cases[] = {
      {"", "''"}, {"it's", "'it'\\''s'"}, {"a b $HOME `x`", "'a b $HOME `x`'"}, {"plain", "'plain'"}};
  for (const auto& [word, quoted] : cases) EXPECT_EQ(calvorine_lib::launch::shell_quote(word), quoted) << word;
  // What the shell reads back is the word itself.
  for (const auto& [word, quoted] : cases) {
    calvorine_lib::process::Command cmd;
    cmd.argv = {"/bin/sh", "-c", "printf '%s' " + quoted};
    auto out = calvorine_lib::process::run(cmd);
    ASSERT_TRUE(out && out->success());
    EXPECT_EQ(out->out, word);
  }
}

TEST_F(HarnessSetupCommands, SigningAConfigurationInStartsItsProgramInItsHomeWithItsVariables) {
  const std::string home = (root_ / "homes" / "work").string();
  ASSERT_TRUE(call("save_agent_config", R"({"config":{"name":"Work","harness":"claude","home":)" + quote(home) +
                                            R"(,"env":[{"name":"A","value":"it's"},{"name":"B;touch x","value":"1"}]}})")
                  .ok);
  ASSERT_TRUE(call("save_agent_config", R"({"config":{"name":"cx","harness":"codex","env":[]}})").ok);
  const std::string pid = project_running("");

  struct Refused {
    std::string args;
    std::string text;
  };
  // An unfinished JSON object holding the project; each use adds its remaining keys and the
  // closing brace.
  const std::string p = R"({"projectId":)" + quote(pid);
  // A configuration belongs to one program, so Work is not found under codex. Its name is matched
  // without regard to case, so "work" under claude gets past that lookup and is refused only
  // because the program is missing.
  const Refused refused[] = {
      {p + R"(,"harness":"Claude","name":"Work"})", "unknown harness \"Claude\""},
      {p + R"(,"harness":"claude","name":"Home"})", "there is no agent config called \"Home\""},
      {p + R"(,"harness":"codex","name":"Work"})", "there is no agent config called \"Work\""},
      {p + R"(,"harness":"claude","name":"work"})", harness::not_found_message(harness::driver(harness::HarnessId::Claude))},
      {R"({"harness":"claude","name":"work"})",
       "invalid args `projectId` for command `login_agent_config`: command login_agent_config missing required key projectId"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.args);
    EXPECT_EQ(refusal("login_agent_config", r.args), r.text);
  }
  EXPECT_FALSE(fs::exists(record_));

  agent("claude", "2.1.0\\n");
  agent("codex", "0.9.0\\n");
  fs::remove_all(home);  // signing in makes the home again
  EXPECT_TRUE(ok("login_agent_config", p + R"(,"harness":" claude ","name":"WORK"})").is_null());
  EXPECT_TRUE(fs::is_directory(home));
  const fs::path launcher = launcher_named("calvorine-popout-login-claude.command");
  EXPECT_EQ(slurp(record_), "-e " + launcher.string() + "\n");
  const std::string script = slurp(root_ / "handed.sh");
  EXPECT_NE(script.find("\nexport A='it'\\''s'\n"), std::string::npos) << script;
  EXPECT_NE(script.find("\nexport CLAUDE_CONFIG_DIR='" + home + "'\n"), std::string::npos) << script;
  // A variable name the shell would read as a command is left out of the script.
  EXPECT_EQ(script.find("touch"), std::string::npos) << script;
  // The program is started by its full path and only if the change of folder succeeds, so it
  // cannot run in the wrong place. Using exec lets it take the shell's place, along with the
  // variables exported above.
  EXPECT_NE(script.find("\ncd '" + home + "' || exit 1\nexec '" + (bin_ / "claude").string() + "'\n"),
            std::string::npos)
      << script;
  // Run as the terminal would, the program starts in the home with the configuration's variables.
  run_script(root_ / "handed.sh");
  // The home appears twice because it is both the working folder and the value of
  // CLAUDE_CONFIG_DIR. Between them, A has come through the quoting as it's.
  EXPECT_EQ(slurp(root_ / "claude-started.txt"), home + "|it's|" + home + "\n");

  // A configuration of a program without homes of its own starts where the terminal is.
  EXPECT_TRUE(ok("login_agent_config", p + R"(,"harness":"codex","name":"cx"})").is_null());
  EXPECT_NE(slurp(root_ / "handed.sh").find("\ncd '.' || exit 1\nexec '" + (bin_ / "codex").string() + "'\n"),
            std::string::npos);

  // A home that cannot be made is refused before any launcher is written.
  std::ofstream(root_ / "homes" / "file") << "x";
  // Here "file" is a regular file, so no folder can be created beneath it. The configuration is
  // put straight into the registry, without the save command, so that signing in is the step that
  // meets the bad home.
  auto bad = state_->with_registry([&](calvorine_lib::store::Registry& reg) {
    calvorine_lib::store::agent_configs::AgentConfig c{"Blocked", "claude", (root_ / "homes" / "file" / "h").string(), {}, {}};
    return calvorine_lib::store::agent_configs::upsert(reg, c, 1);
  });
  ASSERT_TRUE(bad);
  // Only the start is compared, because the rest is the reason the folder could not be made.
  EXPECT_EQ(refusal("login_agent_config", p + R"(,"harness":"claude","name":"Blocked"})")
                .rfind("could not create " + (root_ / "homes" / "file" / "h").string() + ": ", 0),
            0u);
}

TEST_F(HarnessSetupCommands, QuotaRowsTakeTheProjectsConfigurationAndTheKeptReadings) {
  ASSERT_TRUE(call("save_agent_config", R"({"config":{"name":"Work","harness":"codex","env":[]}})").ok);
  ASSERT_TRUE(call("save_agent_config", R"({"config":{"name":"alt","harness":"codex","env":[]}})").ok);
  const std::string pid = project_running("codex");
  ASSERT_TRUE(call("set_agent_config", R"({"projectId":)" + quote(pid) + R"(,"config":"WORK"})").ok);

  // Without a project nothing is selected and every program reads under its default home.
  auto all = rows(ok("harness_quotas", "{}"));
  ASSERT_EQ(all.size(), 3u);
  for (const auto& row : all) {
    SCOPED_TRACE(text_of(row, "id"));
    EXPECT_FALSE(row.find("selected")->as_bool());
    EXPECT_TRUE(row.find("projectConfig")->is_null());
    EXPECT_TRUE(row.find("config")->is_null());
  }
  // The names are sorted without regard to case and not by when they were saved. Plain byte order
  // would put Work ahead of alt, since capitals come before small letters.
  EXPECT_EQ(json::to_string(*all[1].find("configs")), R"(["alt","Work"])");

  all = rows(ok("harness_quotas", R"({"projectId":)" + quote(pid) + "}"));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(text_of(all[0], "id"), "claude");
  EXPECT_TRUE(all[0].find("projectConfig")->is_null());
  EXPECT_TRUE(all[1].find("selected")->as_bool());
  // The project stored WORK, and the answer gives the configuration's own spelling. The claude and
  // pi rows show no project choice, because the configuration belongs to codex.
  EXPECT_EQ(text_of(all[1], "projectConfig"), "Work");
  EXPECT_EQ(text_of(all[1], "config"), "Work");
  EXPECT_TRUE(all[2].find("projectConfig")->is_null());

  // A named configuration replaces the project's choice, even a blank one or one matching nothing.
  struct Case {
    std::string config;
    std::optional<std::string> chosen;
  };
  // A given name is trimmed and matched without regard to case, then answered in its saved
  // spelling. A blank or unknown one gives no configuration at all and does not fall back to Work,
  // which is still reported as the project's choice.
  const Case cases[] = {{"  ", std::nullopt}, {"nope", std::nullopt}, {" ALT ", "alt"}, {"work", "Work"}};
  for (const auto& c : cases) {
    SCOPED_TRACE("config '" + c.config + "'");
    auto row = ok("harness_quota", R"({"projectId":)" + quote(pid) + R"(,"harness":" codex ","config":)" +
                                       quote(c.config) + "}");
    EXPECT_EQ(text_of(row, "projectConfig"), "Work");
    if (c.chosen) {
      EXPECT_EQ(text_of(row, "config"), *c.chosen);
    } else {
      EXPECT_TRUE(row.find("config")->is_null());
    }
  }

  // A program that is not installed still shows the reading kept for it; a kept row that is not a
  // reading counts as none.
  keep("claude", std::nullopt, json::to_text(reading(1000, "Max")));
  auto claude = ok("harness_quota", R"({"harness":"claude","config":""})");
  EXPECT_FALSE(claude.find("installed")->as_bool());
  EXPECT_TRUE(claude.find("probeCost")->is_null());
  EXPECT_EQ(text_of(*claude.find("credentials"), "detail"), "Install Claude Code first \u2014 there's nothing to ask yet.");
  EXPECT_EQ(text_of(*claude.find("quota"), "plan"), "Max");
  keep("claude", std::nullopt, "{not json");
  EXPECT_TRUE(ok("harness_quota", R"({"harness":"claude","config":""})").find("quota")->is_null());

  struct Refused {
    const char* command;
    std::string args;
    std::string text;
  };
  // The config key must be present even when it holds nothing. The last case has complete
  // arguments, so it gets as far as looking for claude, which this test never places.
  const Refused refused[] = {
      {"harness_quota", R"({"harness":"Codex","config":""})", "unknown harness \"Codex\""},
      {"probe_harness_quota", R"({"harness":"","config":""})", "unknown harness \"\""},
      {"probe_harness_quota", R"({"harness":"Codex"})",
       "invalid args `config` for command `probe_harness_quota`: command probe_harness_quota missing required key config"},
      {"harness_quota", R"({"config":""})", "invalid args `harness` for command `harness_quota`: command harness_quota missing required key harness"},
      {"probe_harness_quota", R"({"harness":"claude","config":""})",
       harness::not_found_message(harness::driver(harness::HarnessId::Claude))},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.args);
    EXPECT_EQ(refusal(r.command, r.args), r.text);
  }
  // A failed probe leaves the kept reading as it was.
  EXPECT_EQ(kept("claude_quota"), "{not json");

  // An installed program tells its version and what asking it now would cost.
  agent("codex", "codex-cli 0.9.0\\n");
  auto codex = ok("harness_quota", R"({"harness":"codex","config":"alt"})");
  EXPECT_TRUE(codex.find("installed")->as_bool());
  EXPECT_EQ(text_of(codex, "version"), "codex-cli 0.9.0");
  EXPECT_EQ(text_of(codex, "probeCost"), std::string(harness::driver(harness::HarnessId::Codex).quota_probe()->cost));
  EXPECT_EQ(text_of(codex, "config"), "alt");

  // pi, installed, has no way to be asked: its probe's own refusal, and nothing is run.
  agent("pi", "pi 0.1\\n");
  EXPECT_EQ(refusal("probe_harness_quota", R"({"harness":" pi ","config":""})"),
            "pi has no way to report its quota on request.");
  EXPECT_FALSE(fs::exists(root_ / "pi-started.txt"));
}

// The pinned real programs answer "--version" and their sign-in state offline; the rows carry them.
TEST_F(HarnessSetupCommands, ThePinnedProgramsReportTheirVersionsOffline) {
  const fs::path pinned = fs::path(CALVORINE_TEST_DATA) / ".." / ".." / ".." / "e2e" / "agents" / "node_modules" / ".bin";
  if (!fs::exists(pinned / "claude") || !fs::exists(pinned / "codex")) GTEST_SKIP() << "the pinned agents are not installed";
  // Resolving the entry first makes the new link point straight at the program's real file by an
  // absolute path.
  fs::create_symlink(fs::canonical(pinned / "claude"), bin_ / "claude");
  fs::create_symlink(fs::canonical(pinned / "codex"), bin_ / "codex");
  // These links were not placed with fake(), so the cache has to be cleared by hand.
  calvorine_machine::discovery::forget_binaries();
  const auto got = rows(ok("harness_setup", R"({"refresh":true})"));
  ASSERT_EQ(got.size(), 3u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(text_of(got[i], "id"));
    EXPECT_TRUE(got[i].find("installed")->as_bool());
    const std::string version = text_of(got[i], "version");
    EXPECT_FALSE(version.empty() || version == "<none>") << version;
    EXPECT_NE(version.find_first_of("0123456789"), std::string::npos) << version;
    // Nobody signed in under this test's home.
    const json::Value* signed_in = got[i].find("credentials")->find("signedIn");
    // A sign-in state that is not a boolean is accepted as well; only a definite true fails.
    EXPECT_FALSE(signed_in->kind() == json::Kind::Bool && signed_in->as_bool()) << json::to_string(*got[i].find("credentials"));
  }
}

TEST_F(HarnessSetupCommands, TheLaterReadingIsShownAndKept) {
  struct Case {
    std::int64_t fresh_at;
    const char* wins;
  };
  // The kept reading is from 1000. A fresh one from 900 loses to it, one from 1100 replaces it,
  // and at an equal 1000 the fresh one wins.
  const Case cases[] = {{900, "kept"}, {1000, "fresh"}, {1100, "fresh"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fresh_at);
    // The kept row is written anew in each round, because the call under test stores the winner
    // over it.
    keep("codex", std::string("Work"), json::to_text(reading(1000, "kept")));
    auto got = calvorine_lib::commands::reconcile_quota(*state_, "codex", std::string(" WORK "),
                                                        reading(c.fresh_at, "fresh"));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->plan, c.wins);
    // The row's key uses the trimmed, lower-case configuration name, so "Work" and " WORK " share
    // one row. Without a configuration the key ends at "_quota", as in the check below.
    EXPECT_EQ(kept("codex_quota:work"), json::to_text(*got));
  }
  // Nothing fresh and nothing kept: none, and no row is made.
  EXPECT_FALSE(calvorine_lib::commands::reconcile_quota(*state_, "pi", std::nullopt, std::nullopt));
  EXPECT_FALSE(kept("pi_quota"));
}

TEST_F(HarnessSetupCommands, SkillsAreThoseTheProjectsAgentWouldSee) {
  auto skill = [](const fs::path& dir, const std::string& name, const std::string& what) {
    fs::create_directories(dir / name);
    std::ofstream(dir / name / "SKILL.md") << "---\nname: " << name << "\ndescription: " << what << "\n---\n";
  };
  const std::string repo = git_repo("api");
  skill(fs::path(repo) / ".claude" / "skills", "deploy", "from the repo");
  skill(root_ / "home" / ".claude" / "skills", "review", "default home");
  skill(root_ / "home" / ".claude" / "skills", "deploy", "default home too");
  auto v = ok("create_project", R"({"name":"Sk","key":"SKL","repoPaths":[)" + quote(repo) + "]}");
  const std::string pid = text_of(v, "id");
  const std::string args = R"({"projectId":)" + quote(pid) + "}";
  // The default home is read first, so its "deploy" is the one listed.
  EXPECT_EQ(call("list_skills", args).json,
            R"([{"name":"deploy","description":"default home too"},{"name":"review","description":"default home"}])");

  const std::string home = (root_ / "homes" / "w").string();
  ASSERT_TRUE(call("save_agent_config",
                   R"({"config":{"name":"w","harness":"claude","home":)" + quote(home) + R"(,"env":[]}})")
                  .ok);
  skill(home + "/skills", "own", "configuration home");
  ASSERT_TRUE(call("set_agent_config", R"({"projectId":)" + quote(pid) + R"(,"config":"w"})").ok);
  // The configuration's home takes the place of the default one: review disappears, and the
  // repository's deploy, hidden before by the one in the default home, is now listed. The list is
  // ordered by name and not by where a skill was found.
  EXPECT_EQ(call("list_skills", args).json,
            R"([{"name":"deploy","description":"from the repo"},{"name":"own","description":"configuration home"}])");

  EXPECT_EQ(refusal("list_skills", R"({"projectId":"missing"})"), "project not found: missing");
}

}  // namespace
}  // namespace calvorine_test
