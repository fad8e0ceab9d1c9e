// The harness code that runs agent programs, against the scripted fake program: sign-in status,
// quota probes, the start checks and environment, and the Codex hook script with its registration.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "agent_sandbox.h"
#include "harness/codex/codex.h"
#include "harness/codex/hooks.h"
#include "harness/pi/pi.h"
#include "harness/preflight.h"
#include "harness/quota_run.h"
#include "json/write.h"
#include "process/spawn.h"

namespace {

using namespace calvorine_machine::harness;
namespace json = calvorine_core::json;
using Words = std::vector<std::string>;

const Harness& codex_drv() { return driver(HarnessId::Codex); }
const Harness& pi_drv() { return driver(HarnessId::Pi); }
const Harness& claude_drv() { return driver(HarnessId::Claude); }

// Reads in binary so that comparisons are exact to the byte. A missing file reads as an empty
// string, without a failure of its own.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Adds nothing to the sandbox; it only gives the tests that run fake programs a suite name of
// their own.
class HarnessRuns : public calvorine_test::AgentSandbox {};

TEST_F(HarnessRuns, PreflightNamesTheMissingProgramAndABadHome) {
  // Nothing is installed in the sandbox yet, so the lookup of pi must fail, and the message has to
  // carry the install hint.
  const auto missing = preflight_for(pi_drv());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "the `pi` CLI was not found. Install pi (`npm install -g @earendil-works/pi-coding-agent`) and make sure "
            "it's on your PATH, then try again.");
  EXPECT_FALSE(cli_for(pi_drv()));

  const auto program = install("codex", "");
  EXPECT_EQ(cli_for(codex_drv()).value(), program);
  // A run without a home passes on the program alone. From here on the program stays in place and
  // only the home changes, so each refusal below is about the home.
  RunConfig run;
  EXPECT_TRUE(preflight(codex_drv(), run));
  const auto file = root_ / "a-file";
  std::ofstream(file) << "x";
  // The path exists but is a plain file, so a check for mere existence would let it through. With
  // no config_name set, the message calls the configuration "this project's".
  run.home = file;
  EXPECT_EQ(preflight(codex_drv(), run).error().display(),
            "the agent config \"this project's\" points at " + file.string() +
                ", which is not a directory. Point it somewhere that exists, or log in there again.");
  run.config_name = "work";
  EXPECT_TRUE(preflight(codex_drv(), run).error().display().starts_with("the agent config \"work\" points at "));
  // The same named configuration passes once its home is a directory, so the name itself plays no
  // part in the check.
  run.home = root_;
  EXPECT_TRUE(preflight(codex_drv(), run));
}

TEST(HarnessEnvironment, LaterPairsWinInTheOrderApplied) {
  RunConfig run;
  run.env = {{"A", "config"}};
  run.home = "/homes/work";
  run.project_env = {{"GIT_CONFIG_COUNT", "1"}, {"P", "project"}};
  // The same variable as in project_env, with another value, to show which of the two comes last
  // in the final list.
  run.guard_env = {{"GIT_CONFIG_COUNT", "3"}};
  // The home becomes a variable only for a driver that has one for it. Codex has none, so for it
  // the home leaves no trace in the environment.
  EXPECT_EQ(config_env(claude_drv(), run), (EnvPairs{{"A", "config"}, {"CLAUDE_CONFIG_DIR", "/homes/work"}}));
  EXPECT_EQ(config_env(codex_drv(), run), (EnvPairs{{"A", "config"}}));
  // The order is project, configuration, task access, guard. Duplicates are not merged:
  // GIT_CONFIG_COUNT stands in the list as 1 and again as 3, and the guard's value counts because
  // it is applied last. Moving the guard forward would let a project override it. The hook address
  // is the tool server's with /mcp replaced by /hook.
  EXPECT_EQ(spawn_env(codex_drv(), McpAccess{"http://127.0.0.1:5/mcp", "tok"}, run),
            (EnvPairs{{"GIT_CONFIG_COUNT", "1"},
                      {"P", "project"},
                      {"A", "config"},
                      {"CALVORINE_TASK_TOKEN", "tok"},
                      {"CALVORINE_HOOK_URL", "http://127.0.0.1:5/hook"},
                      {"GIT_CONFIG_COUNT", "3"}}));
}

