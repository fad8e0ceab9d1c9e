// House rules as text and on disk: the agents' section of a task's prompt, the Steward's section,
// stale scopes, the export test and the marked block of a repository file; then the list, edit,
// delete, restore and write-to-repository commands through the command table.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "house_rules/rules.h"
#include "util/clock.h"
#include "registry/house_rules.h"
#include "task_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace hr = calvorine_lib::house_rules;
namespace fs = std::filesystem;
using calvorine_core::domain::CodeRef;
using calvorine_core::domain::Task;
using calvorine_lib::store::house_rules::HouseRule;
using calvorine_lib::store::house_rules::HouseRuleAudience;
using calvorine_lib::store::house_rules::HouseRuleHome;
using calvorine_lib::store::house_rules::HouseRuleStatus;

// The expected strings are built from this copy, so prompt_section's wording is pinned byte for
// byte. It ends in a blank line, which lets the first "- " line follow directly. Its length also
// counts against the section's byte limit: a longer header leaves less room for rules and shifts
// the limit cases below.
constexpr std::string_view kHeader =
    "## House rules\n\nWhat this project's reviews and checks keep coming back to, accepted by the user as standing "
    "instructions. Follow them in this workspace; if one of them is wrong for this task, say so with `add_comment` "
    "rather than silently working around it.\n\n";

// Builds an accepted rule and leaves home and audience at the defaults of HouseRule. Tests that
// need another status, home or audience change that one field afterwards.
HouseRule accepted(std::string text, std::vector<std::string> repos = {}, std::vector<std::string> paths = {}) {
  HouseRule r;
  // Read the text before the next line moves it away. The id holds at most the first 12 bytes, so
  // two texts that start alike get the same id: "Parent" becomes "id-Parent", but two rules
  // starting with the same 12 letters could not be told apart by id.
  r.id = "id-" + text.substr(0, 12);
  r.text = std::move(text);
  r.repos = std::move(repos);
  r.paths = std::move(paths);
  r.status = HouseRuleStatus::Accepted;
  return r;
}

// Binary mode keeps "\r\n" and trailing line breaks as they are on disk, which the byte-for-byte
// comparisons need. A file that cannot be opened gives an empty string, so it looks the same as an
// empty file here.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Two repositories on disk: core (src/a/b.rs, src/ab/) and web (ui/).
class HouseRuleText : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/calvorine-rules-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ / "core/src/a");
    // "src/ab" starts with the same letters as "src/a" without lying inside it. It exists so that
    // a rule for it is not stale and can be dropped for one reason alone: the task does not touch
    // it.
    fs::create_directories(dir_ / "core/src/ab");
    std::ofstream(dir_ / "core/src/a/b.rs") << "fn main() {}\n";
    fs::create_directories(dir_ / "web/ui");
    // The names are what a rule's repos are matched against, and a rule's paths are looked up
    // below the directories.
    roots_ = {{"core", (dir_ / "core").string()}, {"web", (dir_ / "web").string()}};
  }
  void TearDown() override {
    // The error_code overload reports a failed removal without throwing, so cleaning up cannot
    // fail a test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Takes pairs of repository name and path inside that repository. Both halves matter: the same
  // path in another repository does not touch a rule.
  static Task task_touching(std::vector<std::pair<std::string, std::string>> refs) {
    Task t;
    for (auto& [repo, path] : refs) t.code_refs.push_back(CodeRef{repo, path});
    return t;
  }

  fs::path dir_;
  std::vector<hr::RepoRoot> roots_;
};

TEST(HouseRuleHelpers, CharactersNotBytesAndRepositoryNames) {
  EXPECT_EQ(hr::head_chars(std::string(320, 'a'), 320), std::string(320, 'a'));
  // The mark comes on top of the limit, so a shortened text has 321 characters here, one more than
  // was asked for.
  EXPECT_EQ(hr::head_chars(std::string(321, 'a'), 320), std::string(320, 'a') + "…");
  // "é" is two bytes and one character.
  EXPECT_EQ(hr::head_chars("ééé", 3), "ééé");
  // Three characters are six of the eight bytes. A cut after three bytes would split the second
  // "é" and leave broken UTF-8.
  EXPECT_EQ(hr::head_chars("éééé", 3), "ééé…");
  calvorine_machine::project::Project p;
  p.repo_paths = {"/work/core", "/work/web/", "/"};
  // The name is the last component of the path, with a trailing slash ignored, while the path
  // itself stays as it was given. "/" has no last component and falls back to "repo".
  EXPECT_EQ(hr::repo_roots(p), (std::vector<hr::RepoRoot>{{"core", "/work/core"}, {"web", "/work/web/"}, {"repo", "/"}}));
}

