// The three agent-program drivers' fixed answers, the registry's name resolution, configuration
// homes and the choice of a run's named configuration.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "env_vars.h"
#include "harness/harness.h"
#include "harness/run_config.h"
#include "json/codec.h"
#include "json/source.h"
#include "json/value.h"

namespace calvorine_machine::harness {
namespace {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;
using std::nullopt;
using Opt = std::optional<std::string>;

// Pins each driver's fixed answers in one row per program. The trace names the driver, since the
// same expectation lines serve all three.
TEST(HarnessDrivers, NamesAndTextsPerDriver) {
  struct Row {
    HarnessId id;
    const char* display;
    const char* cli;
    const char* login;
    const char* api_key;
    // Empty for Codex and pi, which agrees with "configHome": false in their capabilities below. A
    // named configuration's home can reach only a program that has such a variable.
    std::optional<std::string_view> home_var;
    // Empty means that the driver names no quick model of its own.
    std::optional<std::string_view> quick;
    PlanTool plan;
    ModelVendor vendor;
    std::vector<std::string> status_argv;
    const char* hint;
  };
  const std::vector<Row> rows{
      {HarnessId::Claude, "Claude Code", "claude", "claude auth login", "ANTHROPIC_API_KEY", "CLAUDE_CONFIG_DIR",
       "sonnet", PlanTool::ExitPlanMode, ModelVendor::Anthropic, {"auth", "status", "--json"},
       "Install Claude Code and make sure it's on your PATH (or in ~/.local/bin), then try again."},
      {HarnessId::Codex, "Codex", "codex", "codex login", "OPENAI_API_KEY", nullopt, nullopt, PlanTool::SubmitPlan,
       ModelVendor::OpenAI, {"login", "status"},
       "Install Codex (`npm i -g @openai/codex`) and make sure it's on your PATH (or in ~/.local/bin), then try "
       "again."},
      {HarnessId::Pi, "pi", "pi", "pi auth login openai-codex", "OPENAI_API_KEY", nullopt, nullopt,
       PlanTool::SubmitPlan, ModelVendor::OpenAI, {"--offline", "--list-models"},
       "Install pi (`npm install -g @earendil-works/pi-coding-agent`) and make sure it's on your PATH, then try "
       "again."},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.display);
    const Harness& h = driver(r.id);
    EXPECT_EQ(h.id(), r.id);
    EXPECT_EQ(h.display_name(), r.display);
    EXPECT_EQ(h.cli_name(), r.cli);
    EXPECT_EQ(h.login_command(), r.login);
    EXPECT_EQ(h.api_key_env_var(), r.api_key);
    EXPECT_EQ(h.config_home_env_var(), r.home_var);
    EXPECT_EQ(h.quick_model(), r.quick);
    EXPECT_EQ(h.plan_tool(), r.plan);
    EXPECT_EQ(h.model_vendor(), r.vendor);
    EXPECT_EQ(h.auth_status_argv(), r.status_argv);
    EXPECT_EQ(h.install_hint(), r.hint);
  }
  // The vendor is written in lower case, unlike the enumerator's name.
  EXPECT_EQ(json::to_text(ModelVendor::OpenAI), "\"openai\"");
  EXPECT_EQ(driver(HarnessId::Codex).setup_notes().size(), 1u);
  EXPECT_EQ(driver(HarnessId::Pi).setup_notes().size(), 2u);
  EXPECT_TRUE(driver(HarnessId::Claude).setup_notes().empty());
  // Without a default home there is nothing to compare a chosen path with, which is why
  // config_home keeps every path for these two in the tests further down.
  EXPECT_FALSE(driver(HarnessId::Codex).default_config_home());
  EXPECT_FALSE(driver(HarnessId::Pi).default_config_home());
}

TEST(HarnessDrivers, CapabilitiesWriteAllFourteenKeysInOrder) {
  // The whole text is compared, so the names, their number and their order are all fixed. A new
  // capability has to be added to all three texts.
  EXPECT_EQ(json::to_text(driver(HarnessId::Codex).capabilities()),
            R"({"callerChosenSessionId":false,"guiApprovals":true,"planMode":true,"toolAllowlist":true,)"
            R"("sessionAllowRules":false,"hookAdditionalContext":false,"subagents":false,"nativeSandbox":true,)"
            R"("builtinAutoMode":true,"streamingDeltas":false,"chatGit":false,"configHome":false,)"
            R"("reportsSubAgents":false,"forkSession":false})");
  EXPECT_EQ(json::to_text(driver(HarnessId::Claude).capabilities()),
            R"({"callerChosenSessionId":true,"guiApprovals":true,"planMode":true,"toolAllowlist":true,)"
            R"("sessionAllowRules":true,"hookAdditionalContext":true,"subagents":true,"nativeSandbox":false,)"
            R"("builtinAutoMode":true,"streamingDeltas":true,"chatGit":true,"configHome":true,)"
            R"("reportsSubAgents":true,"forkSession":true})");
  // pi is the only one of the three without approvals in the interface and without an automatic
  // mode of its own.
  EXPECT_EQ(json::to_text(driver(HarnessId::Pi).capabilities()),
            R"({"callerChosenSessionId":true,"guiApprovals":false,"planMode":true,"toolAllowlist":true,)"
            R"("sessionAllowRules":false,"hookAdditionalContext":false,"subagents":false,"nativeSandbox":false,)"
            R"("builtinAutoMode":false,"streamingDeltas":true,"chatGit":false,"configHome":false,)"
            R"("reportsSubAgents":false,"forkSession":true})");
}

TEST(HarnessDrivers, ListsWriteTheirRecords) {
  const auto& claude_methods = driver(HarnessId::Claude).install_methods();
  ASSERT_EQ(claude_methods.size(), 2u);
  // The command is checked at its two ends only, so the download address in the middle may change
  // without touching this test.
  const std::string script = json::to_text(claude_methods[0]);
  EXPECT_TRUE(script.starts_with(R"({"id":"script","label":"Installer script","command":"curl -fsSL )")) << script;
  EXPECT_TRUE(script.ends_with(R"( | bash","requires":""})")) << script;
  EXPECT_EQ(json::to_text(driver(HarnessId::Codex).install_methods()),
            R"([{"id":"npm","label":"npm","command":"npm install -g @openai/codex","requires":"Needs Node.js"},)"
            R"({"id":"brew","label":"Homebrew","command":"brew install codex","requires":"Needs Homebrew"}])");
  // at() throws if the list is too short, so a missing entry fails the test instead of reading
  // past the end.
  EXPECT_EQ(driver(HarnessId::Pi).install_methods().at(1).command, "brew install pi-coding-agent");

  // The order counts as well as the texts: fastest first, most capable last. The dash is expected
  // as the character itself, not as a JSON escape.
  EXPECT_EQ(json::to_text(driver(HarnessId::Claude).model_aliases()),
            "[{\"id\":\"haiku\",\"label\":\"Haiku\",\"description\":\"Latest Haiku \u2014 fastest, lowest cost\"},"
            "{\"id\":\"sonnet\",\"label\":\"Sonnet\",\"description\":\"Latest Sonnet \u2014 balanced\"},"
            "{\"id\":\"opus\",\"label\":\"Opus\",\"description\":\"Latest Opus \u2014 most capable\"}]");
  EXPECT_TRUE(driver(HarnessId::Codex).model_aliases().empty());
  EXPECT_TRUE(driver(HarnessId::Pi).model_aliases().empty());

  // Joins a driver's levels into one text such as "low=Low;medium=Medium;", so that a single
  // comparison covers ids, labels and order.
  auto ids = [](const Harness& h) {
    std::string out;
    for (const auto& l : h.effort_levels()) out += l.id + "=" + l.label + ";";
    return out;
  };
  // The three lists differ at both ends: Claude starts at low, Codex stops at high, and only pi
  // has off. A level stored for one driver may therefore mean nothing to another.
  EXPECT_EQ(ids(driver(HarnessId::Claude)), "low=Low;medium=Medium;high=High;xhigh=Extra high;max=Max;");
  EXPECT_EQ(ids(driver(HarnessId::Codex)), "minimal=Minimal;low=Low;medium=Medium;high=High;");
  EXPECT_EQ(ids(driver(HarnessId::Pi)),
            "off=Off;minimal=Minimal;low=Low;medium=Medium;high=High;xhigh=Extra high;max=Max;");
  EXPECT_EQ(json::to_text(driver(HarnessId::Codex).effort_levels().front()), R"({"id":"minimal","label":"Minimal"})");
}

// Names are tried from left to right, each trimmed and then matched exactly. One that matches no
// driver is skipped, not treated as an error, and Claude is the answer when none is left.
TEST(HarnessRegistry, ResolveTakesTheFirstExactNameThenTheProjectsLoosely) {
  struct Case {
    Opt first, second, third;
    HarnessId want;
  };
  // In the second row "Codex" fails on its capital letter, so "pi" wins. In the row with "PI" both
  // the empty first name and the capitalised second are skipped, and " codex " is trimmed and
  // taken.
  const std::vector<Case> cases{
      {" codex ", nullopt, nullopt, HarnessId::Codex},
      {"Codex", "pi", nullopt, HarnessId::Pi},
      {"gemini", nullopt, "claude", HarnessId::Claude},
      {nullopt, nullopt, nullopt, HarnessId::Claude},
      {"claude", "codex", nullopt, HarnessId::Claude},
      {nullopt, "\tpi\n", "codex", HarnessId::Pi},
      {"", "PI", " codex ", HarnessId::Codex},
      {nullopt, nullopt, "Pi", HarnessId::Claude},
      {nullopt, nullopt, "pi", HarnessId::Pi},
      // Unicode white space counts as white space.
      {"\u00a0codex\u2003", nullopt, nullopt, HarnessId::Codex},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first.value_or("<none>") + "|" + c.second.value_or("<none>") + "|" + c.third.value_or("<none>"));
    EXPECT_EQ(resolve(c.first, c.second, c.third), c.want);
    // The id and the driver come from two functions, which have to agree on every row.
    EXPECT_EQ(resolve_harness(c.first, c.second, c.third).id(), c.want);
  }
}

TEST(HarnessRegistry, NamedFallsBackToClaude) {
  // White space around the name is ignored, capital letters are not: "PI" is an unknown name and
  // gives Claude, the same as no name.
  EXPECT_EQ(named(std::string("pi\n")).id(), HarnessId::Pi);
  EXPECT_EQ(named(std::string(" codex")).id(), HarnessId::Codex);
  EXPECT_EQ(named(std::string("PI")).id(), HarnessId::Claude);
  EXPECT_EQ(named(std::string("")).id(), HarnessId::Claude);
  EXPECT_EQ(named(nullopt).id(), HarnessId::Claude);
  // One instance per driver for the whole run.
  EXPECT_EQ(&named(std::string("codex")), &driver(HarnessId::Codex));
}

TEST(HarnessRegistry, HarnessIdReadsOnlyItsExactTexts) {
  EXPECT_EQ(json::from_text<HarnessId>("\"pi\""), HarnessId::Pi);
  // A variant written as an object with one key and a null value is read too, not just the plain
  // string.
  EXPECT_EQ(json::from_text<HarnessId>(R"({"codex":null})"), HarnessId::Codex);
  // Reading from JSON is stricter than resolve: an unknown name is an error that lists the
  // choices, where resolve would move on to the next name.
  auto bad = json::from_text<HarnessId>("\"Codex\"");
  ASSERT_FALSE(bad);
  // Only a part of the message is looked for, so text around it, such as a position, may differ.
  EXPECT_NE(bad.error().display().find("unknown variant `Codex`, expected one of `claude`, `codex`, `pi`"),
            std::string::npos)
      << bad.error().display();
  // A value of the wrong type is reported as such, and not as an unknown variant.
  auto number = json::from_value<HarnessId>(json::parse("1").value());
  ASSERT_FALSE(number);
  EXPECT_NE(number.error().display().find("invalid type"), std::string::npos) << number.error().display();
}

// Gives each test a fresh directory of its own, so that HOME can point somewhere without real
// settings.
class ConfigHome : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/calvorine-harness-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // With an error code, remove_all reports a failed removal there instead of throwing during
    // clean-up.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root_;
};

