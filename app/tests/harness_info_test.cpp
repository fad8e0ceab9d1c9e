// What the pickers read of each agent program: every key in its order, one row per program in the
// order claude, codex, pi, and each row drawn from its own driver.
#include <gtest/gtest.h>

#include "agent_programs/harness_info.h"
#include "harness/harness.h"
#include "json/codec.h"

namespace calvorine_lib::commands {
namespace {

namespace harness = calvorine_machine::harness;
namespace json = calvorine_core::json;

TEST(HarnessInfo, OneRowPerProgramWithEveryKeyInOrder) {
  const auto rows = list_harnesses();
  ASSERT_EQ(rows.size(), 3u);
  const harness::HarnessId ids[] = {harness::HarnessId::Claude, harness::HarnessId::Codex, harness::HarnessId::Pi};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    const auto& driver = harness::driver(ids[i]);
    SCOPED_TRACE(row.id);
    EXPECT_EQ(row.id, harness::to_string(ids[i]));
    EXPECT_EQ(row.cli, driver.cli_name());
    EXPECT_EQ(row.is_default, i == 0);
    EXPECT_EQ(row.model_vendor, driver.model_vendor());
    EXPECT_EQ(row.model_aliases, driver.model_aliases());
    EXPECT_EQ(row.effort_levels, driver.effort_levels());
    EXPECT_EQ(row.capabilities, driver.capabilities());

    const std::string text = json::to_text(row);
    std::size_t at = 0;
    for (const char* key : {"\"id\":", "\"name\":", "\"cli\":", "\"installed\":", "\"installHint\":", "\"isDefault\":",
                            "\"modelVendor\":", "\"modelAliases\":", "\"effortLevels\":", "\"quickModel\":",
                            "\"capabilities\":"}) {
      const auto found = text.find(key, at);
      ASSERT_NE(found, std::string::npos) << key << " after " << at << " in " << text;
      at = found;
    }
  }
  EXPECT_EQ(json::to_text(rows[0].model_vendor), "\"anthropic\"");
  EXPECT_EQ(json::to_text(rows[1].model_vendor), "\"openai\"");
}

}  // namespace
}  // namespace calvorine_lib::commands