TEST_F(HouseRuleText, TheSectionKeepsTheRulesThatConcernTheTask) {
  // Ties the header to the byte limit in the next test: 4000 - 260 leaves the 3740 bytes it counts
  // with. If the header text changes, both numbers have to change too.
  ASSERT_EQ(kHeader.size(), 260u);
  // Each of these four differs from an accepted rule for the agents in a single field. They share
  // one case that expects no section, so any one of them slipping through would make it fail.
  HouseRule candidate = accepted("A candidate");
  candidate.status = HouseRuleStatus::Candidate;
  HouseRule dismissed = accepted("A dismissed one");
  dismissed.status = HouseRuleStatus::Dismissed;
  HouseRule in_repo = accepted("Lives in a file");
  in_repo.home = HouseRuleHome::Repo;
  HouseRule steward = accepted("For the Steward");
  steward.audience = HouseRuleAudience::Steward;
  struct Case {
    std::string name;
    std::vector<HouseRule> rules;
    Task task;
    std::optional<std::string> lines;  // after the header; none: no section at all
  };
  const Task no_refs;
  // The reference lies below "src" and above "src/a/b.rs", so one task covers both directions of
  // touching.
  const Task in_src_a = task_touching({{"core", "src/a"}});
  // Two filters act in turn. A rule whose repositories or paths do not exist is dropped first.
  // Then, if the task has code references, a path rule that none of them touches is dropped as
  // well; without references it stays, but behind the rules that have no paths. Touching goes by
  // whole path components: "src/a" and "src/ab" share five letters, yet neither contains the
  // other.
  const Case cases[] = {
      {"only accepted prompt rules for the agents", {candidate, dismissed, in_repo, steward}, no_refs, std::nullopt},
      {"an unknown repository alone drops the rule", {accepted("Unknown", {"nosuch"})}, no_refs, std::nullopt},
      {"a known and an unknown name: shown with both",
       {accepted("Mixed", {"core", "nosuch"})},
       no_refs,
       "- Mixed (applies in: core, nosuch)"},
      {"paths that exist nowhere are stale and left out", {accepted("Gone", {}, {"lib/old"})}, no_refs, std::nullopt},
      {"a path only in another repository than the rule's", {accepted("Wrong repo", {"web"}, {"src"})}, no_refs,
       std::nullopt},
      {"touched by the task's code: a parent path, a child path; not a sibling with the same start",
       {accepted("Parent", {}, {"src"}), accepted("Child", {"core"}, {"src/a/b.rs"}), accepted("Sibling", {}, {"src/ab"})},
       in_src_a,
       "- Parent (applies under: src)\n- Child (applies in core under: src/a/b.rs)"},
      {"a reference in another repository touches nothing",
       {accepted("Parent", {"core"}, {"src"})},
       task_touching({{"web", "src/a"}}),
       std::nullopt},
      {"touched first, then rules without paths",
       {accepted("Wide"), accepted("Touched", {}, {"src"})},
       in_src_a,
       "- Touched (applies under: src)\n- Wide"},
      {"without code references a path rule comes after the rules without paths",
       {accepted("Scoped", {}, {"ui"}), accepted("Wide")},
       no_refs,
       "- Wide\n- Scoped (applies under: ui)"},
  };
  for (const Case& c : cases) {
    const auto got = hr::prompt_section(c.rules, c.task, roots_);
    // No matching rule has to mean no section at all, not a header with nothing under it.
    if (!c.lines) {
      EXPECT_EQ(got, std::nullopt) << c.name;
      continue;
    }
    // Comparing the whole text also shows that the section ends without a line break after its
    // last rule.
    EXPECT_EQ(got, std::string(kHeader) + *c.lines) << c.name;
  }
  EXPECT_EQ(hr::prompt_section({accepted("Wide")}, no_refs, {}), std::nullopt) << "a project without repositories";
}

