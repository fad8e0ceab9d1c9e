// The desktop keeps the quota readings of conversation turns in the registry's quota cache: one
// entry per program and configuration, the latest reading replacing the one before.
#include <gtest/gtest.h>

#include "desktop_host/host.h"
#include "json/codec.h"
#include "registry/registry_settings.h"
#include "task_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace quota = calvorine_machine::harness::quota;
using calvorine_machine::harness::HarnessId;

quota::Quota reading(double used, std::int64_t at) {
  quota::Quota q;
  q.windows.push_back(quota::QuotaWindow{"five_hour", "5-hour limit", used, std::nullopt});
  q.observed_at = at;
  return q;
}

TEST_F(TaskCommandsTest, QuotaReadingsAreKeptPerProgramAndConfiguration) {
  auto host = calvorine_lib::host::of(*app_);
  host->record_quota(HarnessId::Codex, std::string(" Work "), reading(10, 1));
  host->record_quota(HarnessId::Codex, std::string(" Work "), reading(30, 2));
  host->record_quota(HarnessId::Claude, std::nullopt, reading(5, 3));
  auto stored = [&](const std::string& key) -> std::optional<quota::Quota> {
    auto text = calvorine_lib::store::registry::get_app_setting(reg_->connection(), key);
    EXPECT_TRUE(text) << key;
    if (!text || !*text) return std::nullopt;
    auto q = calvorine_core::json::from_text<quota::Quota>(**text);
    EXPECT_TRUE(q) << **text;
    if (!q) return std::nullopt;
    return *q;
  };
  EXPECT_EQ(stored("codex_quota:work"), reading(30, 2));
  EXPECT_EQ(stored("claude_quota"), reading(5, 3));
  EXPECT_EQ(stored("codex_quota"), std::nullopt);
}

}  // namespace
}  // namespace calvorine_test