TEST_F(ConfigHome, TrimsExpandsAndDropsDotParts) {
  calvorine_machine::test_env::Env env;
  env.set("HOME", (root_ / "home").string());
  // Fixes the driver's default home at a known place below the test directory, so the cases below
  // can tell it from other paths.
  env.set("CLAUDE_CONFIG_DIR", (root_ / "home" / ".claude").string());
  const Harness& claude = driver(HarnessId::Claude);
  // A blank text means that no home was chosen; it must not turn into the current directory or
  // HOME.
  EXPECT_EQ(config_home(claude, "   "), nullopt);
  EXPECT_EQ(config_home(claude, ""), nullopt);
  EXPECT_EQ(config_home(claude, " ~/work/agents/ "), root_ / "home" / "work" / "agents");
  // Compared as text as well, because two paths that differ only in doubled separators are equal
  // as path objects.
  EXPECT_EQ(config_home(claude, "~/work/agents/")->string(), (root_ / "home" / "work" / "agents").string());
  // The program's own default, however written, needs no pointing at.
  EXPECT_EQ(config_home(claude, "~/./.claude"), nullopt);
  // The final slash is dropped before the comparison with the default, so this spelling is
  // recognised too.
  EXPECT_EQ(config_home(claude, (root_ / "home" / ".claude").string() + "/"), nullopt);
  // Only "." parts are removed. A ".." part stays, since behind a symbolic link it may lead
  // elsewhere than the text suggests, and so this path does not count as the default although it
  // is spelled around it.
  EXPECT_EQ(config_home(claude, "~/.claude/../.claude")->string(), (root_ / "home/.claude/../.claude").string());
}