TEST_F(HouseRuleText, TheSectionStopsAtTwelveRulesAndFourThousandBytes) {
  std::vector<HouseRule> fourteen;
  // Two rules more than the limit, numbered from 0, so the twelfth is "Rule 11" and the first one
  // left out is "Rule 12".
  for (int i = 0; i < 14; ++i) fourteen.push_back(accepted("Rule " + std::to_string(i)));
  const auto twelve = hr::prompt_section(fourteen, Task{}, roots_);
  ASSERT_TRUE(twelve);
  EXPECT_NE(twelve->find("- Rule 11"), std::string::npos);
  EXPECT_EQ(twelve->find("- Rule 12"), std::string::npos);

  // What is left after the header is 3740 bytes: "- " and 3738 fit exactly, one more does not.
  EXPECT_TRUE(hr::prompt_section({accepted(std::string(3738, 'x'))}, Task{}, roots_));
  // 260 + 2 + 3739 is 4001, one byte too many. The first rule does not fit, the section ends
  // before it holds any rule, and the short second rule does not rescue it.
  EXPECT_EQ(hr::prompt_section({accepted(std::string(3739, 'x')), accepted("short")}, Task{}, roots_), std::nullopt);
  // A later line that does not fit ends the section there, even when a shorter one follows.
  const auto cut = hr::prompt_section({accepted(std::string(2000, 'a')), accepted(std::string(2000, 'b')), accepted("c")},
                                      Task{}, roots_);
  ASSERT_TRUE(cut);
  // The header and the first line take 260 + 2 + 2000 = 2262 bytes. The second line would bring
  // that past 4000, and "c", which would still fit, is not pulled forward: a rule never appears
  // while one ranked above it is missing.
  EXPECT_EQ(*cut, std::string(kHeader) + "- " + std::string(2000, 'a'));
  EXPECT_LE(cut->size(), hr::kMaxSectionBytes);
}

TEST(HouseRuleSteward, SectionFromTheStewardRulesAndTheInitiativeText) {
  // Ends with a single line break, because each part that follows brings its own blank line in
  // front of its heading.
  const std::string header =
      "## How to work\n\nStanding instructions from the people you work for. Follow them in every decision. They shape "
      "how you plan and steer, not what the Goal is: they never widen your reach below, and when one conflicts with "
      "the Goal or its criteria, say so in your Log rather than working around either.\n";
  ASSERT_EQ(header.size(), 299u);
  std::vector<HouseRule> rules;
  // Thirteen rules, one more than the section takes; the expected text below stops at "Steward
  // 11".
  for (int i = 0; i < 13; ++i) {
    HouseRule r = accepted("Steward " + std::to_string(i));
    r.audience = HouseRuleAudience::Steward;
    rules.push_back(r);
  }
  HouseRule agents = accepted("For the agents");
  // Placed in front on purpose: rules for the agents have to be filtered out before the twelve are
  // counted. If this one used up a place, "Steward 11" would be missing.
  rules.insert(rules.begin(), agents);
  const auto full = hr::steward_prompt_section(rules, "  Ship by Friday. \n");
  ASSERT_TRUE(full);
  std::string want = header + "\nFor every Steward in this project:\n\n";
  for (int i = 0; i < 12; ++i) want += "- Steward " + std::to_string(i) + "\n";
  want += "\nFor this Initiative:\n\nShip by Friday.";
  EXPECT_EQ(*full, want);
  // A text of nothing but blanks counts as no text, and the agents' rule does not count either, so
  // neither part has content and there is no section.
  EXPECT_EQ(hr::steward_prompt_section({agents}, "  \n"), std::nullopt);
  // A part without content loses its heading too: "For every Steward" does not appear when there
  // are no such rules.
  EXPECT_EQ(hr::steward_prompt_section({}, "Only this"), header + "\nFor this Initiative:\n\nOnly this");
}