TEST_F(HarnessRuns, CredentialsRunTheStatusCommandUnderTheConfiguration) {
  // Without an installed program nothing is run, and the answer is a hint to install it first.
  EXPECT_EQ(credentials(codex_drv()).detail, "Install Codex first \u2014 there's nothing to ask yet.");
  // The fake writes one line to standard output and one to standard error; the detail below is
  // taken from standard output.
  install("codex", "out Logged in using an API key\nerr note\n");
  RunConfig run;
  run.env = {{"CODEX_MARK", "from-config"}};
  const auto cred = credentials_under(codex_drv(), run);
  EXPECT_EQ(cred, (Credentials{true, "Logged in using an API key", std::nullopt}));
  const auto log = runs("codex");
  // A single run shows that one question to the program is enough, and makes log[0] valid below.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(strings(log[0], "argv"), (Words{"login", "status"}));
  // The mark shows that the configuration's variables reach the status command, so the answer is
  // about that configuration's account and not the default one.
  EXPECT_EQ(env_of(log[0], "CODEX_MARK"), "from-config");

  // The first line is the table's heading and must not be taken for a provider; the detail names
  // only "openai" from the second line.
  install("pi", "out provider model\nout openai gpt-5\n");
  EXPECT_EQ(credentials(pi_drv()).detail, "Models from openai");
  EXPECT_EQ(strings(runs("pi").at(0), "argv"), (Words{"--offline", "--list-models"}));
}

TEST_F(HarnessRuns, CredentialsOfAProgramThatCannotStart) {
  const auto program = install("codex", "");
  ASSERT_TRUE(codex_drv().cli_path());  // remembered, then gone
  // Removing the file after the path was remembered makes the start itself fail, not the lookup.
  // The sign-in state is then unknown (null) rather than false, since the program was never asked.
  std::filesystem::remove(program);
  EXPECT_EQ(credentials(codex_drv()),
            (Credentials{std::nullopt, "Couldn't run `codex login status`: No such file or directory", std::nullopt}));
}

// ---- quota probes -------------------------------------------------------------------------------

const std::string kAnswer =
    R"(out {"id":"calvorine-quota","result":{"rateLimits":{"primary":{"used_percent":40,"window_minutes":300}}}})";

TEST_F(HarnessRuns, ProbeWritesItsRequestsAndClosesInputWhenDone) {
  // The fake reads the three requests, answers, then waits for its input to end: only the done
  // predicate closes it, so a probe that never closed it would be ended by the watchdog instead.
  install("codex", "read_line\nread_line\nread_line\nout not json\nout {\"id\":\"calvorine-init\",\"result\":{}}\n" +
                       kAnswer + "\nread_all\n");
  // The time is handed in by the caller and comes back unchanged as observed_at, so the test does
  // not depend on the clock.
  const auto q = probe_quota(codex_drv(), RunConfig{}, 1234);
  ASSERT_TRUE(q) << q.error().display();
  EXPECT_EQ(q->source, quota::QuotaSource::Probe);
  EXPECT_EQ(q->observed_at, 1234);
  // The line that is not JSON and the reply to the first request are both passed over. The label
  // comes from the 300 minutes, and without a reset time in the answer the last field stays empty.
  EXPECT_EQ(q->windows, (std::vector<quota::QuotaWindow>{{"primary", "5-hour limit", 40.0, std::nullopt}}));
  const auto log = runs("codex");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(strings(log[0], "argv"), (Words{"app-server"}));
  // One entry per read of the fake: three request lines, then an empty text from read_all, which
  // shows that nothing was written after the third request before the input closed.
  EXPECT_EQ(strings(log[0], "read"),
            (Words{R"({"id":"calvorine-init","jsonrpc":"2.0","method":"initialize","params":{"clientInfo":{"name":"calvorine","version":"0.1.0"}}})",
                   R"({"jsonrpc":"2.0","method":"initialized"})",
                   R"({"id":"calvorine-quota","jsonrpc":"2.0","method":"account/rateLimits/read"})", ""}));
  // The probe runs in the temporary directory, not in a project or wherever this process happens
  // to be.
  EXPECT_EQ(log[0].find("cwd")->as_string(), std::filesystem::temp_directory_path().string());
}

