// The application menu built from the shell's default one, and the menu-event handler.
#include <gtest/gtest.h>

#include "lib/app.h"
#include "lib/jobs.h"
#include "shell/recording_shell.h"
#include "windows/menu.h"
#include "windows/windows.h"

namespace calvorine_lib::windows {
namespace {

using shell::Menu;
using shell::MenuNode;

// The first tests give app_menu a menu and compare the result by position, label and accelerator;
// the last sends ids to handle_menu_event and reads what happened from a recording shell. Menus
// are compared as flat lists of labels, with separators written as "---", so one comparison covers
// the items, their order and where the separators stand. Only direct children are listed, and ids
// and accelerators are not part of the list, so those are checked separately through
// find_menu_node.
std::vector<std::string> labels(const MenuNode& sub) {
  std::vector<std::string> out;
  for (const auto& n : sub.children) out.push_back(n.is_separator() ? "---" : n.label);
  return out;
}

TEST(WindowsMenu, TheStandardMenuGetsTheProgramsItems) {
  auto menu = app_menu(shell::standard_menu("Calvorine"));
  ASSERT_TRUE(menu.has_value());
  // The size is asserted rather than expected because the lines below index entries up to 5.
  ASSERT_EQ(menu->entries.size(), 6u);
  EXPECT_EQ(labels(menu->entries[1]), (std::vector<std::string>{"New Window", "---", "Close Window", "Close Tab"}));
  EXPECT_EQ(labels(menu->entries[3]),
            (std::vector<std::string>{"Zoom In", "Zoom Out", "Actual Size", "---", "Toggle Full Screen"}));
  // The window menu loses its close item and the separator that came before it.
  EXPECT_EQ(labels(menu->entries[4]), (std::vector<std::string>{"Minimize", "Zoom"}));
  EXPECT_EQ(labels(menu->entries[5]), (std::vector<std::string>{"Send Feedback\u2026"}));
  // Entries 0 and 2 are compared as whole nodes with a fresh standard menu, so a change the label
  // lists would not show fails here too.
  EXPECT_EQ(menu->entries[0], shell::standard_menu("Calvorine").entries[0]);
  EXPECT_EQ(menu->entries[2], shell::standard_menu("Calvorine").entries[2]);
  const MenuNode* close_tab = shell::find_menu_node(*menu, "close-tab");
  ASSERT_NE(close_tab, nullptr);
  EXPECT_EQ(close_tab->accelerator, "CmdOrCtrl+W");
  EXPECT_EQ(shell::find_menu_node(*menu, "zoom-reset")->accelerator, "CmdOrCtrl+0");
  EXPECT_EQ(shell::find_menu_node(*menu, "send-feedback")->accelerator, std::nullopt);
}

TEST(WindowsMenu, MenusThatAreMissingOrDifferentAreMadeUp) {
  // Four entries go in and seven come out. The made-up File takes index 1 and pushes "file" to 2,
  // View is made at 3, Window lands at 4, the plain Help item stays at 5, and a real Help submenu
  // is added at 6.
  Menu m;
  m.entries.push_back(MenuNode::submenu("app", "Calvorine", {MenuNode::system("quit", "Quit")}));
  m.entries.push_back(MenuNode::submenu("f", "file", {MenuNode::system("close_window", "&Close W&indow"),
                                                       MenuNode::system("print", "Print")}));
  // Of the two separators only the one directly before the close item goes; the one between A and
  // B has to stay.
  m.entries.push_back(MenuNode::submenu("w", "Window",
                                        {MenuNode::system("a", "A"), MenuNode::separator(), MenuNode::system("b", "B"),
                                         MenuNode::separator(), MenuNode::system("close_window", "Close Window")}));
  m.entries.push_back(MenuNode::system(std::string(shell::kHelpMenuId), "Help"));  // not a submenu
  auto menu = app_menu(m);
  ASSERT_TRUE(menu.has_value());
  ASSERT_EQ(menu->entries.size(), 7u);
  EXPECT_EQ(menu->entries[1].label, "File");  // "file" is not the File menu
  EXPECT_EQ(labels(menu->entries[1]), (std::vector<std::string>{"New Window", "---", "Close Window", "Close Tab"}));
  EXPECT_EQ(labels(menu->entries[2]), (std::vector<std::string>{"Print"}));  // the & item counted as Close Window
  EXPECT_EQ(menu->entries[3].label, "View");
  // A View menu made from nothing ends with Actual Size: with no items after the zoom ones, there
  // is no separator either.
  EXPECT_EQ(labels(menu->entries[3]), (std::vector<std::string>{"Zoom In", "Zoom Out", "Actual Size"}));
  EXPECT_EQ(labels(menu->entries[4]), (std::vector<std::string>{"A", "---", "B"}));
  EXPECT_EQ(menu->entries[6].label, "Help");
  EXPECT_EQ(labels(menu->entries[6]), (std::vector<std::string>{"Send Feedback\u2026"}));
}

TEST(WindowsMenu, TheFileMenuKeepsItsOwnItemsBetweenSeparatorAndCloseWindow) {
  Menu m;
  m.entries.push_back(MenuNode::submenu("app", "App"));
  // The close item has the unrelated id "x", so it can only be recognised by its label. If it were
  // not, the result would list Close Window twice.
  m.entries.push_back(MenuNode::submenu("f", "File", {MenuNode::item("open", "Open"), MenuNode::system("x", "Close Window")}));
  auto menu = app_menu(m);
  EXPECT_EQ(labels(menu->entries[1]),
            (std::vector<std::string>{"New Window", "---", "Open", "Close Window", "Close Tab"}));
}

TEST(WindowsMenu, HandlerDispatchesOnExactIds) {
  reset_for_tests();
  shell::RecordingShell sh;
  JobPool jobs;
  App app(sh, jobs, Context{}, [] { return std::optional<std::filesystem::path>(); });
  sh.add_window("main");
  sh.set_focus("main");
  // A trailing space, a capital letter and an id the handler does not act on must all emit
  // nothing, which shows that ids are neither trimmed nor case-folded.
  handle_menu_event(app, "zoom-in ");
  handle_menu_event(app, "Zoom-in");
  handle_menu_event(app, "quit");
  EXPECT_TRUE(sh.emitted().empty());
  handle_menu_event(app, "zoom-in");
  handle_menu_event(app, "send-feedback");
  handle_menu_event(app, "close-tab");
  ASSERT_EQ(sh.emitted().size(), 3u);
  EXPECT_EQ(sh.emitted()[2].event, "menu://close-tab");
  handle_menu_event(app, "new-window");
  ASSERT_EQ(sh.built.size(), 1u);
  EXPECT_EQ(sh.built[0].label, "main-2");
  // Labels count up, so the window after main-2 would be main-3. The failure has to be set for
  // that label before the next call, and it ends as a warning on stderr.
  sh.fail_build.insert("main-3");
  ::testing::internal::CaptureStderr();
  handle_menu_event(app, "new-window");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "warning: could not open a new window: cannot build main-3\n");
  // Focus is put back on main after the new-window calls, so the window expected to close is
  // known.
  sh.set_focus("main");
  handle_menu_event(app, "close-window");
  EXPECT_EQ(sh.closed, (std::vector<std::string>{"main"}));
}

}  // namespace
}  // namespace calvorine_lib::windows