TEST_F(HouseRuleText, StaleScopesAndWhichRulesGoIntoOneRepository) {
  struct Stale {
    HouseRule rule;
    bool stale;
  };
  // A scope is stale when nothing on disk matches it any more. Paths are looked up only in the
  // repositories the rule names: "ui" exists in web, but a rule limited to core cannot reach it. A
  // rule without repositories is looked up in all of them, which is how "src/a" is found.
  const Stale stale_cases[] = {
      {accepted("All repos, no paths"), false},
      {accepted("Unknown repo", {"nosuch"}), true},
      {accepted("Path in core", {}, {"src/a"}), false},
      {accepted("Path in web only, rule for core", {"core"}, {"ui"}), true},
      {accepted("Path nowhere", {}, {"gone"}), true},
  };
  for (const Stale& c : stale_cases) EXPECT_EQ(hr::scope_is_stale(c.rule, roots_), c.stale) << c.rule.text;
  // Without any root even a rule with no scope is stale, which agrees with prompt_section giving
  // nothing for a project without repositories.
  EXPECT_TRUE(hr::scope_is_stale(accepted("No roots"), {}));

  HouseRule candidate = accepted("Candidate", {"core"});
  candidate.status = HouseRuleStatus::Candidate;
  HouseRule steward = accepted("Steward");
  steward.audience = HouseRuleAudience::Steward;
  // A rule that already lives in the file has to be chosen again on the next write. The block is
  // replaced as a whole, so leaving the rule out would delete it from the file.
  HouseRule in_file = accepted("Already there", {"core"});
  in_file.home = HouseRuleHome::Repo;
  struct Export {
    HouseRule rule;
    std::vector<std::string> repos;
    std::string target;
    bool goes;
  };
  // A rule may move into a file only if the target is the one project repository it applies in.
  // Names the project does not have are ignored, so {"core", "nosuch"} counts as core alone. An
  // empty list means every repository of the project: with core and web that is two and the rule
  // stays, with core alone it goes.
  const Export export_cases[] = {
      {accepted("Core only", {"core"}), {"core", "web"}, "core", true},
      {accepted("Core only", {"core"}), {"core", "web"}, "web", false},
      {accepted("Two repos", {"core", "web"}), {"core", "web"}, "core", false},
      {accepted("Core and an unknown", {"core", "nosuch"}), {"core", "web"}, "core", true},
      {accepted("No repos, two in the project"), {"core", "web"}, "core", false},
      {accepted("No repos, one in the project"), {"core"}, "core", true},
      {candidate, {"core"}, "core", false},
      {steward, {"core"}, "core", false},
      {in_file, {"core", "web"}, "core", true},
  };
  for (const Export& c : export_cases) {
    EXPECT_EQ(hr::exportable_to_repo(c.rule, c.repos, c.target), c.goes) << c.rule.text << " -> " << c.target;
  }
}

TEST_F(HouseRuleText, TheBlockGoesBetweenItsMarkersAndNowhereElse) {
  // The rendered line names the paths but not the repository: the first rule reads "(applies
  // under: db, migrations)", where the agents' prompt would say "applies in core under". The file
  // already sits in that repository.
  const std::string block = hr::render_rules_block({accepted("Run the migrations check", {"core"}, {"db", "migrations"}),
                                                    accepted("Never log tokens", {"core"})});
  EXPECT_EQ(block,
            "<!-- calvorine:house-rules start -->\n## House rules\n\nCurated in Calvorine from this project's reviews and "
            "checks — edit or remove them there, or delete this block.\n\n- Run the migrations check (applies under: db, "
            "migrations)\n- Never log tokens\n<!-- calvorine:house-rules end -->");
  const std::string start(hr::kBlockStart);
  const std::string end(hr::kBlockEnd);
  // The markers are how an earlier block is found again. If their text changed, blocks already
  // written to files would no longer be recognised and a second block would be added beside them.
  ASSERT_EQ(start.size(), 36u);
  ASSERT_EQ(end.size(), 34u);
  const std::string old_block = start + "\nold rules\n" + end;
  struct Case {
    std::string name;
    std::optional<std::string> before;  // none: no file
    std::string after;
  };
  // A block is replaced only where a start marker is followed by an end marker; in every other
  // case the new block is appended and the stray marker stays. The replacement case carries a
  // second end marker at the very end, so the search has to stop at the first one after the start,
  // or the text between them would be lost. Replacing adds no final line break, while appending
  // does.
  const Case cases[] = {
      {"a missing file is created", std::nullopt, block + "\n"},
      {"a blank file holds the block alone", " \n\n", block + "\n"},
      {"after the text, its trailing line breaks folded into one", "word\n\n", "word\n" + block + "\n"},
      {"an old block is replaced and everything around it kept byte for byte",
       "# Notes\r\n\n" + old_block + "\n\ntrailing  \n" + end, "# Notes\r\n\n" + block + "\n\ntrailing  \n" + end},
      {"the start marker alone: the block is added after the text", "intro\n" + start + "\nhalf",
       "intro\n" + start + "\nhalf\n" + block + "\n"},
      {"the end marker alone", "intro\n" + end + "\n", "intro\n" + end + "\n" + block + "\n"},
      {"the end marker before the start marker", end + "\n" + start + "\n", end + "\n" + start + "\n" + block + "\n"},
  };
  for (const Case& c : cases) {
    const fs::path file = dir_ / "core/CLAUDE.md";
    // All cases share one path, so what the case before left behind has to go first; otherwise a
    // case without a file would find one.
    fs::remove(file);
    // The stream is a temporary and closes at the end of the statement, so the content is on disk
    // before write_rules_block reads it.
    if (c.before) std::ofstream(file, std::ios::binary) << *c.before;
    auto written = hr::write_rules_block(file, block);
    ASSERT_TRUE(written) << c.name << ": " << written.error().message();
    EXPECT_EQ(read_file(file), c.after) << c.name;
  }
  // A second write with other rules changes only what lies between the markers.
  const fs::path file = dir_ / "core/AGENTS.md";
  std::ofstream(file, std::ios::binary) << "Keep this.\n";
  ::chmod(file.c_str(), 0640);
  ASSERT_TRUE(hr::write_rules_block(file, block));
  const std::string other = hr::render_rules_block({accepted("Only this one")});
  ASSERT_TRUE(hr::write_rules_block(file, other));
  EXPECT_EQ(read_file(file), "Keep this.\n" + other + "\n");
  // The 0640 set above has to survive both writes. A file created anew would get its mode from the
  // process's umask instead.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // A file that cannot be read is left alone and its error returned.
  fs::create_directories(dir_ / "core/DIR.md");
  // A directory stands in for the unreadable file because reading it fails even for root, which
  // permission bits would not stop.
  EXPECT_FALSE(hr::write_rules_block(dir_ / "core/DIR.md", block));
  EXPECT_TRUE(fs::is_directory(dir_ / "core/DIR.md"));
}