TEST_F(HarnessRuns, ProbeThatNeverEndsIsKilledAndItsReadingKept) {
  // The answer is printed before the fake hangs, so a reading is already there when the watchdog
  // ends the program.
  const auto program = install("codex", kAnswer + "\nhang\n");
  auto probe = codex_drv().quota_probe();
  ASSERT_TRUE(probe);
  probe->done = nullptr;  // keep the fake from seeing its input end; only the watchdog can stop it
  const auto start = std::chrono::steady_clock::now();
  const auto q = probe_with(codex_drv(), program, *probe, RunConfig{}, 7, std::chrono::milliseconds(300));
  ASSERT_TRUE(q) << q.error().display();
  EXPECT_EQ(q->windows.size(), 1u);
  // The limit is 300 milliseconds; the wide margin only tells a killed probe from one that was
  // waited for, even on a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(HarnessRuns, AProbeThatStopsReadingEarlyDoesNotEndThisProcess) {
  // The fake leaves without reading anything. Writing on to a pipe with no reader raises SIGPIPE,
  // whose default action would end the whole test program.
  const auto program = install("codex", "exit 0\n");
  quota::QuotaProbe probe;
  probe.stdin_text = std::string(1 << 20, 'x');  // far more than a pipe holds
  const auto q = probe_with(codex_drv(), program, probe, RunConfig{}, 0, std::chrono::milliseconds(5'000));
  // The broken write is not reported as such: the caller sees the usual message for a program that
  // gave no reading.
  ASSERT_FALSE(q);
  EXPECT_TRUE(q.error().display().starts_with("Codex ran but never said what was left"));
}

TEST_F(HarnessRuns, ProbeFailuresInPlainWords) {
  install("codex", R"(out {"id":"calvorine-quota","error":{"message":"unknown variant `account/rateLimits/read`"}})"
                   "\n");
  // The wording "unknown variant" in the program's error is what marks it as too old for the
  // request.
  EXPECT_EQ(probe_quota(codex_drv(), RunConfig{}, 0).error().display(),
            "This Codex is too old to report its plan usage on request. Update it (`codex update`) and check again.");
  // An answer to the right request that holds no limits is treated as no reading, just like a run
  // that printed none.
  install("codex", "out hello\nout {\"id\":\"calvorine-quota\",\"result\":{}}\n");
  EXPECT_EQ(probe_quota(codex_drv(), RunConfig{}, 0).error().display(),
            "Codex ran but never said what was left \u2014 it may be signed out, or on an account with no subscription "
            "limits.");
  // The 27 characters are the first sentence of the message. A missing program is reported before
  // the lack of a quota request, which shows up only after pi is installed.
  EXPECT_EQ(probe_quota(pi_drv(), RunConfig{}, 0).error().display().substr(0, 27), "the `pi` CLI was not found.");
  install("pi", "");
  EXPECT_EQ(probe_quota(pi_drv(), RunConfig{}, 0).error().display(), "pi has no way to report its quota on request.");
}

TEST_F(HarnessRuns, ProbeReadingTwiceKeepsTheLast) {
  // Both lines carry a reading, and the second carries a refusal as well. Neither has to be the
  // reply to the quota request: the first has no id at all.
  install("codex",
          R"(out {"rate_limits":{"primary":{"used_percent":1}}})"
          "\n"
          R"(out {"id":"calvorine-quota","error":{"message":"unknown variant x"},"rate_limits":{"primary":{"used_percent":2}}})"
          "\n");
  const auto q = probe_quota(codex_drv(), RunConfig{}, 0);
  ASSERT_TRUE(q) << "a reading wins over a refusal";
  EXPECT_EQ(q->windows[0].used_percent, 2.0);
}

TEST_F(HarnessRuns, FreeQuotaOnlyFromTheDefaultHome) {
  // Without an installed program there is no reading.
  EXPECT_EQ(free_quota(codex_drv(), RunConfig{}, 0), std::nullopt) << "no program";
  install("codex", "");
  // The fake session log goes into the default home of Codex in the sandbox, where the reading is
  // picked up without starting the program.
  const auto dir = root_ / "codex-home" / "sessions" / "x";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "rollout-a-1.jsonl") << R"({"payload":{"rate_limits":{"primary":{"used_percent":3}}}})" << "\n";
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  EXPECT_TRUE(free_quota(codex_drv(), RunConfig{}, now));
  RunConfig own;
  // A run with a home of its own may use another account, so the default home's reading must not
  // be passed off as its own.
  own.home = root_;
  EXPECT_EQ(free_quota(codex_drv(), own, now), std::nullopt);
}

// ---- the Codex hook script ---------------------------------------------------------------------

class HookScript : public calvorine_test::AgentSandbox {
 protected:
  // Two separate places: the script is kept in the application's data, while its registration goes
  // into the agent program's home. An install touches both.
  std::filesystem::path data() const { return root_ / "data"; }
  std::filesystem::path home() const { return root_ / "codex-home"; }
  std::filesystem::path script() const { return data() / "codex" / "calvorine-hook.sh"; }
  std::filesystem::path hooks_json() const { return home() / "hooks.json"; }

  // Runs the installed script as a hook would be run, with the event on its standard input. A
  // script that cannot be started fails the test and gives an empty Output.
  calvorine_core::process::Output run_script(const std::string& event, bool with_url = true) {
    calvorine_core::process::Command cmd;
    cmd.argv = {"/bin/sh", script().string()};
    cmd.stdin_mode = calvorine_core::process::Stdin::pipe;
    cmd.input = event;
    // Without an address the variable is removed outright, not just left unset here, because a
    // value inherited from this process would otherwise reach the script.
    if (with_url) cmd.env = {{"CALVORINE_HOOK_URL", "http://127.0.0.1:9/hook"}, {"CALVORINE_TASK_TOKEN", "s3cret-token"}};
    else cmd.unset = {"CALVORINE_HOOK_URL"};
    auto out = calvorine_core::process::run(cmd);
    EXPECT_TRUE(out);
    return out ? *out : calvorine_core::process::Output{};
  }
};

TEST_F(HookScript, ForwardsTheEventWithTheTokenOutOfSightOfPs) {
  ASSERT_TRUE(codex::hooks::try_install_at(data(), home()));
  struct stat st {};
  ASSERT_EQ(::stat(script().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions; the script has to be executable
  // for everyone.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // The fake curl first reads the file named after -K, then its standard input, which gives the
  // two entries checked below, and then prints a decision for the script to relay.
  install("curl", "read_file_after -K\nread_all\nout {\"hookSpecificOutput\":{\"decision\":\"allow\"}}\n");

  // The two line feeds at the end are deliberate: a shell's command substitution would strip them,
  // and the event has to arrive byte for byte.
  const std::string event = "{\"hook_event_name\":\"PermissionRequest\",\"x\":1}\n\n";
  const auto out = run_script(event);
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.out, "{\"hookSpecificOutput\":{\"decision\":\"allow\"}}\n");
  const auto log = runs("curl");
  ASSERT_EQ(log.size(), 1u);
  const Words argv = strings(log[0], "argv");
  // Arguments can be seen in the process list, so the token travels through file descriptor 3 and
  // only its path appears here. The limit of 590 seconds lies below the 600 registered for this
  // hook, so curl gives up before the hook's own time runs out.
  EXPECT_EQ(argv, (Words{"-s", "--max-time", "590", "-X", "POST", "-K", "/dev/fd/3", "--data-binary", "@-",
                         "http://127.0.0.1:9/hook"}));
  const Words read = strings(log[0], "read");
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0], "header = \"Authorization: Bearer s3cret-token\"\n");
  EXPECT_EQ(read[1], event) << "the event is passed on unchanged";
  for (const auto& w : argv) EXPECT_EQ(w.find("s3cret"), std::string::npos);

  // Other events do not wait for a person's decision: for Stop the limit, the third argument, is
  // 20 seconds.
  run_script("{\"hook_event_name\":\"Stop\"}");
  EXPECT_EQ(strings(runs("curl").at(1), "argv").at(2), "20");
}