TEST_F(ConfigHome, DriversWithoutADefaultKeepEveryRebuiltPath) {
  calvorine_machine::test_env::Env env;
  env.set("HOME", (root_ / "home").string());
  for (HarnessId id : {HarnessId::Codex, HarnessId::Pi}) {
    const Harness& h = driver(id);
    // Doubled slashes, the "." part and the final slash all go, while the order of the remaining
    // parts stays.
    EXPECT_EQ(config_home(h, "/opt//agents/./codex/")->string(), "/opt/agents/codex");
    // This is Claude's folder, not a default of these two drivers, so it is expanded and kept.
    EXPECT_EQ(config_home(h, "~/.claude")->string(), (root_ / "home" / ".claude").string());
    // A relative path is tidied but stays relative; it is not joined to the current directory.
    EXPECT_EQ(config_home(h, "relative/./dir")->string(), "relative/dir");
  }
}

// A named configuration belongs to one agent program, so a choice may apply only to a run of that
// program. The task's choice is tried first, then the project's, each against its own harness.
TEST(ResolveConfigName, TaskChoiceCountsOnlyOnItsOwnHarness) {
  struct Case {
    const char* why;
    HarnessId run;
    // A task without a harness of its own takes the project's, and a project without one counts as
    // Claude.
    Opt task_config, task_harness, project_config, project_harness;
    Opt want;
  };
  // Take the row where the task is on pi and the run is Claude: "mine" belongs to pi and is passed
  // over, the project has no harness and so counts as Claude, and " proj " is trimmed and used. A
  // capitalised "Codex" is an unknown name and also counts as Claude, so it matches a Claude run
  // but not a Codex one.
  const std::vector<Case> cases{
      {"task choice, project harness codex, codex run", HarnessId::Codex, "work", nullopt, nullopt, "codex", "work"},
      {"task choice, project harness claude, codex run", HarnessId::Codex, "work", nullopt, nullopt, "claude",
       nullopt},
      {"task choice, project harness claude, claude run", HarnessId::Claude, "work", nullopt, nullopt, "claude",
       "work"},
      {"task's own harness beats the project's", HarnessId::Pi, " mine ", "pi", "proj", "codex", "mine"},
      {"task on another harness: the project's applies", HarnessId::Claude, "mine", "pi", " proj ", nullopt, "proj"},
      {"blank task choice falls to the project", HarnessId::Claude, "  ", nullopt, "proj", nullopt, "proj"},
      {"no task, project harness resolves to the run", HarnessId::Pi, nullopt, nullopt, "proj", " pi ", "proj"},
      {"no task, project harness another", HarnessId::Claude, nullopt, nullopt, "proj", "codex", nullopt},
      {"capitalised project harness counts as claude", HarnessId::Codex, nullopt, nullopt, "proj", "Codex", nullopt},
      {"capitalised project harness on a claude run", HarnessId::Claude, nullopt, nullopt, "proj", "Codex", "proj"},
      {"blank project choice", HarnessId::Claude, nullopt, nullopt, " ", nullopt, nullopt},
      {"nothing chosen", HarnessId::Claude, nullopt, nullopt, nullopt, nullopt, nullopt},
  };
  for (const auto& c : cases) {
    // The row's reason is shown with a failure, since the five inputs alone are hard to tell
    // apart.
    SCOPED_TRACE(c.why);
    EXPECT_EQ(resolve_config_name(c.run, c.task_config, c.task_harness, c.project_config, c.project_harness), c.want);
  }
}

}  // namespace
}  // namespace calvorine_machine::harness
