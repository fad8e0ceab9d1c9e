// Every gh command line the GitHub client builds, taken from the client itself (each of its calls
// made against a scripted gh that logs its words), checked offline against the gh installed on this
// machine: each flag must be one the subcommand's `--help` lists, a value from a listed choice such
// as {open|closed|all} must be one of them, and each `--json` field one gh offers. So the scripted gh
// of the other tests cannot accept what the real one would refuse.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fake_gh.h"
#include "lib/process.h"
#include "tracker_github/github.h"
#include "tracker_github/github_fields.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

constexpr const char* kGhLinesIssue =
    R"({"number":7,"title":"Crash","body":"b","url":"https://github.com/acme/app/issues/7","state":"OPEN",)"
    R"("labels":[{"name":"bug"}],"assignees":[{"login":"alice"}],"author":{"login":"zed"},)"
    R"("createdAt":"2024-05-05T00:00:00Z","updatedAt":"2024-05-06T07:08:09Z",)"
    R"("comments":[{"id":"IC_1","url":"https://github.com/acme/app/issues/7#issuecomment-11",)"
    R"("author":{"login":"zed"},"body":"me too","createdAt":"2024-05-05T00:00:00Z"}]})";

// The real gh on PATH, found before the scripted one goes first.
std::optional<fs::path> real_gh_on_path() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    const fs::path candidate = fs::path(dir) / "gh";
    if (fs::is_regular_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// The leading words that name gh's subcommand: "issue edit", "api".
Words gh_subcommand_of(const Words& call) {
  if (!call.empty() && call[0] == "api") return {"api"};
  return Words(call.begin(), call.begin() + std::min<std::size_t>(2, call.size()));
}

std::string gh_words_text(const Words& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

class GhCommandLines : public ::testing::Test {
 protected:
  void SetUp() override {
    real_ = real_gh_on_path();
    if (!real_) GTEST_SKIP() << "gh is not installed (scripts/install-deps installs it)";
    dir_ = fs::temp_directory_path() / ("gh-lines-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    home_ = dir_ / "home";
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the real gh offline: no account (a placeholder token only where a check needs gh past its
  // sign-in test; nothing here reaches the network) and no update check.
  std::string real_gh(Words words) {
    calvorine_lib::process::Command cmd;
    cmd.argv = {real_->string()};
    cmd.argv.insert(cmd.argv.end(), words.begin(), words.end());
    cmd.env = {{"HOME", home_.string()},     {"GH_CONFIG_DIR", (home_ / "config").string()},
               {"GH_NO_UPDATE_NOTIFIER", "1"}, {"NO_COLOR", "1"},
               {"GH_PROMPT_DISABLED", "1"}};
    cmd.unset = {"GH_TOKEN", "GITHUB_TOKEN", "GH_HOST", "GH_REPO"};
    auto out = calvorine_lib::process::run(cmd);
    EXPECT_TRUE(out) << gh_words_text(words);
    return out ? out->out + out->err : "";
  }

  // Every call the client makes, each once with its words in order.
  std::vector<Words> client_calls() {
    FakeGh fake(dir_ / "bin");
    fake.canned("issue.json", kGhLinesIssue);
    fake.script(
        "cat > /dev/null\n"
        "case \"$1 $2\" in\n"
        "  'issue view') cat \"$D/issue.json\";;\n"
        "  'issue list') printf '['; cat \"$D/issue.json\"; printf ']';;\n"
        "  'issue create') echo 'https://github.com/acme/app/issues/7';;\n"
        "  'issue comment') echo 'https://github.com/acme/app/issues/7#issuecomment-12';;\n"
        "  'pr view') echo '{\"state\":\"OPEN\",\"reviewDecision\":\"\",\"statusCheckRollup\":[]}';;\n"
        "  'pr create') echo 'https://github.com/acme/app/pull/3';;\n"
        "  'label list') echo '[{\"name\":\"bug\"}]';;\n"
        "  'api user') echo 'alice';;\n"
        "  'api graphql') echo '{\"data\":{}}';;\n"
        "esac\n");
    auto client = calvorine_lib::github::GithubClient::create("acme/app");
    EXPECT_TRUE(client) << client.error();
    if (!client) return {};
    EXPECT_TRUE(client->get_issue(7));
    EXPECT_TRUE(client->view_pull_request(3));
    EXPECT_TRUE(client->list_all_issues());
    EXPECT_TRUE(client->search_all_issues("label:bug", 50));
    EXPECT_TRUE(client->search_open_issues("crash", 20));
    EXPECT_TRUE(client->search_open_issues("", 20));
    EXPECT_TRUE(client->create_issue("Crash", "body", {"bug"}, {"alice"}));
    EXPECT_TRUE(client->issues_updated_since(1714867200000));
    EXPECT_TRUE(client->edit_issue(7, "New title", "New body", {"a b"}, {"c"}, {"bob"}, {"alice"}));
    EXPECT_TRUE(client->set_issue_open(7, false));
    EXPECT_TRUE(client->set_issue_open(7, true));
    EXPECT_TRUE(client->comment_on_issue(7, "hello"));
    EXPECT_TRUE(client->delete_comment("https://github.com/acme/app/issues/7#issuecomment-11"));
    EXPECT_TRUE(client->list_labels());
    EXPECT_TRUE(client->create_label("needs triage", "#aabbcc"));
    // Read afresh here, and the process-wide keeping time given back for the tests after this one.
    const auto kept_ttl = calvorine_lib::github::set_viewer_login_ttl(std::chrono::milliseconds(0));
    EXPECT_TRUE(client->viewer_login());
    calvorine_lib::github::set_viewer_login_ttl(kept_ttl);
    EXPECT_TRUE(calvorine_lib::github::client::create_pr("acme/app", "main", "feature", "Title", "Body", dir_.string()));
    // The project-field reads and writes go through the GraphQL passthrough.
    namespace gf = calvorine_lib::github::fields;
    (void)gf::catalog(*client);
    EXPECT_TRUE(gf::values(*client, 7));
    EXPECT_TRUE(gf::set(*client, "I_1", {{"F_1", gf::FieldWrite::SetOption{"O_1"}},
                                          {"F_2", gf::FieldWrite::SetDate{"2025-01-02"}},
                                          {"F_2", gf::FieldWrite::Clear{}}}));
    std::vector<Words> calls = fake.calls();
    std::vector<Words> once;
    for (auto& c : calls) {
      if (std::find(once.begin(), once.end(), c) == once.end()) once.push_back(std::move(c));
    }
    return once;
  }

  std::optional<fs::path> real_;
  fs::path dir_;
  fs::path home_;
};

// A help text's line for a flag: "  -s, --state string   Filter by state: {open|closed|all} …". The
// flag must stand in the line's flag column (before the gap that starts its description), not be
// mentioned in another flag's text.
std::optional<std::string> gh_help_line(const std::string& help, const std::string& flag) {
  std::stringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    const auto head = line.find_first_not_of(' ');
    if (head == std::string::npos || line[head] != '-') continue;
    std::stringstream column(line.substr(head, line.find("  ", head) - head));
    for (std::string token; column >> token;) {
      if (token.ends_with(",")) token.pop_back();
      if (token == flag) return line;
    }
  }
  return std::nullopt;
}

// The choices a help line lists between braces, or none.
std::optional<std::set<std::string>> gh_help_choices(const std::string& line) {
  const auto open = line.find('{');
  const auto close = line.find('}', open);
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  std::set<std::string> out;
  std::stringstream parts(line.substr(open + 1, close - open - 1));
  for (std::string p; std::getline(parts, p, '|');) out.insert(p);
  if (out.size() < 2) return std::nullopt;
  return out;
}

TEST_F(GhCommandLines, EveryFlagChoiceAndJsonFieldIsOneTheInstalledGhKnows) {
  const auto calls = client_calls();
  std::set<std::string> subcommands;
  for (const auto& c : calls) subcommands.insert(gh_words_text(gh_subcommand_of(c)));
  // Each client operation reached gh; a missing one would leave its flags unchecked.
  for (const char* want : {"issue view", "issue list", "issue create", "issue edit", "issue close", "issue reopen",
                           "issue comment", "pr view", "pr create", "label list", "label create", "api"}) {
    EXPECT_TRUE(subcommands.contains(want)) << "the client never ran gh " << want;
  }

  std::map<std::string, std::string> helps;
  std::map<std::string, std::set<std::string>> json_fields;
  for (const auto& call : calls) {
    const Words sub = gh_subcommand_of(call);
    const std::string name = gh_words_text(sub);
    if (!helps.contains(name)) {
      Words words = sub;
      words.push_back("--help");
      helps[name] = real_gh(words);
      ASSERT_NE(helps[name].find("USAGE"), std::string::npos) << "gh " << name << " --help: " << helps[name];
    }
    const std::string& help = helps[name];
    bool options_end = false;
    for (std::size_t i = sub.size(); i < call.size(); ++i) {
      const std::string& word = call[i];
      if (options_end || !word.starts_with("-") || word == "-") continue;
      if (word == "--") {
        options_end = true;
        continue;
      }
      const auto eq = word.find('=');
      const std::string flag = word.substr(0, eq);
      // A short flag's value is the next word ("-f", "owner=acme"); a long one's follows its "=".
      std::optional<std::string> value;
      if (eq != std::string::npos) value = word.substr(eq + 1);
      else if (!word.starts_with("--") && i + 1 < call.size()) value = call[++i];
      const auto line = gh_help_line(help, flag);
      EXPECT_TRUE(line) << "gh " << name << " has no " << flag << " (in: " << gh_words_text(call) << ")";
      if (!line || !value) continue;
      if (const auto choices = gh_help_choices(*line); choices && flag != "--json") {
        EXPECT_TRUE(choices->contains(*value)) << "gh " << name << " " << flag << " takes none of " << *value;
      }
      if (flag != "--json") continue;
      if (!json_fields.contains(name)) {
        // `--json` alone makes gh list the fields it offers, before any sign-in check.
        Words words = sub;
        words.push_back("--json");
        std::stringstream listed(real_gh(words));
        for (std::string l; std::getline(listed, l);) {
          if (l.starts_with("  ")) json_fields[name].insert(l.substr(l.find_first_not_of(' ')));
        }
        ASSERT_FALSE(json_fields[name].empty()) << "gh " << name << " listed no JSON fields";
      }
      std::stringstream fields(*value);
      for (std::string f; std::getline(fields, f, ',');) {
        EXPECT_TRUE(json_fields[name].contains(f)) << "gh " << name << " offers no JSON field " << f;
      }
    }
  }
}

// The checker itself must refuse what gh refuses, or the test above could never fail.
TEST(GhHelpReading, AFlagOnlyMentionedInAnotherFlagsTextIsNotListed) {
  const std::string help =
      "FLAGS\n"
      "  -s, --state string   Filter by state: {open|closed|all} (default \"open\")\n"
      "  -F, --body-file file  Read body text from file (use --stdin to read it)\n";
  EXPECT_TRUE(gh_help_line(help, "--state"));
  EXPECT_TRUE(gh_help_line(help, "-F"));
  EXPECT_TRUE(gh_help_line(help, "--body-file"));
  EXPECT_FALSE(gh_help_line(help, "--stdin"));
  EXPECT_FALSE(gh_help_line(help, "--limit"));
  EXPECT_EQ(gh_help_choices(*gh_help_line(help, "--state")), (std::set<std::string>{"open", "closed", "all"}));
  EXPECT_FALSE(gh_help_choices(*gh_help_line(help, "-F")));
}

}  // namespace
}  // namespace calvorine_test