TEST_F(HookScript, StaysSilentWhenItHasNothingToRelay) {
  ASSERT_TRUE(codex::hooks::try_install_at(data(), home()));
  // A reply that is not a JSON object is dropped. The script still ends with 0, so the agent
  // program sees a hook that simply had nothing to say.
  install("curl", "out not an object\n");
  auto out = run_script("{}");
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.out, "");
  // The output is a valid object this time, so only curl's exit status can be the reason for the
  // silence.
  install("curl", "out {\"late\":1}\nexit 28\n");
  out = run_script("{}");
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.out, "") << "a failed curl relays nothing";
  // Comparing the count before and after shows that curl is not started at all, not merely that
  // its output is dropped.
  const std::size_t before = runs("curl").size();
  out = run_script("{}", false);
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(runs("curl").size(), before) << "no endpoint, no request";
}

// Reads the registration back from disk, so the tests judge what was written and not what the
// installer held in memory.
json::Value hooks_of(const std::filesystem::path& p) {
  auto v = json::from_text<json::Value>(read_file(p));
  EXPECT_TRUE(v);
  return v ? *v : json::Value();
}

// An event that is missing or not a list counts as 0 groups. The root has to have a "hooks"
// member, since its lookup is used without a check.
std::size_t groups(const json::Value& root, std::string_view event) {
  const auto* e = root.find("hooks")->find(event);
  return e != nullptr && e->is_array() ? e->as_array().size() : 0;
}