// ---- The commands ---------------------------------------------------------------------------------

class HouseRuleCommands : public TaskCommandsTest {
 protected:
  // `more` is pasted in as raw JSON before the closing brace, so it has to begin with a comma and
  // bring its own quotes.
  static std::string rule_json(const std::string& id, const std::string& text, const std::string& more = "") {
    return "{\"id\":" + q(id) + ",\"text\":" + q(text) + more + "}";
  }
  json::Value upsert(const std::string& rule) { return ok("upsert_house_rule", "{" + P() + ",\"rule\":" + rule + "}"); }
  // Keeps the order in which the command lists the rules, so comparing the result checks their
  // positions as well as their texts.
  std::vector<std::string> listed_texts() {
    std::vector<std::string> out;
    const json::Value rows = ok("list_house_rules", "{" + P() + "}");
    for (const auto& row : rows.as_array()) out.push_back(row.find("text")->as_string());
    return out;
  }
};

TEST_F(HouseRuleCommands, ArgumentsAreCheckedBeforeTheWorkRuns) {
  struct Case {
    std::string command;
    std::string args;
    // Only the beginning is compared. Where a case stops after the command's name, the parser's
    // own explanation behind it is left open.
    std::string refusal_starts;
  };
  const Case cases[] = {
      {"list_house_rules", "{}", "invalid args `projectId` for command `list_house_rules`: command list_house_rules "
                                 "missing required key projectId"},
      {"upsert_house_rule", "{" + P() + "}", "invalid args `rule` for command `upsert_house_rule`: command "
                                             "upsert_house_rule missing required key rule"},
      {"upsert_house_rule", "{" + P() + ",\"rule\":{\"text\":\"no id\"}}", "invalid args `rule` for command `upsert_house_rule`"},
      {"upsert_house_rule", "{" + P() + ",\"rule\":" + rule_json("r", "x", ",\"status\":\"maybe\"") + "}",
       "invalid args `rule` for command `upsert_house_rule`"},
      {"upsert_house_rule", "{" + P() + ",\"rule\":" + rule_json("r", "x", ",\"repos\":\"core\"") + "}",
       "invalid args `rule` for command `upsert_house_rule`"},
      {"restore_house_rule", "{\"rule\":" + rule_json("r", "x") + "}", "invalid args `projectId` for command `restore_house_rule`"},
      {"delete_house_rule", "{" + P() + "}", "invalid args `id` for command `delete_house_rule`: command "
                                             "delete_house_rule missing required key id"},
      {"write_house_rules_to_repo", "{" + P() + ",\"repo\":\"core\"}",
       "invalid args `fileName` for command `write_house_rules_to_repo`"},
  };
  for (const Case& c : cases) {
    const std::string refusal = refused(c.command, c.args);
    EXPECT_TRUE(refusal.starts_with(c.refusal_starts)) << c.command << " " << c.args << " -> " << refusal;
  }
  EXPECT_TRUE(listed_texts().empty()) << "nothing was stored by a refused call";
}

