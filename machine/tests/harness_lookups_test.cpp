/*
 * Checks the lookups of the harness layer that need no running agent program: JSON text of its
 * records, effort and model tables, tool summaries, address and name checks, quota labels and
 * skill discovery. Each test calls the functions directly with literal input, often from a table
 * whose failing row is named by the streamed text. Only the tests on the Skills fixture write
 * files, and they do so below the sandbox's root_, from which the drivers' own skill folders are
 * found.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "agent_sandbox.h"
#include "harness/lookups.h"
#include "harness/quota.h"
#include "harness/skills.h"
#include "harness/tool_server.h"
#include "json/codec.h"
#include "json/write.h"

namespace {

using namespace calvorine_machine::harness;
namespace json = calvorine_core::json;

// A parse error fails the test but does not stop it: the caller gets a default Value, so the rest
// of a table is still checked.
json::Value parsed(std::string_view text) {
  auto v = json::from_text<json::Value>(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

TEST(HarnessRecords, CredentialsAndProbes) {
  std::string unknown;
  // Missing optionals are written as null, not left out, so a reader can tell "unknown" from false
  // in signedIn.
  write_json(unknown, Credentials{std::nullopt, "why", std::nullopt});
  EXPECT_EQ(unknown, R"({"signedIn":null,"detail":"why","plan":null})");
  std::string text;
  write_json(text, Credentials{true, "ok", "pro"});
  EXPECT_EQ(text, R"({"signedIn":true,"detail":"ok","plan":"pro"})");
  const Credentials had{true, "x", "old"};
  // The new plan replaces the old one even when it is blank or missing: "old" survives none of
  // these calls. Text is trimmed first, so "  team " becomes "team" and three spaces become no
  // plan.
  EXPECT_EQ(had.on_plan(std::string("  team ")).plan, "team");
  EXPECT_EQ(had.on_plan(std::string("   ")).plan, std::nullopt);
  EXPECT_EQ(had.on_plan(std::nullopt).plan, std::nullopt);
  // A summary is one trimmed line. With the first text empty, the second one is used: "  oops
  // \r\nmore" is cut at the line end and loses its spaces and carriage return.
  EXPECT_EQ((AuthProbe{"first\nsecond", "err", true}.summary()), "first");
  EXPECT_EQ((AuthProbe{"", "  oops \r\nmore", false}.summary()), "oops");
  EXPECT_EQ((AuthProbe{"", "", false}.summary()), "");
}

TEST(HarnessLookups, EffortAndModelAliases) {
  // Levels match by exact lower-case text, and only within the asked driver's own list: "minimal"
  // exists for Codex but not for Claude, and "off" for pi alone.
  EXPECT_EQ(effort_for(std::string("High"), HarnessId::Claude), std::nullopt);
  EXPECT_EQ(effort_for(std::string("minimal"), HarnessId::Claude), std::nullopt);
  EXPECT_EQ(effort_for(std::string("minimal"), HarnessId::Codex), "minimal");
  for (auto id : {HarnessId::Claude, HarnessId::Codex}) EXPECT_EQ(effort_for(std::string("off"), id), std::nullopt);
  EXPECT_EQ(effort_for(std::string("off"), HarnessId::Pi), "off");
  EXPECT_EQ(effort_for(std::nullopt, HarnessId::Pi), std::nullopt);
  // An alias counts as foreign only when some other driver owns it, so "sonnet" is fine for Claude
  // and foreign for Codex. "Sonnet" equals no alias and is foreign nowhere.
  EXPECT_FALSE(aliases_another_harness("sonnet", HarnessId::Claude));
  EXPECT_TRUE(aliases_another_harness("sonnet", HarnessId::Codex));
  EXPECT_TRUE(aliases_another_harness("haiku", HarnessId::Pi));
  for (auto id : {HarnessId::Claude, HarnessId::Codex, HarnessId::Pi}) EXPECT_FALSE(aliases_another_harness("Sonnet", id));
}

TEST(HarnessLookups, PlanToolOfTheCurrentSession) {
  // A task without a session gets the same answer as one on Claude. Once there is a session, its
  // harness name is trimmed before it is looked up, so " pi " counts.
  calvorine_core::domain::Task task;
  EXPECT_EQ(plan_tool_of(task), PlanTool::ExitPlanMode);
  task.session = calvorine_core::domain::SessionInfo{};
  task.session->harness = " pi ";
  EXPECT_EQ(plan_tool_of(task), PlanTool::SubmitPlan);
  task.session->harness = "claude";
  EXPECT_EQ(plan_tool_of(task), PlanTool::ExitPlanMode);
}

// An empty field is passed over for the next candidate, as with file_path and notebook_path. A
// field of the wrong type, such as a number for command, makes the summary fall back to the whole
// input as JSON, while an empty object or null gives no text.
TEST(HarnessLookups, ToolSummaries) {
  struct Case {
    const char* tool;
    const char* input;
    const char* summary;
  } cases[] = {
      {"Grep", R"({"pattern":"foo"})", "foo"},
      {"Glob", R"({"pattern":"*.h","path":"src"})", "*.h  in src"},
      {"Read", R"({"file_path":"","notebook_path":"n.ipynb"})", "n.ipynb"},
      {"Mystery", "{}", ""},
      {"Mystery", "null", ""},
      {"Bash", R"({"command":5})", R"({"command":5})"},
      {"Bash", R"({"command":"ls  "})", "ls"},
      {"Agent", R"({"prompt":"p"})", "p"},
      {"WebSearch", R"({"query":"q"})", "q"},
  };
  for (const auto& c : cases) EXPECT_EQ(summarize_tool_input(c.tool, parsed(c.input)), c.summary) << c.tool << c.input;
  // 2100 characters on one line are cut at 2000. The 100 left over are the tail of that same line
  // and still count as one more line.
  EXPECT_EQ(summarize_tool_input("Bash", parsed("{\"command\":\"" + std::string(2100, 'x') + "\"}")),
            std::string(2000, 'x') + "\n\u2026 1 more line");
}

TEST(HarnessLookups, ClippingCountsTheLinesCutOff) {
  // The limit is in bytes, and trailing white space goes before measuring: "abcde \n\t" is eight
  // bytes but fits a limit of five.
  EXPECT_EQ(clip_tool_text("abcde", 5), "abcde");
  EXPECT_EQ(clip_tool_text("abcde \n\t", 5), "abcde");
  // What is cut off is "b\ncd", which touches two lines. In the next case the cut falls right
  // after the line feed, so only "cd" remains and the final line feed adds no line.
  EXPECT_EQ(clip_tool_text("ab\ncd", 1), "a\n\u2026 2 more lines");
  EXPECT_EQ(clip_tool_text("ab\ncd\n", 3), "ab\n\n\u2026 1 more line");
  // A cut inside "é" (two bytes) moves back before it.
  EXPECT_EQ(clip_tool_text("a\u00e9b", 2), "a\n\u2026 1 more line");
  // When even the first character does not fit, nothing is kept, but the note about the rest is
  // still written.
  EXPECT_EQ(clip_tool_text("\u00e9", 1), "\n\u2026 1 more line");
}

TEST(HarnessToolServer, OnlyTheApplicationsOwnAddressesAndNames) {
  EXPECT_TRUE(is_loopback_url("http://127.0.0.1:4100/mcp"));
  EXPECT_TRUE(is_loopback_url("http://127.0.0.1:1"));
  // In turn: a stray quote after the path, a host name in place of the address, an empty port, a
  // port of six digits, a query straight after the port, and a host that merely begins with the
  // right digits.
  for (const char* url : {"http://127.0.0.1:4100/mcp\"", "http://localhost:1/mcp", "http://127.0.0.1:/mcp",
                          "http://127.0.0.1:123456/mcp", "http://127.0.0.1:1?x", "http://127.0.0.10:1/mcp"}) {
    EXPECT_FALSE(is_loopback_url(url)) << url;
  }
  EXPECT_TRUE(is_plain_name("gpt-5.1_mini"));
  EXPECT_FALSE(is_plain_name(""));
  EXPECT_FALSE(is_plain_name("a b"));
  EXPECT_FALSE(is_plain_name("a\"b"));
}

// The ids five_hour and seven_day decide the label whatever the minutes say. Otherwise the largest
// unit that divides evenly is used: 20160 is twice 10080, so two weeks, while 90 is no whole hour
// and stays in minutes. Zero, negative or missing minutes fall back to the id, with underscores as
// spaces and a capital first letter, or to "Limit" if it is empty.
TEST(Quota, WindowLabels) {
  struct Case {
    const char* id;
    std::optional<std::int64_t> minutes;
    const char* label;
  } cases[] = {
      {"five_hour", 10, "5-hour limit"}, {"seven_day", 60, "Weekly limit"}, {"primary", 300, "5-hour limit"},
      {"x", 10080, "Weekly limit"},      {"x", 20160, "2-week limit"},       {"x", 1440, "Daily limit"},
      {"x", 4320, "3-day limit"},        {"x", 60, "Hourly limit"},          {"x", 120, "2-hour limit"},
      {"x", 90, "90-minute limit"},      {"primary", std::nullopt, "Primary"}, {"a_b_c", std::nullopt, "A b c"},
      {"", std::nullopt, "Limit"},       {"slot_x", 0, "Slot x"},            {"slot", -5, "Slot"},
  };
  for (const auto& c : cases) EXPECT_EQ(quota::window_label(c.id, c.minutes), c.label) << c.id;
}

TEST(Quota, PreferTheLaterReadingAndRoundTrip) {
  quota::Quota a;
  a.observed_at = 5;
  quota::Quota b = a;
  // The plan serves only as a mark here, to show which of the two readings was returned.
  b.plan = "second";
  EXPECT_EQ(quota::Quota::prefer(a, b)->plan, std::nullopt) << "equal times keep the first";
  b.observed_at = 6;
  EXPECT_EQ(quota::Quota::prefer(a, b)->plan, "second");
  EXPECT_EQ(quota::Quota::prefer(std::nullopt, b), b);
  EXPECT_EQ(quota::Quota::prefer(a, std::nullopt), a);
  EXPECT_EQ(quota::Quota::prefer(std::nullopt, std::nullopt), std::nullopt);

  std::string text;
  write_json(text, quota::Quota{{{"primary", "P", 12.5, 1000}}, 7, quota::QuotaSource::AtRest, std::nullopt, std::nullopt});
  EXPECT_EQ(text,
            R"({"windows":[{"id":"primary","label":"P","usedPercent":12.5,"resetsAt":1000}],"observedAt":7,"source":"atRest","plan":null,"note":null})");
  // resetsAt, plan and note may be absent when reading, though writing always includes them. A
  // missing or unknown source, by contrast, fails the whole record.
  auto back = json::from_text<quota::Quota>(R"({"windows":[{"id":"a","label":"A","usedPercent":3}],"observedAt":1,"source":"probe"})");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->windows[0].used_percent, 3.0);
  EXPECT_FALSE(json::from_text<quota::Quota>(R"({"windows":[],"observedAt":1})"));
  EXPECT_FALSE(json::from_text<quota::Quota>(R"({"windows":[],"observedAt":1,"source":"cache"})"));
}

class Skills : public calvorine_test::AgentSandbox {
 protected:
  // The temporary stream closes at the end of the statement, so the text is on disk before a test
  // reads it. An existing SKILL.md is replaced.
  void skill(const std::filesystem::path& dir, const std::string& text) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "SKILL.md") << text;
  }
};

TEST_F(Skills, FrontMatterAndFolderNames) {
  // The last of several equal keys wins, and the closing dashes may be missing. Only a matching
  // pair of quotes is removed, so \"mixed' keeps both. The folder name stands in for a missing
  // name, but not for one given as empty.
  struct Case {
    const char* text;
    std::optional<Skill> skill;
  } cases[] = {
      {"no front matter\n", Skill{"folder", ""}},
      {"---", Skill{"folder", ""}},
      {"---\nname: \"quoted\"\ndescription: d\nname: 'last'\n", Skill{"last", "d"}},
      {"---\ndescription: only\n---\nname: after\n", Skill{"folder", "only"}},
      {"---\r\nname: \"mixed'\r\n---\r\n", Skill{"\"mixed'", ""}},
      {"---\nname: \"\"\n", Skill{"", ""}},
      {"---\nName: upper\n", Skill{"folder", ""}},
  };
  for (const auto& c : cases) {
    skill(root_ / "folder", c.text);
    EXPECT_EQ(read_skill(root_ / "folder" / "SKILL.md"), c.skill) << c.text;
  }
  // These bytes are not valid UTF-8. An unreadable file gives no skill at all, unlike a readable
  // one without front matter, which still gives one named after its folder.
  std::ofstream(root_ / "folder" / "SKILL.md") << "\xff\xfe";
  EXPECT_EQ(read_skill(root_ / "folder" / "SKILL.md"), std::nullopt);
  EXPECT_EQ(read_skill(root_ / "missing" / "SKILL.md"), std::nullopt);
}

TEST_F(Skills, ListedPerRootFirstNameWinsSortedByBytes) {
  // pi's roots: the agent folder's tree first, then each repository's, depth 2.
  const auto agent = root_ / "pi-agent" / "skills";
  const auto repo = root_ / "repo";
  skill(agent / "one", "---\nname: shared\n---\n");
  // This lies two folders below the root, the last depth that is read; the next one, at three,
  // must not appear in the list.
  skill(agent / "a" / "b", "---\nname: Zeta\n---\n");
  skill(agent / "a" / "b" / "c", "---\nname: too-deep\n---\n");
  skill(repo / ".pi" / "skills" / "x", "---\nname: shared\ndescription: later\n---\n");
  skill(repo / ".pi" / "skills" / "y", "---\nname: alpha\n---\n");
  std::ofstream(repo / ".pi" / "skills" / "x" / "skill.md") << "---\nname: wrong-case\n---\n";
  const auto skills = list_skills(driver(HarnessId::Pi), {repo}, std::nullopt);
  // "shared" has an empty description because the agent folder's copy came first. "Zeta" leads
  // because in byte order capital Z (0x5A) sorts before small a (0x61).
  EXPECT_EQ(skills, (std::vector<Skill>{{"Zeta", ""}, {"alpha", ""}, {"shared", ""}}));
  std::string text;
  write_json(text, skills[0]);
  EXPECT_EQ(text, R"({"name":"Zeta","description":""})");
}

TEST_F(Skills, AFolderOfSkillsReadsOnlyItsEntries) {
  // Codex's home "skills" is a folder of skills: a SKILL.md lying in it directly is not read.
  const auto home = root_ / "codex-home" / "skills";
  skill(home, "---\nname: loose\n---\n");
  skill(home / "kept", "---\nname: kept\n---\n");
  // Unlike pi's tree, this root is read one level deep only, so a skill inside another skill's
  // folder is not listed.
  skill(home / "kept" / "nested", "---\nname: nested\n---\n");
  EXPECT_EQ(list_skills(driver(HarnessId::Codex), {}, std::nullopt),
            (std::vector<Skill>{{"kept", ""}}));
}

}  // namespace