TEST_F(HookScript, RegistersFiveEventsOnceAndKeepsTheRest) {
  std::filesystem::create_directories(home());
  const std::string cmd = script().string();
  // The starting file holds an unknown key, a Stop event that already has this script with its own
  // timeout, and two events with somebody else's command. All of these must still be there
  // afterwards.
  std::ofstream(hooks_json()) << R"({"zz":true,"hooks":{"Stop":[{"hooks":[]},{"hooks":[{"type":"command","command":")" << cmd
                              << R"(","timeout":5}]}],"PreToolUse":[{"hooks":[{"command":"other"}]}],"SessionStart":[{"hooks":[{"command":"other"}]}]}})";
  ASSERT_TRUE(codex::hooks::try_install_at(data(), home()));
  const auto root = hooks_of(hooks_json());
  EXPECT_EQ(groups(root, "Stop"), 2u) << "already registered, timeout kept";
  EXPECT_EQ(root.find("hooks")->find("Stop")->as_array()[1].find("hooks")->as_array()[0].find("timeout")->as_u64(), 5u);
  // One foreign group plus the new one gives 2. Whether an event is registered is decided by the
  // command, not by the event having a handler.
  EXPECT_EQ(groups(root, "SessionStart"), 2u) << "another handler does not count";
  // This event is not among the five, so its foreign group stays alone and nothing is added.
  EXPECT_EQ(groups(root, "PreToolUse"), 1u);
  EXPECT_EQ(groups(root, "PermissionRequest"), 1u);
  const auto& handler = root.find("hooks")->find("PermissionRequest")->as_array()[0].find("hooks")->as_array()[0];
  EXPECT_EQ(json::to_string(handler), R"({"command":")" + cmd + R"(","timeout":600,"type":"command"})");
  EXPECT_TRUE(root.find("zz") != nullptr);
  EXPECT_EQ(read_file(hooks_json()), json::to_string_pretty(root)) << "pretty, sorted, no final line feed";
  EXPECT_NE(read_file(hooks_json()).back(), '\n');

  // Everything registered: not written again.
  std::filesystem::last_write_time(hooks_json(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
  // The time is read back instead of reusing the value just set, because a file system may round
  // it. Any rewrite would move it to the present, two hours later.
  const auto stamp = std::filesystem::last_write_time(hooks_json());
  ASSERT_TRUE(codex::hooks::try_install_at(data(), home()));
  EXPECT_EQ(std::filesystem::last_write_time(hooks_json()), stamp);
}

TEST_F(HookScript, UnusableConfigurationsAreLeftAlone) {
  std::filesystem::create_directories(home());
  // One text is valid JSON of the wrong kind, the other is no JSON at all. In both cases the error
  // begins with the file's path, and the content stays as it was.
  struct Case {
    const char* content;
    std::string message_end;
  } cases[] = {
      {"[1,2]", " is not a JSON object; leaving it alone"},
      {"{oops", "); leaving it alone"},
  };
  for (const auto& c : cases) {
    std::ofstream(hooks_json()) << c.content;
    const auto r = codex::hooks::try_install_at(data(), home());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().display().starts_with(hooks_json().string())) << r.error().display();
    EXPECT_TRUE(r.error().display().ends_with(c.message_end)) << r.error().display();
    EXPECT_EQ(read_file(hooks_json()), c.content);
  }
  // Only the outermost value has to be an object; a wrong kind below it does not stop the install.
  // A file of nothing but white space counts as an empty configuration.
  std::ofstream(hooks_json()) << R"({"hooks":[1]})";
  ASSERT_TRUE(codex::hooks::try_install_at(data(), home()));
  EXPECT_EQ(groups(hooks_of(hooks_json()), "UserPromptSubmit"), 1u) << "a list under \"hooks\" is replaced";
  std::ofstream(hooks_json()) << "  \n";
  ASSERT_TRUE(codex::hooks::try_install_at(data(), home()));
  EXPECT_EQ(groups(hooks_of(hooks_json()), "PostToolUse"), 1u);

  // The script is written before the home is looked at, so the install can fail on the home and
  // still leave the script behind.
  const auto no_home = codex::hooks::try_install_at(data(), std::nullopt);
  EXPECT_EQ(no_home.error().display(), "no CODEX_HOME");
  EXPECT_TRUE(std::filesystem::exists(script())) << "the script is in place all the same";
}