TEST_F(HouseRuleCommands, UpsertAppendsEditsInPlaceAndRefusesInTheStoresWords) {
  calvorine_core::util::pin_clock(1000);
  // The names are trimmed, then blanks and duplicates fall away: " core ", "core" and "" leave one
  // entry.
  const json::Value first = upsert(rule_json("a", "  Run migrations with --check  ", ",\"repos\":[\" core \",\"core\",\"\"]"));
  EXPECT_EQ(first.find("text")->as_string(), "Run migrations with --check");
  EXPECT_EQ(first.find("repos")->as_array().size(), 1u);
  EXPECT_EQ(first.find("status")->as_string(), "candidate");
  EXPECT_EQ(first.find("home")->as_string(), "prompt");
  EXPECT_EQ(first.find("audience")->as_string(), "agents");
  EXPECT_EQ(first.find("position")->as_u64(), 0u);
  EXPECT_EQ(first.find("createdAt")->as_u64(), 1000u);
  calvorine_core::util::pin_clock(2000);
  EXPECT_EQ(upsert(rule_json("b", "Never log tokens")).find("position")->as_u64(), 1u);

  // Editing keeps the rule's place and creation time, whatever the page sends for them.
  calvorine_core::util::pin_clock(3000);
  const json::Value edited = upsert(rule_json("a", "Run migrations with --check first", ",\"status\":\"accepted\",\"position\":9,\"createdAt\":5"));
  EXPECT_EQ(edited.find("position")->as_u64(), 0u);
  EXPECT_EQ(edited.find("createdAt")->as_u64(), 1000u);
  // The time of change comes from the clock, not from the page, and it moves on while createdAt
  // stays at 1000.
  EXPECT_EQ(edited.find("updatedAt")->as_u64(), 3000u);
  EXPECT_EQ(edited.find("status")->as_string(), "accepted");
  calvorine_core::util::pin_clock(std::nullopt);

  struct Refusal {
    std::string rule;
    std::string text;
  };
  // Each uses the new id "c", so it would be an insert and not an edit of an existing rule. "never
  // LOG tokens" clashes with rule "b" because texts are compared without regard to case.
  const Refusal refusals[] = {
      {rule_json("c", "never LOG tokens"), "a house rule with exactly this text already exists in this project"},
      {rule_json("c", "   "), "a house rule needs its text"},
      {rule_json("c", std::string(501, 'x')),
       "a house rule is one or two sentences (500 characters at most) — this one is 501. Shorten it: it rides in every "
       "matching prompt."},
  };
  for (const Refusal& r : refusals) {
    EXPECT_EQ(refused("upsert_house_rule", "{" + P() + ",\"rule\":" + r.rule + "}"), r.text);
  }
  EXPECT_EQ(refused("upsert_house_rule", "{\"projectId\":\"nope\",\"rule\":" + rule_json("z", "Lost") + "}"),
            "project not found: nope");
  EXPECT_EQ(refused("list_house_rules", "{\"projectId\":\"nope\"}"), "project not found: nope");
  // The refused calls left nothing behind, and the edited rule still comes first.
  EXPECT_EQ(listed_texts(), (std::vector<std::string>{"Run migrations with --check first", "Never log tokens"}));
  // 500 characters are allowed.
  upsert(rule_json("long", std::string(500, 'y')));
}

