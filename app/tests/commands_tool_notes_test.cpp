// The notes a session's first prompt carries about the tools that reach the projects this one relies on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cross_project/tool_notes.h"

namespace {

// Checks the two texts tool_notes makes from a project's key and its list of upstream projects:
// the first is empty without any and otherwise names each by key and name, while the second always
// explains the project's own task ids and adds the upstream ones when there are some.
TEST(ToolNotes, WithAndWithoutUpstreamProjects) {
  auto [none_upstream, none_read] = calvorine_lib::commands::tool_notes("VOQ", {});
  EXPECT_EQ(none_upstream, "");
  // The full stop straight after "board" shows that no clause about other projects was added.
  EXPECT_NE(none_read.find("`VOQ-42` for a task on this board. You get"), std::string::npos) << none_read;
  std::vector<calvorine_lib::store::registry::UpstreamProject> ups{{"s1", "RT", "Runtime", std::nullopt},
                                                                   {"s2", "API", "Server", std::nullopt}};
  auto [up, read_note] = calvorine_lib::commands::tool_notes("VOQ", ups);
  EXPECT_EQ(up.rfind("  Pass `project` to put the task on the board of a project this one relies on instead: `RT` "
                     "(Runtime), `API` (Server). That creates it",
                     0),
            0U)
      << up;
  // The first note ends its own line, so text can follow it directly.
  EXPECT_EQ(up.back(), '\n');
  EXPECT_NE(read_note.find("`VOQ-42` for a task on this board, and `KEY-123` for one in a project this one relies on "
                           "(`RT` (Runtime), `API` (Server))."),
            std::string::npos)
      << read_note;
}

}  // namespace