TEST_F(HookScript, AChangedScriptIsRewrittenAnIdenticalOneKept) {
  ASSERT_TRUE(codex::hooks::try_install_at(data(), home()));
  std::string text = read_file(script());
  EXPECT_EQ(text, codex::hooks::script_text());
  // Flipping one bit keeps the length the same, so the change is noticed only if the content
  // itself is compared.
  text[20] ^= 1;
  std::ofstream(script(), std::ios::trunc) << text;
  ASSERT_TRUE(codex::hooks::try_install_at(data(), home()));
  EXPECT_EQ(read_file(script()), codex::hooks::script_text());

  ::chmod(script().c_str(), 0600);
  std::filesystem::last_write_time(script(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
  // The script now has the right text, the wrong mode and an old time. Changing the mode leaves
  // the modification time alone, so an equal stamp together with mode 0755 shows that the mode was
  // repaired without a rewrite.
  const auto stamp = std::filesystem::last_write_time(script());
  ASSERT_TRUE(codex::hooks::try_install_at(data(), home()));
  EXPECT_EQ(std::filesystem::last_write_time(script()), stamp);
  struct stat st {};
  ASSERT_EQ(::stat(script().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(HookScript, InstallRunsOncePerProcess) {
  // An earlier prepare() in the same process would already have used up the one install, and the
  // first check would fail.
  codex_drv().prepare();
  ASSERT_TRUE(std::filesystem::exists(script()));
  std::filesystem::remove(script());
  // The script stays missing although it was removed: the second call does not look at the disk
  // again.
  codex_drv().prepare();
  EXPECT_FALSE(std::filesystem::exists(script()));
}

}  // namespace
