// The command table against the interface's list of named commands and their kinds.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "lib/commands_table.h"

namespace calvorine_lib {
namespace {

std::map<std::string, dispatch::Kind> interface_commands() {
  std::ifstream in(std::string(CALVORINE_TEST_DATA) + "/command_names.txt");
  std::map<std::string, dispatch::Kind> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string kind, name;
    fields >> kind >> name;
    EXPECT_TRUE(kind == "sync" || kind == "async") << line;
    EXPECT_TRUE(out.emplace(name, kind == "sync" ? dispatch::Kind::Sync : dispatch::Kind::Async).second) << name;
  }
  return out;
}

TEST(DispatchTable, TheInterfaceListHas553Commands) {
  const auto all = interface_commands();
  ASSERT_EQ(all.size(), 553u);
  std::size_t sync = 0;
  for (const auto& [name, kind] : all) {
    sync += kind == dispatch::Kind::Sync;
    EXPECT_GE(name.size(), 7u) << name;
    EXPECT_LE(name.size(), 36u) << name;
  }
  EXPECT_EQ(sync, 270u);
  EXPECT_FALSE(all.contains("request_start"));
}

TEST(DispatchTable, EveryTableEntryIsAnInterfaceCommandOfItsKind) {
  const auto all = interface_commands();
  std::set<std::string_view> seen;
  for (const auto& cmd : command_table()) {
    EXPECT_TRUE(seen.insert(cmd.name).second) << "twice: " << cmd.name;
    auto it = all.find(std::string(cmd.name));
    ASSERT_NE(it, all.end()) << cmd.name << " is not an interface command";
    EXPECT_EQ(it->second, cmd.kind) << cmd.name;
    EXPECT_NE(cmd.binding, nullptr) << cmd.name;
  }
  EXPECT_EQ(dispatch::find(command_table(), "request_start"), nullptr);
}

}  // namespace
}  // namespace calvorine_lib
