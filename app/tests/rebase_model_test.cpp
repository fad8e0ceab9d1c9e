// The rebase model setting: writing it through the project's shared stream (trimmed; blank clears),
// reading it back, and the choice of model for each harness.
#include <gtest/gtest.h>

#include "agent_programs/rebase_model.h"
#include "domain/payloads/project_level.h"
#include "registry/registry_settings.h"
#include "task_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace payload = calvorine_core::domain::payload;
using calvorine_lib::commands::HarnessId;

// Runs the rebase model setting through its set and get commands and checks both places it is
// kept: the events on the project's shared stream and the copy in the registry. The helpers read
// each place separately, so a test can tell a value that was recorded from one that was only
// mirrored. The last two tests call rebase_model directly, to see which stored model each harness
// is given and what a failed read yields.
class RebaseModel : public TaskCommandsTest {
 protected:
  void set(const std::string& model) {
    ok("set_rebase_model", "{" + P() + ",\"model\":" + q(model) + "}");
  }
  std::string get() {
    auto v = ok("get_rebase_model", "{" + P() + "}");
    // An answer of another type turns into a marker that matches no expected model, so the
    // comparison fails with a readable text.
    return v.is_string() ? v.as_string() : "<not a text>";
  }
  std::vector<payload::ProjectSettingChanged> setting_events() {
    std::vector<payload::ProjectSettingChanged> out;
    for (const auto& e : events_of("__project__")) {
      // Other kinds of project event on the stream are passed over.
      if (const auto* s = e.payload.get_if<payload::ProjectSettingChanged>()) out.push_back(*s);
    }
    return out;
  }
  std::optional<std::string> registry_copy() {
    auto r = calvorine_lib::store::registry::get_rebase_model(reg_->connection(), project_);
    EXPECT_TRUE(r) << r.error().display();
    // Kept apart from the empty optional, which means nothing is stored, so a failed read cannot
    // pass for a cleared setting.
    return r ? *r : std::optional<std::string>("<unreadable>");
  }
};

TEST_F(RebaseModel, NothingStoredReadsAsTheEmptyText) {
  EXPECT_EQ(get(), "");
  // Reading must not write a default to the stream.
  EXPECT_TRUE(setting_events().empty());
}

TEST_F(RebaseModel, SetTrimsRecordsOnTheSharedStreamAndMirrorsIntoTheRegistry) {
  set("  gpt-5.1-codex \t");
  EXPECT_EQ(get(), "gpt-5.1-codex");
  EXPECT_EQ(registry_copy(), "gpt-5.1-codex");
  const auto evs = setting_events();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].key, "rebase_model");
  EXPECT_EQ(evs[0].value, "gpt-5.1-codex");
}

TEST_F(RebaseModel, ABlankModelClearsTheSetting) {
  set("opus");
  set("   ");
  EXPECT_EQ(get(), "");
  EXPECT_EQ(registry_copy(), std::nullopt);
  const auto evs = setting_events();
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[1].key, "rebase_model");
  // Clearing is an event of its own with no value, not an empty text: "opus" and then blanks leave
  // two events.
  EXPECT_EQ(evs[1].value, std::nullopt);
}

TEST_F(RebaseModel, RefusalsChangeNothing) {
  EXPECT_EQ(refused("set_rebase_model", R"({"projectId":"../etc","model":"opus"})"), "project not found: ../etc");
  const std::string missing = refused("set_rebase_model", "{" + P() + "}");
  EXPECT_NE(missing.find("model"), std::string::npos) << missing;
  EXPECT_NE(missing.find("set_rebase_model"), std::string::npos) << missing;
  EXPECT_NE(refused("set_rebase_model", "{" + P() + ",\"model\":7}").find("model"), std::string::npos);
  // The leading space shows that the option check applies to the trimmed text, which is also what
  // the message quotes.
  EXPECT_EQ(refused("set_rebase_model", "{" + P() + ",\"model\":\" --dangerously-skip-permissions\"}"),
            "`--dangerously-skip-permissions` is not a model name: it would read as an option");
  // Checked once at the end, so it covers all four refusals.
  EXPECT_TRUE(setting_events().empty());
  EXPECT_EQ(get(), "");
}

TEST_F(RebaseModel, TheChoiceForEachHarness) {
  struct Case {
    std::optional<std::string> stored;
    HarnessId harness;
    std::optional<std::string> chosen;
  };
  // The exact names opus, sonnet and haiku are withheld from Codex and Pi, which then get no
  // model. Other names pass through to any harness.
  const Case cases[] = {
      {std::nullopt, HarnessId::Claude, "sonnet"},  // the quick model
      {std::nullopt, HarnessId::Codex, std::nullopt},
      {std::nullopt, HarnessId::Pi, std::nullopt},
      {"opus", HarnessId::Claude, "opus"},
      {"claude-opus-4-1", HarnessId::Claude, "claude-opus-4-1"},
      {"gpt-5", HarnessId::Claude, "gpt-5"},  // a Claude task uses any stored model
      {"opus", HarnessId::Codex, std::nullopt},
      {"sonnet", HarnessId::Pi, std::nullopt},
      {"haiku", HarnessId::Codex, std::nullopt},
      {"gpt-5", HarnessId::Codex, "gpt-5"},
      {"Opus", HarnessId::Pi, "Opus"},  // only the exact aliases belong to Claude
  };
  // Each row overwrites the setting left by the row before, and a row with nothing stored clears
  // it by setting the empty text, so the rows do not depend on their order.
  for (const auto& c : cases) {
    set(c.stored.value_or(""));
    auto chosen = calvorine_lib::commands::rebase_model(*state_, project_, c.harness);
    ASSERT_TRUE(chosen) << chosen.error().display();
    EXPECT_EQ(*chosen, c.chosen) << c.stored.value_or("<none>") << " for " << to_string(c.harness);
  }
}

TEST_F(RebaseModel, AnUnreadableRegistryIsTheChoicesError) {
  exec("DROP TABLE project_settings");
  // The failed read has to surface as an error; falling back to "sonnet" would hide that the
  // user's choice could not be read.
  auto chosen = calvorine_lib::commands::rebase_model(*state_, project_, HarnessId::Claude);
  ASSERT_FALSE(chosen);
  EXPECT_NE(chosen.error().display().find("project_settings"), std::string::npos) << chosen.error().display();
}

}  // namespace
}  // namespace calvorine_test