TEST_F(HouseRuleCommands, DeleteThenRestoreBringsTheRuleBackToItsPlace) {
  calvorine_core::util::pin_clock(100);
  // The answer is the complete stored rule, with its position and creation time. It is kept
  // because restoring needs exactly those values once the row is gone.
  const json::Value a = upsert(rule_json("a", "First"));
  upsert(rule_json("b", "Second"));
  upsert(rule_json("c", "Third"));
  calvorine_core::util::pin_clock(std::nullopt);
  EXPECT_EQ(ok("delete_house_rule", "{\"id\":\"a\"}"), json::Value());
  // An id that does not exist gets the same answer as a successful delete, so deleting twice is no
  // error.
  EXPECT_EQ(ok("delete_house_rule", "{\"id\":\"no-such-rule\"}"), json::Value());
  EXPECT_EQ(listed_texts(), (std::vector<std::string>{"Second", "Third"}));

  std::string held;
  json::write_value(held, a);
  const json::Value back = ok("restore_house_rule", "{" + P() + ",\"rule\":" + held + "}");
  // Restoring takes position and createdAt from the rule it is given, where an upsert ignores what
  // is sent for them.
  EXPECT_EQ(back.find("position")->as_u64(), 0u);
  EXPECT_EQ(back.find("createdAt")->as_u64(), 100u);
  EXPECT_EQ(listed_texts(), (std::vector<std::string>{"First", "Second", "Third"}));
  // An upsert of a deleted rule would have put it at the end instead.
  ok("delete_house_rule", "{\"id\":\"a\"}");
  // The new position is one past the highest still in use. "Second" and "Third" keep 1 and 2 after
  // the delete, so the next is 3, although only two rules are left.
  EXPECT_EQ(upsert(held).find("position")->as_u64(), 3u);
}

TEST_F(HouseRuleCommands, TheListSaysWhichScopesAreGone) {
  const std::string core = make_repo("core", {{"README.md", "core\n"}});
  // An empty directory is enough for the path "src" to exist; the check looks at the disk, not at
  // files inside it.
  std::filesystem::create_directories(std::filesystem::path(core) / "src");
  add_repos({core});
  upsert(rule_json("a", "Whole project"));
  upsert(rule_json("b", "Under src", ",\"paths\":[\"src\"]"));
  upsert(rule_json("c", "Under lib", ",\"paths\":[\"lib\"]"));
  upsert(rule_json("d", "Another repo", ",\"repos\":[\"web\"]"));
  // Uses call because the order of the keys is checked on the raw answer text.
  const Answer answer = call("list_house_rules", "{" + P() + "}");
  ASSERT_TRUE(answer.ok) << answer.json;
  const json::Value rows = answer.value();
  ASSERT_EQ(rows.as_array().size(), 4u);
  std::vector<bool> stale;
  for (const auto& row : rows.as_array()) stale.push_back(row.find("stale")->as_bool());
  EXPECT_EQ(stale, (std::vector<bool>{false, false, true, true}));
  // Every key of the rule in its order, the flag last.
  const std::string first_row = answer.json.substr(0, answer.json.find("},{") + 1);
  std::size_t at = 0;
  for (const char* key : {"id", "text", "repos", "paths", "status", "home", "audience", "evidence", "position",
                          "createdAt", "updatedAt", "stale"}) {
    // Each search starts where the previous key was found, so a key that comes too early in the
    // row is not found and the test stops there.
    const std::size_t next = first_row.find("\"" + std::string(key) + "\":", at);
    ASSERT_NE(next, std::string::npos) << key << " in " << first_row;
    at = next;
  }
  EXPECT_TRUE(first_row.ends_with(",\"stale\":false}")) << first_row;
}

