// The command table against the interface's list of named commands and their kinds.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "refusal_texts/texts.h"
#include "json/write.h"
#include "bindings/commands_table.h"
#include "lib/jobs.h"
#include "shell/recording_shell.h"

namespace calvorine_lib {
namespace {

// Loads the list of named commands from a text file, one kind and name per line, and holds the
// compiled command table against it. Each table entry must appear in the list with the same kind,
// have a binding and occur once. If the file cannot be opened the map is empty, and the size check
// fails at once. The last test goes further and dispatches a set of commands with no state
// registered, to see that each is reached and refuses in the same way.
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
    // emplace reports false for a name already present, so a command listed twice fails here
    // instead of being dropped silently.
    EXPECT_TRUE(out.emplace(name, kind == "sync" ? dispatch::Kind::Sync : dispatch::Kind::Async).second) << name;
  }
  return out;
}

TEST(DispatchTable, TheInterfaceListHas564Commands) {
  const auto all = interface_commands();
  ASSERT_EQ(all.size(), 564u);
  std::size_t sync = 0;
  for (const auto& [name, kind] : all) {
    // Adds 1 for a sync command and 0 otherwise.
    sync += kind == dispatch::Kind::Sync;
    EXPECT_GE(name.size(), 7u) << name;
    EXPECT_LE(name.size(), 36u) << name;
  }
  // Leaves 564 - 269 = 295 async commands. Adding, removing or changing the kind of a command in
  // the list means adjusting these totals.
  EXPECT_EQ(sync, 269u);
  EXPECT_FALSE(all.contains("request_start"));
}

TEST(DispatchTable, EveryTableEntryIsAnInterfaceCommandOfItsKind) {
  const auto all = interface_commands();
  std::set<std::string_view> seen;
  for (const auto& cmd : command_table()) {
    EXPECT_TRUE(seen.insert(cmd.name).second) << "twice: " << cmd.name;
    auto it = all.find(std::string(cmd.name));
    // Has to be an assertion that stops the test, since the next line reads through the iterator.
    ASSERT_NE(it, all.end()) << cmd.name << " is not an interface command";
    EXPECT_EQ(it->second, cmd.kind) << cmd.name;
    EXPECT_NE(cmd.binding, nullptr) << cmd.name;
  }
  EXPECT_EQ(dispatch::find(command_table(), "request_start"), nullptr);
}

// The tracker, GitHub, Linear and analyzer commands are reached through the same table as every
// other command: with no state registered each one is handled and answers the state refusal,
// before any key is read.
TEST(DispatchTable, TrackerCommandsAreDispatchedThroughTheOneTable) {
  shell::RecordingShell sh;
  JobPool jobs;
  // No state is given to this App through manage(), and that is what makes each command below
  // refuse.
  App app(sh, jobs);
  const std::pair<const char*, dispatch::Kind> tracker_commands[] = {
      {"list_tracker_offers", dispatch::Kind::Async},    {"accept_tracker_offer", dispatch::Kind::Async},
      {"dismiss_tracker_offer", dispatch::Kind::Async},  {"restore_tracker_offers", dispatch::Kind::Sync},
      {"sync_tracker", dispatch::Kind::Async},           {"sync_tracked_task", dispatch::Kind::Async},
      {"search_github_issues", dispatch::Kind::Async},   {"import_github_issue", dispatch::Kind::Async},
      {"import_all_github_issues", dispatch::Kind::Async}, {"create_github_pr", dispatch::Kind::Async},
      {"get_github_repo", dispatch::Kind::Sync},         {"set_github_repo", dispatch::Kind::Sync},
      {"import_linear_issue", dispatch::Kind::Async},    {"import_all_linear_issues", dispatch::Kind::Async},
      {"sync_linear_issue", dispatch::Kind::Async},      {"sync_all_linear_issues", dispatch::Kind::Async},
      {"list_analyzer_offers", dispatch::Kind::Async},   {"offer_analyzer_task", dispatch::Kind::Async},
      {"dismiss_analyzer_offer", dispatch::Kind::Sync},
  };
  for (const auto& [name, kind] : tracker_commands) {
    const dispatch::Command* cmd = dispatch::find(command_table(), name);
    ASSERT_NE(cmd, nullptr) << name;
    EXPECT_EQ(cmd->kind, kind) << name;
    auto slot = std::make_shared<shell::AnswerSlot>();
    // The arguments are empty on purpose: a binding that read its keys first would complain of a
    // missing key and not match the expected text.
    const bool handled = dispatch::dispatch(app, command_table(), shell::Invocation(name, {}, "main", slot));
    slot->dispatched(handled);
    EXPECT_TRUE(handled) << name;
    // Blocks until the command has answered, which for an async one may be after dispatch has
    // returned.
    auto out = slot->wait();
    ASSERT_TRUE(out.answer.has_value()) << name;
    EXPECT_FALSE(out.answer->ok) << name;
    std::string expected;
    // Answers are JSON, so the plain refusal text is quoted and escaped before the two are
    // compared.
    calvorine_core::json::write_string(expected, commands::texts::state_not_managed("state", name));
    EXPECT_EQ(out.answer->json, expected) << name;
  }
  // Called while app still exists, because the async commands are handed a reference to it.
  jobs.shutdown();
}

}  // namespace
}  // namespace calvorine_lib
