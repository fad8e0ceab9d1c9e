// The progress tool offers the screenshots its handler attaches, in the shape the handler reads.
#include <gtest/gtest.h>

#include "harness/harness.h"
#include "json/value.h"
#include "mcp/handler.h"
#include "mcp/tools.h"

namespace calvorine_test {
namespace {

namespace json = calvorine_core::json;
using calvorine_machine::mcp::SessionKind;

// Looks up `report_progress` in the tool list built for a session kind and checks the input schema
// around `screenshots`. `tool_named` returns a pointer into the list it is given, so the list has
// to outlive it, and null when no tool has that name.
const json::Value* tool_named(const json::Value& list, std::string_view name) {
  for (const auto& t : list.as_array()) {
    if (t.find("name")->as_string() == name) return &t;
  }
  return nullptr;
}

TEST(ProgressToolSchema, OffersScreenshotsWithARequiredPathToTheKindsThatReport) {
  const auto& program = calvorine_machine::harness::driver(calvorine_machine::harness::HarnessId::Claude);
  for (SessionKind kind : {SessionKind::Coding, SessionKind::Full}) {
    const json::Value list = calvorine_machine::mcp::tools::list_for(kind, program);
    const json::Value* tool = tool_named(list, "report_progress");
    ASSERT_NE(tool, nullptr);
    const json::Value& schema = *tool->find("inputSchema");
    // Still callable with no arguments at all.
    EXPECT_EQ(schema.find("required"), nullptr);
    const json::Value* shots = schema.find("properties")->find("screenshots");
    ASSERT_NE(shots, nullptr);
    EXPECT_EQ(shots->find("type")->as_string(), "array");
    const json::Value& item = *shots->find("items");
    // Comparing the whole array shows that `path` is the one required key, so a caption may be
    // left out.
    EXPECT_EQ(json::to_text(*item.find("required")), R"(["path"])");
    EXPECT_NE(item.find("properties")->find("caption"), nullptr);
    // The size limit has to stand in the description, where a caller can read it before attaching.
    EXPECT_NE(shots->find("description")->as_string().find("10 MB"), std::string::npos);
  }
}

}  // namespace
}  // namespace calvorine_test