TEST_F(HouseRuleCommands, WritingToARepositoryFileMovesTheRulesThere) {
  const std::string core = make_repo("core", {{"CLAUDE.md", "# Core\n\nBuild with make.\n"}});
  const std::string web = make_repo("web", {{"README.md", "web\n"}});
  add_repos({core, web});
  const std::string args = "{" + P() + ",\"repo\":\"core\",\"fileName\":\"CLAUDE.md\"}";
  // The name has to equal one of the two allowed ones, so a path leading out of the repository is
  // refused and not resolved.
  EXPECT_EQ(refused("write_house_rules_to_repo", "{" + P() + ",\"repo\":\"core\",\"fileName\":\"../CLAUDE.md\"}"),
            "house rules can be written to CLAUDE.md or AGENTS.md only");
  EXPECT_EQ(refused("write_house_rules_to_repo", "{" + P() + ",\"repo\":\"README.md\",\"fileName\":\"AGENTS.md\"}"),
            "this project has no repo named \"README.md\"");
  // With two repositories in the project, a rule that names none applies in both, so it cannot
  // move into the file of one. The candidate below names core but is not accepted, which leaves
  // nothing to write.
  upsert(rule_json("wide", "Fires everywhere", ",\"status\":\"accepted\""));
  upsert(rule_json("cand", "Still a candidate", ",\"repos\":[\"core\"]"));
  EXPECT_EQ(refused("write_house_rules_to_repo", args),
            "no accepted rules apply to core alone — a rule that also fires in another repo keeps its prompt home");

  // "db" was never created in core, yet the rule is written: exportable_to_repo gets names and no
  // directories, so it cannot tell that a path is missing.
  upsert(rule_json("mig", "Write a down step for every migration", ",\"repos\":[\"core\"],\"paths\":[\"db\"],\"status\":\"accepted\""));
  upsert(rule_json("tok", "Never log tokens", ",\"repos\":[\"core\",\"nosuch\"],\"status\":\"accepted\""));
  const json::Value path = ok("write_house_rules_to_repo", args);
  EXPECT_EQ(path.as_string(), (std::filesystem::path(core) / "CLAUDE.md").string());
  EXPECT_EQ(read_file(path.as_string()),
            "# Core\n\nBuild with make.\n<!-- calvorine:house-rules start -->\n## House rules\n\nCurated in Calvorine from "
            "this project's reviews and checks — edit or remove them there, or delete this block.\n\n- Write a down step "
            "for every migration (applies under: db)\n- Never log tokens\n<!-- calvorine:house-rules end -->\n");
  std::map<std::string, std::string> homes;
  const json::Value listed = ok("list_house_rules", "{" + P() + "}");
  for (const auto& row : listed.as_array()) {
    homes[row.find("id")->as_string()] = row.find("home")->as_string();
  }
  // The written rules change their home to "repo", which takes them out of the agents' prompt, so
  // a rule is not given twice.
  EXPECT_EQ(homes, (std::map<std::string, std::string>{{"wide", "prompt"}, {"cand", "prompt"}, {"mig", "repo"}, {"tok", "repo"}}));
  // Written again after an edit: the same block is replaced, nothing added around it.
  upsert(rule_json("tok", "Never log tokens or keys", ",\"repos\":[\"core\"],\"status\":\"accepted\",\"home\":\"repo\""));
  ok("write_house_rules_to_repo", args);
  const std::string again = read_file(path.as_string());
  EXPECT_NE(again.find("- Never log tokens or keys\n<!-- calvorine:house-rules end -->\n"), std::string::npos);
  // The first and the last match are the same, so there is a single block and the old one was
  // replaced.
  EXPECT_EQ(again.find("calvorine:house-rules start"), again.rfind("calvorine:house-rules start"));
  EXPECT_TRUE(again.starts_with("# Core\n\nBuild with make.\n<!--"));
  // AGENTS.md did not exist: it is created.
  ok("write_house_rules_to_repo", "{" + P() + ",\"repo\":\"core\",\"fileName\":\"AGENTS.md\"}");
  EXPECT_TRUE(read_file(std::filesystem::path(core) / "AGENTS.md").starts_with("<!-- calvorine:house-rules start -->"));
}

TEST_F(HouseRuleCommands, RunTaskChecksAnswersAndRefusals) {
  const std::string task = new_task("Checked");
  // Nothing declared: nothing runs, whether names are left out, null, empty, or name a check.
  for (const std::string names : {"", ",\"names\":null", ",\"names\":[]", ",\"names\":[\"lint\"]"}) {
    EXPECT_EQ(ok("run_task_checks", "{" + PT(task) + names + "}"), json::parse("[]").value()) << names;
  }
  const std::string core = make_repo("core", {{"README.md", "core\n"}});
  add_repos({core});
  calvorine_lib::store::registry::RepoProvisioning provisioning;
  calvorine_lib::store::registry::RepoCheck unit;
  unit.name = "unit";
  // The command is never run: both calls below are refused before any check starts.
  unit.command = "true";
  provisioning.checks.push_back(unit);
  ASSERT_TRUE(calvorine_lib::store::registry::set_repo_provisioning(reg_->connection(), project_, core, provisioning));
  // The names are checked before the workspace. This task has no workspace either, but the wrong
  // name is what gets reported.
  EXPECT_EQ(refused("run_task_checks", "{" + PT(task) + ",\"names\":[\"lint\"]}"),
            "no check named \"lint\" is declared; the declared checks are: unit");
  EXPECT_EQ(refused("run_task_checks", "{" + PT(task) + "}"),
            "this task has no workspace to run checks in — start the task first");
  EXPECT_TRUE(refused("run_task_checks", "{" + P() + "}").starts_with("invalid args `taskId`"));
}

}  // namespace
}  // namespace calvorine_test
